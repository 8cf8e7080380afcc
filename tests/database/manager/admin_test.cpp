/*
 * Tests the administration side of the database manager on both database forms: storages,
 * templates with their slots, the weekly assignment grid, folder moves, the scheduler and the week
 * overview. Most tests seed tables with plain SQL, act through the manager's classes and count
 * rows afterwards, so screen state and stored state are checked separately. Scripted prompts
 * record messages and supply the answer to confirmations. Scheduler tests build on the same
 * fixture and add a template with two slots.
 */
#include "database/db_template.h"
#include "database/manager/browser_tree.h"
#include "database/manager/query_model.h"
#include "database/manager/scheduler.h"
#include "database/manager/storage_admin.h"
#include "database/manager/template_admin.h"
#include "manager_fixture.h"
#include "scripted_prompts.h"

#include <thread>

#include "core/text/datetime.h"
#include "playlist/playlists/playlist.h"

namespace ondavera {
namespace {

using test::ManagerTest;
using test::TForm;
using test::TScriptedPrompts;

// prompts.asked collects the texts shown to the user, and prompts.confirmAnswer decides how the
// next confirmations are answered.
class AdminTest : public ManagerTest {
protected:
    TScriptedPrompts prompts;
};

TEST_P(AdminTest, StoragesInUseStayAndNewOnesAreAddedBothWays) {
    own->Exec(
        "INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', '/srv/main'), "
        "(2, 'Spare', '', '/srv/spare')");
    own->Exec("INSERT INTO item_filenames (item, storage, filename) VALUES (1, 1, 'a.mp3')");
    // The rows above were inserted with explicit indexes, which does not advance the counter. It
    // is set to 2 so that the next storage gets 3; the network form needs its server sequence
    // moved as well.
    own->Exec("INSERT INTO sequences (name, value) VALUES ('storages_idx_seq', 2)");
    if (GetParam() == TForm::Pro) {
        own->Exec("SELECT setval('storages_idx_seq', 2)");
    }
    // The storages were inserted behind the connection's back, so its list has to be read again
    // before the admin uses it.
    db->UpdateStorages();
    TDBStorageAdmin admin(&instance, db, prompts);
    ASSERT_EQ(admin.List().RowCount(), 2);

    // Storage 1 is referenced by an item's file name. The removal is refused with a message, and
    // both the table and the list keep their two rows.
    EXPECT_FALSE(admin.Remove(1));
    EXPECT_EQ(prompts.asked,
              (std::vector<std::string>{"The storage cannot be removed because it is in use."}));
    EXPECT_EQ(own->Count("storages"), 2);
    EXPECT_EQ(admin.List().RowCount(), 2);

    // No question for one nobody uses; it leaves the synchronize menu too.
    EXPECT_TRUE(admin.Remove(2));
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(admin.List().RowCount(), 1);
    EXPECT_EQ(db->GetStorages()->GetCount(), 1);

    // The folder serves as both name and default location, and the description stays empty. The
    // connection knows the new storage at once and returns its location with a closing slash.
    admin.AddFolder("/srv/new");
    EXPECT_EQ(
        own->Value("SELECT name || '|' || description || '|' || defaultLocation FROM storages WHERE idx=3"),
        "/srv/new||/srv/new");
    EXPECT_EQ(db->GetStorageLocation(3), "/srv/new/");

    TStorageFields fields;
    fields.Description = "jingles";
    fields.OverrideLocation = "/home/studio/jingles";
    // A description and a local folder are not enough. Choosing a default location makes the
    // fields acceptable and fills the name while it is empty.
    EXPECT_FALSE(fields.Acceptable());
    fields.ChooseDefaultLocation("/srv/jingles");
    EXPECT_TRUE(fields.Acceptable());
    EXPECT_EQ(fields.Name, "/srv/jingles");
    fields.Name = "Jingles";
    fields.ChooseDefaultLocation("/srv/jingles2");
    // A name that was typed in survives a second choice of folder.
    EXPECT_EQ(fields.Name, "Jingles");
    admin.Add(fields);
    EXPECT_EQ(
        own->Value("SELECT name || '|' || description || '|' || defaultLocation FROM storages WHERE idx=4"),
        "Jingles|jingles|/srv/jingles2");
    EXPECT_EQ(admin.List().RowCount(), 3);

    TStorageFields read;
    ASSERT_TRUE(admin.Read(4, read));
    EXPECT_EQ(read.Name, "Jingles");
    // An unknown index is answered with false and not with an exception.
    EXPECT_FALSE(admin.Read(99, read));
    if (GetParam() == TForm::Pro) {
        // The local folder reaches this computer's settings: a fresh connection reads it.
        EXPECT_EQ(read.OverrideLocation, "/home/studio/jingles");
        // Opens another database object so that the value has to come from the saved settings and
        // not from what db keeps in memory.
        Ref<TOndaveraDB> again = own->Open();
        EXPECT_EQ(Query<IOndaveraDBPro>(again)->GetOverrideLocation(4), "/home/studio/jingles");
        read.OverrideLocation = "/mnt/j";
        read.Description = "changed";
        admin.Edit(4, read);
        EXPECT_EQ(own->Open().get() != nullptr, true);
        EXPECT_EQ(Query<IOndaveraDBPro>(own->Open())->GetOverrideLocation(4), "/mnt/j");
        // The connection in use follows the edit without reconnecting: the local folder takes the
        // place of the default location, while the description goes to the shared table.
        EXPECT_EQ(db->GetStorageLocation(4), "/mnt/j/");
        EXPECT_EQ(own->Value("SELECT description FROM storages WHERE idx=4"), "changed");
    }
}

TEST_P(AdminTest, TemplatesAreCreatedEditedAndDeletedWithTheirSlots) {
    TDBTemplateAdmin admin(db, prompts);
    EXPECT_TRUE(admin.Templates().empty());

    // Cancelled in the editor: nothing stored.
    admin.New([](const Ref<IDBTemplate>&) { return false; });
    EXPECT_EQ(own->Count("templates"), 0);

    admin.New([](const Ref<IDBTemplate>& plan) {
        EXPECT_EQ(plan->GetName(), "New template");
        plan->Add(Ref<IInterface>(MakeRef<TDBTemplateItem>(nullptr)));
        return true;
    });
    ASSERT_EQ(admin.Templates().size(), 1u);
    // The index is given by the database, so it is read back and not assumed.
    const int index = admin.Templates()[0].first;
    EXPECT_EQ(admin.Templates()[0].second, "New template");
    EXPECT_EQ(own->Count("templateitems"), 1);

    admin.Edit(index, [](const Ref<IDBTemplate>& plan) {
        // An empty name is answered with a message and an accepted edit with an empty string. The
        // refused attempt must not spoil the one that follows.
        EXPECT_EQ(ApplyTemplateEdit(*plan, "", "x"), "You must enter a name.");
        EXPECT_EQ(ApplyTemplateEdit(*plan, "Drive", "mornings"), "");
        return true;
    });
    EXPECT_EQ(admin.Templates()[0].second, "Drive");
    admin.Edit(9999, [](const Ref<IDBTemplate>&) { return true; });
    // rfind with start position 0 tests only the beginning, since the rest of the message depends
    // on the underlying error.
    EXPECT_EQ(prompts.asked.back().rfind("Error loading template: ", 0), 0u) << prompts.asked.back();

    // Assigns the template to Monday 7:00 so that the deletion below leaves an assignment pointing
    // at a template that no longer exists.
    own->Exec("INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, 1, 7, " +
              std::to_string(index) + ")");
    prompts.confirmAnswer = false;
    // Declining the question keeps the template; the same call with a yes removes it together with
    // its slot.
    admin.Delete(index);
    EXPECT_EQ(own->Count("templates"), 1);
    prompts.confirmAnswer = true;
    admin.Delete(index);
    EXPECT_EQ(prompts.asked.back(), "Delete template? This cannot be undone.");
    EXPECT_TRUE(admin.Templates().empty());
    EXPECT_EQ(own->Count("templateitems"), 0);

    // The grid no longer shows the assignment; saving it removes what is left.
    TDBAssignmentGrid grid(db);
    // 0 stands for an hour without a template. The leftover row disappears only on Save, which
    // writes what the grid holds.
    EXPECT_EQ(grid.Get(1, 7), 0);
    grid.Save();
    EXPECT_EQ(own->Count("template_assignment"), 0);
}

TEST_P(AdminTest, TemplateEditorEditsSlotsOfTheTemplateItWasGiven) {
    Ref<IDBTemplate> plan = db->CreateTemplate();
    TDBTemplateEditor editor(&instance, db, plan);
    editor.AddSlot();
    editor.AddSlot();
    editor.AddSlot();
    ASSERT_EQ(editor.RowCount(), 3);
    // The first column shows the position counted from 1, while rows are counted from 0.
    EXPECT_EQ(editor.CellText(2, 0), "3");
    // A new slot draws from "Unsorted".
    EXPECT_EQ(editor.CellText(0, 1), "Unsorted");

    int selected = -1;
    // Fills selected with the entry that matches the slot's present folder, so the chooser opens
    // on it.
    const std::vector<TFolderChooserEntry> entries = editor.FolderChoices(1, selected);
    EXPECT_EQ(entries[static_cast<std::size_t>(selected)].Caption, "Unsorted");
    editor.EndEdit(1, 2); // Hard
    EXPECT_EQ(editor.CellText(1, 1), "Hard");
    // An index of -1 means that nothing was chosen: the slot keeps "Hard", which is folder 6.
    editor.EndEdit(1, -1);
    EXPECT_EQ(plan->GetItem(1)->GetFolder(), 6);
    editor.SetFixed(1, true);
    EXPECT_TRUE(plan->GetItem(1)->GetFixed());

    // Both numbers refer to the rows as they were before the call. Removing row 0 first without
    // allowing for the shift would miss the third slot; the middle one has to remain, with its
    // folder and fixed mark.
    editor.RemoveSlots({0, 2});
    ASSERT_EQ(editor.RowCount(), 1);
    EXPECT_EQ(editor.CellText(0, 1), "Hard");
    EXPECT_TRUE(editor.Fixed(0));
    // Nothing reaches the database until the list stores the template.
    EXPECT_EQ(own->Count("templateitems"), 0);
}

// Makes the database refuse one late statement of a longer operation, three times over, and checks
// that the earlier statements of that operation left no trace.
TEST_P(AdminTest, OperationsOfSeveralStatementsRollBackWhole) {
    own->Exec("INSERT INTO templates (idx, name, description) VALUES (1, 'T', '')");
    own->Exec("INSERT INTO templateitems (template, pos, folder, fixed) VALUES (1, 0, 7, 0)");
    own->Exec("INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, 1, 0, 1)");

    // A grid save refused at its last row keeps the stored assignments.
    Refuse("refuse_hour", "INSERT", "template_assignment", "NEW.hour=23");
    TDBAssignmentGrid grid(db);
    // Fills the whole week with template 1. Hour 23 is refused after other rows were written, so
    // without a rollback the count would differ from the single row stored before.
    grid.Change(1, 0, 7, 23, 1);
    EXPECT_NE(test::MessageOf([&] { grid.Save(); }).find("refused by refuse_hour"), std::string::npos);
    EXPECT_EQ(own->Count("template_assignment"), 1);

    // A folder whose removal is refused keeps its links and its template slots.
    Refuse("refuse_folder", "DELETE", "folders", "OLD.idx=7");
    TDBItemQueryModel items(&instance, db);
    TDBBrowserTree tree(db, items);
    tree.Expand(tree.Root());
    tree.Expand(tree.FoldersNode());
    const TDBBrowserTree::TNode pop = tree.Find(tree.FoldersNode(), "Pop");
    tree.Focus(pop);
    // Deleting a folder also touches its item links and the template slots drawing from it. The
    // refusal has to bring both back, and the focus stays on the folder, which still exists.
    EXPECT_NE(test::MessageOf([&] { tree.DeleteFolder(); }).find("refused by refuse_folder"),
              std::string::npos);
    EXPECT_EQ(FolderItems(7), (std::vector<int>{1}));
    EXPECT_EQ(own->Value("SELECT folder FROM templateitems"), "7");
    EXPECT_EQ(tree.FocusedNode(), pop);

    // Items dropped on a folder: the second item's link is refused, so the first stays put.
    Refuse("refuse_link", "INSERT", "item_folders", "NEW.item=3");
    // The focused folder is the one the items are dragged from, so a drop on "Pop" would take them
    // out of "Unsorted".
    tree.Focus(tree.Find(tree.FoldersNode(), "Unsorted"));
    items.SetQuery(
        items.PrepareStatement("SELECT idx, title, artists, duration FROM items WHERE idx IN (1, 3) "
                               "ORDER BY idx"));
    items.Select(0);
    items.Select(1);
    EXPECT_NE(test::MessageOf([&] { tree.DropItems(pop, false); }).find("refused by refuse_link"),
              std::string::npos);
    // Item 1 could be moved, item 3 could not. If the first move had been kept, folder 5 would now
    // be empty.
    EXPECT_EQ(FolderItems(5), (std::vector<int>{1}));
    EXPECT_EQ(FolderItems(6), (std::vector<int>{3}));
    EXPECT_EQ(FolderItems(7), (std::vector<int>{1}));
}

// Two studios move items between folders at once, each in its own database window: the
// writes meet on the same rows and pages, and the window's moves are run again until stored.
TEST_P(AdminTest, MovesBetweenFoldersByTwoStudiosAtOnceAreAllStored) {
    constexpr int moves = 100;
    // One studio's connection and item, with its results. Each thread writes only to its own
    // entry, so the entries need no lock.
    struct TStudio {
        Ref<TOndaveraDB> database;
        int item = 0;
        int stored = 0;
        std::vector<std::string> refused;
    };
    // The studios use separate connections and different items, so the final folder of each item
    // depends on one thread only.
    TStudio studios[2] = {{db, 1, 0, {}}, {own->Connected(), 3, 0, {}}};
    const auto work = [&](TStudio& studio) {
        TDBItemQueryModel items(&instance, studio.database);
        TDBBrowserTree tree(studio.database, items);
        tree.Expand(tree.Root());
        tree.Expand(tree.FoldersNode());
        const TDBBrowserTree::TNode folders[2] = {tree.Find(tree.FoldersNode(), "Rock"),
                                                  tree.Find(tree.FoldersNode(), "Pop")};
        // From "Unsorted" a dropped item leaves every folder for the one it is dropped on.
        tree.Focus(tree.Find(tree.FoldersNode(), "Unsorted"));
        // The query selects by item and not by folder, so row 0 is still the same item after each
        // move.
        items.SetQuery(items.PrepareStatement("SELECT idx, title, artists, duration FROM items WHERE idx=" +
                                              std::to_string(studio.item)));
        for (int n = 0; n < moves; ++n) {
            items.Select(0);
            // An exception leaving the second thread would end the whole process, so refusals are
            // collected and compared after the join.
            try {
                // Even rounds go to "Rock" and odd ones to "Pop". With 100 moves the last round is
                // 99, so both items must end in "Pop", folder 7.
                tree.DropItems(folders[n % 2], false);
                ++studio.stored;
            } catch (const std::exception& e) {
                studio.refused.push_back(e.what());
            }
        }
    };
    std::thread second([&] { work(studios[1]); });
    work(studios[0]);
    second.join();
    studios[1].database->Disconnect();
    for (const TStudio& studio : studios) {
        EXPECT_EQ(studio.stored, moves) << "item " << studio.item;
        EXPECT_EQ(studio.refused, std::vector<std::string>{}) << "item " << studio.item;
        // The last move, to "Pop", holds.
        EXPECT_EQ(own->Value("SELECT folder FROM item_folders WHERE station=1 AND item=" + std::to_string(studio.item)),
                  "7");
    }
}

TEST_P(AdminTest, AssignmentGridKeepsLargeIndexesAndCyclesColours) {
    own->Exec(
        "INSERT INTO templates (idx, name, description) VALUES (200, 'A', ''), (3, 'B', ''), (4, 'C', ''), "
        "(5, 'D', ''), (6, 'E', ''), (7, 'F', '')");
    // Only the first row belongs in the grid: weekday 8 and hour 24 lie outside the week, and the
    // last row is another station's.
    own->Exec("INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, 1, 0, 200), "
              "(1, 8, 0, 3), (1, 2, 24, 3), (2, 3, 5, 4)");
    TDBAssignmentGrid grid(db);
    ASSERT_EQ(grid.Templates().size(), 6u);
    EXPECT_EQ(grid.Templates()[0].Colour, 0xFF0000u);
    EXPECT_EQ(grid.Templates()[4].Colour, 0x000000u);
    // There are five colours, so the sixth template has the first one's colour again.
    EXPECT_EQ(grid.Templates()[5].Colour, 0xFF0000u);
    // Rows outside the week and other stations' rows are not read.
    EXPECT_EQ(grid.Get(1, 0), 200);
    ASSERT_NE(grid.Shown(1, 0), nullptr);
    EXPECT_EQ(grid.Shown(1, 0)->Name, "A");
    // Station 2 has a template at this hour, but for this station the cell is empty and Shown
    // gives null.
    EXPECT_EQ(grid.Shown(3, 5), nullptr);

    // The range is a block of days by hours, not a run of time: days 6 to 7 by hours 22 to 23 make
    // 4 cells. Clearing Monday 0:00 and setting Friday 12:00 brings the total to 5.
    grid.Change(6, 22, 7, 23, 3);
    grid.Change(1, 0, 1, 0, 0);
    grid.Change(5, 12, 5, 12, 200);
    grid.Save();
    // Save replaces all rows of the station, so the two outside the week are gone too; otherwise
    // the count would be 7.
    EXPECT_EQ(own->Count("template_assignment", "station=1"), 5);
    EXPECT_EQ(own->Count("template_assignment", "station=2"), 1);
    TDBAssignmentGrid again(db);
    EXPECT_EQ(again.Get(5, 12), 200);
    EXPECT_EQ(again.Get(7, 23), 3);
    EXPECT_EQ(again.Get(1, 0), 0);

    // Saving an empty grid deletes every assignment of the station.
    again.Change(1, 0, 7, 23, 0);
    again.Save();
    EXPECT_EQ(own->Count("template_assignment", "station=1"), 0);
}

TEST(SchedulerDates, IsoWeeksAndDayRules) {
    struct Case {
        int y, m, d, week, year;
    };
    // An ISO week belongs to the year that contains its Thursday. Monday 2025-12-29 has its
    // Thursday on 2026-01-01 and so falls in week 1 of 2026; Friday 2027-01-01 has its Thursday on
    // 2026-12-31 and falls in week 53 of 2026.
    for (const Case& c :
         {Case{2025, 12, 29, 1, 2026}, Case{2026, 1, 1, 1, 2026}, Case{2027, 1, 1, 53, 2026},
          Case{2026, 12, 31, 53, 2026}, Case{2024, 12, 30, 1, 2025}, Case{2026, 6, 15, 25, 2026}}) {
        int week = 0;
        int year = 0;
        ISOWeek(EncodeDate(c.y, c.m, c.d), week, year);
        EXPECT_EQ(week, c.week) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(year, c.year) << c.y << "-" << c.m << "-" << c.d;
    }
    // A Monday gives the Monday a week later and never itself.
    EXPECT_EQ(NextMonday(EncodeDate(2026, 3, 2)), EncodeDate(2026, 3, 9)); // a Monday
    EXPECT_EQ(NextMonday(EncodeDate(2026, 3, 8)), EncodeDate(2026, 3, 9));

    // First may not lie after Last: moving either one past the other takes the other along.
    // OneWeek counts both ends, so 5 March leads to 11 March.
    TSchedulerDays days{EncodeDate(2026, 3, 2), EncodeDate(2026, 3, 2)};
    days.SetFirst(EncodeDate(2026, 3, 5));
    EXPECT_EQ(days.Last, EncodeDate(2026, 3, 5));
    days.OneWeek();
    EXPECT_EQ(days.Last, EncodeDate(2026, 3, 11));
    days.SetLast(EncodeDate(2026, 3, 1));
    EXPECT_EQ(days.First, EncodeDate(2026, 3, 1));
}

// Adds a template of two fixed slots, drawing from folders 5 and 6, so an hour that is scheduled
// gets two playlist rows.
class SchedulerTest : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        own->Exec("INSERT INTO templates (idx, name, description) VALUES (1, 'Hour', '')");
        own->Exec(
            "INSERT INTO templateitems (template, pos, folder, fixed) VALUES (1, 0, 5, 1), (1, 1, 6, 1)");
    }
    // Assigns template 1 to every hour of the weekdays given.
    void Assign(std::initializer_list<int> weekdays) {
        // Weekdays run from 1 for Monday to 7 for Sunday.
        for (int weekday : weekdays) {
            for (int hour = 0; hour < 24; ++hour) {
                own->Exec("INSERT INTO template_assignment (station, weekday, hour, template) VALUES (1, " +
                          std::to_string(weekday) + ", " + std::to_string(hour) + ", 1)");
            }
        }
    }
    // Callbacks that record the run in the fixture's fields. They reach the scheduler through the
    // member, which therefore has to be set before Run is called with them.
    TDBMiniScheduler::TCallbacks Recording() {
        return {[this](const std::string& line) { log.push_back(line); },
                [this](int position, int maximum) {
                    progress = position;
                    progressMaximum = maximum;
                },
                [this] {
                    // "Go!" pressed again while the run handles the window's messages.
                    if (cancelAfter > 0 && --cancelAfter == 0) {
                        scheduler->Run(TDateTime(), TDateTime(), {}, {});
                    }
                }};
    }

