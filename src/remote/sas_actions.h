/*
 * Playlist actions that operate a console remote, addressed either by source name or by GPI
 * number. The interfaces form a hierarchy that adds a remote number first and then a source, a
 * level, a fade time or a GPI number; the TBase classes mirror it and hold the values. An action
 * finds its target through Remote(), which looks the remote up by number when called. Inheritance
 * from the interfaces is virtual throughout, because a concrete class reaches ISASAction both
 * through its base class and through its own interface and must contain it once.
 */
#pragma once

#include "core/object/interface_id.h"
#include "core/platform/translate.h"
#include "playlist/actions/action.h"

#include <cstdint>
#include <string>

namespace ondavera {

class IFactory;
class ISASRemote;

// An action on one of the console remotes: RemoteID counts the remotes of the remote
// controller that are console remotes, from 0.
class ISASAction : public virtual IAction {
public:
    // Other kinds of remote are skipped in the count. If the controller held a console remote,
    // some other remote and a second console remote, RemoteID 1 would mean the third entry.
    virtual int GetRemoteID() = 0;
    virtual void SetRemoteID(int iValue) = 0;
};
ONDAVERA_INTERFACE(ISASAction, "{5C225645-D3C2-4422-864C-DAA76AA13AA7}")

class ISASSourceAction : public virtual ISASAction {
public:
    // A source is named, not given as a fader number, because the console decides which fader a
    // source sits on. The remote's own methods take the same name and look the fader up at the
    // time of the call.
    virtual std::string GetSourceName() = 0;
    virtual void SetSourceName(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(ISASSourceAction, "{FA56E612-4453-4B89-8EA4-DB54CC32DAE0}")

class ISASSourceLevelAction : public virtual ISASSourceAction {
public:
    virtual std::int8_t GetLevel() = 0;
    // Signed, so levels below zero are ordinary values; the type limits the range to -128 to 127.
    virtual void SetLevel(std::int8_t iValue) = 0;
};
ONDAVERA_INTERFACE(ISASSourceLevelAction, "{99BA79EA-ACC0-4B8F-8289-935B451B178B}")

class ISASSetFaderLevelAction : public virtual ISASSourceLevelAction {
public:
    // Milliseconds; the console fades in units of 40 ms.
    virtual std::uint16_t GetFadeTime() = 0;
    // Sixteen bits limit a fade to 65535 ms, a little over 65 seconds.
    virtual void SetFadeTime(std::uint16_t iValue) = 0;
};
ONDAVERA_INTERFACE(ISASSetFaderLevelAction, "{3E1C192C-35CF-4ECD-987E-60CDA3F5B1BB}")

class ISASSetFaderInputGainAction : public virtual ISASSourceLevelAction {};
ONDAVERA_INTERFACE(ISASSetFaderInputGainAction, "{6F0928BD-3CC8-4C51-AA68-9736D4AB8B76}")
class ISASSetPFLOnAction : public virtual ISASSourceAction {};
ONDAVERA_INTERFACE(ISASSetPFLOnAction, "{F251BBB8-DFCB-4BFF-B8A1-FF56D31302BD}")
class ISASSetPFLOffAction : public virtual ISASSourceAction {};
ONDAVERA_INTERFACE(ISASSetPFLOffAction, "{515BA2A4-5EAB-43E1-8BC2-69F1E74C778A}")
class ISASSetFaderStartOnAction : public virtual ISASSourceAction {};
ONDAVERA_INTERFACE(ISASSetFaderStartOnAction, "{975E7EA8-95B5-4747-8AD1-7D3B1E548D5B}")
class ISASSetFaderStartOffAction : public virtual ISASSourceAction {};
ONDAVERA_INTERFACE(ISASSetFaderStartOffAction, "{96259C73-EFA5-4A5F-9330-4103A858D9BE}")

class ISASSetGPIAction : public virtual ISASAction {
public:
    // GPI 1 to 64.
    virtual std::uint8_t GetNumber() = 0;
    // Counted from 1 here, while the frame to the console counts from 0: TBaseSASRemote::SetGPI
    // sends GPI 5 as 4.
    virtual void SetNumber(std::uint8_t iValue) = 0;
};
ONDAVERA_INTERFACE(ISASSetGPIAction, "{4BDF7DC2-FE1B-4E49-8F7A-F283E4C5C301}")
class ISASSetGPIOnAction : public virtual ISASSetGPIAction {};
ONDAVERA_INTERFACE(ISASSetGPIOnAction, "{8A1F1200-B24F-4D2A-B944-37444C26228C}")
class ISASSetGPIOffAction : public virtual ISASSetGPIAction {};
ONDAVERA_INTERFACE(ISASSetGPIOffAction, "{782935AE-1156-40A3-A299-762217473B91}")

class TBaseSASAction : public TBaseAction, public virtual ISASAction {
public:
    explicit TBaseSASAction(IInstanceData* instance);
    static std::string GetClassCategory() { return Translate("SAS"); }
    int GetRemoteID() override;
    void SetRemoteID(int iValue) override;

protected:
    // Each level of the hierarchy that adds a field overrides these three methods for it. A new
    // field needs all three, or it would be lost when an action is copied, loaded or saved.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // The console remote numbered RemoteID; "No such item" when there is none.
    Ref<ISASRemote> Remote();
    // The default 0 addresses the first console remote.
    std::int32_t remoteID_ = 0;
};

class TBaseSASSourceAction : public TBaseSASAction, public virtual ISASSourceAction {
public:
    explicit TBaseSASSourceAction(IInstanceData* instance);
    std::string GetSourceName() override;
    void SetSourceName(const std::string& iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    std::string sourceName_;
};

class TBaseSASSourceLevelAction : public TBaseSASSourceAction, public virtual ISASSourceLevelAction {
public:
    explicit TBaseSASSourceLevelAction(IInstanceData* instance);
    std::int8_t GetLevel() override;
    void SetLevel(std::int8_t iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    std::int8_t level_ = 0;
};

// Written out in full, unlike the other seven actions, because it brings a field of its own. The
// macro below declares only DoExecute and leaves no room for the fade time's accessors or for
// copying and storing it.
class TSASSetFaderLevelAction final : public TBaseSASSourceLevelAction,
                                      public virtual ISASSetFaderLevelAction {
public:
    explicit TSASSetFaderLevelAction(IInstanceData* instance);
    ONDAVERA_CLASS_ID("SASSetFaderLevel")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TSASSetFaderLevelAction)
    static std::string GetClassDescription() { return Translate("Set fader level"); }
    std::uint16_t GetFadeTime() override;
    void SetFadeTime(std::uint16_t iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    void DoExecute(int iPlaylist, int iTimeOffset) override;

private:
    std::uint16_t fadeTime_ = 0;
};

class TBaseSASSetGPIAction : public TBaseSASAction, public virtual ISASSetGPIAction {
public:
    explicit TBaseSASSetGPIAction(IInstanceData* instance);
    std::uint8_t GetNumber() override;
    void SetNumber(std::uint8_t iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // The initial 0 lies outside GPI 1 to 64, so a new action names no GPI until SetNumber is
    // called or a value is loaded or assigned.
    std::uint8_t number_ = 0;
};

// Declares a concrete action whose data live entirely in Base. The inherited constructor passes
// the instance on, and what remains to be written is the DoExecute of each class. A further action
// of this kind takes one more use of the macro, a DoExecute definition and an entry in
// RegisterSASActions.
#define ONDAVERA_SAS_ACTION(Name, Base, Interface, ID, Description)                                          \
    class Name final : public Base, public virtual Interface {                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        ONDAVERA_CLASS_ID(ID)                                                                                \
        ONDAVERA_VIRTUAL_CONSTRUCTOR(Name)                                                                   \
        static std::string GetClassDescription() { return Translate(Description); }                          \
                                                                                                             \
    protected:                                                                                               \
        void DoExecute(int iPlaylist, int iTimeOffset) override;                                             \
    };

// Both level actions share the stored level; this one has no fade time, in line with
// SetFaderInputGain of the remote, which takes just a source and a level.
ONDAVERA_SAS_ACTION(TSASSetFaderInputGainAction, TBaseSASSourceLevelAction, ISASSetFaderInputGainAction,
                    "SASSetFaderInputGain", "Set fader input gain")
ONDAVERA_SAS_ACTION(TSASSetPFLOnAction, TBaseSASSourceAction, ISASSetPFLOnAction, "SASSetPFLOn",
                    "Turn on PFL")
ONDAVERA_SAS_ACTION(TSASSetPFLOffAction, TBaseSASSourceAction, ISASSetPFLOffAction, "SASSetPFLOff",
                    "Turn off PFL")
ONDAVERA_SAS_ACTION(TSASSetFaderStartOnAction, TBaseSASSourceAction, ISASSetFaderStartOnAction,
                    "SASSetFaderStartOn", "Turn on fader start button light")
ONDAVERA_SAS_ACTION(TSASSetFaderStartOffAction, TBaseSASSourceAction, ISASSetFaderStartOffAction,
                    "SASSetFaderStartOff", "Turn off fader start button light")
ONDAVERA_SAS_ACTION(TSASSetGPIOnAction, TBaseSASSetGPIAction, ISASSetGPIOnAction, "SASSetGPIOn",
                    "Turn on GPI")
ONDAVERA_SAS_ACTION(TSASSetGPIOffAction, TBaseSASSetGPIAction, ISASSetGPIOffAction, "SASSetGPIOff",
                    "Turn off GPI")
#undef ONDAVERA_SAS_ACTION

// The eight actions, in their order, under the action category.
void RegisterSASActions(IFactory& factory);

} // namespace ondavera
