/*
 * Adds mouse, drag and drop, menu and text commands to the player panel. TInteractivePlayer turns
 * presses into a command or a drag and takes drops from the program's own lists and from other
 * programs; both end in OpenDropped. TOrdinaryPlayer decides what a dropped list becomes, builds
 * the context menu and obeys commands that arrive as messages. Menu and commands change the same
 * option sets, so the check marks are read afresh whenever the menu opens. TPFLPlayer is a plain
 * panel with fixed options.
 */
#include "gui/players/interactive_players.h"

#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/services/player_control_intf.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/item_dialogs.h"
#include "gui/lists/playlist_drop_target.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/container_routines.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/playlists/playlist.h"

#include <QDropEvent>
#include <QMenu>
#include <QMouseEvent>

namespace ondavera {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The playback control's index comes first, then the player's: control 1 and player 0 give
// "Player1_0". The name serves as the panel's settings section and as a skin name.
std::string OrdinarySection(const Ref<IPlaybackControl>& control, IPlayerControl* player) {
    return "Player" + std::to_string(control->GetIndex()) + "_" + std::to_string(player->GetIndex());
}

// Takes the value out if it is in the set and puts it in otherwise.
template <typename E> void Toggle(TEnumSet<E>& set, E value) {
    set.Contains(value) ? set.Exclude(value) : set.Include(value);
}

// Bit n of the mask stands for enum value n, so the values named here must stay below the width of
// an unsigned int.
constexpr TPlayerButtons OrdinaryButtons{(1u << btnStart) | (1u << btnStop) | (1u << btnPause) |
                                         (1u << btnClose) | (1u << btnPFL) | (1u << btnLoop) |
                                         (1u << btnHook) | (1u << btnFadeOut)};
// poDragging is not among these defaults; it can be switched on in the GUI Options menu or by a
// GUIOPTION command.
constexpr TPlayerOptions OrdinaryOptions{(1u << poAdvancedPFL) | (1u << poFlashEOFWarning) |
                                         (1u << poNoButtonsInAutomation) | (1u << poCueCategoryColors) |
                                         (1u << poCueInSeconds) | (1u << poCueMode)};

} // namespace

// ---- interactive ----

TInteractivePlayer::TInteractivePlayer(QWidget* parent, const std::string& iSection,
                                       IPlayerControl* iPlayerControl, IInstanceData* iInstance,
                                       TPlayerOptions iDefaultOptions, TPlayerButtons iDefaultButtons)
    : TPlayer(parent, iSection, iPlayerControl, iInstance, iDefaultOptions, iDefaultButtons) {
    // Without a setting this is pcNone, and a plain click then goes the way of a drag or selection
    // instead of running a command.
    ClickCommand = ReadPlayerCommand(*iInstance->GetConfig(), ccGUI, iSection, pcNone, "ClickCommand");
    if (Ref<IRemoteController> remote = iInstance->GetRemoteController()) {
        // The remote controller need not be observable; if it is not, the panel simply gets no
        // messages from it.
        if (auto* observable = dynamic_cast<IObservable*>(remote.get())) {
            Queue().Subscribe(observable);
        }
    }
    setAcceptDrops(true);
    // Drops from other programs; the panel's own drag handlers see only the program's drags.
    dropTarget_ = std::make_unique<TPlaylistDropTarget>(iInstance, this);
    dropTarget_->OnAcceptItem = [this](TPlaylistDropTarget&, const Ref<IPlaylistItem>& item, bool& accept) {
        // CanOpen works on the flag it is given, so the flag starts as true and the player control
        // can withdraw it.
        accept = true;
        PlayerControl()->CanOpen(item, accept);
    };
    dropTarget_->OnDropItem = [this](TPlaylistDropTarget&, const Ref<IPlaylistItem>& item) { OpenDropped(item); };
}

