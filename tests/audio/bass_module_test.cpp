/*
 * Drives the BASS audio module through output hosts that the tests control: fake cards, the null
 * output, a card that can vanish and one that takes a single rate. Each test loads a host into its
 * own TAudioInstance, then opens devices and mixers and compares reference counts, open outputs,
 * listed names and error texts. A successful InitDevice takes a reference that the test gives back
 * with ReleaseDevice, while mixers and lockers give theirs back when destroyed. The tests of lost
 * outputs also share state with their host across threads, so the order in which they hold, lose
 * and release the card matters.
 */
#include "audio/audio_fixtures.h"

#include "audio/devices/bass_device.h"
#include "audio/layer/capture_output.h"
#include "audio/layer/library_log.h"
#include "core/lists/strings.h"
#include "core/log/logger.h"
#include "support/log_texts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace ondavera::test {
namespace {

// A spec gives the name, the channels listed, then optionally whether opening fails and how many
// channels an open really gets. {"Short", 4, false, 2} is thus listed with two speaker pairs but
// opens with one.
std::unique_ptr<TOutputHost> Host(std::vector<TFakeOutputHost::TSpec> specs) {
    return std::make_unique<TFakeOutputHost>(std::move(specs));
}

TEST(BassModuleTest, NullOutputIsDeviceOneWithItsPairs) {
    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TNullOutputHost>());
    // An ID reads device number, then output number. Output 0 is the default and the speaker pairs
    // count from 1, so a stereo device yields exactly two entries.
    EXPECT_EQ(audio.DeviceIDs(),
              (std::vector<std::string>{"BASS:1:0 Null output - default", "BASS:1:1 Null output - front (1/2)"}));
    Ref<IStrings> names = module->GetDeviceNames();
    ASSERT_EQ(names->GetCount(), 2);
    // The value is 65537, a one in the upper and a one in the lower 16 bits, for device 1 and
    // output 1. As both are 1 here, this check does not tell which half holds which.
    EXPECT_EQ(names->GetData(1), (1u << 16) | 1u);
    // The no-sound device stays open for decoding; the outputs are closed until used.
    EXPECT_EQ(module->DeviceReferences(0), 1);
    EXPECT_EQ(module->DeviceReferences(1), 0);
    EXPECT_EQ(module->GetOutput(1), nullptr);
    // An unassigned player plays on the null output.
    EXPECT_EQ(audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false)->GetID(), "BASS:1:0");
    EXPECT_EQ(module->GetDescription(), "ALSA Audio");
    EXPECT_EQ(module->GetID(), "BassAudio");
    Ref<IBassAudioModule> face = Query<IBassAudioModule>(Ref<IInterface>(static_cast<IBassManager*>(module.get())));
    ASSERT_TRUE(face);
    // Device 0, the no-sound device, is open at this point but is left out of the count.
    EXPECT_EQ(face->GetDeviceCount(), 1);
    EXPECT_EQ(face->GetPlugins()->GetCount(), 0);

    // The audio file filter offers what the decoder opens, beyond the fixed list.
    Ref<IStrings> extensions = audio.Instance().GetSupportedFileExtensions();
    ASSERT_TRUE(extensions);
    for (const char* ext : {".mp3", ".mus", ".wav", ".flac", ".opus", ".m4a", ".aiff", ".aac"}) {
        // IndexOf answers a missing extension with a negative number, so zero or more means it is
        // offered.
        EXPECT_GE(extensions->IndexOf(ext), 0) << ext;
    }
    EXPECT_LT(extensions->IndexOf(".avif"), 0);
}

TEST(BassModuleTest, OutputsPerSpeakerPairAndFailedDevicesNamedByTheirError) {
    TAudioInstance audio;
    // Eight channels make four pairs after the default. A device that fails to open keeps its
    // number and one entry whose name is the error, so the card after it is still device 3. The
    // 128 channels of that card would make 64 pairs, but the list stops at the fifth.
    audio.LoadModule(Host({{"Eight", 8}, {"Bad", 2, true}, {"Plug", 128}}));
    EXPECT_EQ(audio.DeviceIDs(),
              (std::vector<std::string>{
                  "BASS:1:0 Eight - default",
                  "BASS:1:1 Eight - front (1/2)",
                  "BASS:1:2 Eight - rear (3/4)",
                  "BASS:1:3 Eight - sub/center (5/6)",
                  "BASS:1:4 Eight - 7/8",
                  "BASS:2:0 Bad - Cannot open sound device 2 at 44100 Hz: can't find a free sound driver",
                  "BASS:3:0 Plug - default",
                  "BASS:3:1 Plug - front (1/2)",
                  "BASS:3:2 Plug - rear (3/4)",
                  "BASS:3:3 Plug - sub/center (5/6)",
                  "BASS:3:4 Plug - 7/8",
                  "BASS:3:5 Plug - 9/10",
              }));
}

