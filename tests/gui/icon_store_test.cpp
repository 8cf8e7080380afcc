/*
 * Covers how icons are found, cached, scaled and handed to buttons and image lists. A store tries
 * the file of the name, then the file of its alias, then a built-in drawing, and keeps the
 * outcome, failures included, so repeated calls return the same object. Because of that cache an
 * image file has to be written before its name is first looked up in a store. Buttons and image
 * lists draw on one store shared by the process, while the resampler is tested on bare images.
 */
#include "gui/framework/icon_store.h"
#include "gui/support/gui_test.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fstream>

namespace ondavera {
namespace {

class IconStoreTest : public ::testing::Test {
protected:
    // A PNG of one colour under the images folder, "__" standing for folders.
    void Put(const std::string& name, QColor color, int w = 10, int h = 10) {
        std::string path = name;
        // Each pair of underscores becomes a slash, so "nuvola__48x48__actions__player_pause" ends
        // up in nuvola/48x48/actions/player_pause.png, while the single one in "button_pause"
        // stays. The search goes on at p + 1, just past the slash put in.
        for (std::size_t p = path.find("__"); p != std::string::npos; p = path.find("__", p + 1)) {
            path.replace(p, 2, "/");
        }
        const QString file = QString::fromStdString(dir_.Folder() + "images/" + path + ".png");
        // Saving an image does not create folders, so the path is made first; an existing path is
        // fine.
        QDir().mkpath(QFileInfo(file).path());
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_TRUE(image.save(file));
    }

