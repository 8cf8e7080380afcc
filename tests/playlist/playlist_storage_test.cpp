/*
 * These tests save playlists to files and load them back, and check the importer and exporter
 * classes behind the file extensions. A test puts a file into the fixture's temporary folder,
 * either by saving a list or by writing text made to fail, then loads it into another list and
 * compares items, titles or the exact error message. Loads that fail run on a list that already
 * has items, which must come out untouched, and a save that fails must leave the earlier file in
 * place.
 */
#include "playlist_fixtures.h"

#include "playlist/containers/container_item.h"
#include "playlist/items/command_item.h"

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line breaks as given, and the temporary stream is closed when the
// statement ends, so a load may follow at once.
void WriteText(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PlaylistStorageTest : public PlaylistTest {
protected:
    // The name is appended directly, which relies on Folder() ending with a separator.
    std::string File(const std::string& name) { return dir_.Folder() + name; }

    // A playlist with an item of each kind the model has, with data in every part.
    Ref<TPlaylist> Show() {
        Ref<TPlaylist> list = NewList();
        Ref<IPlaylistItem> song = Silence("Song", 200, 1.5, 190, 195, 199);
        song->GetArtists()->Add("Singer");
        song->SetFadeDuration(Sec(3));
        song->GetAttributes()->SetValue("Genre", "Pop");
        list->Add(Ref<IInterface>(song));
        list->Add(Ref<IInterface>(NewItem("Break", "BREAK")));
        Ref<IPlaylistItem> command = NewItem("Command", "Lights");
        Query<ICommandPlaylistItem>(command)->SetCommand("AUTOMATION 1 ON");
        list->Add(Ref<IInterface>(command));
        Ref<IContainerPlaylistItem> container = NewContainerPlaylistItem(&instance_);
        container->SetInnerFadeDuration(Sec(1));
        container->GetPlaylist()->Add(Ref<IInterface>(Silence("Inner 1", 10)));
        container->GetPlaylist()->Add(Ref<IInterface>(Silence("Inner 2", 20, 0, 15)));
        list->Add(Ref<IInterface>(container));
        Settle();
        return list;
    }
    // One string per item, so a failed comparison points at the item that differs.
    static std::vector<std::string> Xml(const Ref<IPlaylist>& list) {
        std::vector<std::string> xml;
        for (int i = 0; i < list->GetCount(); ++i) {
            xml.push_back(list->GetItem(i)->GetXML());
        }
        return xml;
    }
};

TEST_F(PlaylistStorageTest, APlaylistFileRoundTrips) {
    Ref<TPlaylist> show = Show();
    show->SaveToFile(File("show.vqp"));
    const std::string text = ReadText(File("show.vqp"));
    // These searches pin the format itself. A round trip alone would still pass if writer and
    // reader changed together, yet files already saved would no longer load.
    EXPECT_NE(text.find("<Playlist>"), std::string::npos);
    EXPECT_NE(text.find("<PlaylistItem Class=\"Container\">"), std::string::npos);
    // Sec(1), the inner fade set in Show(), is stored as 10,000,000 units.
    EXPECT_NE(text.find("<InnerFadeDuration>10000000</InnerFadeDuration>"), std::string::npos);

    Ref<TPlaylist> loaded = NewList();
    loaded->LoadFromFile(File("show.vqp"));
    Settle();
    EXPECT_EQ(Xml(loaded), Xml(show));
    EXPECT_EQ(loaded->GetDuration(), show->GetDuration());
    // Saved again, the file is the same.
    loaded->SaveToFile(File("again.vqp"));
    EXPECT_EQ(ReadText(File("again.vqp")), text);
}

TEST_F(PlaylistStorageTest, ExtensionsAreMatchedWithoutRegardToCase) {
    Show()->SaveToFile(File("Show.VqP"));
    Ref<TPlaylist> loaded = NewList();
    loaded->LoadFromFile(File("Show.VqP"));
    // Song, break, command and container; the two items inside the container do not count.
    EXPECT_EQ(loaded->GetCount(), 4);
    EXPECT_EQ(Failure([&] { loaded->SaveToFile(File("show")); }),
              "Error saving playlist: Unknown file extension.");
    // The extension is refused before anything is created on disk.
    EXPECT_FALSE(fs::exists(File("show")));
}

TEST_F(PlaylistStorageTest, AFailedLoadLeavesThePlaylistAsItWas) {
    Show()->SaveToFile(File("good.vqp"));
    std::string text = ReadText(File("good.vqp"));
    WriteText(File("cut.vqp"), text.substr(0, text.size() / 2));
    // The first item is valid and the second is not, so a load that added items as it went would
    // leave the first one behind.
    const std::string unknown =
        "<Playlist><PlaylistItem Class=\"Silence\"/><PlaylistItem Class=\"Bogus\"/></Playlist>";
    WriteText(File("unknown.vqp"), unknown);
    WriteText(File("show.xyz"), text);

    Ref<TPlaylist> list = ListOf({"A", "B"});
    // Holding the original objects lets the loop check identity. Items rebuilt with the same
    // titles would pass a comparison of titles.
    const std::vector<Ref<IPlaylistItem>> before = {list->GetItem(0), list->GetItem(1)};
    Settle();
    // Watching starts after Settle(), so that messages from filling the list are not mistaken for
    // messages from the failing loads.
    Watch(list);
    struct Case {
        std::string file;
        std::string reason;
    };
    // "show.xyz" holds a valid playlist and is still refused: the extension alone picks the
    // importer. A missing file reports an XML error like a damaged one, since its extension is
    // known.
    for (const Case& c : {Case{"cut.vqp", "XML Error"}, Case{"unknown.vqp", "Unknown class: Bogus"},
                          Case{"show.xyz", "Unknown file extension."}, Case{"missing.vqp", "XML Error"},
                          Case{"show", "Unknown file extension."}}) {
        const std::string failure = Failure([&] { list->LoadFromFile(File(c.file)); });
        // Searching backwards from position 0 tests for a prefix, which leaves the details after
        // the reason open.
        EXPECT_EQ(failure.rfind("Error loading " + File(c.file) + ": " + c.reason, 0), 0u) << failure;
        ASSERT_EQ(list->GetCount(), 2);
        EXPECT_TRUE(SameObject(list->GetItem(0), before[0]));
        EXPECT_TRUE(SameObject(list->GetItem(1), before[1]));
    }
    Settle();
    EXPECT_TRUE(Messages().empty());
}

// Long files are read while they are parsed: a failure far into one still leaves the list
// as it was and names its place.
TEST_F(PlaylistStorageTest, ALongFileFailingLateLeavesThePlaylistAsItWas) {
    std::string items;
    for (int i = 0; i < 5000; ++i) {
        items += "  <PlaylistItem Class=\"Silence\">\n    <Title>Item " + std::to_string(i) +
                 "</Title>\n  </PlaylistItem>\n";
    }
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Playlist>\n";
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {head + items + "  <PlaylistItem Class=\"Bogus\"/>\n</Playlist>\n",
         "Unknown class: Bogus (in \"%s\", line 15003, element \"PlaylistItem\")"},
        {head + items + "  stray text\n</Playlist>\n",
         "Unexpected XML node: #text (in \"%s\", line 2, element \"Playlist\")"},
        {head + items + "  <PlaylistItem Class=\"Silence\">\n</Playlist>\n",
         "XML Error 77, Line 15005, Position 1: Premature end of data in tag Playlist line 2"},
        {head + items, "XML Error 77, Line 15003, Position 1: Premature end of data in tag Playlist line 2"},
    };
    Ref<TPlaylist> list = ListOf({"A", "B"});
    Settle();
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = File("long" + std::to_string(n++) + ".vqp");
        WriteText(file, c.text);
        std::string reason = c.reason;
        // Just the messages that name the file contain the mark; the XML errors are compared as
        // they stand.
        if (const std::size_t at = reason.find("%s"); at != std::string::npos) {
            reason.replace(at, 2, file);
        }
        EXPECT_EQ(Failure([&] { list->LoadFromFile(file); }), "Error loading " + file + ": " + reason);
        ASSERT_EQ(list->GetCount(), 2);
        EXPECT_EQ(list->GetItem(1)->GetTitle(), "B");
    }
    // Whole, the same file loads every item.
    WriteText(File("whole.vqp"), head + items + "</Playlist>\n");
    // Loading replaces the content: the list still held A and B after the four failures, and now
    // has 5000 items, not 5002.
    list->LoadFromFile(File("whole.vqp"));
    ASSERT_EQ(list->GetCount(), 5000);
    EXPECT_EQ(list->GetItem(4999)->GetTitle(), "Item 4999");
}

