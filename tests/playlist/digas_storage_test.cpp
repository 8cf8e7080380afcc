/*
 * Checks how DigAS show files turn into playlists, using real files in a temporary folder. The
 * fixture registers the core classes and initializes the module on a service instance; the tests
 * then write small files, load a show through a playlist or directly through the importer, and
 * inspect the items that come out. Covered are file names, item properties, containers, refused
 * files and the peak heap use of a long show.
 */
#include "playlist/storage/digas_storage.h"

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "playlist/containers/container_item.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "playlist/items/dummy_item.h"
#include "playlist/playlists/playlist.h"
#include "heap_meter.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ondavera {
namespace {

// instance_ is declared first and therefore destroyed last, after module_, which was built with a
// pointer to it. The destructor body finalizes the module while all members still exist.
class DigASTest : public ::testing::Test {
protected:
    DigASTest() {
        InstallModelObjects();
        RegisterCoreClasses(instance_.Factory());
        module_ = MakeRef<TDigASModule>(&instance_);
        module_->Initialize();
    }
    ~DigASTest() override { module_->Finalize(); }

    // Creates the folders on the way, so a name such as "shows/show.XML" works in an empty
    // directory. Binary mode keeps line ends as given, and the temporary stream closes at the end
    // of the statement, so the file is complete before a load.
    void Write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir_.Path() / name).parent_path());
        std::ofstream(dir_.Path() / name, std::ios::binary) << text;
    }
    // A failing LoadFromFile passes its exception on to the caller; the failure tests rely on
    // that.
    Ref<IPlaylist> Load(const std::string& name) {
        Ref<IPlaylist> playlist = NewPlaylist(&instance_);
        playlist->LoadFromFile((dir_.Path() / name).string());
        return playlist;
    }

    test::TServiceInstance instance_;
    Ref<TDigASModule> module_;
    test::TTempDir dir_;
};

TEST_F(DigASTest, ShowImports) {
    Write("audio/jingle.txt", "#TITLE From the file\n");
    Write("audio/news.txt", "#TITLE News\n");
    // Three ITEM elements sit directly below the root: one with a relative file name, one with an
    // absolute name and its own properties, one without audio. The ITEM inside GROUP must not be
    // counted.
    Write("shows/show.XML",
          "<?xml version=\"1.0\"?>\n"
          "<SHOW NAME=\"Morning\">\n"
          "  <ITEM><AUDIO><FILENAME>../audio/jingle.txt</FILENAME></AUDIO></ITEM>\n"
          "  <ITEM><AUDIO><FILENAME>" + (dir_.Path() / "audio/news.txt").string() + "</FILENAME></AUDIO>"
          "<TITLE>Headlines</TITLE><AUTHOR>Anna\nBen</AUTHOR><FLAGS><STARTTYPE>1</STARTTYPE></FLAGS></ITEM>\n"
          "  <ITEM><TITLE>Block</TITLE><AUTHOR>Host</AUTHOR><FLAGS><STARTTYPE>0</STARTTYPE></FLAGS></ITEM>\n"
          "  <GROUP><ITEM><TITLE>not direct</TITLE></ITEM></GROUP>\n"
          "</SHOW>\n");
    Ref<IPlaylist> show = Load("shows/show.XML");
    ASSERT_EQ(show->GetCount(), 3);
    // A relative name resolves against the show file's folder.
    EXPECT_EQ(show->GetItem(0)->GetTitle(), "From the file");
    // The TITLE element wins over the title in the file, which is "News". The line break in AUTHOR
    // separates two artists.
    EXPECT_EQ(show->GetItem(1)->GetTitle(), "Headlines");
    EXPECT_EQ(show->GetItem(1)->GetArtists()->GetCount(), 2);
    EXPECT_EQ(show->GetItem(1)->GetArtists()->GetItem(1), "Ben");
    EXPECT_FALSE(show->GetItem(1)->GetOptions().Contains(pioLinked));
    // An item without AUDIO becomes a container with an empty playlist, and still takes its title
    // and artist from the show. Its STARTTYPE 0 sets pioLinked, while the 1 of the item before it
    // does not.
    Ref<IContainerPlaylistItem> block = Query<IContainerPlaylistItem>(show->GetItem(2));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetPlaylist()->GetCount(), 0);
    EXPECT_EQ(show->GetItem(2)->GetTitle(), "Block");
    EXPECT_EQ(show->GetItem(2)->GetArtists()->GetItem(0), "Host");
    EXPECT_TRUE(show->GetItem(2)->GetOptions().Contains(pioLinked));

    // A root without children is a valid show and gives an empty playlist, not an error.
    Write("empty.xml", "<SHOW/>");
    EXPECT_EQ(Load("empty.xml")->GetCount(), 0);

    // The importer's own list gets every item in one update: one timing pass, not one per item.
    Ref<IPlaylist> imported =
        MakeRef<TDigASPlaylistImporter>(&instance_)->LoadPlaylist((dir_.Path() / "shows/show.XML").string());
    EXPECT_EQ(imported->GetCount(), 3);
    EXPECT_EQ(imported->GetUpdateState(), 1);
}

