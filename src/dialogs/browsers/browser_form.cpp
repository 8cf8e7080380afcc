/*
 * Gives browser pages their shared behaviour: captions, saving, handing over chosen items and
 * obeying remote commands. ExecuteCommand turns cursor commands into key presses on the view
 * registered with SetTree, so a page without that call ignores them. A double click in a playlist
 * page runs ChooseItems, which collects the selection through the virtual GetSelectedItems and
 * passes it to the OnItemsChosen listener. The playlist page changes its playlist and the list its
 * view shows together.
 */
#include "dialogs/browsers/browser_form.h"

#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "gui/lists/text_playlist_view.h"
#include "playlist/playlists/playlist.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

namespace ondavera {

namespace {

// Falls back to the defaults both without an instance and when the instance has no configuration.
TBrowserOptions ReadOptions(IInstanceData* instance) {
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    return config ? ReadBrowserOptions(*config, "gui", "Browser", DefaultBrowserOptions) : DefaultBrowserOptions;
}

} // namespace

TBaseBrowserForm::TBaseBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TBaseFactoryForm(owner, instance), customCaption_(std::move(caption)), options_(ReadOptions(instance)) {
    setWindowFlag(Qt::FramelessWindowHint);
}

// Only the class description goes through Translate; a custom caption is shown as it was entered.
std::string TBaseBrowserForm::GetCaption() const {
    return customCaption_.empty() ? Translate(FormClassDescription()) : customCaption_;
}

Ref<IPlaylist> TBaseBrowserForm::GetSelectedItems() {
    // A new empty list rather than null; ChooseItems sees a count of 0 and stays silent.
    return Instance()->GetFactory()->CreatePlaylist();
}

void TBaseBrowserForm::ExecuteCommand(TBrowserCommand, const std::string&) {}

Ref<IXMLElement> TBaseBrowserForm::SaveToXML(IXMLDocument& iDocument) {
    // The element is named after the class ID because the host's LoadFromXML finds the page class
    // by comparing that name with the class IDs.
    Ref<IXMLElement> node = iDocument.CreateElement(FormClassID());
    if (!customCaption_.empty()) {
        node->SetAttribute("Caption", customCaption_);
    }
    return node;
}

void TBaseBrowserForm::ChooseItems(std::uint8_t iMode) {
    // Tested first so that no copy of the selection is built when nobody takes it.
    if (!OnItemsChosen) {
        return;
    }
    Ref<IPlaylist> items = GetSelectedItems();
    if (items && items->GetCount() > 0) {
        OnItemsChosen(*this, items, iMode);
    }
}

std::string TBaseBrowserForm::Attribute(const Ref<IXMLNode>& node, const std::string& name) {
    Ref<IXMLElement> element = Query<IXMLElement>(node);
    return element ? element->GetAttribute(name) : std::string{};
}

// Focus and selection commands finish inside the switch. The cursor commands only choose a key
// there and share the delivery at the end.
void TBaseVTBrowserForm::ExecuteCommand(TBrowserCommand iCommand, const std::string& iArgument) {
    TBaseBrowserForm::ExecuteCommand(iCommand, iArgument);
    if (!tree_) {
        return;
    }
    int key = 0;
    switch (iCommand) {
    case bcFocus:
        tree_->setFocus(Qt::OtherFocusReason);
        return;
    case bcCursorUp:
        key = Qt::Key_Up;
        break;
    case bcCursorDown:
        key = Qt::Key_Down;
        break;
    case bcCursorLeft:
        key = Qt::Key_Left;
        break;
    case bcCursorRight:
        key = Qt::Key_Right;
        break;
    case bcToggleSelect: {
        const QModelIndex current = tree_->currentIndex();
        if (current.isValid() && tree_->selectionModel()) {
            // Flips the current row as a whole and leaves the other selected rows as they are.
            tree_->selectionModel()->select(current, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        }
        return;
    }
    default:
        return;
    }
    // Delivered as a key press so the view moves (and expands or collapses) exactly as it
    // does for the user.
    tree_->setFocus(Qt::OtherFocusReason);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent returns only after the view has handled the key, so the event can live on the
    // stack.
    QCoreApplication::sendEvent(tree_, &press);
}

TBasePlaylistBrowserForm::TBasePlaylistBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance,
                                                   Ref<IPlaylist> playlist)
    : TBaseVTBrowserForm(owner, std::move(caption), instance), playlist_(std::move(playlist)) {
    auto* pnlTreeView = new QWidget(this);
    pnlTreeView->setObjectName("pnlTreeView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnlTreeView);
    auto* inner = new QVBoxLayout(pnlTreeView);
    inner->setContentsMargins(0, 0, 0, 0);
    view_ = new TTextPlaylistTreeView(pnlTreeView, instance);
    inner->addWidget(view_);
    view_->SetViewOptions(TTextPlaylistTreeView::voDragRows | TTextPlaylistTreeView::voSortGlyphs);
    view_->SetList(Ref<IBaseList>(playlist_.get()));
    QObject::connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { ChooseItems(0); });
    // Without this the remote commands would not reach the view.
    SetTree(view_);
}

Ref<IPlaylist> TBasePlaylistBrowserForm::ReplacePlaylist(Ref<IPlaylist> playlist) {
    // The old playlist is held in `old` while the view switches, so it stays alive until the view
    // has its new list.
    Ref<IPlaylist> old = std::exchange(playlist_, std::move(playlist));
    view_->SetList(Ref<IBaseList>(playlist_.get()));
    return old;
}

Ref<IPlaylist> TBasePlaylistBrowserForm::GetSelectedItems() {
    Ref<IPersistentList> selection = Query<IPersistentList>(view_->GetSelection());
    if (!selection) {
        return TBaseBrowserForm::GetSelectedItems();
    }
    // Cloned so that the caller can change the result without touching the view's selection.
    return Query<IPlaylist>(selection->Clone());
}

} // namespace ondavera
