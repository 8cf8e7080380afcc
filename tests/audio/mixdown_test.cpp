#include "audio/audio_fixtures.h"

#include "audio/mixdown/mixdown_engine.h"
#include "audio/mixdown/mixdown_module.h"
#include "core/lists/factory.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/file_item.h"
#include "support/message_recorder.h"

#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

constexpr int Rate = 44100;
constexpr int Block = TBassMixDownEngine::BlockFrames;

TTimeValue Ms(int ms) {
    return TTimeValue{static_cast<std::int64_t>(ms) * 10000};
}

// A 16-bit stereo WAV of `frames` frames of one value on both channels.
void WriteConstantWav(const std::filesystem::path& path, int frames, float value) {
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> s(static_cast<std::size_t>(frames) * 2, value);
    sf_writef_float(f, s.data(), frames);
    sf_close(f);
}

std::vector<float> ReadLeft(const std::filesystem::path& path, SF_INFO& info) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return {};
    }
    std::vector<float> s(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    std::vector<float> left;
    for (std::size_t i = 0; i < s.size(); i += static_cast<std::size_t>(info.channels)) {
        left.push_back(s[i]);
    }
    return left;
}

// The mixdown window's part: prepares the engine, builds the item's source on it, starts it and
// waits for its end, then finishes the engine.
class MixdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        module = audio.LoadModule(std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card", 2}}));
        mixdownModule = MakeRef<TMixdownModule>(&audio.Instance());
        mixdownModule->Initialize();
    }
    void TearDown() override { audio.Instance().WaitUntilIdle(); }

    Ref<IFilePlaylistItem> FileItem(const std::string& name, int ms, float value) {
        const auto path = dir.Path() / name;
        WriteConstantWav(path, Rate * ms / 1000, value);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
        item->SetFilename(path.string());
        item->SetDuration(Ms(ms));
        return item;
    }

    // Renders the item; the failure text of FinishMixdown, empty when done.
    std::string Mixdown(const Ref<IPlaylistItem>& item, const std::filesystem::path& target,
                        const std::string& commandLine, TTimeValue cueIn = TTimeValue{0}) {
        Ref<IFactory> factory = audio.Instance().GetFactory();
        Ref<IMixdownEngine> engine = Query<IMixdownEngine>(factory->CreateObject(FactoryCategory::IMixdownEngine, 0));
        EXPECT_TRUE(engine);
        try {
            engine->PrepareMixdown(target.string(), commandLine);
        } catch (const std::exception& e) {
            return e.what();
        }
        Ref<ICueableAudioSource> source =
            Query<ICueableAudioSource>(item->BuildSource(Query<IAudioDevice>(engine), nullptr));
        EXPECT_TRUE(source);
        auto recorder = MakeRef<TMessageRecorder>(&audio.Instance(), TMessageRecorder::TKind::Sync);
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        recorder->OnMessage([&](const Ref<IBaseMessage>& message) {
            const std::string& type = message->GetMessageType();
            const bool cueOut = type == "AUDIOSOURCE_CUEDATA_MARKER" && message->GetDataCount() > 0 &&
                                message->GetData(0).AsInt64() == ptCueOut;
            if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE" || cueOut) {
                std::lock_guard lock(m);
                ended = true;
                cv.notify_all();
            }
        });
        source->AddObserver(recorder->Handle());
        source->SetPosition(cueIn);
        source->Start();
        {
            std::unique_lock lock(m);
            EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return ended; })) << "the mixdown never ended";
        }
        source->RemoveObserver(recorder->Handle());
        source->Stop();
        source = nullptr;
        audio.Instance().WaitUntilIdle();
        std::string failure;
        try {
            engine->FinishMixdown();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        engine = nullptr;
        return failure;
    }

    // a (3 s, 0.1) starts b at 2 s; b (3 s, 0.2) fades out from 1.5 s to its cue out at 2.5 s and
    // starts c there; c (1 s, 0.3) plays to its end.
    Ref<IContainerPlaylistItem> ThreeFiles() {
        auto container = NewContainerPlaylistItem(&audio.Instance());
        auto a = FileItem("a.wav", 3000, 0.1f);
        a->SetCuePosition(ptStartNext, Ms(2000));
        auto b = FileItem("b.wav", 3000, 0.2f);
        b->SetCuePosition(ptFadeOut, Ms(1500));
        b->SetCuePosition(ptCueOut, Ms(2500));
        auto c = FileItem("c.wav", 1000, 0.3f);
        for (const auto& item : {a, b, c}) {
            container->GetPlaylist()->Add(Ref<IInterface>(item));
        }
        audio.Instance().WaitUntilIdle();
        return container;
    }

    // The composite. Each start and fade lands on its exact frame or at most one block later,
    // counted from the item that set it off (which may itself have started up to a block late);
    // with the starts found in the audio, every frame is as the mix of the three files gives.
    static void ExpectComposite(const std::vector<float>& left) {
        auto firstAbove = [&](std::size_t from, float level) {
            std::size_t i = from;
            while (i < left.size() && left[i] <= level) {
                ++i;
            }
            return i;
        };
        const std::size_t startB = firstAbove(Rate, 0.2f);   // 0.1 + 0.2
        const std::size_t startC = firstAbove(startB, 0.4f); // 0.2 + 0.3
        EXPECT_GE(startB, 2u * Rate);
        EXPECT_LE(startB, 2u * Rate + Block);
        EXPECT_GE(startC, startB + Rate * 3 / 2);
        EXPECT_LE(startC, startB + Rate * 3 / 2 + Block);
        const std::size_t endC = startC + Rate;
        ASSERT_GE(left.size(), endC);
        EXPECT_LE(left.size(), endC + Block);
        int off = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            double e = 0;
            if (i < 3u * Rate) {
                e += 0.1;
            }
            if (i >= startB && i < startC) {
                e += 0.2;
            } else if (i >= startC && i < endC) {
                e += 0.2 * (1.0 - static_cast<double>(i - startC) / Rate) + 0.3;
            }
            if (std::fabs(left[i] - e) > 0.001 && ++off < 5) {
                ADD_FAILURE() << "frame " << i << ": " << left[i] << " instead of " << e;
            }
        }
        EXPECT_EQ(off, 0);
    }

    TTempDir dir;
    TAudioInstance audio;
    Ref<TBassAudioModule> module;
    Ref<TMixdownModule> mixdownModule;
};

