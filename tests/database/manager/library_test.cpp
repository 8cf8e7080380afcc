/*
 * Checks the query models that feed the item and storage lists, and the browser tree that decides
 * what the item list shows. Focusing a tree node binds a query to the item model, and dropping
 * items takes the model's selection and changes folder links according to the focused node. Tests
 * therefore focus first, then select, then drop. Changes made through own appear only after a
 * refresh, or after a node is collapsed and expanded again. The expected values rest on the base
 * fixture's four items and its folders Rock (5), Hard (6, inside Rock) and Pop (7).
 */
#include "database/manager/browser_tree.h"
#include "database/manager/database_icons.h"
#include "database/manager/query_model.h"
#include "manager_fixture.h"

#include "core/lists/strings.h"
#include "playlist/playlists/playlist.h"

namespace ondavera {
namespace {

using test::ManagerTest;
using test::TForm;

using TNode = TDBBrowserTree::TNode;

// Reads one column from top to bottom as displayed, so the result reflects the current sorting and
// not the order of the query.
std::vector<std::string> Column(const TDBQueryModel& model, int column) {
    std::vector<std::string> texts;
    for (int d = 0; d < model.RowCount(); ++d) {
        texts.push_back(model.CellText(d, column));
    }
    return texts;
}

// Lists the captions in the order the tree keeps its children, so the comparisons check order as
// well as content.
std::vector<std::string> Captions(const TDBBrowserTree& tree, TNode parent) {
    std::vector<std::string> captions;
    for (TNode child : tree.Children(parent)) {
        captions.push_back(tree.Node(child).Caption);
    }
    return captions;
}

using QueryModelTest = ManagerTest;

TEST_P(QueryModelTest, RowsTextsAndSortingComeFromTheResult) {
    TDBItemQueryModel items(&instance, db);
    items.SetQuery(nullptr);
    EXPECT_FALSE(items.HasResult());
    EXPECT_EQ(items.RowCount(), 0);

    // A query that finds nothing still counts as a result, unlike the null query above, although
    // both show zero rows.
    items.SetQuery(items.PrepareStatement("SELECT idx, title, artists, duration FROM items WHERE idx > 99"));
    EXPECT_TRUE(items.HasResult());
    EXPECT_EQ(items.RowCount(), 0);

    items.SetQuery(items.PrepareStatement("SELECT idx, title, artists, duration FROM items ORDER BY title"));
    // The query's own order until a header is clicked.
    EXPECT_EQ(Column(items, 1), (std::vector<std::string>{"Alpha", "Delta", "Gamma", "beta"}));
    // Durations are shown as hours, minutes and seconds, so Alpha's 200 seconds read 00:03:20. The
    // NULL duration of beta becomes an empty text.
    EXPECT_EQ(Column(items, 3), (std::vector<std::string>{"00:03:20", "00:01:40", "00:00:09", ""}));

    // Numbers sort as numbers (10 after 3), a second click sorts descending.
    items.HeaderClick(0);
    EXPECT_EQ(Column(items, 0), (std::vector<std::string>{"1", "2", "3", "10"}));
    items.HeaderClick(0);
    EXPECT_EQ(Column(items, 0), (std::vector<std::string>{"10", "3", "2", "1"}));
    // Another column starts ascending again; NULL sorts first.
    items.HeaderClick(3);
    EXPECT_FALSE(items.SortDescending());
    // Ascending by duration: beta (NULL), Gamma (9 s), Delta (100 s), Alpha (200 s), which are the
    // items 2, 3, 10 and 1.
    EXPECT_EQ(Column(items, 0), (std::vector<std::string>{"2", "3", "10", "1"}));

    // The selection is read in the shown order and leaves as the database's items.
    items.Select(3);
    items.Select(0);
    EXPECT_EQ(items.GetSelectedIDs(), (std::vector<int>{2, 1}));
    Ref<IPlaylist> dragged = items.SelectionAsPlaylist();
    ASSERT_EQ(dragged->GetCount(), 2);
    EXPECT_EQ(dragged->GetItem(0)->GetTitle(), "beta");
    EXPECT_EQ(dragged->GetItem(1)->GetTitle(), "Alpha");
}

TEST_P(QueryModelTest, RefreshFindsSelectionFocusAndTopRowByKey) {
    TDBItemQueryModel items(&instance, db);
    items.SetQuery(items.PrepareStatement("SELECT idx, title, artists, duration FROM items ORDER BY title"));
    // Alpha, Delta, Gamma, beta
    items.SetTop(0);
    items.Select(2);
    items.SetFocused(3);

    // Aardvark enters above Alpha and Delta leaves below it. Alpha therefore moves from row 0 to
    // 1, while Gamma and beta keep rows 2 and 3.
    own->Exec(
        "INSERT INTO items (idx, title, artists, duration, xmltype) VALUES (4, 'Aardvark', '', 1, 'Dummy')");
    own->Exec("DELETE FROM items WHERE idx=10");
    items.RefreshQuery();
    // The rows are found again by their item index.
    EXPECT_EQ(Column(items, 1), (std::vector<std::string>{"Aardvark", "Alpha", "Gamma", "beta"}));
    EXPECT_EQ(items.SelectedDisplays(), (std::vector<int>{2}));
    EXPECT_EQ(items.Top(), 1);
    EXPECT_EQ(items.Focused(), 3);
    // The refresh scrolls to the selected row, Gamma at 2, and not to the focused one.
    EXPECT_EQ(items.ScrolledTo(), 2);

    // A selected row that is gone leaves nothing selected.
    own->Exec("DELETE FROM item_folders WHERE item=3");
    own->Exec("DELETE FROM items WHERE idx=3");
    items.RefreshQuery();
    EXPECT_TRUE(items.SelectedDisplays().empty());
    // With no selected row left there is nothing to scroll to, which is reported as -1.
    EXPECT_EQ(items.ScrolledTo(), -1);
}

TEST_P(QueryModelTest, StoragesCountTheirFileNamesAndFolderChooserSelectsByIndex) {
    own->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'B', '', '/b'), "
              "(2, 'A', '', '/a')");
    own->Exec("INSERT INTO item_filenames (item, storage, filename) VALUES (1, 1, 'x.mp3'), (3, 1, 'y.mp3')");
    // The storage model runs its query on construction, so no SetQuery is needed. Rows are ordered
    // by name, which puts A (index 2) above B (index 1).
    TDBStorageQueryModel storages(&instance, db);
    EXPECT_EQ(Column(storages, 0), (std::vector<std::string>{"A", "B"}));
    // A storage without file names must still be listed with a count of 0; B has the two names
    // inserted above.
    EXPECT_EQ(Column(storages, 3), (std::vector<std::string>{"0", "2"}));
    // RowAt turns a display row into the row number that GetRowKey expects. The second displayed
    // row is B, whose key is 1.
    EXPECT_EQ(storages.GetRowKey(storages.RowAt(1)), "1");

