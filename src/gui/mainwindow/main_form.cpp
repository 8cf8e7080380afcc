/*
 * Builds and runs the main window: toolbar, menus, status bar, the playlist, player, cart wall and
 * tool windows, and the playback engine whose desktops also carry the browser pages. The
 * constructor makes only widgets and actions; Create needs the instance set by SetGUIInstance and
 * builds everything that depends on configuration and engine. The first show then opens a desktop,
 * and the slower start-up steps follow the first painted frame. Commands go from actions to engine
 * or playlist calls and report edits, which set the modified flag. That flag and restoredDesktop_
 * decide what a close, a signal or the next start does with unsaved work.
 */
#include "gui/mainwindow/main_form.h"

#include "dialogs/toolwindows/adjust_time.h"
#include "gui/controlpanel/control_panel.h"

#include "core/instance/instance.h"
#include "core/instance/instance_routines.h"
#include "core/platform/command_line.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/object/observable.h"
#include "core/platform/debug_log.h"
#include "core/platform/platform.h"
#include "core/platform/termination.h"
#include "core/platform/translate.h"
#include "core/services/cart_wall_intf.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "core/lists/strings.h"
#include "dialogs/framework/dialog_rules.h"
#include "dialogs/info/about_box.h"
#include "dialogs/info/system_log_viewer.h"
#include "dialogs/itemeditor/item_editor.h"
#include "gui/framework/item_dialogs.h"
#include "gui/framework/kept_files.h"
#include "core/log/log_entry.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_colors.h"
#include "gui/framework/tool_window.h"
#include "gui/framework/window_queue.h"
#include "gui/mainwindow/access_password.h"
#include "gui/mainwindow/main_form_rules.h"
#include "gui/mainwindow/password_check.h"
#include "gui/players/interactive_players.h"
#include "gui/players/progress_panel.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playlist_view.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/standard_action_lists.h"
#include "playlist/containers/container_item.h"
#include "playlist/actions/event_list.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/playlists/playlist.h"
#include "scripting/script/window_thread_scripts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cstring>
#include <filesystem>
#include <sys/resource.h>

namespace ondavera {

namespace {

// A borrowed pointer, handed in through SetGUIInstance. It has to be set before TMainForm::Create,
// which copies it into instance_ and throws when it is null.
IOndaveraInstance* guiInstance = nullptr;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Without a configuration the result is an empty string, which the dialogs receive as their start
// folder.
std::string Folder(IInstanceData* instance, const std::string& key) {
    Ref<IConfiguration> config = instance->GetConfig();
    return config ? ReadDefaultDirectories(*config, key, "") : std::string();
}

// A cancelled dialog gives an empty vector. The commands rely on that: they test for empty before
// they touch files.front().
std::vector<std::string> DefaultOpenFiles(QWidget* owner, const std::string& title, const std::string& filter,
                                          const std::string& folder) {
    std::vector<std::string> files;
    for (const QString& file : QFileDialog::getOpenFileNames(owner, Q(title), Q(folder), Q(QtFileFilter(filter)))) {
        files.push_back(file.toStdString());
    }
    return files;
}

// A known current file wins over the folder, so a repeated save starts at the file's own name; the
// folder serves only while there is no such name. Callers take an empty result as a cancelled
// dialog.
std::string DefaultSaveFile(QWidget* owner, const std::string& title, const std::string& filter,
                            const std::string& folder, const std::string& current) {
    const std::string start = current.empty() ? folder : current;
    return GetSaveFileNameWithExtension(owner, title, start, QtFileFilter(filter));
}

Ref<IStrings> MakeStrings(const std::vector<std::string>& lines) {
    Ref<IStrings> list = TStringsAdapter::Create();
    for (const std::string& line : lines) {
        list->Add(line);
    }
    return list;
}

// Only button 0, Yes, counts as consent; whatever else the dialog returns is a no.
bool AskYesNo(const std::string& text) {
    return MessageDlgEx(text, mtConfirmation, {}, {Translate("Yes"), Translate("No")}, 1, 1) == 0;
}

void ShowError(const std::string& text) {
    MessageDlgEx(text, mtError, {}, {Translate("OK")}, 0, 0);
}

// A window's place at its first start: the main window takes the screen's work area, another
// window keeps its size, centred and within that area.
QRect FirstPlacement(QSize size, const QRect& area, bool fill) {
    if (fill) {
        return area;
    }
    // Clipped first and centred afterwards: a window of 3000 by 500 in an area of 1920 by 1040
    // becomes 1920 by 500 and then sits in the middle. In the other order the clipping would pull
    // it off centre.
    size = size.boundedTo(area.size());
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(area.center());
    return placed;
}

} // namespace

IOndaveraInstance* GUIInstance() {
    return guiInstance;
}

void SetGUIInstance(IOndaveraInstance* iInstance) {
    guiInstance = iInstance;
}

// Returned by reference, so the two function pointers can be replaced and the commands below then
// use the replacements. The static is built at the first call and lives until the program ends.
TMainFormDialogs& MainFormDialogs() {
    static TMainFormDialogs dialogs{&DefaultOpenFiles, &DefaultSaveFile};
    return dialogs;
}

// ---------------------------------------------------------------------------------------------
// TMainPlaybackEngine

TMainPlaybackEngine::TMainPlaybackEngine(IInstanceData* iInstance, TMainForm* iMainForm)
    : TPlaybackEngine(iInstance), mainForm_(iMainForm) {}

TMainPlaybackEngine::TMainPlaybackEngine(IInstanceData* iInstance, TMainForm* iMainForm, std::string iRootFolder)
    : TPlaybackEngine(iInstance, std::move(iRootFolder)), mainForm_(iMainForm) {}

// Pages go unless boKeepOpen is set, and the recycle bin page is looked for only after that,
// because clearing may just have removed it. The engine's own reset comes last.
void TMainPlaybackEngine::NewDesktop() {
    if (IBrowserHostView* host = mainForm_->BrowserHost()) {
        const TBrowserOptions options = host->GetOptions();
        if (!options.Contains(boKeepOpen)) {
            host->ClearPages();
        }
        if (options.Contains(boAlwaysShowRecycleBin) && !host->HasRecycleBinPage()) {
            host->AddRecycleBinPage();
        }
    }
    TPlaybackEngine::NewDesktop();
}

Ref<IXMLNode> TMainPlaybackEngine::SaveAsXML(const Ref<IXMLDocument>& iDocument, bool iAsTemplate) {
    Ref<IXMLNode> node = TPlaybackEngine::SaveAsXML(iDocument, iAsTemplate);
    if (IBrowserHostView* host = mainForm_->BrowserHost()) {
        const TBrowserOptions options = host->GetOptions();
        // Templates and desktops have an option each for carrying the browser pages. keepingPages_
        // overrides both, so a desktop kept by SaveKeptDesktop holds its pages whatever the user
        // has chosen for ordinary saves.
        if (keepingPages_ ||
            (iAsTemplate ? options.Contains(boSaveWithTemplate) : options.Contains(boSaveWithDesktop))) {
            node->AppendChild(host->SaveAsXML(iDocument));
        }
    }
    return node;
}

void TMainPlaybackEngine::LoadFromXML(const Ref<IXMLNode>& iXML) {
    TPlaybackEngine::LoadFromXML(iXML);
    LoadBrowsers(iXML);
}

// The file is parsed twice, once by the base class and once here for the pages. An error in the
// second reading therefore comes after the engine has already taken over the new desktop.
void TMainPlaybackEngine::LoadDesktop(const std::string& iFilename) {
    TPlaybackEngine::LoadDesktop(iFilename);
    // The engine reads its own elements; the browser pages come from the same file.
    Ref<IXMLDocument> document;
    try {
        document = LoadXMLDocument(iFilename);
    } catch (const std::exception& e) {
        throw EOndavera(FormatTr("Error opening %s: %s", iFilename, e.what()));
    }
    LoadBrowsers(Ref<IXMLNode>(document->GetDocumentElement()));
}

// The content comes from iContent while iFilename goes along as the desktop's name.
// RestoreKeptDesktop uses this to open a kept file under the name of the start desktop. The
// document is parsed before the engine is touched, so an unreadable file leaves the current
// desktop as it was.
void TMainPlaybackEngine::LoadDesktopAs(const std::string& iContent, const std::string& iFilename) {
    Ref<IXMLDocument> document = LoadXMLDocument(iContent);
    Ref<IXMLNode> root(document->GetDocumentElement());
    LoadDesktopXML(root, &iFilename);
    LoadBrowsers(root);
}

// keepingPages_ is a switch that SaveAsXML reads during this one save. It has to be cleared on the
// failing path too, or later ordinary saves would go on writing pages against the user's options.
void TMainPlaybackEngine::SaveKeptDesktop(const std::string& iFilename) {
    keepingPages_ = true;
    try {
        SaveDesktopAs(iFilename);
    } catch (...) {
        keepingPages_ = false;
        throw;
    }
    keepingPages_ = false;
}

// Goes through the direct children of the given node and hands the elements named "Browsers" to
// the host. The recycle bin check comes after the loop, so a page that the file itself brought is
// not added a second time.
void TMainPlaybackEngine::LoadBrowsers(const Ref<IXMLNode>& iXML) {
    IBrowserHostView* host = mainForm_->BrowserHost();
    if (!host) {
        return;
    }
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() == ELEMENT_NODE && child->GetNodeName() == "Browsers") {
            host->LoadFromXML(child);
        }
    }
    if (host->GetOptions().Contains(boAlwaysShowRecycleBin) && !host->HasRecycleBinPage()) {
        host->AddRecycleBinPage();
    }
}

