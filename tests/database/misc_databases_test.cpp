/*
 * Tests two databases that fill a playlist store from outside sources: one scans a folder of audio
 * files, optionally keeping a cache file there, the other reads an iTunes library XML. Each
 * fixture builds its input in the temporary folder of a test instance, creates a database on it,
 * sets its options and connects. Results are then read back through searches, playlist items and
 * tree expansion into a recording tree. Item and playlist identifiers are positions or track
 * numbers written as text, so many expected values depend on the order in which entries were found
 * or sorted.
 */
#include "database/itunes_database.h"
#include "database/playlist_database.h"

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "database_fixtures.h"
#include "database_lifetime.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "support/stereo_wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>


namespace ondavera {

namespace {

namespace fs = std::filesystem;
using test::TDatabaseInstance;
using test::TRecordingTree;

// Writes a real, short WAV file, creating parent folders first, so a test can name a nested path
// such as "sub/zz/Omega.wav" in one call.
void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    test::WriteMonoSineWav16(path, 8000, 800, 440, 0.5);
}

// Reads titles by index, so comparing the result checks the order of the playlist as well as its
// content.
std::vector<std::string> Titles(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> titles;
    for (int i = 0; i < playlist->GetCount(); ++i) {
        titles.push_back(playlist->GetItem(i)->GetTitle());
    }
    return titles;
}

// Gives each test its own music folder with four WAV files and one text file. The "Artist --
// Title" file names supply the artist and title the tests expect; "Zeta.wav" has no separator and
// so has a title but no artist.
class OnTheFlyTest : public ::testing::Test {
protected:
    // In name order without case the tree reads alpha, Beta, sub/Gamma, Zeta, so a fresh scan puts
    // First, Second, Third and Zeta at positions 0 to 3. The mixed case matters: a plain byte
    // comparison would put "Beta" and "Zeta" before "alpha".
    OnTheFlyTest() : root_(instance_.dir.Path() / "music") {
        instance_.GetSupportedFileExtensions()->Add(".wav");
        Touch(root_ / "Beta -- Second.wav");
        Touch(root_ / "alpha -- First.wav");
        Touch(root_ / "sub" / "Gamma -- Third.wav");
        Touch(root_ / "Zeta.wav");
        std::ofstream(root_ / "notes.txt") << "not audio";
    }
    // Returns a configured but unconnected database. Several calls in one test share root_, so a
    // later cached database picks up the cache file an earlier one left behind.
    Ref<TOnTheFlyDatabase> Make(bool cached = true, bool autoRescan = true) {
        Ref<TOnTheFlyDatabase> db = databases_.New<TOnTheFlyDatabase>(&instance_);
        db->SetDirectory(root_.string());
        db->SetCached(cached);
        db->SetAutoRescan(autoRescan);
        return db;
    }
    // The titles of every item, in store order.
    std::vector<std::string> All(TOnTheFlyDatabase& db) {
        // The playlist is read as soon as SearchItems returns and the handler it gives back is
        // dropped. That works because the search is complete by then, which
        // TreeGroupsByArtistTextAndSearchLooksAtAttributes checks with IsActive.
        Ref<IPlaylist> found = instance_.GetFactory()->CreatePlaylist();
        db.SearchItems("", found);
        return Titles(found);
    }
    // Asks the database for the children of a node described by type and caption, and returns just
    // the nodes this call added. Parent 0 is passed each time, so nodes from different levels all
    // hang on the root of the recording tree; the node count taken beforehand is what tells them
    // apart.
    std::vector<TRecordingTree::TNode> Expand(TOnTheFlyDatabase& db, TRecordingTree& tree, TDatabaseTreeNodeType type,
                                              const std::string& caption) {
        const std::size_t before = tree.nodes.size();
        TDatabaseNodeData data;
        data.NodeType = type;
        data.Caption = caption;
        db.FillDatabaseTree(Ref<IDatabaseTree>(&tree), 0, data);
        return {tree.nodes.begin() + static_cast<std::ptrdiff_t>(before), tree.nodes.end()};
    }

