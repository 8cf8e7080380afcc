#pragma once

#include "core/object/message_queue.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/gui_options.h"
#include "gui/mainwindow/browser_host.h"
#include "playout/playback_engine.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QSystemTrayIcon;
class QToolBar;
class QToolButton;

namespace ondavera {

class IActionList;
class IOndaveraInstance;
class IPlaylistItem;
class TCartWallForm;
class TMainForm;
class TOrdinaryPlayer;
class TPlaybackForm;
class TPlaybackTreeView;
class TProgressPanel;
class TSystemLogViewerForm;
class TWindowThreadScripts;

// The playback engine of the on-air window: the browser host's pages go with the desktop.
class TMainPlaybackEngine final : public TPlaybackEngine {
public:
    TMainPlaybackEngine(IInstanceData* iInstance, TMainForm* iMainForm);
    TMainPlaybackEngine(IInstanceData* iInstance, TMainForm* iMainForm, std::string iRootFolder);

    void NewDesktop() override;
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument, bool iAsTemplate) override;
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;
    void LoadDesktop(const std::string& iFilename) override;
    // The desktop in `iContent` under the file name `iFilename` (a template's: none), as
    // if that file had held it.
    void LoadDesktopAs(const std::string& iContent, const std::string& iFilename);
    // The desktop a signal keeps: it takes the start desktop's place at the next start, so the
    // open browser pages go with it whatever the options say (a template's pages included).
    void SaveKeptDesktop(const std::string& iFilename);

private:
    void LoadBrowsers(const Ref<IXMLNode>& iXML);

    TMainForm* mainForm_;
    bool keepingPages_ = false;
};

// The file choosers and questions of the main window; tests answer them.
struct TMainFormDialogs {
    // (owner, title, filter in the "Name|*.a;*.b" form, remembered folder key, start file);
    // empty: cancelled.
    std::function<std::vector<std::string>(QWidget*, const std::string&, const std::string&, const std::string&)>
        OpenFiles;
    std::function<std::string(QWidget*, const std::string&, const std::string&, const std::string&,
                              const std::string&)>
        SaveFile;
};
TMainFormDialogs& MainFormDialogs();

// The on-air main window: toolbar, status bar, a window per playlist, a panel per player,
// the cart wall, the progress panel, the browser host and the tool windows. Creating it
// starts the playout engine and destroying it shuts the engine down. Where each piece goes
// is the subclass's business (the Place methods). GUI thread.
class TMainForm : public QWidget {
public:
    ~TMainForm() override;

    // Builds the window on GUIInstance(); the subclass's Create extends it. Call once, right
    // after construction.
    virtual void Create();

    // The close query: players playing, then the save query, then the shutdown password; none
    // of them when a signal ends the program (see KeepUnsavedDesktop).
    bool CloseQuery();
    // An unsaved desktop the save query would have asked about is saved to "Unsaved desktop
    // <date> <time>.vqd" in the configuration folder.
    void KeepUnsavedDesktop();
    // At the start: the newest desktop kept that way is opened (and its file removed), and the
    // status bar and the system log name it.
    // Opens the newest kept desktop under the name `startDesktop`; false when there is none
    // or it cannot be read.
    bool RestoreKeptDesktop(const std::string& startDesktop);
    // Removes the restored desktop's file once its content is safe.
    void ForgetRestoredDesktop();
    bool SaveQuery();
    // The commands.
    void SaveDesktop();
    bool SaveDesktopQuiet();
    bool SaveDesktopAs();
    void SaveDesktopDefault();
    void OpenDesktop();
    void NewDesktop();
    void OpenPlaylist(int iIndex);
    void SavePlaylist(int iIndex);
    void InsertFiles();
    void InsertPlaylist();
    void InsertContainer();
    void InsertAddable(int iIndex);
    void EditItem(const Ref<IPlaylistItem>& iItem);
    void Properties();
    void DeleteItem();
    void ToggleCartWall();
    void ShowEvents(int iPlaylist);
    void ShowAbout();
    // Modal, on the instance and the engine.
    void ShowControlPanel();
    void RunScript();
    void ExecuteMenuAction(int iIndex);
    void BrowserHandOver(IBrowserHostView* iHost, const Ref<IPlaylist>& iPlaylist, int iMode,
                         Qt::KeyboardModifiers iKeys);
    void UpdateActions();
    void UpdateTitle();
    TPlaybackTreeView* FocusedPlaylistView() const;
    // Brings the window to the front, restored from minimised (another copy handed over).
    void RestoreToFront();

    // Runs when the window was allowed to close (the mode's loop ends).
    std::function<void()> OnClosed;

