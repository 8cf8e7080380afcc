#pragma once

#include "core/instance/database.h"
#include "dialogs/browsers/browser_form.h"
#include "dialogs/browsers/browser_worker.h"
#include "gui/lists/list_tree_view.h"

#include <QAbstractItemModel>
#include <QTreeView>

#include <map>
#include <memory>
#include <vector>

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace ondavera {

class IBaseMessage;
class TDatabaseTreeView;

// The rows of the database tree: one per node of the view's node table.
class TDatabaseTreeModel final : public QAbstractItemModel {
public:
    explicit TDatabaseTreeModel(TDatabaseTreeView& view);
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 2; }
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    friend class TDatabaseTreeView;
    TDatabaseTreeView& view_;
};

// The databases as a tree that each database fills itself. Node handles are keys into a
// table of live nodes (0 is the root), so a handle never outlives its node unnoticed; the
// nodes hold counted references to their databases. Expanding a node asks its database on a
// worker thread; the children are shown when the answer arrives, unless the node went or
// was collapsed meanwhile. GUI thread, except where said.
class TDatabaseTreeView final : public QTreeView, public TSemiInterfacedObject, public virtual IDatabaseTree,
                                public IDragDataSource {
public:
    TDatabaseTreeView(QWidget* parent, IInstanceData* instance);
    ~TDatabaseTreeView() override;

    // IDatabaseTree; a stale handle raises.
    std::uint32_t AddNode(std::uint32_t iParent, const Ref<IDatabase>& iDatabase, TDatabaseTreeNodeType iNodeType,
                          const std::string& iCaption, bool iExpectChildren, TTimeValue iDuration,
                          const std::string& iData) override;
    std::uint32_t GetNodeParent(std::uint32_t iNode) override;
    std::string GetNodeCaption(std::uint32_t iNode) override;
    TTimeValue GetNodeDuration(std::uint32_t iNode) override;
    TDatabaseTreeNodeType GetNodeType(std::uint32_t iNode) override;
    bool GetNodeExpectChildren(std::uint32_t iNode) override;
    std::string GetDataOfNode(std::uint32_t iNode) override;

    // IDragDataSource: the selection playlist, for IPlaylist only.
    bool SupportsData(const TGUID& iGUID) override;
    Ref<IPersistentList> GetData(const TGUID& iGUID) override;

    // Every database at the root, in list order; expandable when connected now.
    void Rebuild();
    // The items of the selected nodes and their loaded descendants, in selection order.
    Ref<IPlaylist> GetSelectedItems();
    // The node of a row, and the row of a node (invalid for the root or a stale handle).
    std::uint32_t NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(std::uint32_t node, int column = 0) const;
    std::vector<std::uint32_t> Children(std::uint32_t node) const;
    // Whether an expansion still waits for its database.
    bool Loading() const { return loading_ > 0; }

    QMenu* PopupMenu() const { return menu_; }
    // Sets the menu entries for the focused and selected nodes.
    void UpdatePopupMenu();
    void ConnectFocused();
    void DisconnectFocused();
    void CopySelection();
    std::function<void()> OnChooseItems;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class TDatabaseTreeModel;
    struct TNode {
        std::uint32_t parent = 0;
        Ref<IDatabase> database;
        TDatabaseTreeNodeType type = ntRoot;
        std::string caption;
        TTimeValue duration{};
        bool expectChildren = false;
        std::string data;
        std::vector<std::uint32_t> children;
        // Counts the node's expansions: an answer for an older one is dropped.
        std::uint32_t generation = 0;
    };
    const TNode& Node(std::uint32_t id) const;
    TNode& Node(std::uint32_t id);
    int RowOf(std::uint32_t id) const;
    void DeleteChildren(std::uint32_t id);
    void Expand(const QModelIndex& index);
    void HandleMessage(const Ref<IBaseMessage>& message);
    void SubscribeDatabases(bool subscribe);

    IInstanceData* instance_;
    TDatabaseTreeModel model_;
    std::map<std::uint32_t, TNode> nodes_;
    std::uint32_t nextID_ = 1;
    std::unique_ptr<TVCLMessageQueue> queue_;
    std::vector<Ref<IDatabase>> subscribed_;
    Ref<IPlaylist> selection_;
    QMenu* menu_;
    QAction* miConnect_;
    QAction* miDisconnect_;
    QAction* miCopy_;
    int loading_ = 0;
    bool inserting_ = false;
    std::unique_ptr<TBrowserWorker> worker_;
};

