// The pre-listen source control: its states on fake sources, then its sound on the audio
// engine's capture output, stepped one block at a time on the manual clock.

#include "playout/player_fixtures.h"

#include "audio/audio_fixtures.h"
#include "audio/layer/capture_output.h"
#include "playlist/items/stream_item.h"
#include "playout/source_control.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include "support/stereo_wav.h"

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// An item of the fake outputs: 10 s long, cue in at 1 s.
class SourceControlTest : public PlayerTest {
protected:
    Ref<IFilePlaylistItem> NewTrack() {
        Ref<IFilePlaylistItem> item = NewItem(Ms(1000));
        item->SetDuration(Ms(10000));
        return item;
    }
    // Built the way its callers build it: on the pre-listen devices of the assignment.
    Ref<TPFLSourceControl> NewControl(const Ref<IPlaylistItem>& item) {
        auto control = MakeRef<TPFLSourceControl>(&instance_, item,
                                                  assignment_->BuildDevice(ptPFLPlayer, -1, -1, -1, true),
                                                  assignment_->BuildRegionDevices(ptPFLPlayer, -1, -1, true));
        control->AddObserver(recorder_->Handle());
        return control;
    }
    static Ref<TFakeCueableSource> FakeSource(ISourceControl& control) {
        Ref<IAudioSource> source = control.GetSource();
        return Ref<TFakeCueableSource>(dynamic_cast<TFakeCueableSource*>(source.get()));
    }
    // The change messages of the source controls since the last call.
    int Changes() {
        Settle();
        int count = 0;
        const auto records = recorder_->Records();
        for (std::size_t r = seenChanges_; r < records.size(); ++r) {
            if (records[r].message->GetMessageType() == "SOURCECONTROL_CHANGE") {
                ++count;
            }
        }
        seenChanges_ = records.size();
        return count;
    }

    std::size_t seenChanges_ = 0;
};

TEST_F(SourceControlTest, CreationBuildsOnThePreListenOutputAtCueInWithTheEndWarning) {
    auto item = NewTrack();
    item->SetCuePosition(ptFadeOut, Ms(8000));
    item->SetAmplification(-6.0f);
    auto control = NewControl(Ref<IPlaylistItem>(item));
    auto source = FakeSource(*control);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Output(), "PFL");
    EXPECT_TRUE(SameObject(control->GetItem(), item));
    EXPECT_EQ(control->GetState(), scsStopped);
    EXPECT_TRUE(control->IsCueable());
    EXPECT_FALSE(control->IsPlaying());
    EXPECT_EQ(control->GetDuration(), Ms(10000));
    EXPECT_EQ(control->GetPosition(), Ms(1000));
    EXPECT_EQ(control->GetDefaultFadeDuration(), Ms(5000));
    // At the effective end, which the fade-out marker brings forward.
    EXPECT_EQ(source->WarningPosition(), Ms(8000));
    EXPECT_EQ(source->GetAmplification(), -6.0f);
    // Nothing starts, and a pre-listen logs nothing.
    EXPECT_EQ(source->Calls(), Lines{});
    EXPECT_FALSE(source->GetOptions().Contains(asoLogging));
}

TEST_F(SourceControlTest, AFailedBuildFailsTheCreation) {
    pfl_->failure = "Device lost";
    try {
        NewControl(Ref<IPlaylistItem>(NewTrack()));
        FAIL() << "created";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Device lost");
    }
}

