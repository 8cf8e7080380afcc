#pragma once

#include "core/object/update_object.h"
#include "core/platform/translate.h"
#include "core/services/remote_intf.h"

#include <atomic>
#include <memory>
#include <string>

namespace ondavera {

// Declares a remote class's identifier (its "Type" in the settings) and its description
// (the default caption, translated).
#define ONDAVERA_REMOTE_CLASS(id, description)                                                               \
    ONDAVERA_CLASS_ID(id)                                                                                    \
    static std::string GetClassDescription() {                                                               \
        return Translate(description);                                                                       \
    }                                                                                                        \
    std::string RemoteDescription() const override {                                                         \
        return GetClassDescription();                                                                        \
    }

// Base of every remote: its settings section, starting and stopping once, firing command
// texts to the remote controller, and the pre-listen flag. A derived remote supplies its
// device in DoStart/DoStop, its settings and the parsing of its input.
//
// The remote's queue (delivered on the dispatcher's thread) observes the remote controller,
// so the remote hears "EXECUTE", "PFL_ON" and "PFL_OFF". Its lock ranks with the players:
// the controller starts the remotes outside its own lock.
class TBaseRemote : public TUpdateObject, public virtual IRemote {
public:
    explicit TBaseRemote(IInstanceData* instance);

    void LoadConfig(const std::string& iSection) override;
    void SaveConfig(const std::string& iSection) override;
    std::string GetID() override { return ObjectClassID(); }
    std::string GetCaption() override;
    // A failing DoStart is logged as "Error starting remote %s: %s" and leaves the remote
    // stopped; the next Start tries again.
    void Start() override;
    // A failing DoStop reaches the caller; the remote counts as stopped.
    void Stop() override;

    // Read without a lock, on any thread.
    bool GetPFL() const { return pfl_.load(std::memory_order_acquire); }
    bool GetStarted();

    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:
    virtual void DoStart() {}
    virtual void DoStop() {}
    virtual void DoLoadConfig(const std::string&) {}
    // Erases the section and writes "Type"; derived remotes call it first.
    virtual void DoSaveConfig(const std::string& Section);
    virtual void SetPFL(bool Value) { pfl_.store(Value, std::memory_order_release); }
    virtual std::string RemoteDescription() const { return ObjectClassID(); }

    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    // Keeps the pre-listen flag; derived remotes call it first.
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

    // Posts "REMOTE_COMMAND" with the text unchanged; an empty text is ignored. Any thread.
    void RemoteCommand(const std::string& text);
    // An error entry of the system log (a debug line without a logger).
    void LogError(const std::string& text);

private:
    bool started_ = false;
    std::atomic<bool> pfl_{false};
    // The controller whose messages the queue receives; weak, as its list holds the remote.
    WeakRef<IRemoteController> controller_;
};

} // namespace ondavera
