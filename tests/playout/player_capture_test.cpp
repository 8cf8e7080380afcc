// A player on the audio engine's capture output, stepped one block at a time on the manual
// clock: every result is exact to one block and the same on every run.

#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/file_item.h"
#include "playout/ordinary_player_control.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/temp_dir.h"
#include "support/stereo_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

namespace ondavera::test {
namespace {

constexpr int Rate = 44100;
constexpr int Block = 1024;

TTimeValue Ms(std::int64_t ms) {
    return TTimeValue{ms * 10000};
}

// Frames of audio time as a time value.
TTimeValue FramesToTime(std::int64_t frames) {
    return TTimeValue{frames * TimeValuesPerSecond / Rate};
}

// A 16-bit stereo WAV with a 440 Hz sine of amplitude 0.5.
void WriteTone(const std::filesystem::path& path, int frames) {
    WriteStereoWav16(path, Rate, frames, [](std::int64_t i) {
        const auto v = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 440.0 * i / Rate)));
        return StereoSample{v, v};
    });
}

void Obey(TPlayerControl* player, TPlayerCommand command) {
    switch (command) {
    case pcStart:
        player->DoStart();
        break;
    case pcPause:
        player->DoPause();
        break;
    case pcStop:
        player->DoStop();
        break;
    case pcPFLOn:
        player->DoSetPFL(true);
        break;
    case pcPFLOff:
        player->DoSetPFL(false);
        break;
    default:
        break;
    }
}

// One message of the player and the output frame after whose block it had arrived.
struct Arrival {
    std::string text;
    std::int64_t frame;
};

class PlayerCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = audio_.LoadModule(std::make_unique<TFakeOutputHost>(
            std::vector<TFakeOutputHost::TSpec>{{"Studio", 2}, {"Phones", 2}}));
        tone_ = dir_.Path() / "tone.wav";
        WriteTone(tone_, 3 * Rate);
        module_->InitDevice(1, 0);
        module_->InitDevice(2, 0);
        main_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(1));
        phones_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(2));
        ASSERT_NE(main_, nullptr);
        ASSERT_NE(phones_, nullptr);
        for (auto* output : {main_, phones_}) {
            output->setSettleHook([this] { audio_.Instance().WaitUntilIdle(); });
        }
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            if (devices->GetItem(i)->GetDisplayName().find("Phones") != std::string::npos) {
                audio_.Assignment()->SetDevice(ptOrdinaryPlayer, 0, 0, -1, true, devices->GetItem(i));
            }
            if (devices->GetItem(i)->GetDisplayName().find("Studio") != std::string::npos) {
                audio_.Assignment()->SetDevice(ptOrdinaryPlayer, 0, 0, -1, false, devices->GetItem(i));
            }
        }
        recorder_ = MakeRef<TMessageRecorder>(&audio_.Instance(), TMessageRecorder::TKind::Sync);
        player_ = MakeOwned<TOrdinaryPlayerControl>(&audio_.Instance(), lock_, 0, 0);
        player_->OnCommand = &Obey;
        player_->AddObserver(recorder_->Handle());
        item_ = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item_->SetFilename(tone_.string());
    }
    void TearDown() override {
        player_.reset();
        item_ = nullptr;
        audio_.Instance().WaitUntilIdle();
        JoinActionRuns(&audio_.Instance());
        audio_.Instance().WaitUntilIdle();
        module_->ReleaseDevice(2);
        module_->ReleaseDevice(1);
    }

    // One block on `output` (and the same silence on the other), the clock moved by as much,
    // then whatever the block set off is done. Returns the peak of the block's left channel
    // on `output`.
    float Step(oa::CaptureOutput* output) {
        const std::size_t before = output->samples().size();
        EXPECT_EQ(output->render(Block), oa::Err::Ok);
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
        audio_.Instance().WaitUntilIdle();
        float peak = 0;
        const auto& s = output->samples();
        for (std::size_t i = before; i < s.size(); i += 2) {
            peak = std::max(peak, std::fabs(s[i]));
        }
        frames_ += Block;
        Collect();
        return peak;
    }
    void Collect() {
        const auto records = recorder_->Records();
        for (std::size_t i = seen_; i < records.size(); ++i) {
            const Ref<IBaseMessage>& m = records[i].message;
            const std::string& type = m->GetMessageType();
            if (type == "PLAYERCONTROL_START" || type == "PLAYERCONTROL_STOP" || type == "PLAYERCONTROL_EOFWARNING" ||
                type == "PLAYERCONTROL_PFLON" || type == "PLAYERCONTROL_PFLOFF") {
                std::string text = type;
                if (type == "PLAYERCONTROL_STOP") {
                    text += " " + std::to_string(m->GetData(3).AsInt64());
                }
                arrivals_.push_back({text, frames_});
            }
        }
        seen_ = records.size();
    }

    TManualClockScope clock_;
    TTempDir dir_;
    TAudioInstance audio_;
    Ref<TBassAudioModule> module_;
    std::filesystem::path tone_;
    oa::CaptureOutput* main_ = nullptr;
    oa::CaptureOutput* phones_ = nullptr;
    Ref<IMutex> lock_ = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist));
    Ref<TMessageRecorder> recorder_;
    Owned<TOrdinaryPlayerControl> player_;
    Ref<IFilePlaylistItem> item_;
    std::int64_t frames_ = 0;
    std::size_t seen_ = 0;
    std::vector<Arrival> arrivals_;
};

