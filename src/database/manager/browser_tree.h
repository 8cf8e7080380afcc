#pragma once

#include "database/ondavera_db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ondavera {

class TDBItemQueryModel;

// Kinds of the browse tree's nodes.
enum TDBBrowserNodeType : std::int32_t {
    bnNone = 0,
    bnDatabase = 1,
    bnUnsorted = 3,
    bnFolderRoot = 4,
    bnFolder = 5,
    bnAttributeRoot = 101,
    bnAttributeName = 102,
    bnAttributeValue = 103,
    bnStorageRoot = 104,
    bnStorage = 105,
    bnArtistRoot = 107,
    bnArtist = 109,
    bnTypeRoot = 110,
    bnItemType = 112,
};

// The library's browse tree: the database, its folders for the station, "Unsorted",
// artists, types, attributes and storages. Focusing a node binds its items to the item
// list; folders are created, renamed, moved and deleted here, and items filed by drops.
class TDBBrowserTree {
public:
    using TNode = int; // 0 is no node; the root is 1
    struct TNodeData {
        TDBBrowserNodeType NodeType = bnNone;
        std::int32_t ID = 0;
        std::string Caption;
        bool HasChildren = false;
        TNode Parent = 0;
        std::vector<TNode> Children;
        bool Expanded = false;
        bool Deleted = false;
    };

    TDBBrowserTree(Ref<IOndaveraDB> database, TDBItemQueryModel& items);

    TNode Root() const { return 1; }
    TNode FoldersNode() const { return folders_; }
    const TNodeData& Node(TNode node) const { return nodes_.at(static_cast<std::size_t>(node)); }
    const std::vector<TNode>& Children(TNode node) const { return Node(node).Children; }
    // The child with that caption; 0 when none.
    TNode Find(TNode parent, const std::string& caption) const;

    // Queries the node's children (again, when it was collapsed).
    void Expand(TNode node);
    // Frees the children, so the next expansion reads them again.
    void Collapse(TNode node);

    // Binds the node's items to the item list (none for other kinds) and records the focus.
    void Focus(TNode node);
    TNode FocusedNode() const { return focused_; }
    TDBBrowserNodeType FocusedNodeType() const { return focused_ ? Node(focused_).NodeType : bnNone; }
    std::int32_t FocusedNodeID() const { return focused_ ? Node(focused_).ID : 0; }
    std::int32_t CurrentFolderID() const { return currentFolder_; }
    // The item statement of a node kind; empty for kinds without items.
    static const char* ItemSQL(TDBBrowserNodeType type);

    // A folder named "New Folder" under the focused folder or "Folders"; it becomes focused.
    TNode NewFolder();
    // Deletes the focused folder with its links and clears it from template slots, in one
    // transaction; focuses the next sibling, else the previous, else the parent.
    void DeleteFolder();
    // False when the database refused the name; the caption then stays.
    bool RenameFolder(TNode node, const std::string& name);

    bool CanDropItems(TNode target) const;
    bool CanDropFolder(TNode dragged, TNode target) const;
    // False when the database refused the move; the tree is then as it was.
    bool DropFolder(TNode dragged, TNode target);
    // Files the item list's selected items into the target; `copy` (Ctrl held) keeps their
    // other folders. Raises after rolling back when a statement fails.
    void DropItems(TNode target, bool copy);

private:
    TNode AddNode(TNode parent, TDBBrowserNodeType type, std::int32_t id, const std::string& caption,
                  bool hasChildren);
    void AddFolders(TNode parent, const Ref<IZPreparedStatement>& statement);
    void RemoveChild(TNode parent, TNode child);
    bool InSubtree(TNode node, TNode root) const;
    TNodeData& Mutable(TNode node) { return nodes_.at(static_cast<std::size_t>(node)); }

    Ref<IOndaveraDB> database_;
    TDBItemQueryModel& items_;
    std::vector<TNodeData> nodes_;
    TNode folders_ = 0;
    TNode focused_ = 0;
    std::int32_t currentFolder_ = 0;
    Ref<IZPreparedStatement> topFolders_, subFolders_, attributeNames_, attributeValues_, artists_, storages_;
};

} // namespace ondavera