// Every operation from every state the control can be in; before each operation the source has
// played on to 4 s. Positions and calls are the source's.
TEST_F(SourceControlTest, StateTable) {
    struct TRow {
        TSourceControlState from;
        std::string operation;
        TSourceControlState to;
        Lines calls;
        TTimeValue position;
        bool changed;
    };
    const TTimeValue on = Ms(4000);
    const std::vector<TRow> rows = {
        {scsStopped, "Play", scsPlaying, {"Start"}, on, true},
        {scsStopped, "Pause", scsStopped, {}, on, false},
        {scsStopped, "Stop", scsStopped, {}, on, false},
        {scsStopped, "FadeOut", scsStopped, {}, on, false},
        {scsStopped, "EndMon", scsPlaying, {"Start"}, Ms(8000), true},
        {scsStopped, "SetPosition", scsStopped, {}, Ms(3000), false},
        {scsPlaying, "Play", scsPlaying, {}, on, false},
        {scsPlaying, "Pause", scsPaused, {"Pause"}, on, true},
        {scsPlaying, "Stop", scsStopped, {"Stop"}, Ms(1000), true},
        {scsPlaying, "FadeOut", scsFading, {"FadeOut 5000"}, on, true},
        {scsPlaying, "EndMon", scsPlaying, {}, Ms(8000), false},
        {scsPlaying, "SetPosition", scsPlaying, {}, Ms(3000), false},
        {scsPaused, "Play", scsPlaying, {"Start"}, on, true},
        {scsPaused, "Pause", scsPaused, {}, on, false},
        {scsPaused, "Stop", scsStopped, {}, Ms(1000), true},
        {scsPaused, "FadeOut", scsPaused, {}, on, false},
        {scsPaused, "EndMon", scsPlaying, {"Start"}, Ms(8000), true},
        {scsPaused, "SetPosition", scsPaused, {}, Ms(3000), false},
        {scsFading, "Play", scsFading, {}, on, false},
        {scsFading, "Pause", scsPaused, {"Pause"}, on, true},
        {scsFading, "Stop", scsStopped, {"Stop"}, Ms(1000), true},
        {scsFading, "FadeOut", scsFading, {}, on, false},
        // The fade is ended first, so that the end sounds at full level.
        {scsFading, "EndMon", scsPlaying, {"Stop", "Start"}, Ms(8000), true},
        {scsFading, "SetPosition", scsFading, {}, Ms(3000), false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + " " + row.operation);
        auto control = NewControl(Ref<IPlaylistItem>(NewTrack()));
        auto source = FakeSource(*control);
        if (row.from != scsStopped) {
            control->Play();
        }
        if (row.from == scsPaused) {
            control->Pause();
        } else if (row.from == scsFading) {
            control->FadeOut();
        }
        ASSERT_EQ(control->GetState(), row.from);
        source->PlayTo(on);
        source->Calls();
        Changes();

        if (row.operation == "Play") {
            control->Play();
        } else if (row.operation == "Pause") {
            control->Pause();
        } else if (row.operation == "Stop") {
            control->Stop();
        } else if (row.operation == "FadeOut") {
            control->FadeOut();
        } else if (row.operation == "EndMon") {
            control->EndMon(Ms(2000));
        } else {
            control->SetPosition(Ms(3000));
        }
        EXPECT_EQ(control->GetState(), row.to);
        EXPECT_EQ(source->Calls(), row.calls);
        EXPECT_EQ(source->GetPosition(), row.position);
        EXPECT_EQ(control->IsPlaying(), row.to == scsPlaying || row.to == scsFading);
        EXPECT_EQ(Changes(), row.changed ? 1 : 0);
    }
}

// A stream item has no time line of its own: no position or duration, no seeking, no end
// monitor, no rewind on stop, and its fade is not cut to what is left.
TEST_F(SourceControlTest, ANonCueableItemOnlyPlaysPausesStopsAndFades) {
    auto item = Ref<IStreamPlaylistItem>(MakeRef<TInfiniteStreamPlaylistItem>(&instance_));
    item->SetURL("http://127.0.0.1:9/stream");
    auto control = NewControl(Ref<IPlaylistItem>(item));
    auto source = FakeSource(*control);
    ASSERT_TRUE(source);
    EXPECT_FALSE(control->IsCueable());
    EXPECT_EQ(source->WarningPosition(), TTimeValue{-1});

    control->EndMon(Ms(2000));
    EXPECT_EQ(control->GetState(), scsStopped);
    control->Play();
    source->PlayTo(Ms(8000));
    EXPECT_EQ(control->GetPosition(), Ms(0));
    EXPECT_EQ(control->GetDuration(), Ms(0));
    control->SetPosition(Ms(3000));
    control->EndMon(Ms(2000));
    EXPECT_EQ(source->GetPosition(), Ms(8000));
    control->FadeOut();
    control->Stop();
    EXPECT_EQ(control->GetState(), scsStopped);
    EXPECT_EQ(source->GetPosition(), Ms(8000));
    EXPECT_EQ(source->Calls(), (Lines{"Start", "FadeOut 5000", "Stop"}));
}