TEST_F(MixdownTest, AContainerRendersToWavWithItsOverlapsAndFades) {
    const auto target = dir.Path() / "show.wav";
    EXPECT_EQ(Mixdown(Ref<IPlaylistItem>(ThreeFiles()), target, ""), "");
    SF_INFO info{};
    const std::vector<float> left = ReadLeft(target, info);
    EXPECT_EQ(info.samplerate, Rate);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The header's sizes are the file's.
    const auto bytes = std::filesystem::file_size(target);
    std::ifstream in(target, std::ios::binary);
    std::uint32_t riff = 0;
    std::uint32_t data = 0;
    in.seekg(4);
    in.read(reinterpret_cast<char*>(&riff), 4);
    in.seekg(40);
    in.read(reinterpret_cast<char*>(&data), 4);
    EXPECT_EQ(riff, bytes - 8);
    EXPECT_EQ(data, bytes - 44);
    EXPECT_EQ(data % (Block * 4), 0u);
    ExpectComposite(left);
}

TEST_F(MixdownTest, AContainerRendersThroughALameProfile) {
    const auto target = dir.Path() / "show.mp3";
    EXPECT_EQ(Mixdown(Ref<IPlaylistItem>(ThreeFiles()), target, "lame --quiet -b 320 - $FILENAME"), "");
    ASSERT_TRUE(std::filesystem::exists(target));
    const auto wav = dir.Path() / "back.wav";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + target.string() + "' '" + wav.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    SF_INFO info{};
    std::vector<float> left = ReadLeft(wav, info);
    // lame's decoder delay is removed by ffmpeg; the length is the rendered one within a frame.
    ASSERT_NEAR(static_cast<double>(left.size()) / Rate, 4.5, 0.05);
    // Spot checks away from the changes, where the codec is at rest.
    auto at = [&](double t) { return left[static_cast<std::size_t>(t * Rate)]; };
    EXPECT_NEAR(at(1.0), 0.1, 0.01);
    EXPECT_NEAR(at(2.5), 0.3, 0.01);
    EXPECT_NEAR(at(3.25), 0.2, 0.01);
    EXPECT_NEAR(at(4.0), 0.4, 0.02);
}

