#pragma once

#include "database/manager/browser_tree.h"
#include "database/manager/db_manager.h"
#include "playout/source_control.h"

#include <QAbstractItemModel>
#include <QMainWindow>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QSlider;
class QMimeData;
class QDateEdit;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace ondavera {

class TTextPlaylistTreeView;

// The library's items in the list view. Rows are handed to the view a page at a time, so a
// large result shows its first page without building a row for every item.
class TDBItemListModel final : public QAbstractTableModel {
public:
    static constexpr int PageSize = 200;

    explicit TDBItemListModel(TDBItemQueryModel& items, QObject* parent = nullptr);

    // The query's rows changed as a whole (new query, refresh, sort).
    void Reload();
    TDBItemQueryModel& Items() { return items_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Whether the view shows rows near the end of what it has: only then is the next page
    // read from the database (the tree view asks for one at every layout).
    std::function<bool()> NearEnd;
    // The selected rows are dragged (the browse tree files them).
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    // What a playlist view asks a drag of the list for: the selected items as a playlist.
    QObject* DragSource = nullptr;

private:
    TDBItemQueryModel& items_;
    int shown_ = 0;
};

// The browse tree: children are read from the database when a node first opens.
class TDBBrowserTreeModel final : public QAbstractItemModel {
public:
    explicit TDBBrowserTreeModel(TDBBrowserTree& tree, QObject* parent = nullptr);

    TDBBrowserTree::TNode NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(TDBBrowserTree::TNode node) const;
    // The tree's nodes changed under a node (a folder made, deleted or moved).
    void Reload();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Whether the view shows rows near the end of what it has: only then is the next page
    // read from the database (the tree view asks for one at every layout).
    std::function<bool()> NearEnd;

    // Folders are dragged onto folders or "Folders"; items of the list onto a folder or
    // "Unsorted", moved from the shown folder, or only added with the copy action (Ctrl).
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    // Told after items were filed, so the list can show the focused node's items again.
    std::function<void()> OnItemsDropped;

private:
    TDBBrowserTree& tree_;
};

// "OndaveraDB - %s": the library and the hour playlists of the connected own database.
class TDBMainForm final : public QMainWindow, public IDBManagerPrompts {
public:
    TDBMainForm(IInstanceData* instance, Ref<IOndaveraDB> database);
    ~TDBMainForm() override;

    TDBManager& Manager() { return *manager_; }
    QTabWidget* PcMain() const { return pcMain_; }
    QTreeView* ItemList() const { return itemList_; }
    QTreeView* BrowseTree() const { return browseTree_; }
    TTextPlaylistTreeView* PlaylistView() const { return playlistView_; }
    QWidget* LibraryPanel() const { return pnlLibrary_; }
    TDBItemListModel* ItemModel() const { return itemModel_; }
    TDBBrowserTreeModel* TreeModel() const { return treeModel_; }
    QLineEdit* EdSearch() const { return edSearch_; }
    QDateEdit* DtpPlaylistDate() const { return dtpPlaylistDate_; }
    QComboBox* CbPlaylistHour() const { return cbPlaylistHour_; }
    QAction* Action(const char* name) const;
    // Called when the window has closed.
    std::function<void()> OnClosed;

    // The generate menu as it opens: the templates by name, or one disabled entry.
    QMenu* GenerateMenu() const { return mnuPlaylistGenerate_; }
    void FillGenerateMenu();
    // The storages "Synchronize" offers, or one disabled "No storages".
    QMenu* SynchronizeMenu() const { return mnuSynchronize_; }
    // "New Item" and its entries, one per item kind the library takes.
    QToolButton* NewItemButton() const { return tbLibraryNewItem_; }
    QMenu* NewItemMenu() const { return mnuLibraryNewItem_; }
    void FillSynchronizeMenu();
    // What the actions allow now; run whenever the window is idle.
    void UpdateActions();

    // The pre-listen bar: the control playing the item list's first selected item, or none.
    QToolButton* BtnPFLStart() const { return btnPFLStart_; }
    QToolButton* BtnPFLStop() const { return btnPFLStop_; }
    QToolButton* BtnClickModePFL() const { return btnClickModePFL_; }
    QLabel* PFLTime() const { return pnlPFLTime_; }
    QSlider* PFLPosition() const { return tbPFLPosition_; }
    const Ref<ISourceControl>& PFLControl() const { return pflControl_; }
    void StartPFL();
    void UpdatePFL();
    // The timer's step: position bar and time panel of a cueable source.
    void ShowPFLPosition();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TSaveAnswer AskSavePlaylist() override;
    TDeleteAnswer AskDeleteOrRemove() override;
    bool Confirm(const std::string& text) override;
    void ShowMessage(const std::string& text) override;

    QAction* AddAction(const char* name, const char* caption, void (TDBMainForm::*handler)());
    void ShowSlot();
    // At the start: the newest hour a signal kept, opened in place of the stored one.
    void RestoreKeptHour();
    void SlotChosen();
    void SyncSelection();
    void ItemDoubleClicked();

    void NewFolder();
    void DeleteFolder();
    void DeleteItem();
    void Search();
    void Previous();
    void Next();
    void Save();
    void ClearPlaylist();
    void Exit();
    void ManageStorages();
    void ManageTemplates();
    void TemplateAssignments();
    void MiniScheduler();
    void GoTo();
    void Synchronize(int storage);
    void About();

    // The library panel goes with the tab shown: the whole "Library" tab, or below the hour
    // playlist on "Playlist".
    void PlaceLibrary(int tab);
    // An entry of "New Item": the new item's properties, then it is saved into the focused
    // folder.
    void NewItem(const Ref<IFactoryClass>& cls);
    // "PFL" of the hour playlist: the hour as one container, pre-listened in its properties.
    void PlaylistPFL();

    IInstanceData* instance_;
    Ref<IOndaveraDB> database_;
    std::unique_ptr<TDBManager> manager_;
    QTabWidget* pcMain_ = nullptr;
    QWidget* pnlLibrary_ = nullptr;
    QMenu* mnuLibraryNewItem_ = nullptr;
    QToolButton* tbLibraryNewItem_ = nullptr;
    QWidget* pnlLibraryMain_ = nullptr;
    QWidget* pnlPlaylistLibrary_ = nullptr;
    QTreeView* itemList_ = nullptr;
    QTreeView* browseTree_ = nullptr;
    TDBItemListModel* itemModel_ = nullptr;
    TDBBrowserTreeModel* treeModel_ = nullptr;
    QLineEdit* edSearch_ = nullptr;
    QDateEdit* dtpPlaylistDate_ = nullptr;
    QComboBox* cbPlaylistHour_ = nullptr;
    TTextPlaylistTreeView* playlistView_ = nullptr;
    QMenu* mnuPlaylistGenerate_ = nullptr;
    QMenu* mnuSynchronize_ = nullptr;
    bool showingSlot_ = false;
    QToolButton* btnPFLStart_ = nullptr;
    QToolButton* btnPFLStop_ = nullptr;
    QToolButton* btnPFLEndMon_ = nullptr;
    QToolButton* btnClickModePFL_ = nullptr;
    QToolButton* btnClickModeEdit_ = nullptr;
    QSlider* tbPFLPosition_ = nullptr;
    QLabel* pnlPFLTime_ = nullptr;
    Ref<ISourceControl> pflControl_;
    TTimeValue endMonDuration_{0};
    bool updatingPosition_ = false;
    bool positioned_ = false;
};

} // namespace ondavera