// The item's fade duration, else the control's default, cut to what is left of the source.
TEST_F(SourceControlTest, FadeDurations) {
    struct TCase {
        TTimeValue itemFade;
        TTimeValue defaultFade; // 0: left at 5 s
        TTimeValue position;
        std::string call;
    };
    const std::vector<TCase> cases = {
        {Ms(0), Ms(0), Ms(1000), "FadeOut 5000"},
        {Ms(3000), Ms(0), Ms(1000), "FadeOut 3000"},
        {Ms(0), Ms(4000), Ms(1000), "FadeOut 4000"},
        // 3 s left with a fade of 5 s: the fade lasts 3 s.
        {Ms(5000), Ms(0), Ms(7000), "FadeOut 3000"},
        {Ms(0), Ms(0), Ms(9500), "FadeOut 500"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.call);
        auto item = NewTrack();
        item->SetFadeDuration(c.itemFade);
        auto control = NewControl(Ref<IPlaylistItem>(item));
        auto source = FakeSource(*control);
        Changes();
        if (c.defaultFade > Ms(0)) {
            control->SetDefaultFadeDuration(c.defaultFade);
            EXPECT_EQ(Changes(), 1);
            control->SetDefaultFadeDuration(c.defaultFade);
            EXPECT_EQ(Changes(), 0);
        }
        control->Play();
        source->PlayTo(c.position);
        control->FadeOut();
        EXPECT_EQ(source->Calls(), (Lines{"Start", c.call}));
    }
}

// Changes of the item reach the source: cue data with the end warning, the amplification, and the
// start position while stopped.
TEST_F(SourceControlTest, ItemChangesReachTheSource) {
    auto item = NewTrack();
    auto control = NewControl(Ref<IPlaylistItem>(item));
    auto source = FakeSource(*control);
    EXPECT_EQ(source->WarningPosition(), Ms(10000));
    Changes();

    item->SetCuePosition(ptCueIn, Ms(2000));
    item->SetCuePosition(ptFadeOut, Ms(7000));
    item->SetAmplification(-3.0f);
    EXPECT_GE(Changes(), 1);
    EXPECT_EQ(source->GetPosition(), Ms(2000));
    EXPECT_EQ(source->WarningPosition(), Ms(7000));
    EXPECT_EQ(source->GetAmplification(), -3.0f);

    // While playing the source stays where it is.
    control->Play();
    source->PlayTo(Ms(3000));
    item->SetCuePosition(ptCueIn, Ms(500));
    Settle();
    EXPECT_EQ(source->GetPosition(), Ms(3000));
    control->Stop();
    EXPECT_EQ(source->GetPosition(), Ms(500));

    // Once the control is gone, the item's changes reach nothing.
    control = nullptr;
    Changes();
    item->SetCuePosition(ptCueIn, Ms(1500));
    EXPECT_EQ(Changes(), 0);
    EXPECT_EQ(source->GetPosition(), Ms(500));
}

// ---- On the capture output ----

constexpr int Rate = 8000;
// 50 ms.
constexpr int Block = 400;
constexpr double Level = 0.5;

// A 16-bit stereo WAV: a 400 Hz sine at Level on the left, and on the right the frame's own
// number as the sample value, so every rendered frame tells which frame of the file it was.
void WriteCountingTone(const std::filesystem::path& path, int frames) {
    WriteStereoWav16(path, Rate, frames, [](std::int64_t i) {
        const auto left =
            static_cast<std::int16_t>(std::lround(32767.0 * Level * std::sin(2 * M_PI * 400.0 * i / Rate)));
        return StereoSample{left, static_cast<std::int16_t>(i)};
    });
}