// ---------------------------------------------------------------------------------------------
// TMainForm: creation

TMainForm::TMainForm() {
    // The constructor needs neither instance nor configuration: it makes the fixed widgets and the
    // actions. created_ keeps the show and resize handlers from doing more until Create has been
    // called.
    setObjectName("MainForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tbMain = new QToolBar(this);
    tbMain->setObjectName("tbMain");
    layout->addWidget(tbMain);
    client_ = new QWidget(this);
    client_->setObjectName("pnlClient");
    layout->addWidget(client_, 1);
    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName("sbStatus");
    sbStatus->setSizeGripEnabled(false);
    sbMessages = new QLabel(sbStatus);
    sbMessages->setObjectName("sbMessages");
    // A long message is cut, never a reason for a wider window.
    sbMessages->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sbClock = new QLabel(sbStatus);
    sbClock->setObjectName("sbClock");
    // Stretched: with an ignored size hint and no stretch the layout would give it no width at all.
    sbStatus->addWidget(sbMessages, 1);
    sbStatus->addPermanentWidget(sbClock);
    layout->addWidget(sbStatus);
    // Both the bar and the message label are watched, because a double click on the label arrives
    // there first and one elsewhere on the bar arrives at the bar; eventFilter tells them apart.
    sbStatus->installEventFilter(this);
    sbMessages->installEventFilter(this);
    BuildActions();
}

// Works in a fixed order: actions, then the menus that hold them, then the toolbar buttons that
// open the menus. Entries that depend on the configuration or the number of playlists are added
// later by Create.
void TMainForm::BuildActions() {
    auto action = [this](const char* name, const std::string& caption, QKeySequence keys = {}) {
        auto* a = new QAction(Q(caption), this);
        a->setObjectName(name);
        a->setShortcut(keys);
        return a;
    };
    acSaveDesktop = action("acSaveDesktop", Translate("Save"), QKeySequence(Qt::CTRL | Qt::Key_S));
    acSaveDesktopDefault = action("acSaveDesktopDefault", Translate("Save desktop as default template"));
    acSaveAs = action("acSaveAs", Translate("Save desktop as..."), QKeySequence(Qt::CTRL | Qt::Key_T));
    acDeleteItem = action("acDeleteItem", Translate("Delete"), QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    acProperties = action("acProperties", Translate("Edit"));
    acOpenDesktop = action("acOpenDesktop", Translate("Open desktop"), QKeySequence(Qt::CTRL | Qt::Key_O));
    acCartWall = action("acCartWall", Translate("Cartwall"));
    acInsertFiles = action("acInsertFiles", Translate("File(s)..."));
    acRunScript = action("acRunScript", Translate("Run script"));
    acInsertPlaylist = action("acInsertPlaylist", Translate("Playlist..."));
    acInsertContainer = action("acInsertContainer", Translate("Files as Container..."));
    acEvents = action("acEvents", Translate("Events"));
    acAbout = action("acAbout", Translate("About"));
    acControlPanel = action("acControlPanel", Translate("Control Panel"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X));
    // A QAction's shortcut works only once the action belongs to a widget. These are the actions
    // that have one, and acControlPanel is put in no menu or toolbar here, so its key combination
    // depends on this line.
    addActions({acSaveDesktop, acSaveAs, acDeleteItem, acOpenDesktop, acControlPanel});

    // The lambdas accept any arguments because triggered passes a checked flag that none of the
    // commands needs.
    connect(acSaveDesktop, &QAction::triggered, this, Guarded("Save", [this](auto&&...) { SaveDesktop(); }));
    connect(acSaveDesktopDefault, &QAction::triggered, this, Guarded("Save", [this](auto&&...) { SaveDesktopDefault(); }));
    connect(acSaveAs, &QAction::triggered, this, Guarded("Save", [this](auto&&...) { SaveDesktopAs(); }));
    connect(acDeleteItem, &QAction::triggered, this, Guarded("Delete", [this](auto&&...) { DeleteItem(); }));
    connect(acProperties, &QAction::triggered, this, Guarded("Edit", [this](auto&&...) { Properties(); }));
    connect(acOpenDesktop, &QAction::triggered, this, Guarded("Open", [this](auto&&...) { OpenDesktop(); }));
    connect(acCartWall, &QAction::triggered, this, Guarded("Cartwall", [this](auto&&...) { ToggleCartWall(); }));
    connect(acInsertFiles, &QAction::triggered, this, Guarded("Insert", [this](auto&&...) { InsertFiles(); }));
    connect(acRunScript, &QAction::triggered, this, Guarded("Run script", [this](auto&&...) { RunScript(); }));
    connect(acInsertPlaylist, &QAction::triggered, this, Guarded("Insert", [this](auto&&...) { InsertPlaylist(); }));
    connect(acInsertContainer, &QAction::triggered, this, Guarded("Insert", [this](auto&&...) { InsertContainer(); }));
    connect(acEvents, &QAction::triggered, this, Guarded("Events", [this](auto&&...) { ShowEvents(0); }));
    connect(acAbout, &QAction::triggered, this, Guarded("About", [this](auto&&...) { ShowAbout(); }));
    connect(acControlPanel, &QAction::triggered, this,
            Guarded("Control Panel", [this](auto&&...) { ShowControlPanel(); }));

    mnuOpen = new QMenu(this);
    mnuOpen->setObjectName("mnuOpen");
    mnuOpen->addAction(acOpenDesktop);
    // Two separators in a row on purpose: Create puts the playlist entries between them. It finds
    // the second one by its position, 2, so an entry added above it here would shift that place.
    mnuOpen->addSeparator();
    mnuOpen->addSeparator();
    mnuOpen->addAction(acRunScript);
    mnuSave = new QMenu(this);
    mnuSave->setObjectName("mnuSave");
    mnuSave->addAction(acSaveDesktop);
    mnuSave->addAction(acSaveAs);
    mnuSave->addAction(acSaveDesktopDefault);
    mnuSave->addSeparator();
    mnuInsert = new QMenu(this);
    mnuInsert->setObjectName("mnuInsert");
    mnuInsert->addAction(acInsertFiles);
    mnuInsert->addAction(acInsertPlaylist);
    mnuInsert->addAction(acInsertContainer);
    mnuInsert->addSeparator();
    mnuActions = new QMenu(this);
    mnuActions->setObjectName("mnuActions");

    // Makes a toolbar button from an action. With a menu the button is split: the main part
    // triggers the action and the arrow opens the menu.
    auto button = [this](const char* name, const std::string& caption, QMenu* menu) {
        auto* a = new QAction(Q(caption), this);
        a->setObjectName(name);
        if (menu) {
            a->setMenu(menu);
        }
        tbMain->addAction(a);
        if (menu) {
            // The tool button exists only after the action has been added to the toolbar, so the
            // popup mode cannot be set any earlier.
            if (auto* b = qobject_cast<QToolButton*>(tbMain->widgetForAction(a))) {
                b->setPopupMode(QToolButton::MenuButtonPopup);
            }
        }
        return a;
    };
    auto separator = [this](const char* name) {
        QAction* a = tbMain->addSeparator();
        a->setObjectName(name);
        return a;
    };
    tbNew = button("tbNew", Translate("New"), nullptr);
    tbOpen = button("tbOpen", Translate("Open"), mnuOpen);
    tbSave = button("tbSave", Translate("Save"), mnuSave);
    tbSeparator0 = separator("tbSeparator0");
    tbInsert = button("tbInsert", Translate("Insert"), mnuInsert);
    // A second name for the same action, not a copy; tbDelete, tbEvents, tbCartwall and tbAbout
    // are made the same way. Hiding or disabling one through either name changes it wherever it is
    // shown.
    tbProperties = acProperties;
    tbMain->addAction(acProperties);
    tbDelete = acDeleteItem;
    tbMain->addAction(acDeleteItem);
    tbSeparator1 = separator("tbSeparator1");
    tbEvents = acEvents;
    tbMain->addAction(acEvents);
    tbActions = button("tbActions", Translate("Actions"), mnuActions);
    // This button has no command of its own, so a click anywhere on it opens the menu instead of
    // the split mode set by the lambda.
    if (auto* b = qobject_cast<QToolButton*>(tbMain->widgetForAction(tbActions))) {
        b->setPopupMode(QToolButton::InstantPopup);
    }
    tbCartwall = acCartWall;
    tbMain->addAction(acCartWall);
    tbSeparator2 = separator("tbSeparator2");
    tbAbout = acAbout;
    tbMain->addAction(acAbout);

    connect(tbNew, &QAction::triggered, this, Guarded("New", [this](auto&&...) { NewDesktop(); }));
    // With mfoOpenSavePlaylist the plain click works on the first playlist, and the desktop stays
    // reachable through the menu. Without any playlist window the click falls back to the desktop,
    // as there would be no index 0 to open into.
    connect(tbOpen, &QAction::triggered, this, Guarded("Open", [this](auto&&...) {
                if (Options.Contains(mfoOpenSavePlaylist) && !PlaylistWindows.empty()) {
                    OpenPlaylist(0);
                } else {
                    OpenDesktop();
                }
            }));
    connect(tbSave, &QAction::triggered, this, Guarded("Save", [this](auto&&...) {
                if (Options.Contains(mfoOpenSavePlaylist) && !PlaylistWindows.empty()) {
                    SavePlaylist(0);
                } else {
                    SaveDesktop();
                }
            }));
    connect(tbInsert, &QAction::triggered, this, Guarded("Insert", [this](auto&&...) { InsertFiles(); }));
}

void TMainForm::Create() {
    created_ = true;
    // Taken once and kept in instance_; a later SetGUIInstance has no effect on a window that is
    // already created.
    instance_ = GUIInstance();
    if (!instance_) {
        throw EOndavera("The main window needs a running instance.");
    }
    // The engine receives the window because its desktop methods ask BrowserHost() for the pages.
    // Engine and options come before the windows below, which are built from the engine's playback
    // controls.
    engine_ = MakeRef<TMainPlaybackEngine>(instance_, this);
    engine_->Initialize();
    // The queue is made here but subscribes to nothing yet; that waits until the end of Create,
    // when the windows are in place.
    queue_ = CreateWindowQueue(instance_, "TMainForm", [this](const Ref<IBaseMessage>& m) { HandleMessage(m); });

    Ref<IConfiguration> config = instance_->GetConfig();
    FirstShow = true;
    Options = ReadMainFormOptions(*config, ccGUI, "MainWindow", DefaultMainFormOptions);
    // PriorityClassNice turns the configured class into a nice value and returns false when the
    // priority is to stay untouched. An id of 0 in setpriority means the caller itself.
    if (int nice = 0; PriorityClassNice(config->ReadInteger(ccMain, "Options", "PriorityClass", 3), nice)) {
        // Raising the priority needs a privilege; without it the process stays as it is.
        if (::setpriority(PRIO_PROCESS, 0, nice) != 0) {
            DebugLog("PriorityClass: the process priority stays as it is");
        }
    }
    QApplication::setApplicationDisplayName(Q(config->ReadString(ccGUI, "Options", "ApplicationTitle", "Ondavera")));
    StatusbarCategories = ReadStatusbarCategories(*config);

    const int playlists = engine_->GetPlaybackControlCount();
    TotalPlayerCount = 0;
    for (int i = 0; i < playlists; ++i) {
        TotalPlayerCount += engine_->GetPlayerCount(i);
    }
    const TColor color = config->ReadColor(ccSkin, "MainWindow", "Color", clBtnFace);
    // The palette is changed only for a colour other than the default, so an unconfigured window
    // keeps the look of the desktop style.
    if (color != clBtnFace) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ToQColor(color));
        setPalette(palette);
        setAutoFillBackground(true);
    }

    // The "menu" action list.
    try {
        LoadStandardActionList(*instance_, salMenu, menuActions_);
    } catch (const std::exception& e) {
        LogError(e.what());
    }
    if (menuActions_) {
        for (int i = 0; i < menuActions_->GetCount(); ++i) {
            Ref<IAction> a = menuActions_->GetItem(i);
            // A dummy action stands for a separator but still uses up its index. In a list of
            // action, dummy, action the last entry carries 2, which is the number
            // ExecuteMenuAction passes to GetItem.
            if (Query<IDummyAction>(a)) {
                mnuActions->addSeparator();
                continue;
            }
            const std::string caption = a->GetTitle().empty() ? a->GetCaption() : a->GetTitle();
            QAction* item = mnuActions->addAction(Q(caption));
            item->setData(i);
            connect(item, &QAction::triggered, this, Guarded("Actions", [this, i](auto&&...) { ExecuteMenuAction(i); }));
        }
    }

    // Playlist windows and player panels.
    PlaylistWindows.assign(static_cast<std::size_t>(playlists), nullptr);
    PlayerPanels.assign(static_cast<std::size_t>(playlists), {});
    for (int i = 0; i < playlists; ++i) {
        Ref<IPlaybackControl> control = engine_->GetPlaybackControl(i);
        // Windows and player panels are made without a parent, so Qt does not delete them with the
        // main window; Shutdown does it, panels before their window.
        auto* window = new TPlaybackForm(nullptr, control, instance_);
        window->setObjectName(Q(Format("Playlist%d", i)));
        PlaylistWindows[static_cast<std::size_t>(i)] = window;
        PlacePlaylist(i);
        window->show();
        for (int j = 0; j < control->GetPlayerCount(); ++j) {
            auto* panel = new TOrdinaryPlayer(nullptr, control, control->GetPlayer(j), instance_);
            panel->setObjectName(Q(Format("Player%d_%d", i, j)));
            PlayerPanels[static_cast<std::size_t>(i)].push_back(panel);
            PlacePlayer(i, j);
        }
    }
    // With a single playlist a click on acEvents opens its events directly. From two on the action
    // gets a menu instead, which counts from 1 for the reader while the data and the call count
    // from 0: "Playlist 2" calls ShowEvents(1).
    if (playlists >= 2) {
        mnuEvents = new QMenu(this);
        mnuEvents->setObjectName("mnuEvents");
        for (int i = 0; i < playlists; ++i) {
            QAction* item = mnuEvents->addAction(Q(FormatTr("Playlist %d", i + 1)));
            item->setData(i);
            connect(item, &QAction::triggered, this, Guarded("Events", [this, i](auto&&...) { ShowEvents(i); }));
        }
        acEvents->setMenu(mnuEvents);
        if (auto* b = qobject_cast<QToolButton*>(tbMain->widgetForAction(acEvents))) {
            b->setPopupMode(QToolButton::InstantPopup);
        }
    }

    // The cart wall.
    if (Ref<ICartWallControl> cartwall = engine_->GetCartwallControl()) {
        // Decides between a window of its own, which has no parent, and a part of the main window.
        // An own window is only prepared here; DoFirstShow gives it size and position and decides
        // whether it opens.
        CartwallOwnWindow = config->ReadOnOff(ccGUI, "Cartwall", "OwnWindow", false);
        CartWallForm = new TCartWallForm(CartwallOwnWindow ? nullptr : this, CartwallOwnWindow, cartwall.get(),
                                         instance_);
        CartWallForm->setObjectName("CartWallForm");
        CartwallWindowOptions = ReadCartwallWindowOptions(*config, ccGUI, "Cartwall", DefaultCartwallWindowOptions);
        CartwallEmbeddedOptions =
            ReadCartwallEmbeddedOptions(*config, ccGUI, "Cartwall", DefaultCartwallEmbeddedOptions);
        if (CartwallOwnWindow) {
            CartWallForm->setWindowFlag(Qt::WindowStaysOnTopHint, CartwallWindowOptions.Contains(cwwoAlwaysOnTop));
        } else {
            PlaceCartwall();
        }
    }

    // The progress panel.
    if (ReadProgressBarOptions(*config, ccGUI, "ProgressBar", "", DefaultProgressPanelOptions).Contains(pboEnabled)) {
        ProgressPanel = new TProgressPanel(this, Ref<IEngine>(engine_), instance_);
        ProgressPanel->setObjectName("ProgressPanel");
        PlaceProgressPanel();
    }

    // The browser host.
    browserHost_ = CreateBrowserHostView(this, instance_);
    PlaceBrowser();
    // The modifier keys are read at the moment of the hand-over, since BrowserHandOver lets Shift
    // choose the place when the mode is 0.
    browserHost_->SetInsertCallback([this](IBrowserHostView* host, const Ref<IPlaylist>& list, int mode) {
        BrowserHandOver(host, list, mode, QGuiApplication::queryKeyboardModifiers());
    });

    // Items the insert menu can create.
    Ref<IFactory> factory = instance_->GetFactory();
    const auto addable = factory->GetClasses(FactoryCategory::IAddablePlaylistItem);
    for (std::size_t i = 0; i < addable.size(); ++i) {
        // Kept in the same order as the menu entries: the entry's index is the position in this
        // vector, and InsertAddable looks the class up by it.
        addableItemClasses_.push_back(Ref<IInterface>(addable[i]));
        QAction* item = mnuInsert->addAction(Q(addable[i]->GetClassDescription()));
        const int index = static_cast<int>(i);
        item->setData(index);
        connect(item, &QAction::triggered, this, Guarded("Insert", [this, index](auto&&...) { InsertAddable(index); }));
    }

    // Tool windows, the highest number first.
    const auto toolClasses = factory->GetClasses(FactoryCategory::IToolWindow);
    for (int n : ScreenObjectNumbers(*config)) {
        const std::string section = Format("ScreenObject%d", n);
        // The configured type is compared with the class ids as text. An unknown one is reported
        // and skipped, so one bad section does not cost the other tool windows.
        const std::string type = config->ReadString(ccScreenObjects, section, "Type", "");
        Ref<IFactoryClass> cls;
        for (const Ref<IFactoryClass>& c : toolClasses) {
            if (c->GetClassID() == type) {
                cls = c;
                break;
            }
        }
        if (!cls) {
            ShowError(FormatTr("Invalid Screen Object class: %s", type));
            continue;
        }
        Ref<IToolWindow> tool = Query<IToolWindow>(cls->CreateInstance(instance_));
        QWidget* form = tool ? tool->GetForm() : nullptr;
        if (!form) {
            continue;
        }
        auto* base = dynamic_cast<TBaseToolWindowForm*>(form);
        // The order matters: the settings are loaded first, then the window is placed, and
        // SetPlaced(true) tells it so before it is shown. Forms not derived from
        // TBaseToolWindowForm are simply placed and shown.
        if (base) {
            base->LoadConfig(ccScreenObjects, section);
        }
        // PlaceScreenObject receives nothing but the form, so the section number has to be on it
        // beforehand.
        form->setProperty("tag", n);
        PlaceScreenObject(form);
        if (base) {
            base->SetPlaced(true);
        }
        form->show();
        // Only the bare form is kept; Shutdown deletes it.
        ScreenObjects.push_back(form);
    }

    // What the toolbar offers.
    tbMain->setIconSize(Options.Contains(mfoSmallIcons) ? QSize(16, 16) : QSize(22, 22));
    // An embedded cart wall has no button unless the configuration asks for one, while a wall in
    // its own window gets it because it can be closed and must be brought back.
    const bool cartButton =
        CartWallForm && (CartwallOwnWindow || config->ReadOnOff(ccGUI, "Cartwall", "AlwaysShowButton", false));
    acCartWall->setEnabled(cartButton);
    acCartWall->setVisible(cartButton);
    acSaveDesktopDefault->setVisible(instance_->GetFeatures().Contains(rfSaveDefaultDesktop));
    acEvents->setEnabled(playlists > 0);
    acEvents->setVisible(playlists > 0);
    const bool actions = !mnuActions->isEmpty();
    tbActions->setEnabled(actions);
    tbActions->setVisible(actions);
    const bool edit = instance_->GetFeatures().Contains(rfProperties);
    acProperties->setEnabled(edit);
    acProperties->setVisible(edit);
    // Isolates a group, so it is shown only when at least one member of that group is. For a
    // QAction isVisible is its own setting, not whether it is on the screen, which makes the test
    // work before the window is shown. The skin can still hide the separator afterwards.
    tbSeparator2->setVisible(tbActions->isVisible() || acCartWall->isVisible() || acEvents->isVisible());
    acRunScript->setVisible(!factory->GetClasses(FactoryCategory::IScript).empty());
    ApplyToolbarSkin();
    // Only stored here; DoFirstShow turns List and Captions into the button style.
    toolbarList_ = config->ReadOnOff(ccSkin, "Toolbar", "List", false);
    toolbarCaptions_ = config->ReadOnOff(ccSkin, "Toolbar", "Captions", true);
    toolbarAutoSize_ = config->ReadOnOff(ccSkin, "Toolbar", "AutoSize", false);
    sbStatus->setVisible(Options.Contains(mfoStatusBar));

    // Without a system tray TrayIcon stays unset, and changeEvent then leaves a minimized window
    // in the task bar instead of hiding it with no way back.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon = new QSystemTrayIcon(this);
        TrayIcon->setToolTip("Ondavera");
        TrayIcon->setIcon(windowIcon());
        connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) {
                RestoreToFront();
            }
        });
    }

    // One open and one save entry per playlist.
    QAction* beforeScript = mnuOpen->actions().at(2);
    for (int i = playlists - 1; i >= 0; --i) {
        auto* open = new QAction(Q(OpenPlaylistCaption(i, playlists)), mnuOpen);
        open->setData(i);
        mnuOpen->insertAction(beforeScript, open);
        beforeScript = open;
        connect(open, &QAction::triggered, this, Guarded("Open", [this, i](auto&&...) { OpenPlaylist(i); }));
        QAction* save = mnuSave->addAction(Q(SavePlaylistCaption(i, playlists)));
        save->setData(i);
        connect(save, &QAction::triggered, this, Guarded("Save", [this, i](auto&&...) { SavePlaylist(i); }));
    }

    // Subscribing comes near the end, so messages meet a window whose parts exist. Shutdown
    // unsubscribes from the same list.
    for (IObservable* observable : Subscribed()) {
        queue_->Subscribe(observable);
    }
    // Queued: an edit is reported while the view may still hold its playlist's lock, which
    // comes after the engine's.
    SetDesktopEditedHandler([this] {
        // Shutdown sets engine_ to null, so the queued call tests it before use.
        QMetaObject::invokeMethod(
            this, [this] { RunGuarded("Modified", [this] { if (engine_) engine_->SetModified(true); }); },
            Qt::QueuedConnection);
    });
    // Ten ticks a second for a clock that shows whole seconds: the display follows a change of
    // second within about a tenth of one.
    tiClock_.SetInterval(std::chrono::milliseconds(100));
    tiClock_.SetOnTimer([this] { TickClock(); });
    tiClock_.Start();
}

