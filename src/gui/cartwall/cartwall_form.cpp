/*
 * Builds the cart wall: a grid of cart panels, a toolbar, and three ways to pick a favourite cart
 * set, by tab, drop-down list or button. All three lead to SelectFavorite, which loads the file at
 * that index of favorites_. Loading a set by dialog or by text command ends with
 * SelectFavorite(-1), which resets the choice and loads nothing. Changes come back through one
 * message queue, from which HandleMessage refreshes the panels or runs a command. Showing and
 * hiding are broadcast through the message dispatcher.
 */
#include "gui/cartwall/cartwall_form.h"

#include "core/instance/instance_data.h"
#include "core/object/message_dispatcher.h"
#include "core/platform/translate.h"
#include "core/object/interface_id.h"
#include "core/services/cart_wall_intf.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "gui/cartwall/cart_player.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/qt_colors.h"
#include "gui/framework/window_queue.h"
#include "playout/cart_set_file.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace ondavera {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

const char* const CartSetFilter = "Ondavera Cart Set (*.vqc)|*.vqc";

// Does nothing for a null object or one that is not IObservable, so the constructor and destructor
// can pass whatever they have.
void Observe(TVCLMessageQueue& queue, IInterface* object, bool on) {
    if (auto* observable = dynamic_cast<IObservable*>(object)) {
        on ? queue.Subscribe(observable) : queue.Unsubscribe(observable);
    }
}

// The toolbar's images, looked up once and shared by every wall.
QIcon CartIcon(const std::string& name) {
    return QIcon(QPixmap::fromImage(PNGStore().GetSizedPNG(name, 16)));
}

} // namespace

