// A playlist under automation on the audio engine's capture output, stepped one block at a
// time on the manual clock with the dispatcher idle between blocks: every start lands on a
// block boundary, so the results hold to one block and are the same on every run. Each item
// is a tone of its own frequency, and the test measures per block which tones sound.

#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "core/log/logger.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/stereo_wav.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>

namespace ondavera::test {
namespace {

// A low rate keeps an hour of captured samples small.
constexpr int Rate = 2000;
constexpr double Level = 0.25;

TTimeValue Ms(std::int64_t ms) {
    return TTimeValue{ms * 10000};
}

// A 16-bit mono WAV with a sine of `frequency` at Level.
void WriteTone(const std::filesystem::path& path, double frequency, double seconds) {
    WriteMonoSineWav16(path, Rate, static_cast<std::int64_t>(seconds * Rate), frequency, Level);
}

// The amplitude of the `frequency` component of a block (Goertzel); the block holds a whole
// number of its periods.
double Amplitude(const float* samples, std::size_t count, std::size_t stride, double frequency) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / Rate);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = samples[i * stride] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

class AutomationCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio_.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", Rate);
        audio_.Config().WriteInteger("Ondavera", "Options", "FadeOutDuration", 500);
        module_ = audio_.LoadModule(
            std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Studio", 2}}));
        module_->InitDevice(1, 0);
        output_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(1));
        ASSERT_NE(output_, nullptr);
        output_->setSettleHook([this] { audio_.Instance().WaitUntilIdle(); });
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            if (devices->GetItem(i)->GetDisplayName().find("Studio") != std::string::npos) {
                for (int player = 0; player < 2; ++player) {
                    audio_.Assignment()->SetDevice(ptOrdinaryPlayer, 0, player, -1, false,
                                                   devices->GetItem(i));
                }
            }
        }
        logger_ = MakeRef<TLogger>(&audio_.Instance());
        audio_.Instance().SetLogger(Ref<ILogger>(logger_.get()));
    }
    void TearDown() override {
        control_ = nullptr;
        audio_.Instance().WaitUntilIdle();
        JoinActionRuns(&audio_.Instance());
        audio_.Instance().WaitUntilIdle();
        audio_.Instance().SetLogger(nullptr);
        module_->ReleaseDevice(1);
    }

    void Create() { control_ = MakeRef<TPlaybackControl>(&audio_.Instance(), 0); }
    // The tone file of `frequency`, written once.
    std::string Tone(double frequency, double seconds) {
        auto path = dir_.Path() / ("tone" + std::to_string(static_cast<int>(frequency)) + ".wav");
        if (!std::filesystem::exists(path)) {
            WriteTone(path, frequency, seconds);
        }
        return path.string();
    }
    Ref<IFilePlaylistItem> Item(const std::string& title, double frequency, double seconds,
                                TTimeValue startNext, TTimeValue fadeOut = TTimeValue{0},
                                TTimeValue fade = TTimeValue{0}) {
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item->SetFilename(Tone(frequency, seconds));
        item->SetTitle(title);
        item->SetCuePosition(ptStartNext, startNext);
        if (fadeOut > TTimeValue{0}) {
            item->SetCuePosition(ptFadeOut, fadeOut);
        }
        if (fade > TTimeValue{0}) {
            item->SetFadeDuration(fade);
        }
        control_->Add(Ref<IInterface>(item));
        frequencies_.push_back(frequency);
        return item;
    }
    // One block, the clock moved by as much, then whatever the block set off is done. Keeps
    // the amplitude of each item frequency and the peak of the block.
    void Step(int block) {
        const std::size_t before = output_->samples().size();
        ASSERT_EQ(output_->render(block), oa::Err::Ok);
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{block} * 1000000000 / Rate));
        audio_.Instance().WaitUntilIdle();
        const float* left = output_->samples().data() + before;
        const std::size_t count = (output_->samples().size() - before) / 2;
        std::map<double, double> amplitudes;
        for (double f : frequencies_) {
            amplitudes[f] = Amplitude(left, count, 2, f);
        }
        float peak = 0;
        for (std::size_t i = 0; i < count; ++i) {
            peak = std::max(peak, std::fabs(left[i * 2]));
        }
        blocks_.push_back({std::move(amplitudes), peak});
    }
    // Any trace of the tone: the tail of a linear fade is far below full level, and a tone
    // that has stopped leaves exactly nothing in its own bin.
    bool Sounds(std::size_t block, double frequency) const {
        return blocks_[block].amplitudes.at(frequency) > 1e-3;
    }
    // The first block in which the tone sounds; -1 when it never does.
    int First(double frequency) const {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (Sounds(i, frequency)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    int Last(double frequency) const {
        for (std::size_t i = blocks_.size(); i > 0; --i) {
            if (Sounds(i - 1, frequency)) {
                return static_cast<int>(i) - 1;
            }
        }
        return -1;
    }
    TPlayerControl& Player(int index) { return *control_->GetPlayer(index); }
    std::string TitleIn(int index) {
        Ref<IPlaylistItem> item = Player(index).GetItem();
        return item ? item->GetTitle() : "";
    }

    struct TBlock {
        std::map<double, double> amplitudes;
        float peak;
    };

    TManualClockScope clock_;
    TTempDir dir_;
    TAudioInstance audio_;
    Ref<TBassAudioModule> module_;
    oa::CaptureOutput* output_ = nullptr;
    Ref<TLogger> logger_;
    Ref<TPlaybackControl> control_;
    std::vector<double> frequencies_;
    std::vector<TBlock> blocks_;
};

// Three 3 s tones, start-next at 2 s, fade-out at 2.2 s over 0.5 s, on two players, in 20 ms
// blocks: B starts at A's start-next, A fades from its marker to silence at 2.7 s, A's player
// takes C, which starts at B's start-next; no block is silent in between.
TEST_F(AutomationCaptureTest, ThreeTonesOnTwoPlayers) {
    constexpr int Block = Rate / 50;
    constexpr int BlocksPerSecond = Rate / Block;
    audio_.Config().WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 10);
    Create();
    Ref<IFilePlaylistItem> a = Item("A", 250, 3, Ms(2000), Ms(2200), Ms(500));
    Ref<IFilePlaylistItem> b = Item("B", 500, 3, Ms(2000), Ms(2200), Ms(500));
    Ref<IFilePlaylistItem> c = Item("C", 750, 3, Ms(2000), Ms(2200), Ms(500));
    control_->SetAutomation(true);
    audio_.Instance().WaitUntilIdle();
    ASSERT_EQ(TitleIn(0), "A") << Player(0).GetErrorMessage();
    ASSERT_EQ(TitleIn(1), "B") << Player(1).GetErrorMessage();
    control_->AutomationPlay();
    audio_.Instance().WaitUntilIdle();
    ASSERT_EQ(Player(0).GetState(), psPlaying);

    int reloadedAt = -1;
    for (int i = 0;
         i < 7 * BlocksPerSecond && (i < BlocksPerSecond || control_->IsPlaying() ||
                                     Player(0).GetState() != psEmpty || Player(1).GetState() != psEmpty);
         ++i) {
        Step(Block);
        if (reloadedAt < 0 && TitleIn(0) == "C") {
            reloadedAt = i;
            EXPECT_EQ(Player(0).GetState(), psLoaded);
            EXPECT_TRUE(a->GetHistoryFlag());
        }
    }
    // First and last block of each tone.
    auto span = [&](double frequency) {
        int first = -1;
        int last = -1;
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (Sounds(i, frequency)) {
                first = first < 0 ? static_cast<int>(i) : first;
                last = static_cast<int>(i);
            }
        }
        return std::pair{first, last};
    };
    const auto [aFirst, aLast] = span(250);
    const auto [bFirst, bLast] = span(500);
    const auto [cFirst, cLast] = span(750);
    EXPECT_EQ(aFirst, 0);
    // B at A's start-next point (2 s = 100 blocks), within one block.
    EXPECT_NEAR(bFirst, 2 * BlocksPerSecond, 1);
    // A at full level to its fade-out marker, then falling, silent from the end of the fade.
    for (int i = 0; i < 2.2 * BlocksPerSecond - 1; ++i) {
        EXPECT_NEAR(blocks_[static_cast<std::size_t>(i)].amplitudes.at(250), Level, 0.01) << "block " << i;
    }
    for (int i = static_cast<int>(2.2 * BlocksPerSecond) + 1; i < aLast; ++i) {
        EXPECT_LT(blocks_[static_cast<std::size_t>(i)].amplitudes.at(250),
                  blocks_[static_cast<std::size_t>(i) - 1].amplitudes.at(250) + 1e-3)
            << "block " << i;
    }
    EXPECT_NEAR(aLast, 2.7 * BlocksPerSecond, 1);
    // A's player was reloaded with C once A had ended, and C started at B's start-next.
    EXPECT_GE(reloadedAt, aLast);
    EXPECT_LT(reloadedAt, bFirst + 2 * BlocksPerSecond);
    EXPECT_NEAR(cFirst, bFirst + 2 * BlocksPerSecond, 1);
    EXPECT_NEAR(bLast, bFirst + 2.7 * BlocksPerSecond, 1);
    EXPECT_NEAR(cLast, cFirst + 2.7 * BlocksPerSecond, 1);
    // Full level up to C's fade-out marker, and no silent block to the end of C.
    for (int i = 0; i <= cLast; ++i) {
        const float floor = i < cFirst + 2.2 * BlocksPerSecond ? 0.2f : 0.001f;
        EXPECT_GT(blocks_[static_cast<std::size_t>(i)].peak, floor) << "block " << i;
    }
    EXPECT_TRUE(b->GetHistoryFlag());
    EXPECT_TRUE(c->GetHistoryFlag());
}

