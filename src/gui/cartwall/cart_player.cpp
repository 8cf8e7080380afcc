/*
 * Runs one cart's panel on top of the interactive player. Fonts, sizes and skin are set once,
 * while caption, colour and buttons are worked out from the cart control at each call. Clicks, the
 * popup menu and drops go the other way and change the cart or its stack. The popup is built on
 * first need, but its trigger entries and checks are refreshed before each showing, because they
 * hold values read from the cart at that moment.
 */
#include "gui/cartwall/cart_player.h"

#include "core/instance/instance_routines.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/object/interface_id.h"
#include "core/services/cart_wall_intf.h"
#include "core/text/format.h"
#include "gui/cartwall/cart_stack_editor.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/item_dialogs.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/container_routines.h"
#include "playlist/files/file_import.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <QGuiApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include <array>

namespace ondavera {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr TPlayerOptions CartOptions{(1u << poFlashEOFWarning) | (1u << poNoButtonsInAutomation) |
                                     (1u << poCueCategoryColors) | (1u << poItemColor) |
                                     (1u << poCueInSeconds) | (1u << poCueMode) | (1u << poDragging)};

TPlayerButtons CartButtons() {
    TPlayerButtons buttons;
    for (int b = 0; b <= btnNext; ++b) {
        if (b != btnJump) {
            buttons.Include(static_cast<TPlayerButton>(b));
        }
    }
    return buttons;
}

constexpr TFileImportTasks AllImportTasks{(1u << fitVQM) | (1u << fitTags) | (1u << fitNativeTags) |
                                          (1u << fitDuration) | (1u << fitTilde) | (1u << fitAutoCue) |
                                          (1u << fitDatabaseLookup)};

} // namespace

// The one instance is created on first use and shared by the cart panels and the wall form. Its
// callbacks start empty, so callers test the one they need and do nothing when it is unset.
TCartDialogs& CartDialogs() {
    static TCartDialogs dialogs;
    return dialogs;
}

TCartPlayer::TCartPlayer(QWidget* parent, ICartPlayerControl* iCart, int iIndex, int iCartCount,
                         IInstanceData* iInstance)
    : TInteractivePlayer(parent, "Cartwall", iCart, iInstance, CartOptions, CartButtons()), cart_(iCart),
      index_(iIndex), cartCount_(iCartCount) {
    // A click on a cart takes the focus: the playlist's commands do not stay on for a playlist
    // the presenter has left.
    setFocusPolicy(Qt::ClickFocus);
    // Sets the defaults for each player state before LoadSkin runs below. Title and artist keep
    // the Style already held for that state; the other three fonts are replaced whole.
    for (int s = 0; s <= psNext; ++s) {
        const auto state = static_cast<TPlayerState>(s);
        Font(state, pfcName) = TFont{"Arial", 24, 0, 0};
        Font(state, pfcState) = TFont{"Arial Narrow", 16, 0, 0};
        Font(state, pfcTime) = TFont{"Arial", 16, 0, 0};
        Font(state, pfcTitle) = TFont{"Arial", 8, Font(state, pfcTitle).Style, 0};
        Font(state, pfcArtist) = TFont{"Arial", 8, Font(state, pfcArtist).Style, 0};
    }
    ButtonSize = 24;
    ProgressBarHeight = 16;
    ProgressBarMargin = 8;
    // The popup is made when first asked for: a wall has many carts, and start-up should not
    // pay for a menu per cart.
    LoadSkin({"Player", "Cartwall", "Cartwall_" + std::to_string(index_)});
}

void TCartPlayer::LoadSkin(const std::vector<std::string>& iSections) {
    TInteractivePlayer::LoadSkin(iSections);
    PFLModeColor = Instance()->GetConfig()->ReadColorEx(ccSkin, iSections, "PFLModeColor", PFLModeColor);
    UpdateState();
}

bool TCartPlayer::AnyTrigger() {
    for (int i = 0; i < cartCount_; ++i) {
        if (cart_->GetStartTrigger(i) || cart_->GetStopTrigger(i) || cart_->GetFadeTrigger(i)) {
            return true;
        }
    }
    return false;
}

// Builds the text from the inside out: base caption, trigger word, stack position. With a base
// caption of "X", a loaded cart, a trigger set, stack index 1 and 5 items, the result is "[2/5] X
// TRIGGER". A stack of one item or none gets no prefix.
std::string TCartPlayer::GetStateCaption() {
    std::string caption = TInteractivePlayer::GetStateCaption();
    if (Facts().state == psLoaded && AnyTrigger()) {
        caption = caption.empty() ? "TRIGGER" : caption + " TRIGGER";
    }
    const int count = cart_->GetStack()->GetCount();
    if (count > 1) {
        caption = Format("[%d/%d] %s", cart_->GetStackIndex() + 1, count, caption);
    }
    return caption;
}

