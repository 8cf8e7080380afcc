/*
 * A playlist item that carries one command string and takes it through assignment, XML load and
 * XML save. Each of these runs the TPlaylistItem step first and then handles the command. The code
 * here stores the command but does not run it.
 */
#include "playlist/items/command_item.h"

#include "core/object/exceptions.h"
#include "core/platform/translate.h"

namespace ondavera {

TCommandPlaylistItem::TCommandPlaylistItem(IInstanceData* instance) : TPlaylistItem(instance) {
    InitTitle("COMMAND");
    InitOption(pioNoBacktiming);
}

std::string TCommandPlaylistItem::GetClassDescription() {
    return Translate("Command");
}

std::string TCommandPlaylistItem::GetCommand() {
    return GetLocked(command_);
}

void TCommandPlaylistItem::SetCommand(const std::string& iValue) {
    SetLocked(command_, iValue, cdPIItemData);
}

void TCommandPlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    // Checked first, so that a failed assignment leaves the item as it was.
    Ref<ICommandPlaylistItem> command = Query<ICommandPlaylistItem>(source);
    if (!command) {
        throw EOndavera("Interface not supported");
    }
    TPlaylistItem::DoAssign(source);
    command_ = command->GetCommand();
}

void TCommandPlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TPlaylistItem::DoLoadFromXML(node);
    // Without a "Command" child the field keeps the value it had; with several, the last one wins.
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() == ELEMENT_NODE && child->GetNodeName() == "Command") {
            command_ = child->GetText();
        }
    }
}

Ref<IXMLElement> TCommandPlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                           TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = TPlaylistItem::DoSaveAsFilteredXML(document, filter);
    // The filter goes to the base class only and does not hold the command back. The element name
    // must match the one DoLoadFromXML looks for, or a saved command would not load again.
    AppendTextElement(element, "Command", command_);
    return element;
}

} // namespace ondavera