    int selected = 0;
    // The entries are a flattened tree with sub-folders directly after their parent: Pop, Rock,
    // Hard, Unsorted. The position of folder 6 comes back through selected, here 2.
    const std::vector<TFolderChooserEntry> entries = FolderChooserEntries(db->GetFolders(), 6, selected);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].Caption, "Hard");
    EXPECT_EQ(entries[2].Indent, 1);
    EXPECT_EQ(entries[2].Folder, 6);
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(entries.back().Caption, "Unsorted");
    // An unknown folder has to overwrite the 2 left from the previous call with -1.
    FolderChooserEntries(db->GetFolders(), 99, selected);
    EXPECT_EQ(selected, -1);
}

class BrowserTreeTest : public ManagerTest {
protected:
    // Expands the root and "Folders"; answers "Folders".
    static TNode OpenFolders(TDBBrowserTree& tree) {
        tree.Expand(tree.Root());
        tree.Expand(tree.FoldersNode());
        return tree.FoldersNode();
    }
};

TEST_P(BrowserTreeTest, ExpandingListsEachKindAndFocusingBindsItsItems) {
    own->Exec("INSERT INTO item_artists (item, pos, artist) VALUES (1, 0, 'Zed'), (3, 0, 'Bob')");
    own->Exec("INSERT INTO item_attributes (item, station, name, value) VALUES (1, 1, 'mood', 'calm'), "
              "(3, 1, 'mood', 'loud')");
    own->Exec("UPDATE items SET type='Jingle' WHERE idx=10");
    TDBItemQueryModel items(&instance, db);
    TDBBrowserTree tree(db, items);
    tree.Expand(tree.Root());
    // The root's children keep this fixed order, and the icon check below relies on it.
    EXPECT_EQ(Captions(tree, tree.Root()),
              (std::vector<std::string>{"Folders", "Artists", "Types", "Attributes", "Storages"}));
    std::vector<std::string> pictures;
    for (TNode node : tree.Children(tree.Root())) {
        pictures.push_back(DatabaseIconPictureName(BrowserNodeIcon(tree.Node(node).NodeType)));
    }
    EXPECT_EQ(pictures, (std::vector<std::string>{"dbicon_folderroot", "dbicon_artists", "dbicon_types",
                                                  "dbicon_attributes", "dbicon_storages"}));
    EXPECT_EQ(DatabaseIconPictureName(diScratchpadFolderRoot), "dbicon_scratchpadfolderroot");

    const TNode folders = tree.FoldersNode();
    tree.Expand(folders);
    EXPECT_EQ(Captions(tree, folders), (std::vector<std::string>{"Pop", "Rock", "Unsorted"}));
    const TNode rock = tree.Find(folders, "Rock");
    // Known to have sub-folders before it is expanded.
    EXPECT_TRUE(tree.Node(rock).HasChildren);
    EXPECT_FALSE(tree.Node(tree.Find(folders, "Pop")).HasChildren);

    tree.Focus(rock);
    EXPECT_EQ(tree.CurrentFolderID(), 5);
    // Only items linked directly to the folder are listed. Gamma sits in the sub-folder Hard and
    // does not appear under Rock.
    EXPECT_EQ(Column(items, 1), (std::vector<std::string>{"Alpha"}));
    tree.Focus(tree.Find(folders, "Unsorted"));
    EXPECT_EQ(tree.CurrentFolderID(), 0);
    // Item 2 is in a folder of another station only.
    EXPECT_EQ(Column(items, 1), (std::vector<std::string>{"Delta", "beta"}));

    const TNode attributes = tree.Find(tree.Root(), "Attributes");
    tree.Expand(attributes);
    const TNode mood = tree.Find(attributes, "mood");
    tree.Expand(mood);
    EXPECT_EQ(Captions(tree, mood), (std::vector<std::string>{"calm", "loud"}));
    // Focusing a value node filters by both name and value: "loud" under "mood" matches item 3
    // only.
    tree.Focus(tree.Find(mood, "loud"));
    EXPECT_EQ(Column(items, 1), (std::vector<std::string>{"Gamma"}));

    const TNode types = tree.Find(tree.Root(), "Types");
    tree.Expand(types);
    // The table holds just four items, so 22 nodes can't come from the types in use; unused types
    // are listed too.
    EXPECT_EQ(tree.Children(types).size(), 22u);
    tree.Focus(tree.Find(types, "Jingle"));
    EXPECT_EQ(Column(items, 1), (std::vector<std::string>{"Delta"}));

    const TNode artists = tree.Find(tree.Root(), "Artists");
    tree.Expand(artists);
    tree.Focus(tree.Find(artists, "Bob"));
    EXPECT_EQ(Column(items, 1), (std::vector<std::string>{"Gamma"}));

    // A node without items empties the list; collapsing reads the children again.
    tree.Focus(artists);
    EXPECT_FALSE(items.HasResult());
    own->Exec("INSERT INTO folders (idx, station, parent, name) VALUES (9, 1, NULL, 'Jazz')");
    // The new row was written behind the tree's back. Collapsing drops the children already read,
    // so the next expansion queries them again and puts Jazz in its place by name.
    tree.Collapse(folders);
    tree.Expand(folders);
    EXPECT_EQ(Captions(tree, folders), (std::vector<std::string>{"Jazz", "Pop", "Rock", "Unsorted"}));

    // A station without folders shows only "Unsorted".
    db->SetStation(2);
    // The links go before the folders they refer to. "Unsorted" isn't a row in the folders table,
    // so it remains when the station has none.
    own->Exec("DELETE FROM item_folders WHERE station=2");
    own->Exec("DELETE FROM folders WHERE station=2");
    tree.Collapse(folders);
    tree.Expand(folders);
    EXPECT_EQ(Captions(tree, folders), (std::vector<std::string>{"Unsorted"}));
}