    std::unique_ptr<TDBMiniScheduler> scheduler;
    std::vector<std::string> log;
    int progress = -1;
    int progressMaximum = -1;
    // Number of callback calls until the cancel; 0 lets the run finish.
    int cancelAfter = 0;
};

TEST_P(SchedulerTest, ADayWithAllHoursGivesTwentyFourPlaylists) {
    Assign({7}); // Sunday 29 March 2026, the night the clocks go forward in much of Europe
    scheduler = std::make_unique<TDBMiniScheduler>(&instance, db);
    std::array<bool, 24> hours;
    hours.fill(true);
    const TDateTime day = EncodeDate(2026, 3, 29);
    scheduler->Run(day, day, hours, Recording());
    EXPECT_EQ(progress, 24);
    EXPECT_EQ(progressMaximum, 24);
    // Each playlist has one row at position 0, so this counts playlists: 24 of them, with 2 rows
    // each giving 48.
    EXPECT_EQ(own->Count("playlist", "pos=0"), 24);
    EXPECT_EQ(own->Count("playlist"), 48);
    // One line per hour and the closing one. The line for 02:00 is there although local clocks
    // skip that hour on this date: scheduling goes by calendar hours.
    ASSERT_EQ(log.size(), 25u);
    EXPECT_EQ(log[2], "Processing 2026-03-29 02:00 with template \"Hour\"");
    EXPECT_EQ(log.back(), "Finished.");
    EXPECT_EQ(scheduler->Preview()->GetCount(), 0);
    EXPECT_FALSE(scheduler->Running());

    // Every hour has its playlist in the week overview, each shorter than an hour.
    TDBWeekOverview week(db, prompts, TDateTime(day.Value + 5.0 / 24.0));
    // The overview is opened with Sunday 05:00; it shows the week from the Monday before and
    // selects the very hour it was given.
    EXPECT_EQ(week.Caption(), "Week 13/2026");
    EXPECT_EQ(week.Monday(), EncodeDate(2026, 3, 23));
    EXPECT_EQ(week.SelectedSlot(), TDateTime(day.Value + 5.0 / 24.0));
    for (int hour = 0; hour < 24; ++hour) {
        EXPECT_EQ(week.Count(7, hour), 2) << hour;
    }
    // Cells are addressed by hour and then weekday, the reverse of Count. 209 seconds are shown as
    // 0:03:29, and column 0 holds the hour labels.
    EXPECT_EQ(week.CellText(2, 7), "0:03:29"); // 200 s + 9 s
    EXPECT_EQ(week.CellImage(2, 7), 1);
    EXPECT_EQ(week.CellColour(2, 7), 0xD0F5A9);
    // Saturday has no playlist, so its cell has the other colour and no image.
    EXPECT_EQ(week.CellColour(2, 6), 0xF5A8A9);
    EXPECT_EQ(week.CellImage(2, 6), -1);
    EXPECT_EQ(week.CellText(2, 0), "2:00");
}

