/*
 * Runs the browser area: a tool bar above a set of pages, shown either as tabs or in a pane with
 * one button per page. The base host owns the pages in pages_ and calls the concrete host's
 * PlacePage and UnplacePage as they come and go, so an index means the same page in pages_ and in
 * the widget. Pages are made by factory classes, from the Add menu, a configured folder or saved
 * XML. Remote messages arrive through the window queue and go to the host first, then to the
 * active page. Concrete hosts have to call Clear in their own destructors.
 */
#include "dialogs/browsers/browser_host.h"

#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/object/message_queue.h"
#include "core/object/observable.h"
#include "core/platform/translate.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/qt_colors.h"
#include "gui/framework/window_queue.h"
#include "playlist/playlists/playlist.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondavera {

namespace {

QIcon IconOf(const std::string& name) {
    const QImage& image = PNGStore().GetSizedPNG(name, 16);
    // A null image becomes an empty icon, so the button or page then just has no picture.
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// The position is the number a page answers from GetImageIndex, so the order must not change: 3
// gives the clock.
const char* const PageIconNames[] = {
    "nuvola__16x16__filesystems__trashcan_full", "nuvola__16x16__filesystems__folder_yellow",
    "nuvola__16x16__mimetypes__txt",             "nuvola__16x16__apps__clock",
    "nuvola__16x16__filesystems__server",
};

} // namespace

QIcon BrowserPageIcon(int index) {
    // An index outside the table, such as -1 or 5, gives an empty icon instead of reading past the
    // array.
    if (index < 0 || index >= static_cast<int>(std::size(PageIconNames))) {
        return {};
    }
    return IconOf(PageIconNames[index]);
}

// ---- base host ----

TBaseBrowserHostForm::TBaseBrowserHostForm(QWidget* owner, IInstanceData* instance)
    : QWidget(owner), instance_(instance) {
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(QString::fromStdString(Translate("Browser")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    tbMain_ = new QToolBar(this);
    tbMain_->setObjectName("tbMain");
    tbMain_->setIconSize(QSize(16, 16));
    auto button = [this](const char* name, const char* caption, const char* icon) {
        auto* b = new QToolButton(tbMain_);
        b->setObjectName(name);
        b->setText(QString::fromStdString(Translate(caption)));
        b->setIcon(IconOf(icon));
        b->setMinimumSize(45, 21);
        tbMain_->addWidget(b);
        return b;
    };
    tbRefresh_ = button("tbRefresh", "Refresh", "nuvola__16x16__actions__reload");
    tbAdd_ = button("tbAdd", "Add", "nuvola__16x16__actions__edit_add");
    tbClose_ = button("tbClose", "Close", "nuvola__16x16__actions__fileclose");
    layout->addWidget(tbMain_);

    pnlMain_ = new QWidget(this);
    pnlMain_->setObjectName("pnlMain");
    auto* mainLayout = new QVBoxLayout(pnlMain_);
    mainLayout->setContentsMargins(2, 2, 2, 2);
    // The stretch of 1 gives the page area all the height the tool bar leaves.
    layout->addWidget(pnlMain_, 1);

    mnuAdd_ = new QMenu(this);
    mnuAdd_->setObjectName("mnuAdd");
    tbAdd_->setMenu(mnuAdd_);
    // Splits the button: its main part runs AddClick, while the arrow beside it opens the menu.
    tbAdd_->setPopupMode(QToolButton::MenuButtonPopup);
    mnuHeader_ = new QMenu(this);
    mnuHeader_->setObjectName("mnuHeader");
    QAction* miRename = mnuHeader_->addAction(QString::fromStdString(Translate("Rename")));
    miRename->setObjectName("miRename");
    // headerPoint_ is read when the entry is chosen, so it is the point stored by the latest
    // PopupHeaderMenu.
    connect(miRename, &QAction::triggered, this, Guarded("Rename", [this](bool) { RenameClick(headerPoint_); }));
    connect(tbRefresh_, &QToolButton::clicked, this, Guarded("Refresh", [this](bool) { RefreshClick(); }));
    connect(tbAdd_, &QToolButton::clicked, this, Guarded("Add", [this](bool) { AddClick(); }));
    connect(tbClose_, &QToolButton::clicked, this, Guarded("Close", [this](bool) { CloseClick(); }));

    // Created before the controller is looked up, because the subscription below needs the queue.
    // Its messages end up in HandleMessage.
    queue_ = CreateWindowQueue(instance, "TBaseBrowserHostForm",
                               [this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
    Ref<IConfiguration> config = instance->GetConfig();
    options_ = config ? ReadBrowserOptions(*config, "gui", "Browser", DefaultBrowserOptions) : DefaultBrowserOptions;
    FillAddMenu();
    ReadToolbarSkin();
    if (Ref<IRemoteController> controller = instance->GetRemoteController()) {
        // Kept so that the destructor can unsubscribe from the same controller.
        remoteController_ = Ref<IInterface>(controller.get());
        queue_->Subscribe(controller.get());
    }
}

TBaseBrowserHostForm::~TBaseBrowserHostForm() {
    // The order matters: first the controller lets go of the queue, then the queue goes, then the
    // pages. HandleMessage works on the pages and calls overrides of the concrete host, which are
    // already gone here.
    if (auto controller = Query<IObservable>(remoteController_)) {
        queue_->Unsubscribe(controller.get());
    }
    queue_.reset();
    // The concrete hosts took their pages out already; what is left only needs freeing.
    for (TBaseBrowserForm* page : pages_) {
        delete page;
    }
}

// Each entry remembers its class's position in the full factory list, separators included, because
// AddClassClick indexes that list again. For the classes A, DummyObject, B the entry of B carries
// 2 although it is the second one the user can pick. This holds as long as the factory answers the
// same order both times.
void TBaseBrowserHostForm::FillAddMenu() {
    Ref<IFactory> factory = instance_->GetFactory();
    const TFactoryClassList classes = factory ? factory->GetClasses(FactoryCategory::IBrowser) : TFactoryClassList{};
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (classes[i]->GetClassID() == "DummyObject") {
            mnuAdd_->addSeparator();
            continue;
        }
        QAction* item = mnuAdd_->addAction(QString::fromStdString(Translate(classes[i]->GetClassDescription())));
        const int index = static_cast<int>(i);
        connect(item, &QAction::triggered, this, Guarded("Add", [this, index](bool) { AddClassClick(index); }));
    }
    mnuAdd_->addSeparator();
    if (Ref<IConfiguration> config = instance_->GetConfig()) {
        for (const std::string& value : ReadHotDirs(*config)) {
            QAction* item = mnuAdd_->addAction(QString::fromStdString(HotDirCaption(value)));
            // Taken before the push_back, so it is the position the value is about to get in
            // hotDirs_.
            const int index = static_cast<int>(hotDirs_.size());
            hotDirs_.push_back(value);
            connect(item, &QAction::triggered, this, Guarded("Add", [this, index](bool) { HotDirClick(index); }));
        }
    }
}

void TBaseBrowserHostForm::ReadToolbarSkin() {
    Ref<IConfiguration> config = instance_->GetConfig();
    auto on = [&](const char* key, const char* def) {
        const std::string value = config ? config->ReadStringEx("skin", {"Browser"}, key, def) : std::string(def);
        // Only the exact text "on" switches a setting on; any other value, "ON" or "1" included,
        // counts as off. Without a configuration the default given by the caller decides.
        return value == "on";
    };
    toolbarList_ = on("List", "off");
    toolbarCaptions_ = on("Captions", "on");
    toolbarAutoSize_ = on("AutoSize", "off");
    // A tool bar hides its entries through their actions, not the widgets.
    for (auto [button, key] : {std::pair{tbAdd_, "ShowAdd"}, {tbRefresh_, "ShowRefresh"}, {tbClose_, "ShowClose"}}) {
        // The action was created by addWidget and not kept, so it is found again by comparing the
        // widget behind each action with the button.
        for (QAction* action : tbMain_->actions()) {
            if (tbMain_->widgetForAction(action) == button) {
                action->setVisible(on(key, "on"));
            }
        }
    }
}

void TBaseBrowserHostForm::showEvent(QShowEvent* event) {
    // Switched-off captions win over the list setting: with both Captions off and List on, the
    // buttons show icons only.
    const Qt::ToolButtonStyle style = !toolbarCaptions_ ? Qt::ToolButtonIconOnly
                                      : toolbarList_    ? Qt::ToolButtonTextBesideIcon
                                                        : Qt::ToolButtonTextUnderIcon;
    for (QToolButton* button : {tbRefresh_, tbAdd_, tbClose_}) {
        button->setToolButtonStyle(style);
        if (!toolbarAutoSize_) {
            button->setMinimumWidth(45);
        }
    }
    if (!toolbarCaptions_) {
        // Read after the loop above has set the style, as the size hint depends on it. Refresh and
        // Close are then fixed to the height Add asks for.
        const int height = tbAdd_->sizeHint().height();
        for (QToolButton* button : {tbRefresh_, tbClose_}) {
            button->setFixedHeight(height);
        }
    }
    QWidget::showEvent(event);
}

void TBaseBrowserHostForm::HandleCommand(TBrowserCommand iCommand, const std::string&) {
    // Both kinds of host step through their pages the same way.
    if ((iCommand == bcPrevious || iCommand == bcNext) && GetBrowserCount() > 0) {
        SetActiveIndex(StepPageIndex(GetActiveIndex(), GetBrowserCount(), iCommand == bcNext));
    }
}

// Does nothing here; the concrete hosts override it to refresh the text they show for the page.
void TBaseBrowserHostForm::UpdateCaption(int) {}

void TBaseBrowserHostForm::Clear() {
    // Each call takes the first page out of pages_, so the loop ends. It goes through the virtual
    // UnplacePage, which has to be that of the concrete host.
    while (!pages_.empty()) {
        DeleteBrowser(0);
    }
}

// Takes ownership of the page, which must not be null. PlacePage runs before the page is in
// pages_, so it has to work from the pointer it gets. Both sides append, which keeps their indexes
// equal.
void TBaseBrowserHostForm::AddBrowser(TBrowserPage iPage) {
    TBaseBrowserForm* page = iPage.release();
    PlacePage(page);
    page->OnItemsChosen = [this](TBaseBrowserForm&, const Ref<IPlaylist>& items, std::uint8_t mode) {
        // The host's listener is looked up at the time of the call, so it may be set or changed
        // after pages were added. The receiver gets the host as sender, not the page.
        if (OnItemsChosen) {
            OnItemsChosen(*this, items, mode);
        }
    };
    pages_.push_back(page);
}

// An index out of range is ignored. The page leaves the widget while both sides still have it at
// iIndex; erasing it from pages_ first would shift the later pages and leave the two out of step.
void TBaseBrowserHostForm::DeleteBrowser(int iIndex) {
    if (iIndex < 0 || iIndex >= GetBrowserCount()) {
        return;
    }
    UnplacePage(iIndex);
    // Fetched before the erase, after which this index names the next page or none.
    TBaseBrowserForm* page = pages_[static_cast<std::size_t>(iIndex)];
    pages_.erase(pages_.begin() + iIndex);
    delete page;
}

Ref<IXMLElement> TBaseBrowserHostForm::SaveToXML(IXMLDocument& iDocument) {
    Ref<IXMLElement> node = iDocument.CreateElement("Browsers");
    // Saved in page order, which LoadFromXML restores because it adds pages in the order of the
    // elements.
    for (TBaseBrowserForm* page : pages_) {
        node->AppendChild(Ref<IXMLNode>(page->SaveToXML(iDocument).get()));
    }
    return node;
}

// Replaces all current pages. An element whose name matches no browser class is skipped without an
// error, so the other pages still load.
void TBaseBrowserHostForm::LoadFromXML(const Ref<IXMLNode>& iNode) {
    Clear();
    Ref<IFactory> factory = instance_->GetFactory();
    const TFactoryClassList classes = factory->GetClasses(FactoryCategory::IBrowser);
    for (Ref<IXMLNode> child = iNode->GetFirstChild(); child; child = child->GetNextSibling()) {
        // Skips what is not an element, such as white space or comments between the pages.
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        const std::string name = child->GetNodeName();
        for (const Ref<IFactoryClass>& c : classes) {
            Ref<IBrowserClass> browserClass = Query<IBrowserClass>(c);
            if (browserClass && c->GetClassID() == name) {
                AddBrowser(browserClass->CreateBrowserFromXML(instance_, child));
                // The first class with the right ID wins, so one element gives at most one page.
                break;
            }
        }
    }
}

// Does nothing when a page already implements IRecycleBinBrowser. Otherwise the first class of
// that category that can create pages supplies one; without such a class the host stays as it is.
void TBaseBrowserHostForm::EnsureRecycleBinBrowser() {
    for (TBaseBrowserForm* page : pages_) {
        if (dynamic_cast<IRecycleBinBrowser*>(page)) {
            return;
        }
    }
    Ref<IFactory> factory = instance_->GetFactory();
    for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::IRecycleBinBrowser)) {
        if (Ref<IBrowserClass> browserClass = Query<IBrowserClass>(c)) {
            AddBrowser(browserClass->CreateBrowser(instance_));
            return;
        }
    }
}

void TBaseBrowserHostForm::AddCreated(TBrowserPage page) {
    // Null is accepted because interactive creation gives no page when the user cancels.
    if (page) {
        AddBrowser(std::move(page));
    }
}

namespace {

// The pages are part of the desktop only when they are saved with it.
void PagesEdited(TBrowserOptions options) {
    if (options.Contains(boSaveWithDesktop)) {
        DesktopEdited();
    }
}

} // namespace

void TBaseBrowserHostForm::AddClick() {
    // The main part of the button stands for the first class in the factory's list.
    AddClassClick(0);
}

void TBaseBrowserHostForm::AddClassClick(int iIndex) {
    const TFactoryClassList classes = instance_->GetFactory()->GetClasses(FactoryCategory::IBrowser);
    // The list is fetched anew on each click, so the index stored in the menu entry is checked
    // against its present size.
    if (iIndex < 0 || iIndex >= static_cast<int>(classes.size())) {
        return;
    }
    if (Ref<IBrowserClass> browserClass = Query<IBrowserClass>(classes[static_cast<std::size_t>(iIndex)])) {
        // On a cancel the page is null: nothing is added and the desktop is not marked as edited.
        if (TBrowserPage page = browserClass->CreateBrowserInteractive(instance_)) {
            AddCreated(std::move(page));
            PagesEdited(options_);
        }
    }
}

void TBaseBrowserHostForm::HotDirClick(int iIndex) {
    // `at` throws on a bad index instead of reading outside hotDirs_.
    const std::string& value = hotDirs_.at(static_cast<std::size_t>(iIndex));
    const TGUID category = HotDirIsTree(value) ? FactoryCategory::IDirectoryTreeBrowser
                                               : FactoryCategory::IDirectoryBrowser;
    TBrowserPage page;
    for (const Ref<IFactoryClass>& c : instance_->GetFactory()->GetClasses(category)) {
        if (Ref<IDirectoryBrowserClass> browserClass = Query<IDirectoryBrowserClass>(c)) {
            page = browserClass->CreateBrowserWithDirectory(instance_, HotDirFolder(value));
        }
        // Stands outside the test, so only the first class of the category is tried. If that one
        // cannot create directory pages, the error below is raised even when others follow.
        break;
    }
    if (!page) {
        throw EOndavera(Translate("No directory browser class found."));
    }
    AddBrowser(std::move(page));
    PagesEdited(options_);
}

void TBaseBrowserHostForm::CloseClick() {
    // The active index is negative while there is no page, and the click then does nothing.
    if (GetActiveIndex() >= 0) {
        DeleteBrowser(GetActiveIndex());
        PagesEdited(options_);
    }
}

void TBaseBrowserHostForm::RefreshClick() {
    if (GetActiveIndex() >= 0) {
        GetBrowser(GetActiveIndex())->Refresh();
    }
}

void TBaseBrowserHostForm::PopupHeaderMenu(const QPoint& where) {
    // Stored because popup returns at once and the later Rename action carries no position.
    headerPoint_ = where;
    mnuHeader_->popup(where);
}

// Works on the active page, so the tabbed host activates the clicked tab before it opens the menu.
void TBaseBrowserHostForm::RenameClick(const QPoint& where) {
    const int index = GetActiveIndex();
    if (index < 0) {
        return;
    }
    TBaseBrowserForm* page = GetBrowser(index);
    TMiniEditForm edit(this);
    edit.move(where);
    // Starts from the custom caption, not the one shown, so the field is empty for a page without
    // one. Accepting an empty text brings back the class description, as GetCaption falls back to
    // it.
    edit.SetText(page->CustomCaption());
    if (edit.exec() == QDialog::Accepted) {
        page->SetCustomCaption(edit.GetText());
        UpdateCaption(index);
        PagesEdited(options_);
    }
}

void TBaseBrowserHostForm::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    // Other message types are ignored, and so is an EXECUTE without data, since GetData(0) needs
    // at least one entry.
    if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) {
        return;
    }
    // One text can match several commands; they run in the order of the matches.
    for (const TBrowserCommandMatch& match : MatchBrowserCommands(iMessage->GetData(0).AsString())) {
        HandleCommand(match.command, match.argument);
        // Asked for after HandleCommand, which may just have moved to another page; the command
        // then goes to the page that is active now.
        const int active = GetActiveIndex();
        if (active >= 0) {
            GetBrowser(active)->ExecuteCommand(match.command, match.argument);
        }
    }
}