TEST_P(BrowserTreeTest, DragRulesAndDropsFileItemsAndMoveFolders) {
    TDBItemQueryModel items(&instance, db);
    TDBBrowserTree tree(db, items);
    const TNode folders = OpenFolders(tree);
    const TNode rock = tree.Find(folders, "Rock");
    const TNode pop = tree.Find(folders, "Pop");
    const TNode unsorted = tree.Find(folders, "Unsorted");
    // Rock must be expanded first, since Hard has no node to find until its parent's children are
    // read.
    tree.Expand(rock);
    const TNode hard = tree.Find(rock, "Hard");

    // Folder moves: not onto itself, its parent, its subtree or a node that is no folder.
    struct Case {
        TNode dragged, target;
        bool allowed;
    };
    // Hard is refused on Rock because it already lies there, and Rock on Hard because it would end
    // up inside itself. "Folders" accepts Hard, which makes it a top folder, but "Unsorted" can be
    // neither dragged nor used as a target.
    for (const Case& c :
         {Case{rock, rock, false}, Case{hard, rock, false}, Case{rock, hard, false},
          Case{rock, unsorted, false}, Case{rock, tree.Root(), false}, Case{hard, folders, true},
          Case{hard, pop, true}, Case{rock, pop, true}, Case{unsorted, pop, false}}) {
        EXPECT_EQ(tree.CanDropFolder(c.dragged, c.target), c.allowed)
            << tree.Node(c.dragged).Caption << " -> " << tree.Node(c.target).Caption;
    }

    // Items are never dropped on the focused node.
    tree.Focus(rock);
    EXPECT_FALSE(tree.CanDropItems(rock));
    EXPECT_TRUE(tree.CanDropItems(pop));
    EXPECT_TRUE(tree.CanDropItems(unsorted));
    EXPECT_FALSE(tree.CanDropItems(folders));

    // Shown in Rock and dropped on Hard: a move out of Rock.
    items.Select(0);
    tree.DropItems(hard, false);
    EXPECT_EQ(FolderItems(5), std::vector<int>{});
    EXPECT_EQ(FolderItems(6), (std::vector<int>{1, 3}));
    EXPECT_EQ(FolderItems(7), (std::vector<int>{1}));
    EXPECT_EQ(items.RowCount(), 0);

    // From an artist-less view (a search, "Unsorted") the items leave every folder first;
    // with Ctrl they are only added.
    tree.Focus(unsorted);
    items.Select(0); // Delta (10)
    tree.DropItems(pop, true);
    EXPECT_EQ(FolderItems(7), (std::vector<int>{1, 10}));
    // Artists is no folder, so focusing it leaves no source folder to move out of. The query then
    // sets up a list holding item 1, as a search would.
    tree.Focus(tree.Find(tree.Root(), "Artists"));
    items.SetQuery(items.PrepareStatement("SELECT idx, title, artists, duration FROM items WHERE idx=1"));
    items.Select(0);
    tree.DropItems(pop, false);
    // Item 1 was in Hard and Pop. It leaves both and is then linked to Pop again, so folder 6
    // keeps only item 3 and Delta's link in Pop is untouched.
    EXPECT_EQ(FolderItems(6), (std::vector<int>{3}));
    EXPECT_EQ(FolderItems(7), (std::vector<int>{1, 10}));
    // Dropping on "Unsorted" only unlinks.
    items.Select(0);
    tree.DropItems(unsorted, false);
    EXPECT_EQ(FolderItems(7), (std::vector<int>{10}));
    EXPECT_EQ(own->Value("SELECT COUNT(*) FROM item_folders WHERE item=1"), "0");

    // A folder dropped on "Folders" becomes a top folder.
    EXPECT_TRUE(tree.DropFolder(hard, folders));
    EXPECT_EQ(own->Value("SELECT parent FROM folders WHERE idx=6"), "<null>");
    // The moved node is appended after "Unsorted" without reading the children again; the order by
    // name applies when they are read.
    EXPECT_EQ(Captions(tree, folders), (std::vector<std::string>{"Pop", "Rock", "Unsorted", "Hard"}));
    EXPECT_TRUE(tree.DropFolder(hard, pop));
    EXPECT_EQ(own->Value("SELECT parent FROM folders WHERE idx=6"), "7");
}