    // The order of these members matters. root_ is built from instance_.dir, so instance_ must
    // come first, and because members are destroyed in reverse, databases_ goes before the
    // instance its databases were given.
    TDatabaseInstance instance_;
    test::TDatabaseLifetimes databases_;
    fs::path root_;
};

TEST_F(OnTheFlyTest, EmptyDirectoryFailsTheConnect) {
    Ref<TOnTheFlyDatabase> db = databases_.New<TOnTheFlyDatabase>(&instance_);
    EXPECT_THROW(
        {
            try {
                db->Connect();
            } catch (const EOndavera& e) {
                EXPECT_STREQ(e.what(), "Directory not set.");
                // Rethrown so that the surrounding EXPECT_THROW still sees the exception once its
                // text has been checked.
                throw;
            }
        },
        EOndavera);
    // A failed connect must leave the database disconnected, not halfway in.
    EXPECT_EQ(db->GetState(), dsDisconnected);
}

TEST_F(OnTheFlyTest, UncachedScansTheTreeInNameOrderAndWritesNoFile) {
    Ref<TOnTheFlyDatabase> db = Make(false);
    db->Connect();
    // Folders are walked where they sort, depth first; only known extensions count.
    EXPECT_EQ(All(*db), (std::vector<std::string>{"First", "Second", "Third", "Zeta"}));
    // With the cache off nothing is written into the music folder, and the capability set is
    // empty; the cached test below expects dcUpdateItem instead.
    EXPECT_FALSE(fs::exists(root_ / TOnTheFlyDatabase::CacheFileName));
    EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities());
    EXPECT_EQ(db->GetUniqueID(), "OnTheFly: " + root_.string());
    EXPECT_EQ(db->GetCaption(), root_.string() + " (on the fly)");
    // One status entry for each of the four WAV files; notes.txt adds none.
    EXPECT_EQ(instance_.NewLog(lcStatus).size(), 4u);
    // Every connect scans again.
    Touch(root_ / "Eta.wav");
    // Eta.wav is placed where it sorts, between Beta and the folder "sub", and not at the end.
    // Without a cache there are no earlier positions to keep.
    db->Disconnect();
    db->Connect();
    EXPECT_EQ(All(*db), (std::vector<std::string>{"First", "Second", "Eta", "Third", "Zeta"}));
}

// Follows one cache file through three databases: the first edits an item, the second rescans
// after two renames, the third trusts the file alone. Known files keep their relative order,
// vanished ones drop out and unknown ones are appended.
TEST_F(OnTheFlyTest, CachedItemsSurviveAndRenamedFilesMoveToTheEnd) {
    Ref<TOnTheFlyDatabase> db = Make();
    db->Connect();
    ASSERT_TRUE(fs::exists(root_ / TOnTheFlyDatabase::CacheFileName));
    EXPECT_TRUE(db->GetCapabilities().Contains(dcUpdateItem));
    // An edit saved back lives in the cache file.
    Ref<IPlaylistItem> third = db->CreatePlaylistItem("2");
    // The audio file still says "Third", so finding the edited title after a reconnect proves that
    // it came from the cache and that the rescan did not read the file anew.
    third->SetTitle("Third, edited");
    db->SavePlaylistItem(third);
    db->Disconnect();

    // To the database this is one file gone and one file new: Second leaves position 1 and Renamed
    // is appended, which moves Third to 1 and Zeta to 2.
    fs::rename(root_ / "Beta -- Second.wav", root_ / "Beta -- Renamed.wav");
    // Only the case changes: the item stays, naming the file as it is now spelt.
    fs::rename(root_ / "Zeta.wav", root_ / "ZETA.WAV");
    const auto before = fs::last_write_time(root_ / TOnTheFlyDatabase::CacheFileName);
    Ref<TOnTheFlyDatabase> again = Make();
    again->Connect();
    EXPECT_EQ(All(*again), (std::vector<std::string>{"First", "Third, edited", "Zeta", "Renamed"}));
    // Position 2 is now Zeta. Its title keeps the old spelling from the cache while its file name
    // follows the new one on disk.
    EXPECT_EQ(Query<IFilePlaylistItem>(again->CreatePlaylistItem("2"))->GetFilename(), (root_ / "ZETA.WAV").string());
    EXPECT_GE(fs::last_write_time(root_ / TOnTheFlyDatabase::CacheFileName), before);
    again->Disconnect();

    // Without rescan the cache file is the library: a new file is not seen.
    Touch(root_ / "Eta.wav");
    Ref<TOnTheFlyDatabase> noRescan = Make(true, false);
    noRescan->Connect();
    EXPECT_EQ(All(*noRescan), (std::vector<std::string>{"First", "Third, edited", "Zeta", "Renamed"}));
}

