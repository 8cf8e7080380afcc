/*
 * Plays a WAV of one constant value through the file sources and compares samples, positions and
 * posted messages with values worked out by hand. Except in the last test, sound advances just
 * when a test renders on the capture output, so time is counted in frames and does not depend on
 * the machine. Waiting until the instance is idle lets posted messages arrive before they are
 * read. The parameterized tests run once for each of four source classes, and two further tests
 * cover moving between outputs and the timing on the paced null output.
 */
#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "audio/sources/bass_source.h"
#include "core/log/file_manager.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/envelope.h"
#include "playlist/items/file_item.h"
#include "support/message_recorder.h"
#include "support/stereo_wav.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <fstream>

namespace ondavera::test {
namespace {

// Frames per second of both file and output, so 44100 frames are one second, 4410 are 100 ms and
// 441 are 10 ms. The frame counts below follow from this.
constexpr int Rate = 44100;

// A 16-bit stereo WAV holding `frames` frames of one constant value: every rendered frame of it
// is known exactly.
void WriteConstantWav(const std::filesystem::path& path, int frames, std::int16_t value) {
    WriteStereoWav16(path, Rate, frames, [value](std::int64_t) { return StereoSample{value, value}; });
}

TTimeValue Ms(int ms) {
    // Time values count in steps of 100 ns, 10000 to the millisecond. The cast comes before the
    // multiplication because a 32-bit int would overflow from 214749 ms on.
    return TTimeValue{static_cast<std::int64_t>(ms) * 10000};
}

// Which source class the output builds: direct or mixed, each plain or with tempo and pitch.
struct TSourceClass {
    bool mixed;
    bool pitching;
};

// The capture output as device 1, a source of the chosen class on it, and a recorder of what
// the source posts.
class BassSourceTest : public ::testing::TestWithParam<TSourceClass> {
protected:
    void SetUp() override {
        module = audio.LoadModule(
            std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card", 2}, {"Other", 2}}));
        // The options are added to those the device already has, and before any source is built,
        // since they decide which class the output creates.
        if (GetParam().mixed) {
            module->SetDeviceOptions(1, module->GetDeviceOptions(1) | BassOption(bdoSoftwareMixing));
        }
        if (GetParam().pitching) {
            module->SetDeviceOptions(1, module->GetDeviceOptions(1) | BassOption(bdoPitching));
        }
        file = dir.Path() / "half.wav";
        // 16384 of 32768 is exactly 0.5 as a float, which is why the samples can be compared so
        // closely.
        WriteConstantWav(file, Rate, 16384); // 1 s at 0.5
        recorder = MakeRef<TMessageRecorder>(&audio.Instance(), TMessageRecorder::TKind::Sync);
        // The test holds the output open, so it outlives the sources.
        module->InitDevice(1, 0);
    }
    void TearDown() override {
        // The source and the item go first, then pending work is waited for, and the reference
        // taken in SetUp is given back last. The output thus stays open as long as something may
        // still use it.
        source = nullptr;
        item = nullptr;
        audio.Instance().WaitUntilIdle();
        module->ReleaseDevice(1);
    }

    // The source of a file item, on the output an unassigned player gets.
    void Build() {
        item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
        item->SetFilename(file.string());
        Ref<IAudioDevice> device = audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false);
        Ref<IAudioSource> built = item->BuildSource(device, nullptr);
        // The local pointer ends with this function, so the fixture's member is the one reference
        // the test keeps; setting it to null later really lets the source go. A failed ASSERT
        // leaves just Build, not the calling test.
        source = Ref<TBaseBassCueableSource>(dynamic_cast<TBaseBassCueableSource*>(built.get()));
        ASSERT_TRUE(source);
        // A mixed source with tempo and pitch must pass this check and the one for the FX mix
        // class too, so that class has to derive from the plain mixed one. The direct FX class is
        // expected for unmixed sources alone.
        EXPECT_EQ(dynamic_cast<TBassMixCueableSource*>(built.get()) != nullptr, GetParam().mixed);
        EXPECT_EQ(Query<IPitchableAudioSource>(built) != nullptr, GetParam().pitching);
        EXPECT_EQ(dynamic_cast<TBassFXCueableSource*>(built.get()) != nullptr,
                  GetParam().pitching && !GetParam().mixed);
        EXPECT_EQ(dynamic_cast<TBassFxMixCueableSource*>(built.get()) != nullptr,
                  GetParam().pitching && GetParam().mixed);
        source->AddObserver(recorder->Handle());
        capture = dynamic_cast<oa::CaptureOutput*>(module->GetOutput(1));
        ASSERT_NE(capture, nullptr);
        // Lets a render wait until the messages it caused have been handled, so a reaction to them
        // falls at a fixed place in the sound.
        capture->setSettleHook([this] { audio.Instance().WaitUntilIdle(); });
    }
    // Renders `frames` frames and returns the left channel of them.
    std::vector<float> Render(int frames) {
        // The capture output keeps the samples of all renders, so the new ones start at the old
        // size. Left and right alternate, hence the step of two; the result is indexed by frame,
        // counted from the start of this call.
        const std::size_t before = capture->samples().size();
        EXPECT_EQ(capture->render(frames), oa::Err::Ok);
        audio.Instance().WaitUntilIdle();
        std::vector<float> left;
        const auto& s = capture->samples();
        for (std::size_t i = before; i < s.size(); i += 2) {
            left.push_back(s[i]);
        }
        return left;
    }
    // Lists the source messages since the recorder was attached, not since the last call; nothing
    // here clears them. Markers carry their type number behind the name, so tests can tell them
    // apart.
    std::vector<std::string> Posted() {
        std::vector<std::string> types;
        for (const auto& record : recorder->Records()) {
            std::string type = record.message->GetMessageType();
            if (type == "AUDIOSOURCE_CUEDATA_MARKER") {
                type += " " + std::to_string(record.message->GetData(0).AsInt64());
            }
            // rfind with position 0 can match at the very start alone, which makes it a prefix
            // test.
            if (type.rfind("AUDIOSOURCE_", 0) == 0) {
                types.push_back(type);
            }
        }
        return types;
    }