// Collects the engine, the remote controller and the logger, leaving out those that are absent or
// not observable. The pointers are borrowed and the local references end with their blocks, so the
// list is for immediate use. Shutdown calls this before it lets go of the engine.
std::vector<IObservable*> TMainForm::Subscribed() const {
    std::vector<IObservable*> list;
    if (auto* engine = dynamic_cast<IObservable*>(engine_.get())) {
        list.push_back(engine);
    }
    if (Ref<IRemoteController> remote = instance_->GetRemoteController()) {
        if (auto* o = dynamic_cast<IObservable*>(remote.get())) {
            list.push_back(o);
        }
    }
    if (Ref<ILogger> logger = instance_->GetLogger()) {
        if (auto* o = dynamic_cast<IObservable*>(logger.get())) {
            list.push_back(o);
        }
    }
    return list;
}

// Can only take away, never bring back: a button stays visible when it was visible before and its
// key is on. It therefore runs after Create has settled what the instance offers. A properties
// button hidden for lack of rfProperties stays hidden even with ShowProperties on, and a second
// run would not show again what the first one hid.
void TMainForm::ApplyToolbarSkin() {
    Ref<IConfiguration> config = instance_->GetConfig();
    const std::pair<QAction*, const char*> keys[] = {
        {tbNew, "ShowNew"},         {tbOpen, "ShowOpen"},           {tbSave, "ShowSave"},
        {tbInsert, "ShowInsert"},   {tbProperties, "ShowProperties"}, {tbDelete, "ShowDelete"},
        {tbActions, "ShowActions"}, {tbEvents, "ShowEvents"},       {tbCartwall, "ShowCartwall"},
        {tbSeparator0, "ShowSeparator0"}, {tbSeparator1, "ShowSeparator1"}, {tbSeparator2, "ShowSeparator2"},
    };
    for (const auto& [button, key] : keys) {
        button->setVisible(button->isVisible() && config->ReadOnOff(ccSkin, "Toolbar", key, true));
    }
    // The one button set straight from its key, as nothing else decides about it.
    tbAbout->setVisible(config->ReadOnOff(ccSkin, "Toolbar", "ShowAbout", true));
}