TEST_F(PlaylistStorageTest, OlderItemElementsAreRead) {
    // The root element is List here, not Playlist, and the first item is named after its kind;
    // both forms must stay readable.
    WriteText(File("old.vqp"),
              "<List><MP3File><Title>Old</Title></MP3File><PlaylistItem Class=\"Stream\">"
              "<Title>Radio</Title><URL>http://radio.example/live</URL></PlaylistItem></List>");
    Ref<TPlaylist> list = NewList();
    list->LoadFromFile(File("old.vqp"));
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItem(0)->GetObjectClassID(), "File");
    EXPECT_EQ(list->GetItem(0)->GetTitle(), "Old");
    EXPECT_EQ(list->GetItem(1)->GetObjectClassID(), "Stream");
}

TEST_F(PlaylistStorageTest, TheFirstPlaylistOfADesktopIsRead) {
    // The first PlaybackControl has no Playlist and is passed over, the second supplies the
    // result, and the third is ignored even though it has one.
    const std::string desktop =
        "<Ondavera><PlaybackControl><EventList/></PlaybackControl>"
        "<PlaybackControl><Playlist><PlaylistItem Class=\"Silence\"><Title>One</Title>"
        "</PlaylistItem></Playlist><EventList/></PlaybackControl>"
        "<PlaybackControl><Playlist><PlaylistItem Class=\"Break\"/></Playlist>"
        "</PlaybackControl></Ondavera>";
    for (const char* name : {"day.vqd", "template.VQT"}) {
        WriteText(File(name), desktop);
        Ref<TPlaylist> list = NewList();
        list->LoadFromFile(File(name));
        EXPECT_EQ(Titles(list), std::vector<std::string>{"One"}) << name;
    }
    WriteText(File("empty.vqd"), "<Ondavera><PlaybackControl/></Ondavera>");
    // A Playlist at the same depth does not help when the root element is not Ondavera.
    WriteText(File("other.vqd"), "<Desktop><PlaybackControl><Playlist/></PlaybackControl></Desktop>");
    for (const char* name : {"empty.vqd", "other.vqd"}) {
        EXPECT_EQ(Failure([&] { NewList()->LoadFromFile(File(name)); }),
                  "Error loading " + File(name) + ": Cannot find playlist in desktop file.");
    }
    // Desktops are not written by the playlist.
    EXPECT_EQ(Failure([&] { NewList()->SaveToFile(File("day.vqd")); }),
              "Error saving playlist: Unknown file extension.");
}