TEST_F(DigASTest, WhatIsNoShowFails) {
    // The root name is case-sensitive: "show" is refused although it contains an ITEM.
    Write("other.xml", "<show><ITEM/></show>");
    try {
        Load("other.xml");
        // FAIL leaves the test at once, so the later files are not tried if this load goes
        // through.
        FAIL() << "a root other than SHOW was read";
    } catch (const EOndavera& e) {
        EXPECT_NE(std::string(e.what()).find("Not a valid DigAS Show file. Ivalid start tag \"show\""),
                  std::string::npos);
    }
    // Read element by element, a show with nothing below its root is still judged by its name.
    Write("bare.xml", "<NOSHOW>\n  <!-- -->\n</NOSHOW>");
    try {
        Load("bare.xml");
        FAIL() << "a root other than SHOW was read";
    } catch (const EOndavera& e) {
        EXPECT_NE(std::string(e.what()).find("Ivalid start tag \"NOSHOW\""), std::string::npos);
    }
    // One item that cannot be made fails the whole import.
    Write("broken.xml", "<SHOW><ITEM><TITLE>ok</TITLE></ITEM>"
                        "<ITEM><AUDIO><FILENAME>missing.txt</FILENAME></AUDIO></ITEM></SHOW>");
    // The first item is well formed, yet it does not rescue the load: the second names a file that
    // was never written.
    EXPECT_THROW(Load("broken.xml"), EOndavera);
}


// A show of about 10 MB (50,000 items) is read element by element: at its highest the load
// holds the file's text and the items, never the whole document tree beside them.
TEST_F(DigASTest, ALongShowLoadsWithoutItsWholeTree) {
    ONDAVERA_NEEDS_HEAP_METER();
    constexpr int Items = 50'000;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SHOW>\n";
    for (int i = 0; i < Items; ++i) {
        const std::string artist = "Artist " + std::to_string(i % 977);
        // Artists repeat after 977 items, so item 977 is by "Artist 0" again, while titles stay
        // distinct. One item in ten gets STARTTYPE 0.
        text += "  <ITEM>\n    <TITLE>Song " + std::to_string(i) + "</TITLE>\n    <AUTHOR>" + artist +
                "</AUTHOR>\n    <AUDIO><FILENAME>/srv/music/" + artist + "/" + artist + " -- Song " +
                std::to_string(i) + ".mp3</FILENAME></AUDIO>\n    <FLAGS><STARTTYPE>" + (i % 10 ? "1" : "0") +
                "</STARTTYPE></FLAGS>\n  </ITEM>\n";
    }
    text += "</SHOW>\n";
    Write("long.xml", text);
    const auto bytes = static_cast<std::int64_t>(text.size());
    text = std::string();
    Ref<IPlaylist> playlist = NewPlaylist(&instance_);
    // Started after the text and the empty playlist were made, so that their allocations stay out
    // of the load's growth.
    test::THeapMeter meter;
    playlist->LoadFromFile((dir_.Path() / "long.xml").string());
    // Read before the checks below can allocate. The limit of 1536 bytes per item is 76.8 MB for
    // 50,000 items; the items and the file's text need about 1.3 KB of that, which leaves roughly
    // 200 bytes per item to spare.
    const std::int64_t peak = meter.PeakGrowth();
    ASSERT_EQ(playlist->GetCount(), Items);
    // The items themselves take about 1.1 KB each, the text of one 215 bytes.
    EXPECT_LE(peak, std::int64_t{1536} * Items)
        << peak / Items << " bytes per item at the peak, " << meter.Grown() / Items << " kept, of a "
        << bytes << "-byte file";
}

} // namespace
} // namespace ondavera
