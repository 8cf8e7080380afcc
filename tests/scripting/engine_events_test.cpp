// Notification scripts of the real playout engine: two playlists of tone files on the audio
// engine's capture output, stepped one block at a time on the manual clock, with a headless
// window thread that runs the scripts' events; a script that eats memory beside a playing
// playlist.
#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "core/instance/core_module.h"
#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/services/script_intf.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/core_actions.h"
#include "playlist/actions/event_list.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/object/ui_executor.h"
#include "core/services/remote_intf.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "remote/remote_controller.h"
#include "scripting/script/scripting_module.h"
#include "support/manual_clock.h"
#include "window_thread.h"
#include "support/stereo_wav.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;
// At 2000 Hz a block is 40 frames, or 20 ms. The tones of 250, 500 and 750 Hz used below fit 5, 10
// and 15 whole periods into it, which Amplitude relies on.
constexpr int Rate = 2000;
constexpr int Block = Rate / 50;

// A test calls Start first, since the other helpers use the instance, output or engine it creates.
// The window thread is a base class, so it is constructed before the members below and destroyed
// after them.
class EngineEventsTest : protected TWindowThread, public ::testing::Test {
protected:
    // The engine with the notification scripts of the settings.
    void Start(const std::vector<std::string>& scripts) {
        // The settings and script files are written before the instance is created, because it is
        // given this folder as its configuration.
        const std::filesystem::path config = dir_.Path() / "config";
        std::filesystem::create_directory(config);
        std::ofstream(config / "bass.ini", std::ios::binary) << "[Device 1]\r\nSamplerate=" << Rate << "\r\n";
        std::ofstream ini(config / "Ondavera.ini", std::ios::binary);
        ini << "[General]\r\nPlaylistCount=2\r\n[NotificationScripts]\r\n";
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            // Each script gets its own file and its own ItemN key, counted from 0, so scripts[1]
            // becomes events1.vqs under Item1.
            const std::string file = dir_.Folder() + "events" + std::to_string(i) + ".vqs";
            std::ofstream(file, std::ios::binary) << scripts[i];
            ini << "Item" << i << "=" << file << "\r\n";
        }
        // Closing writes out the buffered text; without it the instance could find an incomplete
        // settings file.
        ini.close();
        RegisterRemoteController();
        InstallPlaylistModel();
        // The modules have to be in the registry before the instance is built from it further
        // down.
        RegisterCoreModule(registry_);
        RegisterScriptingModule(registry_);
        registry_.Register("BassAudio", [](IInstanceData* instance) {
            return Ref<IModule>(MakeRef<TBassAudioModule>(
                instance, std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Studio", 2}})));
        });
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(config.string() + "/", registry_));
        instance_->Initialize();
        // The module list hands out interfaces, so the audio module is found by its concrete type.
        // The pointer kept is not an owning one and must not be used once TearDown has let go of
        // the instance.
        for (int i = 0; i < instance_->GetModules()->GetCount(); ++i) {
            if (auto* bass = dynamic_cast<TBassAudioModule*>(instance_->GetModules()->GetItem(i).get())) {
                module_ = bass;
            }
        }
        ASSERT_NE(module_, nullptr);
        // Device 1 is the one whose sample rate was written to bass.ini above, so blocks and tone
        // files share the same rate.
        module_->InitDevice(1, 0);
        output_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(1));
        ASSERT_NE(output_, nullptr);
        // The output gets the same wait that Step uses, so it can have pending messages delivered
        // as well.
        output_->setSettleHook([this] { WaitUntilIdle(); });
        Ref<IAudioDeviceList> devices = instance_->GetAudioDevices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            if (devices->GetItem(i)->GetDisplayName().find("Studio") == std::string::npos) {
                continue;
            }
            // Both players of both playlists are sent to the one captured device, so overlapping
            // items end up mixed in the same samples. The bound of 2 matches PlaylistCount in the
            // settings.
            for (int playlist = 0; playlist < 2; ++playlist) {
                for (int player = 0; player < 2; ++player) {
                    instance_->GetDeviceConfig()->SetDevice(ptOrdinaryPlayer, playlist, player, -1, false,
                                                           devices->GetItem(i));
                }
            }
        }
        // The engine is created last, when the device assignments it plays through are already in
        // place.
        engine_ = MakeRef<TPlaybackEngine>(instance_.get(), dir_.Folder());
        engine_->Initialize();
        WaitUntilIdle();
    }
    void TearDown() override {
        // The engine is shut down and its messages are delivered while the instance still exists.
        // A test that has finalized the engine itself sets engine_ to null, and this part is
        // skipped.
        if (engine_) {
            engine_->Finalize();
            WaitUntilIdle();
            engine_ = nullptr;
        }
        if (instance_) {
            WaitUntilIdle();
            // The device is released before the instance is finalized, while module_ still points
            // to a live module.
            module_->ReleaseDevice(1);
            instance_->Finalize();
            instance_ = nullptr;
        }
    }
    // The limit of one minute is real time; it turns a message loop that never settles into a test
    // failure instead of a hang.
    void WaitUntilIdle() { ASSERT_TRUE(instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1))); }
    void Step() {
        ASSERT_EQ(output_->render(Block), oa::Err::Ok);
        // The clock moves by exactly the length of the rendered block: 40 * 1000000000 / 2000 =
        // 20,000,000 ns. The product, 4e10, does not fit 32 bits, hence the int64_t.
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
        // What the block and the clock step have set off is delivered before the next block, which
        // keeps the order of events repeatable.
        WaitUntilIdle();
    }
    void Seconds(double seconds) {
        // A fraction of a block is dropped. Seconds(5.5) makes 5.5 * 2000 / 40 = 275 steps.
        for (int i = 0; i < static_cast<int>(seconds * Rate / Block); ++i) {
            Step();
        }
    }
    // A tone with a start-next marker at 2 s.
    Ref<IFilePlaylistItem> Tone(const std::string& title, double frequency, double seconds) {
        // The title is also the file name, so two items of one test need different titles or the
        // second overwrites the first one's file.
        const auto path = dir_.Path() / (title + ".wav");
        WriteMonoSineWav16(path, Rate, static_cast<std::int64_t>(seconds * Rate), frequency, 0.25);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(instance_.get()));
        item->SetFilename(path.string());
        item->SetTitle(title);
        // Time values count units of 100 ns: 20000000 is 2 s, and the scripts divide by 10000 to
        // get milliseconds.
        item->SetCuePosition(ptStartNext, TTimeValue{20000000});
        return item;
    }
    // The log since the last call, as "category: text" (category by number).
    Lines Take() {
        Lines lines;
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = logStart_; i < entries->GetCount(); ++i) {
            Ref<ILogEntry> entry = entries->GetItem(i);
            // Entries of other categories are dropped, so the expected lists hold only information
            // (0) and errors (1).
            if (entry->GetCategory() == lcInfo || entry->GetCategory() == lcError) {
                lines.push_back(std::to_string(static_cast<int>(entry->GetCategory())) + ": " + entry->GetMessage());
            }
        }
        // The next call starts behind the entries seen here, including those that were filtered
        // out.
        logStart_ = entries->GetCount();
        return lines;
    }

    // Members are destroyed in reverse order: the engine goes before the instance, the instance
    // before the registry, and the folder with the files last.
    TTempDir dir_;
    TModuleRegistry registry_;
    Ref<IOndaveraInstance> instance_;
    TBassAudioModule* module_ = nullptr;
    oa::CaptureOutput* output_ = nullptr;
    Ref<TPlaybackEngine> engine_;
    int logStart_ = 0;
};

