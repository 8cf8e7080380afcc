// How long the program's messages wait for a notification script: 10,000 "EXECUTE" messages
// broadcast one every 100 us to a script with OnExecuteCommand, delivered on a headless window
// thread; prints the longest and the 99th percentile wait from the message's creation to its
// handling (at most 5 ms is the goal; the program exits 1 above it), then the time the same
// messages take when broadcast all at once.
#include "core/instance/core_module.h"
#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/object/message.h"
#include "core/object/message_dispatcher.h"
#include "core/object/ui_executor.h"
#include "core/platform/clock.h"
#include "scripting/script/notification_script.h"
#include "scripting/script/scripting_module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace ondavera;
using namespace std::chrono;

constexpr int kMessages = 10000;

// Notes how long each message waited before the script's plug-ins saw it.
class TTimedScript final : public TNotificationScriptWrapper {
public:
    using TNotificationScriptWrapper::TNotificationScriptWrapper;
    // No lock guards this vector: main copies or clears it only after WaitUntilIdle has returned.
    std::vector<nanoseconds> waits;

protected:
    void ProcessMessage(const Ref<IBaseMessage>& message) override {
        if (message->GetMessageType() == "EXECUTE") {
            // Taken before the base class call, so a wait covers the time in the queue but not the
            // script's own run for this message.
            waits.push_back(GetClock().Monotonic() - message->GetCreatedTick());
        }
        TNotificationScriptWrapper::ProcessMessage(message);
    }
};

// Each command adds to exactly one counter. The trailing space in 'PLAYER ' makes it match a whole
// word; of the five commands two count as Players, one as Playlists and two as Others.
const char* const kScript = R"(
var Players, Playlists, Others: integer;
procedure OnExecuteCommand(iCommand: string);
var Words: string;
begin
  Words := UpperCase(Trim(iCommand));
  if Pos('PLAYER ', Words) = 1 then Players := Players + 1
  else if Pos('PLAYLIST ', Words) = 1 then Playlists := Playlists + 1
  else Others := Others + 1;
end;
begin end.
)";

const char* const kCommands[] = {"PLAYER 1-1 START", "PLAYLIST 1 AUTOMATION ON", "ON AIR", "PLAYER 2-1 FADEOUT",
                                 "CARTWALL 3 START"};

} // namespace

int main() {
    // The process id keeps runs at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ondavera-notify-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    THeadlessUiExecutor window;
    SetUiExecutor(&window);
    std::thread windowThread([&] { window.Run(); });
    int status = 0;
    {
        // Everything made in this block is gone before window.Quit() below, so the window thread
        // still runs while the instance shuts down.
        TModuleRegistry registry;
        RegisterCoreModule(registry);
        RegisterScriptingModule(registry);
        Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir.string() + "/", registry));
        instance->Initialize();
        Ref<TTimedScript> script(MakeRef<TTimedScript>(instance.get()));
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before LoadFromFile reads it.
        std::ofstream(dir / "events.vqs") << kScript;
        script->LoadFromFile((dir / "events.vqs").string());
        script->Compile();
        Ref<IMessageDispatcher> dispatcher = instance->GetMessageDispatcher();

        const auto paced = steady_clock::now();
        for (int i = 0; i < kMessages; ++i) {
            // Due times count from the common start, so delays do not add up: message 50 is due at
            // 5 ms even if message 49 went out late, and overdue ones go out without sleeping.
            std::this_thread::sleep_until(paced + microseconds(100) * i);
            dispatcher->BroadcastMessage(MakeMessage("EXECUTE", {TVariant(std::string(kCommands[i % 5]))}));
        }
        dispatcher->WaitUntilIdle(minutes(5));
        // A copy, so sorting leaves the script's list alone and the paced figures survive the
        // clear() before the burst.
        std::vector<nanoseconds> waits = script->waits;
        std::sort(waits.begin(), waits.end());
        const double longest = duration<double, std::milli>(waits.back()).count();
        // With 10,000 sorted waits this is index 9,900, which leaves 99 entries above it.
        const double p99 = duration<double, std::milli>(waits[waits.size() * 99 / 100]).count();
        std::printf("paced, one message every 100 us: %zu handled, longest wait %.3f ms, 99th percentile %.3f ms\n",
                    waits.size(), longest, p99);

        // Keeps the vector's capacity, so noting the burst's waits needs no new allocation once
        // the paced pass has filled it.
        script->waits.clear();
        const auto burst = steady_clock::now();
        for (int i = 0; i < kMessages; ++i) {
            dispatcher->BroadcastMessage(MakeMessage("EXECUTE", {TVariant(std::string(kCommands[i % 5]))}));
        }
        dispatcher->WaitUntilIdle(minutes(5));
        // Covers broadcasting as well as handling; 50 ms in all would print as 5 us each.
        const double burstMs = duration<double, std::milli>(steady_clock::now() - burst).count();
        std::printf("burst of %d messages: all handled after %.1f ms (%.1f us each)\n", kMessages, burstMs,
                    burstMs * 1000 / kMessages);
        // Only the paced pass decides: a missing message fails it just like a wait above 5 ms.
        status = waits.size() == kMessages && longest <= 5.0 ? 0 : 1;
        // The script was built on the raw instance pointer, so main drops its reference before the
        // instance is finalized.
        script = nullptr;
        instance->Finalize();
    }
    // Run() has to return before join() can; the global executor pointer is cleared after that,
    // while the window object still exists.
    window.Quit();
    windowThread.join();
    SetUiExecutor(nullptr);
    std::filesystem::remove_all(dir);
    return status;
}