TEST_F(PlaylistStorageTest, ASaveThatFailsHalfWayKeepsTheOldFile) {
    Show()->SaveToFile(File("show.vqp"));
    const std::string old = ReadText(File("show.vqp"));
    // The titles alone are at least 31 characters long, so 200 of them take more than 6,200 bytes
    // and must run past the limit of 4096 set below.
    Ref<TPlaylist> big = NewList();
    for (int i = 0; i < 200; ++i) {
        big->Add(Ref<IInterface>(Silence("Long enough to pass the limit " + std::to_string(i), 10)));
    }
    // A disk that fills up while the file is written.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process and has to be put back before anything else is
    // written. SIGXFSZ is ignored meanwhile because its default action would end the test program;
    // with it ignored, the write fails with an error that the save can report.
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    struct rlimit small = limit;
    // Lowering just the soft limit allows it to be raised again afterwards, which an ordinary user
    // could not do with the hard limit.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string failure = Failure([&] { big->SaveToFile(File("show.vqp")); });
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Restored after the limit, so that no write can meet the small limit while the signal is
    // deadly again.
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(failure.rfind("Error saving playlist: ", 0), 0u) << failure;
    EXPECT_EQ(ReadText(File("show.vqp")), old);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        entries.push_back(entry.path().filename().string());
    }
    // Besides the old content, no half-written file may stay behind in the folder.
    EXPECT_EQ(entries, std::vector<std::string>{"show.vqp"});
}

TEST_F(PlaylistStorageTest, TheStorageClassesAndTheirFilters) {
    std::vector<std::string> importers;
    for (const auto& c : instance_.Factory().GetClasses(InterfaceTraits<IPlaylistImporter>::iid)) {
        Ref<IPlaylistStorageClass> storage = Query<IPlaylistStorageClass>(c);
        // A registered importer class must also offer the storage interface, through which its
        // extensions and filter text are read.
        ASSERT_TRUE(storage);
        importers.push_back(c->GetClassID() + " " + c->GetClassDescription() + " " +
                            storage->GetFileFilter()->GetText());
    }
    // A filter line is a description, "=", a pattern and a line break. The desktop importer covers
    // two extensions and so gives two lines. The comparison also fixes the order in which the
    // factory returns the classes.
    EXPECT_EQ(importers,
              (std::vector<std::string>{
                  "VQPImport VQP Import Ondavera single playlist (*.vqp)=*.vqp\r\n",
                  "VQDImport VQD Import Ondavera desktop (*.vqd)=*.vqd\r\nOndavera desktop template "
                  "(*.vqt)=*.vqt\r\n"}));
    const auto exporters = instance_.Factory().GetClasses(InterfaceTraits<IPlaylistExporter>::iid);
    // There is one exporter against two importers, which is why saving under a desktop extension
    // fails.
    ASSERT_EQ(exporters.size(), 1u);
    Ref<IPlaylistStorageClass> vqp = Query<IPlaylistStorageClass>(exporters[0]);
    EXPECT_EQ(exporters[0]->GetClassID(), "VQPExport");
    EXPECT_TRUE(vqp->SupportsExtension("vQp"));
    // No dot and no trimming.
    EXPECT_FALSE(vqp->SupportsExtension(".vqp"));
    EXPECT_FALSE(vqp->SupportsExtension("vqp "));
    // A dot in a folder name does not start an extension. Otherwise the part after the last dot is
    // returned, without the dot and in its original letter case, which is the form
    // SupportsExtension expects.
    EXPECT_EQ(PlaylistFileExtension("/music/a.b/show"), "");
    EXPECT_EQ(PlaylistFileExtension("show.tar.VQP"), "VQP");
}

} // namespace
} // namespace ondavera::test