// From cue in 0.5 s: 22 blocks, a pause of 10 blocks, resumed; the warning 0.5 s before the
// fade-out marker at 2 s, the automatic fade there over 0.25 s, then the end.
TEST_F(PlayerCaptureTest, PlaysPausesResumesFadesAtTheMarkerAndEnds) {
    item_->SetCuePosition(ptCueIn, Ms(500));
    item_->SetCuePosition(ptFadeOut, Ms(2000));
    item_->SetFadeDuration(Ms(250));
    player_->SetEOFWarning(Ms(500));
    player_->SetAutoFadeOut(true);
    player_->DoOpen(Ref<IPlaylistItem>(item_), false);
    ASSERT_EQ(player_->GetState(), psLoaded) << player_->GetErrorMessage();
    EXPECT_EQ(player_->GetPosition(), Ms(500));
    EXPECT_EQ(item_->GetDuration(), Ms(3000));

    player_->Start();
    Collect();
    for (int i = 0; i < 22; ++i) {
        EXPECT_NEAR(Step(main_), 0.5f, 0.01f) << "block " << i;
    }
    player_->Pause();
    Collect();
    const TTimeValue pausedAt = player_->GetPosition();
    EXPECT_EQ(pausedAt, Ms(500) + FramesToTime(22 * Block));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Step(main_), 0.0f) << "paused block " << i;
    }
    player_->Start();
    Collect();
    EXPECT_EQ(player_->GetPlaybackStartPos(), pausedAt);
    const std::int64_t resumedAt = frames_;

    // Until the fade has ended: the tone at full level up to the marker, then falling.
    float last = 0.5f;
    int blocks = 0;
    while (player_->GetState() != psEOF && blocks < 100) {
        const float peak = Step(main_);
        const TTimeValue heard = pausedAt + FramesToTime(frames_ - resumedAt);
        if (heard <= Ms(2000)) {
            EXPECT_NEAR(peak, 0.5f, 0.01f) << "block ending at " << heard.count();
        } else {
            EXPECT_LE(peak, last + 1e-4f);
        }
        last = peak;
        ++blocks;
    }
    ASSERT_EQ(player_->GetState(), psEOF);
    EXPECT_EQ(Step(main_), 0.0f);

    // The file positions at which the messages arrived (to one block after the position).
    auto positionOf = [&](const Arrival& a) { return pausedAt + FramesToTime(a.frame - resumedAt); };
    ASSERT_EQ(arrivals_.size(), 5u);
    EXPECT_EQ(arrivals_[0].text, "PLAYERCONTROL_START");
    EXPECT_EQ(arrivals_[1].text, "PLAYERCONTROL_STOP " + std::to_string(FramesToTime(22 * Block).count()));
    EXPECT_EQ(arrivals_[2].text, "PLAYERCONTROL_START");
    EXPECT_EQ(arrivals_[3].text, "PLAYERCONTROL_EOFWARNING");
    EXPECT_GE(positionOf(arrivals_[3]), Ms(1500));
    EXPECT_LT(positionOf(arrivals_[3]), Ms(1500) + FramesToTime(Block));
    // Played from the resume point to the end of the fade, 2.25 s.
    const std::string prefix = "PLAYERCONTROL_STOP ";
    ASSERT_EQ(arrivals_[4].text.rfind(prefix, 0), 0u);
    const TTimeValue played{std::stoll(arrivals_[4].text.substr(prefix.size()))};
    EXPECT_GE(played, Ms(2250) - pausedAt);
    EXPECT_LE(played, Ms(2250) - pausedAt + FramesToTime(Block));
    EXPECT_GE(positionOf(arrivals_[4]), Ms(2250));
    EXPECT_LT(positionOf(arrivals_[4]), Ms(2250) + FramesToTime(Block));
}