// ---- tabbed host ----

TOldBrowserHostForm::TOldBrowserHostForm(QWidget* owner, IInstanceData* instance)
    : TBaseBrowserHostForm(owner, instance), pcMain_(new QTabWidget(PnlMain())) {
    pcMain_->setObjectName("pcMain");
    pcMain_->setDocumentMode(true);
    pcMain_->tabBar()->setExpanding(false);
    pcMain_->setUsesScrollButtons(false);
    PnlMain()->layout()->addWidget(pcMain_);
    pcMain_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pcMain_->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int tab = pcMain_->tabBar()->tabAt(pos);
        // tabAt answers -1 beside the tabs. The active tab then stays, and the menu refers to it.
        if (tab >= 0) {
            pcMain_->setCurrentIndex(tab);
        }
        // The position is relative to the tab bar, while the menu and the edit window are placed
        // in screen coordinates.
        PopupHeaderMenu(pcMain_->tabBar()->mapToGlobal(pos));
    });
}

TOldBrowserHostForm::~TOldBrowserHostForm() {
    // Has to happen here: in the base destructor the call to UnplacePage would no longer reach
    // this class, and pcMain_ is still needed to take the pages out.
    Clear();
}

void TOldBrowserHostForm::PlacePage(TBaseBrowserForm* page) {
    // addTab appends, so the tab gets the same index the page is about to have in pages_.
    const int tab = pcMain_->addTab(page, BrowserPageIcon(page->GetImageIndex()),
                                    QString::fromStdString(page->GetCaption()));
    pcMain_->setTabToolTip(tab, QString::fromStdString(page->GetHint()));
    page->show();
    // A new page becomes the active one.
    pcMain_->setCurrentIndex(tab);
}

