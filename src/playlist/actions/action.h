#pragma once

#include "core/object/interface_id.h"
#include "core/lists/persistent_list.h"

#include <string>

namespace ondavera {

class IEngine;
class IPlaybackControl;

// One configurable deed (play a file, switch automation, send bytes...). Actions live in
// action lists and are saved by their class identifier.
class IAction : public virtual IPersistentListItem {
public:
    // The text lists and logs show for the action.
    virtual std::string GetCaption() = 0;
    // Runs the deed inside one update; failures reach the caller. `iPlaylist` is the
    // caller's default playlist, `iTimeOffset` a clock shift in seconds for the whole list.
    virtual void Execute(int iPlaylist, int iTimeOffset) = 0;
    virtual std::string GetTitle() = 0;
    virtual void SetTitle(const std::string& iValue) = 0;
    virtual int GetTimeOffset() = 0;
    virtual void SetTimeOffset(int iValue) = 0;
    virtual bool GetUseVariables() = 0;
    virtual void SetUseVariables(bool iValue) = 0;
    virtual int GetPlaylist() = 0;
    virtual void SetPlaylist(int iValue) = 0;
    virtual Ref<IAction> CloneAsAction() = 0;
};
ONDAVERA_INTERFACE(IAction, "{9B7C20A6-80BC-43AB-8508-B1F6ED98E38B}")

// Runs only once an earlier action of its list has failed.
class IEmergencyAction : public virtual IAction {};
ONDAVERA_INTERFACE(IEmergencyAction, "{C8FE9B7B-898B-4FDA-8A7C-82AEFEBC896E}")

// The action that does nothing.
class IDummyAction : public virtual IInterface {};
ONDAVERA_INTERFACE(IDummyAction, "{19B89599-B14A-4547-B476-F56F017FEF55}")

class TBaseAction : public TPersistentListItem, public virtual IAction {
public:
    explicit TBaseAction(IInstanceData* instance);

    std::string GetCaption() override;
    void Execute(int iPlaylist, int iTimeOffset) override;
    std::string GetTitle() override;
    void SetTitle(const std::string& iValue) override;
    int GetTimeOffset() override;
    void SetTimeOffset(int iValue) override;
    bool GetUseVariables() override;
    void SetUseVariables(bool iValue) override;
    int GetPlaylist() override;
    void SetPlaylist(int iValue) override;
    Ref<IAction> CloneAsAction() override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // The deed itself, run under the action's update.
    virtual void DoExecute(int iPlaylist, int iTimeOffset) = 0;

    // The instance's engine; "No engine attached to instance." when none runs.
    Ref<IEngine> GetEngine();
    // The playback control of the action's playlist (`iPlaylist` when the action's is -1);
    // "Invalid playlist %d" when the engine has no such playlist.
    Ref<IPlaybackControl> GetPlaybackControl(int iPlaylist);
    // Placeholders expanded at the corrected clock plus `offset` seconds when UseVariables
    // is set; otherwise the text as it stands.
    std::string ExpandVariables(const std::string& text, int offset);

private:
    std::string title_;
    std::int32_t timeOffset_ = 0;
    bool useVariables_ = false;
    std::int32_t playlist_ = -1;
};

} // namespace ondavera