TInteractivePlayer::~TInteractivePlayer() {
    // The handlers of the drop target capture this, so it goes before the rest of the panel.
    dropTarget_.reset();
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        if (auto* observable = dynamic_cast<IObservable*>(remote.get())) {
            Queue().Unsubscribe(observable);
        }
    }
}

void TInteractivePlayer::mousePressEvent(QMouseEvent* event) {
    RunGuarded("TInteractivePlayer.MouseDown", [&] {
        const QPoint point = event->position().toPoint();
        // Forgets the last press first, so that a press handled by a button or a click command
        // leaves no old point behind. (-1, -1) means none.
        mouseDown_ = QPoint(-1, -1);
        dragStart_ = point;
        // The panel's own buttons have priority: a press they handle neither starts a drag nor
        // runs the click command.
        if (event->button() != Qt::LeftButton || HandleButtonPress(point)) {
            return;
        }
        // Shift passes over the click command, so a panel that has one can still be dragged.
        if (ClickCommand == pcNone || (event->modifiers() & Qt::ShiftModifier)) {
            if (PlayerOptions.Contains(poDragging)) {
                StartDragging();
            }
            mouseDown_ = point;
            return;
        }
        Run([&] { PlayerControl()->ExecutePlayerCommand(ClickCommand); });
    });
}

// Gives the playlist behind a drag, or null when the drag comes from another program, from this
// very panel, or from a source that offers no playlist. The program's own drags are known by the
// type of their mime object.
Ref<IPlaylist> TInteractivePlayer::DraggedList(const QMimeData* data) {
    const auto* own = dynamic_cast<const TListDragData*>(data);
    // A panel must not take its own item back as a drop.
    if (!own || own->Source() == this) {
        return nullptr;
    }
    auto* source = dynamic_cast<IDragDataSource*>(own->Source());
    if (!source || !source->SupportsData(InterfaceTraits<IPlaylist>::iid)) {
        return nullptr;
    }
    return Query<IPlaylist>(source->GetData(InterfaceTraits<IPlaylist>::iid));
}

// Judges the whole list by its first item; an empty or null list is refused.
bool TInteractivePlayer::AcceptsPlaylist(const Ref<IPlaylist>& iList) {
    if (!iList || iList->GetCount() == 0) {
        return false;
    }
    bool accept = true;
    PlayerControl()->CanOpen(iList->GetItem(0), accept);
    return accept;
}

void TInteractivePlayer::OpenDropped(const Ref<IPlaylistItem>& iItem) {
    try {
        // Open may throw, and the desktop is then not marked as edited. The error is shown through
        // the message hook; if no hook is set, nothing is shown.
        PlayerControl()->Open(iItem);
        DesktopEdited();
    } catch (const std::exception& e) {
        const std::string text = FormatTr("Error loading player: %s", std::string_view(e.what()));
        if (ItemDialogs().ShowMessage) {
            ItemDialogs().ShowMessage(this, text);
        }
    }
}

void TInteractivePlayer::dragEnterEvent(QDragEnterEvent* event) {
    RunGuarded("TInteractivePlayer.DragEnter", [&] {
        // Refusing here shows the user early that this player cannot take the item.
        AcceptsPlaylist(DraggedList(event->mimeData())) ? event->acceptProposedAction() : event->ignore();
    });
}

void TInteractivePlayer::dragMoveEvent(QDragMoveEvent* event) {
    RunGuarded("TInteractivePlayer.DragOver", [&] {
        // Qt asks again on each move, so the answer is worked out anew and follows a player whose
        // state changes during the drag.
        AcceptsPlaylist(DraggedList(event->mimeData())) ? event->acceptProposedAction() : event->ignore();
    });
}

void TInteractivePlayer::dropEvent(QDropEvent* event) {
    RunGuarded("TInteractivePlayer.Drop", [&] {
        Ref<IPlaylist> list = DraggedList(event->mimeData());
        // Qt delivers a drop only after the drag was accepted, so just the list itself is tested
        // again. Whether the item really opens is settled in OpenDropped.
        if (list && list->GetCount() > 0) {
            event->acceptProposedAction();
            // Shift counts at the moment of the drop, not at the start of the drag.
            DropPlaylist(list, (event->modifiers() & Qt::ShiftModifier) != 0);
        }
    });
}