void TOldBrowserHostForm::UnplacePage(int index) {
    // Fetched before the tab is removed: with three tabs, after removing tab 1 the index 1 names
    // the former tab 2.
    QWidget* page = pcMain_->widget(index);
    pcMain_->removeTab(index);
    // removeTab neither deletes the page nor clears its parent. Cutting the parent leaves the host
    // alone responsible for deleting it.
    page->setParent(nullptr);
}

void TOldBrowserHostForm::UpdateCaption(int iIndex) {
    pcMain_->setTabText(iIndex, QString::fromStdString(GetBrowser(iIndex)->GetCaption()));
    // Set together with the text because the hint is the caption unless a page overrides GetHint.
    pcMain_->setTabToolTip(iIndex, QString::fromStdString(GetBrowser(iIndex)->GetHint()));
}

int TOldBrowserHostForm::GetActiveIndex() const {
    // -1 without tabs, which the click handlers test for.
    return pcMain_->currentIndex();
}

void TOldBrowserHostForm::SetActiveIndex(int iIndex) {
    pcMain_->setCurrentIndex(iIndex);
}

// ---- navigation pane ----

TBrowserNavigationPane::TBrowserNavigationPane(QWidget* parent, bool resizable) : QWidget(parent) {
    setObjectName("navPane");
    // Lets a plain widget paint the background and border its style sheet gives it.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new QLabel(this);
    header_->setObjectName("navHeader");
    header_->setContentsMargins(6, 3, 6, 3);
    header_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The listener is optional; without one a right click on the header has no effect.
        if (OnHeaderMenu) {
            OnHeaderMenu(header_->mapToGlobal(pos));
        }
    });
    layout->addWidget(header_);
    stack_ = new QStackedWidget(this);
    stack_->setObjectName("navStack");
    buttonPanel_ = new QWidget(this);
    buttonPanel_->setObjectName("navButtons");
    buttonPanel_->setAttribute(Qt::WA_StyledBackground);
    buttonLayout_ = new QVBoxLayout(buttonPanel_);
    buttonLayout_->setContentsMargins(0, 0, 0, 0);
    buttonLayout_->setSpacing(1);
    if (resizable) {
        // Only a resizable stack has a splitter the user can drag the buttons up and down with.
        splitter_ = new QSplitter(Qt::Vertical, this);
        splitter_->setObjectName("navSplitter");
        splitter_->addWidget(stack_);
        splitter_->addWidget(buttonPanel_);
        splitter_->setStretchFactor(0, 1);
        splitter_->setChildrenCollapsible(true);
        layout->addWidget(splitter_, 1);
    } else {
        // In the fixed layout the stack takes all spare height and the buttons keep the height
        // they need.
        layout->addWidget(stack_, 1);
        layout->addWidget(buttonPanel_);
    }
}