// One player: at B's start A moves to the liquidator and sounds on until it fades at its own
// marker over the playlist's fade duration (500 ms).
TEST_F(AutomationCaptureTest, SinglePlayerKeepsTheOldSourceSounding) {
    constexpr int Block = Rate / 50;
    constexpr int BlocksPerSecond = Rate / Block;
    Create();
    TPlaybackControlOptions options = control_->GetOptions();
    options.Include(plcoAutomationSinglePlayer);
    control_->SetOptions(options);
    Item("A", 250, 3, Ms(2000), Ms(2200));
    Item("B", 500, 3, Ms(2000), Ms(2200));
    control_->SetAutomation(true);
    control_->AutomationPlay();
    audio_.Instance().WaitUntilIdle();
    for (int i = 0; i < 3 * BlocksPerSecond; ++i) {
        Step(Block);
    }
    EXPECT_EQ(TitleIn(0), "B");
    EXPECT_EQ(Player(1).GetState(), psEmpty);
    int aLast = -1;
    int bFirst = -1;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (Sounds(i, 250)) {
            aLast = static_cast<int>(i);
        }
        if (bFirst < 0 && Sounds(i, 500)) {
            bFirst = static_cast<int>(i);
        }
    }
    EXPECT_NEAR(bFirst, 2 * BlocksPerSecond, 1);
    // Overlap: A sounds on after B started, to the end of its fade at 2.7 s.
    EXPECT_NEAR(aLast, 2.7 * BlocksPerSecond, 1);
    EXPECT_EQ(control_->Liquidator().GetSourceCount(), 0);
}

