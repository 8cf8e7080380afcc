/*
 * Renders playing sources into an encoder program's input or a WAV file, on a thread of its own.
 * PrepareMixdown builds the mixer, the output and the writer, then starts that thread; the sources
 * that Build makes list themselves with the engine and wake the thread when they start. RenderLoop
 * reads blocks, converts them to 16 bits and writes them in batches, and sleeps while nothing
 * plays. wakeLock_ guards the start and stop flags, sourcesLock_ the source list. FinishMixdown
 * joins the thread before it closes the writer.
 */
#include "audio/mixdown/mixdown_engine.h"

#include "audio/layer/command_line.h"
#include "audio/layer/mixer.h"
#include "audio/layer/pcm16.h"
#include "audio/layer/stream.h"
#include "core/instance/instance_data.h"
#include "core/object/message_dispatcher.h"
#include "core/platform/translate.h"
#include "core/text/format.h"

#include <pthread.h>

namespace ondavera {

namespace {
// Longest wait for the dispatcher between two blocks: a handler that hangs must not hang the
// mixdown for good.
constexpr auto SettleTimeout = std::chrono::seconds(30);
// Bounds how long a stop goes unnoticed in the settle hook, which looks at stopping_ between two
// slices.
constexpr auto SettleSlice = std::chrono::milliseconds(20);

// "Encoder lame failed with exit status 1: <its last line of complaint>".
std::string EncoderFailure(const std::string& program, const oa::EncoderProcess& process) {
    std::string tail = process.errorTail();
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) {
        tail.pop_back();
    }
    if (const std::size_t nl = tail.find_last_of('\n'); nl != std::string::npos) {
        tail.erase(0, nl + 1);
    }
    std::string text = Format(Translate("Encoder %s failed with exit status %d"), program,
                              process.exitStatus().value_or(-1));
    if (!tail.empty()) {
        text += ": " + tail;
    }
    return text;
}
} // namespace

TBassMixDownEngine::TBassMixDownEngine(IInstanceData* instance) : TInstanceObject(instance) {}

TBassMixDownEngine::~TBassMixDownEngine() {
    try {
        FinishMixdown();
    } catch (...) {
        // The window asks FinishMixdown for the outcome; destruction only cleans up.
    }
}

// mixer_ doubles as the mark of a prepared engine: PrepareMixdown sets it only once the output and
// the encoder or WAV file exist.
void TBassMixDownEngine::CheckPrepared() const {
    if (!mixer_) {
        throw EBassAudio("Mixdown engine not prepared.");
    }
}

void TBassMixDownEngine::PrepareMixdown(const std::string& iFilename, const std::string& iEncoder) {
    if (mixer_) {
        throw EBassAudio("Mixdown engine already prepared.");
    }
    manager_ = GetBassManager(Instance());
    deviceLock_ = Ref<IDeviceLocker>(MakeRef<TBassDeviceLocker>(manager_, 0, 0).get());
    oa::Engine& engine = manager_->GetEngine();
    auto mixer = engine.createMixer({SampleRate, 2}, BlockFrames);
    auto output = mixer ? oa::DecodeOutput::create(engine, {SampleRate, 2}, BlockFrames)
                        : oa::Result<std::unique_ptr<oa::DecodeOutput>>(mixer.error());
    // Neither result is dereferenced before both are known to hold a value. A refused attach is
    // reported as Unknown.
    if (!mixer || !output || (*output)->attach(*mixer, 0) != oa::Err::Ok) {
        const int code = static_cast<int>(!mixer ? mixer.error() : !output ? output.error() : oa::Err::Unknown);
        throw EBassAudio(Format(Translate("Cannot create the mixdown's mixer: %s"), BassErrorText(code)));
    }
    if (!iEncoder.empty()) {
        // Split first and filled in after, so a target such as "my show.mp3" stays one argument
        // despite its space.
        const std::vector<std::string> argv =
            oa::substituteWords(oa::splitCommandLine(iEncoder), "$FILENAME", iFilename);
        auto process = oa::EncoderProcess::start(argv, {});
        if (!process) {
            throw EBassAudio(Format(Translate("Error starting encoder: %s"), process.detail()));
        }
        // A WAV header with unknown sizes: the encoder reads to the end of its input.
        const auto header = oa::wavHeader16(SampleRate, 2, -1);
        // Written before the render thread exists, so the header comes ahead of all sound. On
        // failure the program gets up to five seconds to end, so that its exit status can go into
        // the message.
        if ((*process)->write(header.data(), header.size()) != oa::Err::Ok) {
            (*process)->wait(std::chrono::seconds(5));
            throw EBassAudio(Format(Translate("Error starting encoder: %s"), EncoderFailure(argv.front(), **process)));
        }
        process_ = std::move(*process);
        program_ = argv.front();
    } else {
        auto wav = oa::WavWriter::create(iFilename, SampleRate, 2);
        if (!wav) {
            throw EBassAudio(Format(Translate("Error starting encoder: %s"), wav.detail()));
        }
        wav_ = std::move(*wav);
    }
    // Set before the thread starts, because RenderLoop uses the mixer, the output and the writer
    // without a lock.
    mixer_ = std::move(*mixer);
    output_ = std::move(*output);
    IInstanceData* instance = Instance();
    output_->setSettleHook([this, instance] {
        Ref<IMessageDispatcher> dispatcher = instance ? instance->GetMessageDispatcher() : nullptr;
        if (!dispatcher) {
            return;
        }
        // Waited in slices: a stop (the window's Cancel) waits for this thread, and a handler
        // may be waiting for the window's thread, so a stop ends the wait at once.
        const auto until = std::chrono::steady_clock::now() + SettleTimeout;
        while (!dispatcher->WaitUntilIdle(SettleSlice)) {
            if (std::chrono::steady_clock::now() >= until) {
                return;
            }
            std::lock_guard lock(wakeLock_);
            if (stopping_) {
                return;
            }
        }
    });
    thread_ = std::thread([this] { RenderLoop(); });
    pthread_setname_np(thread_.native_handle(), "MixdownRender");
}