// Appends to the stack and to the buttons, so one index serves both, and answers that index. The
// page is not made active; the caller does that.
int TBrowserNavigationPane::AddPage(QWidget* page, const QString& caption, const QIcon& icon, const QString& hint) {
    stack_->addWidget(page);
    auto* button = new QToolButton(buttonPanel_);
    button->setObjectName("navButton");
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFixedHeight(24);
    button->setIcon(icon);
    button->setText(caption);
    button->setToolTip(hint);
    buttonLayout_->addWidget(button);
    buttons_.push_back(button);
    // Looks the button up at click time instead of storing its index, because RemovePage shifts
    // the ones behind: after page 0 is removed, the button added as number 2 stands at 1.
    connect(button, &QToolButton::clicked, this, [this, button] {
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            if (buttons_[i] == button) {
                SetActiveIndex(static_cast<int>(i));
            }
        }
    });
    return Count() - 1;
}

// Takes the page out of the pane but does not delete it; that is left to the caller. An index
// outside the buttons throws at the first line, before anything has changed.
void TBrowserNavigationPane::RemovePage(int index) {
    QToolButton* button = buttons_.at(static_cast<std::size_t>(index));
    buttons_.erase(buttons_.begin() + index);
    // Deleting the button also takes it out of its layout.
    delete button;
    QWidget* page = stack_->widget(index);
    stack_->removeWidget(page);
    // removeWidget leaves the stack as the page's parent, so the parent is cleared separately.
    page->setParent(nullptr);
    // Keeps active_ on the same page. With page 3 active, removing page 1 gives 2, while removing
    // page 3 itself gives -1 and the first remaining page is activated below.
    if (active_ == index) {
        active_ = -1;
    } else if (active_ > index) {
        --active_;
    }
    if (active_ < 0 && Count() > 0) {
        SetActiveIndex(0);
    } else if (Count() == 0) {
        // With no page left there is nothing to activate, so the old caption has to be cleared
        // here.
        header_->clear();
    }
    update();
}