// ---- ordinary ----

TOrdinaryPlayer::TOrdinaryPlayer(QWidget* parent, const Ref<IPlaybackControl>& iPlaybackControl,
                                 IPlayerControl* iPlayerControl, IInstanceData* iInstance)
    : TInteractivePlayer(parent, OrdinarySection(iPlaybackControl, iPlayerControl), iPlayerControl, iInstance,
                         OrdinaryOptions, OrdinaryButtons),
      playbackControl_(iPlaybackControl) {
    // The automation flag decides whether buttons show.
    if (auto* observable = dynamic_cast<IObservable*>(playbackControl_.get())) {
        // The base class subscribes the same queue to the remote controller, so HandleMessage
        // receives from both. The destructor takes this subscription back.
        Queue().Subscribe(observable);
    }
    LoadSkin({"Player", Section()});
}

TOrdinaryPlayer::~TOrdinaryPlayer() {
    if (auto* observable = dynamic_cast<IObservable*>(playbackControl_.get())) {
        Queue().Unsubscribe(observable);
    }
}

TPlayerButtons TOrdinaryPlayer::GetButtons() {
    // Hides the buttons only while automation runs and the option asks for it. ShownButtons is not
    // changed, so the buttons return when automation ends.
    if (PlayerOptions.Contains(poNoButtonsInAutomation) && playbackControl_->GetAutomation()) {
        return {};
    }
    return ShownButtons;
}

void TOrdinaryPlayer::ChangedLayout() {
    // The panel is brought up to date first, so that the owner's layout callback finds it in its
    // new state.
    UpdateState();
    if (OnLayoutChange) {
        OnLayoutChange();
    }
}

void TOrdinaryPlayer::contextMenuEvent(QContextMenuEvent* event) {
    // Makes sure the menu exists before the base class handles the event. An error while building
    // is caught by RunGuarded and does not reach Qt.
    RunGuarded("TOrdinaryPlayer.Popup", [this] { BuildMenu(); });
    TInteractivePlayer::contextMenuEvent(event);
}

// Made when first opened: a station has many panels and the start-up needs none of their menus.
void TOrdinaryPlayer::BuildMenu() {
    // Callers may come here as often as they like; the menu is built once and kept.
    if (popup_) {
        return;
    }
    popup_ = std::make_unique<QMenu>(this);
    options_ = popup_->addMenu(Q(Translate("Options")));
    // One checkable entry per value; the entry's data is the value.
    auto toggles = [this](QMenu* menu, int count, auto caption, auto onToggle) {
        // Each number from 0 to count - 1 is cast to an enum value, so the enums must run without
        // gaps. The callers pass the last value plus one: a value added behind it gets no entry
        // until that bound is changed.
        for (int i = 0; i < count; ++i) {
            QAction* action = menu->addAction(Q(caption(i)));
            action->setCheckable(true);
            action->setData(i);
            // The number and the handler are captured by value, because the connection outlives
            // this loop. triggered comes from a user's choice and not from setChecked, so
            // PreparePopup can set the marks without running the handlers.
            QObject::connect(action, &QAction::triggered, this,
                             [i, onToggle] { RunGuarded("TOrdinaryPlayer.Option", [&] { onToggle(i); }); });
        }
    };
    toggles(
        options_, poResetHook + 1,
        [](int i) { return PlayerControlOptionToText(static_cast<TPlayerControlOption>(i)); },
        [this](int i) {
            // These options belong to the player control, so they are fetched, changed and handed
            // back as a whole set. The two menus below change sets of the panel itself.
            TPlayerControlOptions set = PlayerControl()->GetOptions();
            Toggle(set, static_cast<TPlayerControlOption>(i));
            PlayerControl()->SetOptions(set);
            UpdateState();
        });
    guiOptions_ = popup_->addMenu(Q(Translate("GUI Options")));
    toggles(
        guiOptions_, poDragging + 1, [](int i) { return PlayerOptionCaption(static_cast<TPlayerOption>(i)); },
        [this](int i) {
            Toggle(PlayerOptions, static_cast<TPlayerOption>(i));
            // Unlike the player control's options, these can change the panel's layout, so the
            // owner is told as well.
            ChangedLayout();
        });
    barOptions_ = popup_->addMenu(Q(Translate("Progress Bar")));
    toggles(
        barOptions_, pboIgnoreCartwall + 1,
        [](int i) { return ProgressBarOptionCaption(static_cast<TProgressBarOption>(i)); },
        [this](int i) {
            Toggle(ProgressBarOptions, static_cast<TProgressBarOption>(i));
            ChangedLayout();
        });
    popup_->addSeparator();
    properties_ = popup_->addAction(Q(Translate("Properties")));
    popup_->setDefaultAction(properties_);
    QObject::connect(properties_, &QAction::triggered, this, [this] {
        RunGuarded("TOrdinaryPlayer.Properties", [&] {
            // The item is looked up when the entry is chosen, as the player may hold another one
            // than when the menu was built.
            if (Ref<IPlaylistItem> item = PlayerControl()->GetItem();
                item && ItemDialogs().ShowEditItemForm) {
                ItemDialogs().ShowEditItemForm(this, Instance(), item);
            }
        });
    });
    // Refreshes marks and visibility just before each showing.
    QObject::connect(popup_.get(), &QMenu::aboutToShow, this, [this] { PreparePopup(); });
}

