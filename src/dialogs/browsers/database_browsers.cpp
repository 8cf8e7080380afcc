/*
 * Builds browser pages for databases: a lazily loaded tree, the playlist scheduled for a chosen
 * date and hour, and a search across databases. Slow database calls are posted to a worker; each
 * job returns a closure that brings the result into the widgets. Since the user may have moved on
 * by then, the tree, playlist and search each keep a counter (generation, request_, generation_)
 * that is raised on every new action, and an answer carrying an older number is dropped. The tree
 * model holds no data of its own but reads the view's node map. Destructors release the worker
 * first, then subscriptions and queues.
 */
#include "dialogs/browsers/database_browsers.h"

#include "core/instance/database_list.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"
#include "core/services/engine_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/window_queue.h"
#include "gui/lists/list_tree_view.h"
#include "gui/lists/text_playlist_view.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/playlists/playlist.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDrag>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ondavera {

namespace {

// Takes a snapshot of the instance's database list as owning references, or an empty vector if
// there is no list. The combo boxes below are filled in this order, and their indexes are later
// used as positions in a fresh snapshot.
std::vector<Ref<IDatabase>> Databases(IInstanceData* instance) {
    std::vector<Ref<IDatabase>> out;
    if (Ref<IDatabaseList> list = instance->GetDatabases()) {
        for (int i = 0; i < list->GetCount(); ++i) {
            out.push_back(list->GetItem(i));
        }
    }
    return out;
}

QString Tr(const char* text) {
    return QString::fromStdString(Translate(text));
}

// An alias without an image gives an empty icon, so the cell is simply drawn without one.
QIcon DatabaseIcon(const char* alias) {
    const QImage& image = PNGStore().GetSizedPNG(alias, 16);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// What a database adds below the node being expanded, collected on the worker thread.
// Handle 1 stands for that node; what is added gets 2, 3 and so on.
class TCollectedTree final : public TInterfacedObject, public virtual IDatabaseTree {
public:
    // For added entries, parent is a handle within this collection. The first entry is the
    // exception: Expand copies it from the view's node, so its parent is an id in the view.
    struct TEntry {
        std::uint32_t parent = 0;
        Ref<IDatabase> database;
        TDatabaseTreeNodeType type = ntRoot;
        std::string caption;
        bool expectChildren = false;
        TTimeValue duration{};
        std::string data;
    };
    // The expanded node takes position 0 and so answers to handle 1, the handle that Expand passes
    // to FillDatabaseTree.
    explicit TCollectedTree(TEntry top) { entries.push_back(std::move(top)); }

    std::uint32_t AddNode(std::uint32_t iParent, const Ref<IDatabase>& iDatabase, TDatabaseTreeNodeType iNodeType,
                          const std::string& iCaption, bool iExpectChildren, TTimeValue iDuration,
                          const std::string& iData) override {
        // Called only for its check: an unknown parent throws before anything is stored. A parent
        // therefore always stands before its children in entries, which the merge in Expand relies
        // on.
        Entry(iParent);
        entries.push_back({iParent, iDatabase, iNodeType, iCaption, iExpectChildren, iDuration, iData});
        // The size after the insertion is the new handle: with only the top entry present, the
        // first added node makes two entries and gets handle 2.
        return static_cast<std::uint32_t>(entries.size());
    }
    std::uint32_t GetNodeParent(std::uint32_t iNode) override { return Entry(iNode).parent; }
    std::string GetNodeCaption(std::uint32_t iNode) override { return Entry(iNode).caption; }
    TTimeValue GetNodeDuration(std::uint32_t iNode) override { return Entry(iNode).duration; }
    TDatabaseTreeNodeType GetNodeType(std::uint32_t iNode) override { return Entry(iNode).type; }
    bool GetNodeExpectChildren(std::uint32_t iNode) override { return Entry(iNode).expectChildren; }
    std::string GetDataOfNode(std::uint32_t iNode) override { return Entry(iNode).data; }

    std::vector<TEntry> entries;

private:
    // Handles run from 1 to the number of entries, one more than the vector position. Handle 0 and
    // handles not yet given out throw instead of reading outside the vector.
    const TEntry& Entry(std::uint32_t handle) const {
        if (handle < 1 || handle > entries.size()) {
            throw EOndavera("Invalid tree node.");
        }
        return entries[handle - 1];
    }
};

// Day 0 is 30 December 1899 and the fraction is the time of day. For 2.75 the floor is 2, which
// gives 1 January 1900; the 0.75 is dropped here and read separately as the hour.
QDate DateOf(TDateTime value) {
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(value.Value)));
}

// Inverse of DateOf for whole days: 1 January 1900 gives 2.0, to which SlotChosen adds the hour as
// a fraction.
double DaysOf(const QDate& date) {
    return static_cast<double>(QDate(1899, 12, 30).daysTo(date));
}

} // namespace

// ---- tree model ----

TDatabaseTreeModel::TDatabaseTreeModel(TDatabaseTreeView& view) : view_(view) {}

// Each index carries the node id as its internal id, and id 0 stands for the invisible root. The
// id is looked up again on each call, so an index to a node that has since been deleted yields an
// invalid index rather than a dangling pointer.
QModelIndex TDatabaseTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const std::uint32_t parentID = parent.isValid() ? static_cast<std::uint32_t>(parent.internalId()) : 0;
    auto found = view_.nodes_.find(parentID);
    if (found == view_.nodes_.end() || row < 0 || row >= static_cast<int>(found->second.children.size())) {
        return {};
    }
    return createIndex(row, column, static_cast<quintptr>(found->second.children[static_cast<std::size_t>(row)]));
}

// Nodes directly below id 0 are top level, and Qt expects an invalid index as their parent. Other
// parents are reported in column 0, the column that carries children.
QModelIndex TDatabaseTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) {
        return {};
    }
    auto found = view_.nodes_.find(static_cast<std::uint32_t>(child.internalId()));
    if (found == view_.nodes_.end() || found->second.parent == 0) {
        return {};
    }
    return createIndex(view_.RowOf(found->second.parent), 0, static_cast<quintptr>(found->second.parent));
}