TEST_F(MixdownTest, ATargetNameWithShellCharactersIsThatFileAndRunsNothing) {
    const std::string name = "my show \"live\"; touch pwned; $(touch pwned2) `touch pwned3`.mp3";
    const auto target = dir.Path() / name;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const std::string failure = Mixdown(Ref<IPlaylistItem>(FileItem("a.wav", 500, 0.1f)), target,
                                        "lame --quiet - \"$FILENAME\"");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(std::filesystem::exists(target));
    for (const char* other : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / other)) << other;
    }
}

TEST_F(MixdownTest, AnEncoderThatFailsOrIsMissingEndsWithAnError) {
    const auto target = dir.Path() / "x.mp3";
    const std::string missing = Mixdown(Ref<IPlaylistItem>(FileItem("a.wav", 500, 0.1f)), target,
                                        "no-such-encoder-program - $FILENAME");
    EXPECT_EQ(missing.rfind("Error starting encoder: no-such-encoder-program", 0), 0u) << missing;
    // lame refuses an option it does not know and exits at once; its complaint is in the text.
    const std::string failed =
        Mixdown(Ref<IPlaylistItem>(FileItem("b.wav", 500, 0.1f)), target, "lame --no-such-option - $FILENAME");
    // It may be gone before the engine is ready or only when the mixdown ends: an error either way.
    EXPECT_NE(failed.find("Encoder lame failed with exit status 1: lame: unrecognized option --no-such-option"),
              std::string::npos)
        << failed;
    // A folder that cannot be written.
    const std::string unwritable =
        Mixdown(Ref<IPlaylistItem>(FileItem("c.wav", 500, 0.1f)), dir.Path() / "no" / "such" / "x.wav", "");
    EXPECT_EQ(unwritable.rfind("Error starting encoder: ", 0), 0u) << unwritable;
    // An encoder that takes all the audio and then dies by a signal leaves no exit status: a
    // failure all the same.
    const auto killed = dir.Path() / "killed-encoder";
    std::ofstream(killed) << "#!/bin/sh\ncat >/dev/null\nkill -KILL $$\n";
    std::filesystem::permissions(killed, std::filesystem::perms::owner_all);
    const std::string signalled =
        Mixdown(Ref<IPlaylistItem>(FileItem("d.wav", 500, 0.1f)), target, killed.string() + " $FILENAME");
    EXPECT_NE(signalled.find("failed with exit status"), std::string::npos) << signalled;
}

// A disk that fills up halfway through a WAV mixdown, made here by a file size limit (it holds
// for a whole process, so the mixdown runs in a child process): an error, never success.
// After each event the render waits for the handlers. A stop (the window's Cancel) while a
// handler is still busy ends that wait at once: the handler may itself be waiting for the
// window's thread, which waits for the stop.
TEST_F(MixdownTest, AStopWhileAHandlerIsBusyDoesNotWaitForIt) {
    Ref<IPlaylistItem> item(FileItem("short.wav", 300, 0.1f));
    Ref<IMixdownEngine> engine = Query<IMixdownEngine>(
        audio.Instance().GetFactory()->CreateObject(FactoryCategory::IMixdownEngine, 0));
    ASSERT_TRUE(engine);
    engine->PrepareMixdown((dir.Path() / "stopped.wav").string(), "");
    Ref<IAudioSource> source = item->BuildSource(Query<IAudioDevice>(engine), nullptr);
    ASSERT_TRUE(source);
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;
    bool release = false;
    auto recorder = MakeRef<TMessageRecorder>(&audio.Instance(), TMessageRecorder::TKind::Sync);
    recorder->OnMessage([&](const Ref<IBaseMessage>& message) {
        if (message->GetMessageType() != "AUDIOSOURCE_EOF") {
            return;
        }
        std::unique_lock lock(m);
        busy = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    source->AddObserver(recorder->Handle());
    source->Start();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return busy; })) << "the item never ended";
    }
    auto finished = std::async(std::launch::async, [&] { engine->FinishMixdown(); });
    const bool stoppedWhileBusy = finished.wait_for(10s) == std::future_status::ready;
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    finished.get();
    EXPECT_TRUE(stoppedWhileBusy) << "the stop waited for the busy handler";
    source->RemoveObserver(recorder->Handle());
    source = nullptr;
    engine = nullptr;
}

