/*
 * Tests the folder list and folder tree pages on real files in a temporary directory. The fixture
 * lays out a music folder with a playable file, a broken one, a text file and a subfolder; the
 * tests open pages there and poll until the expected number of rows has appeared. They then check
 * filtering, durations, double clicks, watching, renaming and dropping, both in the view and on
 * disk. The audio files come from the ffmpeg command, which must be installed.
 */
#include "gui/browsers/browser_fixture.h"
#include "dialogs/browsers/folder_browsers.h"
#include "gui/lists/prepare_files.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <fstream>

namespace ondavera::test {
namespace {

// Quiet 8 kHz 8-bit mono: a long file stays small.
bool Wav(const std::filesystem::path& file, int seconds) {
    // Succeeds only if ffmpeg exits with 0. At 8000 one-byte samples a second, 65 minutes take
    // 3900 * 8000 = 31.2 million bytes.
    return std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=r=8000:a=0.1:d=" +
                        std::to_string(seconds) + " -ac 1 -c:a pcm_u8 '" + file.string() + "'")
                           .c_str()) == 0;
}

class FolderPagesTest : public ::testing::Test, public TBrowserFixture {
protected:
    // Each file has a part: short.wav lasts 200 seconds, broken.wav has a playable name but no
    // audio in it, and notes.txt must not be listed.
    FolderPagesTest() : folder((dir.Path() / "music").string()) {
        std::filesystem::create_directories(dir.Path() / "music" / "sub");
        EXPECT_TRUE(Wav(dir.Path() / "music" / "short.wav", 200));
        std::ofstream(dir.Path() / "music" / "broken.wav") << "not audio at all";
        std::ofstream(dir.Path() / "music" / "notes.txt") << "text";
    }

    // The names the view shows under its root, once the folder is read.
    static std::vector<std::string> Names(TBaseDirectoryBrowserForm& page, std::size_t atLeast = 1) {
        QTreeView& view = *page.View();
        std::vector<std::string> names;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // Emptied on each poll, or the rows of earlier polls would be counted again.
            names.clear();
            const QModelIndex root = view.rootIndex();
            for (int r = 0; r < view.model()->rowCount(root); ++r) {
                names.push_back(view.model()->index(r, 0, root).data().toString().toStdString());
            }
            return names.size() >= atLeast;
        }, 20000));
        std::sort(names.begin(), names.end());
        return names;
    }
    // Finds the file by its path, not its position. Column 1 is the duration.
    static QModelIndex Row(TBaseDirectoryBrowserForm& page, const std::string& name, int column = 0) {
        const QModelIndex index = page.FolderModel()->index(QString::fromStdString(page.Folder() + "/" + name), column);
        return index;
    }

    std::string folder;
};

TEST_F(FolderPagesTest, FolderListsPlayableFilesTheTreeAlsoFolders) {
    TDirectoryBrowserForm list(nullptr, folder, std::string{}, &instance);
    list.resize(320, 200);
    list.show();
    EXPECT_EQ(Names(list, 2), (std::vector<std::string>{"broken.wav", "short.wav"}));
    EXPECT_EQ(list.GetCaption(), folder);
    TDirectoryTreeBrowserForm tree(nullptr, folder, std::string{}, &instance);
    tree.resize(320, 200);
    tree.show();
    EXPECT_EQ(Names(tree, 3), (std::vector<std::string>{"broken.wav", "short.wav", "sub"}));
    SaveScreenshot(list, "folder");
    SaveScreenshot(tree, "tree");
}

// A folder that is not there lists nothing under its name, not the current directory; once
// it exists, Refresh shows its files.
TEST_F(FolderPagesTest, AMissingFolderListsNothingUntilItExists) {
    const std::string missing = (dir.Path() / "gone").string();
    TDirectoryBrowserForm list(nullptr, missing, std::string{}, &instance);
    list.resize(320, 200);
    list.show();
    // No rows are expected, so there is no count to wait for; pending events are handled instead.
    test::ProcessQtEvents();
    EXPECT_EQ(list.GetCaption(), missing);
    EXPECT_EQ(list.View()->model()->rowCount(list.View()->rootIndex()), 0);
    SaveScreenshot(list, "missing");
    std::filesystem::create_directories(dir.Path() / "gone");
    EXPECT_TRUE(Wav(dir.Path() / "gone" / "late.wav", 1));
    list.Refresh();
    EXPECT_EQ(Names(list, 1), (std::vector<std::string>{"late.wav"}));
}