// A looping item A (250 Hz, 1 s, start-next at 0.5 s, no fade-out point) handed to the liquidator
// in each way a player gives up a sounding source: it leaves its player's loop there, so it
// sounds to its end (or the end of its fade) and never again, and the liquidator lets it go.
enum class THandOver { StartNext, FadedStop, SinglePlayer, LinkChain };

class LoopHandOverCaptureTest : public AutomationCaptureTest, public ::testing::WithParamInterface<THandOver> {};

TEST_P(LoopHandOverCaptureTest, ALoopingSourceHandedOverEndsOnce) {
    constexpr int Block = Rate / 50;
    constexpr int BlocksPerSecond = Rate / Block;
    const THandOver way = GetParam();
    audio_.Config().WriteInteger("Ondavera", "Playlist0", "PlayerCount",
                                 way == THandOver::StartNext || way == THandOver::FadedStop ? 1 : 2);
    Create();
    if (way == THandOver::SinglePlayer) {
        TPlaybackControlOptions options = control_->GetOptions();
        options.Include(plcoAutomationSinglePlayer);
        control_->SetOptions(options);
    }
    for (int i = 0; i < control_->GetPlayerCount(); ++i) {
        TPlayerControlOptions options = Player(i).GetOptions();
        options.Include(poLoopAudio);
        Player(i).SetOptions(options);
    }
    Ref<IFilePlaylistItem> a = Item("A", 250, 1, Ms(500), TTimeValue{0}, Ms(200));
    Item("B", 500, 3, Ms(2000));
    if (way == THandOver::LinkChain) {
        TPlaylistItemOptions options = a->GetOptions();
        options.Include(pioLinked);
        a->SetOptions(options);
        audio_.Instance().WaitUntilIdle();
        ASSERT_EQ(TitleIn(0), "A");
        Player(0).Start();
    } else {
        control_->SetAutomation(true);
        control_->AutomationPlay();
    }
    audio_.Instance().WaitUntilIdle();
    ASSERT_EQ(TitleIn(0), "A");
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    int kept = 0;
    for (int i = 0; i < 3 * BlocksPerSecond; ++i) {
        if (way == THandOver::FadedStop && i == 3 * BlocksPerSecond / 10) {
            control_->AutomationNext();
            audio_.Instance().WaitUntilIdle();
        }
        Step(Block);
        kept = std::max(kept, control_->Liquidator().GetSourceCount());
    }
    EXPECT_EQ(kept, 1) << "A was not handed over";
    EXPECT_EQ(TitleIn(0), "B");
    // Handed over at its start-next point, A sounds to its end at 1 s; faded at 0.3 s over its
    // 200 ms, to 0.5 s.
    const int end = way == THandOver::FadedStop ? BlocksPerSecond / 2 : BlocksPerSecond;
    EXPECT_GE(Last(250), end - 2);
    EXPECT_LE(Last(250), end - 1) << "A sounds after its end";
    EXPECT_EQ(control_->Liquidator().GetSourceCount(), 0);
}

