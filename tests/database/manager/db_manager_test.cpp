/*
 * Drives a TDBManager through user sessions: stepping between hour slots, filling an hour from a
 * template, deleting and saving items, and picking a storage to synchronize. Rows are prepared and
 * checked directly through own while the manager works through db, so those checks show what
 * reached the database. Questions go to scripted prompts: a test sets the answers beforehand and
 * reads the asked list afterwards. The modified flag follows delivered events, so they must have
 * run before it is read.
 */
#include "database/manager/browser_tree.h"
#include "database/manager/db_manager.h"
#include "manager_fixture.h"
#include "scripted_prompts.h"

#include <thread>

#include "core/lists/factory.h"
#include "core/object/ui_executor.h"
#include "core/text/datetime.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

namespace ondavera {
namespace {

using test::ManagerTest;
using test::TForm;
using test::TScriptedPrompts;

class DBManagerTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        own->Exec(
            "INSERT INTO templates (idx, name, description) VALUES (1, 'Morning', ''), (2, 'Evening', '')");
        // Template 1 gets two positions, taken from folders 5 and 6, so an hour generated from it
        // holds two items. Template 2 stays empty.
        own->Exec(
            "INSERT INTO templateitems (template, pos, folder, fixed) VALUES (1, 0, 5, 1), (1, 1, 6, 1)");
        // The tests change the answers in prompts after this call and expect the manager to see
        // them, so prompts has to outlive the manager.
        manager = std::make_unique<TDBManager>(&instance, Ref<IOndaveraDB>(db), prompts);
    }
    void TearDown() override {
        // The manager works on the instance and database of the base fixture, so it has to go
        // before they are torn down.
        manager.reset();
        ManagerTest::TearDown();
    }
    // Waits for outstanding events before reading the flag; without the wait the result would
    // depend on timing. The test that installs a UI executor pumps instead, because there its own
    // thread has to run the work.
    bool Modified() {
        instance.WaitUntilIdle();
        return manager->Modified();
    }

    TScriptedPrompts prompts;
    std::unique_ptr<TDBManager> manager;
};