TCartWallForm::TCartWallForm(QWidget* parent, bool iOwnWindow, ICartWallControl* iCartWall,
                             IInstanceData* iInstance)
    : QWidget(parent, iOwnWindow ? Qt::Window : Qt::Widget), cartWall_(iCartWall), instance_(iInstance) {
    setWindowTitle(Q(Translate("Cartwall")));
    Ref<IConfiguration> config = instance_->GetConfig();
    TCartwallOptions defaults;
    defaults.Include(cwoToolbar);
    defaults.Include(cwoFavoritesTabs);
    Options = ReadCartwallOptions(*config, ccGUI, "Cartwall", defaults);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    topPanel_ = new QWidget(this);
    topPanel_->setFixedHeight(24);
    auto* top = new QHBoxLayout(topPanel_);
    top->setContentsMargins(0, 0, 0, 0);
    dropDown_ = new QComboBox(topPanel_);
    dropDown_->setFixedWidth(250);
    top->addWidget(dropDown_);
    toolbar_ = new QToolBar(topPanel_);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setIconSize(QSize(16, 16));
    auto action = [this](const char* caption, const char* icon, std::function<void()> call) {
        QAction* entry = toolbar_->addAction(CartIcon(icon), Q(Translate(caption)));
        QObject::connect(entry, &QAction::triggered, this, Guarded("TCartWallForm.Toolbar", [call](bool) { call(); }));
        return entry;
    };
    action("Load set", "nuvola__16x16__actions__fileopen", [this] { LoadSet(); });
    action("Save set", "nuvola__16x16__actions__filesaveas", [this] { SaveSet(); });
    action("Close all", "nuvola__16x16__actions__fileclose", [this] { CloseAll(); });
    toolbar_->addSeparator();
    pflMode_ = toolbar_->addAction(CartIcon("nuvola__16x16__actions__artsaudiomanager"),
                                   Q(Translate("PFL mode")));
    pflMode_->setCheckable(true);
    // The triggered signal comes from the user's click and not from setChecked, so setting the
    // button from the wall's mode does not send that mode back to the wall.
    QObject::connect(pflMode_, &QAction::triggered, this,
                     Guarded("TCartWallForm.PFLMode", [this](bool down) { SetPFLMode(down); }));
    top->addWidget(toolbar_, 1);
    outer->addWidget(topPanel_);

    auto* middle = new QHBoxLayout();
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    buttonPanel_ = new QWidget(this);
    buttonPanel_->setLayout(new QVBoxLayout());
    buttonPanel_->layout()->setContentsMargins(0, 0, 0, 0);
    buttons_ = new QButtonGroup(this);
    buttons_->setExclusive(true);
    middle->addWidget(buttonPanel_);
    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, 2, 0, 0);
    right->setSpacing(0);
    auto* grid = new QGridLayout();
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    const int countX = cartWall_->GetPlayerCountX();
    const int countY = cartWall_->GetPlayerCountY();
    const int count = cartWall_->GetPlayerCount();
    for (int i = 0; i < count; ++i) {
        auto* panel = new TCartPlayer(this, cartWall_->GetPlayerControl(i), i, count, instance_);
        // Carts fill the grid row by row: with 4 columns, index 6 lands in row 1, column 2.
        const int row = i / countX;
        const int column = i % countX;
        // One pixel on each side that faces another panel.
        panel->setContentsMargins(0, 0, 0, 0);
        auto* cell = new QWidget(this);
        auto* cellLayout = new QVBoxLayout(cell);
        // Two neighbours each give one pixel, which makes a gap of two, while the wall's outer
        // edge gets none.
        cellLayout->setContentsMargins(column > 0 ? 1 : 0, row > 0 ? 1 : 0, column < countX - 1 ? 1 : 0,
                                       row < countY - 1 ? 1 : 0);
        cellLayout->addWidget(panel);
        grid->addWidget(cell, row, column);
        panels_.push_back(panel);
    }
    for (int x = 0; x < countX; ++x) {
        grid->setColumnStretch(x, 1);
    }
    for (int y = 0; y < countY; ++y) {
        grid->setRowStretch(y, 1);
    }
    right->addLayout(grid, 1);
    tabs_ = new QTabBar(this);
    tabs_->setExpanding(false);
    right->addWidget(tabs_);
    middle->addLayout(right, 1);
    outer->addLayout(middle, 1);

    // Entries are read as Favorite0, Favorite1 and so on up to the first empty one, so a gap in
    // the numbering hides whatever follows it.
    for (int i = 0;; ++i) {
        const std::string entry = config->ReadString(ccGUI, "Cartwall", "Favorite" + std::to_string(i), "");
        if (entry.empty()) {
            break;
        }
        AddFavorite(entry);
    }
    for (std::size_t i = 0; i < favorites_.size(); ++i) {
        const std::string caption = std::filesystem::path(favorites_[i]).stem().string();
        dropDown_->addItem(Q(caption));
        tabs_->addTab(Q(caption));
        auto* button = new QPushButton(Q(caption), buttonPanel_);
        button->setCheckable(true);
        // The button's id is its index in favorites_. Tabs and drop-down entries are added in the
        // same order, so one number serves all three in SelectFavorite.
        buttons_->addButton(button, static_cast<int>(i));
        buttonPanel_->layout()->addWidget(button);
    }
    static_cast<QVBoxLayout*>(buttonPanel_->layout())->addStretch(1);
    tabs_->setCurrentIndex(-1);
    dropDown_->setCurrentIndex(-1);
    // Connected only after the tabs are filled: the first tab added becomes current by itself, and
    // that signal would load a set while the form is still being built.
    QObject::connect(tabs_, &QTabBar::currentChanged, this,
                     Guarded("TCartWallForm.Favorite", [this](int index) { SelectFavorite(index); }));
    QObject::connect(dropDown_, &QComboBox::activated, this,
                     Guarded("TCartWallForm.Favorite", [this](int index) { SelectFavorite(index); }));
    QObject::connect(buttons_, &QButtonGroup::idClicked, this,
                     Guarded("TCartWallForm.Favorite", [this](int index) { SelectFavorite(index); }));

    spacing_ = config->ReadInteger(ccSkin, "Cartwall", "Spacing", 2);
    TFont tabFont{"Arial", 10, 0, 0};
    config->ReadFont(ccSkin, "Cartwall", "Tab", tabFont);
    tabs_->setFont(ToQtFont(tabFont));
    UpdateControls();
    pflMode_->setChecked(cartWall_->GetPFLMode());

    queue_ = CreateWindowQueue(instance_, "TCartWallForm", [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });
    Observe(*queue_, cartWall_, true);
    Observe(*queue_, instance_->GetRemoteController().get(), true);
}

