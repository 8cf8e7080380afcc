/*
 * Loads M3U lists from a temporary folder and compares the titles, durations and classes of the
 * resulting items with what each line should give. The fixture holds the instance and the folder;
 * a fake database answers the ID directives, and small text files with a #TITLE line show by their
 * title which file a name was resolved to. Trouble is expected in two forms: a failing line inside
 * a list becomes an item that quotes the line, while a list file that cannot be read throws
 * EOndavera. The saving tests run the other way, from items built in memory to the exact bytes on
 * disk, and some load the result again.
 */
#include "playlist/storage/m3u_storage.h"

#include "support/fake_database.h"
#include "core/instance/database_list.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/lists/strings.h"
#include "core/text/datetime.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/region_container.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/network_file_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playlist.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace ondavera {
namespace {

// Durations count units of 100 ns, ten million to the second: "3:30" must come out as 210 *
// kSecond, which is 2,100,000,000 units.
constexpr std::int64_t kSecond = 10'000'000;

// A database that makes a dummy titled with the identifier asked for; "bad" fails.
class TIDDatabase final : public test::TFakeDatabase {
public:
    TIDDatabase(IInstanceData* instance, std::string id)
        : TFakeDatabase(instance), instance_(instance), id_(std::move(id)) {}
    void LoadConfig(const std::string&) override {}
    void Connect() override {}
    void ConnectAsync() override {}
    void Disconnect() override {}
    std::string GetCaption() override { return id_; }
    std::string GetUniqueID() override { return id_; }
    Ref<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
        // This text comes back as the "Error Message" attribute that DatabaseItems compares, so
        // the two must change together.
        if (iID == "bad") {
            throw EOndavera("no such song");
        }
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(instance_->GetFactory()->CreateDummyPlaylistItem());
        // The title shows which database answered: identifier "7" asked of "first" gives
        // "first:7".
        item->SetTitle(id_ + ":" + iID);
        return item;
    }

private:
    // A plain pointer back to the instance whose list holds this database, so the database must
    // not be used once the instance is gone.
    IInstanceData* instance_;
    std::string id_;
};

// An instance whose database list holds just what a test adds with AddDatabase. While nothing is
// added the list is empty, and an ID line then gives the "Invalid database" item.
class TM3UInstance final : public test::TServiceInstance {
public:
    TM3UInstance() : databases_(MakeRef<TDatabaseList>(this)) {
        InstallModelObjects();
        RegisterCoreClasses(Factory());
    }
    // The list is emptied while this object is still whole, because each TIDDatabase in it keeps a
    // plain pointer back here.
    ~TM3UInstance() override { databases_->Clear(); }
    Ref<IDatabaseList> GetDatabases() override { return Ref<IDatabaseList>(databases_); }
    void AddDatabase(const std::string& id) {
        databases_->Add(Ref<IInterface>(Ref<IDatabase>(MakeRef<TIDDatabase>(this, id))));
    }

private:
    Ref<TDatabaseList> databases_;
};