TEST_F(MixdownTest, AWavWriteThatFailsHalfWayEndsWithAnError) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // 3 s of 16-bit stereo: about 530 kB, written before the limit.
    const Ref<IPlaylistItem> item(FileItem("long.wav", 3000, 0.1f));
    const auto mixdown = [&] {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
        const rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string failure = Mixdown(item, dir.Path() / "full.wav", "");
        std::_Exit(failure == "Error writing the mixdown file." ? 0 : 1);
    };
    EXPECT_EXIT(mixdown(), testing::ExitedWithCode(0), "");
}

// A Sun audio file of `seconds` of 16-bit stereo, all holes (silence) but for `value` in the ten
// seconds from `from`: long shows cost no disk.
void WriteSparseAu(const std::filesystem::path& path, int seconds, int from, float value) {
    std::ofstream out(path, std::ios::binary);
    auto be32 = [&](std::uint32_t v) {
        const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
        out.write(b, 4);
    };
    out.write(".snd", 4);
    be32(24);
    be32(0xFFFFFFFFu); // size unknown: to the end of the file
    be32(3);           // 16-bit linear
    be32(Rate);
    be32(2);
    const auto sample = static_cast<std::int16_t>(std::lround(value * 32768.0f));
    std::string tone;
    for (int i = 0; i < Rate * 10 * 2; ++i) {
        tone.push_back(static_cast<char>(static_cast<std::uint16_t>(sample) >> 8));
        tone.push_back(static_cast<char>(sample & 0xFF));
    }
    out.seekp(24 + static_cast<std::streamoff>(from) * Rate * 4);
    out.write(tone.data(), static_cast<std::streamsize>(tone.size()));
    out.close();
    std::filesystem::resize_file(path, 24 + static_cast<std::uintmax_t>(seconds) * Rate * 4);
}

TEST_F(MixdownTest, CuePointsAndFadesSevenHoursIntoAFileLandOnTheirBlock) {
    // 7 h of 16-bit stereo is past what 32-bit byte positions reach (about 6.8 h).
    constexpr int Start = 7 * 3600;
    const auto path = dir.Path() / "long.au";
    WriteSparseAu(path, Start + 20, Start, 0.25f);
    auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
    item->SetFilename(path.string());
    item->SetDuration(Ms(1000) * (Start + 20));
    item->SetCuePosition(ptCueIn, Ms(1000) * Start);
    item->SetCuePosition(ptFadeOut, Ms(1000) * (Start + 2));
    item->SetCuePosition(ptCueOut, Ms(1000) * (Start + 3));
    // In a container, whose source fades its items at their fade-out points.
    auto container = NewContainerPlaylistItem(&audio.Instance());
    container->GetPlaylist()->Add(Ref<IInterface>(item));
    audio.Instance().WaitUntilIdle();
    const auto target = dir.Path() / "long.wav";
    EXPECT_EQ(Mixdown(Ref<IPlaylistItem>(container), target, ""), "");
    SF_INFO info{};
    const std::vector<float> left = ReadLeft(target, info);
    // 2 s at 0.25, then the fade of 1 s from where it set in, then the end.
    std::size_t fadeAt = 0;
    while (fadeAt < left.size() && left[fadeAt] >= 0.25f) {
        ++fadeAt;
    }
    EXPECT_GE(fadeAt, 2u * Rate);
    EXPECT_LE(fadeAt, 2u * Rate + Block + 3); // a 16-bit step below full value takes three frames
    ASSERT_GE(left.size(), fadeAt + Rate / 2);
    EXPECT_NEAR(left[fadeAt + Rate / 2], 0.125f, 0.001f);
    EXPECT_LE(left.size(), fadeAt + Rate + 2 * Block);
}

TEST_F(MixdownTest, StreamsCannotBeMixedDown) {
    Ref<IFactory> factory = audio.Instance().GetFactory();
    Ref<IMixdownEngine> engine = Query<IMixdownEngine>(factory->CreateObject(FactoryCategory::IMixdownEngine, 0));
    engine->PrepareMixdown((dir.Path() / "x.wav").string(), "");
    Ref<IAudioDevice> device = Query<IAudioDevice>(engine);
    EXPECT_EQ(device->GetID(), "BassMixdown");
    try {
        device->BuildURLSource(nullptr, "http://127.0.0.1/x");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Streams cannot be mixed down.");
    }
    engine->FinishMixdown();
}

} // namespace
} // namespace ondavera::test