TCartWallForm::~TCartWallForm() {
    // Mirrors the two subscriptions of the constructor. The queue's callback holds this, so the
    // queue goes before the other members are destroyed.
    Observe(*queue_, cartWall_, false);
    Observe(*queue_, instance_->GetRemoteController().get(), false);
    queue_.reset();
}

// Adds one file or, for a folder, the .vqc files directly in it. One configured entry can thus
// fill several places: a folder with a.vqc and b.vqc, followed by the file c.vqc, gives the
// indexes 0, 1 and 2. The extension is matched case-sensitively, subfolders are not searched, and
// a path that is no folder is stored without a check.
void TCartWallForm::AddFavorite(const std::string& iEntry) {
    std::error_code error;
    if (std::filesystem::is_directory(iEntry, error)) {
        std::vector<std::string> files;
        for (const auto& file : std::filesystem::directory_iterator(iEntry, error)) {
            if (file.is_regular_file(error) && file.path().extension() == ".vqc") {
                files.push_back(file.path().string());
            }
        }
        // The order of a directory listing is not specified; sorting gives the same indexes, and
        // so the same next and previous, on each start.
        std::sort(files.begin(), files.end());
        favorites_.insert(favorites_.end(), files.begin(), files.end());
    } else {
        favorites_.push_back(iEntry);
    }
}

// The selectors appear only when there are favourites and their option is on. The drop-down list
// sits inside topPanel_, so it needs cwoToolbar as well.
void TCartWallForm::UpdateControls() {
    const bool any = !favorites_.empty();
    topPanel_->setVisible(Options.Contains(cwoToolbar));
    dropDown_->setVisible(any && Options.Contains(cwoFavoritesDropDown));
    tabs_->setVisible(any && Options.Contains(cwoFavoritesTabs));
    buttonPanel_->setVisible(any && Options.Contains(cwoFavoritesButtons));
}

int TCartWallForm::DefaultWidth() const {
    // isVisibleTo tells whether the button column would show along with the form, so it also works
    // before the form is shown. Four columns without buttons give 1000.
    return cartWall_->GetPlayerCountX() * 250 + (buttonPanel_->isVisibleTo(this) ? buttonPanel_->sizeHint().width() : 0);
}

int TCartWallForm::DefaultHeight() const {
    const int countY = cartWall_->GetPlayerCountY();
    // Takes the first panel as the measure for all rows. With 3 rows of height 100 and a spacing
    // of 2 this gives 300 + 4 = 304, and the toolbar adds its 24 below.
    int height = (panels_.empty() ? 0 : panels_.front()->GetRequiredHeight()) * countY + (countY - 1) * spacing_;
    if (Options.Contains(cwoToolbar)) {
        height += topPanel_->height();
    }
    if (tabs_->isVisibleTo(this)) {
        height += tabs_->sizeHint().height();
    }
    return height;
}

int TCartWallForm::FavoriteIndex() const {
    return selected_;
}

void TCartWallForm::SelectFavorite(int iIndex) {
    // Setting the current tab below emits currentChanged, which leads straight back here; the flag
    // stops that inner call, so the set is loaded once.
    if (selecting_) {
        return;
    }
    selecting_ = true;
    // Resets the flag on the way out even if loading throws; left set, it would block every later
    // choice.
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{selecting_};
    selected_ = iIndex >= 0 && iIndex < static_cast<int>(favorites_.size()) ? iIndex : -1;
    tabs_->setCurrentIndex(selected_);
    dropDown_->setCurrentIndex(selected_);
    if (QAbstractButton* button = buttons_->button(iIndex)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = buttons_->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for that one call.
        buttons_->setExclusive(false);
        checked->setChecked(false);
        buttons_->setExclusive(true);
    }
    if (iIndex >= 0 && iIndex < static_cast<int>(favorites_.size())) {
        LoadFromFile(favorites_[static_cast<std::size_t>(iIndex)]);
    }
}