TEST(BassModuleTest, SettingsOfCategoryBass) {
    TAudioInstance audio;
    // The settings go in before the module is loaded and are looked up under a section named after
    // the device number. The negative buffer length is not read back; loading and opening just
    // have to work in spite of it.
    audio.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", 48000);
    audio.Config().WriteOnOff(ccBASS, "Device 1", "SampleFloat", false);
    audio.Config().WriteOnOff(ccBASS, "Device 1", "KeepOpen", true);
    audio.Config().WriteInteger(ccBASS, "General", "PlaybackBuffer", -5);
    auto module = audio.LoadModule(Host({{"Card", 2}}));
    EXPECT_EQ(module->GetSampleRate(1), 48000);
    // Exact equality proves two things at once: keep-open was added and the float option was taken
    // away. Device 0 has no section here and so shows the option it has by default.
    EXPECT_EQ(module->GetDeviceOptions(1), BassOption(bdoKeepOpen));
    EXPECT_EQ(module->GetDeviceOptions(0), BassOption(bdoSampleFloat));
    // Kept open from its first use on.
    EXPECT_NE(module->GetOutput(1), nullptr);
    EXPECT_EQ(module->GetOutput(1)->rate(), 48000);
}

TEST(BassModuleTest, MixersAreSharedAndFreedWithTheirLastUser) {
    TAudioInstance audio;
    auto module = audio.LoadModule(Host({{"Card", 4}}));
    Ref<IBassManager> manager(static_cast<IBassManager*>(module.get()));
    {
        // Index 2 is the rear pair, which exists because the card has four channels. Two objects
        // for the same device and pair must get one underlying mixer, hence the equal handles.
        Ref<TBassMixer> a = MakeRef<TBassMixer>(manager, 1, 2);
        Ref<TBassMixer> b = MakeRef<TBassMixer>(manager, 1, 2);
        EXPECT_EQ(a->GetHandle(), b->GetHandle());
        EXPECT_EQ(module->MixerReferences(1, 2), 2);
        // The shared mixer holds the device once, however many users it has itself: two mixer
        // users make one device reference. The locker then adds its own, which makes two.
        EXPECT_EQ(module->DeviceReferences(1), 1);
        Ref<TBassDeviceLocker> locker = MakeRef<TBassDeviceLocker>(manager, 1, 0);
        EXPECT_EQ(module->DeviceReferences(1), 2);
        a = nullptr;
        EXPECT_EQ(module->MixerReferences(1, 2), 1);
    }
    // Leaving the block destroys the locker first and then b, the last user of the mixer. That
    // frees the mixer, the mixer gives back the device, and with no reference left the output is
    // closed.
    EXPECT_EQ(module->MixerReferences(1, 2), 0);
    EXPECT_EQ(module->DeviceReferences(1), 0);
    EXPECT_EQ(module->GetOutput(1), nullptr);
    // A release without an open leaves the counts alone.
    module->ReleaseMixer(1, 2);
    module->ReleaseDevice(1);
    EXPECT_EQ(module->DeviceReferences(1), 0);
    EXPECT_EQ(module->MixerReferences(1, 2), 0);
}