class M3UTest : public ::testing::Test {
protected:
    // A name may carry folders, as "sub/c.m3u" does; they are made first, since opening a stream
    // creates no folder. Binary mode and the string's own length let CRLFs and the NULs of UTF-16
    // text reach the disk unchanged. The stream is a temporary that closes at the end of the
    // statement, so the file is complete when this returns.
    void Write(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories((dir_.Path() / name).parent_path());
        std::ofstream(dir_.Path() / name, std::ios::binary) << bytes;
    }
    // Gives the bytes without any line end translation, so that CRLFs can be compared. A file that
    // cannot be opened gives an empty string instead of a failure.
    std::string Read(const std::string& name) {
        std::ifstream stream(dir_.Path() / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << stream.rdbuf();
        return bytes.str();
    }
    // A text file whose dummy item carries `title`, so a resolved name shows in the list.
    void TitledFile(const std::string& name, const std::string& title) { Write(name, "#TITLE " + title + "\n"); }
    // Fills a new playlist on each call, and lets what LoadFromFile throws pass through: the tests
    // of missing and refused lists wait for that exception.
    Ref<IPlaylist> Load(const std::string& name) {
        Ref<IPlaylist> playlist = NewPlaylist(&instance_);
        playlist->LoadFromFile((dir_.Path() / name).string());
        return playlist;
    }
    // Lists the top level only. A container adds its own title, and its contents need a second
    // call with the container's GetPlaylist().
    std::vector<std::string> Titles(const Ref<IPlaylist>& playlist) {
        std::vector<std::string> titles;
        for (int i = 0; i < playlist->GetCount(); ++i) {
            titles.push_back(playlist->GetItem(i)->GetTitle());
        }
        return titles;
    }

    // Playlists made on this instance are locals of the test bodies, so they are released before
    // the fixture destroys it.
    TM3UInstance instance_;
    test::TTempDir dir_;
};

// Twelve items come out of the list because each container counts once, with its contents inside.
// Directives are matched with their letter case, so "#ondavera" and "break" make those lines plain
// comments. The last ENDCONTAINER has no open container to close and ends the reading there, which
// is why the BREAK after it gives no item.
TEST_F(M3UTest, DirectivesRead) {
    Write("list.m3u",
          "#EXTM3U\r\n"
          "\r\n"
          "#Ondavera DUMMY\r\n"
          "#Ondavera DUMMY 3:30 Station ID\r\n"
          "#Ondavera DUMMY abc\r\n"
          "#Ondavera FIXTIME 14:30:00\r\n"
          "#Ondavera SILENCE 5 Pause\r\n"
          "#Ondavera BREAK Top\r\n"
          "#Ondavera COMMAND PLAY\r\n"
          "#Ondavera COMMAND [Go] PLAYER 1-1 START\r\n"
          "#Ondavera STREAM - [News] http://news.example/live\r\n"
          "#Ondavera STREAM 60 http://radio.example/a\r\n"
          "#Ondavera BEGINCONTAINER Block\r\n"
          "#Ondavera BREAK inner\r\n"
          "#Ondavera ENDCONTAINER\r\n"
          "#Ondavera BEGINREGIONCONTAINER Regions\r\n"
          "#Ondavera DUMMY 1 r\r\n"
          "#Ondavera ENDREGIONCONTAINER\r\n"
          "#ondavera BREAK not a directive\r\n"
          "#Ondavera break not a directive\r\n"
          "#Ondavera ENDCONTAINER\r\n"
          "#Ondavera BREAK after the end\r\n");
    Ref<IPlaylist> list = Load("list.m3u");
    ASSERT_EQ(list->GetCount(), 12);
    // Untitled items keep the default title of their kind.
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"Dummy", "Station ID", "Dummy", "Fixed time", "Pause", "Top",
                                                      "COMMAND", "Go",
                                                      "News", "http://radio.example/a", "Block", "Regions"}));
    EXPECT_EQ(list->GetItem(0)->GetDuration().count(), 0);
    // Minutes and seconds: 3 * 60 + 30 = 210.
    EXPECT_EQ(list->GetItem(1)->GetDuration().count(), 210 * kSecond);
    // "abc" is no duration, and it does not become the title either: the item stays a plain
    // "Dummy" of length 0.
    EXPECT_EQ(list->GetItem(2)->GetDuration().count(), 0);
    EXPECT_EQ(list->GetItem(3)->GetStartTime(sttFixed), EncodeTime(14, 30, 0, 0));
    EXPECT_TRUE(Query<ISilencePlaylistItem>(list->GetItem(4)));
    EXPECT_EQ(list->GetItem(4)->GetDuration().count(), 5 * kSecond);
    EXPECT_TRUE(Query<IBreakPlaylistItem>(list->GetItem(5)));
    // Without a bracketed title the whole rest of the line is the command and the title stays
    // "COMMAND". In the next line "[Go]" is taken off as the title and the remainder, spaces
    // included, is the command.
    EXPECT_EQ(Query<ICommandPlaylistItem>(list->GetItem(6))->GetCommand(), "PLAY");
    EXPECT_EQ(Query<ICommandPlaylistItem>(list->GetItem(7))->GetCommand(), "PLAYER 1-1 START");
    // A "-" in place of the duration makes a stream without end, a number makes one of that many
    // seconds. With no bracketed title the address serves as the title, as item 9 shows.
    EXPECT_EQ(list->GetItem(8)->GetObjectClassID(), "InfiniteStream");
    EXPECT_EQ(Query<IURLPlaylistItem>(list->GetItem(8))->GetURL(), "http://news.example/live");
    EXPECT_EQ(list->GetItem(9)->GetObjectClassID(), "Stream");
    EXPECT_EQ(list->GetItem(9)->GetDuration().count(), 60 * kSecond);
    EXPECT_EQ(Titles(Query<IContainerPlaylistItem>(list->GetItem(10))->GetPlaylist()),
              (std::vector<std::string>{"inner"}));
    ASSERT_TRUE(Query<IRegionContainerPlaylistItem>(list->GetItem(11)));
    EXPECT_EQ(Titles(Query<IContainerPlaylistItem>(list->GetItem(11))->GetPlaylist()),
              (std::vector<std::string>{"r"}));
}