void TBrowserNavigationPane::SetPageCaption(int index, const QString& caption, const QString& hint) {
    QToolButton* button = buttons_.at(static_cast<std::size_t>(index));
    button->setText(caption);
    button->setToolTip(hint);
    // The header repeats the caption of the active page and must follow its change.
    if (index == active_) {
        header_->setText(caption);
    }
}

// An index out of range changes nothing. Otherwise active_, the stack, the buttons and the header
// move together, so the other methods change the active page through here.
void TBrowserNavigationPane::SetActiveIndex(int index) {
    if (index < 0 || index >= Count()) {
        return;
    }
    active_ = index;
    stack_->setCurrentIndex(index);
    // Sets all the buttons, the clicked one included: a checkable button flips on a click, so
    // clicking the active page's button would otherwise leave it unchecked.
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setChecked(static_cast<int>(i) == index);
    }
    header_->setText(buttons_[static_cast<std::size_t>(index)]->text());
}

// The base constructor has run before pane_ is built, so PnlMain and the options are ready to use
// in the initializer.
TNewBrowserHostForm::TNewBrowserHostForm(QWidget* owner, IInstanceData* instance)
    : TBaseBrowserHostForm(owner, instance),
      pane_(new TBrowserNavigationPane(PnlMain(), Options().Contains(boResizablePanes))) {
    PnlMain()->layout()->addWidget(pane_);
    pane_->OnHeaderMenu = [this](const QPoint& where) { PopupHeaderMenu(where); };

    // The skin's colours, each a gradient from one colour to another; the pane's own colour
    // where the skin gives none.
    Ref<IConfiguration> config = instance->GetConfig();
    const TColor own = FromQColor(palette().color(QPalette::Window));
    auto color = [&](const char* key) {
        // The style sheet takes colours as text, which name() gives in the form #rrggbb.
        return ToQColor(config ? config->ReadColorEx("skin", {"Browser"}, key, own) : own).name();
    };
    auto gradient = [&](const char* from, const char* to) {
        // x stays 0 while y runs from 0 to 1, so the colours change from top to bottom.
        return QString("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)").arg(color(from), color(to));
    };
    // The divider and tool panel keys colour parts this pane draws no differently; they are
    // read so a skin that sets them keeps its look where the pane has such parts.
    const QString style =
        QString("#navPane { border: 1px solid %1; background: white; }"
                "#navHeader { background: %2; font-weight: bold; }"
                "#navButtons { background: %3; }"
                "#navButton { background: %4; border: none; border-top: 1px solid %5; text-align: left; }"
                "#navButton:hover { background: %6; }"
                "#navButton:checked { background: %7; font-weight: bold; }"
                "#navSplitter::handle { background: %8; height: 5px; }")
            .arg(color("FrameColor"), gradient("HeaderColorFrom", "HeaderColorTo"),
                 gradient("DividerColorFrom", "DividerColorTo"), gradient("ButtonColorFrom", "ButtonColorTo"),
                 color("ButtonSeparatorColor"), gradient("ButtonHotColorFrom", "ButtonHotColorTo"),
                 gradient("ButtonSelectedColorFrom", "ButtonSelectedColorTo"),
                 gradient("SplitterColorFrom", "SplitterColorTo"));
    // The rules find their widgets by the object names set in the pane's constructor and in
    // AddPage; a name changed there loses its style here.
    pane_->setStyleSheet(style);
}