    // Members are destroyed in reverse order, so the directory, declared first, is removed after
    // everything that may have the WAV open.
    TTempDir dir;
    TAudioInstance audio;
    Ref<TBassAudioModule> module;
    std::filesystem::path file;
    Ref<TMessageRecorder> recorder;
    Ref<IFilePlaylistItem> item;
    Ref<TBaseBassCueableSource> source;
    // Not owned: it points into the module's open output and is valid as long as SetUp's device
    // reference is held.
    oa::CaptureOutput* capture = nullptr;
};

TEST_P(BassSourceTest, MarkersInOrderThenEndOfFile) {
    Build();
    // The item's check builds a source of its own on the error-check output and reads its length.
    EXPECT_TRUE(item->ErrorCheck());
    EXPECT_EQ(item->GetDuration(), Ms(1000));
    Ref<ICueData> cues = item->GetCueData();
    // The markers are added out of order, 600 ms before 300 ms, so the expected messages show that
    // they are reported by position and not by the order of adding.
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&audio.Instance(), Ms(600), ptFadeOut).get()));
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&audio.Instance(), Ms(300), ptStartNext).get()));
    // No sync for these: a cue-in marker, and a fade-out marker at 0.
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&audio.Instance(), Ms(100), ptCueIn).get()));
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&audio.Instance(), Ms(0), ptFadeOut).get()));
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&audio.Instance(), Ms(800), ptCueOut).get()));
    source->SetCueData(cues);
    source->Start();
    // The render is 100 ms longer than the file. Frame 44099 is the last with sound, and frame
    // 44110 already lies in the silence after the end.
    const std::vector<float> heard = Render(Rate + 4410);
    EXPECT_FLOAT_EQ(heard[0], 0.5f);
    EXPECT_FLOAT_EQ(heard[Rate - 1], 0.5f);
    EXPECT_FLOAT_EQ(heard[Rate + 10], 0.0f);
    const std::string startNext = std::to_string(static_cast<int>(ptStartNext));
    const std::string fadeOut = std::to_string(static_cast<int>(ptFadeOut));
    const std::string cueOut = std::to_string(static_cast<int>(ptCueOut));
    // Three of the five markers are reported, at 300, 600 and 800 ms, and then the end. The
    // cue-out marker is just announced: sound goes on to the last frame of the file.
    EXPECT_EQ(Posted(), (std::vector<std::string>{"AUDIOSOURCE_CUEDATA_MARKER " + startNext,
                                                  "AUDIOSOURCE_CUEDATA_MARKER " + fadeOut,
                                                  "AUDIOSOURCE_CUEDATA_MARKER " + cueOut, "AUDIOSOURCE_EOF"}));
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(source->GetDuration(), Ms(1000));
}