// Only column 0 has children; without this check the duration cells would appear to have subtrees
// as well.
int TDatabaseTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) {
        return 0;
    }
    auto found = view_.nodes_.find(parent.isValid() ? static_cast<std::uint32_t>(parent.internalId()) : 0);
    return found == view_.nodes_.end() ? 0 : static_cast<int>(found->second.children.size());
}

// A node that expects children shows an expander before they are loaded; opening it is what
// triggers the load. Node 0 can be read with at() because the view creates it before it attaches
// the model.
bool TDatabaseTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return !view_.nodes_.at(0).children.empty();
    }
    if (parent.column() > 0) {
        return false;
    }
    auto found = view_.nodes_.find(static_cast<std::uint32_t>(parent.internalId()));
    return found != view_.nodes_.end() && (!found->second.children.empty() || found->second.expectChildren);
}

QVariant TDatabaseTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    auto found = view_.nodes_.find(static_cast<std::uint32_t>(index.internalId()));
    if (found == view_.nodes_.end()) {
        return {};
    }
    const auto& node = found->second;
    if (role == Qt::DisplayRole) {
        if (index.column() == 0) {
            return QString::fromStdString(node.caption);
        }
        // Durations are stored in TTimeValue units and have to be scaled to seconds before
        // formatting.
        return QString::fromStdString(DurationCellText(node.duration.count() / TimeValuesPerSecond));
    }
    if (role == Qt::TextAlignmentRole && index.column() == 1) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        switch (node.type) {
        // The state is asked for at paint time and not stored in the node, so a dataChanged signal
        // is enough to change the icon. A root without a database is shown as disconnected.
        case ntRoot: {
            const TDatabaseState state = node.database ? node.database->GetState() : dsDisconnected;
            return DatabaseIcon(state == dsConnected    ? "dbicon_database"
                                : state == dsConnecting ? "dbicon_connecting"
                                                        : "dbicon_disabled");
        }
        case ntItem:
            return DatabaseIcon("dbicon_item");
        case ntText:
            return {};
        case ntFolderRoot:
            return DatabaseIcon("dbicon_folderroot");
        case ntArtistRoot:
            return DatabaseIcon("dbicon_artists");
        case ntAttributeRoot:
            return DatabaseIcon("dbicon_attributes");
        case ntTypeRoot:
            return DatabaseIcon("dbicon_types");
        default:
            return DatabaseIcon("dbicon_folder");
        }
    }
    return {};
}

QVariant TDatabaseTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return section == 0 ? Tr("Item") : Tr("Duration");
    }
    if (role == Qt::TextAlignmentRole && section == 1) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags TDatabaseTreeModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

// ---- tree view ----

TDatabaseTreeView::TDatabaseTreeView(QWidget* parent, IInstanceData* instance)
    : QTreeView(parent), instance_(instance), model_(*this) {
    // The root must exist before setModel, because the view starts querying the model at once and
    // hasChildren reads node 0 without checking for it.
    nodes_[0] = TNode{};
    setModel(&model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setAcceptDrops(false);
    // All rows have the same height, which lets Qt skip measuring each one in a large tree.
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->resizeSection(0, 190);
    header()->resizeSection(1, 54);

    menu_ = new QMenu(this);
    miConnect_ = menu_->addAction(Tr("Connect"), this, Guarded("Connect", [this](bool) { ConnectFocused(); }));
    miDisconnect_ = menu_->addAction(Tr("Disconnect"), this, Guarded("Disconnect", [this](bool) { DisconnectFocused(); }));
    menu_->addSeparator();
    miCopy_ = menu_->addAction(Tr("Copy"), this, Guarded("Copy", [this](bool) { CopySelection(); }));
    miCopy_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));

    connect(this, &QTreeView::expanded, this, Guarded("Expand", [this](const QModelIndex& index) { Expand(index); }));
    // Collapsing throws the children away, so the next expansion asks the database afresh. Raising
    // the generation first makes a load still under way for this node go unused when it answers.
    connect(this, &QTreeView::collapsed, this, Guarded("Collapse", [this](const QModelIndex& index) {
                const std::uint32_t id = NodeOf(index);
                if (id != 0) {
                    ++Node(id).generation;
                    DeleteChildren(id);
                }
            }));
    // Only items are chosen by a double click; on other nodes it is left to the tree's normal
    // expanding and collapsing.
    connect(this, &QAbstractItemView::doubleClicked, this, Guarded("DoubleClick", [this](const QModelIndex& index) {
                const std::uint32_t id = NodeOf(index);
                if (id != 0 && Node(id).type == ntItem && OnChooseItems) {
                    OnChooseItems();
                }
            }));
    // The cached playlist describes one particular selection, so it is dropped as soon as that
    // changes.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selection_ = nullptr; });

    // The queue has to exist before SubscribeDatabases, which registers each database with it.
    queue_ = CreateWindowQueue(instance, "TDatabaseTreeView",
                               [this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
    SubscribeDatabases(true);
    worker_ = std::make_unique<TBrowserWorker>();
}

// Jobs on the worker hold a plain pointer to this view, so the worker is released while the nodes
// and the queue still exist. Unsubscribing needs the queue, which therefore goes last.
TDatabaseTreeView::~TDatabaseTreeView() {
    worker_.reset();
    SubscribeDatabases(false);
    queue_.reset();
}

// Keeps the databases it subscribed to, so that unsubscribing addresses exactly those objects even
// if the instance's list has changed in the meantime.
void TDatabaseTreeView::SubscribeDatabases(bool subscribe) {
    if (subscribe) {
        // Databases added later send nothing to this tree.
        subscribed_ = Databases(instance_);
    }
    for (const Ref<IDatabase>& database : subscribed_) {
        if (subscribe) {
            queue_->Subscribe(database.get());
        } else {
            queue_->Unsubscribe(database.get());
        }
    }
    if (!subscribe) {
        subscribed_.clear();
    }
}

// Looks up a node that is expected to exist and throws for an unknown id. Code that must cope with
// deleted nodes, such as the answer in Expand, searches nodes_ itself.
const TDatabaseTreeView::TNode& TDatabaseTreeView::Node(std::uint32_t id) const {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) {
        throw EOndavera("Invalid tree node.");
    }
    return found->second;
}

