#include "database/itunes_database.h"
#include "database/playlist_database.h"

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/text/datetime.h"
#include "database_fixtures.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "support/stereo_wav.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ondavera {

namespace {

namespace fs = std::filesystem;
using test::TDatabaseInstance;
using test::TRecordingTree;

void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    test::WriteMonoSineWav16(path, 8000, 800, 440, 0.5);
}

std::vector<std::string> Titles(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> titles;
    for (int i = 0; i < playlist->GetCount(); ++i) {
        titles.push_back(playlist->GetItem(i)->GetTitle());
    }
    return titles;
}

class OnTheFlyTest : public ::testing::Test {
protected:
    OnTheFlyTest() : root_(instance_.dir.Path() / "music") {
        instance_.GetSupportedFileExtensions()->Add(".wav");
        Touch(root_ / "Beta -- Second.wav");
        Touch(root_ / "alpha -- First.wav");
        Touch(root_ / "sub" / "Gamma -- Third.wav");
        Touch(root_ / "Zeta.wav");
        std::ofstream(root_ / "notes.txt") << "not audio";
    }
    Ref<TOnTheFlyDatabase> Make(bool cached = true, bool autoRescan = true) {
        Ref<TOnTheFlyDatabase> db = MakeRef<TOnTheFlyDatabase>(&instance_);
        db->SetDirectory(root_.string());
        db->SetCached(cached);
        db->SetAutoRescan(autoRescan);
        return db;
    }
    // The titles of every item, in store order.
    std::vector<std::string> All(TOnTheFlyDatabase& db) {
        Ref<IPlaylist> found = instance_.GetFactory()->CreatePlaylist();
        db.SearchItems("", found);
        return Titles(found);
    }
    std::vector<TRecordingTree::TNode> Expand(TOnTheFlyDatabase& db, TRecordingTree& tree, TDatabaseTreeNodeType type,
                                              const std::string& caption) {
        const std::size_t before = tree.nodes.size();
        TDatabaseNodeData data;
        data.NodeType = type;
        data.Caption = caption;
        db.FillDatabaseTree(Ref<IDatabaseTree>(&tree), 0, data);
        return {tree.nodes.begin() + static_cast<std::ptrdiff_t>(before), tree.nodes.end()};
    }

    TDatabaseInstance instance_;
    fs::path root_;
};

TEST_F(OnTheFlyTest, EmptyDirectoryFailsTheConnect) {
    Ref<TOnTheFlyDatabase> db = MakeRef<TOnTheFlyDatabase>(&instance_);
    EXPECT_THROW(
        {
            try {
                db->Connect();
            } catch (const EOndavera& e) {
                EXPECT_STREQ(e.what(), "Directory not set.");
                throw;
            }
        },
        EOndavera);
    EXPECT_EQ(db->GetState(), dsDisconnected);
}

TEST_F(OnTheFlyTest, UncachedScansTheTreeInNameOrderAndWritesNoFile) {
    Ref<TOnTheFlyDatabase> db = Make(false);
    db->Connect();
    // Folders are walked where they sort, depth first; only known extensions count.
    EXPECT_EQ(All(*db), (std::vector<std::string>{"First", "Second", "Third", "Zeta"}));
    EXPECT_FALSE(fs::exists(root_ / TOnTheFlyDatabase::CacheFileName));
    EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities());
    EXPECT_EQ(db->GetUniqueID(), "OnTheFly: " + root_.string());
    EXPECT_EQ(db->GetCaption(), root_.string() + " (on the fly)");
    EXPECT_EQ(instance_.NewLog(lcStatus).size(), 4u);
    // Every connect scans again.
    Touch(root_ / "Eta.wav");
    db->Disconnect();
    db->Connect();
    EXPECT_EQ(All(*db), (std::vector<std::string>{"First", "Second", "Eta", "Third", "Zeta"}));
}

TEST_F(OnTheFlyTest, CachedItemsSurviveAndRenamedFilesMoveToTheEnd) {
    Ref<TOnTheFlyDatabase> db = Make();
    db->Connect();
    ASSERT_TRUE(fs::exists(root_ / TOnTheFlyDatabase::CacheFileName));
    EXPECT_TRUE(db->GetCapabilities().Contains(dcUpdateItem));
    // An edit saved back lives in the cache file.
    Ref<IPlaylistItem> third = db->CreatePlaylistItem("2");
    third->SetTitle("Third, edited");
    db->SavePlaylistItem(third);
    db->Disconnect();

    fs::rename(root_ / "Beta -- Second.wav", root_ / "Beta -- Renamed.wav");
    // Only the case changes: the item stays, naming the file as it is now spelt.
    fs::rename(root_ / "Zeta.wav", root_ / "ZETA.WAV");
    const auto before = fs::last_write_time(root_ / TOnTheFlyDatabase::CacheFileName);
    Ref<TOnTheFlyDatabase> again = Make();
    again->Connect();
    EXPECT_EQ(All(*again), (std::vector<std::string>{"First", "Third, edited", "Zeta", "Renamed"}));
    EXPECT_EQ(Query<IFilePlaylistItem>(again->CreatePlaylistItem("2"))->GetFilename(), (root_ / "ZETA.WAV").string());
    EXPECT_GE(fs::last_write_time(root_ / TOnTheFlyDatabase::CacheFileName), before);
    again->Disconnect();

    // Without rescan the cache file is the library: a new file is not seen.
    Touch(root_ / "Eta.wav");
    Ref<TOnTheFlyDatabase> noRescan = Make(true, false);
    noRescan->Connect();
    EXPECT_EQ(All(*noRescan), (std::vector<std::string>{"First", "Third, edited", "Zeta", "Renamed"}));
}