// Four lines give three items: an hour of 25 fails, an ID finds no database, and a container that
// is still open at the end of the file is kept together with what it had collected.
TEST_F(M3UTest, FailingLinesBecomeErrorItems) {
    Write("list.m3u",
          "#Ondavera FIXTIME 25:00:00\n"
          "#Ondavera ID 42\n"
          "#Ondavera BEGINCONTAINER Open\n"
          "#Ondavera BREAK swallowed\n");
    Ref<IPlaylist> list = Load("list.m3u");
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetItem(0)->GetTitle(), "M3U IMPORT ERROR: #Ondavera FIXTIME 25:00:00");
    // rfind with position 0 is a test for a prefix. The reason after it is not fixed here, so the
    // next check only asks that there is one.
    EXPECT_EQ(list->GetItem(0)->GetAttributes()->GetItem(0).rfind("Error Message=", 0), 0u);
    EXPECT_GT(list->GetItem(0)->GetAttributes()->GetItem(0).size(), std::string("Error Message=").size());
    // An ID without a database to answer it is not reported as an import error: the item has a
    // title of its own and "Error" as its artist.
    EXPECT_EQ(list->GetItem(1)->GetTitle(), "Invalid database");
    EXPECT_EQ(list->GetItem(1)->GetArtists()->GetItem(0), "Error");
    EXPECT_EQ(Titles(Query<IContainerPlaylistItem>(list->GetItem(2))->GetPlaylist()),
              (std::vector<std::string>{"swallowed"}));
    // Only comments and blank lines: an empty list.
    Write("empty.m3u", "#EXTM3U\n\n# nothing\n");
    EXPECT_EQ(Load("empty.m3u")->GetCount(), 0);
}

// The last line counts without a line break after it, a directive or a file name alike.
TEST_F(M3UTest, TheLastLineNeedsNoLineBreak) {
    TitledFile("a.txt", "A");
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> titles;
    } cases[] = {
        {"directive.m3u", "a.txt\r\n#Ondavera BREAK Last", {"A", "Last"}},
        {"file.m3u", "#Ondavera BREAK First\na.txt", {"First", "A"}},
        {"only.m3u", "#Ondavera BREAK Only", {"Only"}},
    };
    for (const auto& c : cases) {
        Write(c.name, c.body);
        EXPECT_EQ(Titles(Load(c.name)), c.titles) << c.name;
    }
}

// Walks through the four outcomes of an ID line. "7" names no database and goes to the first one
// added, "8 second" goes to the one named, "9 third" names one that is not there, and "bad" makes
// TIDDatabase throw, whose message ends up in the attribute of the error item.
TEST_F(M3UTest, DatabaseItems) {
    instance_.AddDatabase("first");
    instance_.AddDatabase("second");
    Write("list.m3u", "#Ondavera ID 7\n#Ondavera ID 8 second\n#Ondavera ID 9 third\n#Ondavera ID bad\n");
    Ref<IPlaylist> list = Load("list.m3u");
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"first:7", "second:8", "Invalid database",
                                                      "M3U IMPORT ERROR: #Ondavera ID bad"}));
    EXPECT_EQ(list->GetItem(3)->GetAttributes()->GetItem(0), "Error Message=no such song");
    // A file that is not there fails as a whole.
    EXPECT_THROW(Load("missing.m3u"), EOndavera);
}