// Every connect with the cache on writes the store back, changed or not; the file read back
// holds what the connect found. The file is dated a year back before each connect: a write
// gives it the time of now.
TEST_F(OnTheFlyTest, EveryCachedConnectWritesTheStoreItFound) {
    // Creates the first cache file. The loop below reads and sets its write time, which would
    // throw if the file did not exist.
    Make()->Connect();
    const fs::path cache = root_ / TOnTheFlyDatabase::CacheFileName;
    struct TCase {
        bool autoRescan;
        std::function<void()> change;
        std::vector<std::string> titles;
    };
    // The cases build on each other and cannot be reordered. Eta.wav is added in the second case,
    // where rescan is off and it stays unseen; the third case changes nothing but rescans, and so
    // finds it and appends it.
    const std::vector<TCase> cases{
        {true, [] {}, {"First", "Second", "Third", "Zeta"}},
        {false, [&] { Touch(root_ / "Eta.wav"); }, {"First", "Second", "Third", "Zeta"}},
        {true, [] {}, {"First", "Second", "Third", "Zeta", "Eta"}},
        {true, [&] { fs::remove(root_ / "Beta -- Second.wav"); }, {"First", "Third", "Zeta", "Eta"}},
        {true, [&] { fs::rename(root_ / "Zeta.wav", root_ / "zeta.wav"); }, {"First", "Third", "Zeta", "Eta"}},
        {true, [] {}, {"First", "Third", "Zeta", "Eta"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].change();
        // Dating the file back a full year makes the comparison independent of how finely the file
        // system records times; two writes in quick succession could otherwise carry the same
        // stamp.
        const auto old = fs::last_write_time(cache) - std::chrono::hours(24 * 365);
        fs::last_write_time(cache, old);
        Ref<TOnTheFlyDatabase> db = Make(true, cases[i].autoRescan);
        db->Connect();
        EXPECT_EQ(All(*db), cases[i].titles) << i;
        EXPECT_GT(fs::last_write_time(cache), old) << i;
        // What is on disk is the store: a connect from the file alone sees the same.
        Ref<TOnTheFlyDatabase> fromFile = Make(true, false);
        fromFile->Connect();
        EXPECT_EQ(All(*fromFile), cases[i].titles) << i;
    }
    Ref<TOnTheFlyDatabase> db = Make(true, false);
    db->Connect();
    // After the removal of Second the store holds First, Third, Zeta and Eta, so position 2 is
    // Zeta. Read from the file alone, it names the file in its new lower-case spelling, so the
    // case change reached the disk.
    EXPECT_EQ(Query<IFilePlaylistItem>(db->CreatePlaylistItem("2"))->GetFilename(), (root_ / "zeta.wav").string());
}

// A rescan settles the files it knows in whatever order the folder lists them, but walks
// folders and adds new files in name order: new files join at the end in the order of the
// tree, and of two ways into one folder the first by name is taken every time.
TEST_F(OnTheFlyTest, NewFilesJoinInTreeOrderAndAFolderIsReachedByItsFirstWay) {
    Make()->Connect();
    // The link is made before its target exists; Touch creates the folder "New" in the loop below.
    // "Kay" sorts before "New", so the walk enters the folder through the link and then skips the
    // real name.
    fs::create_directory_symlink(root_ / "New", root_ / "Kay");
    for (const char* name : {"ZZ.wav", "sub/zz/Omega.wav", "New/Kappa.wav", "Mu.wav", "sub/Delta.wav", "b.wav",
                             "aardvark.wav"}) {
        Touch(root_ / name);
    }
    struct TCase {
        bool cached;
        std::vector<std::string> titles;
    };
    // The same tree in both modes. With the cache, the four known files keep positions 0 to 3 and
    // the seven new ones follow in tree order. Without it, all eleven are placed by name, for
    // example "b.wav" before "Beta -- Second.wav" because a dot sorts before a letter.
    const std::vector<TCase> cases{
        {true, {"First", "Second", "Third", "Zeta", "aardvark", "b", "Kappa", "Mu", "Delta", "Omega", "ZZ"}},
        {false, {"aardvark", "First", "b", "Second", "Kappa", "Mu", "Delta", "Third", "Omega", "Zeta", "ZZ"}},
    };
    for (const TCase& c : cases) {
        Ref<TOnTheFlyDatabase> db = Make(c.cached);
        db->Connect();
        EXPECT_EQ(All(*db), c.titles) << c.cached;
        // Kappa's position differs by mode, 6 with the cache and 4 without, so it is looked up in
        // the expected titles before the item is fetched.
        const auto kappa = std::find(c.titles.begin(), c.titles.end(), "Kappa") - c.titles.begin();
        EXPECT_EQ(Query<IFilePlaylistItem>(db->CreatePlaylistItem(IntToStr(static_cast<int>(kappa))))->GetFilename(),
                  (root_ / "Kay" / "Kappa.wav").string())
            << c.cached;
    }
}

// Extensions match without regard to case on either side, whichever place the type has in
// the list; a name that only starts with a dot or ends in a longer suffix is no match.
TEST_F(OnTheFlyTest, FilesCountByTheirExtensionWithoutRegardToCase) {
    // Clears out the fixture's files so that just the names below count. The ".wav" type added by
    // the constructor stays registered, which is why "d.Wav" is found.
    fs::remove_all(root_);
    for (const char* extension : {".MP3", ".flac", ".Ogg", ".opus"}) {
        instance_.GetSupportedFileExtensions()->Add(extension);
    }
    // The near misses each probe one mistake: "e.mp" is shorter than a known type, "j.flacc"
    // longer, "f.wav.bak" has a known type in the middle, ".wav" is a bare name without an
    // extension, and "h" has no dot at all.
    for (const char* name : {"a.mp3", "b.OGG", "c.FLAC", "d.Wav", "e.mp", "f.wav.bak", ".wav", "g.txt", "h",
                             "i.opus", "j.flacc"}) {
        Touch(root_ / name);
    }
    Ref<TOnTheFlyDatabase> db = Make(false);
    db->Connect();
    EXPECT_EQ(All(*db), (std::vector<std::string>{"a", "b", "c", "d", "i"}));
}

TEST_F(OnTheFlyTest, ALargeTreeKeepsEveryCachedItemThatIsStillThere) {
    // Enough names to share slots of the look-up by name.
    fs::remove_all(root_);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        // Spreads the tracks over seven folders, d0 to d6. The numbers are padded to three digits
        // so that name order within a folder equals number order.
        names.push_back(Format("d%d/Track %03d.wav", i % 7, i));
        Touch(root_ / names.back());
    }
    // Returns file paths relative to the root in store order. Paths are compared here instead of
    // titles because the test is about which spelling of a file name an item carries.
    auto files = [&](TOnTheFlyDatabase& db) {
        Ref<IPlaylist> found = instance_.GetFactory()->CreatePlaylist();
        db.SearchItems("", found);
        std::vector<std::string> result;
        for (int i = 0; i < found->GetCount(); ++i) {
            result.push_back(
                fs::path(Query<IFilePlaylistItem>(found->GetItem(i))->GetFilename()).lexically_relative(root_).string());
        }
        return result;
    };
    Ref<TOnTheFlyDatabase> db = Make();
    db->Connect();
    const std::vector<std::string> scanned = files(*db);
    ASSERT_EQ(scanned.size(), names.size());
    db->Disconnect();

    std::vector<std::string> expected;
    // The expected list is built in the order of the first scan, since surviving items must keep
    // it. Every seventh file is removed, and some of the rest get an upper-case name. Where both
    // rules match, removal wins: index 38 gives 3 modulo 7 and 5 modulo 11, and is deleted.
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        if (i % 7 == 3) {
            fs::remove(root_ / scanned[i]);
        } else if (i % 11 == 5) {
            const fs::path old(scanned[i]);
            // Just the file name changes case; the folder part stays as it is, so the file does
            // not move to another folder.
            const std::string upper = (old.parent_path() / UpperCase(old.filename().string())).string();
            fs::rename(root_ / scanned[i], root_ / upper);
            expected.push_back(upper);
        } else {
            expected.push_back(scanned[i]);
        }
    }
    // Sorts into the middle of the tree but is expected last, because new files join behind the
    // known ones.
    Touch(root_ / "d3" / "Track 999.wav");
    expected.push_back("d3/Track 999.wav");
    Ref<TOnTheFlyDatabase> again = Make();
    again->Connect();
    EXPECT_EQ(files(*again), expected);
    // 300 entries from the first scan and one for Track 999. Items kept from the cache add none,
    // including those whose file name changed case, so this also shows that they are not read
    // again.
    EXPECT_EQ(instance_.NewLog(lcStatus).size(), 301u);
}

