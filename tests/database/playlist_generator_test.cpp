/*
 * Checks playlist generation from stored templates, and the saving, loading and XML form of the
 * templates themselves. The fixture fills a fresh database with items and folders, then connects a
 * database object; each generator test stores a template, generates from it and compares the
 * titles with the expected rotation. The positions left behind are read straight from
 * folder_config over the admin connection. The database tests run once per form, while the XML
 * test needs no database.
 */
#include "database/db_template.h"
#include "database/ondavera_db_forms.h"
#include "database/playlist_generator.h"

#include "core/lists/factory.h"
#include "own_database.h"
#include "playlist/playlists/playlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace ondavera {

namespace {

using test::TDatabaseInstance;
using test::TForm;
using test::TOwnDatabase;

// Returns the exception's text so that a test can compare it; an action that does not throw gives
// a text that fails the comparison readably.
std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// Items 1..10 ("T1".."T10") in folder 7 of station 1; items 11 and 12 in no folder.
class PlaylistGeneratorTest : public ::testing::TestWithParam<TForm> {
protected:
    void SetUp() override {
        // Comes first because it writes the settings that Connected loads at the end.
        own_ = std::make_unique<TOwnDatabase>(instance_, GetParam());
        own_->Exec("INSERT INTO stations (idx, name) VALUES (2, 'Second')");
        own_->Exec("INSERT INTO folders (idx, station, parent, name) VALUES (7, 1, NULL, 'Pop'), "
                   "(8, 1, NULL, 'Empty')");
        for (int n = 1; n <= 12; ++n) {
            // Folder 0 stands for no folder: AddItem then writes no item_folders row.
            AddItem(n, n <= 10 ? 7 : 0);
        }
        db_ = own_->Connected();
    }
    void TearDown() override {
        // The database object disconnects and is released before own_ goes, since the destructor
        // of own_ removes the Pro database.
        db_->Disconnect();
        db_ = nullptr;
        own_.reset();
    }

    void AddItem(int n, int folder) {
        own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (" + std::to_string(n) + ", 'T" +
                   std::to_string(n) + "', 'Dummy')");
        if (folder != 0) {
            own_->Exec("INSERT INTO item_folders (item, station, folder) VALUES (" + std::to_string(n) +
                       ", 1, " + std::to_string(folder) + ")");
        }
    }
    // A stored template of the slots (folder, fixed).
    int Template(const std::vector<std::pair<int, bool>>& slots) {
        // ID 0 makes SaveTemplate store a new template and return the ID it was given, which the
        // tests hand to GeneratePlaylist.
        Ref<IDBTemplate> plan = db_->CreateTemplate();
        for (const auto& [folder, fixed] : slots) {
            Query<TDBTemplate>(plan)->AddSlot(folder, fixed);
        }
        return db_->SaveTemplate(0, plan);
    }
    std::vector<std::string> Titles(const Ref<IPlaylist>& playlist) {
        std::vector<std::string> titles;
        for (int i = 0; i < playlist->GetCount(); ++i) {
            titles.push_back(playlist->GetItem(i)->GetTitle());
        }
        return titles;
    }
    std::string Position(const std::string& folderCondition) {
        return own_->Value(
            "SELECT value FROM folder_config WHERE station=1 AND name='minischeduler_position' AND " +
            folderCondition);
    }