TEST(M3UTextTest, LinesEndAtCRLFOrEitherAloneAndTheTextIsUTF8) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A line break closes a line and does not open another, so "\r\n" is one empty line and an
    // empty text has none; blanks around a line stay. The UTF-16 cases pass their length, 10 and 8
    // bytes, because the NULs in them would otherwise end the string early. The first is split
    // after "\xFE" since the "a" that follows would be read as a further hex digit.
    const Case cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\n\r\n b \n", {"a", "", "", " b "}},
        {"\r\n", {""}},
        {"", {}},
        {"\xEF\xBB\xBF#EXTM3U\n\xC3\xA9", {"#EXTM3U", "\xC3\xA9"}},
        {std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0", 10), {"a", "\xC3\xA9"}},
        {std::string("\xFE\xFF" "\0a\0\n\0\xE9", 8), {"a", "\xC3\xA9"}},
        // Not UTF-8: the Windows code page.
        {"\x93Song\x94\r\n\xE9", {"\xE2\x80\x9CSong\xE2\x80\x9D", "\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        // Kept in a local that outlives the loop, because the lines are taken as string views and
        // copied out one at a time.
        const std::string text = M3UText(c.bytes);
        std::vector<std::string> lines;
        for (std::string_view line : M3ULines(text)) {
            lines.emplace_back(line);
        }
        EXPECT_EQ(lines, c.lines) << c.bytes;
    }
}

// The include that would close the circle becomes an error item in its place, and the items before
// it stay.
TEST_F(M3UTest, SelfIncludeIsRefused) {
    Write("a.m3u", "#Ondavera BREAK a\n#Ondavera INCLUDE a.m3u\n");
    Ref<IPlaylist> direct = Load("a.m3u");
    ASSERT_EQ(direct->GetCount(), 2);
    EXPECT_EQ(direct->GetItem(1)->GetTitle(), "M3U IMPORT ERROR: #Ondavera INCLUDE a.m3u");
    EXPECT_NE(direct->GetItem(1)->GetAttributes()->GetItem(0).find("includes itself"), std::string::npos);

    // Through another list, in a folder of its own that names the first relative to itself.
    Write("b.m3u", "#Ondavera BREAK b\n#Ondavera INCLUDE sub/c.m3u\n");
    // "../b.m3u" is resolved from the folder sub, so the file already being read appears under
    // another spelling and must still be recognised as the same one.
    Write("sub/c.m3u", "#Ondavera BREAK c\n#Ondavera INCLUDE ../b.m3u\n");
    Ref<IPlaylist> loop = Load("b.m3u");
    // The items of an included list join the including list directly, without a container around
    // them: "b", then "c", then the error item from sub/c.m3u.
    ASSERT_EQ(loop->GetCount(), 3);
    EXPECT_EQ(loop->GetItem(1)->GetTitle(), "c");
    EXPECT_EQ(loop->GetItem(2)->GetTitle(), "M3U IMPORT ERROR: #Ondavera INCLUDE ../b.m3u");
}

// The depth of the deepest container of the list.
int NestingDepth(Ref<IPlaylist> list) {
    int depth = 0;
    // Looks only at the first item of each list, which suits lists where every container opens
    // before anything else. An empty list, or a first item that is no container, ends the walk.
    while (list && list->GetCount() > 0) {
        Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(list->GetItem(0));
        if (!container) {
            break;
        }
        ++depth;
        list = container->GetPlaylist();
    }
    return depth;
}

// Nests 20,000 containers, far more than MaxM3UNesting, and expects the permitted levels to be
// built, the next one to be refused with everything in it, and the line after the last end to load
// at the top level.
TEST_F(M3UTest, DeeplyNestedContainersAreRefusedPastTheLimitAndTheRestLoads) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += i % 2 ? "#Ondavera BEGINREGIONCONTAINER r\n" : "#Ondavera BEGINCONTAINER c\n";
    }
    text += "#Ondavera BREAK deepest\n";
    for (int i = 0; i < 20000; ++i) {
        // The last container opened, at i = 19999, was a region container, so the first end must
        // close one. The ends thus mirror the beginnings from the inside out.
        text += i % 2 ? "#Ondavera ENDCONTAINER\n" : "#Ondavera ENDREGIONCONTAINER\n";
    }
    // This lands at the top level only if the ends of the refused containers are counted off as
    // well; otherwise they would close outer containers too early.
    text += "#Ondavera BREAK after\n";
    Write("deep.m3u", text);
    // Also on a thread whose stack is small, as a worker's may be.
    for (std::size_t stack : {std::size_t(0), std::size_t(512 * 1024)}) {
        Ref<IPlaylist> list;
        std::string failure;
        test::RunOnThreadWithStack(stack, [&] {
            // The exception is caught on the thread that raised it, and its text is carried out,
            // so that a failed load shows as a message of the assertion below.
            try {
                list = Load("deep.m3u");
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        ASSERT_TRUE(list) << failure;
        EXPECT_EQ(NestingDepth(list), static_cast<int>(MaxM3UNesting));
        EXPECT_EQ(list->GetItem(1)->GetTitle(), "after");
        // The refused container is an error item where it began.
        Ref<IPlaylist> inner = list;
        for (std::size_t depth = 0; depth < MaxM3UNesting; ++depth) {
            // One step down per permitted level, from the outermost list to the one inside the
            // innermost container that was accepted.
            inner = Query<IContainerPlaylistItem>(inner->GetItem(0))->GetPlaylist();
        }
        // A single item: the lines inside the refused container, the "deepest" break among them,
        // leave nothing behind.
        ASSERT_EQ(inner->GetCount(), 1);
        // Compared only as far as "BEGIN", because plain and region containers alternate and the
        // limit decides which of the two is refused.
        EXPECT_EQ(inner->GetItem(0)->GetTitle().rfind("M3U IMPORT ERROR: #Ondavera BEGIN", 0), 0u);
        EXPECT_NE(inner->GetItem(0)->GetAttributes()->GetItem(0).find("nest deeper than"), std::string::npos);
        list = nullptr;
    }
}

TEST_F(M3UTest, EveryListOfTheFileIsFilledInOneUpdate) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "#Ondavera DUMMY 1 d" + std::to_string(i) + "\n";
    }
    text += "#Ondavera BEGINCONTAINER box\n#Ondavera BREAK one\n#Ondavera BREAK two\n#Ondavera ENDCONTAINER\n";
    Write("many.m3u", text);
    Write("inc.m3u", "#Ondavera INCLUDE many.m3u\n#Ondavera BREAK last\n");
    for (const char* name : {"many.m3u", "inc.m3u"}) {
        // Takes the list straight from the importer instead of loading into a playlist made
        // beforehand, so the update state is that of the list the importer filled.
        Ref<IPlaylist> list = MakeRef<TM3UPlaylistImporter>(&instance_)->LoadPlaylist((dir_.Path() / name).string());
        // One publication each: the timing pass ran once, not once per item.
        EXPECT_EQ(list->GetUpdateState(), 1) << name;
        // The dummies take the places 0 to 299, so the container is at 300. This holds for inc.m3u
        // as well, since the included items are inserted without a container of their own.
        Ref<IContainerPlaylistItem> box = Query<IContainerPlaylistItem>(list->GetItem(300));
        ASSERT_TRUE(box) << name;
        EXPECT_EQ(box->GetPlaylist()->GetUpdateState(), 1) << name;
        EXPECT_EQ(Titles(box->GetPlaylist()), (std::vector<std::string>{"one", "two"}));
    }
}