// Reuses the const lookup. Casting const away is valid because this overload is only reached
// through a non-const view.
TDatabaseTreeView::TNode& TDatabaseTreeView::Node(std::uint32_t id) {
    return const_cast<TNode&>(static_cast<const TDatabaseTreeView*>(this)->Node(id));
}

// Rows are not stored in the nodes but found by searching the parent's child list, so they stay
// right after insertions and deletions. The cost grows with the number of siblings.
int TDatabaseTreeView::RowOf(std::uint32_t id) const {
    const auto& siblings = Node(Node(id).parent).children;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i] == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// An invalid index maps to id 0, which callers treat as no node.
std::uint32_t TDatabaseTreeView::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<std::uint32_t>(index.internalId()) : 0;
}

// Counterpart of NodeOf. Id 0 gives an invalid index, which is how Qt names the invisible root
// when rows are inserted or removed at top level; a deleted id gives the same.
QModelIndex TDatabaseTreeView::IndexOf(std::uint32_t node, int column) const {
    if (node == 0 || nodes_.find(node) == nodes_.end()) {
        return {};
    }
    return model_.createIndex(RowOf(node), column, static_cast<quintptr>(node));
}

std::vector<std::uint32_t> TDatabaseTreeView::Children(std::uint32_t node) const {
    return Node(node).children;
}

// Appends a node as the last child of its parent and returns its id. Ids come from a counter that
// deletions do not wind back, so an id held by a late answer is not handed to a newer node.
std::uint32_t TDatabaseTreeView::AddNode(std::uint32_t iParent, const Ref<IDatabase>& iDatabase,
                                         TDatabaseTreeNodeType iNodeType, const std::string& iCaption,
                                         bool iExpectChildren, TTimeValue iDuration, const std::string& iData) {
    // Throws on an unknown parent before beginInsertRows; failing between the begin and end calls
    // would leave the view waiting for an insertion that never finishes.
    TNode& parent = Node(iParent);
    const int row = static_cast<int>(parent.children.size());
    const std::uint32_t id = nextID_++;
    // Qt must be told of the new row before the data changes. Row and count are the same here:
    // with three children present the new one gets row 3.
    model_.beginInsertRows(IndexOf(iParent), row, row);
    TNode node;
    node.parent = iParent;
    node.database = iDatabase;
    node.type = iNodeType;
    node.caption = iCaption;
    node.duration = iDuration;
    node.expectChildren = iExpectChildren;
    node.data = iData;
    nodes_[id] = std::move(node);
    // The parent is looked up afresh, so nothing depends on the earlier reference outliving the
    // insertion into nodes_.
    Node(iParent).children.push_back(id);
    model_.endInsertRows();
    return id;
}

std::uint32_t TDatabaseTreeView::GetNodeParent(std::uint32_t iNode) {
    return Node(iNode).parent;
}

std::string TDatabaseTreeView::GetNodeCaption(std::uint32_t iNode) {
    return Node(iNode).caption;
}

TTimeValue TDatabaseTreeView::GetNodeDuration(std::uint32_t iNode) {
    return Node(iNode).duration;
}

TDatabaseTreeNodeType TDatabaseTreeView::GetNodeType(std::uint32_t iNode) {
    return Node(iNode).type;
}

bool TDatabaseTreeView::GetNodeExpectChildren(std::uint32_t iNode) {
    return Node(iNode).expectChildren;
}

std::string TDatabaseTreeView::GetDataOfNode(std::uint32_t iNode) {
    return Node(iNode).data;
}

// Removes the whole subtree below a node but keeps the node itself; id 0 empties the tree. Qt is
// told only about the direct children, since their descendants vanish with them.
void TDatabaseTreeView::DeleteChildren(std::uint32_t id) {
    TNode& node = Node(id);
    if (node.children.empty()) {
        return;
    }
    model_.beginRemoveRows(IndexOf(id), 0, static_cast<int>(node.children.size()) - 1);
    // The child list is emptied before any node is erased, so the parent never lists a missing id.
    // Erasing uses a work list instead of recursion: with children 6 and 7, and 8 below 7, it
    // takes 7, adds 8, takes 8 and ends with 6.
    std::vector<std::uint32_t> doomed = std::move(node.children);
    node.children.clear();
    while (!doomed.empty()) {
        const std::uint32_t child = doomed.back();
        doomed.pop_back();
        auto found = nodes_.find(child);
        if (found != nodes_.end()) {
            doomed.insert(doomed.end(), found->second.children.begin(), found->second.children.end());
            nodes_.erase(found);
        }
    }
    model_.endRemoveRows();
    // A selected folder contributes the items below it, so deleting nodes can change the result
    // even where the selection stays the same.
    selection_ = nullptr;
}

// Replaces the tree by one top node for each database in the current list. Only those connected at
// this moment are marked as expecting children, because Expand refuses to load from the others.
void TDatabaseTreeView::Rebuild() {
    DeleteChildren(0);
    for (const Ref<IDatabase>& database : Databases(instance_)) {
        AddNode(0, database, ntRoot, database->GetCaption(), database->GetState() == dsConnected, TTimeValue{}, {});
    }
}