    // Declared before own_ and db_, so it is destroyed after them; both were built on this
    // instance.
    TDatabaseInstance instance_;
    std::unique_ptr<TOwnDatabase> own_;
    Ref<TOndaveraDB> db_;
};

INSTANTIATE_TEST_SUITE_P(Forms, PlaylistGeneratorTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

// The rotation of folder 7 over items 1..10: seeded from the folder and its contents, so
// that positions stored by earlier runs continue the same order.
const std::vector<std::string> Rotation = {"T4", "T1", "T8", "T9", "T3", "T7", "T10", "T2", "T5", "T6"};

// Position 8 is the index of the next draw: the three slots take indexes 8, 9 and, after the wrap,
// 0, which are T5, T6 and T4, and 1 is stored. The second run takes indexes 1 to 3 and stores 4.
TEST_P(PlaylistGeneratorTest, ARotationContinuesFromItsStoredPositionAndWrapsAround) {
    own_->Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (7, 1, "
               "'minischeduler_position', '8')");
    const int plan = Template({{7, true}, {7, true}, {7, true}});
    EXPECT_EQ(Titles(db_->GeneratePlaylist(plan)),
              (std::vector<std::string>{Rotation[8], Rotation[9], Rotation[0]}));
    EXPECT_EQ(Position("folder=7"), "1");
    // The run updated the row inserted above instead of adding a second one.
    EXPECT_EQ(own_->Count("folder_config"), 1);

    // The next run goes on where this one stopped.
    EXPECT_EQ(Titles(db_->GeneratePlaylist(plan)),
              (std::vector<std::string>{Rotation[1], Rotation[2], Rotation[3]}));
    EXPECT_EQ(Position("folder=7"), "4");

    // A new item gives the folder a new order, entered at the stored position.
    own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (13, 'T13', 'Dummy')");
    own_->Exec("INSERT INTO item_folders (item, station, folder) VALUES (13, 1, 7)");
    TFolderContent grown(*db_, 7);
    EXPECT_EQ(grown.Position(), 4);
    const std::vector<int> order = grown.Items();
    // Compared as multisets because the new order is not fixed here, only that each of the eleven
    // items occurs exactly once.
    EXPECT_EQ(std::multiset<int>(order.begin(), order.end()),
              (std::multiset<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13}));
    // 4, 1, 8, 9 are the item numbers of the first four Rotation entries, the ones already drawn
    // before the folder grew.
    EXPECT_NE(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{4, 1, 8, 9}));
    // The generator builds its own view of the folder, so this holds only if the same folder and
    // contents give the same order each time.
    EXPECT_EQ(Titles(db_->GeneratePlaylist(plan))[0], "T" + std::to_string(order[4]));
}

// In run 3 the draws start at index 12 % 10 = 2 and are T8, T9, T3, T7. The fixed slots 0 and 2
// must hold T8 and T3, while the free slots 1 and 3 hold T9 and T7 in either order.
TEST_P(PlaylistGeneratorTest, FixedSlotsKeepTheirDrawsAndFreeDrawsAreSpreadOverTheRest) {
    const int plan = Template({{7, true}, {7, false}, {7, true}, {7, false}});
    std::set<std::vector<std::string>> seen;
    for (int run = 0; run < 20; ++run) {
        // Each run draws four successive items of the rotation.
        const std::size_t first = static_cast<std::size_t>(run * 4) % 10;
        const auto draw = [&](std::size_t i) { return Rotation[(first + i) % 10]; };
        const std::vector<std::string> titles = Titles(db_->GeneratePlaylist(plan));
        // An ASSERT, because the checks below index up to titles[3].
        ASSERT_EQ(titles.size(), 4u);
        EXPECT_EQ(titles[0], draw(0));
        EXPECT_EQ(titles[2], draw(2));
        EXPECT_EQ(std::set<std::string>({titles[1], titles[3]}), std::set<std::string>({draw(1), draw(3)}));
        // Records only whether the two free draws stayed in order or changed places, so the set
        // can grow to two entries at most.
        seen.insert({titles[1] == draw(1) ? "kept" : "swapped"});
    }
    // Twenty runs that never spread the free draws differently would be a fixed order.
    EXPECT_EQ(seen.size(), 2u);
}

// Slot folder 0 draws from the items without a folder, T11 and T12. The third run wraps round to
// the first item again, so the set stays at two titles and the stored position is 1.
TEST_P(PlaylistGeneratorTest, TheUnsortedFolderKeepsOneNullRowPerStation) {
    const int plan = Template({{0, false}});
    std::set<std::string> titles;
    for (int run = 0; run < 3; ++run) {
        titles.insert(Titles(db_->GeneratePlaylist(plan)).at(0));
    }
    EXPECT_EQ(titles, (std::set<std::string>{"T11", "T12"}));
    // NULL equals nothing in SQL, so a lookup by plain comparison would miss the existing row and
    // leave one more with each run.
    EXPECT_EQ(own_->Count("folder_config", "folder IS NULL AND station=1"), 1);
    EXPECT_EQ(Position("folder IS NULL"), "1");

    // Another station's unsorted items rotate under a row of their own.
    db_->SetStation(2);
    db_->GeneratePlaylist(plan);
    EXPECT_EQ(own_->Count("folder_config", "folder IS NULL"), 2);
    // Position reads station 1, so this shows that the run for station 2 left its position alone.
    EXPECT_EQ(Position("folder IS NULL"), "1");
}