QMenu* TOrdinaryPlayer::PreparePopup() {
    BuildMenu();
    // The options can change without the menu, for example by a remote command, so the marks are
    // taken from the current sets and not from the last click.
    const TPlayerControlOptions control = PlayerControl()->GetOptions();
    for (QAction* a : options_->actions()) {
        a->setChecked(control.Contains(static_cast<TPlayerControlOption>(a->data().toInt())));
    }
    for (QAction* a : guiOptions_->actions()) {
        a->setChecked(PlayerOptions.Contains(static_cast<TPlayerOption>(a->data().toInt())));
    }
    for (QAction* a : barOptions_->actions()) {
        a->setChecked(ProgressBarOptions.Contains(static_cast<TProgressBarOption>(a->data().toInt())));
    }
    // An empty player has no item whose properties could be shown.
    properties_->setVisible(PlayerControl()->GetItem() != nullptr);
    const bool runtime = Instance()->GetFeatures().Contains(rfRuntimePlaylistOptions);
    for (QMenu* menu : {options_, guiOptions_, barOptions_}) {
        // A submenu is hidden through its action in the parent menu. Without the runtime options
        // feature only the Properties entry can remain.
        menu->menuAction()->setVisible(runtime);
    }
    return popup_.get();
}

// Finds an entry by its untranslated caption, which is translated before it is compared with the
// shown text. The top level is searched before the three submenus, so a caption found in two of
// them gives the earlier one; null means no match.
QAction* TOrdinaryPlayer::MenuAction(const std::string& iCaption) {
    BuildMenu();
    const QString caption = Q(Translate(iCaption));
    for (QMenu* menu : {popup_.get(), options_, guiOptions_, barOptions_}) {
        for (QAction* a : menu->actions()) {
            if (a->text() == caption) {
                return a;
            }
        }
    }
    return nullptr;
}