TEST_P(BassSourceTest, FadeEndsWithItsMessageOnTheRamp) {
    Build();
    source->Start();
    Render(4410);
    source->FadeOut(Ms(100));
    const std::vector<float> heard = Render(8820);
    // A linear ramp from 0.5 to 0 over 4410 frames, then silence.
    EXPECT_NEAR(heard[0], 0.5f, 0.5f / 4410 * 2);
    // 2205 frames are half of the 4410 of the fade, so the level is half of 0.5. The check of the
    // first frame allows for two steps of the ramp.
    EXPECT_NEAR(heard[2205], 0.25f, 0.002f);
    EXPECT_FLOAT_EQ(heard[5000], 0.0f);
    // Just 300 ms of the one second have been played, so no end of file may appear beside the end
    // of the fade. The volume reads 100 again although the fade went down to silence.
    EXPECT_EQ(Posted(), (std::vector<std::string>{"AUDIOSOURCE_ENDOFFADE"}));
    EXPECT_EQ(source->GetVolume(), 100);
}

// A stop mid-fade cancels the fade: no late end-of-fade, and the next start is at full volume.
TEST_P(BassSourceTest, StopMidFadeCancelsTheFade) {
    Build();
    source->Start();
    Render(4410);
    // The fade lasts 8820 frames and the stop comes after 4410 of them. The 17640 frames rendered
    // after it run well past the planned end, so a fade left alive would post its message there.
    source->FadeOut(Ms(200));
    Render(4410);
    source->Stop();
    Render(17640);
    EXPECT_EQ(Posted(), (std::vector<std::string>{}));
    EXPECT_EQ(source->GetVolume(), 100);
    source->Start();
    const std::vector<float> heard = Render(4410);
    EXPECT_FLOAT_EQ(heard[1000], 0.5f);
    EXPECT_EQ(source->GetPosition() > Ms(0), true);
}

TEST_P(BassSourceTest, VolumeAndAmplificationReadBackAsSet) {
    Build();
    // Each whole volume must survive the way into the source and back, so a rounding that loses
    // one step fails at that value.
    for (int v = 0; v <= 100; ++v) {
        source->SetVolume(static_cast<std::uint8_t>(v));
        ASSERT_EQ(source->GetVolume(), v);
    }
    source->SetVolume(100);
    // Values below the floor are raised to -999, which reads back as such and is silent in the
    // rendered sound.
    source->SetAmplification(-1000);
    EXPECT_EQ(source->GetAmplification(), -999.0f);
    source->Start();
    EXPECT_FLOAT_EQ(Render(441)[100], 0.0f);
    source->SetAmplification(6.0f);
    EXPECT_NEAR(source->GetAmplification(), 6.0f, 1e-4f);
    // Six decibels are a factor of 10^(6/20), about 1.995, which takes 0.5 to about 0.998 and so
    // stays just below full scale.
    EXPECT_NEAR(Render(441)[100], 0.5f * std::pow(10.0f, 6.0f / 20.0f), 1e-4f);
}