// ---------------------------------------------------------------------------------------------
// First show, resizing, closing

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show before Create has neither engine nor browser host to work with.
    if (!created_) {
        return;
    }
    // The first show does the start-up work; later ones, such as a return from the tray, only fit
    // the status bar again.
    if (FirstShow) {
        RunGuarded("Start-up", [this](auto&&...) { DoFirstShow(); });
    } else {
        FormResize();
    }
}

void TMainForm::DoFirstShow() {
    // Cleared before anything else, so another show event during the work below, or a failure in
    // it, cannot start it a second time.
    FirstShow = false;
    browserHost_->GetWidget()->show();
    tbMain->setToolButtonStyle(!toolbarCaptions_ ? Qt::ToolButtonIconOnly
                               : toolbarList_    ? Qt::ToolButtonTextBesideIcon
                                                 : Qt::ToolButtonTextUnderIcon);
    // Going on air comes before the desktop is opened, so the desktop loads into an instance that
    // already has its final state.
    if (instance_->GetOptions().Contains(goStartOnAir)) {
        instance_->SetOnAir(true);
    }
    // The desktop: "-o <file>" (the last one counts), else the standard template.
    std::string desktop;
    // "-o" followed by a file name; the last such pair counts.
    for (int i = 1; i < GetParamCount(); ++i) {
        if (GetParamStr(i) == "-o") {
            desktop = GetParamStr(i + 1);
        }
    }
    const std::string standard = GetRootFolder() + "standard.vqt";
    // The template stands in only when no file was named; a start without either is valid and
    // leaves the desktop empty.
    if (desktop.empty() && std::filesystem::exists(standard)) {
        desktop = standard;
    }
    try {
        // What the last run kept at a signal takes the start desktop's place; only when there
        // is none (or it cannot be read) is the start desktop opened.
        if (!RestoreKeptDesktop(desktop)) {
            if (!desktop.empty()) {
                engine_->LoadDesktop(desktop);
            } else if (browserHost_->GetOptions().Contains(boAlwaysShowRecycleBin) &&
                       !browserHost_->HasRecycleBinPage()) {
                browserHost_->AddRecycleBinPage();
            }
        }
    } catch (const std::exception& e) {
        // A desktop that cannot be read does not stop the start. The logged error is counted by
        // FinishStartup and shown to the user there.
        LogError(e.what());
    }
    PositionOnMonitor(this, "MainWindow", "MainWindow", true);
    if (CartWallForm && CartwallOwnWindow) {
        // Size and position are settled before the wall becomes visible, so it does not jump on
        // the screen.
        CartWallForm->resize(CartWallForm->DefaultWidth(), CartWallForm->DefaultHeight());
        PositionOnMonitor(CartWallForm, "Cartwall", "Cartwall", false);
        CartWallForm->setVisible(CartwallWindowOptions.Contains(cwwoOpenAtStartup));
    }
    // The insert, edit and delete commands depend on which playlist has the focus, so they are
    // checked again at each change of it. The connection is kept because Shutdown cuts it before
    // the windows go.
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this, [this] { UpdateActions(); });
    UpdateActions();
    UpdateTitle();
    FormResize();
    // The cart set starts a build per cart on threads of its own, which would compete with the
    // first frame: it and what may rely on it follow that frame (see event()). A window that is
    // never painted (covered, on another desktop) still starts up, a moment later.
    startupPending_ = true;
    QTimer::singleShot(StartupWithoutPaint, this, [this] { QueueFinishStartup(); });
}