TEST_F(M3UTest, FIFOsDevicesAndHugeFilesAreRefusedAtOnce) {
    const std::filesystem::path fifo = dir_.Path() / "fifo.m3u";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reached through a link with an ordinary list name, so a look at the name, or at the link
    // itself, would not tell that there is a device behind it.
    std::filesystem::create_symlink("/dev/zero", dir_.Path() / "zero.m3u");
    std::filesystem::create_directory(dir_.Path() / "folder.m3u");
    {
        // Sparse: larger than any list, nothing on disk.
        std::ofstream huge(dir_.Path() / "huge.m3u", std::ios::binary);
        // Seeking to MaxM3UBytes and writing one byte makes a file of MaxM3UBytes + 1, just past
        // the limit.
        huge.seekp(MaxM3UBytes);
        huge << '\n';
    }
    // A hang here (a FIFO without writer, a device without end) is caught by the time-out.
    for (const char* name : {"fifo.m3u", "zero.m3u", "folder.m3u", "huge.m3u"}) {
        SCOPED_TRACE(name);
        try {
            Load(name);
            ADD_FAILURE() << "loaded";
        } catch (const EOndavera& e) {
            // The message must give one of the two reasons and name the file, so that a user with
            // many lists can tell which one was refused.
            const std::string text = e.what();
            const bool why = text.find("Not a regular file") != std::string::npos ||
                             text.find("is larger than") != std::string::npos;
            EXPECT_TRUE(why) << text;
            EXPECT_NE(text.find(name), std::string::npos) << text;
        }
        // Included, the line becomes an error item and the rest of the list loads.
        Write("inc.m3u", std::string("#Ondavera BREAK a\n#Ondavera INCLUDE ") + name + "\n#Ondavera BREAK b\n");
        Ref<IPlaylist> list = Load("inc.m3u");
        ASSERT_EQ(list->GetCount(), 3);
        EXPECT_EQ(list->GetItem(1)->GetTitle(), std::string("M3U IMPORT ERROR: #Ondavera INCLUDE ") + name);
        EXPECT_EQ(list->GetItem(2)->GetTitle(), "b");
    }
}