// Each handler only logs its arguments, so the log shows which events came and in what order. A
// stop time of 30,000,000 units is logged as 3000 ms.
const char* const kPlayerEvents = R"(
procedure OnAutomationOn(p: integer); begin SystemLog('automation on ' + IntToStr(p)); end;
procedure OnPlayerStart(p, i: integer); begin SystemLog(Format('start %d %d', [p, i])); end;
procedure OnPlayerStop(p, i: integer; t: TTimeValue);
begin SystemLog(Format('stop %d %d %d ms', [p, i, t div 10000])); end;
procedure OnExecuteCommand(c: string); begin SystemLog('command ' + c); end;
procedure OnShutdown; begin SystemLog('shutdown'); end;
begin end.
)";

// The second playlist runs two tones under automation: the script hears the commands, the
// automation, each player's start and each stop with the time it played, and the shut-down.
TEST_F(EngineEventsTest, AnAutomationRunCallsThePlayerEvents) {
    const std::string broken = "procedure OnStartup; begin Nothing; end;\nbegin end.";
    Start({broken, kPlayerEvents});
    // The script that does not compile is left out; the other one loads.
    Lines loading;
    // Start-up logs other lines too; only those naming the test's folder concern the scripts. Take
    // also uses up the start-up log, so the later comparison begins with the commands.
    for (const std::string& line : Take()) {
        if (line.find(dir_.Folder()) != std::string::npos) {
            loading.push_back(line);
        }
    }
    EXPECT_EQ(loading, (Lines{"1: Error loading " + dir_.Folder() +
                                  "events0.vqs: [Error] (1:28): Unknown identifier 'Nothing'\n\r",
                              "0: " + dir_.Folder() + "events1.vqs is loaded"}));
    // Playlists and players count from 0 here and in the events, but from 1 in remote commands:
    // AUTOMATION 2 is playlist 1.
    Ref<TPlaybackControl> control = engine_->GetPlaybackControlObject(1);
    control->Add(Ref<IInterface>(Tone("A", 250, 3)));
    control->Add(Ref<IInterface>(Tone("B", 500, 3)));
    Ref<IRemoteController> remote = instance_->GetRemoteController();
    for (const char* command : {"ON AIR", "AUTOMATION 2 ON", "AUTOMATION 2 PLAY"}) {
        // Waiting after each command has its event logged before the next one is sent, which fixes
        // the order of the command lines.
        remote->ExecuteCommand(command);
        WaitUntilIdle();
    }
    ASSERT_TRUE(control->GetAutomationPlaying());
    // A plays from 0 to 3 s and B from 2 to 5 s, so 5.5 s covers both stops. The overlap is why
    // B's start is expected before A's stop.
    Seconds(5.5);
    // The automation's own event reaches the script by a path of its own, in no fixed order with
    // the commands; it comes before the players start.
    Lines run = Take();
    const auto automation = std::find(run.begin(), run.end(), "0: automation on 1");
    ASSERT_NE(automation, run.end()) << ::testing::PrintToString(run);
    EXPECT_LT(automation - run.begin(), std::find(run.begin(), run.end(), "0: start 1 0") - run.begin());
    // With the one line of variable position taken out, the rest can be compared as an exact
    // sequence.
    run.erase(automation);
    EXPECT_EQ(run, (Lines{"0: command ON AIR", "0: command AUTOMATION 2 ON", "0: command AUTOMATION 2 PLAY",
                          "0: start 1 0", "0: start 1 1", "0: stop 1 0 3000 ms", "0: stop 1 1 3000 ms"}));
    // The engine is finalized here and not left to TearDown, so that the shut-down event can still
    // be read from the log.
    engine_->Finalize();
    WaitUntilIdle();
    engine_ = nullptr;
    EXPECT_EQ(Take(), Lines{"0: shutdown"});
}