// What one rendered block held.
struct TBlock {
    float peak = 0;         // of the tone
    std::int64_t first = 0; // the file frame heard first
    bool contiguous = true; // the file frames follow each other
};

// 2.5 s of counting tone, cue in at 0.5 s, on a pre-listen output of its own.
class SourceControlCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio_.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", Rate);
        module_ = audio_.LoadModule(
            std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Phones", 2}}));
        module_->InitDevice(1, 0);
        output_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(1));
        ASSERT_NE(output_, nullptr);
        output_->setSettleHook([this] { audio_.Instance().WaitUntilIdle(); });
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            if (devices->GetItem(i)->GetDisplayName().find("Phones") != std::string::npos) {
                audio_.Assignment()->SetDevice(ptPFLPlayer, -1, -1, -1, true, devices->GetItem(i));
            }
        }
        const auto path = dir_.Path() / "counting.wav";
        WriteCountingTone(path, Rate * 5 / 2);
        item_ = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item_->SetFilename(path.string());
        item_->SetDuration(Ms(2500));
        item_->SetCuePosition(ptCueIn, Ms(500));
    }
    void TearDown() override {
        control_ = nullptr;
        item_ = nullptr;
        audio_.Instance().WaitUntilIdle();
        JoinActionRuns(&audio_.Instance());
        audio_.Instance().WaitUntilIdle();
        module_->ReleaseDevice(1);
    }

    void Create() {
        Ref<IAudioDeviceConfig> assignment(audio_.Assignment().get());
        control_ = MakeRef<TPFLSourceControl>(&audio_.Instance(), Ref<IPlaylistItem>(item_),
                                              assignment->BuildDevice(ptPFLPlayer, -1, -1, -1, true),
                                              assignment->BuildRegionDevices(ptPFLPlayer, -1, -1, true));
    }
    // One block, the clock moved by as much, then whatever the block set off is done.
    TBlock Step() {
        const std::size_t before = output_->samples().size();
        EXPECT_EQ(output_->render(Block), oa::Err::Ok);
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
        audio_.Instance().WaitUntilIdle();
        TBlock block;
        const auto& s = output_->samples();
        std::int64_t previous = -1;
        for (std::size_t i = before; i + 1 < s.size(); i += 2) {
            block.peak = std::max(block.peak, std::fabs(s[i]));
            const std::int64_t frame = std::lround(static_cast<double>(s[i + 1]) * 32768.0);
            if (i == before) {
                block.first = frame;
            } else if (frame != previous + 1) {
                block.contiguous = false;
            }
            previous = frame;
        }
        return block;
    }
    // The file frame a block begins with when it sounds in full from `frame` on.
    void ExpectPlaysFrom(std::int64_t frame, const std::string& what) {
        const TBlock block = Step();
        EXPECT_EQ(block.first, frame) << what;
        EXPECT_TRUE(block.contiguous) << what;
        EXPECT_NEAR(block.peak, Level, 0.01) << what;
    }
    void ExpectSilent(const std::string& what) { EXPECT_EQ(Step().peak, 0.0f) << what; }

    TManualClockScope clock_;
    TTempDir dir_;
    TAudioInstance audio_;
    Ref<TBassAudioModule> module_;
    oa::CaptureOutput* output_ = nullptr;
    Ref<IFilePlaylistItem> item_;
    Ref<TPFLSourceControl> control_;
};

TEST_F(SourceControlCaptureTest, PlaysPausesSeeksAndStops) {
    Create();
    EXPECT_EQ(control_->GetDuration(), Ms(2500));
    EXPECT_EQ(control_->GetPosition(), Ms(500));
    ExpectSilent("before play");

    control_->Play();
    for (int i = 0; i < 4; ++i) {
        ExpectPlaysFrom(4000 + i * Block, "from cue in, block " + std::to_string(i));
    }
    control_->Pause();
    EXPECT_EQ(control_->GetPosition(), Ms(700));
    ExpectSilent("paused");
    ExpectSilent("paused");
    control_->Play();
    ExpectPlaysFrom(5600, "resumed");

    control_->SetPosition(Ms(1500));
    EXPECT_EQ(control_->GetState(), scsPlaying);
    ExpectPlaysFrom(12000, "after the seek");
    ExpectPlaysFrom(12000 + Block, "after the seek");

    control_->Stop();
    EXPECT_EQ(control_->GetPosition(), Ms(500));
    ExpectSilent("stopped");
    control_->Play();
    ExpectPlaysFrom(4000, "played again");
}