// Reloads the children of a node: drops the old ones, lets the database fill a separate collection
// on the worker, and copies that into the tree when the answer arrives. It runs when the user
// opens a node and again from HandleMessage after a reset.
void TDatabaseTreeView::Expand(const QModelIndex& index) {
    const std::uint32_t id = NodeOf(index);
    if (id == 0) {
        return;
    }
    DeleteChildren(id);
    TNode& node = Node(id);
    // The number is taken after raising it, so it belongs to this load alone. A later expansion,
    // collapse or reset raises it again and so invalidates this load.
    const std::uint32_t generation = ++node.generation;
    Ref<IDatabase> database = node.database;
    // Nothing can be loaded without a connection, so the node is closed again instead of standing
    // open and empty.
    if (!database || database->GetState() != dsConnected) {
        collapse(index);
        return;
    }
    // The job gets copies of the node's fields, because nodes_ may change on the GUI thread while
    // the database is working.
    TDatabaseNodeData data;
    data.NodeType = node.type;
    data.Caption = node.caption;
    data.Duration = node.duration;
    data.ExpectChildren = node.expectChildren;
    data.Data = node.data;
    TCollectedTree::TEntry top{node.parent, database, node.type, node.caption, node.expectChildren, node.duration,
                               node.data};
    ++loading_;
    // The database may run SQL for this: on the worker, never on the GUI thread.
    worker_->Post([this, id, generation, database, data, top]() -> std::function<void()> {
        auto collected = MakeRef<TCollectedTree>(top);
        std::string error;
        try {
            database->FillDatabaseTree(Ref<IDatabaseTree>(collected.get()), 1, data);
        } catch (const std::exception& e) {
            // Only the text is kept for the answer. Entries collected before the failure remain
            // and are still shown.
            error = e.what();
        }
        return [this, id, generation, collected, error] {
            // Counted down before the check for stale answers, so that dropped loads are balanced
            // too.
            --loading_;
            auto found = nodes_.find(id);
            // Two cases make the answer useless: the node has been deleted, or it was collapsed,
            // reloaded or reset after this load began.
            if (found == nodes_.end() || found->second.generation != generation) {
                return;
            }
            // Translates collected handles into ids of the view. Say entry A has parent 1 and
            // entry B has parent 2: ids[1] is the expanded node, A is added below it and stored in
            // ids[2], and B is then added below ids[2]. Position 0 stays unused since handles
            // start at 1.
            std::vector<std::uint32_t> ids(collected->entries.size() + 1, 0);
            ids[1] = id;
            for (std::size_t i = 1; i < collected->entries.size(); ++i) {
                const auto& e = collected->entries[i];
                ids[i + 1] = AddNode(ids[e.parent], e.database, e.type, e.caption, e.expectChildren, e.duration,
                                     e.data);
            }
            // An empty result closes the node. This passes through the collapse handler, which
            // raises the generation once more.
            if (Node(id).children.empty()) {
                collapse(IndexOf(id));
            }
            // Reported last, so the tree is already in its final state when the failure is
            // announced.
            if (!error.empty()) {
                ReportGuiFailure("Expand", error);
            }
        };
    });
}

// Reacts to messages from the databases: a plain change only repaints the database's row, while a
// reset or disconnection also discards its loaded children. Messages of other types are ignored.
void TDatabaseTreeView::HandleMessage(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    const bool reset = type == "DATABASE_RESET" || type == "DATABASE_DISCONNECTED";
    if (type != "DATABASE_CHANGE" && !reset) {
        return;
    }
    // Loops over a copy of the ids, so changes made to the tree inside the loop cannot disturb the
    // iteration.
    for (std::uint32_t id : std::vector<std::uint32_t>(Node(0).children)) {
        Ref<IDatabase> database = Node(id).database;
        if (!database || database->GetObjectID() != message->GetSender()) {
            continue;
        }
        const QModelIndex index = IndexOf(id);
        if (reset) {
            // Must be read before the children go, because it decides whether they are loaded
            // again.
            const bool wasExpanded = isExpanded(index);
            // Raised even if the node is not expanded again, so a load begun before the reset
            // cannot bring back old children.
            ++Node(id).generation;
            DeleteChildren(id);
            if (wasExpanded) {
                // Called directly instead of waiting for the expanded signal. If the database is
                // no longer connected, Expand collapses the node.
                Expand(index);
            }
        }
        // Spans both columns, so the state icon is fetched again along with the rest of the row.
        emit model_.dataChanged(index, IndexOf(id, 1));
    }
    viewport()->update();
}

// Turns the selected rows into a temporary playlist and caches it until the selection changes or
// nodes are deleted. Folders contribute the items loaded below them at any depth; a folder that
// was not expanded contributes nothing.
Ref<IPlaylist> TDatabaseTreeView::GetSelectedItems() {
    // An empty cached list is not reused: nodes loaded since then may now supply items although
    // the selection is the same.
    if (selection_ && selection_->GetCount() > 0) {
        return selection_;
    }
    Ref<IPlaylist> playlist = instance_->GetFactory()->CreateTemporaryPlaylist();
    // Asking for column 0 gives one index for each selected row, although both cells of a row are
    // selected.
    for (const QModelIndex& row : selectionModel()->selectedRows(0)) {
        std::vector<std::uint32_t> stack{NodeOf(row)};
        while (!stack.empty()) {
            const std::uint32_t id = stack.back();
            stack.pop_back();
            auto found = nodes_.find(id);
            if (found == nodes_.end()) {
                continue;
            }
            const TNode& node = found->second;
            if (node.type == ntItem && node.database) {
                playlist->Add(Ref<IInterface>(node.database->CreatePlaylistItem(node.data)));
            }
            // Children go onto the stack in reverse, so they come off in display order: for a and
            // b, b is pushed first and a is visited first. A child's own subtree is finished
            // before its next sibling.
            stack.insert(stack.end(), node.children.rbegin(), node.children.rend());
        }
    }
    selection_ = playlist;
    return playlist;
}

// Has to build the playlist to know whether it holds anything; the result is cached, so a
// following GetData for the same selection gets it without building it again.
bool TDatabaseTreeView::SupportsData(const TGUID& iGUID) {
    return iGUID == InterfaceTraits<IPlaylist>::iid && GetSelectedItems()->GetCount() > 0;
}

