/*
 * Checks the calculations behind prelistening as plain functions, with no window or player. The
 * tests feed times, levels and command texts in and compare the exact results, with most of the
 * weight on the edges: zero, the duration, a last partial second, very low levels and malformed
 * commands.
 */
#include "dialogs/prelisten/prelisten_rules.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

// A time value counts 10,000 units per millisecond, so Ms(10) holds 100,000.
constexpr TTimeValue Ms(std::int64_t ms) { return TTimeValue{ms * 10'000}; }

TEST(PrelistenRules, StepsClampAtZeroAndTheDuration) {
    // The first flag gives 1000 ms whatever the second one says; the second alone gives 100 ms,
    // and neither gives 10 ms.
    EXPECT_EQ(PflCueStep(false, false), Ms(10));
    EXPECT_EQ(PflCueStep(false, true), Ms(100));
    EXPECT_EQ(PflCueStep(true, true), Ms(1000));
    EXPECT_EQ(PflCueStep(true, false), Ms(1000));

    // 5 - 10 would be negative and stops at 0; 9995 + 10 would be 10005 and stops at the duration
    // of 10000.
    EXPECT_EQ(PflCueMinus(Ms(5), Ms(10)), Ms(0));
    EXPECT_EQ(PflCueMinus(Ms(1500), Ms(100)), Ms(1400));
    EXPECT_EQ(PflCuePlus(Ms(9995), Ms(10), Ms(10000)), Ms(10000));
    EXPECT_EQ(PflCuePlus(Ms(9000), Ms(1000), Ms(12300)), Ms(10000));
}

TEST(PrelistenRules, TestAndEndMonitorStartNeverBeforeZero) {
    // A cue-out test starts 2000 ms early: 7000 gives 5000, and 1500 would give -500 and becomes
    // 0. Cue-in and fade-out start at the position itself.
    EXPECT_EQ(PflTestPosition(ptCueOut, Ms(1500)), Ms(0));
    EXPECT_EQ(PflTestPosition(ptCueOut, Ms(7000)), Ms(5000));
    EXPECT_EQ(PflTestPosition(ptCueIn, Ms(1500)), Ms(1500));
    EXPECT_EQ(PflTestPosition(ptFadeOut, Ms(1500)), Ms(1500));
    EXPECT_EQ(PflEndMonitorPosition(Ms(12300), Ms(5000)), Ms(7300));
    EXPECT_EQ(PflEndMonitorPosition(Ms(3000), Ms(5000)), Ms(0));
}

TEST(PrelistenRules, PositionBarInWholeSecondsReachesTheEnd) {
    const TTimeValue duration = Ms(12300);
    // A started second needs its own step: 12.3 s gives 13, an even 12 s gives 12. Step 13 would
    // be 13000 ms, so its target is held at the duration, 12300 ms.
    EXPECT_EQ(PflPositionBarMax(duration), 13);
    EXPECT_EQ(PflPositionBarMax(Ms(12000)), 12);
    EXPECT_EQ(PflPositionBarMax(Ms(0)), 0);
    EXPECT_EQ(PflPositionBarTarget(13, duration), duration);
    EXPECT_EQ(PflPositionBarTarget(12, duration), Ms(12000));
    EXPECT_EQ(PflPositionBarTarget(0, duration), Ms(0));
    // Positions round down, 5999 ms to step 5. The duration itself is the exception and gives 13
    // instead of 12, so the bar reaches its end.
    EXPECT_EQ(PflPositionBarValue(Ms(5999), duration), 5);
    EXPECT_EQ(PflPositionBarValue(duration, duration), 13);
    // A whole-second source: its end is the last step too.
    EXPECT_EQ(PflPositionBarTarget(12, Ms(12000)), Ms(12000));
}

TEST(PrelistenRules, AmplificationBarAndLabels) {
    EXPECT_EQ(PflAmplificationBar(0.0f), 1000);
    // The bar is the linear gain times 1000: 10^(6/20) is about 1.995, hence 1995, and 0 dB is
    // 1000.
    EXPECT_EQ(PflAmplificationBar(6.0f), 1995);
    EXPECT_EQ(PflAmplificationBar(12.0f), PflAmplificationBarMax);
    EXPECT_EQ(PflAmplificationBar(-999.0f), 0);
    EXPECT_EQ(PflAmplificationBar(-1500.0f), 0);
    EXPECT_FLOAT_EQ(PflAmplificationFromBar(1000), 0.0f);
    EXPECT_NEAR(PflAmplificationFromBar(1995), 6.0f, 0.01f);
    // The bar's own round trip stays within a step.
    EXPECT_NEAR(PflAmplificationBar(PflAmplificationFromBar(500)), 500, 1);

    // A shift label puts the sign first and pads the number to six characters; zero has no sign
    // and takes five in all.
    EXPECT_EQ(PflShiftLabel(2.5f), "+   2.5");
    EXPECT_EQ(PflShiftLabel(0.0f), "  0.0");
    EXPECT_EQ(PflShiftLabel(-12.3f), "-  12.3");
    // Shift bars count in tenths: 3.2 is 32, and -1.25, which is -12.5 tenths, gives -12.
    EXPECT_EQ(PflShiftBar(-1.25f), -12);
    EXPECT_EQ(PflShiftBar(3.2f), 32);
    EXPECT_FLOAT_EQ(PflShiftFromBar(-125), -12.5f);
    EXPECT_EQ(PflDecibelLabel(-3.0f), " -3.0");
}

TEST(PrelistenRules, Commands) {
    struct TCase {
        const char* text;
        TPflCommand::TKind kind;
        TCuePositionType cue;
        std::int64_t jump;
    };
    const TCase cases[] = {
        {"PFL PLAY", TPflCommand::Play, ptCueIn, 0},
        {"PFL PAUSE", TPflCommand::Pause, ptCueIn, 0},
        {"PFL 0", TPflCommand::Zero, ptCueIn, 0},
        {"PFL END MON", TPflCommand::EndMonitor, ptCueIn, 0},
        {"PFL CUEOUT SET", TPflCommand::CueSet, ptCueOut, 0},
        {"PFL HOOKFADE PLUS", TPflCommand::CuePlus, ptHookFade, 0},
        {"PFL STARTNEXT MINUS", TPflCommand::CueMinus, ptStartNext, 0},
        {"PFL ANCHOR TEST", TPflCommand::CueTest, ptAnchor, 0},
        {"PFL RAMP3 DELETE", TPflCommand::CueDelete, ptRamp3, 0},
        {"PFL JUMP -5000", TPflCommand::Jump, ptCueIn, -5000},
        {"PFL JUMP 250", TPflCommand::Jump, ptCueIn, 250},
        // unknown words, verbs, numbers and prefixes do nothing
        {"PFL FOO SET", TPflCommand::None, ptCueIn, 0},
        {"PFL CUEOUT", TPflCommand::None, ptCueIn, 0},
        {"PFL CUEOUT BAR", TPflCommand::None, ptCueIn, 0},
        {"PFL cueout SET", TPflCommand::None, ptCueIn, 0},
        {"PFL JUMP x", TPflCommand::None, ptCueIn, 0},
        {"PFL JUMP 99999999999999999999999", TPflCommand::None, ptCueIn, 0},
        {"PFLPLAY", TPflCommand::None, ptCueIn, 0},
        {"EXTRAPFL ON", TPflCommand::None, ptCueIn, 0},
        {"", TPflCommand::None, ptCueIn, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        const TPflCommand command = ParsePflCommand(c.text);
        EXPECT_EQ(command.kind, c.kind);
        // For rejected texts only the kind counts, so the cue and jump in those rows are fillers.
        // Accepted commands without a cue or number must report ptCueIn and 0.
        if (c.kind != TPflCommand::None) {
            EXPECT_EQ(command.cue, c.cue);
            EXPECT_EQ(command.jumpMilliseconds, c.jump);
        }
    }
}

} // namespace
} // namespace ondavera