std::string HandOverName(const ::testing::TestParamInfo<THandOver>& info) {
    static const char* const names[] = {"StartNext", "FadedStop", "SinglePlayer", "LinkChain"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, LoopHandOverCaptureTest,
                         ::testing::Values(THandOver::StartNext, THandOver::FadedStop, THandOver::SinglePlayer,
                                           THandOver::LinkChain),
                         HandOverName);

// Twelve minutes of 3 items of 250 s (past what 32 bits of 100 ns units hold: signed per item,
// unsigned in all), each followed at its start-next point (240 s) by the next, in 100 ms blocks: every
// overlap lasts the 10 s from the outgoing item's start-next point to its end, within one
// block, and no block is silent from the first start to the last end.
TEST_F(AutomationCaptureTest, TwelveMinutesOfThreeItems) {
    constexpr int Block = Rate / 10;
    constexpr int Items = 3;
    const double tones[3] = {250, 500, 750};
    Create();
    for (int i = 0; i < Items; ++i) {
        Item("Item " + std::to_string(i + 1), tones[i % 3], 250, Ms(240000));
    }
    control_->SetAutomation(true);
    control_->AutomationPlay();
    audio_.Instance().WaitUntilIdle();
    // 240 s per item and 10 s for the last one's end, and at most a block late at each start.
    const int limit = Items * 2400 + 100 + Items;
    int steps = 0;
    while (steps < limit && (steps == 0 || control_->GetCount() > 0 || Player(0).GetState() != psEmpty ||
                             Player(1).GetState() != psEmpty)) {
        Step(Block);
        ++steps;
    }
    EXPECT_EQ(control_->GetCount(), 0) << "every item played and left the history";

    // Walk the blocks: runs where two tones sound are the overlaps.
    std::vector<int> overlapStarts;
    std::vector<int> overlaps;
    int run = 0;
    int lastSounding = -1;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        int sounding = 0;
        for (double f : tones) {
            sounding += Sounds(i, f) ? 1 : 0;
        }
        if (sounding > 0) {
            lastSounding = static_cast<int>(i);
        }
        if (sounding == 2) {
            if (run == 0) {
                overlapStarts.push_back(static_cast<int>(i));
            }
            ++run;
        } else if (run > 0) {
            overlaps.push_back(run);
            run = 0;
        }
    }
    ASSERT_EQ(overlaps.size(), static_cast<std::size_t>(Items - 1));
    for (std::size_t k = 0; k < overlaps.size(); ++k) {
        // The start-next-to-end span of every item is 10 s.
        EXPECT_NEAR(overlaps[k], 100, 1) << "transition " << k + 1;
        // Each next item starts at the start-next point of the one before.
        const int previousStart = k == 0 ? 0 : overlapStarts[k - 1];
        EXPECT_NEAR(overlapStarts[k] - previousStart, 2400, 1) << "transition " << k + 1;
    }
    // The last item plays to its end, and nothing before was silent.
    EXPECT_NEAR(lastSounding + 1 - overlapStarts.back(), 2500, 1);
    for (int i = 0; i <= lastSounding; ++i) {
        EXPECT_GT(blocks_[static_cast<std::size_t>(i)].peak, 0.2f) << "quiet block " << i;
    }
}