TEST_F(M3UTest, ListsOfOtherPlayersLoad) {
    const std::string cwd = std::filesystem::current_path().string();
    TitledFile("music/plain.txt", "Plain");
    TitledFile("music/with space.txt", "Spaced");
    TitledFile("music/win dir/song.txt", "Windows");
    TitledFile("abs.txt", "Absolute");
    const std::string body = "#EXTM3U\r\n"
                             "#EXTINF:123,Artist - Plain\r\n"
                             "music/plain.txt\r\n"
                             "  \t#Ondavera BREAK indented\r\n"
                             "file://" + (dir_.Path() / "music").string() + "/with%20space.txt\r\n"
                             "music\\win dir\\song.txt\r\n"
                             "music/with%20space.txt\r\n" +
                             (dir_.Path() / "abs.txt").string() + "\r\n"
                             "http://stream.example:8000/live\r\n";
    // Seven titles from nine lines. The text after #EXTINF is not used: the first item is "Plain",
    // from its file, and not "Artist - Plain". "Spaced" appears twice because two spellings lead
    // to the same file.
    const std::vector<std::string> expected = {"Plain", "indented", "Spaced", "Windows", "Spaced", "Absolute",
                                               "http://stream.example:8000/live"};
    Write("plain.m3u", body);
    EXPECT_EQ(Titles(Load("plain.m3u")), expected);
    Write("bom8.m3u", "\xEF\xBB\xBF" + body);
    EXPECT_EQ(Titles(Load("bom8.m3u")), expected);
    std::string utf16 = "\xFF\xFE";
    // Adding a zero high byte turns a character into little-endian UTF-16 only while it is ASCII,
    // so the body, with the path of the temporary folder in it, must hold nothing else.
    for (char c : body) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    Write("bom16.m3u", utf16);
    EXPECT_EQ(Titles(Load("bom16.m3u")), expected);
    // Reading never moves the process's current folder.
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
}