TEST_P(SchedulerTest, UnassignedHoursAreSkippedAndCancelFinishesTheHour) {
    Assign({1});
    // A playlist already stored in an hour without a template. Skipping must not clear it, which
    // is checked after the run.
    own->Exec("INSERT INTO playlist (station, slot, pos, item) VALUES (1, '2026-03-03 04:00:00', 0, 10)");
    scheduler = std::make_unique<TDBMiniScheduler>(&instance, db);
    std::array<bool, 24> hours{};
    hours[4] = true;
    hours[5] = true;
    // Monday and Tuesday, hours 4 and 5: Tuesday has no template.
    scheduler->Run(EncodeDate(2026, 3, 2), EncodeDate(2026, 3, 3), hours, Recording());
    EXPECT_EQ(log, (std::vector<std::string>{"Processing 2026-03-02 04:00 with template \"Hour\"",
                                             "Processing 2026-03-02 05:00 with template \"Hour\"",
                                             "Skipping 2026-03-03 04:00: no template",
                                             "Skipping 2026-03-03 05:00: no template", "Finished."}));
    // Progress counts all the hours of both days, chosen or not: 2 × 24 = 48.
    EXPECT_EQ(progress, 48);
    EXPECT_EQ(own->Value("SELECT item FROM playlist WHERE slot='2026-03-03 04:00:00'"), "10");

    log.clear();
    own->Exec("DELETE FROM playlist");
    hours.fill(true);
    // The third callback call cancels. The hour in progress is still completed, so there are three
    // playlists and three lines before "Canceled.", and "Finished." ends a canceled run as well.
    cancelAfter = 3;
    scheduler->Run(EncodeDate(2026, 3, 2), EncodeDate(2026, 3, 2), hours, Recording());
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3], "Canceled.");
    EXPECT_EQ(log[4], "Finished.");
    EXPECT_EQ(own->Count("playlist", "pos=0"), 3);
    EXPECT_EQ(progress, 3);
}