TEST_P(BassSourceTest, CueModeLoopsTheHundredMilliseconds) {
    Build();
    // Start is not called; cue mode sets the source playing by itself. The position stays at the
    // cue point while the loop runs, and setting another position does not move it.
    source->CueModeOn(Ms(500));
    Render(Rate / 2);
    EXPECT_EQ(source->GetPosition(), Ms(500));
    source->SetPosition(Ms(100));
    EXPECT_EQ(source->GetPosition(), Ms(500));
    // Half a second of loop plays on although the file has only half a second left.
    const std::vector<float> heard = Render(Rate);
    // With the earlier render this makes 1.5 seconds of sound from a place with 0.5 seconds of
    // file left. Sound without an end message shows that the loop never reached the end of the
    // file.
    EXPECT_FLOAT_EQ(heard[Rate - 1], 0.5f);
    EXPECT_EQ(Posted(), (std::vector<std::string>{}));
    source->CueModeOff();
}

TEST_P(BassSourceTest, NoSyncAfterTheSourceIsGone) {
    Build();
    Ref<TCueData> cues = MakeRef<TCueData>(&audio.Instance());
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&audio.Instance(), Ms(10), ptStartNext).get()));
    source->SetCueData(Ref<ICueData>(cues.get()));
    source->Start();
    // This drops the last reference the test holds while a marker 441 frames ahead is still
    // pending. The 4410 frames rendered afterwards pass its place, and nothing may be posted for a
    // source that is gone.
    source = nullptr;
    audio.Instance().WaitUntilIdle();
    EXPECT_EQ(capture->render(Rate / 10), oa::Err::Ok);
    audio.Instance().WaitUntilIdle();
    EXPECT_EQ(Posted(), (std::vector<std::string>{}));
    // The remaining reference is the fixture's own from SetUp. The mixer count is zero for direct
    // sources as well as for mixed ones, whose mixer must be freed with them.
    EXPECT_EQ(module->DeviceReferences(1), 1);
    EXPECT_EQ(module->MixerReferences(1, 0), 0);
}

TEST_P(BassSourceTest, MovedMarkerIsReportedAtItsNewPlaceOnly) {
    Build();
    Ref<ICueData> cues = item->GetCueData();
    Ref<TMarkerCueDataItem> marker = MakeRef<TMarkerCueDataItem>(&audio.Instance(), Ms(300), ptStartNext);
    cues->Add(Ref<IInterface>(marker.get()));
    source->SetCueData(cues);
    marker->SetPosition(Ms(600));
    // The same cue data is handed over again after the marker has moved. The source has to drop
    // the report set for 300 ms, or the marker would be posted at both places.
    source->SetCueData(cues);
    source->Start();
    // These 500 ms pass the old place at 300 ms without a message. The next 200 ms reach 700 ms,
    // pass the new place at 600 ms and bring exactly one.
    Render(Rate / 2);
    EXPECT_EQ(Posted(), (std::vector<std::string>{}));
    Render(Rate / 5);
    EXPECT_EQ(Posted().size(), 1u);
}

TEST_P(BassSourceTest, PauseThenStartGoesOnWhereItWas) {
    Build();
    source->Start();
    Render(4410);
    source->Pause();
    // The output runs on for 100 ms during the pause but the source does not, so the position
    // stays at 100 ms and the restart continues from there to 200 ms.
    Render(4410);
    EXPECT_EQ(source->GetPosition(), Ms(100));
    source->Start();
    Render(4410);
    EXPECT_EQ(source->GetPosition(), Ms(200));
}