Ref<IPersistentList> TDatabaseTreeView::GetData(const TGUID& iGUID) {
    if (iGUID != InterfaceTraits<IPlaylist>::iid) {
        throw EOndavera(Translate("Invalid data type"));
    }
    return Ref<IPersistentList>(GetSelectedItems().get());
}

// A drag starts only if the current node is an item or has an item among its direct children;
// deeper levels are not examined. What is offered comes from the whole selection, since the drag
// data refers to this view.
void TDatabaseTreeView::startDrag(Qt::DropActions) {
    const std::uint32_t id = NodeOf(currentIndex());
    if (id == 0) {
        return;
    }
    bool items = Node(id).type == ntItem;
    for (std::uint32_t child : Node(id).children) {
        items = items || Node(child).type == ntItem;
    }
    if (!items) {
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(new TListDragData(this));
    drag->exec(Qt::CopyAction);
}

bool TDatabaseTreeView::event(QEvent* event) {
    // Accepting a ShortcutOverride makes Qt deliver the key to this widget as an ordinary key
    // press, so the menu's key wins over a window shortcut with the same combination. The menu is
    // then run from keyPressEvent.
    if (event->type() == QEvent::ShortcutOverride) {
        bool taken = false;
        RunGuarded("Key", [&] {
            taken = MenuTakesKey(*menu_, static_cast<QKeyEvent&>(*event), [this] { UpdatePopupMenu(); });
        });
        if (taken) {
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

// Keys are offered to the popup menu first, then Enter chooses the selection, and the rest goes to
// the tree's own navigation.
void TDatabaseTreeView::keyPressEvent(QKeyEvent* event) {
    bool used = false;
    RunGuarded("Key", [&] { used = MenuFiresKey(*menu_, *event, [this] { UpdatePopupMenu(); }); });
    if (used) {
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && selectionModel()->hasSelection()) {
        RunGuarded("Enter", [this] {
            if (OnChooseItems) {
                OnChooseItems();
            }
        });
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Adapts the menu to the focused node and the selection. Connect and Disconnect appear only on a
// database's top node, and a database that is still connecting shows Disconnect, which allows the
// attempt to be ended.
void TDatabaseTreeView::UpdatePopupMenu() {
    const std::uint32_t id = NodeOf(currentIndex());
    const bool database = id != 0 && Node(id).type == ntRoot && Node(id).database;
    const TDatabaseState state = database ? Node(id).database->GetState() : dsDisconnected;
    miConnect_->setVisible(database && state == dsDisconnected);
    miDisconnect_->setVisible(database && state != dsDisconnected);
    bool items = false;
    for (const QModelIndex& row : selectionModel()->selectedRows(0)) {
        items = items || Node(NodeOf(row)).type == ntItem;
    }
    // Copy needs an item among the selected rows themselves; a selected folder does not enable it.
    miCopy_->setEnabled(items);
}

void TDatabaseTreeView::contextMenuEvent(QContextMenuEvent* event) {
    UpdatePopupMenu();
    menu_->popup(event->globalPos());
}

void TDatabaseTreeView::ConnectFocused() {
    const std::uint32_t id = NodeOf(currentIndex());
    if (id == 0 || !Node(id).database) {
        return;
    }
    // Catches only what the call itself throws; the connection is established asynchronously,
    // after it returns.
    try {
        Node(id).database->ConnectAsync();
    } catch (const std::exception& e) {
        MessageDlgEx(FormatTr("Error connecting to database: %s", std::string(e.what())), mtError, "", {"OK"}, 0, 0);
    }
}

void TDatabaseTreeView::DisconnectFocused() {
    const std::uint32_t id = NodeOf(currentIndex());
    if (id != 0 && Node(id).database) {
        Node(id).database->Disconnect();
    }
}

void TDatabaseTreeView::CopySelection() {
    CopyPlaylistToClipboard(GetSelectedItems());
}

// ---- database page ----

TBaseDatabaseBrowserForm::TBaseDatabaseBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TBaseVTBrowserForm(owner, std::move(caption), instance) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new TDatabaseTreeView(this, instance);
    layout->addWidget(view_);
    // Double click and Enter in the tree both arrive here and are passed on as the page's choice.
    view_->OnChooseItems = [this] { ChooseItems(0); };
    SetTree(view_);
    // The view's constructor leaves the tree empty, so the page fills it.
    view_->Rebuild();
}

Ref<IPlaylist> TBaseDatabaseBrowserForm::GetSelectedItems() {
    return view_->GetSelectedItems();
}

TDatabaseBrowserForm::TDatabaseBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TBaseDatabaseBrowserForm(owner, std::move(caption), instance) {}

TDatabaseBrowserForm::TDatabaseBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance)
    : TDatabaseBrowserForm(owner, Attribute(node, "Caption"), instance) {}

// Every node is replaced, so branches that were open have to be expanded again.
void TDatabaseBrowserForm::Refresh() {
    View()->Rebuild();
}

// ---- database playlist page ----

TDatabasePlaylistBrowserForm::TDatabasePlaylistBrowserForm(QWidget* owner, std::string caption,
                                                           IInstanceData* instance)
    : TBasePlaylistBrowserForm(owner, std::move(caption), instance, instance->GetFactory()->CreatePlaylist()) {
    auto* pnlTop = new QWidget(this);
    pnlTop->setObjectName("pnlTop");
    auto* top = new QVBoxLayout(pnlTop);
    top->setContentsMargins(2, 2, 2, 2);
    top->setSpacing(2);
    cbDatabaseID_ = new QComboBox(pnlTop);
    cbDatabaseID_->setObjectName("cbDatabaseID");
    top->addWidget(cbDatabaseID_);
    auto* pnlTopBottom = new QWidget(pnlTop);
    pnlTopBottom->setObjectName("pnlTopBottom");
    auto* row = new QHBoxLayout(pnlTopBottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    dtpPlaylistDate_ = new QDateEdit(pnlTopBottom);
    dtpPlaylistDate_->setObjectName("dtpPlaylistDate");
    dtpPlaylistDate_->setCalendarPopup(true);
    row->addWidget(dtpPlaylistDate_, 1);
    auto tool = [&](const char* name, const char* icon) {
        auto* b = new QToolButton(pnlTopBottom);
        b->setObjectName(name);
        SetSpeedButtonPNG(b, icon);
        return b;
    };
    btnPrevious_ = tool("btnPrevious", "nuvola__16x16__actions__1leftarrow");
    row->addWidget(btnPrevious_);
    cbPlaylistHour_ = new QComboBox(pnlTopBottom);
    cbPlaylistHour_->setObjectName("cbPlaylistHour");
    // Exactly 24 entries from midnight on, so the combo index is the hour itself. SlotChosen and
    // SetSlot both depend on this; the text is only a label in the system's time format.
    for (int hour = 0; hour < 24; ++hour) {
        cbPlaylistHour_->addItem(QLocale::system().toString(QTime(hour, 0), QLocale::ShortFormat));
    }
    row->addWidget(cbPlaylistHour_);
    btnNext_ = tool("btnNext", "nuvola__16x16__actions__1rightarrow");
    row->addWidget(btnNext_);
    btnMenu_ = tool("btnMenu", "nuvola__16x16__actions__misc");
    row->addWidget(btnMenu_);
    top->addWidget(pnlTopBottom);

    lblErrorMessage_ = new QLabel(this);
    lblErrorMessage_->setObjectName("lblErrorMessage");
    lblErrorMessage_->setWordWrap(true);
    lblErrorMessage_->hide();
    // The cast relies on the base page having installed a vertical layout. The controls go above
    // what it already contains and the error text goes below.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    outer->insertWidget(0, pnlTop);
    outer->addWidget(lblErrorMessage_);

    mnuActions_ = new QMenu(this);
    mnuActions_->setObjectName("mnuActions");
    mnuActions_->addAction(Tr("Load into playlist"), this, Guarded("Load", [this](bool) { LoadIntoPlaylist(); }));
    QAction* miInsert =
        mnuActions_->addAction(Tr("Insert into playlist"), this, Guarded("Insert", [this](bool) { InsertIntoPlaylist(); }));
    miInsert->setVisible(false);
    mnuActions_->addAction(Tr("Append to playlist"), this, Guarded("Append", [this](bool) { AppendToPlaylist(); }));
    mnuActions_->addSeparator();
    mnuActions_->addAction(Tr("Copy to clipboard"), this, Guarded("Copy", [this](bool) { CopyToClipboard(); }));

    View()->header()->setSectionHidden(TTextPlaylistTreeView::colTime, true);
    View()->header()->setSectionResizeMode(TTextPlaylistTreeView::colTitle, QHeaderView::Stretch);
    // Filled before the signals are connected, so that adding entries does not start loads.
    // Positions match Databases(), which SetSlot uses to find the chosen one.
    for (const Ref<IDatabase>& database : Databases(instance)) {
        cbDatabaseID_->addItem(QString::fromStdString(database->GetCaption()));
    }
    // With no databases the index is -1, and SetSlot then leaves the list empty.
    cbDatabaseID_->setCurrentIndex(cbDatabaseID_->count() > 0 ? 0 : -1);
    // Must exist before the first SetSlot, which posts the load to it.
    worker_ = std::make_unique<TBrowserWorker>();

    // Another database keeps the date and hour and loads that same slot from the new source.
    connect(cbDatabaseID_, &QComboBox::currentIndexChanged, this,
            Guarded("Database", [this](int) { SetSlot(slot_); }));
    connect(dtpPlaylistDate_, &QDateEdit::dateChanged, this, Guarded("Date", [this](QDate) { SlotChosen(); }));
    connect(cbPlaylistHour_, &QComboBox::currentIndexChanged, this, Guarded("Hour", [this](int) { SlotChosen(); }));
    connect(btnPrevious_, &QToolButton::clicked, this,
            Guarded("Previous", [this](bool) { SetSlot(StepPlaylistSlot(slot_, -1)); }));
    connect(btnNext_, &QToolButton::clicked, this,
            Guarded("Next", [this](bool) { SetSlot(StepPlaylistSlot(slot_, 1)); }));
    connect(btnMenu_, &QToolButton::clicked, this, Guarded("Menu", [this](bool) {
                mnuActions_->popup(btnMenu_->mapToGlobal(QPoint(0, btnMenu_->height())));
            }));
    // The first load, for the hour that is current by the instance's clock. It comes last because
    // it uses the controls, the worker and the error label.
    SetSlot(TruncateToHour(instance->FakeNow()));
}

TDatabasePlaylistBrowserForm::TDatabasePlaylistBrowserForm(QWidget* owner, const Ref<IXMLNode>& node,
                                                           IInstanceData* instance)
    : TDatabasePlaylistBrowserForm(owner, Attribute(node, "Caption"), instance) {}

// Jobs refer to this page, so the worker is released while the members they use still exist.
TDatabasePlaylistBrowserForm::~TDatabasePlaylistBrowserForm() {
    worker_.reset();
}

// Handles a date or hour picked by the user and ignores the signals that SetSlot causes itself.
// Without the guard, moving from 23:00 to midnight of the next day would break halfway: setDate
// fires while the combo still says 23, and that would select 23:00 on the new day.
void TDatabasePlaylistBrowserForm::SlotChosen() {
    if (showing_) {
        return;
    }
    // The hour becomes a fraction of a day: 1 January 1900 at 18:00 is 2 + 18/24 = 2.75. A combo
    // without a current entry reports -1, which counts as midnight.
    SetSlot(TDateTime(DaysOf(dtpPlaylistDate_->date()) + std::max(0, cbPlaylistHour_->currentIndex()) / 24.0));
}

// The single way to change the slot: it brings the controls into line, empties the list and starts
// loading. Date, hour, step buttons and database choice all end up here.
void TDatabasePlaylistBrowserForm::SetSlot(TDateTime iValue) {
    slot_ = NormalizePlaylistSlot(iValue);
    showing_ = true;
    dtpPlaylistDate_->setDate(DateOf(slot_));
    cbPlaylistHour_->setCurrentIndex(PlaylistSlotHour(slot_));
    showing_ = false;
    lblErrorMessage_->hide();
    // What was shown belongs to another slot now.
    Playlist()->Clear();
    const int index = cbDatabaseID_->currentIndex();
    const std::vector<Ref<IDatabase>> databases = Databases(Instance());
    if (index < 0 || index >= static_cast<int>(databases.size())) {
        // Raised although nothing is loaded, so an answer to an earlier request cannot fill the
        // list that has just been cleared.
        ++request_;
        return;
    }
    // Only the latest request may be shown. If the user steps forward three times quickly and gets
    // numbers 5, 6 and 7, the answers to 5 and 6 are discarded whenever they arrive.
    const std::uint64_t request = ++request_;
    ++pending_;
    Ref<IDatabase> database = databases[static_cast<std::size_t>(index)];
    // The job takes its own copy, because slot_ may already have moved on when the worker gets to
    // it.
    const TDateTime slot = slot_;
    worker_->Post([this, request, database, slot]() -> std::function<void()> {
        Ref<IPlaylist> playlist;
        std::string error;
        try {
            playlist = database->GetPlaylist(slot);
        } catch (const std::exception& e) {
            error = e.what();
        }
        return [this, request, playlist, error] {
            // Falls for dropped answers too, so the count covers every load still outstanding.
            --pending_;
            if (request != request_) {
                return;
            }
            // A null playlist counts as a failure even if the database threw nothing.
            if (!error.empty() || !playlist) {
                Playlist()->Clear();
                lblErrorMessage_->setText(QString::fromStdString(FormatTr("Error: %s", error)));
                lblErrorMessage_->show();
                return;
            }
            // The page keeps its own playlist object and takes over the loaded content, so the
            // view stays attached to the same list.
            Playlist()->Assign(Ref<IBaseList>(playlist.get()));
        };
    });
}

namespace {

// The playlist the page's actions go to: the engine's first.
Ref<IPlaybackControl> FirstPlaybackControl(IInstanceData* instance) {
    // Null if there is no engine; callers check the result and then do nothing.
    Ref<IEngine> engine = instance->GetEngine();
    return engine ? engine->GetPlaybackControl(0) : nullptr;
}

} // namespace

void TDatabasePlaylistBrowserForm::LoadIntoPlaylist() {
    if (Ref<IPlaybackControl> control = FirstPlaybackControl(Instance())) {
        control->Copy(Ref<IPersistentList>(Playlist().get()));
    }
}

// Hands over a clone, so the playback control works with a list separate from the one shown on
// this page.
void TDatabasePlaylistBrowserForm::AppendToPlaylist() {
    if (Ref<IPlaybackControl> control = FirstPlaybackControl(Instance())) {
        control->Append(Ref<IBaseList>(Playlist()->Clone().get()));
    }
}

// Unlike loading and appending, this leaves the target to whoever set OnItemsChosen; without a
// handler nothing happens.
void TDatabasePlaylistBrowserForm::InsertIntoPlaylist() {
    if (OnItemsChosen) {
        OnItemsChosen(*this, Playlist(), 0);
    }
}

void TDatabasePlaylistBrowserForm::CopyToClipboard() {
    CopyPlaylistToClipboard(Playlist());
}

// ---- search page ----

TDatabaseSearchBrowserForm::TDatabaseSearchBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TBasePlaylistBrowserForm(owner, std::move(caption), instance, instance->GetFactory()->CreatePlaylist()) {
    gbSearch_ = new QGroupBox(Tr("Search"), this);
    gbSearch_->setObjectName("gbSearch");
    auto* box = new QVBoxLayout(gbSearch_);
    box->setContentsMargins(4, 4, 4, 4);
    cbDatabaseID_ = new QComboBox(gbSearch_);
    cbDatabaseID_->setObjectName("cbDatabaseID");
    box->addWidget(cbDatabaseID_);
    auto* row = new QHBoxLayout;
    edRequest_ = new QLineEdit(gbSearch_);
    edRequest_->setObjectName("edRequest");
    // Enter and Escape typed into the field are caught by this page's eventFilter.
    edRequest_->installEventFilter(this);
    row->addWidget(edRequest_, 1);
    btnSearch_ = new QPushButton(Tr("Go"), gbSearch_);
    btnSearch_->setObjectName("btnSearch");
    row->addWidget(btnSearch_);
    box->addLayout(row);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, gbSearch_);

    View()->header()->setSectionHidden(TTextPlaylistTreeView::colTime, true);
    View()->header()->setSectionHidden(TTextPlaylistTreeView::colIndex, true);
    View()->header()->resizeSection(TTextPlaylistTreeView::colIndex, 30);
    View()->header()->setSectionResizeMode(TTextPlaylistTreeView::colTitle, QHeaderView::Stretch);
    View()->SetAutoSort(true);
    View()->HeaderClicked(TTextPlaylistTreeView::colTitle);
    View()->SetReadOnly(true);
    View()->SetList(Ref<IBaseList>(Playlist().get()));

    // The first entry stands for all databases, which shifts the others by one: the database at
    // position 0 has combo index 1. Search takes this back.
    cbDatabaseID_->addItem(Tr("(All databases)"));
    for (const Ref<IDatabase>& database : Databases(instance)) {
        cbDatabaseID_->addItem(QString::fromStdString(database->GetCaption()));
    }
    cbDatabaseID_->setCurrentIndex(0);
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        // The fallback of 0 means that without the setting a request of any length is accepted,
        // even an empty one.
        minChars_ = config->ReadInteger("gui", "DatabaseSearch", "MinChars", 0);
    }
    // A finished search only prompts a new look at all handlers, since others may still be
    // running.
    queue_ = CreateWindowQueue(instance, "TDatabaseSearchBrowserForm", [this](const Ref<IBaseMessage>& message) {
        if (message->GetMessageType() == "SEARCH_DONE") {
            UpdateSearchState();
        }
    });
    worker_ = std::make_unique<TBrowserWorker>();
    // Decides by the same flag that sets the caption, so a click does what the button says at that
    // moment.
    connect(btnSearch_, &QPushButton::clicked, this, Guarded("Search", [this](bool) {
                if (searching_) {
                    StopSearch();
                } else {
                    Search();
                }
            }));
    UpdateSearchState();
}

TDatabaseSearchBrowserForm::TDatabaseSearchBrowserForm(QWidget* owner, const Ref<IXMLNode>& node,
                                                       IInstanceData* instance)
    : TDatabaseSearchBrowserForm(owner, Attribute(node, "Caption"), instance) {}

// The worker goes first because its answers use the queue and the handler list. The handlers are
// unsubscribed while the queue still exists, then released.
TDatabaseSearchBrowserForm::~TDatabaseSearchBrowserForm() {
    worker_.reset();
    for (const Ref<IDatabaseSearchHandler>& handler : searchHandlers_) {
        queue_->Unsubscribe(handler.get());
    }
    searchHandlers_.clear();
    queue_.reset();
}

// Enter always starts a new search, even while one is running, whereas the button would stop it;
// Escape stops. Returning true consumes the key, so it does not reach a default or cancel button
// of the surrounding window.
bool TDatabaseSearchBrowserForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edRequest_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            RunGuarded("Search", [this] { Search(); });
            return true;
        }
        if (key == Qt::Key_Escape) {
            RunGuarded("Search", [this] { StopSearch(); });
            return true;
        }
    }
    return TBasePlaylistBrowserForm::eventFilter(watched, event);
}