// Sleeps until a source starts, renders until the mixer has nothing playing, then sleeps again;
// only stopping_ ends it. A full batch is 32 blocks of 441 frames: 14112 frames, or 0.32 s of
// sound.
void TBassMixDownEngine::RenderLoop() {
    std::vector<float> block(static_cast<std::size_t>(BlockFrames) * 2);
    // Blocks are written in batches: one write per 10 ms block would cost a system call each.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(BlockFrames) * 2 * BlocksPerWrite);
    std::size_t pending = 0; // blocks in pcm
    auto flush = [&] {
        // After a failed write the render goes on to the item's end, so the window hears of the
        // end; FinishMixdown reports the failure.
        if (pending > 0 && !writeFailed_.load(std::memory_order_relaxed)) {
            const oa::Frames frames = static_cast<oa::Frames>(pending) * BlockFrames;
            // The encoder counts in bytes, the WAV writer in frames. A frame is two channels of
            // two bytes, so a full batch is 14112 * 4 = 56448 bytes.
            const oa::Err e = process_ ? process_->write(pcm.data(), static_cast<std::size_t>(frames) * 4)
                                       : wav_->write(pcm.data(), frames);
            if (e != oa::Err::Ok) {
                writeFailed_.store(true, std::memory_order_relaxed);
            } else {
                rendered_.fetch_add(frames, std::memory_order_release);
            }
        }
        // Reset after a failure too, or the next block would land past the end of pcm.
        pending = 0;
    };
    for (;;) {
        {
            std::unique_lock lock(wakeLock_);
            // A part-filled batch is written out before the loop sleeps. The lock is let go
            // meanwhile, since a slow write would hold up SourceStarted and StopRendering; the
            // wait below tests both flags anew.
            if (!started_ && !stopping_) {
                lock.unlock();
                flush();
                lock.lock();
            }
            wake_.wait(lock, [&] { return started_ || stopping_; });
            if (stopping_) {
                lock.unlock();
                flush();
                return;
            }
            started_ = false;
        }
        // Renders while a source plays; a source started by a handler during the settle wakes
        // the loop again at once. A mixer with nothing playing gives nothing, as on air.
        bool first = true;
        while (first || mixer_->anyPlaying()) {
            first = false;
            {
                std::lock_guard lock(wakeLock_);
                if (stopping_) {
                    break;
                }
                // Starts up to here are covered by the block about to be read. One that comes
                // during the read sets the flag again, so the wait above returns at once if this
                // loop ends.
                started_ = false;
            }
            output_->read(block.data(), BlockFrames);
            oa::toPcm16(block.data(), pcm.data() + pending * block.size(), block.size());
            if (++pending == BlocksPerWrite) {
                flush();
            }
        }
    }
}