// The two draws from folder 7 come before the slot of the empty folder 8. The call throws and
// returns no playlist, yet position 2 is stored for folder 7, and folder 8 gets no row.
TEST_P(PlaylistGeneratorTest, AnEmptyFolderStopsTheRunButEarlierDrawsAreStored) {
    const int plan = Template({{7, false}, {7, false}, {8, false}});
    EXPECT_EQ(Message([&] { db_->GeneratePlaylist(plan); }), "Folder 8 is empty!");
    EXPECT_EQ(Position("folder=7"), "2");
    EXPECT_EQ(own_->Count("folder_config", "folder=8"), 0);
    EXPECT_EQ(Message([&] { db_->GeneratePlaylist(99); }), "Invalid ID: 99");
    EXPECT_EQ(Message([&] { db_->LoadTemplate(99); }), "Invalid ID: 99");
}

// Two studios generating from one template at the same time meet on the rotation positions:
// the one the server turns away runs again instead of failing its hour, and no position is
// drawn twice, so every item of a folder is drawn equally often.
TEST_P(PlaylistGeneratorTest, TwoStudiosGeneratingAtOnceDrawEachPositionOnce) {
    constexpr int Hours = 150;
    const int plan = Template({{7, true}, {7, false}, {0, false}});
    // A second database object with its own connection plays the other studio; sharing db_ would
    // not make two sessions compete.
    Ref<TOndaveraDB> other = own_->Connected();
    std::atomic<int> refused{0};
    std::string firstRefusal;
    std::map<std::string, int> draws;
    std::mutex lock;
    const auto generate = [&](const Ref<TOndaveraDB>& db) {
        for (int hour = 0; hour < Hours; ++hour) {
            // Exceptions are caught inside the loop: one leaving the thread's function would end
            // the program, and the remaining hours should still run.
            try {
                const std::vector<std::string> titles = Titles(db->GeneratePlaylist(plan));
                // Taken after generating, so the two studios really overlap in the database; it
                // guards draws and firstRefusal, which both threads write.
                std::lock_guard<std::mutex> guard(lock);
                if (titles.size() != 3) {
                    ++refused;
                }
                for (const std::string& title : titles) {
                    ++draws[title];
                }
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> guard(lock);
                // The old value is tested, so the text of the first refusal is kept and later ones
                // are just counted.
                if (refused++ == 0) {
                    firstRefusal = e.what();
                }
            }
        }
    };
    std::thread second([&] { generate(other); });
    generate(db_);
    // After the join no other thread touches draws or firstRefusal, so the checks below read them
    // without the lock.
    second.join();
    other->Disconnect();
    EXPECT_EQ(refused.load(), 0) << firstRefusal;
    EXPECT_EQ(own_->Count("folder_config"), 2);
    // Folder 7 gives two draws an hour over ten items, the unsorted folder one over two.
    for (int n = 1; n <= 12; ++n) {
        const std::string title = "T" + std::to_string(n);
        // Two studios of 150 hours make 600 draws from folder 7, so 60 for each of its ten items,
        // and 300 unsorted draws, so 150 for each of the two.
        const int even = n <= 10 ? 2 * 2 * Hours / 10 : 2 * Hours / 2;
        EXPECT_NEAR(draws[title], even, 1) << title;
    }
    // Each generation went on from the position the other one stored.
    EXPECT_EQ(Position("folder=7"), "10");
    // Both totals end on a full round, 600 over ten items and 300 over two. The stored position
    // then equals the item count, and the wrap to index 0 comes with the next draw.
    EXPECT_EQ(Position("folder IS NULL"), "2");
}