TEST_F(OnTheFlyTest, SaveIntoAPositionThatNowNamesAnotherFileIsRefused) {
    Ref<TOnTheFlyDatabase> db = Make();
    db->Connect();
    // The item remembers position 0 and its file, alpha. After that file is gone and the database
    // reconnects, position 0 belongs to Second, so a save that trusted the position alone would
    // overwrite the wrong entry.
    Ref<IPlaylistItem> first = db->CreatePlaylistItem("0");
    db->Disconnect();
    fs::remove(root_ / "alpha -- First.wav");
    db->Connect();
    first->SetTitle("overwrite?");
    EXPECT_THROW(db->SavePlaylistItem(first), EOndavera);
    // The refused save must leave the store untouched: three items, none titled "overwrite?".
    EXPECT_EQ(All(*db), (std::vector<std::string>{"Second", "Third", "Zeta"}));
    // Identifiers that name no position fail without change.
    EXPECT_THROW(db->CreatePlaylistItem("x"), EConvertError);
    // With three items left the valid positions are 0 to 2. A number beyond them is reported as a
    // database error, while text that is no number fails in the conversion.
    EXPECT_THROW(db->CreatePlaylistItem("9"), EOndavera);
}

TEST_F(OnTheFlyTest, ALinkBackUpTheTreeIsWalkedOnce) {
    // The link points from inside the tree to its root. A walk that did not recognise folders it
    // had already entered would descend through "loop" again and list the files repeatedly.
    fs::create_directory_symlink(root_, root_ / "sub" / "loop");
    Ref<TOnTheFlyDatabase> db = Make(false);
    db->Connect();
    EXPECT_EQ(All(*db), (std::vector<std::string>{"First", "Second", "Third", "Zeta"}));
}

TEST_F(OnTheFlyTest, LinksAreFollowedAndAFolderThatCannotBeListedFailsTheConnect) {
    // A link's kind is only known by following it: to a file it is a file, to a folder a folder.
    Touch(instance_.dir.Path() / "elsewhere" / "Eta.wav");
    fs::create_symlink(instance_.dir.Path() / "elsewhere" / "Eta.wav", root_ / "Eta.wav");
    fs::create_directory_symlink(instance_.dir.Path() / "elsewhere", root_ / "linked");
    Ref<TOnTheFlyDatabase> db = Make(false);
    db->Connect();
    // Eta appears twice, once through the file link and once through the linked folder. Folders
    // are taken once, but a file reachable by two paths is listed for each. "Eta.wav" and "linked"
    // both sort between Beta and "sub".
    EXPECT_EQ(All(*db), (std::vector<std::string>{"First", "Second", "Eta", "Eta", "Third", "Zeta"}));
    db->Disconnect();

    db->SetDirectory((root_ / "missing").string());
    EXPECT_THROW(db->Connect(), EOndavera);
    EXPECT_EQ(db->GetState(), dsDisconnected);
}