// The flag is set under the lock, so the loop cannot miss the notify between its test and its
// sleep. With a thread running, this returns only after the last batch is flushed, and it must not
// be called on that thread, which would join itself.
void TBassMixDownEngine::StopRendering() {
    {
        std::lock_guard lock(wakeLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// finished_ is set before anything can raise, so a failure is reported once and the destructor's
// later call does nothing.
void TBassMixDownEngine::FinishMixdown() {
    if (finished_) {
        return;
    }
    finished_ = true;
    StopRendering();
    std::string failure;
    if (process_) {
        // The WAV header gave no length, so the end of the input is what tells the encoder to
        // finish; the wait below depends on it.
        process_->closeInput();
        if (!process_->wait(std::chrono::minutes(2))) {
            process_->kill();
        }
        const std::optional<int> status = process_->exitStatus();
        if (status.value_or(-1) != 0 || writeFailed_.load()) {
            failure = EncoderFailure(program_, *process_);
        }
    }
    if (wav_) {
        // close() comes first in the test, so the file is closed even after a failed write.
        if (wav_->close() != oa::Err::Ok || writeFailed_.load()) {
            failure = Translate("Error writing the mixdown file.");
        }
    }
    if (output_ && mixer_) {
        output_->detach(mixer_);
    }
    if (!failure.empty()) {
        throw EBassAudio(failure);
    }
}

std::vector<TBassMixdownCueableSource*> TBassMixDownEngine::GetSources() {
    std::lock_guard lock(sourcesLock_);
    return sources_;
}

// Plain pointers: a source holds a Ref to the engine, so a Ref back would keep both alive for
// good. The source takes itself off the list in its destructor.
void TBassMixDownEngine::AddSource(TBassMixdownCueableSource* iSource) {
    std::lock_guard lock(sourcesLock_);
    sources_.push_back(iSource);
}

void TBassMixDownEngine::RemoveSource(TBassMixdownCueableSource* iSource) {
    std::lock_guard lock(sourcesLock_);
    std::erase(sources_, iSource);
}

void TBassMixDownEngine::SourceStarted() {
    {
        std::lock_guard lock(wakeLock_);
        started_ = true;
    }
    wake_.notify_all();
}

Ref<IAudioSource> TBassMixDownEngine::Build(const Ref<IPlaylistItem>& item, const TBassSourceInput& input) {
    CheckPrepared();
    return Ref<IAudioSource>(MakeRef<TBassMixdownCueableSource>(Instance(), manager_,
                                                                Ref<IBassMixdownEngine>(this), input, item)
                                 .get());
}

Ref<IAudioSource> TBassMixDownEngine::BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) {
    return Build(iItem, TBassSourceInput::File(iFilename));
}

Ref<IAudioSource> TBassMixDownEngine::BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem,
                                                             const std::string& iURL) {
    return Build(iItem, TBassSourceInput::NetworkFile(iURL));
}

Ref<IAudioSource> TBassMixDownEngine::BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) {
    throw EBassAudio(Translate("Streams cannot be mixed down."));
}

Ref<IAudioSource> TBassMixDownEngine::BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                                        const Ref<IOndaveraStream>& iStream) {
    return Build(iItem, TBassSourceInput::Stream(iStream));
}

// --- source ---

TBassMixdownCueableSource::TBassMixdownCueableSource(IInstanceData* instance, Ref<IBassManager> manager,
                                                     Ref<IBassMixdownEngine> engine, const TBassSourceInput& input,
                                                     Ref<IPlaylistItem> item)
    : TBassMixCueableSource(instance, std::move(manager), 0, Query<IBassMixer>(engine), input, std::move(item)),
      engine_(std::move(engine)) {}

// registered_ is still false when AfterConstruction did not get past AddSource; there is then
// nothing to remove.
TBassMixdownCueableSource::~TBassMixdownCueableSource() {
    if (registered_) {
        engine_->RemoveSource(this);
    }
}

void TBassMixdownCueableSource::AfterConstruction() {
    TBassMixCueableSource::AfterConstruction();
    engine_->AddSource(this);
    registered_ = true;
}

// The engine is told last, so the woken loop finds the source already in the mix.
void TBassMixdownCueableSource::DoStart() {
    TBassMixCueableSource::DoStart();
    engine_->SourceStarted();
}

void TBassMixdownCueableSource::DoFadeOut(TTimeValue duration) {
    CheckOpen();
    // Start and length are stored before fading_, so a reader that sees Fading() true also sees
    // them. The base class begins the fade last, so its end cannot clear fading_ before it is set.
    fadeStart_.store(stream_->position(), std::memory_order_release);
    fadeLength_.store(ToFrames(duration), std::memory_order_release);
    fading_.store(true, std::memory_order_release);
    TBassMixCueableSource::DoFadeOut(duration);
}

void TBassMixdownCueableSource::SignalEndOfFade() {
    fading_.store(false, std::memory_order_release);
    TBassMixCueableSource::SignalEndOfFade();
}

} // namespace ondavera