TEST(BassModuleTest, FailuresReleaseWhatTheyTook) {
    TAudioInstance audio;
    // Listed with four channels, opens with two: the rear pair's mixer cannot be attached.
    auto module = audio.LoadModule(Host({{"Short", 4, false, 2}, {"Bad", 2, true}}));
    Ref<IBassManager> manager(static_cast<IBassManager*>(module.get()));
    try {
        // The device opens before the attach fails, so a reference has been taken by the time the
        // exception leaves the constructor. The three checks after the handler show that it was
        // given back and the output closed again.
        MakeRef<TBassMixer>(manager, 1, 2);
        FAIL() << "mixer created";
    } catch (const EOndavera& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create the mixer of sound device 1, speakers 2: unavailable speaker");
    }
    EXPECT_EQ(module->DeviceReferences(1), 0);
    EXPECT_EQ(module->MixerReferences(1, 2), 0);
    EXPECT_EQ(module->GetOutput(1), nullptr);

    try {
        MakeRef<TBassDeviceLocker>(manager, 2, 0);
        FAIL() << "device opened";
    } catch (const EBassAudio& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open sound device 2 at 44100 Hz: can't find a free sound driver");
    }
    EXPECT_EQ(module->DeviceReferences(2), 0);

    // The inner handler compares the text and rethrows, so that EXPECT_THROW still sees the
    // exception and checks its type. Two cards are listed, which makes 3 the first number past the
    // end.
    EXPECT_THROW(
        {
            try {
                module->InitDevice(3, 0);
            } catch (const EOndavera& e) {
                EXPECT_EQ(std::string(e.what()), "Invalid sound device: 3");
                throw;
            }
        },
        EOndavera);
    EXPECT_THROW(
        {
            try {
                // Device 2 is listed with two channels, so its indexes are 0 and 1. It is also the
                // card that cannot open, and the text shows that the index is refused before an
                // open is tried.
                module->CreateMixer(2, 2);
            } catch (const EOndavera& e) {
                EXPECT_EQ(std::string(e.what()), "Invalid speaker index: 2");
                throw;
            }
        },
        EOndavera);
}

// One card whose outputs the test loses at will and whose close it holds, as a driver that
// hangs in its close does.
class TLosableHost final : public TOutputHost {
public:
    // Shared by the test, the host and each output it opens. The two atomics are read and written
    // without the lock, while closeHeld belongs to the mutex because the destructor waits on it.
    struct TState {
        std::atomic<bool> lost{false};
        std::atomic<int> opens{0};
        std::mutex mutex;
        std::condition_variable cv;
        bool closeHeld = false;
        void Hold(bool held) {
            std::lock_guard lock(mutex);
            closeHeld = held;
            cv.notify_all();
        }
    };
    class TOutput final : public oa::OutputDevice {
    public:
        TOutput(std::shared_ptr<TState> state, oa::Format format) : OutputDevice(format, 256), state_(std::move(state)) {}
        // Whoever destroys the output blocks here until Hold(false). The output's own pointer to
        // the state is released after this body, so the mutex and condition variable outlive the
        // wait.
        ~TOutput() override {
            std::unique_lock lock(state_->mutex);
            state_->cv.wait(lock, [&] { return !state_->closeHeld; });
        }
        bool lost() override { return state_->lost.load(); }

    private:
        std::shared_ptr<TState> state_;
    };
    explicit TLosableHost(std::shared_ptr<TState> state) : state_(std::move(state)) {}
    std::vector<THostDevice> Devices() override { return {THostDevice{"Card", 2}}; }
    // Just the successful opens are counted; an attempt while the card is lost returns before the
    // counter. The tests use the count to tell whether the module really reached the card.
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine&, int, int rate, int channels) override {
        if (state_->lost.load()) {
            return {oa::Err::Driver};
        }
        state_->opens.fetch_add(1);
        return std::unique_ptr<oa::OutputDevice>(std::make_unique<TOutput>(state_, oa::Format{rate, channels}));
    }

private:
    std::shared_ptr<TState> state_;
};

// The sound libraries keep one state per process: while a lost output's close has not returned,
// neither the watcher nor a new user opens the device again; once it has, the device comes back.
TEST(BassModuleTest, ALostDeviceOpensAgainOnlyOnceItsOldOutputIsClosed) {
    auto state = std::make_shared<TLosableHost::TState>();
    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TLosableHost>(state));
    // Loading the module may already have opened the card, so the later checks count from this
    // value and not from zero.
    const int opensAtStart = state->opens.load();
    module->InitDevice(1, 0);
    ASSERT_EQ(state->opens.load(), opensAtStart + 1);

    // The close must be held before the card is lost. The other way round, the watcher could
    // notice the loss and finish the close in between, and OutputsClosing would never be seen at
    // 1.
    state->Hold(true);
    state->lost = true;
    // This check or the module's watcher gives the close up after its bound and goes on.
    module->CheckOutputs();
    // Both polling loops share this one deadline, so together they wait 20 seconds at most before
    // the checks after them fail.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (OutputsClosing() == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(TBassAudioModule::WatchPeriod);
    }
    // The device has already let go of the lost output, although its destructor is still blocked
    // and it counts as closing.
    EXPECT_EQ(module->GetOutput(1), nullptr);
    ASSERT_EQ(OutputsClosing(), 1);
    state->lost = false; // the card is back, the old close still hangs
    // A full retry period has to pass first. Before that no retry would be due, and an unchanged
    // open count would prove nothing about the hanging close.
    const auto due = std::chrono::steady_clock::now() + TBassAudioModule::RetryPeriod;
    while (std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(TBassAudioModule::WatchPeriod);
    }
    module->CheckOutputs();
    EXPECT_EQ(state->opens.load(), opensAtStart + 1);
    EXPECT_EQ(module->GetOutput(1), nullptr);
    // The card itself would accept an open now, since lost is false again. The refusal therefore
    // comes from the old output that is still closing.
    EXPECT_THROW(module->InitDevice(1, 0), EBassAudio);

    state->Hold(false);
    // The blocked destructor finishes on its own time after the release, so this polls. No new
    // InitDevice is needed: the reference from the start of the test is still held, and the module
    // reopens the device for it.
    while (module->GetOutput(1) == nullptr && std::chrono::steady_clock::now() < giveUp) {
        module->CheckOutputs();
        std::this_thread::sleep_for(TBassAudioModule::WatchPeriod);
    }
    EXPECT_NE(module->GetOutput(1), nullptr);
    EXPECT_EQ(OutputsClosing(), 0);
    // One open from InitDevice and one from the return of the device. A third would mean that the
    // device was opened again during the hang.
    EXPECT_EQ(state->opens.load(), opensAtStart + 2);
    module->ReleaseDevice(1);
}