TNewBrowserHostForm::~TNewBrowserHostForm() {
    // Clears while UnplacePage of this class and the pane still exist, for the same reason as in
    // the tabbed host.
    Clear();
}

void TNewBrowserHostForm::PlacePage(TBaseBrowserForm* page) {
    const int index = pane_->AddPage(page, QString::fromStdString(page->GetCaption()),
                                     BrowserPageIcon(page->GetImageIndex()), QString::fromStdString(page->GetHint()));
    page->show();
    // AddPage leaves the active page alone, so the new one is brought to the front here.
    pane_->SetActiveIndex(index);
}

void TNewBrowserHostForm::UnplacePage(int index) {
    // RemovePage also chooses the next active page when the active one goes.
    pane_->RemovePage(index);
}

void TNewBrowserHostForm::UpdateCaption(int iIndex) {
    pane_->SetPageCaption(iIndex, QString::fromStdString(GetBrowser(iIndex)->GetCaption()),
                          QString::fromStdString(GetBrowser(iIndex)->GetHint()));
}

int TNewBrowserHostForm::GetActiveIndex() const {
    return pane_->ActiveIndex();
}

void TNewBrowserHostForm::SetActiveIndex(int iIndex) {
    pane_->SetActiveIndex(iIndex);
}

// ---- mini edit ----