// A fade of the item's 250 ms falls block by block to silence; the state stays "fading" and
// Play does nothing until a stop. A fade asked for with 0.35 s left, longer than that, ends
// with the file.
TEST_F(SourceControlCaptureTest, FadesOut) {
    item_->SetFadeDuration(Ms(250));
    Create();
    control_->Play();
    ExpectPlaysFrom(4000, "before the fade");
    control_->FadeOut();
    float last = static_cast<float>(Level) + 0.01f;
    for (int i = 0; i < 5; ++i) {
        const TBlock block = Step();
        EXPECT_LT(block.peak, last) << "fading block " << i;
        EXPECT_GT(block.peak, 0.0f) << "fading block " << i;
        last = block.peak;
    }
    ExpectSilent("after the fade");
    EXPECT_EQ(control_->GetState(), scsFading);
    EXPECT_FALSE(control_->IsPlaying());
    control_->Play();
    ExpectSilent("play after the fade");
    control_->Stop();
    control_->Play();
    ExpectPlaysFrom(4000, "stopped and played again");

    item_->SetFadeDuration(Ms(0));
    control_->SetPosition(Ms(2100));
    ExpectPlaysFrom(16800, "0.4 s before the end");
    control_->FadeOut();
    std::vector<float> peaks;
    for (int i = 0; i < 8; ++i) {
        peaks.push_back(Step().peak);
    }
    // Over the 0.35 s left: over the default 5 s the level would hardly have moved.
    EXPECT_LT(peaks[3], 0.35f);
    EXPECT_LT(peaks[6], 0.08f);
    EXPECT_EQ(peaks[7], 0.0f);
    EXPECT_FALSE(control_->IsPlaying());
}

// The end monitor plays the last seconds before the effective end, on to the end of the file;
// played to the end, the state still says playing and Play does nothing; a stop and Play start
// again from cue in. The end monitor sounds whatever the source did before.
TEST_F(SourceControlCaptureTest, EndMonitorPlaysTheLastSeconds) {
    Create();
    control_->EndMon(Ms(1000));
    for (int i = 0; i < 20; ++i) {
        ExpectPlaysFrom(12000 + i * Block, "end monitor, block " + std::to_string(i));
    }
    ExpectSilent("at the end");
    EXPECT_EQ(control_->GetState(), scsPlaying);
    EXPECT_FALSE(control_->IsPlaying());
    control_->Play();
    ExpectSilent("play at the end");

    // After the end, in the middle of a fade, and after a fade ran out.
    control_->EndMon(Ms(500));
    ExpectPlaysFrom(16000, "end monitor after the end");
    control_->FadeOut();
    Step();
    EXPECT_LT(Step().peak, 0.48f);
    control_->EndMon(Ms(1000));
    ExpectPlaysFrom(12000, "end monitor in a fade");
    ExpectPlaysFrom(12000 + Block, "end monitor in a fade");
    control_->SetDefaultFadeDuration(Ms(100));
    control_->FadeOut();
    Step();
    Step();
    ExpectSilent("faded");
    control_->EndMon(Ms(500));
    ExpectPlaysFrom(16000, "end monitor after the fade");

    control_->Stop();
    control_->Play();
    ExpectPlaysFrom(4000, "stopped and played again");

    // Longer than the item: from its very beginning.
    control_->Stop();
    control_->EndMon(Ms(10000));
    ExpectPlaysFrom(0, "end monitor longer than the item");
}

} // namespace
} // namespace ondavera::test
