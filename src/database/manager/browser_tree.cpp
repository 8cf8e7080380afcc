/*
 * Builds a lazily read tree over the library database and turns the focused node into the query
 * behind the item list. Nodes live in one vector that only grows, and a handle is an index into
 * it, so a removed node is unlinked and flagged but its handle stays valid. Expand reads one level
 * of children, and Collapse drops a whole branch so that it can be read again. Focus picks the
 * statement for the node's kind, binds it from the node's ID or caption and hands it to the item
 * model. Folder edits and item drops write to the database first and change the tree or refresh
 * the list afterwards.
 */
#include "database/manager/browser_tree.h"

#include "core/platform/translate.h"
#include "core/text/enum_texts.h"
#include "database/manager/manager_common.h"
#include "database/manager/query_model.h"

#include <algorithm>

namespace ondavera {

// The statements are prepared once here and reused by every expansion, with only their parameters
// changing. The root must be the first real node added, because Root() is fixed at 1.
TDBBrowserTree::TDBBrowserTree(Ref<IOndaveraDB> database, TDBItemQueryModel& items)
    : database_(std::move(database)), items_(items) {
    nodes_.emplace_back(); // node 0: none
    AddNode(0, bnDatabase, 0, database_->GetCaption(), true);
    IOndaveraDB& db = *database_;
    // Top-level folders need a statement of their own, since a parent=? comparison with NULL
    // matches no row. COUNT(cf.idx) skips the NULL that the left join yields for a folder without
    // subfolders, so such a folder counts 0 and is shown as having no children.
    topFolders_ =
        PrepareOn(db, "SELECT f.idx, f.name, COUNT(cf.idx) FROM folders f LEFT JOIN folders cf ON "
                      "cf.parent=f.idx WHERE f.parent IS NULL AND f.station=? GROUP BY f.idx, f.name "
                      "ORDER BY f.name");
    subFolders_ =
        PrepareOn(db, "SELECT f.idx, f.name, COUNT(cf.idx) FROM folders f LEFT JOIN folders cf ON "
                      "cf.parent=f.idx WHERE f.parent=? AND f.station=? GROUP BY f.idx, f.name ORDER "
                      "BY f.name");
    attributeNames_ = PrepareOn(db, "SELECT DISTINCT name FROM item_attributes ORDER BY name");
    attributeValues_ =
        PrepareOn(db, "SELECT DISTINCT value FROM item_attributes WHERE name=? ORDER BY value");
    artists_ = PrepareOn(db, "SELECT DISTINCT artist FROM item_artists ORDER BY artist");
    storages_ = PrepareOn(db, "SELECT s.idx, s.name FROM storages s ORDER BY s.name");
}

// Appends the node and links it to its parent, returning its index as the handle. The append may
// move the whole vector, so a TNodeData reference obtained before this call must not be used after
// it; handles remain good.
TDBBrowserTree::TNode TDBBrowserTree::AddNode(TNode parent, TDBBrowserNodeType type, std::int32_t id,
                                              const std::string& caption, bool hasChildren) {
    TNodeData data;
    data.NodeType = type;
    data.ID = id;
    data.Caption = caption.substr(0, 255);
    data.HasChildren = hasChildren;
    data.Parent = parent;
    nodes_.push_back(std::move(data));
    const TNode node = static_cast<TNode>(nodes_.size() - 1);
    // Parent 0 is passed for the root alone, which hangs below nothing. The parent is looked up
    // after the append, when its address is settled.
    if (parent != 0) {
        Mutable(parent).Children.push_back(node);
    }
    return node;
}

// Searches only children already read, so a collapsed parent yields 0 whatever the database holds.
// The match is exact, and the first one wins when siblings share a caption.
TDBBrowserTree::TNode TDBBrowserTree::Find(TNode parent, const std::string& caption) const {
    for (TNode child : Children(parent)) {
        if (Node(child).Caption == caption) {
            return child;
        }
    }
    return 0;
}

// Expects the caller to have bound the parameters, and rows of index, name and subfolder count. A
// count above 0 makes the new node expandable without reading its subfolders yet.
void TDBBrowserTree::AddFolders(TNode parent, const Ref<IZPreparedStatement>& statement) {
    Ref<IZResultSet> rows = statement->ExecuteQueryPrepared();
    while (rows->Next()) {
        AddNode(parent, bnFolder, rows->GetInt(1), rows->GetString(2), rows->GetInt(3) > 0);
    }
    rows->Close();
}

void TDBBrowserTree::Expand(TNode node) {
    // This reference dies with the first AddNode below, which may reallocate nodes_. Each branch
    // therefore takes what it needs from it, such as the ID or the kind, before adding children.
    TNodeData& data = Mutable(node);
    if (data.Expanded) {
        return;
    }
    data.Expanded = true;
    const int station = static_cast<int>(database_->GetStation());
    switch (data.NodeType) {
    case bnDatabase:
        // The handle is kept because NewFolder falls back to this node when no folder is focused.
        folders_ = AddNode(node, bnFolderRoot, 0, Translate("Folders"), true);
        AddNode(node, bnArtistRoot, 0, Translate("Artists"), true);
        AddNode(node, bnTypeRoot, 0, Translate("Types"), true);
        AddNode(node, bnAttributeRoot, 0, Translate("Attributes"), true);
        AddNode(node, bnStorageRoot, 0, Translate("Storages"), true);
        break;
    case bnFolderRoot:
        topFolders_->SetInt(1, station);
        AddFolders(node, topFolders_);
        // Unsorted has no row in the folders table, so it is added by hand after the queried
        // folders.
        AddNode(node, bnUnsorted, 0, Translate("Unsorted"), false);
        break;
    case bnFolder:
        subFolders_->SetInt(1, data.ID);
        subFolders_->SetInt(2, station);
        AddFolders(node, subFolders_);
        break;
    case bnAttributeRoot:
    case bnAttributeName:
    case bnArtistRoot: {
        // These three kinds share one loop because each query returns a single text column. The
        // text becomes the caption and the ID stays 0, so the caption is the key for later
        // queries. Only attribute names can be expanded further, into their values.
        Ref<IZPreparedStatement> statement = data.NodeType == bnAttributeRoot ? attributeNames_
                                             : data.NodeType == bnArtistRoot  ? artists_
                                                                              : attributeValues_;
        if (data.NodeType == bnAttributeName) {
            statement->SetString(1, data.Caption);
        }
        const TDBBrowserNodeType childType = data.NodeType == bnAttributeRoot ? bnAttributeName
                                             : data.NodeType == bnArtistRoot  ? bnArtist
                                                                              : bnAttributeValue;
        Ref<IZResultSet> rows = statement->ExecuteQueryPrepared();
        while (rows->Next()) {
            AddNode(node, childType, 0, rows->GetString(1), childType == bnAttributeName);
        }
        rows->Close();
        break;
    }
    case bnStorageRoot: {
        Ref<IZResultSet> rows = storages_->ExecuteQueryPrepared();
        while (rows->Next()) {
            AddNode(node, bnStorage, rows->GetInt(1), rows->GetString(2), false);
        }
        rows->Close();
        break;
    }
    case bnTypeRoot:
        // The type's enum value is stored as the node's ID, and Focus casts it back. The loop
        // relies on the values from pitMusic to pitCustom4 being contiguous.
        for (int type = pitMusic; type <= pitCustom4; ++type) {
            AddNode(node, bnItemType, type, PlaylistItemTypeToText(static_cast<TPlaylistItemType>(type)),
                    false);
        }
        break;
    default:
        break;
    }
}

// Works depth first: each child's own branch is collapsed before the child is marked deleted.
// HasChildren is left alone, so the node can still be offered for expansion. The node itself keeps
// its place and its focus; only focus on something below it is dropped.
void TDBBrowserTree::Collapse(TNode node) {
    TNodeData& data = Mutable(node);
    // The list is moved out first, so the node is already empty and unexpanded while its former
    // children are visited.
    std::vector<TNode> children = std::move(data.Children);
    data.Children.clear();
    data.Expanded = false;
    for (TNode child : children) {
        Collapse(child);
        Mutable(child).Deleted = true;
        if (focused_ == child) {
            focused_ = 0;
        }
    }
    // The folder root was one of the children just dropped. With 0 here, NewFolder knows to expand
    // the root again.
    if (node == Root()) {
        folders_ = 0;
    }
}

// The placeholders in each statement must agree in number and order with what Focus binds for the
// same kind. An empty result tells Focus that the kind has no items.
const char* TDBBrowserTree::ItemSQL(TDBBrowserNodeType type) {
    switch (type) {
    case bnUnsorted:
        // Sent as it always was, blank before ORDER BY missing.
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i WHERE i.idx NOT IN   (SELECT "
               "DISTINCT "
               "item FROM item_folders WHERE station=?)ORDER BY i.title";
    case bnFolder:
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i LEFT JOIN item_folders if ON "
               "if.item=i.idx WHERE if.folder=? AND if.station=? ORDER BY i.title";
    case bnAttributeName:
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i JOIN item_attributes ia ON "
               "i.idx=ia.item WHERE ia.name=? ORDER BY i.title";
    case bnAttributeValue:
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i JOIN item_attributes ia ON "
               "i.idx=ia.item WHERE ia.name=? and ia.value=? ORDER BY i.title";
    case bnStorage:
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i LEFT JOIN item_filenames if ON "
               "i.idx=if.item WHERE if.storage=? ORDER BY i.title";
    case bnArtist:
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i JOIN item_artists ia ON "
               "ia.item=i.idx WHERE ia.artist=? ORDER BY i.title";
    case bnItemType:
        return "SELECT i.idx, i.title, i.artists, i.duration FROM items i WHERE i.type=? ORDER BY i.title";
    default:
        return "";
    }
}

void TDBBrowserTree::Focus(TNode node) {
    // Cleared for every kind and set again only for a folder, so CurrentFolderID is 0 whenever
    // something else, or nothing, is focused.
    currentFolder_ = 0;
    Ref<IZPreparedStatement> statement;
    const TDBBrowserNodeType type = node ? Node(node).NodeType : bnNone;
    const std::string sql = ItemSQL(type);
    if (!sql.empty()) {
        const TNodeData& data = Node(node);
        const int station = static_cast<int>(database_->GetStation());
        statement = items_.PrepareStatement(sql);
        switch (type) {
        case bnUnsorted:
            statement->SetInt(1, station);
            break;
        case bnFolder:
            statement->SetInt(1, data.ID);
            statement->SetInt(2, station);
            currentFolder_ = data.ID;
            break;
        case bnAttributeValue:
            // A value alone is ambiguous, as several attributes may share it, so the name is taken
            // from the parent node's caption.
            statement->SetString(1, Node(data.Parent).Caption);
            statement->SetString(2, data.Caption);
            break;
        case bnStorage:
            statement->SetInt(1, data.ID);
            break;
        case bnItemType:
            // The query compares with the text from PlaylistItemTypeToStr, while the node's
            // caption comes from PlaylistItemTypeToText; the caption is not used as the key.
            statement->SetString(1, PlaylistItemTypeToStr(static_cast<TPlaylistItemType>(data.ID)));
            break;
        default:
            // Attribute names and artists arrive here; both queries have one placeholder, filled
            // by the caption.
            statement->SetString(1, data.Caption);
            break;
        }
    }
    // For kinds without a statement this passes an empty reference, which replaces the previous
    // node's query.
    items_.SetQuery(statement);
    focused_ = node;
}

TDBBrowserTree::TNode TDBBrowserTree::NewFolder() {
    TNode parent = FocusedNodeType() == bnFolder ? focused_ : folders_;
    if (parent == 0) {
        Expand(Root());
        parent = folders_;
    }
    // The parent must be expanded before the folder is created. Were it expanded afterwards, the
    // query would already return the new row and AddNode would add it a second time.
    Expand(parent);
    // The folder root has no row of its own, so 0 stands for the top level in the call to
    // CreateFolder.
    const int parentIndex = Node(parent).NodeType == bnFolder ? Node(parent).ID : 0;
    const std::string caption = Translate("New Folder");
    const int index =
        database_->CreateFolder(static_cast<int>(database_->GetStation()), parentIndex, caption);
    Mutable(parent).HasChildren = true;
    const TNode node = AddNode(parent, bnFolder, index, caption, false);
    Focus(node);
    return node;
}

// The tree is touched only once the transaction has gone through, so an exception from it leaves
// nodes and focus as they were.
void TDBBrowserTree::DeleteFolder() {
    if (FocusedNodeType() != bnFolder) {
        return;
    }
    const TNode node = focused_;
    const int index = Node(node).ID;
    InDBTransaction(*database_, [&] {
        // Everything that refers to the folder goes before the folder itself: the server
        // form checks its references at once.
        for (const char* sql :
             {"DELETE FROM item_folders WHERE folder=?",
              "UPDATE templateitems SET folder=NULL WHERE folder=?",
              "DELETE FROM folder_config WHERE folder=?", "DELETE FROM folders WHERE idx=?"}) {
            Ref<IZPreparedStatement> statement = PrepareOn(*database_, sql);
            statement->SetInt(1, index);
            statement->ExecuteUpdatePrepared();
        }
    });
    // The next focus is chosen while the node is still among its siblings. With siblings 5, 7 and
    // 9, deleting 7 gives position 1 and moves to 9; deleting 9 gives position 2, has nothing
    // after it and moves back to 7. An only child hands over to its parent.
    const TNode parent = Node(node).Parent;
    const std::vector<TNode>& siblings = Children(parent);
    const auto at = std::find(siblings.begin(), siblings.end(), node) - siblings.begin();
    TNode next = parent;
    if (at + 1 < static_cast<std::ptrdiff_t>(siblings.size())) {
        next = siblings[static_cast<std::size_t>(at + 1)];
    } else if (at > 0) {
        next = siblings[static_cast<std::size_t>(at - 1)];
    }
    // Collapsing first marks the subfolder nodes below as deleted too, so the branch does not
    // linger as live nodes.
    Collapse(node);
    RemoveChild(parent, node);
    Mutable(node).Deleted = true;
    focused_ = 0;
    Focus(next);
}

bool TDBBrowserTree::RenameFolder(TNode node, const std::string& name) {
    if (Node(node).NodeType != bnFolder) {
        return false;
    }
    try {
        InDBTransaction(*database_, [&] {
            Ref<IZPreparedStatement> statement =
                PrepareOn(*database_, "UPDATE folders SET name=? WHERE idx=?");
            statement->SetString(1, name);
            statement->SetInt(2, Node(node).ID);
            statement->ExecuteUpdatePrepared();
        });
    } catch (const std::exception&) {
        return false;
    }
    // Cut to the same 255 characters as in AddNode, although the database was sent the full name.
    Mutable(node).Caption = name.substr(0, 255);
    return true;
}

void TDBBrowserTree::RemoveChild(TNode parent, TNode child) {
    std::vector<TNode>& children = Mutable(parent).Children;
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
}

// Climbs the parent links until it meets the wanted node or passes the top, whose parent is 0. A
// node counts as part of its own subtree.
bool TDBBrowserTree::InSubtree(TNode node, TNode root) const {
    for (TNode n = node; n != 0; n = Node(n).Parent) {
        if (n == root) {
            return true;
        }
    }
    return false;
}

// The focused node is refused because the dragged items come from its list and would land where
// they already are.
bool TDBBrowserTree::CanDropItems(TNode target) const {
    if (target == 0 || target == focused_) {
        return false;
    }
    const TDBBrowserNodeType type = Node(target).NodeType;
    return type == bnFolder || type == bnUnsorted;
}

bool TDBBrowserTree::CanDropFolder(TNode dragged, TNode target) const {
    if (dragged == 0 || target == 0 || Node(dragged).NodeType != bnFolder) {
        return false;
    }
    if (target == dragged || target == Node(dragged).Parent) {
        return false;
    }
    const TDBBrowserNodeType type = Node(target).NodeType;
    if (type != bnFolder && type != bnFolderRoot) {
        return false;
    }
    // Refuses a move that would make a folder its own ancestor. With 6 holding 8 and 8 holding 10,
    // dropping 6 on 10 climbs 10, 8, 6 and finds the dragged folder.
    return !InSubtree(target, dragged);
}

bool TDBBrowserTree::DropFolder(TNode dragged, TNode target) {
    if (!CanDropFolder(dragged, target)) {
        return false;
    }
    try {
        Ref<IZPreparedStatement> statement = PrepareOn(*database_, "UPDATE folders SET parent=? WHERE idx=?");
        if (Node(target).NodeType == bnFolderRoot) {
            // Top-level folders are those whose parent is NULL, which is what the query for the
            // folder root selects.
            statement->SetNull(1);
        } else {
            statement->SetInt(1, Node(target).ID);
        }
        statement->SetInt(2, Node(dragged).ID);
        statement->ExecuteUpdatePrepared();
    } catch (const std::exception&) {
        return false;
    }
    // Must run while the dragged node still records its old parent, as that link is overwritten
    // below.
    RemoveChild(Node(dragged).Parent, dragged);
    TNodeData& to = Mutable(target);
    to.HasChildren = true;
    if (to.Expanded) {
        // The folder goes to the end of the list; name order returns when the target is collapsed
        // and read again.
        to.Children.push_back(dragged);
        Mutable(dragged).Parent = target;
    } else {
        // Read with the target's other children on its first expansion.
        Collapse(dragged);
        Mutable(dragged).Deleted = true;
    }
    return true;
}

void TDBBrowserTree::DropItems(TNode target, bool copy) {
    if (!CanDropItems(target)) {
        return;
    }
    const bool toFolder = Node(target).NodeType == bnFolder;
    const int station = static_cast<int>(database_->GetStation());
    const std::vector<int> ids = items_.GetSelectedIDs();
    InDBTransaction(*database_, [&] {
        Ref<IZPreparedStatement> removal;
        // Decides which old links go. A copy removes only a link to the target itself, so that
        // copying twice does not file the item there twice. A move out of a focused folder removes
        // just that folder's link, and a move from any other view removes all the item's links for
        // this station.
        if (copy || FocusedNodeType() == bnFolder) {
            removal =
                PrepareOn(*database_, "DELETE FROM item_folders WHERE item=? AND station=? AND folder=?");
            removal->SetInt(2, station);
            removal->SetInt(3, copy ? Node(target).ID : FocusedNodeID());
        } else {
            removal = PrepareOn(*database_, "DELETE FROM item_folders WHERE item=? AND station=?");
            removal->SetInt(2, station);
        }
        Ref<IZPreparedStatement> insert;
        // Dropping on Unsorted inserts nothing: an item without a link for the station is what the
        // Unsorted query selects.
        if (toFolder) {
            insert = PrepareOn(*database_, "INSERT INTO item_folders (item, station, folder) VALUES (?,?,?)");
            insert->SetInt(2, station);
            insert->SetInt(3, Node(target).ID);
        }
        for (int id : ids) {
            removal->SetInt(1, id);
            removal->ExecuteUpdatePrepared();
            if (insert) {
                insert->SetInt(1, id);
                insert->ExecuteUpdatePrepared();
            }
        }
    });
    // Moved items may no longer belong to the focused node's query, so the list is read again.
    items_.RefreshQuery();
}

} // namespace ondavera
