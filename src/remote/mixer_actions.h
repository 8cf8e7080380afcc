/*
 * Declares two playlist actions that mute or unmute one mixer line, and the module that offers
 * them. The base action keeps the line as three numbers behind locked getters and setters, and
 * implements copying, XML storage and SetMute. The two final classes differ in their names and in
 * the flag they pass to SetMute when executed.
 */
#pragma once

#include "core/instance/module.h"
#include "core/object/interface_id.h"
#include "core/platform/translate.h"
#include "playlist/actions/action.h"

#include <cstdint>
#include <string>

namespace ondavera {

class TModuleRegistry;

// A mixer line: Device is the mixer index, Destination the destination line, Source the
// source line (-1: the destination line itself).
class IBaseMixerAction : public virtual IInterface {
public:
    // An index into the list that MixerDevices builds, so it can mean another mixer once cards
    // come or go.
    virtual int GetDevice() = 0;
    virtual void SetDevice(int iValue) = 0;
    // 0 is playback and 1 is capture; with any other number no line is found and nothing is
    // switched.
    virtual int GetDestination() = 0;
    virtual void SetDestination(int iValue) = 0;
    // Counts the lines of the chosen destination from 0, in the order of TMixerControl's
    // GetSourceNames.
    virtual int GetSource() = 0;
    virtual void SetSource(int iValue) = 0;
};
ONDAVERA_INTERFACE(IBaseMixerAction, "{FBC3B1B0-BD9C-4A7D-BC14-102A48C9C384}")

// Switches the mute control of one mixer line; each execution opens the mixer anew, and a
// missing line or control is no failure.
class TBaseMixerAction : public TBaseAction, public virtual IBaseMixerAction {
public:
    explicit TBaseMixerAction(IInstanceData* instance);
    static std::string GetClassCategory() { return Translate("Mixer"); }
    int GetDevice() override { return GetLockedInteger(device_); }
    void SetDevice(int iValue) override { SetLockedInteger(device_, iValue, 0xFFFFFFFFu); }
    int GetDestination() override { return GetLockedInteger(destination_); }
    void SetDestination(int iValue) override { SetLockedInteger(destination_, iValue, 0xFFFFFFFFu); }
    int GetSource() override { return GetLockedInteger(source_); }
    void SetSource(int iValue) override { SetLockedInteger(source_, iValue, 0xFFFFFFFFu); }

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // Opens the mixer and switches the line; true silences it, false lets it sound.
    void SetMute(bool mute);

private:
    // The defaults mean the first mixer, playback and its first source line. The main playback
    // line would need a source of -1.
    std::int32_t device_ = 0;
    std::int32_t destination_ = 0;
    std::int32_t source_ = 0;
};

class TMuteMixerAction final : public TBaseMixerAction {
public:
    using TBaseMixerAction::TBaseMixerAction;
    ONDAVERA_CLASS_ID("MuteMixer")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TMuteMixerAction)
    static std::string GetClassDescription() { return Translate("Mute mixer channel"); }

protected:
    // The execution arguments are ignored; the line comes from the stored numbers alone.
    void DoExecute(int, int) override { SetMute(true); }
};

class TUnmuteMixerAction final : public TBaseMixerAction {
public:
    using TBaseMixerAction::TBaseMixerAction;
    ONDAVERA_CLASS_ID("UnmuteMixer")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TUnmuteMixerAction)
    static std::string GetClassDescription() { return Translate("Unmute mixer channel"); }

protected:
    void DoExecute(int, int) override { SetMute(false); }
};

// Module "WindowsMixer": registers the two mixer actions.
class TWindowsMixerModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "WindowsMixer"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

void RegisterWindowsMixerModule(TModuleRegistry& registry);

} // namespace ondavera