// The database tree as a page.
class TBaseDatabaseBrowserForm : public TBaseVTBrowserForm {
public:
    TBaseDatabaseBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TDatabaseTreeView* View() const { return view_; }
    int GetImageIndex() const override { return 4; }
    Ref<IPlaylist> GetSelectedItems() override;

private:
    TDatabaseTreeView* view_;
};

class TDatabaseBrowserForm final : public TBaseDatabaseBrowserForm {
public:
    ONDAVERA_FORM_CLASS("DatabaseBrowser", "Database")
    TDatabaseBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TDatabaseBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);
    void Refresh() override;
};

// The stored playlist of one database for a date and hour.
class TDatabasePlaylistBrowserForm final : public TBasePlaylistBrowserForm {
public:
    ONDAVERA_FORM_CLASS("DatabasePlaylistBrowser", "Database Playlist")
    TDatabasePlaylistBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TDatabasePlaylistBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);
    ~TDatabasePlaylistBrowserForm() override;

    int GetImageIndex() const override { return 4; }
    // Shows the slot's playlist once the database answers; an answer for a slot no longer
    // shown is dropped.
    void SetSlot(TDateTime iValue);
    TDateTime Slot() const { return slot_; }
    // Whether a playlist is still being fetched.
    bool Loading() const { return pending_ > 0; }

    void LoadIntoPlaylist();
    void AppendToPlaylist();
    void InsertIntoPlaylist();
    void CopyToClipboard();

    QComboBox* CbDatabaseID() const { return cbDatabaseID_; }
    QComboBox* CbPlaylistHour() const { return cbPlaylistHour_; }
    QDateEdit* DtpPlaylistDate() const { return dtpPlaylistDate_; }
    QToolButton* BtnPrevious() const { return btnPrevious_; }
    QToolButton* BtnNext() const { return btnNext_; }
    QToolButton* BtnMenu() const { return btnMenu_; }
    QLabel* LblErrorMessage() const { return lblErrorMessage_; }
    QMenu* MnuActions() const { return mnuActions_; }

private:
    void SlotChosen();

    TDateTime slot_{};
    std::uint64_t request_ = 0;
    int pending_ = 0;
    bool showing_ = false;
    QComboBox* cbDatabaseID_;
    QDateEdit* dtpPlaylistDate_;
    QToolButton* btnPrevious_;
    QComboBox* cbPlaylistHour_;
    QToolButton* btnNext_;
    QToolButton* btnMenu_;
    QLabel* lblErrorMessage_;
    QMenu* mnuActions_;
    std::unique_ptr<TBrowserWorker> worker_;
};

// A text search over one or all connected databases, collecting the results.
class TDatabaseSearchBrowserForm final : public TBasePlaylistBrowserForm {
public:
    ONDAVERA_FORM_CLASS("DatabaseSearchBrowser", "Database Search")
    TDatabaseSearchBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TDatabaseSearchBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);
    ~TDatabaseSearchBrowserForm() override;

    int GetImageIndex() const override { return 4; }
    void Search();
    // Ends every running search; what was found stays.
    void StopSearch();
    void UpdateSearchState();
    bool Searching() const { return searching_; }
    int MinChars() const { return minChars_; }

    QGroupBox* GbSearch() const { return gbSearch_; }
    QComboBox* CbDatabaseID() const { return cbDatabaseID_; }
    QLineEdit* EdRequest() const { return edRequest_; }
    QPushButton* BtnSearch() const { return btnSearch_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int minChars_ = 0;
    bool searching_ = false;
    // Searches asked for but not yet started by their database.
    int starting_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<Ref<IDatabaseSearchHandler>> searchHandlers_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    QGroupBox* gbSearch_;
    QComboBox* cbDatabaseID_;
    QLineEdit* edRequest_;
    QPushButton* btnSearch_;
    std::unique_ptr<TBrowserWorker> worker_;
};

} // namespace ondavera