TEST_F(M3UTest, WindowsListsAddressesAndM3U8Load) {
    TitledFile("música/café.txt", "Cafe");
    // Made on Windows: names and titles in its 8-bit code page.
    const std::string body = "#Ondavera BREAK Caf\xE9 del Mar\r\n"
                             "m\xFAsica\\caf\xE9.txt\r\n"
                             "http://radio.example:8000/live\r\n"
                             "rtsp://cam.example/feed\r\n"
                             "MMS://old.example/stream\r\n";
    Write("windows.m3u", body);
    Ref<IPlaylist> list = Load("windows.m3u");
    const std::vector<std::string> expected = {"Café del Mar", "Cafe", "http://radio.example:8000/live",
                                               "rtsp://cam.example/feed", "MMS://old.example/stream"};
    EXPECT_EQ(Titles(list), expected);
    // Addresses are streams that play until stopped, and are written back so.
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(list->GetItem(i)->GetObjectClassID(), "InfiniteStream") << i;
        EXPECT_EQ(Query<IURLPlaylistItem>(list->GetItem(i))->GetURL(), expected[static_cast<std::size_t>(i)]);
    }
    list->SaveToFile((dir_.Path() / "back.m3u").string());
    // The address appears twice because reading gave it to the item as its title, and the title is
    // written in the brackets.
    EXPECT_NE(Read("back.m3u").find("#Ondavera STREAM - [http://radio.example:8000/live] "
                                    "http://radio.example:8000/live\r\n"),
              std::string::npos)
        << Read("back.m3u");

    // No byte order mark here: the text is valid UTF-8 and is read as such.
    Write("utf8.m3u8", "#EXTM3U\n#Ondavera BREAK Café\nmúsica/café.txt\n");
    EXPECT_EQ(Titles(Load("utf8.m3u8")), (std::vector<std::string>{"Café", "Cafe"}));
}

TEST_F(M3UTest, RegionContainerKeepsItsRegionsInOrder) {
    Ref<IStrings> regions = TStringsAdapter::Create();
    regions->Add("North");
    regions->Add("South");
    // The names match the inner containers of the list below, and they are set before the load
    // that builds the region container.
    instance_.SetRegions(regions);
    Write("regions.m3u",
          "#Ondavera BEGINREGIONCONTAINER Morning\n"
          "#Ondavera BEGINCONTAINER North\n#Ondavera DUMMY 10 n\n#Ondavera ENDCONTAINER\n"
          "#Ondavera BEGINCONTAINER South\n#Ondavera DUMMY 20 s\n#Ondavera ENDCONTAINER\n"
          "#Ondavera ENDREGIONCONTAINER\n");
    Ref<IPlaylist> list = Load("regions.m3u");
    ASSERT_EQ(list->GetCount(), 1);
    Ref<IRegionContainerPlaylistItem> region = Query<IRegionContainerPlaylistItem>(list->GetItem(0));
    ASSERT_TRUE(region);
    EXPECT_EQ(list->GetItem(0)->GetTitle(), "Morning");
    // Seen as a container, the item holds one entry per region, in the order of the file. Asked by
    // index, it gives the contents of that region: 0 is North with "n", 1 is South with "s".
    EXPECT_EQ(Titles(Query<IContainerPlaylistItem>(region)->GetPlaylist()),
              (std::vector<std::string>{"North", "South"}));
    EXPECT_EQ(Titles(region->GetPlaylist(0)), std::vector<std::string>{"n"});
    EXPECT_EQ(Titles(region->GetPlaylist(1)), std::vector<std::string>{"s"});
    // The container's own change messages read the instance's regions: they end before it goes.
    region = nullptr;
    list = nullptr;
    instance_.WaitUntilIdle();
}

TEST_F(M3UTest, AWriteThatFailsHalfWayKeepsTheOldList) {
    Write("out.m3u", "old.mp3\r\n");
    Ref<IPlaylist> list = NewPlaylist(&instance_);
    for (int i = 0; i < 200; ++i) {
        Ref<IPlaylistItem> dummy = Query<IPlaylistItem>(instance_.Factory().CreateDummyPlaylistItem());
        dummy->SetTitle("A title long enough to pass the limit " + std::to_string(i));
        list->Add(Ref<IInterface>(dummy));
    }
    // A disk that fills up while the list is written.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Writing past the file size limit raises SIGXFSZ, which would end the process by default.
    // With the signal ignored, the write returns an error that SaveToFile can report.
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    struct rlimit small = limit;
    // The titles alone come to 8,090 bytes, so the limit strikes part of the way through. Only the
    // soft limit is lowered, because an unprivileged process could not raise the hard one again.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The outcome is only noted here and checked once the limit and the signal are restored, since
    // the limit applies to every file this process writes, a test report included.
    bool failed = false;
    try {
        list->SaveToFile((dir_.Path() / "out.m3u").string());
    } catch (const EOndavera&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(failed);
    // The old bytes survive only if the new list is not written over them before it is complete.
    EXPECT_EQ(Read("out.m3u"), "old.mp3\r\n");
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        entries.push_back(entry.path().filename().string());
    }
    // No half-written file stays beside the list either.
    EXPECT_EQ(entries, std::vector<std::string>{"out.m3u"});
}