    // Declared before the store, which takes its folder from it during construction.
    test::TTempDir dir_;
    TPNGStore store_{dir_.Folder()};
};

TEST_F(IconStoreTest, NamesResolveToTheirFileThenTheAliasFileThenTheBuiltInImage) {
    // Alias lookup ignores case, and an unknown name gives an empty string.
    EXPECT_EQ(PNGAlias("button_start"), "nuvola__48x48__actions__player_play");
    EXPECT_EQ(PNGAlias("BUTTON_FADEOUT"), "other__fadeout");
    EXPECT_EQ(PNGAlias("encoder_state_error"), "nuvola__22x22__actions__connect_no");
    EXPECT_EQ(PNGAlias("no_such_icon"), "");

    // Built in, through the alias; the image of the alias name itself is the same drawing.
    const QImage& builtIn = store_.GetPNG("button_start");
    EXPECT_EQ(builtIn.size(), QSize(48, 48));
    EXPECT_EQ(store_.GetPNG("NUVOLA__48x48__actions__player_play").size(), QSize(48, 48));
    EXPECT_EQ(store_.GetPNG("dbicon_folder").size(), QSize(16, 16));

    // A file named after the name wins over the alias; the alias's file over the built-in.
    Put("button_pause", Qt::red);
    // button_pause now has a file under its own name and one under its alias, and red shows that
    // the first wins. button_stop has only the alias file; its 10 × 10 size tells it from the 48 ×
    // 48 built-in drawing.
    Put("nuvola__48x48__actions__player_pause", Qt::blue);
    Put("nuvola__48x48__actions__player_stop", Qt::green);
    // A new store has an empty cache, so its lookups must go to the files just written.
    TPNGStore store(dir_.Folder());
    EXPECT_EQ(store.GetPNG("button_pause").pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(store.GetPNG("button_stop").pixelColor(5, 5), QColor(Qt::green));
    EXPECT_EQ(store.GetPNG("button_stop").size(), QSize(10, 10));

    // Nothing found, or a broken file: an empty image, cached so the failure is not retried.
    std::ofstream(dir_.Folder() + "images/broken.png") << "not a picture";
    for (const char* name : {"no_such_icon", "broken"}) {
        const QImage& missing = store.GetPNG(name);
        // Counted after the first lookup, so a second one that added another entry would be
        // caught. The equal addresses show that the cached empty image itself is returned.
        const std::size_t count = store.Count();
        EXPECT_TRUE(missing.isNull()) << name;
        EXPECT_EQ(&store.GetPNG(name), &missing) << name;
        EXPECT_EQ(store.Count(), count);
    }
}

TEST_F(IconStoreTest, SizedImagesAreScaledOncePerHeight) {
    // The first lookup in this store is a sized one, so the 20 pixel image becomes the first entry
    // of its name. The plain lookup further down relies on this order.
    const QImage& small = store_.GetSizedPNG("button_start", 20);
    EXPECT_EQ(small.size(), QSize(20, 20));
    EXPECT_EQ(&store_.GetSizedPNG("button_start", 20), &small);
    const std::size_t count = store_.Count();
    // Entries are told apart by name and height. Adding one must not move the others, because the
    // reference to the smaller image is still used afterwards.
    const QImage& larger = store_.GetSizedPNG("button_start", 24);
    EXPECT_NE(&larger, &small);
    EXPECT_EQ(larger.size(), QSize(24, 24));
    EXPECT_EQ(store_.Count(), count + 1);
    // The plain lookup takes the first entry of the name, whatever its size.
    EXPECT_EQ(&store_.GetPNG("button_start"), &small);
    // The natural height needs no scaling and is found again.
    EXPECT_EQ(&store_.GetSizedPNG("button_start", 48), &store_.GetSizedPNG("button_start", 48));

    // Width by the aspect ratio, rounded half to even: 25 × 10 / 20 = 12.5 gives 12.
    Put("wide", Qt::yellow, 25, 20);
    // The file was written after the store was built and is still found, as files are looked for
    // on request and not collected in advance.
    EXPECT_EQ(store_.GetSizedPNG("wide", 10).size(), QSize(12, 10));
    // An image the resampler refuses is resized by the library instead.
    QImage gray(8, 8, QImage::Format_Grayscale8);
    gray.fill(128);
    QDir().mkpath(QString::fromStdString(dir_.Folder() + "images"));
    // Saved by hand because Put writes RGB32, which the resampler accepts. A gray image makes it
    // throw, and the store must handle that and still deliver the height asked for.
    ASSERT_TRUE(gray.save(QString::fromStdString(dir_.Folder() + "images/gray.png")));
    EXPECT_EQ(store_.GetSizedPNG("gray", 4).size(), QSize(4, 4));
    // An unknown name stays empty, once per height asked.
    const QImage& missing = store_.GetSizedPNG("no_such_icon", 20);
    // A null image has height 0, so it must not reach the division that works out the width.
    EXPECT_TRUE(missing.isNull());
    EXPECT_EQ(&store_.GetSizedPNG("no_such_icon", 20), &missing);
}

TEST(IconStoreUseTest, ButtonsAndImageListsTakeTheirImagesFromTheProcessStore) {
    QPushButton button;
    SetBitBtnPNG(&button, "button_pfl");
    EXPECT_FALSE(button.icon().isNull());
    QToolButton toolButton;
    SetSpeedButtonPNG(&toolButton, "button_start");
    // 48 is the natural height, so nothing is scaled and a single pixel can be compared exactly.
    EXPECT_EQ(toolButton.icon().pixmap(48).toImage().pixelColor(24, 6),
              PNGStore().GetPNG("button_start").pixelColor(24, 6));
    auto base = CreatePNGImageList(16, nullptr, {"logicon_info", "logicon_error"});
    // The new list starts with the two images of the base list and adds its own after them, so the
    // folder icon lands at index 2.
    auto list = CreatePNGImageList(16, base.get(), {"dbicon_folder"});
    EXPECT_EQ(list->size, 16);
    ASSERT_EQ(list->images.size(), 3u);
    EXPECT_EQ(list->images[0], PNGStore().GetPNG("logicon_info"));
    EXPECT_EQ(list->images[2], PNGStore().GetPNG("dbicon_folder"));
}

TEST(SmoothResizeTest, InterpolatesBilinearlyAndRoundsHalvesToEven) {
    // Red 0 → 255 and green 0 → 1 from left to right; alpha kept.
    QImage image(2, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y) {
        image.setPixel(0, y, qRgba(0, 0, 10, 200));
        image.setPixel(1, y, qRgba(255, 1, 10, 100));
    }
    QImage thirds = image;
    // Column x samples the source at x · (source width − 1) / new width. Column 1 lies at 1/3: red
    // 255 / 3 = 85 and alpha 200 − 100 / 3 = 166.67, rounded to 167. Column 2 lies at 2/3, giving
    // red 170, so the right source column is never fully reached.
    SmoothResizePNG(thirds, 3, 2);
    ASSERT_EQ(thirds.size(), QSize(3, 2));
    EXPECT_EQ(qRed(thirds.pixel(1, 0)), 85);
    EXPECT_EQ(qRed(thirds.pixel(2, 1)), 170);
    EXPECT_EQ(qAlpha(thirds.pixel(1, 0)), 167);
    QImage halves = image;
    // Asking for the present size still resamples: column 1 falls at 1/2 and blends both source
    // columns. A caller that wants the image unchanged has to leave this call out.
    SmoothResizePNG(halves, 2, 2);
    // 127.5 gives 128 and 0.5 gives 0; 150 stays.
    EXPECT_EQ(qRed(halves.pixel(1, 0)), 128);
    EXPECT_EQ(qGreen(halves.pixel(1, 0)), 0);
    EXPECT_EQ(qAlpha(halves.pixel(1, 0)), 150);
    EXPECT_EQ(qBlue(halves.pixel(1, 1)), 10);

    QImage gray(4, 4, QImage::Format_Grayscale8);
    try {
        SmoothResizePNG(gray, 2, 2);
        // Reached only when nothing was thrown; it records a failure without throwing, so the
        // handler below does not see it.
        ADD_FAILURE() << "a gray image was resampled";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Only COLOR_RGBALPHA and COLOR_RGB formats are supported");
    }
    // The format is accepted here, so the refusal comes from the shape: a single column has no
    // neighbour to blend with.
    QImage line(1, 8, QImage::Format_RGB32);
    EXPECT_ANY_THROW(SmoothResizePNG(line, 1, 4));
}

TEST(IconSheetTest, EveryAliasHasABuiltInDrawing) {
    const char* names[] = {"icon_file",
                           "icon_comment",
                           "icon_break",
                           "icon_stream",
                           "icon_container",
                           "icon_regioncontainer",
                           "icon_silence",
                           "icon_command",
                           "icon_history",
                           "icon_error",
                           "icon_playlist",
                           "icon_dummy",
                           "icon_advertisement",
                           "icon_audimark",
                           "icon_linked",
                           "icon_notlinked",
                           "icon_endofchain",
                           "icon_attention",
                           "button_start",
                           "button_pause",
                           "button_stop",
                           "button_close",
                           "button_pfl",
                           "button_jump",
                           "button_loop",
                           "button_hook",
                           "button_fadeout",
                           "button_previous",
                           "button_next",
                           "dbicon_folder",
                           "dbicon_item",
                           "dbicon_disabled",
                           "dbicon_database",
                           "dbicon_connecting",
                           "dbicon_playlist",
                           "dbicon_artists",
                           "dbicon_folderroot",
                           "dbicon_storages",
                           "dbicon_scratchpadfolderroot",
                           "dbicon_scratchpadunsorted",
                           "dbicon_attributes",
                           "dbicon_customized",
                           "dbicon_fixedtime",
                           "dbicon_types",
                           "logicon_info",
                           "logicon_error",
                           "logicon_warning",
                           "logicon_status",
                           "logicon_playlist",
                           "logicon_debug",
                           "logicon_unknown",
                           "encoder_state_connected",
                           "encoder_state_connecting",
                           "encoder_state_disconnected",
                           "encoder_state_error"};
    // The folder has no images in it, so each picture must come from the built-in drawings.
    test::TTempDir dir;
    TPNGStore store(dir.Folder());
    // 11 columns by 5 rows hold exactly the 55 names. One more would be drawn at y = 5 · 40 + 4 =
    // 204, below the 200 pixel sheet, so the row count must grow with the list.
    QImage sheet(11 * 40, 5 * 40, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int i = 0;
    for (const char* name : names) {
        EXPECT_FALSE(PNGAlias(name).empty()) << name;
        const QImage& image = store.GetSizedPNG(name, 32);
        // A missing drawing comes back null with height 0 and fails here.
        EXPECT_EQ(image.height(), 32) << name;
        // The offset of 4 centres a 32 pixel high icon in its 40 pixel cell. Index 12, for
        // example, goes to column 1, row 1, at (44, 44).
        painter.drawImage((i % 11) * 40 + 4, (i / 11) * 40 + 4, image);
        ++i;
    }
    test::SaveScreenshot(sheet);
}

} // namespace
} // namespace ondavera