// The wall's pre-listen colour is for carts that are loaded or paused. A cart whose own pfl is on,
// or which is in another state, keeps the base colour, so a playing cart still looks like one.
TColor TCartPlayer::GetStateColor() {
    const TPlayerState state = Facts().state;
    if ((state == psLoaded || state == psPaused) && !Facts().pfl && cart_->GetPFLMode()) {
        return PFLModeColor;
    }
    return TInteractivePlayer::GetStateColor();
}

// Works on a copy, so ShownButtons is unchanged and the stepping buttons come back once the stack
// holds two items.
TPlayerButtons TCartPlayer::GetButtons() {
    TPlayerButtons buttons = ShownButtons;
    if (cart_->GetStack()->GetCount() <= 1) {
        buttons.Exclude(btnPrevious);
        buttons.Exclude(btnNext);
    }
    return buttons;
}

void TCartPlayer::mousePressEvent(QMouseEvent* event) {
    RunGuarded("TCartPlayer.MouseDown", [&] {
        const QPoint point = event->position().toPoint();
        mouseDown_ = QPoint(-1, -1);
        dragStart_ = point;
        // The panel's own buttons come first: a press they handle must not also open a file or run
        // the click command.
        if (event->button() != Qt::LeftButton || HandleButtonPress(point)) {
            return;
        }
        if (Facts().state == psEmpty) {
            OpenFile();
            return;
        }
        // Shift, or having no click command, turns the press into a possible drag. Otherwise
        // ClickCommand runs at once on the press, so dragging such a cart starts with Shift held.
        if (ClickCommand == pcNone || (event->modifiers() & Qt::ShiftModifier)) {
            mouseDown_ = point;
            if (PlayerOptions.Contains(poDragging)) {
                StartDragging();
            }
            return;
        }
        Run([&] { PlayerControl()->ExecutePlayerCommand(ClickCommand); });
    });
}

void TCartPlayer::OpenFile() {
    if (!CartDialogs().OpenFile) {
        return;
    }
    const std::string file =
        CartDialogs().OpenFile(this, Translate("Load player"), GetAudioFileFilter(*Instance()), "InsertFiles");
    if (file.empty()) {
        return;
    }
    cart_->Close();
    // The state is read again after Close, and the file is opened only on an empty cart. A
    // cancelled chooser has returned before this, with the cart untouched.
    if (cart_->GetState() == psEmpty) {
        Ref<IFilePlaylistItem> item = CreateFilePlaylistItem(Instance(), file, AllImportTasks);
        cart_->Open(Ref<IPlaylistItem>(item));
    }
    DesktopEdited();
}

void TCartPlayer::DropPlaylist(const Ref<IPlaylist>& iList, bool iShift) {
    DropPlaylistWith(iList, iShift, (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) != 0);
}

// Replaces the stack with what was dropped. Shift is tested first and wins over Ctrl: it puts one
// hook container made from the items into a new list. Ctrl also changes the incoming list, which
// ends up holding just the new container. Without either key the items go in one by one. A null or
// empty list leaves the stack alone.
void TCartPlayer::DropPlaylistWith(const Ref<IPlaylist>& iList, bool iShift, bool iCtrl) {
    if (!iList || iList->GetCount() == 0) {
        return;
    }
    try {
        Ref<IPlaylist> items = iList;
        Ref<IFactory> factory = Instance()->GetFactory();
        if (iShift) {
            items = factory->CreatePlaylist();
            items->Add(Ref<IInterface>(CreateHookContainer(*Instance(), iList)));
        } else if (iCtrl) {
            Ref<IContainerPlaylistItem> container = factory->CreateContainerPlaylistItem();
            // Copies: the same items in two lists would hold both lists' locks in turn.
            container->GetPlaylist()->Assign(Ref<IBaseList>(iList->Clone()));
            // Must come after the Assign above, which clones the items from this same list. A
            // dropped list of three then holds one container with three copies.
            iList->Clear();
            iList->Add(Ref<IInterface>(container));
        }
        Ref<IPersistentList> clone = items->Clone();
        cart_->GetStack()->Assign(Ref<IBaseList>(clone));
        DesktopEdited();
    } catch (const std::exception& e) {
        const std::string text = FormatTr("Error loading player: %s", std::string_view(e.what()));
        if (ItemDialogs().ShowMessage) {
            ItemDialogs().ShowMessage(this, text);
        }
    }
}

void TCartPlayer::contextMenuEvent(QContextMenuEvent* event) {
    BuildMenu();
    TInteractivePlayer::contextMenuEvent(event);
}