// Fixed times, 20 ms blocks on the manual clock: A (250 Hz) plays with start-next at 2.5 s, B
// (500 Hz) waits in the other player, F (750 Hz) follows B with its fixed start time. Three
// seconds are rendered from `start`; the update thread runs every 100 ms of that clock.
class FixedTimeCaptureTest : public AutomationCaptureTest {
protected:
    static constexpr int Block = Rate / 50;
    static constexpr int BlocksPerSecond = Rate / Block;

    void Run(TDateTime start, TDateTime fixedTime, bool soft) {
        clock_.clock.SetNow(start);
        // Played items stay in the list, so the test can look at their flags.
        audio_.Config().WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 10);
        Create();
        Item("A", 250, 10, Ms(2500), Ms(9000), Ms(500));
        b_ = Item("B", 500, 10, Ms(8000));
        f_ = Item("F", 750, 10, Ms(8000));
        f_->SetStartTime(sttFixed, fixedTime);
        if (soft) {
            TPlaylistItemOptions options = f_->GetOptions();
            options.Include(pioSoftFixedTime);
            f_->SetOptions(options);
        }
        control_->SetAutomation(true);
        control_->AutomationPlay();
        audio_.Instance().WaitUntilIdle();
        ASSERT_EQ(TitleIn(0), "A");
        ASSERT_EQ(TitleIn(1), "B");
        for (int i = 0; i < 3 * BlocksPerSecond; ++i) {
            Step(Block);
        }
    }

    // 11:59:58 on the day the manual clock starts.
    static TDateTime Before(double seconds, double day = 46000.5) { return TDateTime(day - seconds / 86400); }

    Ref<IFilePlaylistItem> b_;
    Ref<IFilePlaylistItem> f_;
};

// Hard at 12:00:00, two seconds in: B is flagged as played and never sounds, A fades out over
// its 500 ms and F starts within the update thread's 100 ms.
TEST_F(FixedTimeCaptureTest, HardFixedTimeCutsToTheFixedItem) {
    Run(Before(2), TDateTime(0.5), false);
    EXPECT_TRUE(b_->GetHistoryFlag());
    EXPECT_EQ(First(500), -1);
    const int f = First(750);
    EXPECT_GE(f, 2 * BlocksPerSecond - 1);
    EXPECT_LE(f, 2 * BlocksPerSecond + 6);
    EXPECT_NEAR(Last(250), f + BlocksPerSecond / 2, 2);
    EXPECT_EQ(Last(750), 3 * BlocksPerSecond - 1);
    // A hard fixed time stays with the item.
    EXPECT_GE(f_->GetStartTime(sttFixed).Value, 0);
}

// Soft at 12:00:00: B goes to the history, A plays on, and F follows at A's start-next point
// (2.5 s); the fixed time is used up.
TEST_F(FixedTimeCaptureTest, SoftFixedTimeFollowsThePlayingItem) {
    Run(Before(2), TDateTime(0.5), true);
    EXPECT_TRUE(b_->GetHistoryFlag());
    EXPECT_EQ(First(500), -1);
    EXPECT_NEAR(First(750), 2.5 * BlocksPerSecond, 1);
    EXPECT_EQ(Last(250), 3 * BlocksPerSecond - 1);
    EXPECT_LT(f_->GetStartTime(sttFixed).Value, 0);
}

// A fixed time that had passed when the playlist was set up never fires: B follows A at its
// start-next point and F waits.
TEST_F(FixedTimeCaptureTest, PastFixedTimeNeverFires) {
    Run(Before(-1), TDateTime(0.5), false);
    EXPECT_FALSE(b_->GetHistoryFlag());
    EXPECT_NEAR(First(500), 2.5 * BlocksPerSecond, 1);
    EXPECT_EQ(First(750), -1);
}

// Set up at 23:59:58 for 00:00:00.2: the date changes on the way, the fixed time is placed on
// the new day and fires just after midnight (before A's start-next point).
TEST_F(FixedTimeCaptureTest, FixedTimeAcrossMidnightFires) {
    Run(Before(2, 46001.0), TDateTime(0.2 / 86400), false);
    EXPECT_TRUE(b_->GetHistoryFlag());
    EXPECT_EQ(First(500), -1);
    const int f = First(750);
    EXPECT_GE(f, 2.2 * BlocksPerSecond - 1);
    EXPECT_LE(f, 2.2 * BlocksPerSecond + 6);
}

} // namespace
} // namespace ondavera::test