// With the file manager on, the item's source reads the file through a stream object.
TEST_P(BassSourceTest, StreamObjectPlaysToItsEnd) {
    Ref<IFileManager> fileManager(MakeRef<TFileManager>(&audio.Instance()).get());
    // Must happen before Build, because the item's source is opened there. At the end the source
    // and the item are dropped before the file manager is taken away again.
    audio.Instance().SetFileManager(fileManager);
    Build();
    source->Start();
    const std::vector<float> heard = Render(Rate + 441);
    EXPECT_FLOAT_EQ(heard[Rate / 2], 0.5f);
    EXPECT_FLOAT_EQ(heard[Rate + 100], 0.0f);
    EXPECT_EQ(Posted(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
    source = nullptr;
    item = nullptr;
    audio.Instance().SetFileManager(nullptr);
}

TEST_P(BassSourceTest, EnvelopeByPosition) {
    Build();
    Ref<IEnvelope> envelope(MakeRef<TEnvelope>(0.0f, 0.0f, &audio.Instance()).get());
    envelope->Add(Ms(250), 0.0f);
    envelope->Add(Ms(750), -999.0f);
    source->SetVolumeEnvelope(envelope);
    source->Start();
    const std::vector<float> heard = Render(Rate);
    // Nodes (0, 1), (250 ms, 1), (750 ms, 0), (end, 1), linear between them.
    EXPECT_NEAR(heard[5000], 0.5f, 1e-3f);
    // Frame 22050 is at 500 ms, halfway down, so the factor is 0.5 and the sample 0.25. The line
    // is drawn between factors and not decibels: halfway to -999 dB would already be silent. Frame
    // 38588 is at 875 ms, halfway up to the end.
    EXPECT_NEAR(heard[22050], 0.25f, 1e-3f);
    EXPECT_NEAR(heard[33075], 0.0f, 1e-3f);
    EXPECT_NEAR(heard[38588], 0.25f, 1e-3f);
}

// The end of a fade at once: its message, silence after it, full volume for the next start, and
// no second end when the fade's own time is up.
TEST_P(BassSourceTest, FinishFadeEndsTheFadeAtOnce) {
    Build();
    source->Start();
    Render(4410);
    source->FadeOut(Ms(200));
    // The fade is cut after 50 of its 200 ms. The half second rendered next runs past the 150 ms
    // that were left, so a second end message would show up in the list.
    Render(2205);
    source->FinishFade();
    const std::vector<float> after = Render(Rate / 2);
    EXPECT_FLOAT_EQ(after[100], 0.0f);
    EXPECT_EQ(Posted(), (std::vector<std::string>{"AUDIOSOURCE_ENDOFFADE"}));
    EXPECT_FALSE(source->GetIsPlaying());
    EXPECT_EQ(source->GetVolume(), 100);
}

TEST_P(BassSourceTest, TempoChangesThePlayedDuration) {
    Build();
    auto pitchable = Query<IPitchableAudioSource>(Ref<IAudioSource>(source.get()));
    // Sources without tempo and pitch must not offer the interface at all, and for them the test
    // ends here.
    if (!GetParam().pitching) {
        EXPECT_FALSE(pitchable);
        return;
    }
    ASSERT_TRUE(pitchable);
    // The tempo is a change in percent, so 100 means double speed. The pitch is set just to read
    // it back and returns to 0 before the start, so that the tempo alone shapes the sound.
    pitchable->SetTempo(100.0f);
    pitchable->SetPitch(-2.5f);
    EXPECT_EQ(pitchable->GetTempo(), 100.0f);
    EXPECT_EQ(pitchable->GetPitch(), -2.5f);
    pitchable->SetPitch(0.0f);
    source->Start();
    // One second of audio at double speed: over after half a second, not before.
    const std::vector<float> first = Render(Rate * 45 / 100);
    EXPECT_NEAR(first[Rate / 4], 0.5f, 0.01f);
    EXPECT_EQ(Posted(), (std::vector<std::string>{}));
    const std::vector<float> rest = Render(Rate / 10 + Rate / 2);
    EXPECT_EQ(Posted(), (std::vector<std::string>{"AUDIOSOURCE_EOF"}));
    // Frame 5410 of this render is frame 25255 since the start, about 573 ms and so past the end
    // at 500 ms.
    EXPECT_FLOAT_EQ(rest[Rate / 10 + 1000], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(SourceClasses, BassSourceTest,
                         ::testing::Values(TSourceClass{false, false}, TSourceClass{true, false},
                                           TSourceClass{false, true}, TSourceClass{true, true}),
                         [](const auto& info) {
                             // Makes the names Direct, Mixed, DirectFX and MixedFX. GoogleTest
                             // needs them unique and made of plain letters and digits.
                             return std::string(info.param.mixed ? "Mixed" : "Direct") +
                                    (info.param.pitching ? "FX" : "");
                         });

// A direct source moves to another output and goes on there where it was; the device it left
// is given back. A move to an output that cannot open leaves it where it was.
TEST(BassSourceChangeDeviceTest, MovesToTheOtherOutput) {
    TTempDir dir;
    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TFakeOutputHost>(
        std::vector<TFakeOutputHost::TSpec>{{"Card", 2}, {"Other", 4}, {"Broken", 2, true}}));
    const auto file = dir.Path() / "half.wav";
    WriteConstantWav(file, Rate, 16384);
    Ref<IAudioDevice> first, second, broken;
    for (int i = 0; i < audio.Devices()->GetCount(); ++i) {
        // A device that cannot open is still listed, under its output 0, so a source can be told
        // to move there. BASS:2:2 is the second speaker pair of the four-channel card.
        if (audio.Devices()->GetItem(i)->GetID() == "BASS:3:0") {
            broken = audio.Devices()->GetItem(i);
        }
        if (audio.Devices()->GetItem(i)->GetID() == "BASS:1:0") {
            first = audio.Devices()->GetItem(i);
        }
        if (audio.Devices()->GetItem(i)->GetID() == "BASS:2:2") {
            second = audio.Devices()->GetItem(i);
        }
    }
    ASSERT_TRUE(first && second && broken);
    // The test holds both outputs open itself, so the raw pointers taken below stay valid after
    // the source leaves one of them. Each count checked later includes this one reference.
    module->InitDevice(1, 0);
    module->InitDevice(2, 0);
    Ref<IAudioSource> built = first->BuildFileSource(nullptr, file.string());
    auto source = Ref<TBassCueableSource>(dynamic_cast<TBassCueableSource*>(built.get()));
    ASSERT_TRUE(source);
    // Before the start the answer is no, even for an output that could take the source; the moves
    // below come after Start.
    EXPECT_FALSE(source->CanChangeDevice(second));
    auto* out1 = dynamic_cast<oa::CaptureOutput*>(module->GetOutput(1));
    auto* out2 = dynamic_cast<oa::CaptureOutput*>(module->GetOutput(2));
    ASSERT_TRUE(out1 && out2);
    for (auto* out : {out1, out2}) {
        out->setSettleHook([&] { audio.Instance().WaitUntilIdle(); });
    }
    source->Start();
    ASSERT_EQ(out1->render(2205), oa::Err::Ok);
    EXPECT_THROW(source->ChangeDevice(broken), std::exception);
    EXPECT_EQ(module->DeviceReferences(3), 0);
    // One reference is the test's and one the source's: the failed move neither lost the old
    // device nor kept a hold on the broken one.
    EXPECT_EQ(module->DeviceReferences(1), 2);
    ASSERT_EQ(out1->render(2205), oa::Err::Ok);
    // Frame 4000 belongs to the second render, after the failed move at frame 2205, so the source
    // is still heard on its old output.
    EXPECT_FLOAT_EQ(out1->samples()[2 * 4000], 0.5f);
    EXPECT_EQ(module->DeviceReferences(2), 1);
    source->ChangeDevice(second);
    EXPECT_EQ(module->DeviceReferences(1), 1);
    EXPECT_EQ(module->DeviceReferences(2), 2);
    const std::size_t before1 = out1->samples().size();
    ASSERT_EQ(out1->render(441), oa::Err::Ok);
    // An offset of 200 samples is frame 100 in stereo. The old output runs on but is silent at
    // once after the move.
    EXPECT_FLOAT_EQ(out1->samples()[before1 + 200], 0.0f);
    ASSERT_EQ(out2->render(4410), oa::Err::Ok);
    // Four channels: the source is on the second pair.
    EXPECT_FLOAT_EQ(out2->samples()[4 * 100 + 0], 0.0f);
    EXPECT_FLOAT_EQ(out2->samples()[4 * 100 + 2], 0.5f);
    EXPECT_FLOAT_EQ(out2->samples()[4 * 100 + 3], 0.5f);
    // 4410 frames were played on the first output and 4410 on the second, 200 ms together. The 441
    // frames the first output rendered after the move do not count.
    EXPECT_EQ(source->GetPosition(), Ms(200));
    source = nullptr;
    // Unlike in the fixture, this second pointer is still in scope and has to be cleared too, or
    // the source would keep its device.
    built = nullptr;
    audio.Instance().WaitUntilIdle();
    EXPECT_EQ(module->DeviceReferences(2), 1);
    module->ReleaseDevice(1);
    module->ReleaseDevice(2);
}

// On the paced null output a direct source's cue item is reported once its frame is heard,
// never before.
TEST(BassSourceNullOutputTest, CueItemsArriveWhenHeard) {
    TTempDir dir;
    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TNullOutputHost>());
    const auto file = dir.Path() / "half.wav";
    WriteConstantWav(file, Rate, 16384);
    Ref<IAudioSource> built = audio.Devices()->GetItem(0)->BuildFileSource(nullptr, file.string());
    auto source = Ref<TBaseBassCueableSource>(dynamic_cast<TBaseBassCueableSource*>(built.get()));
    ASSERT_TRUE(source);
    // InitDevice is not called here: the source just built holds the device open. The pointer is
    // therefore good as long as the source lives, and the message handler below relies on that.
    oa::OutputDevice* output = module->GetOutput(1);
    ASSERT_NE(output, nullptr);
    auto recorder = MakeRef<TMessageRecorder>(&audio.Instance(), TMessageRecorder::TKind::Sync);
    // Minus one means that no marker has come yet. The value is atomic because the handler may run
    // on another thread than the waiting loop.
    std::atomic<oa::Frames> heardAt{-1};
    recorder->OnMessage([&](const Ref<IBaseMessage>& m) {
        if (m->GetMessageType() == "AUDIOSOURCE_CUEDATA_MARKER") {
            heardAt = output->audibleFrame();
        }
    });
    source->AddObserver(recorder->Handle());
    Ref<ICueData> cues(MakeRef<TCueData>(&audio.Instance()).get());
    cues->Add(Ref<IInterface>(MakeRef<TMarkerCueDataItem>(&audio.Instance(), Ms(100), ptStartNext).get()));
    source->SetCueData(cues);
    // Read before Start, so it cannot lie after the first frame of the source. The marker at 100
    // ms is then audible at this value plus 4410 frames at the earliest, and an earlier report
    // would fail.
    const oa::Frames startedAt = output->audibleFrame();
    source->Start();
    // This output runs at its own pace, so the test waits in steps of 10 ms, for about five
    // seconds at most.
    for (int i = 0; i < 500 && heardAt.load() < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(heardAt.load(), 0) << "marker never reported";
    EXPECT_GE(heardAt.load(), startedAt + Rate / 10);
    // The handler refers to locals of this test, so the source is dropped and pending messages are
    // waited for before they go out of scope.
    source = nullptr;
    built = nullptr;
    audio.Instance().WaitUntilIdle();
}

} // namespace
} // namespace ondavera::test