// Starts one job for each connected database that matches the choice, all adding to one fresh
// playlist. Each answer delivers a handler whose activity is then tracked through
// UpdateSearchState.
void TDatabaseSearchBrowserForm::Search() {
    const QString request = edRequest_->text();
    // Checked before StopSearch, so a request that is too short leaves the current search and its
    // results untouched.
    if (request.size() < minChars_) {
        MessageDlgEx(FormatTr("Please enter at least %d characters.", minChars_), mtInformation, "", {"OK"}, 0, 0);
        return;
    }
    StopSearch();
    // The old results are let go on the worker once the searches have started: taking
    // thousands of items out of the shown list one by one held the window for a long moment.
    Ref<IPlaylist> old = ReplacePlaylist(Instance()->GetFactory()->CreatePlaylist());
    const std::vector<Ref<IDatabase>> databases = Databases(Instance());
    const int chosen = cbDatabaseID_->currentIndex();
    const std::string text = request.toStdString();
    // Read after StopSearch has raised it, so these jobs carry the number of the new search.
    const std::uint64_t generation = generation_;
    // Taken after the replacement, so it is the new, empty list. Each job holds the list of its
    // own search, which keeps late hits of an earlier one out of the list now shown.
    Ref<IPlaylist> results = Playlist();
    for (std::size_t i = 0; i < databases.size(); ++i) {
        // Index 0 lets every database through. With index 2 chosen, only position 1 passes.
        if (chosen > 0 && static_cast<int>(i) != chosen - 1) {
            continue;
        }
        Ref<IDatabase> database = databases[i];
        if (database->GetState() != dsConnected) {
            continue;
        }
        // Counts jobs that have not answered yet, so the page already counts as searching before
        // any handler exists.
        ++starting_;
        // A database may search synchronously: started on the worker, never on the GUI thread.
        worker_->Post([this, database, text, results, generation]() -> std::function<void()> {
            Ref<IDatabaseSearchHandler> handler;
            std::string error;
            try {
                handler = database->SearchItems(text, results);
            } catch (const std::exception& e) {
                error = e.what();
            }
            return [this, database, handler, error, generation] {
                // Returns without touching starting_: StopSearch has already set it to zero, and
                // counting down here would take away from the jobs of the newer search.
                if (generation != generation_) {
                    return;
                }
                --starting_;
                if (!error.empty()) {
                    MessageDlgEx(FormatTr("Error searching %s: %s", database->GetCaption(), error), mtError, "",
                                 {"OK"}, 0, 0);
                } else if (handler) {
                    // A search may finish before this subscription, and its message would then be
                    // missed. UpdateSearchState below asks the handler directly, so such a search
                    // is not waited for.
                    queue_->Subscribe(handler.get());
                    searchHandlers_.push_back(handler);
                }
                UpdateSearchState();
            };
        });
    }
    worker_->Post([old]() mutable -> std::function<void()> {
        old = nullptr;
        return {};
    });
    // Leaves the text selected, so typing the next request replaces it.
    edRequest_->selectAll();
    UpdateSearchState();
}

void TDatabaseSearchBrowserForm::StopSearch() {
    // Searches still starting are dropped when they answer; running ones end with their
    // last reference.
    ++generation_;
    // Set to zero at once, because answers of the old generation no longer count it down.
    starting_ = 0;
    for (const Ref<IDatabaseSearchHandler>& handler : searchHandlers_) {
        queue_->Unsubscribe(handler.get());
    }
    searchHandlers_.clear();
    UpdateSearchState();
}

// The page is searching while a job has yet to answer or a handler is still active. Finished
// handlers stay in the list until the next StopSearch but no longer count.
void TDatabaseSearchBrowserForm::UpdateSearchState() {
    bool value = starting_ > 0;
    for (const Ref<IDatabaseSearchHandler>& handler : searchHandlers_) {
        value = value || handler->IsActive();
    }
    // The caption is touched only when the state changes, or when the button has no text yet.
    if (value != searching_ || btnSearch_->text().isEmpty()) {
        searching_ = value;
        btnSearch_->setText(value ? Tr("Stop") : Tr("Go"));
    }
}

} // namespace ondavera