// A stop while the fade-out still falls: silence from the next block on, the stop reports the
// frames heard, and the fade's own end, due later, reports nothing more.
TEST_F(PlayerCaptureTest, StopDuringAFadeSilencesAtOnceAndReportsThePlayedTime) {
    item_->SetFadeDuration(Ms(1000));
    player_->DoOpen(Ref<IPlaylistItem>(item_), false);
    ASSERT_EQ(player_->GetState(), psLoaded) << player_->GetErrorMessage();
    player_->Start();
    Collect();
    for (int i = 0; i < 10; ++i) {
        ASSERT_NEAR(Step(main_), 0.5f, 0.01f) << "block " << i;
    }
    player_->FadeOut();
    ASSERT_EQ(player_->GetState(), psFading);
    float last = 0.5f;
    for (int i = 0; i < 10; ++i) {
        const float peak = Step(main_);
        EXPECT_LE(peak, last + 1e-4f) << "fading block " << i;
        last = peak;
    }
    // Well inside the fade: fallen, not yet silent.
    EXPECT_LT(last, 0.49f);
    EXPECT_GT(last, 0.01f);
    player_->Stop();
    EXPECT_EQ(player_->GetState(), psStopped);
    // On past where the fade would have ended (43 blocks after it began).
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Step(main_), 0.0f) << "block after the stop " << i;
    }
    EXPECT_EQ(player_->GetState(), psStopped);
    ASSERT_EQ(arrivals_.size(), 2u);
    EXPECT_EQ(arrivals_[0].text, "PLAYERCONTROL_START");
    // The 20 blocks heard, to the rounding of one time unit (a frame is 226).
    const std::string prefix = "PLAYERCONTROL_STOP ";
    ASSERT_EQ(arrivals_[1].text.rfind(prefix, 0), 0u);
    EXPECT_NEAR(std::stoll(arrivals_[1].text.substr(prefix.size())), FramesToTime(20 * Block).count(), 1);
}

// A looped 3 s item plays on without a gap: ten times round, every block at full level, the
// player playing throughout; switched off, the item ends at its end.
TEST_F(PlayerCaptureTest, LoopAudioRepeatsWithoutAGap) {
    TPlayerControlOptions options = player_->GetOptions();
    options.Include(poLoopAudio);
    player_->SetOptions(options);
    player_->DoOpen(Ref<IPlaylistItem>(item_), false);
    ASSERT_EQ(player_->GetState(), psLoaded) << player_->GetErrorMessage();
    player_->Start();
    const std::int64_t blocks = 10 * 3 * Rate / Block + 1;
    for (std::int64_t i = 0; i < blocks; ++i) {
        ASSERT_NEAR(Step(main_), 0.5f, 0.01f) << "block " << i;
        ASSERT_EQ(player_->GetState(), psPlaying) << "block " << i;
    }
    options.Exclude(poLoopAudio);
    player_->SetOptions(options);
    int left = 0;
    while (player_->GetState() == psPlaying && left < 3 * Rate / Block + 2) {
        Step(main_);
        ++left;
    }
    EXPECT_EQ(player_->GetState(), psEOF);
}

// Pre-listen sounds on the pre-listen output only, and stops there when switched off.
TEST_F(PlayerCaptureTest, PreListenPlaysOnThePreListenOutput) {
    player_->DoOpen(Ref<IPlaylistItem>(item_), false);
    ASSERT_EQ(player_->GetState(), psLoaded) << player_->GetErrorMessage();
    player_->SetPFL(true);
    ASSERT_TRUE(player_->GetPFL());
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(Step(phones_), 0.5f, 0.01f) << "block " << i;
        EXPECT_EQ(Step(main_), 0.0f) << "block " << i;
    }
    player_->SetPFL(false);
    EXPECT_EQ(Step(phones_), 0.0f);
    Collect();
    ASSERT_EQ(arrivals_.size(), 2u);
    EXPECT_EQ(arrivals_[0].text, "PLAYERCONTROL_PFLON");
    EXPECT_EQ(arrivals_[1].text, "PLAYERCONTROL_PFLOFF");
}

} // namespace
} // namespace ondavera::test
