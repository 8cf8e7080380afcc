#include "core/settings/ini_configuration.h"
#include "gui/framework/progress_bar_paint.h"
#include "gui/framework/qt_colors.h"
#include "gui/support/gui_test.h"
#include "playout/player_fixtures.h"
#include "support/temp_dir.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace ondavera {
namespace {

using test::Ms;

const QColor Gray(0x80, 0x80, 0x80), Green(0, 0xFF, 0), DarkGreen(0, 0x80, 0), Red(0xFF, 0, 0),
    Orange(0xFF, 0x66, 0), Black(0, 0, 0), ButtonFace(0xF0, 0xF0, 0xF0);

// An item of 100 s with its outro at 80 s and ramps at 20 s and 30 s, playing at `pos` s.
TProgressBarSnapshot Item(double pos) {
    TProgressBarSnapshot s;
    s.cueable = true;
    s.duration = s.effectiveDisplayEnd = Ms(100000);
    s.cue[ptOutro] = Ms(80000);
    s.cue[ptRamp1] = Ms(20000);
    s.cue[ptRamp2] = Ms(30000);
    s.position = Ms(static_cast<std::int64_t>(pos * 1000));
    return s;
}

TProgressBarOptions Options(std::initializer_list<TProgressBarOption> values) {
    TProgressBarOptions o;
    for (auto v : values) {
        o.Include(v);
    }
    return o;
}

struct Sample {
    int x, y;
    QColor color;
};

// Each case is one 200 × 20 bar; the samples lie inside the zones the positions give (the
// inner width is 198: a proportion p lands at x = 1 + trunc(p × 198)).
struct BarCase {
    const char* name;
    TProgressBarSnapshot item;
    bool hook;
    TProgressBarOptions options;
    std::vector<Sample> samples;
};

std::vector<BarCase> Cases() {
    TProgressBarSnapshot hook = Item(35);
    hook.cue[ptHookIn] = Ms(10000);
    hook.cue[ptHookOut] = Ms(60000);
    TProgressBarSnapshot hookPastEnd = Item(55);
    hookPastEnd.cue[ptHookIn] = Ms(10000);
    hookPastEnd.cue[ptHookOut] = Ms(150000);
    TProgressBarSnapshot cueInAfterEnd = Item(110);
    cueInAfterEnd.cue[ptCueIn] = Ms(120000);
    TProgressBarSnapshot noRamps = Item(50);
    noRamps.cue[ptRamp1] = noRamps.cue[ptRamp2] = TTimeValue{0};
    const auto split = Options({pboEnabled, pboRamp, pboSplit});
    return {
        // Elapsed to 50 % (x < 100), remaining to the outro at 80 % (x 159), outro after.
        {"main bar",
         Item(50),
         false,
         Options({pboEnabled}),
         {{0, 10, Black}, {50, 10, Gray}, {130, 10, Green}, {180, 10, DarkGreen}, {199, 10, Black}}},
        {"no ramps", noRamps, false, split, {{50, 3, Gray}, {130, 3, Green}, {180, 17, DarkGreen}}},
        // Ramp ahead: the ramp bar in rows 0-10 on a scale to the last ramp (30 s): elapsed to
        // x 68, Ramp 1 to x 134, Ramp 2 after; the main bar in rows 10-19.
        {"ramp ahead, split",
         Item(10),
         false,
         split,
         {{0, 0, Black},
          {30, 5, Gray},
          {100, 5, Red},
          {160, 5, Orange},
          {100, 10, Black},
          {10, 15, Gray},
          {100, 15, Green},
          {180, 15, DarkGreen}}},
        {"ramp ahead, not split",
         Item(10),
         false,
         Options({pboEnabled, pboRamp}),
         {{30, 15, Gray}, {100, 15, Red}, {160, 15, Orange}}},
        // Past the last ramp the main bar fills the rectangle again.
        {"past the ramps", Item(40), false, split, {{50, 3, Gray}, {100, 3, Green}, {180, 3, DarkGreen}}},
        // Nearest ramp: from Ramp 1 (20 s) to Ramp 2 (30 s), half-way at 25 s.
        {"nearest ramp",
         Item(25),
         false,
         Options({pboEnabled, pboRamp, pboSplit, pboNearestRamp}),
         {{50, 5, Gray}, {150, 5, Orange}}},
        // Hook mode: 10 s to 60 s, at 35 s half-way; no outro zone inside the hook.
        {"hook", hook, true, split, {{50, 10, Gray}, {150, 10, Green}, {190, 10, Green}}},
        // A Hook Out past the item's end is capped at its duration: 10 s to 100 s, at 55 s.
        {"hook out past the end",
         hookPastEnd,
         true,
         Options({pboEnabled}),
         {{90, 10, Gray}, {110, 10, Green}}},
        // Cue in after the display end: a range of negative length shows neither outro nor
        // elapsed time.
        {"cue in after the end",
         cueInAfterEnd,
         false,
         Options({pboEnabled}),
         {{2, 10, Green}, {100, 10, Green}, {197, 10, Green}}},
        {"not cueable", TProgressBarSnapshot{}, false, split, {{0, 0, Black}, {100, 10, ButtonFace}}},
    };
}

TEST(ProgressBarTest, SegmentColoursLieWhereTheCuePositionsPutThem) {
    const std::vector<BarCase> cases = Cases();
    QImage sheet(220, static_cast<int>(cases.size()) * 30, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter sheetPainter(&sheet);
    int row = 0;
    for (const BarCase& c : cases) {
        QImage image(200, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            PaintProgressBar(c.item, false, c.hook, c.options, DefaultProgressBarColors, QRect(0, 0, 200, 20),
                             painter);
        }
        for (const Sample& s : c.samples) {
            EXPECT_EQ(image.pixelColor(s.x, s.y), s.color) << c.name << " at " << s.x << "," << s.y;
        }
        // Buffered painting gives the same picture at the rectangle's place.
        QImage buffered(220, 30, QImage::Format_RGB32);
        buffered.fill(Qt::white);
        {
            QPainter painter(&buffered);
            PaintProgressBar(c.item, true, c.hook, c.options, DefaultProgressBarColors, QRect(10, 5, 200, 20),
                             painter);
        }
        EXPECT_EQ(buffered.copy(10, 5, 200, 20), image) << c.name;
        EXPECT_EQ(buffered.pixelColor(5, 2), QColor(Qt::white)) << c.name;
        sheetPainter.drawImage(10, 5 + 30 * row++, image);
    }
    test::SaveScreenshot(sheet);
}

TEST(ProgressBarTest, InvertedRectanglesPaintNothing) {
    EXPECT_TRUE(
        LayoutProgressBar(Item(10), false, Options({pboRamp}), DefaultProgressBarColors, {10, 0, 5, 20})
            .empty());
    EXPECT_TRUE(LayoutProgressBar(Item(10), false, {}, DefaultProgressBarColors, {0, 20, 200, 10}).empty());
    // A rectangle of no width paints only its frame: nothing divides by zero.
    EXPECT_FALSE(LayoutProgressBar(Item(10), false, Options({pboRamp, pboNearestRamp}),
                                   DefaultProgressBarColors, {0, 0, 0, 20})
                     .empty());
}

TEST(ProgressBarTest, ColoursComeFromTheSkinSectionsInOrder) {
    test::TTempDir dir;
    auto config = MakeRef<TIniFileConfiguration>(dir.Folder());
    config->WriteString(ccSkin, "General", "ProgressBarRemainColor", "#112233");
    config->WriteString(ccSkin, "General", "ProgressBarOutroColor", "#445566");
    config->WriteString(ccSkin, "Playlist0", "ProgressBarRemainColor", "#778899");
    TProgressBarColors colors{};
    ReadProgressBarColorsEx(*config, ccSkin, {"General", "Playlist0"}, colors, DefaultProgressBarColors);
    EXPECT_EQ(ToQColor(colors.Remain), QColor(0x77, 0x88, 0x99));
    EXPECT_EQ(ToQColor(colors.Outro), QColor(0x44, 0x55, 0x66));
    EXPECT_EQ(colors.Ramp2, DefaultProgressBarColors.Ramp2);
    ReadProgressBarColors(*config, ccSkin, "General", colors, DefaultProgressBarColors);
    EXPECT_EQ(ToQColor(colors.Remain), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(ToQColor(DefaultProgressBarColors.Ramp2), Orange);
    EXPECT_EQ(ToQColor(DefaultProgressBarColors.Idle), ButtonFace);
}

TEST(ProgressBarTest, TheSnapshotReadsTheItemAndItsSourceUnderTheirLocks) {
    test::TServiceInstance instance;
    auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
    item->SetDuration(Ms(100000));
    item->SetCuePosition(ptOutro, Ms(80000));
    item->SetCuePosition(ptRamp1, Ms(20000));
    auto source = MakeRef<test::TFakeCueableSource>(&instance, Ref<IPlaylistItem>(item), Ms(100000), "out");
    source->SetPosition(Ms(42000));
    TGlobalOptions options;
    options.Include(goFadeOutEffectiveEnd);
    instance.SetOptions(options);

    const TProgressBarSnapshot s =
        TakeProgressBarSnapshot(Ref<IPlaylistItem>(item), &instance, Ref<IAudioSource>(source));
    EXPECT_TRUE(s.cueable);
    EXPECT_EQ(s.position, Ms(42000));
    EXPECT_EQ(s.duration, Ms(100000));
    EXPECT_EQ(s.Cue(ptOutro), Ms(80000));
    EXPECT_EQ(s.Cue(ptRamp1), Ms(20000));
    EXPECT_TRUE(s.fadeOutEffectiveEnd);
    // Without a source with a time line, or without an item, the bar is idle.
    EXPECT_FALSE(TakeProgressBarSnapshot(Ref<IPlaylistItem>(item), &instance, nullptr).cueable);
    EXPECT_FALSE(TakeProgressBarSnapshot(nullptr, &instance, Ref<IAudioSource>(source)).cueable);

    QImage image(200, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    PaintProgressBar(Ref<IPlaylistItem>(item), &instance, Ref<IAudioSource>(source), false, false,
                     Options({pboEnabled}), DefaultProgressBarColors, QRect(0, 0, 200, 20), painter);
    EXPECT_EQ(image.pixelColor(60, 10), Gray);
    EXPECT_EQ(image.pixelColor(120, 10), Green);
}

} // namespace
} // namespace ondavera