// Users are told of a loss at once, and one of them may open the device again straight away:
// the lost output counts as closing before they hear of it, so that open waits for its close.
TEST(BassModuleTest, ALostOutputCountsAsClosingWhenItsUsersHearOfIt) {
    auto state = std::make_shared<TLosableHost::TState>();
    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TLosableHost>(state));
    const int opensAtStart = state->opens.load();
    module->InitDevice(1, 0);
    // Minus one stands for a listener that was not called, which no real count of closing outputs
    // can equal. The values are atomic because the module's watcher may be the one to call the
    // listener.
    std::atomic<int> closingWhenTold{-1};
    std::atomic<bool> openedWhenTold{false};
    const int listener = module->AddDeviceListener(1, [&] {
        closingWhenTold = OutputsClosing();
        state->lost = false; // back at once: only the old output's close stands in the way
        try {
            // This open is expected to throw. Should it succeed, the flag records that and the
            // reference is given back, so the counts stay balanced for the rest of the test.
            module->InitDevice(1, 0);
            openedWhenTold = true;
            module->ReleaseDevice(1);
        } catch (const EBassAudio&) {
        }
    });
    state->lost = true;
    module->CheckOutputs();
    // The listener captures locals of this test by reference, so it has to be removed before they
    // go out of scope.
    module->RemoveDeviceListener(listener);
    EXPECT_EQ(closingWhenTold.load(), 1);
    EXPECT_FALSE(openedWhenTold.load());
    // The host would have counted the listener's attempt, because lost was false by then. An
    // unchanged count shows that the module refused before it asked the host.
    EXPECT_EQ(state->opens.load(), opensAtStart + 1);
    EXPECT_EQ(OutputsClosing(), 0);
    module->ReleaseDevice(1);
}

TEST(BassModuleTest, EnvironmentSelectsTheCaptureOutput) {
    ::setenv("ONDAVERA_AUDIO", "capture", 1);
    // The variable matters just while the host is created. It is removed right after, so that it
    // does not leak into other tests of the same process.
    auto host = CreateOutputHostFromEnvironment();
    ::unsetenv("ONDAVERA_AUDIO");
    TAudioInstance audio;
    auto module = audio.LoadModule(std::move(host));
    EXPECT_EQ(audio.DeviceIDs(), (std::vector<std::string>{"BASS:1:0 Capture output - default",
                                                            "BASS:1:1 Capture output - front (1/2)"}));
    // The output has to be opened first, as GetOutput gives null for a device without users.
    module->InitDevice(1, 0);
    EXPECT_NE(dynamic_cast<oa::CaptureOutput*>(module->GetOutput(1)), nullptr);
    module->ReleaseDevice(1);
}

// A card that plays at 48 kHz only: any other rate is refused as the sound libraries refuse it.
class TFixedRateHost final : public TOutputHost {
public:
    std::vector<THostDevice> Devices() override { return {THostDevice{"Studio 48k", 2}}; }
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int device, int rate,
                                                       int channels) override {
        // The module asks for 44100 Hz unless told otherwise, so a plain InitDevice runs into this
        // refusal before the null output is reached.
        if (rate != 48000) {
            return {oa::Err::Freq};
        }
        return null_.Open(engine, device, rate, channels);
    }

private:
    TNullOutputHost null_;
};