// Works on six files, the fixture's four and two more in "x", which sorts between "sub" and
// "Zeta.wav". Positions are therefore alpha 0, Beta 1, Gamma 2, ALPHA 3, Alpha 4 and Zeta 5.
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
    // The caption must be passed with its line break, since the artist node is looked up by the
    // text it was listed under. All three spellings of alpha are gathered below it.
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
    // Five rows for six files: positions 0 and 3 have the same title and artist apart from case
    // and collapse into the first. Rows are sorted by title, and an item without an artist shows
    // its title alone.
    EXPECT_EQ(files, (std::vector<std::string>{"First - alpha\r\n", "Other - Alpha\r\n", "Second - Beta\r\n",
                                               "Third - Gamma\r\n", "Zeta"}));

    Ref<IPlaylistItem> zeta = db->CreatePlaylistItem("5");
    // The save makes the new attribute visible to searches even with the cache off, because it
    // goes into the store in memory.
    zeta->GetAttributes()->SetValue("Mood", "Melancholic");
    db->SavePlaylistItem(zeta);
    struct TCase {
        const char* text;
        std::vector<std::string> titles;
    };
    // Matching is by part of the text and without case, over title, artist and attribute values.
    // "melanch" finds the value "Melancholic", while "Mood" finds nothing because attribute names
    // are not searched.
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

namespace ondavera {

namespace {

namespace fs = std::filesystem;
using test::TDatabaseInstance;
using test::TRecordingTree;

// Builds one track entry. Empty texts and a track number of 0 leave their key out altogether, so
// tests can cover tracks without those values. Texts are inserted as they are, so callers must
// pass valid XML content and an already encoded location.
std::string Track(int id, const std::string& name, const std::string& artist, const std::string& album,
                  const std::string& genre, int number, const std::string& location, int ms = 180000) {
    std::string xml = "<key>" + std::to_string(id) + "</key><dict>\n<key>Track ID</key><integer>" +
                      std::to_string(id) + "</integer>\n<key>Name</key><string>" + name + "</string>\n";
    if (!artist.empty()) xml += "<key>Artist</key><string>" + artist + "</string>\n";
    if (!album.empty()) xml += "<key>Album</key><string>" + album + "</string>\n";
    if (!genre.empty()) xml += "<key>Genre</key><string>" + genre + "</string>\n";
    if (number) xml += "<key>Track Number</key><integer>" + std::to_string(number) + "</integer>\n";
    xml += "<key>Total Time</key><integer>" + std::to_string(ms) + "</integer>\n";
    xml += "<key>Location</key><string>" + location + "</string>\n<key>Rating</key><integer>80</integer>\n</dict>\n";
    return xml;
}

// Builds one playlist entry. The identifiers are not checked against the tracks, which lets a test
// refer to one that does not exist. Each playlist has the same Playlist ID, so names and order are
// what distinguish them.
std::string PlaylistXML(const std::string& name, const std::vector<int>& ids) {
    std::string xml = "<dict><key>Name</key><string>" + name + "</string><key>Playlist ID</key><integer>1</integer>"
                      "<key>Playlist Items</key><array>";
    for (int id : ids) {
        xml += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
    }
    return xml + "</array></dict>\n";
}

// Wraps finished track and playlist entries in a library document. Tracks are key and dictionary
// pairs inside a dictionary, playlists plain dictionaries inside an array; either argument may be
// empty.
std::string Library(const std::string& tracks, const std::string& playlists) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n<key>Major Version</key><integer>1</integer>\n"
           "<key>Music Folder</key><string>file://localhost/C:/Music/</string>\n"
           "<key>Tracks</key>\n<dict>\n" +
           tracks + "</dict>\n<key>Playlists</key>\n<array>\n" + playlists + "</array>\n</dict>\n</plist>\n";
}

// Writes a library file for each database and offers helpers for walking its browse tree node by
// node. As in the fixture above, instance_ is declared before databases_ so that it outlives them.
class ITunesTest : public ::testing::Test {
protected:
    Ref<TiTunesDatabase> Load(const std::string& xml) {
        const fs::path file = instance_.dir.Path() / "iTunes Music Library.xml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed over. A second call in the same test replaces the file.
        std::ofstream(file) << xml;
        Ref<TiTunesDatabase> db = databases_.New<TiTunesDatabase>(&instance_);
        db->SetMusicLibrary(file.string());
        return db;
    }
    // The library shared by the playlist and tree tests. It holds one artist in two spellings, a
    // track without album, one without artist, album or genre, a playlist entry for the unknown
    // track 99, and two playlists whose names differ just in case.
    Ref<TiTunesDatabase> Standard() {
        const std::string loc = "file://localhost/C:/Music/";
        return Load(Library(
            Track(11, "Zebra", "Band", "Blue", "Rock", 2, loc + "z.mp3") +
                Track(12, "Apple", "Band", "Blue", "Rock", 1, loc + "a.mp3", 1500) +
                Track(13, "Intro", "Band", "Blue", "Rock", 0, loc + "i.mp3") +
                Track(14, "Mango", "BAND", "Red", "Pop", 1, loc + "m.mp3") +
                Track(15, "Kiwi", "Solo", "", "Rock", 0, loc + "k.mp3") +
                Track(16, "Lone", "", "", "", 0, loc + "l.mp3"),
            PlaylistXML("Ondavera-2009-03-14-07", {12, 99, 11}) + PlaylistXML("Morning", {14}) +
                PlaylistXML("ondavera-2009-03-14-07", {15}) + PlaylistXML("Afternoon", {13, 16})));
    }
    // Expands a node already in the recording tree, passing back the type, caption and data it was
    // recorded with; node 0 is the root and gets empty data. Each result reads "type:caption", so
    // a test sees at once that two nodes called "All" can be of different kinds.
    std::vector<std::string> Expand(TiTunesDatabase& db, TRecordingTree& tree, std::uint32_t node) {
        TDatabaseNodeData data;
        if (node) {
            data.NodeType = tree.GetNodeType(node);
            data.Caption = tree.GetNodeCaption(node);
            data.Data = tree.GetDataOfNode(node);
        }
        const std::size_t before = tree.nodes.size();
        db.FillDatabaseTree(Ref<IDatabaseTree>(&tree), node, data);
        std::vector<std::string> found;
        for (std::size_t i = before; i < tree.nodes.size(); ++i) {
            found.push_back(std::to_string(tree.nodes[i].type) + ":" + tree.nodes[i].caption);
        }
        return found;
    }
    // The node under `parent` with that caption.
    std::uint32_t Child(TRecordingTree& tree, std::uint32_t parent, const std::string& caption) {
        // Node numbers are positions in the recorded list counted from 1, with 0 left for the
        // root. The first match wins, and a parent must have been expanded before its children can
        // be found.
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
            if (tree.nodes[i].parent == parent && tree.nodes[i].caption == caption) {
                return static_cast<std::uint32_t>(i + 1);
            }
        }
        ADD_FAILURE() << "no node " << caption;
        return 0;
    }