// Scripts reach the engine through the tables: a file inserted into the current playlist (the
// answer is the number of items inserted), its
// cue data read and changed, the players' states and the active ones, automation started and
// stopped, and the
// playlist's event list edited and saved.
TEST_F(EngineEventsTest, ScriptsDriveTheEngineThroughItsInterfaces) {
    Start({});
    // Drops the start-up lines; the comparison near the end then covers just the three scripts.
    Take();
    const std::string tone = (dir_.Path() / "A.wav").string();
    WriteMonoSineWav16(tone, Rate, 3 * Rate, 250, 0.25);
    const std::string events = dir_.Folder() + "events.xml";
    // Runs a text as a script of its own, through the same file each time. The temporary stream
    // closes at the end of its statement, so the file is complete before LoadFromFile reads it.
    auto run = [&](const std::string& text) {
        const std::string file = dir_.Folder() + "api.vqs";
        std::ofstream(file, std::ios::binary) << text;
        Ref<IScript> script = Query<IScript>(instance_->GetFactory()->CreateObject(FactoryCategory::IScript, 0));
        ASSERT_TRUE(script);
        script->LoadFromFile(file);
        script->Compile();
        script->Execute();
        WaitUntilIdle();
    };
    // The raw string is interrupted to insert the paths. The script sets the cue-out to 2.5 s
    // through the item, then moves it to 1.5 s through the cue data, so the check afterwards
    // expects 15,000,000 units in the item.
    run(R"(
var
  I, J: integer;
  Item: IPlaylistItem;
  Cue: ICueDataItem;
  Event: IEventListItem;
begin
  I := CurrentPlaylist.InsertFile(0, ')" + tone + R"(');
  SystemLog(IntToStr(I) + ' at 0: ' + (CurrentPlaylist.GetItem(0) as IFilePlaylistItem).GetFilename);
  Item := CurrentPlaylist.GetItem(0);
  if (CurrentPlaylist.GetListItem(0) as IPlaylistItem).GetTitle = Item.GetTitle then
    SystemLog('the list item is the item');
  Item.SetCuePosition(ptCueOut, SecondsToTimeValue(2.5));
  for J := 0 to Item.GetCueData.GetCount - 1 do begin
    Cue := Item.GetCueData.GetItem(J);
    if Cue is IBaseMarkerCueDataItem then
      if (Cue as IBaseMarkerCueDataItem).GetPositionType = ptCueOut then begin
        SystemLog('cue out at ' + IntToStr(Cue.GetPosition div 10000) + ' ms');
        Cue.SetPosition(SecondsToTimeValue(1.5));
        SystemLog('moved to ' + IntToStr(Cue.GetPosition div 10000) + ' ms');
      end;
  end;
  Event := Factory.CreateEventListItem;
  Event.SetDescription('Top of the hour');
  Event.SetHour([9, 10]);
  Event.SetMinute([0]);
  CurrentPlaylist.GetEventList.Add(Event);
  CurrentPlaylist.GetEventList.SaveToFile(')" + events + R"(');
end.)");
    // The item follows its cue data once the change has been delivered.
    EXPECT_EQ(engine_->GetPlaybackControlObject(0)->GetItem(0)->GetCuePosition(ptCueOut), TTimeValue{15'000'000});
    // The states are read before automation starts: with a single item in the playlist, the first
    // player is loaded and the second is empty.
    run(R"(
begin
  SystemLog('state ' + IntToStr(Ord(Engine.GetPlaybackControl(0).GetPlayer(0).GetState)));
  SystemLog('second ' + IntToStr(Ord(Engine.GetPlaybackControl(0).GetPlayer(1).GetState)));
  CurrentPlaylist.SetAutomation(True);
  CurrentPlaylist.AutomationPlay;
end.)");
    // Half a second is well short of the cue-out at 1.5 s, so the item is still playing when the
    // next script looks.
    Seconds(0.5);
    // Engine.Finalize is refused with an exception, which the script catches and logs, so the
    // refusal shows up as an ordinary line.
    run(R"(
var Active: IInterfaceList;
begin
  SystemLog('playing ' + IntToStr(Ord(Engine.GetPlaybackControl(0).GetPlayer(0).GetState)));
  Active := Engine.GetActivePlayers;
  SystemLog(Format('active %d: player %d', [Active.GetCount, (Active.Get(0) as IPlayerControl).GetIndex]));
  CurrentPlaylist.AutomationStop;
  try
    Engine.Finalize;
  except
    on E: Exception do SystemLog(E.Message);
  end;
end.)");
    // Gives the player ten blocks after AutomationStop before its state is checked.
    Seconds(0.2);
    // The scripts log states by ordinal, so the expected lines are built from the enumeration's
    // values instead of fixed digits.
    EXPECT_EQ(Take(), (Lines{"0: 1 at 0: " + tone, "0: the list item is the item", "0: cue out at 2500 ms", "0: moved to 1500 ms",
                             "0: state " + std::to_string(psLoaded), "0: second " + std::to_string(psEmpty),
                             "0: playing " + std::to_string(psPlaying), "0: active 1: player 0",
                             "0: 'Finalize' of IEngine is not available to scripts: "
                             "the program's own start-up and shut-down step"}));
    EXPECT_FALSE(engine_->GetPlaybackControlObject(0)->GetAutomationPlaying());
    EXPECT_NE(engine_->GetPlaybackControlObject(0)->GetPlayer(0)->GetState(), psPlaying);

    // The saved event list reads back with the event as edited.
    Ref<IEventList> saved = instance_->GetFactory()->CreateEventList();
    // Reading into a new list tests what the file holds, not what the engine still has in memory.
    saved->LoadFromFile(events);
    ASSERT_EQ(saved->GetCount(), 1);
    EXPECT_EQ(saved->GetItem(0)->GetDescription(), "Top of the hour");
    EXPECT_TRUE(saved->GetItem(0)->GetHour().test(9) && saved->GetItem(0)->GetHour().test(10));
    // Together with the two bits tested above, the count of 2 rules out any further hour.
    EXPECT_EQ(saved->GetItem(0)->GetHour().count(), 2u);
}