TEST_P(SchedulerTest, WeekOverviewDeletesASlotADayAndAWeek) {
    Assign({1, 2});
    scheduler = std::make_unique<TDBMiniScheduler>(&instance, db);
    std::array<bool, 24> hours{};
    hours[8] = hours[9] = true;
    scheduler->Run(EncodeDate(2026, 3, 2), EncodeDate(2026, 3, 10), hours, Recording());
    // Two Mondays and two Tuesdays, hours 8 and 9; the first hour of the week counts too.
    EXPECT_EQ(own->Count("playlist", "pos=0"), 8);
    // Adds a playlist at midnight on each Monday, the very first slot of a week, which brings the
    // total from 8 to 10.
    own->Exec("INSERT INTO playlist (station, slot, pos, item) VALUES (1, '2026-03-02 00:00:00', 0, 10), "
              "(1, '2026-03-09 00:00:00', 0, 10)");

    TDBWeekOverview week(db, prompts, EncodeDateTime(2026, 3, 3, 9, 0, 0, 0));
    EXPECT_EQ(week.ColumnTitle(2), "Tue 2026-03-03");
    // Column 0 holds the hour labels and cannot take the focus; column 1 is Monday.
    EXPECT_FALSE(week.Focus(8, 0));
    ASSERT_TRUE(week.Focus(8, 1));
    EXPECT_EQ(week.Count(1, 0), 1);
    EXPECT_EQ(week.Count(1, 8), 2);
    prompts.confirmAnswer = false;
    // With the question declined nothing is deleted. The same call after a yes removes Monday
    // 08:00 only and leaves 09:00.
    week.DeleteSlot();
    EXPECT_EQ(own->Count("playlist", "pos=0"), 10);
    prompts.confirmAnswer = true;
    week.DeleteSlot();
    EXPECT_EQ(prompts.asked.back(), "Delete playlist for Mon 2026-03-02 08:00?");
    EXPECT_EQ(week.Count(1, 8), 0);
    EXPECT_EQ(week.Count(1, 9), 2);

    week.Focus(9, 2);
    week.DeleteDay();
    EXPECT_EQ(prompts.asked.back(), "Delete all playlists for Tue 2026-03-03?");
    // Of the 10 playlists one went with the slot and two with Tuesday, 08:00 and 09:00, which
    // leaves 7.
    EXPECT_EQ(own->Count("playlist", "pos=0"), 7);

    week.NextWeek();
    EXPECT_EQ(week.Count(1, 8), 2);
    // The focused cell, Thursday midnight, is empty: DeleteWeek goes by the week shown and not by
    // the cell. That week holds 5 playlists, so 7 - 5 = 2 remain, Monday 00:00 and 09:00 of the
    // first week.
    week.Focus(0, 4);
    week.DeleteWeek();
    // The whole second week goes, from Monday midnight; the first week's rows stay.
    EXPECT_EQ(own->Count("playlist", "pos=0"), 2);
    week.PreviousWeek();
    EXPECT_EQ(week.Count(1, 9), 2);
}

INSTANTIATE_TEST_SUITE_P(Forms, AdminTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });
// A derived fixture is a suite of its own and needs its own instantiation; the one for AdminTest
// does not cover it.
INSTANTIATE_TEST_SUITE_P(Forms, SchedulerTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

} // namespace
} // namespace ondavera