TEST_F(M3UTest, WritesUTF8WithCRLFAndReadsItBack) {
    Ref<IPlaylist> list = NewPlaylist(&instance_);
    Ref<IPlaylistItem> brk = Query<IPlaylistItem>(instance_.Factory().CreateBreakPlaylistItem());
    brk->SetTitle("Café");
    list->Add(Ref<IInterface>(brk));
    Ref<IPlaylistItem> dummy = Query<IPlaylistItem>(instance_.Factory().CreateDummyPlaylistItem());
    dummy->SetTitle("Spot");
    // 90.5 seconds. The file holds whole seconds, so the line says 90 and the item read back lasts
    // 90.
    dummy->SetDuration(TTimeValue(90 * kSecond + 5'000'000));
    list->Add(Ref<IInterface>(dummy));
    Ref<ICommandPlaylistItem> command = instance_.Factory().CreateCommandPlaylistItem();
    command->SetCommand("PLAY");
    list->Add(Ref<IInterface>(command));
    Ref<IPlaylistItem> infinite(MakeRef<TInfiniteStreamPlaylistItem>(&instance_));
    Query<IURLPlaylistItem>(infinite)->SetURL("http://live.example/");
    list->Add(Ref<IInterface>(infinite));
    Ref<IPlaylistItem> stream = Query<IPlaylistItem>(instance_.Factory().CreateStreamPlaylistItem());
    Query<IURLPlaylistItem>(stream)->SetURL("http://s.example/");
    stream->SetDuration(TTimeValue(60 * kSecond));
    list->Add(Ref<IInterface>(stream));
    Ref<IContainerPlaylistItem> container = NewContainerPlaylistItem(&instance_);
    Query<IPlaylistItem>(container)->SetTitle("Box");
    container->GetPlaylist()->Add(Ref<IInterface>(Query<IPlaylistItem>(instance_.Factory().CreateSilencePlaylistItem())));
    list->Add(Ref<IInterface>(container));
    Ref<TNetworkFilePlaylistItem> network = MakeRef<TNetworkFilePlaylistItem>(&instance_);
    network->SetURL("http://files.example/a.mp3");
    list->Add(Ref<IInterface>(Ref<IPlaylistItem>(network)));

    const std::string name = (dir_.Path() / "out.m3u").string();
    list->SaveToFile(name);
    // A stream whose title was not set writes empty brackets, and the endless one writes "-" for
    // its duration. The network file, added last, has no line at all, so seven items are saved and
    // six are read back.
    EXPECT_EQ(Read("out.m3u"), "#Ondavera BREAK Café\r\n"
                               "#Ondavera DUMMY 90 Spot\r\n"
                               "#Ondavera COMMAND [COMMAND] PLAY\r\n"
                               "#Ondavera STREAM - [] http://live.example/\r\n"
                               "#Ondavera STREAM 60 [] http://s.example/\r\n"
                               "#Ondavera BEGINCONTAINER Box\r\n"
                               "#Ondavera SILENCE 0 Silence\r\n"
                               "#Ondavera ENDCONTAINER\r\n");
    Ref<IPlaylist> back = Load("out.m3u");
    ASSERT_EQ(back->GetCount(), 6);
    EXPECT_EQ(back->GetItem(0)->GetTitle(), "Café");
    EXPECT_EQ(back->GetItem(1)->GetDuration().count(), 90 * kSecond);
    EXPECT_EQ(back->GetItem(3)->GetObjectClassID(), "InfiniteStream");
    // Empty brackets read back as no title, and the address takes its place.
    EXPECT_EQ(back->GetItem(3)->GetTitle(), "http://live.example/");
    EXPECT_EQ(back->GetItem(4)->GetDuration().count(), 60 * kSecond);
    EXPECT_TRUE(Query<IContainerPlaylistItem>(back->GetItem(5)));
}

} // namespace
} // namespace ondavera