TEST_P(PlaylistGeneratorTest, TemplatesSaveNewThenReplaceTheirSlots) {
    Ref<IDBTemplate> plan = db_->CreateTemplate();
    plan->SetName("Morning");
    plan->SetDescription("Drive time");
    Query<TDBTemplate>(plan)->AddSlot(7, true);
    Query<TDBTemplate>(plan)->AddSlot(0, false);
    const int id = db_->SaveTemplate(0, plan);
    EXPECT_GT(id, 0);
    // Saving also writes the new ID back into the object that was passed in.
    EXPECT_EQ(plan->GetID(), id);
    // Folder 0 is stored as NULL and read back as 0.
    EXPECT_EQ(
        own_->Value("SELECT folder FROM templateitems WHERE template=" + std::to_string(id) + " AND pos=1"),
        "<null>");

    Ref<IDBTemplate> loaded = db_->LoadTemplate(id);
    EXPECT_EQ(loaded->GetID(), id);
    EXPECT_EQ(loaded->GetName(), "Morning");
    EXPECT_EQ(loaded->GetDescription(), "Drive time");
    ASSERT_EQ(loaded->GetCount(), 2);
    EXPECT_EQ(loaded->GetItem(0)->GetFolder(), 7);
    EXPECT_TRUE(loaded->GetItem(0)->GetFixed());
    EXPECT_EQ(loaded->GetItem(1)->GetFolder(), 0);
    EXPECT_FALSE(loaded->GetItem(1)->GetFixed());

    // Removes the fixed slot of folder 7 in memory; the stored rows change with the save below.
    loaded->Delete(0);
    loaded->SetName("Evening");
    EXPECT_EQ(db_->SaveTemplate(id, loaded), id);
    // Two slots were stored before, so a count of 1 shows that saving under an existing ID
    // replaces the slot rows instead of adding to them.
    EXPECT_EQ(own_->Count("templateitems", "template=" + std::to_string(id)), 1);
    EXPECT_EQ(own_->Count("templates"), 1);
    EXPECT_EQ(db_->LoadTemplate(id)->GetName(), "Evening");
    // A template without slots can be saved too, and the replacing save before it used up no ID.
    EXPECT_EQ(db_->SaveTemplate(0, db_->CreateTemplate()), id + 1);
}

TEST(DBTemplateXML, SlotsRoundTripAndCopiesTakeTheTexts) {
    TDatabaseInstance instance;
    Ref<TDBTemplate> plan = MakeRef<TDBTemplate>(&instance);
    plan->SetID(4);
    plan->SetName("Night");
    plan->SetDescription("Quiet");
    plan->AddSlot(12, true);
    plan->AddSlot(0, false);
    // ID, name and description are not part of the XML. A slot's folder is written even when it is
    // 0, but Fixed appears only when it is set.
    EXPECT_EQ(plan->GetXML(),
              "<DBTemplate><DBTemplateItem><Folder>12</Folder><Fixed>on</Fixed></DBTemplateItem>"
              "<DBTemplateItem><Folder>0</Folder></DBTemplateItem></DBTemplate>");

    // Any element is a slot; "Fixed" counts only as "on"; unknown children are skipped.
    Ref<IXMLDocument> document = instance.GetFactory()->CreateXMLDocument();
    // The first slot has a foreign element name and a Class attribute, and its "yes" does not
    // count as fixed. The second has no Folder, which reads as 0.
    ASSERT_TRUE(
        document->LoadXML("<DBTemplate><Slot Class=\"Other\"><Folder>3</Folder><Fixed>yes</Fixed><X/></Slot>"
                          "<DBTemplateItem><Fixed>on</Fixed></DBTemplateItem></DBTemplate>"));
    Ref<TDBTemplate> read = MakeRef<TDBTemplate>(&instance);
    read->LoadFromXML(document->GetDocumentElement());
    ASSERT_EQ(read->GetCount(), 2);
    EXPECT_EQ(read->GetItem(0)->GetFolder(), 3);
    EXPECT_FALSE(read->GetItem(0)->GetFixed());
    EXPECT_EQ(read->GetItem(1)->GetFolder(), 0);
    EXPECT_TRUE(read->GetItem(1)->GetFixed());

    Ref<IPersistentList> copy = plan->Clone();
    Ref<IDBTemplate> copied = Query<IDBTemplate>(copy);
    EXPECT_EQ(copied->GetName(), "Night");
    EXPECT_EQ(copied->GetDescription(), "Quiet");
    // A copy takes the texts and slots but not ID 4, so it counts as not yet stored.
    EXPECT_EQ(copied->GetID(), 0);
    ASSERT_EQ(copied->GetCount(), 2);
    EXPECT_EQ(copied->GetItem(0)->GetFolder(), 12);
    // The slots are copied as objects of their own, so changing one in the copy leaves the
    // original as it was.
    EXPECT_NE(copied->GetItem(0).get(), plan->GetItem(0).get());
}

} // namespace

} // namespace ondavera