// The message callback captures nothing and therefore writes to these globals. Callback and test
// body both take the mutex before they touch the lines.
std::mutex libraryLinesMutex;
std::vector<std::string> libraryLines;

TEST(BassModuleTest, ADeviceErrorInTheDebugLogNamesTheDeviceAndItsRate) {
    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TFixedRateHost>());
    {
        std::lock_guard lock(libraryLinesMutex);
        // The lines outlive a single run of the test, so those of an earlier run in the same
        // process must not satisfy the search below.
        libraryLines.clear();
    }
    oa::routeLibraryMessages([](std::string_view text) {
        std::lock_guard lock(libraryLinesMutex);
        libraryLines.emplace_back(text);
    });
    try {
        module->InitDevice(1, 0);
        // ADD_FAILURE lets the test go on, where FAIL would return at once and skip both the
        // release of the device and the reset of the message route.
        ADD_FAILURE() << "opened at 44100 Hz";
        module->ReleaseDevice(1);
    } catch (const EBassAudio& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open sound device 1 at 44100 Hz: illegal sample rate");
    }
    oa::routeLibraryMessages(nullptr);
    std::lock_guard lock(libraryLinesMutex);
    // Other messages may have been logged around this one, so the whole list is searched. On
    // failure the last line is printed, or a note that there was none.
    EXPECT_NE(std::find(libraryLines.begin(), libraryLines.end(),
                        "audio error 25: illegal sample rate (sound device 1 \"Studio 48k\" at 44100 Hz)"),
              libraryLines.end())
        << (libraryLines.empty() ? std::string("nothing logged") : libraryLines.back());
}

// The null output where no sound device is listed: what the machine's sound cards give
// without any.
class TStandInHost final : public TOutputHost {
public:
    std::vector<THostDevice> Devices() override { return null_.Devices(); }
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int device, int rate,
                                                       int channels) override {
        return null_.Open(engine, device, rate, channels);
    }
    // The sole difference from the plain null output: device 1 reports itself as a replacement,
    // which is what makes the module warn about its players.
    bool IsStandIn(int device) override { return device == 1; }

private:
    TNullOutputHost null_;
};

TEST(BassModuleTest, ThePlayersOfANullOutputStandingInForNoSoundDeviceAreNamedOnceEach) {
    struct TCase {
        const char* name;
        // A factory and not a finished host, because the module takes ownership of the host it is
        // given.
        std::function<std::unique_ptr<TOutputHost>()> host;
        bool standsIn;
    };
    const std::vector<TCase> cases = {
        {"no sound device", [] { return std::unique_ptr<TOutputHost>(std::make_unique<TStandInHost>()); }, true},
        {"the null output asked for", [] { return std::unique_ptr<TOutputHost>(std::make_unique<TNullOutputHost>()); },
         false},
        {"a sound card", [] { return Host({{"Card", 2}}); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TAudioInstance audio;
        Ref<TLogger> logger = MakeRef<TLogger>(&audio.Instance());
        audio.Instance().SetLogger(Ref<ILogger>(logger));
        auto module = audio.LoadModule(c.host());
        EXPECT_EQ(module->NoticeNullOutput(1, "Playlist 1, Player 1", "the default sound device"), c.standsIn);
        EXPECT_FALSE(module->NoticeNullOutput(1, "Playlist 1, Player 1", "the default sound device"));
        EXPECT_EQ(module->NoticeNullOutput(1, "Cartwall, Player 2", "\"Studio - default\""), c.standsIn);
        // Device 0 only decodes; a number no device has is no output at all.
        EXPECT_FALSE(module->NoticeNullOutput(0, "PFL Player", "the default sound device"));
        EXPECT_FALSE(module->NoticeNullOutput(7, "PFL Player", "the default sound device"));
        // The comparison is with the full list of warnings, so the repeated call and the two calls
        // for the PFL player must have left no line behind.
        const std::vector<std::string> said = LogTexts(*logger, lcWarning);
        if (c.standsIn) {
            EXPECT_EQ(said, (std::vector<std::string>{
                                "No sound device was found: Playlist 1, Player 1 plays on the null output, not on "
                                "the default sound device",
                                "No sound device was found: Cartwall, Player 2 plays on the null output, not on "
                                "\"Studio - default\""}));
        } else {
            EXPECT_TRUE(said.empty()) << said.front();
        }
        // The logger was made with a pointer to this instance, so the instance lets go of it
        // before both leave the scope.
        audio.Instance().SetLogger(nullptr);
    }
}

} // namespace
} // namespace ondavera::test