// The amplitude of the `frequency` component of a block (Goertzel); the block holds a whole
// number of its periods.
double Amplitude(const float* samples, std::size_t count, std::size_t stride, double frequency) {
    // For 500 Hz at a rate of 2000 this is 2 * cos(pi / 2), about 0; for 250 Hz it is about 1.414.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / Rate);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The stride picks one channel out of interleaved samples; 2 reads the left one of a
        // stereo block.
        const double s0 = samples[i * stride] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can take the sum slightly below zero when the tone is absent, and the max keeps the
    // square root defined. The factor 2 / count scales the result so that a sine of amplitude 0.25
    // gives 0.25; count must not be zero.
    return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / static_cast<double>(count);
}

// The first item's start action runs a script that doubles a text: it holds 256 MiB while the
// second item starts, then runs into its memory bound with "Out of memory" while the second
// plays. Every item starts at its predecessor's start-next point within one block, and no block
// is silent to the end of the last.
TEST_F(EngineEventsTest, AScriptThatEatsMemoryLeavesEveryTransitionOnTime) {
    Start({});
    const std::string go = dir_.Folder() + "go";
    const std::string script = dir_.Folder() + "doubling.vqs";
    // Starting from one character, 28 doublings reach 256 * 1024 * 1024. The script then polls for
    // the go file, which lets the test decide when the last loop begins; that loop has no exit but
    // the error.
    std::ofstream(script, std::ios::binary) << R"(var s: string;
begin
  s := 'x';
  while Length(s) < 256 * 1024 * 1024 do s := s + s;
  SystemLog('holding');
  while not FileExists(')" << go << R"(') do Sleep(1);
  while True do s := s + s;
end.)";
    // Searches the whole log and leaves logStart_ alone, so Take can still print everything when a
    // wait fails.
    auto logged = [&](const std::string& part) {
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetMessage().find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // Real time, for the script's own thread.
    auto waitFor = [&](const std::string& part) {
        // No block is rendered during the wait, so playout time stands still however long the
        // script takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!logged(part) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return logged(part);
    };
    Ref<TPlaybackControl> control = engine_->GetPlaybackControlObject(0);
    // Different frequencies let Amplitude tell the items apart, even where two of them overlap.
    const double frequencies[] = {250, 500, 750};
    Ref<IFilePlaylistItem> first = Tone("A", frequencies[0], 3);
    Ref<IAction> action = Query<IAction>(CreateObjectByClassID(
        instance_.get(), instance_->GetFactory()->GetClasses(FactoryCategory::IAction), "RunScript"));
    ASSERT_TRUE(action);
    // The action's text is the path of the script to run.
    Query<IStringAction>(action)->SetData(script);
    first->GetStartActions()->Add(Ref<IInterface>(action));
    control->Add(Ref<IInterface>(first));
    control->Add(Ref<IInterface>(Tone("B", frequencies[1], 3)));
    control->Add(Ref<IInterface>(Tone("C", frequencies[2], 3)));
    Ref<IRemoteController> remote = instance_->GetRemoteController();
    for (const char* command : {"AUTOMATION 1 ON", "AUTOMATION 1 PLAY"}) {
        remote->ExecuteCommand(command);
        WaitUntilIdle();
    }
    ASSERT_TRUE(control->GetAutomationPlaying());

    constexpr int BlocksPerSecond = Rate / Block;
    // Per block, whether each tone sounds, and the block's peak.
    std::vector<std::vector<bool>> sounds;
    std::vector<float> peaks;
    auto step = [&] {
        // The output keeps appending to its samples, so the old size marks where the new block
        // begins. The data pointer is taken after Step, because the buffer may move as it grows.
        const std::size_t before = output_->samples().size();
        Step();
        const float* left = output_->samples().data() + before;
        // Two samples, left and right, make one frame.
        const std::size_t count = (output_->samples().size() - before) / 2;
        std::vector<bool> block;
        for (const double frequency : frequencies) {
            // The tones are 0.25 strong, and over whole periods the others contribute almost
            // nothing, so 0.001 separates present from absent.
            block.push_back(Amplitude(left, count, 2, frequency) > 1e-3);
        }
        float peak = 0;
        for (std::size_t i = 0; i < count; ++i) {
            peak = std::max(peak, std::fabs(left[i * 2]));
        }
        sounds.push_back(std::move(block));
        peaks.push_back(peak);
    };
    // The first block starts item A and with it the script; nothing more is rendered until the
    // script holds its memory.
    step();
    ASSERT_TRUE(waitFor("holding")) << ::testing::PrintToString(Take());
    // 2.5 s is 125 blocks. B is due at block 100, so that transition happens while the memory is
    // held.
    while (static_cast<int>(sounds.size()) < 2.5 * BlocksPerSecond) {
        step();
    }
    // The last doubling goes on beside the blocks that follow.
    std::ofstream(go) << "";
    // Stops at 175 blocks at the latest, before C is due at about block 200. If the error has not
    // come by then, the wait below stands still in playout time, so the script fails while B is
    // playing.
    while (!logged("Out of memory") && static_cast<int>(sounds.size()) < 3.5 * BlocksPerSecond) {
        step();
    }
    ASSERT_TRUE(waitFor("Out of memory")) << ::testing::PrintToString(Take());
    // The script's failure is also reported as a failure of the start action that ran it.
    EXPECT_TRUE(logged("Error executing action"));
    // C begins at about 4 s and lasts 3 s, so 350 blocks reach the end of the playlist.
    while (static_cast<int>(sounds.size()) < 7 * BlocksPerSecond && control->IsPlaying()) {
        step();
    }
    auto firstBlock = [&](std::size_t tone) {
        for (std::size_t i = 0; i < sounds.size(); ++i) {
            if (sounds[i][tone]) {
                return static_cast<int>(i);
            }
        }
        // A tone that never sounds gives -1, which fails the comparisons below.
        return -1;
    };
    EXPECT_EQ(firstBlock(0), 0);
    // B is expected at block 100 and C 100 blocks after B's actual start, each with one block of
    // tolerance.
    EXPECT_NEAR(firstBlock(1), 2 * BlocksPerSecond, 1);
    EXPECT_NEAR(firstBlock(2), firstBlock(1) + 2 * BlocksPerSecond, 1);
    // The last two blocks are left out, since two transitions that each come one block early end
    // the playlist two blocks sooner.
    for (int i = 0; i < 7 * BlocksPerSecond - 2 && i < static_cast<int>(peaks.size()); ++i) {
        EXPECT_GT(peaks[static_cast<std::size_t>(i)], 0.2f) << "block " << i;
    }
}

} // namespace
} // namespace ondavera::test
