// The mixdown engine as the mixdown window drives it: a container of the given files, each
// crossfading into the next, rendered into a 16-bit WAV file (or through an encoder command
// line). Prints "frames: N" and "seconds: S". Usage:
//   mixdown_bench <out> <crossfade seconds> <file:duration seconds>... [-- <command line>]
#include "audio/mixdown/mixdown_engine.h"
#include "core/lists/factory.h"
#include "mixdown_setup.h"
#include "playlist/sources/audio_source.h"
#include "support/message_recorder.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

using namespace ondavera;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <out> <crossfade seconds> <file:seconds>... [-- <command line>]\n", argv[0]);
        return 2;
    }
    const bench::TMixdownArgs args = bench::ParseMixdownArgs(argc, argv);
    const std::string& target = args.target;
    const std::string& commandLine = args.commandLine;
    // The block below ends before the return, so the host's teardown has run by the time the
    // status is handed back.
    int status = 0;
    {
        bench::TMixdownHost host;
        test::TServiceInstance& instance = host.instance;
        auto container = host.Container(args);

        Ref<IMixdownEngine> engine =
            Query<IMixdownEngine>(instance.GetFactory()->CreateObject(FactoryCategory::IMixdownEngine, 0));
        engine->PrepareMixdown(target, commandLine);
        // The engine takes the place of an output device: the container builds its source on it,
        // so what the source plays is rendered by the engine prepared just above.
        Ref<IAudioSource> source = container->BuildSource(Query<IAudioDevice>(engine), nullptr);
        auto recorder = MakeRef<test::TMessageRecorder>(&instance, test::TMessageRecorder::TKind::Sync);
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        recorder->OnMessage([&](const Ref<IBaseMessage>& message) {
            const std::string& type = message->GetMessageType();
            // Either message counts as the end. Whichever comes first releases the wait below, and
            // a later one merely sets the flag again.
            if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE") {
                std::lock_guard lock(m);
                ended = true;
                cv.notify_all();
            }
        });
        // The recorder is attached before the start, so even a very short mixdown cannot end
        // unnoticed.
        source->AddObserver(recorder->Handle());
        source->Start();
        {
            std::unique_lock lock(m);
            // The predicate covers an end that came before the wait began, as well as spurious
            // wakeups.
            cv.wait(lock, [&] { return ended; });
        }
        // Detached before Stop, so the end handler is out of the way while the source is shut
        // down.
        source->RemoveObserver(recorder->Handle());
        source->Stop();
        // The source is released and the queued work drained before the engine finishes the
        // output.
        source = nullptr;
        instance.WaitUntilIdle();
        try {
            engine->FinishMixdown();
        } catch (const std::exception& e) {
            // A failure only sets the exit status; the frame count is still read and printed.
            std::fprintf(stderr, "mixdown failed: %s\n", e.what());
            status = 1;
        }
        // The count is read through the concrete class, and before the engine reference is
        // dropped.
        const oa::Frames frames = dynamic_cast<TBassMixDownEngine*>(engine.get())->FramesRendered();
        engine = nullptr;
        std::printf("frames: %lld\nseconds: %.1f\n", static_cast<long long>(frames),
                    static_cast<double>(frames) / TBassMixDownEngine::SampleRate);
        // The items were created on the host's instance, so the container goes before the host
        // does.
        container = nullptr;
    }
    return status;
}