    TDatabaseInstance instance_;
    test::TDatabaseLifetimes databases_;
};

TEST(ITunesLocation, DecodesLocalFileURLs) {
    struct TCase {
        const char* location;
        const char* path;
    };
    // The slash before a drive letter is dropped but kept as the root of other paths, and an empty
    // host counts like "localhost". Escapes are decoded once, as UTF-8 bytes or, for "%25", as a
    // plain percent sign.
    for (const TCase& c : {
             TCase{"file://localhost/C:/My%20Music/caf%C3%A9.mp3", "C:/My Music/caf\xC3\xA9.mp3"},
             // A plus is part of the name; file URLs write blanks as %20.
             TCase{"file://localhost/C:/Rock+Roll/a+b.mp3", "C:/Rock+Roll/a+b.mp3"},
             TCase{"file://localhost/Users/me/Music/x.m4a", "/Users/me/Music/x.m4a"},
             TCase{"file:///home/me/Music/y%25.mp3", "/home/me/Music/y%.mp3"},
         }) {
        EXPECT_EQ(TiTunesDatabase::LocationToPath(c.location), c.path) << c.location;
    }
    for (const char* foreign : {"file://server/C:/a.mp3", "http://localhost/a.mp3", ""}) {
        EXPECT_THROW(TiTunesDatabase::LocationToPath(foreign), EOndavera) << foreign;
    }
}

TEST_F(ITunesTest, ForeignOrMissingFilesFailTheLoad) {
    struct TCase {
        std::string xml;
        std::string message;
    };
    for (const TCase& c : {
             TCase{Library(Track(1, "A", "", "", "", 0, "file://otherhost/C:/a.mp3"), ""),
                   "iTunes: No or invalid Location value: file://otherhost/C:/a.mp3"},
             TCase{"<plist><array/></plist>", "iTunes: No Tracks node found."},
             TCase{"not xml at all", "iTunes: No Tracks node found."},
         }) {
        Ref<TiTunesDatabase> db = Load(c.xml);
        EXPECT_THROW(db->Connect(), EOndavera);
        // The reason stays readable on the database after the exception has been handled. Text
        // that is no XML gives the same message as a document without tracks.
        EXPECT_EQ(db->GetErrorMessage(), c.message);
        EXPECT_EQ(db->GetState(), dsDisconnected);
    }
    std::string text = Library(Track(1, "A", "", "", "", 0, "file://localhost/a.mp3", 0), "");
    // The track is built with a Total Time of 0 and no track number, so this is the sole integer
    // element holding just 0 and the replacement cannot hit another one. The new value is above
    // 2147483647, the largest signed 32-bit number.
    text.replace(text.find("<integer>0</integer>"), 20, "<integer>3000000000</integer>");
    // Total Time must fit 32 bits.
    Ref<TiTunesDatabase> outOfRange = Load(text);
    EXPECT_THROW(outOfRange->Connect(), EOndavera);
}

