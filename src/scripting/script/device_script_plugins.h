// The device modules' script units: each plug-in adds its functions (and import units) only
// while its module is loaded.
#pragma once

#include "core/object/instance_object.h"
#include "scripting/script/notification_script.h"
#include "scripting/script/script_wrapper.h"

namespace ondavera {

// Plug-ins whose Initialize adds the named import units and whose Compile adds routines,
// all only while the module `ModuleID` is loaded.
class TDeviceScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
public:
    explicit TDeviceScriptPlugin(IInstanceData* instance) : TInstanceObject(instance) {}
    void Initialize(TScriptWrapper& iScript) override;
    void Compile(TScriptWrapper& iScript) override;
    void Finalize() override {}

protected:
    virtual const char* ModuleID() const = 0;
    virtual std::vector<const char*> Units() const { return {}; }
    virtual void AddRoutines(TScriptWrapper& iScript) = 0;

private:
    bool loaded_ = false;
};

#define ONDAVERA_DEVICE_PLUGIN(Name)                                                                   \
    class Name final : public TDeviceScriptPlugin {                                                    \
    public:                                                                                            \
        using TDeviceScriptPlugin::TDeviceScriptPlugin;                                                \
                                                                                                       \
    protected:                                                                                         \
        const char* ModuleID() const override;                                                         \
        std::vector<const char*> Units() const override;                                               \
        void AddRoutines(TScriptWrapper& iScript) override;                                            \
    };

ONDAVERA_DEVICE_PLUGIN(TRemObjectsScriptPlugin) // ExecuteCommandRPC
ONDAVERA_DEVICE_PLUGIN(TInpOut32ScriptPlugin)   // IOPort
ONDAVERA_DEVICE_PLUGIN(TSASScriptPlugin)        // SASRemote
ONDAVERA_DEVICE_PLUGIN(TMidiScriptPlugin)       // MidiOut, MidiOutListDevices, midiOutGetNumDevs
ONDAVERA_DEVICE_PLUGIN(TIOWarriorScriptPlugin)  // IOWarriorRemote
ONDAVERA_DEVICE_PLUGIN(TMixerScriptPlugin)      // Mixer, MixerCount
ONDAVERA_DEVICE_PLUGIN(TWMClientScriptPlugin)   // WMClientRemote, SetWMClientOutput

#undef ONDAVERA_DEVICE_PLUGIN

// The consoles' events for notification scripts: OnSASCommand, OnSASPFLOn, OnSASPFLOff,
// OnSASGPIOn, OnSASGPIOff.
class TSASNotificationScriptPlugin final : public TInstanceObject, public virtual INotificationScriptPlugin {
public:
    explicit TSASNotificationScriptPlugin(IInstanceData* instance) : TInstanceObject(instance) {}
    void RegisterFunctions(TScriptWrapper&) override {}
    void BindEvents(TScriptWrapper& iScript) override;
    void Shutdown() override {}
    void Finalize() override { script_ = nullptr; }
    void HandleMessage(const Ref<IBaseMessage>& iMessage) override;

private:
    enum TEvent { OnCommand, OnPFLOn, OnPFLOff, OnGPIOn, OnGPIOff, EventCount };
    TScriptWrapper* script_ = nullptr;
    pascal::Callable events_[EventCount];
};

// Registers the plug-ins above with the factory.
void RegisterDeviceScriptPlugins(IInstanceData* instance);

} // namespace ondavera