TMiniEditForm::TMiniEditForm(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint) {
    setObjectName("TMiniEditForm");
    setStyleSheet("TMiniEditForm { background: #0000ff; }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    edText_ = new QLineEdit(this);
    edText_->setObjectName("edText");
    edText_->setFixedSize(223, 18);
    layout->addWidget(edText_);
}

void TMiniEditForm::SetText(const std::string& text) {
    edText_->setText(QString::fromStdString(text));
    // Selected as a whole so that typing replaces the old text.
    edText_->selectAll();
}

std::string TMiniEditForm::GetText() const {
    return edText_->text().toStdString();
}

// The dialog has no buttons, so Enter on either key block accepts and Escape rejects. Other keys
// get the default handling.
void TMiniEditForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
    } else if (event->key() == Qt::Key_Escape) {
        reject();
    } else {
        QDialog::keyPressEvent(event);
    }
}

// Reads the options itself because the kind of host must be known before one exists. The owner
// becomes the Qt parent and deletes the host; with a null owner that is left to the caller.
TBaseBrowserHostForm* CreateBrowserHost(QWidget* owner, IInstanceData* instance) {
    Ref<IConfiguration> config = instance->GetConfig();
    const TBrowserOptions options =
        config ? ReadBrowserOptions(*config, "gui", "Browser", DefaultBrowserOptions) : DefaultBrowserOptions;
    if (options.Contains(boOldStyle)) {
        return new TOldBrowserHostForm(owner, instance);
    }
    return new TNewBrowserHostForm(owner, instance);
}

} // namespace ondavera