void TCartPlayer::BuildMenu() {
    if (popup_) {
        return;
    }
    popup_ = std::make_unique<QMenu>(this);
    auto add = [this](const std::string& caption, std::function<void()> action) {
        QAction* entry = popup_->addAction(Q(Translate(caption)));
        // The untranslated caption is stored as data because MenuAction finds entries by it; the
        // visible text changes with the language.
        entry->setData(Q(caption));
        QObject::connect(entry, &QAction::triggered, this,
                         [action] { RunGuarded("TCartPlayer.Menu", [&] { action(); }); });
        return entry;
    };
    add("Open...", [this] { OpenFile(); });
    add("Close", [this] {
        cart_->Close();
        DesktopEdited();
    });
    QAction* edit = add("Edit Stack...", [this] {
        if (!stackEditor_) {
            // Made when first asked for: a wall has many carts and few stacks are ever edited.
            stackEditor_ = new TEditCartStackForm(this, cart_, Instance());
            stackEditor_->show();
            return;
        }
        stackEditor_->setVisible(!stackEditor_->isVisible());
    });
    // Qt flips the check by itself on a click; PreparePopup sets it anew from the editor's
    // visibility, as the window can also be closed by hand.
    edit->setCheckable(true);
    popup_->addSeparator();
    add("Extra PFL", [this] {
        Ref<IPlaylistItem> item = cart_->GetItem();
        const TPlayerState state = cart_->GetState();
        if (item && ItemDialogs().ShowEditItemFormPFL) {
            ItemDialogs().ShowEditItemFormPFL(this, Instance(), item, state == psPlaying || state == psFading);
        }
    });
    popup_->addSeparator();
    triggers_ = popup_->addMenu(Q(Translate("Triggers")));
    triggers_->menuAction()->setData(Q(std::string("Triggers")));
    start_ = triggers_->addMenu("START");
    stop_ = triggers_->addMenu("STOP");
    fade_ = triggers_->addMenu("FADE");
    popup_->addSeparator();
    add("Properties", [this] {
        if (Ref<IPlaylistItem> item = cart_->GetItem(); item && ItemDialogs().ShowEditItemForm) {
            ItemDialogs().ShowEditItemForm(this, Instance(), item);
        }
    });
    // Hooked to aboutToShow so that the entries and checks are fresh however the menu is opened.
    QObject::connect(popup_.get(), &QMenu::aboutToShow, this, [this] {
        RunGuarded("TCartPlayer.Popup", [&] { PreparePopup(); });
    });
}

void TCartPlayer::RebuildTriggers() {
    bool any = false;
    const std::array<QMenu*, 3> menus{start_, stop_, fade_};
    const std::array<const char*, 3> words{"START ", "STOP ", "FADE "};
    for (int kind = 0; kind < 3; ++kind) {
        QMenu* menu = menus[static_cast<std::size_t>(kind)];
        menu->clear();
        bool checked = false;
        for (int i = 0; i < cartCount_; ++i) {
            QAction* entry = menu->addAction(Q(words[static_cast<std::size_t>(kind)] + std::to_string(i + 1)));
            entry->setCheckable(true);
            const bool on = kind == 0   ? cart_->GetStartTrigger(i)
                            : kind == 1 ? cart_->GetStopTrigger(i)
                                        : cart_->GetFadeTrigger(i);
            entry->setChecked(on);
            checked = checked || on;
            // The entry remembers the value read when it was built and writes the opposite: if the
            // start trigger for cart 3 is on, "START 3" is checked and a click calls
            // SetStartTrigger(2, false). This holds only because the entries are rebuilt before
            // each showing.
            QObject::connect(entry, &QAction::triggered, this, [this, kind, i, on] {
                RunGuarded("TCartPlayer.Trigger", [&] {
                    if (kind == 0) {
                        cart_->SetStartTrigger(i, !on);
                    } else if (kind == 1) {
                        cart_->SetStopTrigger(i, !on);
                    } else {
                        cart_->SetFadeTrigger(i, !on);
                    }
                    UpdateState();
                });
            });
        }
        menu->menuAction()->setCheckable(true);
        menu->menuAction()->setChecked(checked);
        any = any || checked;
    }
    triggers_->menuAction()->setCheckable(true);
    triggers_->menuAction()->setChecked(any);
}

QMenu* TCartPlayer::PreparePopup() {
    BuildMenu();
    RebuildTriggers();
    const bool loaded = cart_->GetItem() != nullptr;
    const TOndaveraFeatures features = Instance()->GetFeatures();
    // The captions used here must match those in BuildMenu exactly, since MenuAction answers
    // nullptr for an unknown one.
    MenuAction("Extra PFL")->setVisible(features.Contains(rfExtraPFL) && loaded);
    MenuAction("Close")->setEnabled(loaded);
    MenuAction("Edit Stack...")->setChecked(stackEditor_ && stackEditor_->isVisible());
    MenuAction("Properties")->setEnabled(features.Contains(rfProperties) && loaded);
    return popup_.get();
}

QAction* TCartPlayer::MenuAction(const std::string& iCaption) const {
    if (!popup_) {
        return nullptr;
    }
    for (QAction* action : popup_->actions()) {
        if (action->data().toString() == Q(iCaption)) {
            return action;
        }
    }
    return nullptr;
}

} // namespace ondavera