// Makes one item out of the dropped list, since a player holds one at a time. With Shift the list
// becomes a hook container, even if it has a single item. Without Shift one item is opened as it
// is, and three items become one container holding the three.
void TOrdinaryPlayer::DropPlaylist(const Ref<IPlaylist>& iList, bool iShift) {
    if (!iList || iList->GetCount() == 0) {
        return;
    }
    Ref<IPlaylistItem> item;
    if (iShift) {
        item = Ref<IPlaylistItem>(CreateHookContainer(*Instance(), iList));
    } else if (iList->GetCount() == 1) {
        item = iList->GetItem(0);
    } else {
        Ref<IContainerPlaylistItem> container = Instance()->GetFactory()->CreateContainerPlaylistItem();
        container->GetPlaylist()->Assign(Ref<IBaseList>(iList));
        item = Ref<IPlaylistItem>(container);
    }
    OpenDropped(item);
}

void TOrdinaryPlayer::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    // The base class sees each message first; the two types below are handled in addition.
    TInteractivePlayer::HandleMessage(iMessage);
    const std::string& type = iMessage->GetMessageType();
    if (type == "PLAYBACKCONTROL_CHANGE") {
        // The automation flag may have hidden or shown the buttons.
        update();
    } else if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
        // The first value of the message is the command text; a message without values is ignored.
        ExecuteCommand(iMessage->GetData(0).AsString());
    }
}

// Obeys a command addressed to this player. The text must begin with the player's command id, so
// with an id of "P1" the text "P1 EXTRAPFL ON" is taken and "P2 EXTRAPFL ON" is passed over. Texts
// that fit none of the forms have no effect.
void TOrdinaryPlayer::ExecuteCommand(const std::string& iText) {
    const std::string id = PlayerControl()->GetCommandID();
    const bool extra = Instance()->GetFeatures().Contains(rfExtraPFL);
    // The whole text is compared, so case and spacing must match exactly.
    if (iText == id + " EXTRAPFL ON" || iText == id + " EXTRAPFL OFF" || iText == id + " EXTRAPFL ON/OFF") {
        Ref<IPlaylistItem> item = PlayerControl()->GetItem();
        // The command was recognised but cannot be carried out without the feature or an item; it
        // ends here and is not tried as an option command.
        if (!extra || !item) {
            return;
        }
        // Tells the item form whether the player is on at the moment it opens.
        const bool playing = PlayerControl()->GetState() == psPlaying;
        if (iText == id + " EXTRAPFL ON") {
            if (ItemDialogs().ShowEditItemFormPFL) {
                ItemDialogs().ShowEditItemFormPFL(this, Instance(), item, playing);
            }
        } else if (iText == id + " EXTRAPFL OFF") {
            if (ItemDialogs().CloseEditItemForm) {
                ItemDialogs().CloseEditItemForm(item);
            }
        } else if (ItemDialogs().ToggleEditItemForm) {
            ItemDialogs().ToggleEditItemForm(this, Instance(), item, playing);
        }
        return;
    }
    // The two option forms exclude each other: PROGRESSBAR is tried only when the text is no
    // GUIOPTION command. The bounds are the same as those of the menus and must change together
    // with them.
    if (auto command = ParseOptionCommand(id, "GUIOPTION", iText)) {
        // The layout is renewed only when ApplyOptionCommand returns true.
        if (ApplyOptionCommand(PlayerOptions, *command, poDragging + 1, &PlayerOptionName)) {
            ChangedLayout();
        }
    } else if (auto bar = ParseOptionCommand(id, "PROGRESSBAR", iText)) {
        if (ApplyOptionCommand(ProgressBarOptions, *bar, pboIgnoreCartwall + 1, &ProgressBarOptionName)) {
            ChangedLayout();
        }
    }
}

// ---- pre-listen ----

TPFLPlayer::TPFLPlayer(QWidget* parent, IPlayerControl* iPlayerControl, IInstanceData* iInstance)
    : TPlayer(parent, "ExtraPFL", iPlayerControl, iInstance) {
    // Set after the base constructor has run, so these values replace what it left there: no
    // buttons, advanced pre-listen on, save buttons off. UpdateState then brings the panel in line
    // with them.
    ShownButtons = {};
    PlayerOptions.Include(poAdvancedPFL);
    PlayerOptions.Exclude(poPFLSaveButtons);
    UpdateState();
}

} // namespace ondavera