TEST_F(FolderPagesTest, DurationsAreReadOnceAndKeepTheirHours) {
    // 3900 seconds, more than an hour, so the cell must read 1:05:00 and not drop the hour.
    ASSERT_TRUE(Wav(dir.Path() / "music" / "long.wav", 65 * 60));
    TDirectoryBrowserForm page(nullptr, folder, std::string{}, &instance);
    page.resize(320, 200);
    page.show();
    Names(page, 3);
    auto cell = [&](const std::string& name) { return Row(page, name, 1).data().toString().toStdString(); };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Each poll repaints, so the view asks for its cells again and durations read on demand
        // are requested.
        page.View()->viewport()->repaint();
        return !cell("short.wav").empty() && !cell("long.wav").empty();
    }, 20000));
    EXPECT_EQ(cell("long.wav"), "1:05:00");
    EXPECT_EQ(cell("short.wav"), "03:20");
    DrainEvents(instance);
    // A file without readable audio keeps an empty cell, not a zero length.
    EXPECT_EQ(cell("broken.wav"), "");
    EXPECT_EQ(page.FolderModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Duration");
    // The header shows its whole word, not "uration".
    QHeaderView* header = page.View()->header();
    // The size hint is the width the header needs for its text; a narrower section would cut the
    // word.
    EXPECT_GE(header->sectionSize(1), header->sectionSizeHint(1));
    SaveScreenshot(page, "durations");

    // Without the option the column is hidden and no file is read.
    WriteBrowserOptions(Config(), "gui", "Browser", TBrowserOptions(DefaultBrowserOptions.Bits() & ~(1u << boFileDuration)));
    TDirectoryBrowserForm plain(nullptr, folder, std::string{}, &instance);
    EXPECT_TRUE(plain.View()->header()->isSectionHidden(1));
}

TEST_F(FolderPagesTest, DoubleClickSendsPreparedFilesNeverFolders) {
    TDirectoryTreeBrowserForm page(nullptr, folder, std::string{}, &instance);
    page.resize(320, 200);
    page.show();
    Names(page, 3);
    std::vector<Ref<IPlaylist>> sent;
    page.OnItemsChosen = [&](TBaseBrowserForm&, const Ref<IPlaylist>& items, std::uint8_t) { sent.push_back(items); };
    QTreeView& view = *page.View();
    auto click = [&](const std::string& name) {
        const QModelIndex index = Row(page, name);
        ASSERT_TRUE(index.isValid()) << name;
        // visualRect gives viewport coordinates, so the clicks go to the viewport and not to the
        // view.
        const QRect rect = view.visualRect(index);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rect.center());
        // A real double click is preceded by a single one, so both are sent.
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, rect.center());
    };
    click("sub");
    EXPECT_TRUE(sent.empty());
    click("short.wav");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0]->GetCount(), 1);
    // The title is the file name without its extension: the file arrives as a prepared playlist
    // item.
    EXPECT_EQ(Query<IPlaylistItem>(sent[0]->GetListItem(0))->GetTitle(), "short");
}

TEST_F(FolderPagesTest, AFileCopiedIntoAWatchedFolderAppearsWithoutRefresh) {
    TDirectoryBrowserForm page(nullptr, folder, std::string{}, &instance);
    page.show();
    // The first listing must be complete before the copy is made, so that copy.wav arrives as a
    // change to a folder already shown.
    Names(page, 2);
    std::filesystem::copy_file(dir.Path() / "music" / "short.wav", dir.Path() / "music" / "copy.wav");
    EXPECT_EQ(Names(page, 3), (std::vector<std::string>{"broken.wav", "copy.wav", "short.wav"}));

    Ref<IXMLDocument> doc = instance.Factory().CreateXMLDocument();
    EXPECT_EQ(page.SaveToXML(*doc)->GetXML(), "<DirectoryBrowser Directory=\"" + folder + "\"/>");
}

TEST_F(FolderPagesTest, RenamingRenamesTheFileAndDropsCopyInNeverOverAName) {
    TDirectoryBrowserForm page(nullptr, folder, std::string{}, &instance);
    page.resize(320, 200);
    page.show();
    Names(page, 2);
    // Editing the name cell must rename the file on disk, so the old path has to be gone.
    ASSERT_TRUE(page.FolderModel()->setData(Row(page, "short.wav"), "renamed.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "music" / "renamed.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "music" / "short.wav"));

    std::filesystem::create_directories(dir.Path() / "elsewhere");
    // Shares its name with a file in the music folder but not its content, so overwriting would
    // show in the line read back below.
    std::ofstream(dir.Path() / "elsewhere" / "broken.wav") << "another file";
    ASSERT_TRUE(Wav(dir.Path() / "elsewhere" / "new.wav", 1));
    auto drop = [&](const std::string& name) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir.Path() / "elsewhere" / name).string()))});
        // As a drag from a file manager arrives: enter, move, drop.
        const QPoint at(20, page.View()->viewport()->height() - 5);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.View()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.View()->viewport(), &move);
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent returns once the event is handled, so the local mime data lives long enough
        // and the accepted flag is final. False means the drop was refused.
        QCoreApplication::sendEvent(page.View()->viewport(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(drop("new.wav"));
    EXPECT_FALSE(drop("broken.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "music" / "new.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "elsewhere" / "new.wav")) << "copied, not moved";
    std::ifstream kept(dir.Path() / "music" / "broken.wav");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "not audio at all");
    EXPECT_EQ(Names(page, 3), (std::vector<std::string>{"broken.wav", "new.wav", "renamed.wav"}));
}

} // namespace
} // namespace ondavera::test