TEST_F(OnTheFlyTest, SaveIntoAPositionThatNowNamesAnotherFileIsRefused) {
    Ref<TOnTheFlyDatabase> db = Make();
    db->Connect();
    Ref<IPlaylistItem> first = db->CreatePlaylistItem("0");
    db->Disconnect();
    fs::remove(root_ / "alpha -- First.wav");
    db->Connect();
    first->SetTitle("overwrite?");
    EXPECT_THROW(db->SavePlaylistItem(first), EOndavera);
    EXPECT_EQ(All(*db), (std::vector<std::string>{"Second", "Third", "Zeta"}));
    // Identifiers that name no position fail without change.
    EXPECT_THROW(db->CreatePlaylistItem("x"), EConvertError);
    EXPECT_THROW(db->CreatePlaylistItem("9"), EOndavera);
}

TEST_F(OnTheFlyTest, ALinkBackUpTheTreeIsWalkedOnce) {
    fs::create_directory_symlink(root_, root_ / "sub" / "loop");
    Ref<TOnTheFlyDatabase> db = Make(false);
    db->Connect();
    EXPECT_EQ(All(*db), (std::vector<std::string>{"First", "Second", "Third", "Zeta"}));
}

TEST_F(OnTheFlyTest, TreeGroupsByArtistTextAndSearchLooksAtAttributes) {
    Touch(root_ / "x" / "ALPHA -- First.wav");
    Touch(root_ / "x" / "Alpha -- Other.wav");
    Ref<TOnTheFlyDatabase> db = Make(false);
    db->Connect();
    TRecordingTree tree;
    using TNode = TRecordingTree::TNode;
    EXPECT_EQ(Expand(*db, tree, ntRoot, ""),
              (std::vector<TNode>{{0, TOnTheFlyDatabase::ntArtists, "Artists", true, TTimeValue(0), ""},
                                  {0, TOnTheFlyDatabase::ntAllFiles, "All Files", true, TTimeValue(0), ""}}));
    std::vector<std::string> artists;
    for (const TNode& n : Expand(*db, tree, TOnTheFlyDatabase::ntArtists, "")) {
        artists.push_back(n.caption);
    }
    // The artist text ends in a line break; spellings that differ in case share the first's node.
    EXPECT_EQ(artists, (std::vector<std::string>{"(no artist)", "alpha\r\n", "Beta\r\n", "Gamma\r\n"}));
    std::vector<std::pair<std::string, std::string>> alpha;
    for (const TNode& n : Expand(*db, tree, TOnTheFlyDatabase::ntArtist, "alpha\r\n")) {
        alpha.emplace_back(n.caption, n.data);
    }
    // Equal titles collapse into the first; the data is the position.
    EXPECT_EQ(alpha, (std::vector<std::pair<std::string, std::string>>{{"First", "0"}, {"Other", "4"}}));
    std::vector<std::string> loose;
    for (const TNode& n : Expand(*db, tree, TOnTheFlyDatabase::ntArtist, "(no artist)")) {
        loose.push_back(n.caption);
    }
    EXPECT_EQ(loose, std::vector<std::string>{"Zeta"});
    std::vector<std::string> files;
    for (const TNode& n : Expand(*db, tree, TOnTheFlyDatabase::ntAllFiles, "")) {
        files.push_back(n.caption);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"First - alpha\r\n", "Other - Alpha\r\n", "Second - Beta\r\n",
                                               "Third - Gamma\r\n", "Zeta"}));

    Ref<IPlaylistItem> zeta = db->CreatePlaylistItem("5");
    zeta->GetAttributes()->SetValue("Mood", "Melancholic");
    db->SavePlaylistItem(zeta);
    struct TCase {
        const char* text;
        std::vector<std::string> titles;
    };
    for (const TCase& c : {TCase{"SECOND", {"Second"}}, TCase{"gAmMa", {"Third"}}, TCase{"melanch", {"Zeta"}},
                           TCase{"Mood", {}}, TCase{"nothing", {}}}) {
        Ref<IPlaylist> found = instance_.GetFactory()->CreatePlaylist();
        Ref<IDatabaseSearchHandler> handler = db->SearchItems(c.text, found);
        EXPECT_FALSE(handler->IsActive());
        EXPECT_EQ(Titles(found), c.titles) << c.text;
        for (int i = 0; i < found->GetCount(); ++i) {
            EXPECT_EQ(found->GetItem(i)->GetDatabase(), db->GetUniqueID());
        }
    }
}

} // namespace

} // namespace ondavera