TEST_P(DBManagerTest, SlotStepsLandOnWholeHoursAndMidnight) {
    const TDateTime day = EncodeDate(2026, 3, 28);
    manager->LoadSlot(true, TDateTime(day.Value + 22.0 / 24.0));
    // Two steps from 22:00 pass 23:00 and reach 24:00, which must equal the next day as a whole
    // number, day + 1.0.
    for (int i = 0; i < 2; ++i) {
        manager->Next();
    }
    EXPECT_EQ(manager->CurrentSlot(), TDateTime(day.Value + 1.0));
    manager->Previous();
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", manager->CurrentSlot()), "2026-03-28 23:00:00.000");
    // A long walk through hours comes back to midnight exactly.
    for (int i = 0; i < 24 * 7 + 1; ++i) {
        // Starting at 23:00 on day 0, the first of the 169 steps reaches midnight of day 1 and the
        // other 168 add seven days, giving day + 8.0. Repeatedly adding 1/24 could build up a
        // rounding error, which this comparison would reveal.
        manager->Next();
    }
    EXPECT_EQ(manager->CurrentSlot(), TDateTime(day.Value + 8.0));
    // Loading and stepping alone are no edits, so none of the slot changes above may ask about
    // saving.
    EXPECT_FALSE(Modified());
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_P(DBManagerTest, GeneratedHourIsModifiedAndTheSaveQuestionGuardsIt) {
    const TDateTime slot = EncodeDateTime(2026, 5, 4, 9, 0, 0, 0);
    manager->LoadSlot(true, slot);
    EXPECT_FALSE(Modified());
    // The entries are ordered by name, not by index: Evening (2) comes before Morning (1).
    EXPECT_EQ(manager->TemplateEntries(),
              (std::vector<std::pair<int, std::string>>{{2, "Evening"}, {1, "Morning"}}));

    manager->GenerateFromTemplate(1);
    EXPECT_TRUE(Modified());
    // One item for each of the two template positions. The first comes from folder 5, whose only
    // item is Alpha.
    ASSERT_EQ(manager->HourPlaylist()->GetCount(), 2);
    EXPECT_EQ(manager->HourPlaylist()->GetItem(0)->GetTitle(), "Alpha");

    // The shown slot again: nothing happens, not even the question.
    manager->ChooseSlot(EncodeDate(2026, 5, 4), 9);
    EXPECT_TRUE(prompts.asked.empty());

    // Cancel keeps the slot and the unsaved hour.
    prompts.saveAnswers = {IDBManagerPrompts::saCancel};
    // The question comes before the slot changes, so a cancelled step leaves both the slot and the
    // playlist as they were.
    manager->Next();
    EXPECT_EQ(manager->CurrentSlot(), slot);
    EXPECT_EQ(manager->HourPlaylist()->GetCount(), 2);
    EXPECT_TRUE(Modified());

    // Yes stores it; the next slot is loaded and unmodified; back again reads it.
    prompts.saveAnswers = {IDBManagerPrompts::saYes};
    manager->Next();
    EXPECT_EQ(manager->HourPlaylist()->GetCount(), 0);
    EXPECT_FALSE(Modified());
    // Going back asks nothing, since the empty hour just loaded is unmodified. The two items now
    // come from the database, which shows that the answer Yes stored them.
    manager->Previous();
    EXPECT_EQ(manager->HourPlaylist()->GetCount(), 2);
    EXPECT_FALSE(Modified());

    // No discards.
    manager->Clear();
    EXPECT_TRUE(Modified());
    prompts.saveAnswers = {IDBManagerPrompts::saNo};
    // The cleared hour is dropped without being stored, so stepping back finds the two items saved
    // earlier.
    manager->Next();
    manager->Previous();
    EXPECT_EQ(manager->HourPlaylist()->GetCount(), 2);
    // One question each for Cancel, Yes and No. The two backward steps and the repeated slot added
    // none.
    EXPECT_EQ(prompts.asked, (std::vector<std::string>{"save", "save", "save"}));
}

TEST_P(DBManagerTest, OnTheWindowThreadTheFlagFollowsItsEventOrder) {
    THeadlessUiExecutor executor;
    // From here on, event work is queued for this thread and runs only when ProcessPending is
    // called.
    SetUiExecutor(&executor);
    // This thread is the window thread: it runs what the executor was given.
    const auto pump = [&] {
        // Loops until the dispatcher is idle rather than until the queue is empty, since another
        // thread may still be about to queue work. When there was nothing to run, it yields to let
        // that thread proceed.
        while (!instance.GetMessageDispatcher()->IsIdle()) {
            if (executor.ProcessPending() == 0) {
                std::this_thread::yield();
            }
        }
    };
    {
        // The inner scope destroys this manager while the executor is still installed; the
        // executor is taken out only afterwards.
        TDBManager onWindow(&instance, Ref<IOndaveraDB>(db), prompts);
        onWindow.LoadSlot(true, EncodeDateTime(2026, 5, 4, 9, 0, 0, 0));
        onWindow.GenerateFromTemplate(1);
        // Nothing delivered yet: the window has not had its turn.
        EXPECT_FALSE(onWindow.Modified());
        pump();
        EXPECT_TRUE(onWindow.Modified());
        onWindow.Save();
        // Next follows Save without a pump in between and must still ask nothing. After the pump,
        // events left over from the generated hour must not mark the new slot as modified.
        onWindow.Next();
        pump();
        EXPECT_FALSE(onWindow.Modified());
        EXPECT_TRUE(prompts.asked.empty());
    }
    SetUiExecutor(nullptr);
}

TEST_P(DBManagerTest, DeleteItemRemovesFromTheFolderOrDeletesWhole) {
    TDBBrowserTree& tree = manager->Tree();
    tree.Expand(tree.FoldersNode());
    tree.Focus(tree.Find(tree.FoldersNode(), "Pop"));
    manager->Items().Select(0);

    // In a folder: cancel changes nothing, "Remove" only unlinks the item from this folder.
    prompts.deleteAnswers = {IDBManagerPrompts::daCancel, IDBManagerPrompts::daRemove};
    // Answers are used up in order: the first call gets Cancel, the second Remove. The selection
    // survives the cancelled call, so it isn't set again.
    manager->DeleteSelectedItems();
    EXPECT_EQ(FolderItems(7), (std::vector<int>{1}));
    manager->DeleteSelectedItems();
    EXPECT_EQ(FolderItems(7), std::vector<int>{});
    EXPECT_EQ(FolderItems(5), (std::vector<int>{1}));
    EXPECT_EQ(manager->Items().RowCount(), 0);

    // A search result asks the irreversible question only.
    manager->Search("ALPHA");
    EXPECT_EQ(tree.FocusedNode(), 0);
    ASSERT_EQ(manager->Items().RowCount(), 1);
    manager->Items().Select(0);
    prompts.confirmAnswer = false;
    manager->DeleteSelectedItems();
    EXPECT_EQ(own->Count("items", "idx=1"), 1);
    prompts.confirmAnswer = true;
    manager->DeleteSelectedItems();
    EXPECT_EQ(own->Count("items", "idx=1"), 0);
    // Deleting the item also takes its folder links, including the one to folder 5 that survived
    // the removal from Pop.
    EXPECT_EQ(own->Count("item_folders", "item=1"), 0);
    EXPECT_EQ(manager->Items().RowCount(), 0);
    EXPECT_EQ(prompts.asked.back(), "Delete selected items? This cannot be undone.");
}

TEST_P(DBManagerTest, NewItemIsSavedIntoTheFocusedFolder) {
    TDBBrowserTree& tree = manager->Tree();
    tree.Expand(tree.FoldersNode());
    tree.Focus(tree.Find(tree.FoldersNode(), "Pop"));
    Ref<IPlaylistItem> item =
        Ref<IPlaylistItem>(instance.GetFactory()->CreateFilePlaylistItem("/nowhere/x.wav", {}));
    item->SetTitle("Brand New");
    // A file in no storage is refused.
    EXPECT_NE(test::MessageOf([&] { manager->SaveNewItem(item); }), "<no exception>");
    own->Exec(
        "INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', '/nowhere')");
    // The storage row was inserted through own, so db has to read the storages again before it can
    // match the path.
    db->UpdateStorages();
    manager->SaveNewItem(item);
    EXPECT_EQ(manager->Items().RowCount(), 2);
    EXPECT_EQ(manager->Items().CellText(1, 1), "Brand New");
    // The name is stored relative to the storage location: "/nowhere/x.wav" in "/nowhere" becomes
    // "x.wav".
    EXPECT_EQ(
        own->Value(
            "SELECT filename FROM item_filenames f JOIN items i ON i.idx=f.item WHERE i.title='Brand New'"),
        "x.wav");
}

TEST_P(DBManagerTest, SynchronizeOpensTheOnlyStorageOrOffersAMenu) {
    // A direct result is the index of the only storage. Zero means there is no single choice,
    // either because there are no storages, as here, or because there are several, as further
    // down.
    EXPECT_EQ(manager->SynchronizeDirect(), 0);
    EXPECT_EQ(manager->SynchronizeEntries(), (std::vector<std::pair<int, std::string>>{{0, "No storages"}}));
    own->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (4, 'Music', '', '/m')");
    db->UpdateStorages();
    EXPECT_EQ(manager->SynchronizeDirect(), 4);
    own->Exec(
        "INSERT INTO storages (idx, name, description, defaultLocation) VALUES (2, 'Archive', '', '/a')");
    db->UpdateStorages();
    EXPECT_EQ(manager->SynchronizeDirect(), 0);
    EXPECT_EQ(manager->SynchronizeEntries(),
              (std::vector<std::pair<int, std::string>>{{2, "Archive"}, {4, "Music"}}));
}

INSTANTIATE_TEST_SUITE_P(Forms, DBManagerTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

} // namespace
} // namespace ondavera