// Reached from event() and from the timer of DoFirstShow. The flag lets exactly one of these calls
// through and makes the others return at once, which keeps the test cheap for the many paint
// events to come.
void TMainForm::QueueFinishStartup() {
    if (!startupPending_) {
        return;
    }
    startupPending_ = false;
    // Queued, so that it runs once this frame is on the screen and before the input that
    // follows it.
    QMetaObject::invokeMethod(
        this, [this] { RunGuarded("Start-up", [this](auto&&...) { FinishStartup(); }); }, Qt::QueuedConnection);
}

bool TMainForm::event(QEvent* event) {
    const QEvent::Type type = event->type();
    // Paint is the usual trigger. A window that is hidden or minimized has no frame to wait for,
    // so those events release the rest of the start-up too.
    if (type == QEvent::Paint || type == QEvent::Hide || (type == QEvent::WindowStateChange && isMinimized())) {
        QueueFinishStartup();
    }
    return QWidget::event(event);
}

// The order is part of the behaviour: first the cart set, then the start-up action list, which may
// use it, then the message that the instance is up. The errors are counted last so that failures
// of these steps are included.
void TMainForm::FinishStartup() {
    if (CartWallForm) {
        const std::string set = instance_->GetConfig()->ReadString(ccMain, "Cartwall", "DefaultSet", "");
        if (!set.empty()) {
            // A set that cannot be loaded is logged and the remaining steps still run.
            try {
                CartWallForm->LoadFromFile(set);
            } catch (const std::exception& e) {
                LogError(e.what());
            }
        }
    }
    RunStandardList(salStartup);
    if (Ref<IMessageDispatcher> dispatcher = instance_->GetMessageDispatcher()) {
        dispatcher->BroadcastMessage(MakeMessage("INSTANCE_STARTUP"));
    }
    int errors = 0;
    if (Ref<ILogger> logger = instance_->GetLogger()) {
        errors = logger->GetEntries()->GetEntryCount(lcError);
    }
    if (errors > 0) {
        // After the show has finished: a modal window inside it would block the start-up.
        QMetaObject::invokeMethod(
            this,
            [this, errors] {
                RunGuarded("Start-up", [this, errors](auto&&...) {
                    ShowError(FormatTr("%d error(s) occured during initialization.", errors));
                    if (TSystemLogViewerForm* viewer = LogViewer()) {
                        viewer->ShowModal();
                    }
                });
            },
            Qt::QueuedConnection);
    }
}

// A "Monitor" setting of 0 means the stored position; a higher number means that screen,
// maximized. With two screens a setting of 2 leads to screens[1]. Main window and separate cart
// wall both come through here, each with its own section and position name.
void TMainForm::PositionOnMonitor(QWidget* form, const std::string& section, const std::string& positionName,
                                  bool defaultMaximized) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The setting may name a screen that is no longer connected, so it is limited by the number of
    // screens before it serves as an index.
    const int monitor = ClampMonitor(instance_->GetConfig()->ReadInteger(ccGUI, section, "Monitor", 0),
                                     static_cast<int>(screens.size()));
    if (monitor > 0) {
        const QRect area = screens[monitor - 1]->availableGeometry();
        form->move(area.left(), form->y() < area.top() ? area.top() : area.top());
        form->setWindowState(form->windowState() | Qt::WindowMaximized);
        form->setProperty("monitor", monitor);
    } else {
        // Never placed before: the whole work area of the screen it opens on, so every panel
        // shows even where no window manager maximizes it.
        if (instance_->GetConfig()->ReadInteger(ccPosition, positionName, "Width", -1) < 0) {
            if (QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen()) {
                form->setGeometry(FirstPlacement(form->size(), screen->availableGeometry(), defaultMaximized));
            }
        }
        LoadFormPosition(instance_, positionName, form, defaultMaximized);
        form->setProperty("monitor", 0);
    }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (created_) {
        FormResize();
    }
}

// Keeps room for the clock: a bar 900 wide leaves the message at most 800, and of the other 100
// the clock takes 80. The lower bound of 0 matters while the bar is narrower than 100, as a
// maximum width must not be negative.
void TMainForm::FormResize() {
    // A maximum only: a fixed width would hold the window at the width it once had.
    sbMessages->setMinimumWidth(0);
    sbMessages->setMaximumWidth(std::max(0, sbStatus->width() - 100));
    sbClock->setFixedWidth(80);
}

void TMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && TrayIcon && Options.Contains(mfoMinimizeToTray)) {
        if (isMinimized()) {
            // The icon appears before the window goes, so there is always something to double
            // click for the way back through RestoreToFront. The hiding is queued and so runs
            // after this event has been handled.
            TrayIcon->show();
            QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
        }
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && (watched == sbMessages || watched == sbStatus)) {
        // The position is relative to the watched widget. The comparison works on the bar because
        // the label is its child and has its geometry in the same coordinates. A double click on
        // the clock arrives here through the bar, since a plain label passes mouse events on to
        // its parent.
        const bool onMessages =
            watched == sbMessages ||
            static_cast<QMouseEvent*>(event)->position().x() <= sbMessages->geometry().right();
        // A double click on the message panel shows or hides the system log; further right it
        // corrects the internal time.
        if (onMessages) {
            if (TSystemLogViewerForm* viewer = LogViewer()) {
                viewer->setVisible(!viewer->isVisible());
            }
        } else {
            ShowAdjustTimeForm(this, instance_);
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Made when first asked for: the start-up does not need it and most sessions never open it.
TSystemLogViewerForm* TMainForm::LogViewer() {
    // Null before Create and after Shutdown, when there is no engine, so callers test the result.
    // Once made, the same viewer is shown and hidden again until Shutdown deletes it.
    if (!SystemLogViewer && engine_) {
        SystemLogViewer = new TSystemLogViewerForm(this, instance_);
        SystemLogViewer->setObjectName("SystemLogViewer");
    }
    return SystemLogViewer;
}

void TMainForm::ShowControlPanel() {
    TControlPanelForm form(this, instance_);
    form.SetEngine(Ref<IEngine>(engine_));
    form.exec();
}

void TMainForm::RestoreToFront() {
    if (TrayIcon) {
        TrayIcon->hide();
    }
    show();
    // Only the minimized flag is taken out; the others stay, so a window that was maximized comes
    // back maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

// Decides whether the window may close. Someone at the screen has to get through three gates in
// turn: playing audio, unsaved work, the password. Each of them can stop the close. After a signal
// none of them is asked.
bool TMainForm::CloseQuery() {
    if (const int signal = TerminationSignal()) {
        // Nobody is there to answer: the program ends, and an unsaved desktop is kept.
        LogSystem(lcInfo, FormatTr("Signal %s: the program ends", std::string(::strsignal(signal))));
        KeepUnsavedDesktop();
        return true;
    }
    bool playing = false;
    for (int i = 0; i < engine_->GetPlaybackControlCount() && !playing; ++i) {
        Ref<IPlaybackControl> control = engine_->GetPlaybackControl(i);
        for (int j = 0; j < control->GetPlayerCount(); ++j) {
            const TPlayerState state = control->GetPlayer(j)->GetState();
            // A fading player still sounds, so it counts as playing. The flag in the outer loop's
            // condition ends the search after the first hit.
            if (state == psPlaying || state == psFading) {
                playing = true;
                break;
            }
        }
    }
    if (playing && !AskYesNo(Translate("At least one player is playing. Exit anyway?"))) {
        return false;
    }
    if (!SaveQuery()) {
        return false;
    }
    // Comes after the save question, so a wrong password leaves the window open with the desktop
    // possibly saved already.
    if (!TPasswordCheckForm::CheckPassword(ReadAccessPassword(*instance_->GetConfig(), "Shutdown"))) {
        return false;
    }
    // Only now is the close certain. Had any gate refused, the kept file would still be needed.
    ForgetRestoredDesktop();
    return true;
}

void TMainForm::KeepUnsavedDesktop() {
    // A restored desktop is kept again whatever the confirmation says: nobody has decided
    // about it yet.
    if (restoredDesktop_.empty() && !SaveQueryAsks(engine_->GetModified(), Options.Contains(mfoSaveConfirmation))) {
        return;
    }
    // Where a close by hand would have asked, the desktop goes to a file of its own in the
    // configuration folder; the one it was opened from stays as it was saved.
    const std::string file = GetConfigurationFolder() + "Unsaved desktop " +
                             FormatDateTime("yyyy-mm-dd hh-nn-ss", instance_->FakeNow()) + ".vqd";
    try {
        engine_->SaveKeptDesktop(file);
        LogSystem(lcWarning, FormatTr("The unsaved desktop is kept in %s", file));
        // The file restored at the start is dropped only after the new one has been written. If
        // both names were the same, dropping it would delete what was just saved.
        if (file != restoredDesktop_) {
            ForgetRestoredDesktop();
        }
    } catch (const std::exception& e) {
        LogError(e.what());
    }
}

bool TMainForm::RestoreKeptDesktop(const std::string& startDesktop) {
    // A station restarted by its service manager has nobody to ask: what the last run kept at
    // a signal is opened without a question in place of the start desktop, whose name stays
    // so that a Save writes there. The file stays until its content is safe.
    std::vector<std::string> older;
    // The newest file is returned and the others come back in older. Those are only reported in
    // the log, not opened or removed here.
    const std::string kept = TakeNewestKeptFile(GetConfigurationFolder(), "Unsaved desktop ", ".vqd", older);
    for (const std::string& file : older) {
        LogSystem(lcWarning, FormatTr("An older unsaved desktop is kept in %s", file));
    }
    if (kept.empty()) {
        return false;
    }
    try {
        engine_->LoadDesktopAs(kept, startDesktop);
    } catch (const std::exception& e) {
        // The file stays for the next start or a hand to open.
        LogError(FormatTr("Error opening %s: %s", kept, e.what()));
        // DoFirstShow then opens the start desktop as usual, because the result says that nothing
        // was restored.
        return false;
    }
    // Set only after a successful load. From here on the title marks the desktop as restored, and
    // KeepUnsavedDesktop keeps it again at another signal.
    restoredDesktop_ = kept;
    // The content exists only in the kept file, not under the desktop's own name, so it has to
    // count as unsaved.
    engine_->SetModified(true);
    const std::string text =
        FormatTr("The desktop kept when the program last ended is open (%s): %s", KeptFileAge(kept), kept);
    LogSystem(lcWarning, text);
    if (sbMessages) {
        sbMessages->setText(Q(FormatDateTime("tt", instance_->FakeNow()) + ": " + text));
    }
    return true;
}

void TMainForm::ForgetRestoredDesktop() {
    // Its content is safe now: saved, decided about by a close, or kept again.
    if (restoredDesktop_.empty()) {
        return;
    }
    RemoveKeptFile(restoredDesktop_);
    restoredDesktop_.clear();
    // The title depends on whether restoredDesktop_ is empty, so it is renewed after the clearing.
    UpdateTitle();
}

void TMainForm::LogSystem(TLogCategory category, const std::string& text) {
    if (Ref<ILogger> logger = instance_->GetLogger()) {
        logger->SystemLog(category, text);
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Starts as a refusal: if CloseQuery throws, nothing sets it to true and the window stays
    // open.
    bool allowed = false;
    RunGuarded("Close", [&] { allowed = CloseQuery(); });
    if (!allowed) {
        event->ignore();
        return;
    }
    event->accept();
    // RunScript may still be on the call stack, since this event can arrive while its script
    // sleeps. Stop makes the script end; RunScript clears the pointer itself.
    if (runningScript_) {
        runningScript_->Stop();
    }
    if (OnClosed) {
        OnClosed();
    }
}

// An exception must not leave a destructor, so a failed shut-down is only written to the debug
// log. A window that was never created has nothing to shut down.
TMainForm::~TMainForm() {
    if (created_) {
        try {
            Shutdown();
        } catch (const std::exception& e) {
            DebugLog(std::string("Main window shut-down: ") + e.what());
        }
    }
}

// Takes things down in the reverse sense of Create. First the sources of calls into the window
// stop: edit handler, focus signal, clock. Then the shut-down list runs while engine and windows
// still exist, positions are saved, the windows go, and the engine is finalized last.
void TMainForm::Shutdown() {
    SetDesktopEditedHandler({});
    disconnect(focusConnection_);
    tiClock_.Stop();
    RunStandardList(salShutdown);
    if (queue_) {
        // Unsubscribing needs the observables alive and the queue present, so it happens before
        // the queue is released and well before the engine goes.
        for (IObservable* observable : Subscribed()) {
            queue_->Unsubscribe(observable);
        }
        queue_.reset();
    }
    // Positions are read from the windows themselves and therefore have to be saved before the
    // deletions below.
    if (Options.Contains(mfoRememberPosition)) {
        SaveFormPosition(instance_, "MainWindow", this);
    }
    if (CartWallForm && CartwallOwnWindow && CartwallWindowOptions.Contains(cwwoRememberPosition)) {
        SaveFormPosition(instance_, "Cartwall", CartWallForm);
    }
    // Pointers are set to null or cleared after deletion, because code such as ToggleCartWall
    // tests them before use.
    delete SystemLogViewer;
    SystemLogViewer = nullptr;
    browserHost_.reset();
    for (QWidget* tool : ScreenObjects) {
        delete tool;
    }
    ScreenObjects.clear();
    delete ProgressPanel;
    ProgressPanel = nullptr;
    delete CartWallForm;
    CartWallForm = nullptr;
    // These windows and panels were given the engine's playback controls, so they have to be gone
    // before Finalize.
    for (std::size_t i = 0; i < PlaylistWindows.size(); ++i) {
        for (TOrdinaryPlayer* panel : PlayerPanels[i]) {
            delete panel;
        }
        PlayerPanels[i].clear();
        delete PlaylistWindows[i];
    }
    PlaylistWindows.clear();
    TotalPlayerCount = 0;
    engine_->Finalize();
    engine_ = nullptr;
    DebugLog("Main window closed: the engine is finalized");
}

void TMainForm::RememberFolder(const std::string& key, const std::string& file) {
    // The qualified name is needed: inside the class the method of the same name hides the free
    // function.
    ondavera::RememberFolder(instance_, key, file);
}

void TMainForm::LogError(const std::string& text) {
    if (Ref<ILogger> logger = instance_->GetLogger()) {
        logger->SystemLog(lcError, text);
    }
}

// Serves both ends of the session with salStartup and salShutdown. A missing list means nothing to
// do, and an error in an action is logged so that it stops neither the start nor the close.
void TMainForm::RunStandardList(TStandardActionList kind) {
    try {
        Ref<IActionList> list;
        LoadStandardActionList(*instance_, kind, list);
        if (list) {
            list->Execute(0, 0);
        }
    } catch (const std::exception& e) {
        LogError(e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Messages, title, status bar

void TMainForm::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    const std::string& type = iMessage->GetMessageType();
    // A change in the engine can concern the file name or the modified flag, both of which appear
    // in the title.
    if (type == "ENGINE_CHANGE") {
        UpdateTitle();
    } else if (type == "LOGGER_SYSTEMLOG" && iMessage->GetDataCount() >= 2) {
        const auto category = static_cast<TLogCategory>(iMessage->GetData(0).AsInt64());
        if (StatusbarCategories.Contains(category)) {
            sbMessages->setText(
                Q(FormatDateTime("tt", instance_->FakeNow()) + ": " + iMessage->GetData(1).AsString()));
        }
    }
}

void TMainForm::UpdateTitle() {
    setWindowTitle(
        Q(MainWindowTitle(engine_->GetDesktopFilename(), engine_->GetModified(), !restoredDesktop_.empty())));
}

void TMainForm::TickClock() {
    if (sbStatus) {
        // Shows FakeNow rather than the system clock, so it agrees with the times put before the
        // status bar messages.
        sbClock->setText(Q(FormatDateTime("hh:mm:ss", instance_->FakeNow())));
    }
}

// Finds the target of the insert, edit and delete commands. Only one widget can have the keyboard
// focus, so the first match is the answer; null means that no playlist is focused and the commands
// do nothing.
TPlaybackTreeView* TMainForm::FocusedPlaylistView() const {
    for (TPlaybackForm* window : PlaylistWindows) {
        if (window && window->View() && window->View()->hasFocus()) {
            return window->View();
        }
    }
    return nullptr;
}

void TMainForm::UpdateActions() {
    const bool focused = FocusedPlaylistView() != nullptr;
    for (QAction* a : {acDeleteItem, acProperties, tbInsert, acInsertFiles, acInsertPlaylist, acInsertContainer}) {
        a->setEnabled(focused);
    }
    // Reaches the entries that Create added for the addable item classes, which have no member of
    // their own. The named insert actions are in this menu as well, and setting them twice does no
    // harm.
    for (QAction* a : mnuInsert->actions()) {
        a->setEnabled(focused);
    }
    // The feature outranks the focus: without rfProperties the edit action stays disabled even
    // with a playlist focused.
    if (!instance_->GetFeatures().Contains(rfProperties)) {
        acProperties->setEnabled(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Desktop and playlist commands

bool TMainForm::SaveDesktopWith(const std::function<void()>& save) {
    try {
        // The writing itself is passed in, so saving under the known name and under a new one
        // share what follows. An exception skips both steps below: the desktop stays modified and
        // the restored file stays on disk.
        save();
        // The engine keeps the flag as it is; what was just written is no longer unsaved.
        engine_->SetModified(false);
        ForgetRestoredDesktop();
        return true;
    } catch (const std::exception& e) {
        // Shown and logged: a silent failure would let the user believe the desktop was kept.
        LogError(e.what());
        ShowError(e.what());
        return false;
    }
}

// Asks for no name, so it is for a desktop that already has one; SaveDesktop and SaveQuery check
// that first. The result says whether the save succeeded.
bool TMainForm::SaveDesktopQuiet() {
    return SaveDesktopWith([this] { engine_->SaveDesktop(); });
}

void TMainForm::SaveDesktop() {
    if (!engine_->GetDesktopFilename().empty()) {
        SaveDesktopQuiet();
    } else {
        SaveDesktopAs();
    }
}

// Returns false both for a cancelled dialog and for a failed save. SaveQuery passes that on, so
// neither case lets a close or a new desktop go ahead.
bool TMainForm::SaveDesktopAs() {
    const std::string file = MainFormDialogs().SaveFile(this, Translate("Save desktop as..."), GetDesktopSaveFilter(),
                                                        Folder(instance_, "SaveDesktop"), engine_->GetDesktopFilename());
    if (file.empty()) {
        return false;
    }
    RememberFolder("SaveDesktop", file);
    // "Open desktop" starts where a desktop was last opened or saved.
    RememberFolder("OpenDesktop", file);
    return SaveDesktopWith([this, &file] { engine_->SaveDesktopAs(file); });
}

// Writes the very file that DoFirstShow opens when no desktop is named. It does not go through
// SaveDesktopWith: a template is no replacement for saving the work, so the file of a restored
// desktop is not removed here.
void TMainForm::SaveDesktopDefault() {
    if (!AskYesNo(Translate("Do you want to save the current desktop as the default template?"))) {
        return;
    }
    const std::string target = GetRootFolder() + "standard.vqt";
    if (std::filesystem::exists(target) && !AskYesNo(FormatTr("The file %s exists. Overwrite it?", target))) {
        return;
    }
    engine_->SaveDesktopAs(target);
}

// True means that the caller may go on and discard the current desktop. That is so when there is
// nothing to ask, when the answer is No, and when the answer is Yes and the save succeeded.
bool TMainForm::SaveQuery() {
    if (!SaveQueryAsks(engine_->GetModified(), Options.Contains(mfoSaveConfirmation))) {
        return true;
    }
    const std::string file = engine_->GetDesktopFilename();
    const int answer = MessageDlgEx(SaveQueryQuestion(file), mtConfirmation, {},
                                    {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2);
    if (answer == 1) {
        return true;
    }
    // Answer 0 is Yes and 1 is No; Cancel and any other way out of the dialog end the caller's
    // command.
    if (answer != 0) {
        return false;
    }
    return file.empty() ? SaveDesktopAs() : SaveDesktopQuiet();
}

void TMainForm::OpenDesktop() {
    // Asked before the file dialog opens, while the old desktop is still in place and can be
    // saved.
    if (!SaveQuery()) {
        return;
    }
    const auto files = MainFormDialogs().OpenFiles(this, Translate("Open desktop"), GetDesktopOpenFilter(),
                                                   Folder(instance_, "OpenDesktop"));
    if (!files.empty()) {
        RememberFolder("OpenDesktop", files.front());
        engine_->LoadDesktop(files.front());
        // Reached only when the load did not throw. A desktop fresh from its file has no unsaved
        // changes, and any restored one was decided about in SaveQuery.
        engine_->SetModified(false);
        ForgetRestoredDesktop();
    }
}

void TMainForm::NewDesktop() {
    if (!SaveQuery()) {
        return;
    }
    engine_->NewDesktop();
    ForgetRestoredDesktop();
    if (Ref<ICartWallControl> cartwall = engine_->GetCartwallControl()) {
        // The cart wall has its own keep-open option, apart from boKeepOpen, which the engine's
        // NewDesktop applies to the browser pages.
        if (!cartwall->GetOptions().Contains(cwcoKeepOpen)) {
            cartwall->CloseAll();
        }
    }
}

void TMainForm::OpenPlaylist(int iIndex) {
    const auto files = MainFormDialogs().OpenFiles(this, Translate("Open playlist"), GetImportFilter(*instance_),
                                                   Folder(instance_, "OpenPlaylist"));
    if (files.empty()) {
        return;
    }
    RememberFolder("OpenPlaylist", files.front());
    Ref<IPlaybackControl> control = engine_->GetPlaybackControl(iIndex);
    // The first file is loaded as the playlist and the others are appended in the order of the
    // selection: choosing a, b and c loads a and then adds b and c. Without this split each file
    // would have to be opened and inserted by hand.
    control->LoadFromFile(files.front());
    for (std::size_t i = 1; i < files.size(); ++i) {
        control->Append(Ref<IBaseList>(instance_->GetFactory()->CreatePlaylistFromFile(files[i])));
    }
    DesktopEdited();
}

// Gives the dialog no current name, so it starts in the remembered folder. Writing a playlist out
// does not change the desktop, so no edit is reported.
void TMainForm::SavePlaylist(int iIndex) {
    const std::string file = MainFormDialogs().SaveFile(this, Translate("Save playlist"), GetExportFilter(*instance_),
                                                        Folder(instance_, "SavePlaylist"), {});
    if (!file.empty()) {
        RememberFolder("SavePlaylist", file);
        engine_->GetPlaybackControl(iIndex)->SaveToFile(file);
    }
}

void TMainForm::InsertFiles() {
    // Looked up before the dialog opens, because the dialog takes the focus away. The insert
    // position is asked for only afterwards.
    TPlaybackTreeView* view = FocusedPlaylistView();
    if (!view) {
        return;
    }
    const auto files = MainFormDialogs().OpenFiles(this, Translate("Insert files"), GetAudioFileFilter(*instance_),
                                                   Folder(instance_, "InsertFiles"));
    if (files.empty()) {
        return;
    }
    RememberFolder("InsertFiles", files.front());
    Ref<IStrings> names = MakeStrings(files);
    view->PlaybackControl()->InsertFiles(view->GetInsertIndex(), names);
    DesktopEdited();
}

void TMainForm::InsertPlaylist() {
    TPlaybackTreeView* view = FocusedPlaylistView();
    if (!view) {
        return;
    }
    // Shares its remembered folder with OpenPlaylist, since both pick the same kind of file. Only
    // the first chosen file is inserted.
    const auto files = MainFormDialogs().OpenFiles(this, Translate("Insert playlist"), GetImportFilter(*instance_),
                                                   Folder(instance_, "OpenPlaylist"));
    if (files.empty()) {
        return;
    }
    RememberFolder("OpenPlaylist", files.front());
    Ref<IPlaylist> list = instance_->GetFactory()->CreatePlaylistFromFile(files.front());
    view->PlaybackControl()->InsertList(view->GetInsertIndex(), Ref<IBaseList>(list));
    DesktopEdited();
}

void TMainForm::InsertContainer() {
    // EditItem looks the view up again for the insertion; this test spares the user a file dialog
    // when no playlist has the focus.
    if (!FocusedPlaylistView()) {
        return;
    }
    const auto files = MainFormDialogs().OpenFiles(this, Translate("Files as Container..."),
                                                   GetAudioFileFilter(*instance_), Folder(instance_, "InsertFiles"));
    if (files.empty()) {
        return;
    }
    RememberFolder("InsertFiles", files.front());
    Ref<IContainerPlaylistItem> container = instance_->GetFactory()->CreateContainerPlaylistItem();
    container->SetTitle(Translate("Container"));
    // The files go into the container's own playlist. The focused playlist receives only the
    // container, and only when the editor is accepted.
    container->GetPlaylist()->InsertFiles(0, MakeStrings(files));
    EditItem(Ref<IPlaylistItem>(container));
}

void TMainForm::InsertAddable(int iIndex) {
    // The index comes from the menu entries made in Create, and the bounds are checked before it
    // is used as a position in the vector.
    if (iIndex < 0 || iIndex >= static_cast<int>(addableItemClasses_.size())) {
        return;
    }
    Ref<IFactoryClass> cls = Query<IFactoryClass>(addableItemClasses_[static_cast<std::size_t>(iIndex)]);
    if (Ref<IPlaylistItem> item = Query<IPlaylistItem>(cls->CreateInstance(instance_))) {
        EditItem(item);
    }
}

void TMainForm::EditItem(const Ref<IPlaylistItem>& iItem) {
    TPlaybackTreeView* view = FocusedPlaylistView();
    if (!view) {
        return;
    }
    // Position and control are fixed before the editor opens, as the focus then moves into the
    // dialog. A new item reaches the playlist only through an accepted editor; after a cancel
    // nothing is inserted and no edit is reported.
    const int index = view->GetInsertIndex();
    Ref<IPlaybackControl> control = view->PlaybackControl();
    TEditItemForm editor(this, iItem, instance_);
    if (editor.exec() == QDialog::Accepted) {
        control->Insert(index, Ref<IInterface>(iItem));
        DesktopEdited();
    }
}

void TMainForm::Properties() {
    TPlaybackTreeView* view = FocusedPlaylistView();
    if (!view) {
        return;
    }
    // The editor is called through a replaceable function, so the command does nothing when none
    // is set or when no item is focused.
    if (Ref<IPlaylistItem> item = view->GetFocusedPlaylistItem(); item && ItemDialogs().ShowEditItemForm) {
        ItemDialogs().ShowEditItemForm(this, instance_, item);
    }
}

void TMainForm::DeleteItem() {
    if (TPlaybackTreeView* view = FocusedPlaylistView()) {
        view->DeleteSelection();
    }
}

void TMainForm::ToggleCartWall() {
    if (CartWallForm) {
        CartWallForm->setVisible(!CartWallForm->isVisible());
    }
}

void TMainForm::ShowEvents(int iPlaylist) {
    // Stops the call when there is no playlist at all: then the count is 0 and no menu exists.
    // With one playlist the count is 1, and with two or more mnuEvents exists, so in both cases
    // index 0 is valid and the call goes on.
    if (iPlaylist == 0 && PlaylistWindows.size() != 1 && !mnuEvents) {
        return;
    }
    if (PanelDialogs().ShowEventScheduler) {
        Ref<IPlaybackControl> control = engine_->GetPlaybackControl(iPlaylist);
        PanelDialogs().ShowEventScheduler(this, iPlaylist, Ref<IInterface>(control->GetEventList().get()), instance_);
    }
}

void TMainForm::ShowAbout() {
    TAboutForm about(this, instance_);
    about.exec();
}

// Runs one chosen script on the window's own thread. runningScript_ marks that one is active: it
// blocks a second start and gives closeEvent the object to stop.
void TMainForm::RunScript() {
    // The window answers while a script sleeps: one script at a time.
    if (runningScript_) {
        return;
    }
    const auto files = MainFormDialogs().OpenFiles(this, Translate("Run script"), GetScriptFilter(),
                                                   Folder(instance_, "RunScript"));
    if (files.empty()) {
        return;
    }
    RememberFolder("RunScript", files.front());
    // On this thread the script runs with a step budget: an endless loop ends with an error. While
    // it sleeps the window's events run, and closing the window ends it.
    TWindowThreadScripts windowThread([] { QCoreApplication::processEvents(); });
    // Points to a local object, so it must not outlive this call; TLeave below sees to that.
    runningScript_ = &windowThread;
    acRunScript->setEnabled(false);
    // Undoes the two lines above on every way out, exceptions included. It is declared after
    // windowThread and so destroyed before it, which means that the pointer is cleared while the
    // object still exists.
    struct TLeave {
        TMainForm* form;
        ~TLeave() {
            form->runningScript_ = nullptr;
            form->acRunScript->setEnabled(true);
        }
    } leave{this};
    try {
        RunScriptFile(*instance_, files.front());
    } catch (const std::exception& e) {
        // A script the closing window stopped has no window left to tell.
        if (!windowThread.Stopped()) {
            ShowError(Format("Error running script: %s", e.what()));
        }
    }
}

// The index counts the whole action list, separators included. Errors are shown, not just logged,
// because the user has just chosen the action and waits for its effect.
void TMainForm::ExecuteMenuAction(int iIndex) {
    try {
        menuActions_->GetItem(iIndex)->Execute(0, 0);
    } catch (const std::exception& e) {
        ShowError(FormatTr("Error executing action: %s", e.what()));
    }
}

// Puts a playlist from a browser into the first playlist. Mode 1 inserts it at the control's next
// index, mode 2 at the view's insert position, and other modes append it. Mode 0 leaves the choice
// to the keyboard: Shift gives 1, otherwise 2.
void TMainForm::BrowserHandOver(IBrowserHostView*, const Ref<IPlaylist>& iPlaylist, int iMode,
                                Qt::KeyboardModifiers iKeys) {
    if (PlaylistWindows.empty() || !iPlaylist) {
        return;
    }
    if (iMode == 0) {
        iMode = iKeys.testFlag(Qt::ShiftModifier) ? 1 : 2;
    }
    Ref<IPlaybackControl> control = engine_->GetPlaybackControl(0);
    if (iMode == 1 || iMode == 2) {
        // The handed-over list hears nothing more: a change still queued for it would take its
        // lock and then its items' new one, the reverse of the playback control's order.
        TPlaylist::Retire(Ref<IBaseList>(iPlaylist));
    }
    if (iMode == 1) {
        control->InsertList(control->GetNextIndex(), Ref<IBaseList>(iPlaylist));
    } else if (iMode == 2) {
        control->InsertList(PlaylistWindows[0]->View()->GetInsertIndex(), Ref<IBaseList>(iPlaylist));
    } else {
        // Appending works on a copy, so the browser's list stays intact and does not have to be
        // retired. The two insert modes hand over the list itself.
        control->Append(Ref<IBaseList>(Query<IPlaylist>(iPlaylist->Clone())));
    }
    DesktopEdited();
}

} // namespace ondavera
