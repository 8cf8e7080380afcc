#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/playlist_item.h"

#include <string>

namespace ondavera {

// A command text that automation hands to the remote controller. Not an IPlaylistItem by
// itself: a command item is asked for it separately.
class ICommandPlaylistItem : public virtual IInterface {
public:
    virtual std::string GetCommand() = 0;
    virtual void SetCommand(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(ICommandPlaylistItem, "{9407BADF-A30E-43DC-A438-3EC7A3C1573F}")

class TCommandPlaylistItem final : public TPlaylistItem, public virtual ICommandPlaylistItem {
public:
    // Titled "COMMAND" in every language, kept out of backtiming, with an empty command.
    explicit TCommandPlaylistItem(IInstanceData* instance);
    ONDAVERA_CLASS_ID("Command")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TCommandPlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    TPlaylistItemCapabilities GetCapabilities() override { return {}; }
    std::string GetCommand() override;
    // An equal text (compared exactly) changes nothing.
    void SetCommand(const std::string& iValue) override;

protected:
    // The interface-cast error for a source without a command.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    // Every "Command" child sets the text, the last one wins; without one it is kept.
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    // A "Command" child, whatever the filter and also when empty.
    Ref<IXMLElement> DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                         TPlaylistItemDataFilter filter) override;

private:
    std::string command_;
};

} // namespace ondavera