TEST_F(ITunesTest, ItemsCarryTheLibrarysValuesAndSubstitutedPaths) {
    const std::string loc = "file://localhost/";
    Ref<TiTunesDatabase> db = Load(Library(Track(1, "Song A", "Artist", "", "", 0, loc + "c:/music/a.mp3", 1500) +
                                               Track(2, "Song B", "Other", "", "", 0, loc + "D:/Other/b.mp3"),
                                           ""));
    // The prefix is matched without case: "c:/music/a.mp3" becomes "//server/music/a.mp3", and the
    // path on drive D is left alone. Both settings are made before the connect that builds the
    // items.
    db->SetSubstPathFrom("C:/Music");
    db->SetSubstPathTo("//server/music");
    db->Connect();
    Ref<IPlaylistItem> a = db->CreatePlaylistItem("1");
    EXPECT_EQ(Query<IFilePlaylistItem>(a)->GetFilename(), "//server/music/a.mp3");
    EXPECT_EQ(a->GetTitle(), "Song A");
    EXPECT_EQ(a->GetArtistsString(), "Artist");
    // Durations count units of 100 nanoseconds, so 1500 milliseconds become 1500 * 10000 =
    // 15000000.
    EXPECT_EQ(a->GetDuration(), TTimeValue(15000000));
    EXPECT_EQ(a->GetDatabase(), db->GetUniqueID());
    EXPECT_EQ(a->GetDatabaseID(), "1");
    EXPECT_EQ(Query<IFilePlaylistItem>(db->CreatePlaylistItem("2"))->GetFilename(), "D:/Other/b.mp3");
    EXPECT_THROW(db->CreatePlaylistItem("3"), EOndavera);
    // Search by name or artist, without case; an empty text takes every track.
    for (const auto& [text, count] : std::vector<std::pair<std::string, int>>{{"song", 2}, {"OTHER", 1}, {"", 2}, {"zzz", 0}}) {
        Ref<IPlaylist> found = instance_.GetFactory()->CreatePlaylist();
        db->SearchItems(text, found);
        EXPECT_EQ(found->GetCount(), count) << text;
    }
    // A second connect starts from empty lists.
    db->Connect();
    Ref<IPlaylist> all = instance_.GetFactory()->CreatePlaylist();
    db->SearchItems("", all);
    EXPECT_EQ(all->GetCount(), 2);
}

TEST_F(ITunesTest, HourSlotsAndPlaylistsByPosition) {
    Ref<TiTunesDatabase> db = Standard();
    db->Connect();
    // The first of two names equal without case counts; unknown tracks are passed over.
    Ref<IPlaylist> hour = db->GetPlaylist(EncodeDateTime(2009, 3, 14, 7, 0, 0, 0));
    // The default pattern turns this hour into "Ondavera-2009-03-14-07". Its entries are 12, 99
    // and 11: track 99 does not exist and is skipped, and the order of the playlist is kept.
    EXPECT_EQ(Titles(hour), (std::vector<std::string>{"Apple", "Zebra"}));
    // An hour without a playlist gives an empty one, not a null reference.
    EXPECT_EQ(db->GetPlaylist(EncodeDateTime(2009, 3, 14, 8, 0, 0, 0))->GetCount(), 0);
    // Positions follow the names sorted without case.
    EXPECT_EQ(Titles(db->GetPlaylistByID("0")), (std::vector<std::string>{"Intro", "Lone"}));
    EXPECT_EQ(Titles(db->GetPlaylistByID("1")), std::vector<std::string>{"Mango"});
    EXPECT_EQ(Titles(db->GetPlaylistByID("2")), (std::vector<std::string>{"Apple", "Zebra"}));
    // Four playlists were written, but the second spelling of the Ondavera name is dropped, which
    // leaves positions 0 to 2 and makes 3 the first invalid one.
    try {
        db->GetPlaylistByID("3");
        ADD_FAILURE();
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Invalid playlist id: 3");
    }
    EXPECT_THROW(db->GetPlaylistByID("-1"), EListError);
    EXPECT_THROW(db->GetPlaylistByID("x"), EConvertError);
}