void TCartWallForm::LoadFromFile(const std::string& iFilename) {
    LoadCartSetFromFile(*cartWall_, iFilename);
}

void TCartWallForm::LoadSet() {
    if (!CartDialogs().OpenFile) {
        return;
    }
    const std::string file = CartDialogs().OpenFile(this, Translate("Load cart set"), CartSetFilter, "CartwallLoad");
    if (!file.empty()) {
        LoadFromFile(file);
        // The file was picked by hand, so no favourite counts as chosen any more, and the next-set
        // command then starts at the first one.
        SelectFavorite(-1);
        DesktopEdited();
    }
}

void TCartWallForm::SaveSet() {
    if (!CartDialogs().SaveFile) {
        return;
    }
    const std::string file = CartDialogs().SaveFile(this, Translate("Save cart set"), CartSetFilter, "CartwallSave");
    if (!file.empty()) {
        SaveCartSetToFile(*cartWall_, file);
    }
}

void TCartWallForm::CloseAll() {
    cartWall_->CloseAll();
    SelectFavorite(-1);
    DesktopEdited();
}

void TCartWallForm::SetPFLMode(bool iValue) {
    cartWall_->SetPFLMode(iValue);
}

void TCartWallForm::ExecuteCommand(const std::string& iText) {
    const int count = static_cast<int>(favorites_.size());
    static const std::string loadSet = "CARTWALL LOAD SET ";
    if (iText == "CARTWALL SHOW") {
        show();
    } else if (iText == "CARTWALL HIDE") {
        hide();
    } else if (iText == "CARTWALL SHOW/HIDE") {
        setVisible(!isVisible());
    } else if (iText == "CARTWALL NEXT SET") {
        // Both directions wrap round. With 3 sets, next goes from 2 to 0 and previous from 0 to 2;
        // with none chosen (-1), next takes 0 and previous takes 2.
        if (count > 0) {
            const int index = FavoriteIndex();
            SelectFavorite(index < 0 || index >= count - 1 ? 0 : index + 1);
        }
    } else if (iText == "CARTWALL PREVIOUS SET") {
        if (count > 0) {
            const int index = FavoriteIndex();
            SelectFavorite(index <= 0 ? count - 1 : index - 1);
        }
    } else if (iText == "CARTWALL CLOSE ALL") {
        SelectFavorite(-1);
    } else if (iText.size() > loadSet.size() && iText.compare(0, loadSet.size(), loadSet) == 0) {
        LoadFromFile(iText.substr(loadSet.size()));
        SelectFavorite(-1);
    }
}

void TCartWallForm::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    const std::string& type = iMessage->GetMessageType();
    if (type == "CARTWALLCONTROL_CHANGE") {
        // The mode is read back from the wall, so a change made elsewhere shows here too; the
        // panels use it for their colour.
        pflMode_->setChecked(cartWall_->GetPFLMode());
        for (TCartPlayer* panel : panels_) {
            panel->UpdateState();
        }
    } else if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
        ExecuteCommand(iMessage->GetData(0).AsString());
    }
}

void TCartWallForm::Broadcast(const char* iType) {
    if (Ref<IMessageDispatcher> dispatcher = instance_->GetMessageDispatcher()) {
        dispatcher->BroadcastMessage(MakeMessage(iType));
    }
}

// Qt also delivers show and hide events when the window system restores or minimises a window, so
// these broadcasts do not depend on the show and hide commands alone.
void TCartWallForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Broadcast("CARTWALL_SHOW");
}

void TCartWallForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Broadcast("CARTWALL_HIDE");
}

} // namespace ondavera
