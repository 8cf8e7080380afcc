#pragma once

#include "dialogs/browsers/browser_form.h"

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace ondavera {

class IBaseMessage;
class IXMLDocument;
class IXMLElement;
class IXMLNode;
class TVCLMessageQueue;

// The browser area of the main window: a tool bar (Refresh, Add with its menu of page classes
// and hot folders, Close), the open pages, the remote command "BROWSER" and the "Browsers"
// element of desktops. Two kinds show the pages: as tabs or as a navigation pane. GUI thread.
class TBaseBrowserHostForm : public QWidget {
public:
    using TItemsChosen =
        std::function<void(TBaseBrowserHostForm& sender, const Ref<IPlaylist>& items, std::uint8_t mode)>;

    TBaseBrowserHostForm(QWidget* owner, IInstanceData* instance);
    ~TBaseBrowserHostForm() override;

    IInstanceData* Instance() const { return instance_; }
    TBrowserOptions Options() const { return options_; }

    // The host's part of a BROWSER command: PREVIOUS and NEXT step through the pages, wrapping.
    virtual void HandleCommand(TBrowserCommand iCommand, const std::string& iArgument);
    // Shows the current caption and hint of page `iIndex`.
    virtual void UpdateCaption(int iIndex);
    // Closes every page.
    void Clear();
    // -1 without pages.
    virtual int GetActiveIndex() const = 0;
    virtual void SetActiveIndex(int iIndex) = 0;
    // Takes the page over and makes it the active one.
    virtual void AddBrowser(TBrowserPage iPage);
    // Closes and frees the page.
    virtual void DeleteBrowser(int iIndex);
    TBaseBrowserForm* GetBrowser(int iIndex) const { return pages_.at(static_cast<std::size_t>(iIndex)); }
    int GetBrowserCount() const { return static_cast<int>(pages_.size()); }

    // The "Browsers" element with one child per page, in page order, not yet attached.
    Ref<IXMLElement> SaveToXML(IXMLDocument& iDocument);
    // Replaces the open pages by those the children describe; unknown names are skipped.
    void LoadFromXML(const Ref<IXMLNode>& iNode);
    // Adds a recycle bin page unless one is open.
    void EnsureRecycleBinBrowser();

    // Set by the main window: receives what the user sends from any page.
    TItemsChosen OnItemsChosen;

    // What the user clicks.
    void AddClick();
    void AddClassClick(int iIndex);
    void HotDirClick(int iIndex);
    void CloseClick();
    void RefreshClick();
    // Renames the active page in a small edit placed at `where` (screen coordinates).
    void RenameClick(const QPoint& where);

    QToolBar* TbMain() const { return tbMain_; }
    QToolButton* TbRefresh() const { return tbRefresh_; }
    QToolButton* TbAdd() const { return tbAdd_; }
    QToolButton* TbClose() const { return tbClose_; }
    QMenu* MnuAdd() const { return mnuAdd_; }
    QMenu* MnuHeader() const { return mnuHeader_; }
    const std::vector<std::string>& HotDirs() const { return hotDirs_; }

protected:
    QWidget* PnlMain() const { return pnlMain_; }
    // The concrete hosts place and remove their page widgets.
    virtual void PlacePage(TBaseBrowserForm* page) = 0;
    virtual void UnplacePage(int index) = 0;
    void showEvent(QShowEvent* event) override;
    // Opens the header menu at the screen point; Rename uses it as the edit's place.
    void PopupHeaderMenu(const QPoint& where);

private:
    void HandleMessage(const Ref<IBaseMessage>& iMessage);
    void FillAddMenu();
    void ReadToolbarSkin();
    void AddCreated(TBrowserPage page);

    IInstanceData* instance_;
    TBrowserOptions options_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    Ref<IInterface> remoteController_;
    std::vector<TBaseBrowserForm*> pages_;
    std::vector<std::string> hotDirs_;
    QToolBar* tbMain_;
    QToolButton* tbRefresh_;
    QToolButton* tbAdd_;
    QToolButton* tbClose_;
    QWidget* pnlMain_;
    QMenu* mnuAdd_;
    QMenu* mnuHeader_;
    QPoint headerPoint_;
    bool toolbarList_ = false;
    bool toolbarAutoSize_ = false;
    bool toolbarCaptions_ = true;
};

// The pages as tabs.
class TOldBrowserHostForm final : public TBaseBrowserHostForm {
public:
    TOldBrowserHostForm(QWidget* owner, IInstanceData* instance);
    ~TOldBrowserHostForm() override;

    void UpdateCaption(int iIndex) override;
    int GetActiveIndex() const override;
    void SetActiveIndex(int iIndex) override;
    QTabWidget* PcMain() const { return pcMain_; }

protected:
    void PlacePage(TBaseBrowserForm* page) override;
    void UnplacePage(int index) override;

private:
    QTabWidget* pcMain_;
};

// A stack of panes: the active page under its header, a button per page below.
class TBrowserNavigationPane final : public QWidget {
public:
    TBrowserNavigationPane(QWidget* parent, bool resizable);

    int AddPage(QWidget* page, const QString& caption, const QIcon& icon, const QString& hint);
    void RemovePage(int index);
    void SetPageCaption(int index, const QString& caption, const QString& hint);
    int ActiveIndex() const { return active_; }
    void SetActiveIndex(int index);
    int Count() const { return static_cast<int>(buttons_.size()); }
    QLabel* Header() const { return header_; }
    QToolButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
    QSplitter* Splitter() const { return splitter_; }
    std::function<void(const QPoint&)> OnHeaderMenu;

private:
    QLabel* header_;
    QStackedWidget* stack_;
    QWidget* buttonPanel_;
    QVBoxLayout* buttonLayout_;
    QSplitter* splitter_ = nullptr;
    std::vector<QToolButton*> buttons_;
    int active_ = -1;
};

class TNewBrowserHostForm final : public TBaseBrowserHostForm {
public:
    TNewBrowserHostForm(QWidget* owner, IInstanceData* instance);
    ~TNewBrowserHostForm() override;

    void UpdateCaption(int iIndex) override;
    int GetActiveIndex() const override;
    void SetActiveIndex(int iIndex) override;
    TBrowserNavigationPane* Pane() const { return pane_; }

protected:
    void PlacePage(TBaseBrowserForm* page) override;
    void UnplacePage(int index) override;

private:
    TBrowserNavigationPane* pane_;
};

// A small frameless edit: Enter accepts, Escape cancels.
class TMiniEditForm final : public QDialog {
public:
    explicit TMiniEditForm(QWidget* owner);
    void SetText(const std::string& text);
    std::string GetText() const;
    QLineEdit* EdText() const { return edText_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* edText_;
};

// The host the options ask for: tabs with boOldStyle, the navigation pane otherwise.
TBaseBrowserHostForm* CreateBrowserHost(QWidget* owner, IInstanceData* instance);

// The page icons, in image index order: recycle bin, folder, playlist, clock, database.
QIcon BrowserPageIcon(int index);

} // namespace ondavera