TEST_P(BrowserTreeTest, FolderEditsChangeTheDatabaseAndTheNodes) {
    own->Exec("INSERT INTO templates (idx, name, description) VALUES (1, 'T', '')");
    // Both positions belong to the same template, one using Pop (7) and the other Rock (5), so
    // deleting Pop can be seen to affect just one of them.
    own->Exec("INSERT INTO templateitems (template, pos, folder, fixed) VALUES (1, 0, 7, 0), (1, 1, 5, 0)");
    TDBItemQueryModel items(&instance, db);
    TDBBrowserTree tree(db, items);
    const TNode folders = OpenFolders(tree);
    const TNode rock = tree.Find(folders, "Rock");

    tree.Focus(rock);
    // The new folder goes under the focused node, Rock, as its last child and takes the focus, so
    // DeleteFolder further down acts on it without another Focus call.
    const TNode created = tree.NewFolder();
    EXPECT_EQ(tree.Node(created).Caption, "New Folder");
    EXPECT_EQ(tree.FocusedNode(), created);
    EXPECT_EQ(tree.Children(rock).back(), created);
    const std::string index = std::to_string(tree.Node(created).ID);
    EXPECT_EQ(own->Value("SELECT parent FROM folders WHERE idx=" + index), "5");

    EXPECT_TRUE(tree.RenameFolder(created, "Ballads"));
    EXPECT_EQ(tree.Node(created).Caption, "Ballads");
    EXPECT_EQ(own->Value("SELECT name FROM folders WHERE idx=" + index), "Ballads");

    // Deleting moves the focus to the previous sibling when there is no next one.
    tree.DeleteFolder();
    EXPECT_EQ(own->Value("SELECT COUNT(*) FROM folders WHERE idx=" + index), "0");
    // Rock's children were Hard and the new folder, so Hard is the sibling left to take the focus.
    EXPECT_EQ(tree.Node(tree.FocusedNode()).Caption, "Hard");

    // Pop: its links go, and every template slot that used it loses the folder.
    const TNode pop = tree.Find(folders, "Pop");
    tree.Focus(pop);
    tree.DeleteFolder();
    EXPECT_EQ(FolderItems(7), std::vector<int>{});
    // The template position itself survives with a NULL folder, and the position using Rock keeps
    // its 5.
    EXPECT_EQ(own->Value("SELECT folder FROM templateitems WHERE pos=0"), "<null>");
    EXPECT_EQ(own->Value("SELECT folder FROM templateitems WHERE pos=1"), "5");
    // Pop does have a next sibling, so here the focus moves forward to Rock.
    EXPECT_EQ(tree.FocusedNode(), rock);
}

// Each parameterized suite needs its own instantiation, even where the fixtures share a base.
// Every test runs once per form, and the form's name becomes part of the test name.
INSTANTIATE_TEST_SUITE_P(Forms, QueryModelTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });
INSTANTIATE_TEST_SUITE_P(Forms, BrowserTreeTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

} // namespace
} // namespace ondavera