    IOndaveraInstance* Instance() const { return instance_; }
    const Ref<TMainPlaybackEngine>& Engine() const { return engine_; }
    TMainFormOptions Options;
    TLogCategories StatusbarCategories;
    int TotalPlayerCount = 0;
    std::vector<TPlaybackForm*> PlaylistWindows;
    std::vector<std::vector<TOrdinaryPlayer*>> PlayerPanels;
    std::vector<QWidget*> ScreenObjects;
    TCartWallForm* CartWallForm = nullptr;
    bool CartwallOwnWindow = false;
    TCartwallWindowOptions CartwallWindowOptions = DefaultCartwallWindowOptions;
    TCartwallEmbeddedOptions CartwallEmbeddedOptions = DefaultCartwallEmbeddedOptions;
    TProgressPanel* ProgressPanel = nullptr;
    IBrowserHostView* BrowserHost() const { return browserHost_.get(); }
    // Null until first shown (see LogViewer).
    TSystemLogViewerForm* SystemLogViewer = nullptr;
    // The system log window, made on first use; null once the window has shut down.
    TSystemLogViewerForm* LogViewer();
    bool FirstShow = true;

    QToolBar* tbMain = nullptr;
    QAction* tbNew = nullptr;
    QAction* tbOpen = nullptr;
    QAction* tbSave = nullptr;
    QAction* tbSeparator0 = nullptr;
    QAction* tbInsert = nullptr;
    QAction* tbProperties = nullptr;
    QAction* tbDelete = nullptr;
    QAction* tbSeparator1 = nullptr;
    QAction* tbEvents = nullptr;
    QAction* tbActions = nullptr;
    QAction* tbCartwall = nullptr;
    QAction* tbSeparator2 = nullptr;
    QAction* tbAbout = nullptr;
    QAction* acSaveDesktop = nullptr;
    QAction* acSaveDesktopDefault = nullptr;
    QAction* acSaveAs = nullptr;
    QAction* acDeleteItem = nullptr;
    QAction* acProperties = nullptr;
    QAction* acOpenDesktop = nullptr;
    QAction* acCartWall = nullptr;
    QAction* acInsertFiles = nullptr;
    QAction* acRunScript = nullptr;
    QAction* acInsertPlaylist = nullptr;
    QAction* acInsertContainer = nullptr;
    QAction* acEvents = nullptr;
    QAction* acAbout = nullptr;
    QAction* acControlPanel = nullptr;
    QMenu* mnuOpen = nullptr;
    QMenu* mnuSave = nullptr;
    QMenu* mnuInsert = nullptr;
    QMenu* mnuActions = nullptr;
    QMenu* mnuEvents = nullptr;
    QStatusBar* sbStatus = nullptr;
    QLabel* sbMessages = nullptr;
    QLabel* sbClock = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;

    // The status bar's clock, once (the timer calls it every 100 ms).
    void TickClock();

protected:
    TMainForm();

    // Where each piece goes: called once per piece during Create, in this order.
    virtual void PlacePlaylist(int iIndex) = 0;
    virtual void PlacePlayer(int iPlaylist, int iPlayer) = 0;
    virtual void PlaceCartwall() = 0;
    virtual void PlaceProgressPanel() = 0;
    virtual void PlaceBrowser() = 0;
    virtual void PlaceScreenObject(QWidget* iWindow) = 0;
    // Resizing: the status bar panels; subclasses extend it.
    virtual void FormResize();
    // The area between toolbar and status bar, where the subclasses place.
    QWidget* ClientArea() const { return client_; }

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildActions();
    void DoFirstShow();
    void FinishStartup();
    void QueueFinishStartup();
    static constexpr int StartupWithoutPaint = 1000; // ms
    void HandleMessage(const Ref<IBaseMessage>& iMessage);
    void ApplyToolbarSkin();
    void PositionOnMonitor(QWidget* form, const std::string& section, const std::string& positionName,
                           bool defaultMaximized);
    void LogError(const std::string& text);
    void LogSystem(TLogCategory category, const std::string& text);
    void RememberFolder(const std::string& key, const std::string& file);
    bool SaveDesktopWith(const std::function<void()>& save);
    void RunStandardList(TStandardActionList kind);
    void Shutdown();
    std::vector<IObservable*> Subscribed() const;

    IOndaveraInstance* instance_ = nullptr;
    Ref<TMainPlaybackEngine> engine_;
    // The kept file whose content is open and not yet safe elsewhere; empty when none.
    std::string restoredDesktop_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    std::unique_ptr<IBrowserHostView> browserHost_;
    Ref<IActionList> menuActions_;
    std::vector<Ref<IInterface>> addableItemClasses_;
    QWidget* client_ = nullptr;
    TClockTimer tiClock_;
    bool toolbarList_ = false;
    bool toolbarCaptions_ = true;
    bool toolbarAutoSize_ = false;
    bool created_ = false;
    // Set by the first show until the rest of the start-up has run after the first frame.
    bool startupPending_ = false;
    QMetaObject::Connection focusConnection_;
    // The script "Run script" runs, while it runs: closing the window stops it.
    TWindowThreadScripts* runningScript_ = nullptr;
};

// The instance the windows of a running mode work on; set by the mode before any window and
// cleared after the loop.
IOndaveraInstance* GUIInstance();
void SetGUIInstance(IOndaveraInstance* iInstance);

} // namespace ondavera