// Walks the tree from the top, each time expanding a node that an earlier step recorded. Calls
// must stay in that order, as Child finds just what has already been listed.
TEST_F(ITunesTest, BrowseTreeFollowsTheNodeTable) {
    Ref<TiTunesDatabase> db = Standard();
    db->Connect();
    TRecordingTree tree;
    EXPECT_EQ(Expand(*db, tree, 0), (std::vector<std::string>{"2:Playlists", "129:Artists", "131:Albums", "133:Songs", "136:Genres"}));
    const std::uint32_t playlists = Child(tree, 0, "Playlists");
    EXPECT_EQ(Expand(*db, tree, playlists),
              (std::vector<std::string>{"3:Afternoon", "3:Morning", "3:Ondavera-2009-03-14-07"}));
    EXPECT_EQ(Expand(*db, tree, Child(tree, playlists, "Afternoon")), (std::vector<std::string>{"1:Intro", "1:Lone"}));
    // This refers into the list of recorded nodes, so it is used up before the next Expand appends
    // to that list and may move its elements.
    const TRecordingTree::TNode& lone = tree.nodes.back();
    EXPECT_EQ(lone.data, "16");
    EXPECT_EQ(lone.duration, TTimeValue(1800000000));
    EXPECT_FALSE(lone.expectChildren);

    // An artist in two spellings is listed once, as first met; its node shows the exact spelling only.
    const std::uint32_t artists = Child(tree, 0, "Artists");
    EXPECT_EQ(Expand(*db, tree, artists), (std::vector<std::string>{"133:All", "130:Band", "130:Solo"}));
    const std::uint32_t band = Child(tree, artists, "Band");
    EXPECT_EQ(Expand(*db, tree, band), (std::vector<std::string>{"134:All", "135:Blue"}));
    // Mango is absent because its artist is spelt "BAND", and the node matches its own spelling
    // exactly.
    EXPECT_EQ(Expand(*db, tree, Child(tree, band, "All")), (std::vector<std::string>{"1:Apple", "1:Intro", "1:Zebra"}));
    // Album order: track number, then name; no number sorts first.
    EXPECT_EQ(Expand(*db, tree, Child(tree, band, "Blue")), (std::vector<std::string>{"1:Intro", "1:Apple", "1:Zebra"}));

    const std::uint32_t albums = Child(tree, 0, "Albums");
    EXPECT_EQ(Expand(*db, tree, albums), (std::vector<std::string>{"133:All", "132:Blue", "132:Red"}));
    EXPECT_EQ(Expand(*db, tree, Child(tree, albums, "Red")), std::vector<std::string>{"1:Mango"});
    EXPECT_EQ(Expand(*db, tree, Child(tree, 0, "Songs")),
              (std::vector<std::string>{"1:Apple", "1:Intro", "1:Kiwi", "1:Lone", "1:Mango", "1:Zebra"}));

    const std::uint32_t genres = Child(tree, 0, "Genres");
    // Lone has no genre and so adds no entry here; it can be reached through Songs.
    EXPECT_EQ(Expand(*db, tree, genres), (std::vector<std::string>{"129:All", "137:Pop", "137:Rock"}));
    // "All" under "Genres" is every artist of the library.
    EXPECT_EQ(Expand(*db, tree, Child(tree, genres, "All")), (std::vector<std::string>{"133:All", "130:Band", "130:Solo"}));
    const std::uint32_t rock = Child(tree, genres, "Rock");
    EXPECT_EQ(Expand(*db, tree, rock), (std::vector<std::string>{"138:All", "139:Band", "139:Solo"}));
    const std::uint32_t rockAll = Child(tree, rock, "All");
    EXPECT_EQ(Expand(*db, tree, rockAll), (std::vector<std::string>{"142:All", "143:Blue"}));
    // Kiwi has no album, so it shows up under "All" but under none of the album nodes.
    EXPECT_EQ(Expand(*db, tree, Child(tree, rockAll, "All")),
              (std::vector<std::string>{"1:Apple", "1:Intro", "1:Kiwi", "1:Zebra"}));
    EXPECT_EQ(Expand(*db, tree, Child(tree, rockAll, "Blue")), (std::vector<std::string>{"1:Intro", "1:Apple", "1:Zebra"}));
    const std::uint32_t rockBand = Child(tree, rock, "Band");
    EXPECT_EQ(Expand(*db, tree, rockBand), (std::vector<std::string>{"141:All", "140:Blue"}));
    EXPECT_EQ(Expand(*db, tree, Child(tree, rockBand, "All")), (std::vector<std::string>{"1:Apple", "1:Intro", "1:Zebra"}));
    EXPECT_EQ(Expand(*db, tree, Child(tree, rockBand, "Blue")), (std::vector<std::string>{"1:Intro", "1:Apple", "1:Zebra"}));
    const std::uint32_t pop = Child(tree, genres, "Pop");
    // Within Pop the first spelling met is "BAND", since the tracks spelt "Band" are all Rock. The
    // listed spelling thus depends on the genre, and expanding it finds the album Red.
    EXPECT_EQ(Expand(*db, tree, pop), (std::vector<std::string>{"138:All", "139:BAND"}));
    EXPECT_EQ(Expand(*db, tree, Child(tree, pop, "BAND")), (std::vector<std::string>{"141:All", "140:Red"}));
}

// Saves from one database and loads into a second on the same instance, under the same section
// name. Nothing is connected, so the paths need not exist.
TEST_F(ITunesTest, SettingsAreKeptInTheDatabaseSection) {
    Ref<TiTunesDatabase> db = databases_.New<TiTunesDatabase>(&instance_);
    EXPECT_EQ(db->GetPlaylistPattern(), "Ondavera-%Y-%M-%D-%h");
    db->SetMusicLibrary("/data/lib.xml");
    db->SetSubstPathFrom("C:/Music");
    db->SetSubstPathTo("/srv/music");
    db->SetPlaylistPattern("Hour-%h");
    db->SaveConfig("db1");
    Ref<TiTunesDatabase> other = databases_.New<TiTunesDatabase>(&instance_);
    other->LoadConfig("db1");
    EXPECT_EQ(other->GetMusicLibrary(), "/data/lib.xml");
    EXPECT_EQ(other->GetSubstPathFrom(), "C:/Music");
    EXPECT_EQ(other->GetSubstPathTo(), "/srv/music");
    EXPECT_EQ(other->GetPlaylistPattern(), "Hour-%h");
    // The unique identifier contains the library path, so it changes with that setting, while the
    // caption stays fixed.
    EXPECT_EQ(other->GetUniqueID(), "iTunes:/data/lib.xml");
    EXPECT_EQ(other->GetCaption(), "iTunes");
}

} // namespace

} // namespace ondavera
