// Notification scripts: scripts that stay loaded and react to the program's messages through
// event procedures with fixed names, delivered on the window thread.
#pragma once

#include "core/object/instance_object.h"
#include "core/object/message.h"
#include "scripting/script/script_wrapper.h"

#include <atomic>
#include <vector>

namespace ondavera {

// What a module adds to notification scripts: its own script functions and event procedures.
// Registered under FactoryCategory::INotificationScriptPlugin; each wrapper creates its own.
class INotificationScriptPlugin : public virtual IInterface {
public:
    // In every compilation, after every script plug-in's Compile.
    virtual void RegisterFunctions(TScriptWrapper& iScript) = 0;
    // After every successful compilation: looks the event procedures up.
    virtual void BindEvents(TScriptWrapper& iScript) = 0;
    // Once, when the program shuts the script down.
    virtual void Shutdown() = 0;
    // When the wrapper goes, before the plug-in is released.
    virtual void Finalize() = 0;
    // Every message the wrapper's queue receives, on the window thread.
    virtual void HandleMessage(const Ref<IBaseMessage>& iMessage) = 0;
};
ONDAVERA_INTERFACE(INotificationScriptPlugin, "{ACB9E607-206A-4DF7-8D22-FD8E625A7FE0}")

class TNotificationScriptWrapper : public TScriptWrapper, public virtual INotificationScript {
public:
    explicit TNotificationScriptWrapper(IInstanceData* instance);
    ~TNotificationScriptWrapper() override;

    void LoadFromFile(const std::string& FileName) override { TScriptWrapper::LoadFromFile(FileName); }
    // Binds the event procedures once the text compiled.
    void Compile() override;
    void Shutdown() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    int NotificationPluginCount() const { return static_cast<int>(notificationPlugins_.size()); }

protected:
    void ScriptCompile() override;
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    std::vector<Ref<INotificationScriptPlugin>> notificationPlugins_;
};

// The events of the program and the script's timer.
class TCoreNotificationScriptPlugin final : public TInstanceObject, public virtual INotificationScriptPlugin {
public:
    TCoreNotificationScriptPlugin(IInstanceData* instance, TMessageHandle queueHandle);
    void RegisterFunctions(TScriptWrapper& iScript) override;
    void BindEvents(TScriptWrapper& iScript) override;
    void Shutdown() override;
    void Finalize() override;
    void HandleMessage(const Ref<IBaseMessage>& iMessage) override { TInstanceObject::HandleMessage(iMessage); }

    void EnableTimer(int iInterval);
    void DisableTimer();

protected:
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    enum TEvent {
        OnStartup, OnShutdown, OnOnAir, OnOffAir, OnAutomationOn, OnAutomationOff,
        OnPlayerStart, OnPlayerStop, OnPlayerEOFWarning, OnPlayerStateChange,
        OnCartPlayerStart, OnCartPlayerStop, OnCartPlayerEOFWarning, OnCartPlayerStateChange,
        OnPFLOn, OnPFLOff, OnPlaylistEmpty, OnExecuteCommand, OnTimer, EventCount
    };
    // True when the procedure is bound (and was called).
    bool Call(TEvent event, std::vector<pascal::Value> args = {});
    void PostTick(int generation, int delay);

    // Set by BindEvents, cleared by Finalize; the wrapper outlives both.
    TScriptWrapper* script_ = nullptr;
    pascal::Callable events_[EventCount];
    TMessageHandle QueueHandle;
    // Touched on the window thread only, but read by whatever thread shuts down.
    std::atomic<bool> TimerEnabled{false};
    std::atomic<int> TimerInterval{0};
    std::atomic<int> TimerGeneration{0};
};

} // namespace ondavera
