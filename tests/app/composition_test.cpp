/*
 * Runs the composed program from its settings to its outer effects. The program is composed once
 * for the suite; each test then writes its ini files into a folder of its own, starts an instance
 * on that folder and drives it through the factory, commands, actions or simulated devices.
 * Results are read from outside where possible: log entries, written files, database rows,
 * requests and frames that reached a local server. Much of the work happens on other threads, so
 * the tests wait for the dispatcher, or poll up to a deadline, before they check. The settings
 * have to be on disk before Start, which initializes the instance at once.
 */
#include "app/composition.h"

#include "core/instance/database_list.h"
#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/services/audio_device_intf.h"
#include "database/audimark_database.h"
#include "database/csv_exporter.h"
#include "database/db_template.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_schema.h"
#include "core/object/message_dispatcher.h"
#include "core/object/ui_executor.h"
#include "playlist/actions/core_actions.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/container_routines.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/file_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/audio_source.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "scripting/logging/http_thread.h"
#include "audio_layer/jack_peer.h"
#include "remote/fake_hid.h"
#include "remote/joystick_device.h"
#include "remote/mixer_actions.h"
#include "remote/sas_actions.h"
#include "remote/sas_remote.h"
#include "remote/sas_console.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/message_recorder.h"
#include "support/recording_http_server.h"
#include "support/temp_dir.h"

#include <SDL2/SDL.h>
#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace ondavera {
namespace {

using test::TTempDir;

// The modules the program loads, in their order: the list the README gives.
const std::vector<std::string> ProgramModules = {
    "Core",          "Playout",      "LayoutSkin",   "Scripting",    "CoreGUI",      "CoreRemote",   "CoreLogging", "BassAudio",     "BassASIO", "AutoCue",
    "Mixdown",       "BassStreaming", "SQLDatabases", "DBLite",      "DBPro",    "WindowsMixer",
    "WindowsMidi",   "WindowsJoystick", "IOWarrior",  "MiscDatabases",
    "RemObjects",    "DigAS",        "SAS",         "WMClient",      "DMAX",     "HTTP",
    "InpOut32",      "AudioFileTypes", "Regions",  "audimark",
};

// Binary mode keeps the "\r\n" line ends that the log file checks compare. A file that can't be
// opened gives an empty string, so a missing file shows up as a failed comparison, not as an
// exception.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Texts(const Ref<IStrings>& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->GetCount(); ++i) {
        texts.push_back(list->GetItem(i));
    }
    return texts;
}

// The program's own composition on a configuration folder, with the null audio output.
class CompositionTest : public ::testing::Test {
protected:
    // Runs once before the first test, as the composition serves each instance made later in this
    // process. The variable is set ahead of ComposeProgram so that it is in place for whatever is
    // set up there.
    static void SetUpTestSuite() {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        ComposeProgram();
    }

    // An MP3 of a second of tone with an ID3v2 tag of the title and artist.
    std::string Mp3(const std::string& name, const std::string& title, const std::string& artist) {
        // The WAV is an intermediate and stays beside the MP3. EXPECT is used because ASSERT can't
        // return from a function with a result: when a tool fails the test is marked as failed,
        // but the path is still returned.
        const std::string wav = dir_.Folder() + name + ".wav";
        const std::string mp3 = dir_.Folder() + name + ".mp3";
        // The length of one second matters to the notification test, whose script reports a stop
        // only from 0.9 s on.
        EXPECT_EQ(test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine",
                                 "440", "vol", "0.5"}),
                  0);
        EXPECT_EQ(test::RunTool({"lame", "--quiet", "-b", "64", "--id3v2-only", "--tt", title, "--ta", artist,
                                 wav, mp3}),
                  0);
        return mp3;
    }

    // Returns an initialized instance; the caller has to call Finalize. Tests that need
    // database.ini, logging.ini or remote.ini write them into the same folder before this call.
    Ref<IOndaveraInstance> Start(const std::string& settings) {
        // The stream is a temporary, destroyed at the end of this statement, so the settings are
        // flushed and closed before the instance is created.
        std::ofstream(dir_.Path() / "Ondavera.ini") << settings;
        Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance->Initialize();
        return instance;
    }

    // What a user does with the modules: imports, tags written back, a hook container.
    void UseTheModules(IInstanceData& instance, const std::string& song);
    // The own music database in a file: the song is added, found again and searched for.
    void UseTheOwnDatabase(IInstanceData& instance, const std::string& song);

    // GoogleTest makes a new fixture object for each test, so settings, databases and songs of one
    // test aren't seen by the next.
    TTempDir dir_;
};

TEST_F(CompositionTest, LoadsEveryModuleInOrderAndReadsFilesThroughThem) {
    const std::string song = Mp3("song", "Morning Song", "The Band");
    const std::string opener = Mp3("opener", "Hook Opener", "Station");
    // The own database in its local form, its files in the test's folder.
    const std::string library = dir_.Folder() + "library.db";
    {
        // The inner block drops this reference to the connection before the instance works on the
        // same file.
        Ref<IZConnection> c = DriverManager().GetConnection("zdbc:sqlite-3:" + library);
        RunScript(c, OndaveraDBResource("sql_schema_lite"));
        // The dbid has to agree with DatabaseID in database.ini below; it also forms the unique ID
        // "OndaveraDB:C0FFEE" under which UseTheOwnDatabase finds the library. The storage row
        // names the folder that holds the song.
        RunScript(c, "INSERT INTO config VALUES ('dbid', 'C0FFEE'), ('schemaversion', '11');\n"
                     "INSERT INTO storages VALUES (1, 'Test', '', '" + dir_.Folder() + "');\n");
    }
    // A SAM Broadcaster song list in an SQLite file beside it.
    const std::string songlist = dir_.Folder() + "sam.db";
    RunScript(DriverManager().GetConnection("zdbc:sqlite-3:" + songlist),
              "CREATE TABLE songlist (ID INTEGER, artist TEXT, title TEXT, filename TEXT, duration INTEGER, info TEXT, "
              "xfade TEXT);\nINSERT INTO songlist VALUES (7, 'The Band', 'Morning Song', '" + song +
                  "', 1000, '', 'c=250');\n");
    std::ofstream(dir_.Path() / "database.ini")
        << "[Database0]\nType=OndaveraDBLite\nDatabaseID=C0FFEE\nFilename=" << library << "\n"
        << "[Database1]\nType=SAM4\nProtocol=sqlite-3\nDatabase=" << songlist << "\n";
    Ref<IOndaveraInstance> instance = Start("[Repository]\nHookOpener=" + opener + "\n");

    // The module order is taken from the log that start-up leaves behind. Comparing the whole list
    // makes a missing, an additional and a swapped module fail alike.
    std::vector<std::string> loaded;
    Ref<ILogEntryList> entries = instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        const std::string text = entries->GetItem(i)->GetMessage();
        if (text.starts_with("Loading module ")) {
            loaded.push_back(text);
        }
    }
    std::vector<std::string> expected;
    for (const std::string& id : ProgramModules) {
        expected.push_back("Loading module " + id + "...");
    }
    EXPECT_EQ(loaded, expected);

    // The windows' commands for the default playlist and its two players, and the modes
    // "playout", "layout", "designer", "config" and "tag".
    const std::vector<std::string> commands = Texts(instance->GetCommandList());
    // These are samples, checked for presence alone, so new commands don't break the test. The
    // modes below are compared as a complete list in order.
    for (const char* command : {"PLAYER 1-2 LOAD", "PLAYLIST 1 GUIOPTION Backtiming ON/OFF", "BROWSER TOGGLE SELECT"}) {
        EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;
    }
    const TFactoryClassList modes = instance->GetFactory()->GetClasses(FactoryCategory::MainWindowClassCategory);
    std::vector<std::string> modeIDs;
    for (const Ref<IFactoryClass>& mode : modes) {
        modeIDs.push_back(mode->GetClassID());
    }
    EXPECT_EQ(modeIDs, (std::vector<std::string>{"playout", "layout", "designer", "config", "tag"}));

    // The factory goes with the instance: what it made is let go before.
    UseTheModules(*instance, song);
    // Runs after UseTheModules, so the song imported here already carries the comment and the mood
    // written into its tags. A failed ASSERT inside either helper leaves just that helper; the
    // test body carries on.
    UseTheOwnDatabase(*instance, song);

    // The connector of the SQL databases module reads its song list.
    Ref<IDatabase> sam = instance->GetDatabases()->FindByUniqueID("SAM4::" + songlist);
    ASSERT_TRUE(sam);
    EXPECT_EQ(sam->GetCaption(), "SAM Broadcaster v4 ()");
    sam->Connect();
    Ref<IPlaylist> found = instance->GetFactory()->CreatePlaylist();
    sam->SearchItems("morning", found);
    // Counted straight after the call, so this connector must have filled the list by the time
    // SearchItems returns. The search of the own database is waited for instead.
    ASSERT_EQ(found->GetCount(), 1);
    EXPECT_EQ(Query<IFilePlaylistItem>(found->GetItem(0))->GetFilename(), song);
    // The "c=250" of the xfade column arrives as the cue-in position: 250 times 10,000 counts
    // gives 2,500,000.
    EXPECT_EQ(found->GetItem(0)->GetCuePosition(ptCueIn).count(), 2'500'000);
    sam->Disconnect();
    instance->Finalize();
}

void CompositionTest::UseTheModules(IInstanceData& instance, const std::string& song) {
    // The MP3's own tags name the item.
    Ref<IFactory> factory = instance.GetFactory();
    // With AllFileImportTasks the tags are read during the import, so title and artist are there
    // without a further call.
    Ref<IFilePlaylistItem> item = Query<IFilePlaylistItem>(factory->CreatePlaylistItemFromFile(song, AllFileImportTasks));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetTitle(), "Morning Song");
    EXPECT_EQ(Texts(item->GetArtists()), std::vector<std::string>{"The Band"});

    // What the item keeps in the file's private tag comes back with the next import.
    item->SetComment("Played at dawn");
    // Added as one "name=value" text and read back by name: GetValue("Mood") gives "Calm".
    item->GetAttributes()->Add("Mood=Calm");
    item->GetFileTypeHandler()->WriteTags();
    // A second item made from the same path. Nothing is handed over from the first one, so the
    // comment and the mood must have travelled through the file; WriteTags therefore has to come
    // before this import.
    Ref<IPlaylistItem> again = factory->CreatePlaylistItemFromFile(song, AllFileImportTasks);
    EXPECT_EQ(again->GetTitle(), "Morning Song");
    EXPECT_EQ(again->GetComment(), "Played at dawn");
    EXPECT_EQ(again->GetAttributes()->GetValue("Mood"), "Calm");

    // A hook container starts with the repository's opener.
    Ref<IPlaylist> items = factory->CreateTemporaryPlaylist();
    items->Add(Ref<IInterface>(again));
    // One item goes in and two come out: the file named by HookOpener in the settings is put in
    // front, followed by the song.
    Ref<IContainerPlaylistItem> hooks = CreateHookContainer(instance, items);
    Ref<IPlaylist> hookList = hooks->GetPlaylist();
    ASSERT_EQ(hookList->GetCount(), 2);
    EXPECT_EQ(hookList->GetItem(0)->GetTitle(), "Hook Opener");
    EXPECT_EQ(hookList->GetItem(1)->GetTitle(), "Morning Song");
}

void CompositionTest::UseTheOwnDatabase(IInstanceData& instance, const std::string& song) {
    using namespace std::chrono_literals;
    std::vector<std::string> classes;
    for (const Ref<IFactoryClass>& c : instance.GetFactory()->GetClasses(FactoryCategory::IDatabase)) {
        classes.push_back(c->GetClassID() + ": " + c->GetClassDescription());
    }
    EXPECT_NE(std::find(classes.begin(), classes.end(), "OndaveraDBLite: OndaveraDB (local mode)"), classes.end());
    EXPECT_NE(std::find(classes.begin(), classes.end(), "OndaveraDBPro: OndaveraDB (network mode)"), classes.end());

    // The ID is built from the database's own ID and doesn't say whether the local or the network
    // mode serves it; here the OndaveraDBLite entry of database.ini does.
    Ref<IDatabase> database = instance.GetDatabases()->FindByUniqueID("OndaveraDB:C0FFEE");
    Ref<IOndaveraDB> own = Query<IOndaveraDB>(database);
    ASSERT_TRUE(own);
    database->Connect();
    ASSERT_EQ(database->GetState(), dsConnected);

    // The imported song goes into the library and is found by its file.
    Ref<IPlaylistItem> item = instance.GetFactory()->CreatePlaylistItemFromFile(song, AllFileImportTasks);
    // The option set is a bit mask indexed by the enumeration, so 1u << soAddItem is the set
    // holding just that option.
    own->SavePlaylistItemEx(item, TDBSaveOptions(1u << soAddItem), 0);
    Ref<IPlaylistItem> found = database->ReverseLookup(song);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetTitle(), "Morning Song");
    EXPECT_EQ(found->GetDatabase(), "OndaveraDB:C0FFEE");

    // A search by title fills the result list and ends with "SEARCH_DONE".
    Ref<IPlaylist> result = instance.GetFactory()->CreatePlaylist();
    // The search is already under way when it is returned, before an observer can be attached. It
    // may therefore end without the recorder hearing of it, which the wait below allows for.
    Ref<IDatabaseSearchHandler> search = database->SearchItems("morning", result);
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Ref<test::TMessageRecorder> recorder = MakeRef<test::TMessageRecorder>(&instance, test::TMessageRecorder::TKind::Sync);
    recorder->OnMessage([&](const Ref<IBaseMessage>& message) {
        if (message->GetMessageType() == "SEARCH_DONE") {
            // The flag changes under the mutex so that the waiting thread can't test it, miss the
            // notification and then sleep on.
            std::lock_guard lock(mutex);
            finished = true;
            done.notify_all();
        }
    });
    search->AddObserver(recorder->Handle());
    {
        std::unique_lock lock(mutex);
        // IsActive covers a search that ended before the observer was added: no message comes
        // then, but the first test of the condition already succeeds. Otherwise SEARCH_DONE wakes
        // the wait, and after 60 s it gives up and the expectation fails.
        EXPECT_TRUE(done.wait_for(lock, 60s, [&] { return finished || !search->IsActive(); }));
    }
    // The callback refers to the local mutex, condition and flag, so the observer is taken off
    // while they still exist.
    search->RemoveObserver(recorder->Handle());
    ASSERT_EQ(result->GetCount(), 1);
    EXPECT_EQ(Query<IFilePlaylistItem>(result->GetItem(0))->GetFilename(), song);

    // An hour from a template of one slot on the unsorted items plays the song.
    Ref<IDBTemplate> plan = own->CreateTemplate();
    Query<TDBTemplate>(plan)->AddSlot(0, false);
    // The template has to be saved first, because GeneratePlaylist takes what SaveTemplate returns
    // and not the template object. One slot yields one item, and the library holds a single song,
    // so the result is certain.
    Ref<IPlaylist> hour = own->GeneratePlaylist(own->SaveTemplate(0, plan));
    ASSERT_EQ(hour->GetCount(), 1);
    EXPECT_EQ(hour->GetItem(0)->GetTitle(), "Morning Song");

    // The exporter the database manager offers writes the library to the chosen file.
    const TFactoryClassList exporters = instance.GetFactory()->GetClasses(FactoryCategory::IDBExporter);
    ASSERT_EQ(exporters.size(), 1u);
    EXPECT_EQ(exporters[0]->GetClassDescription(), "CSV file");
    Ref<IDBExporter> exporter = Query<IDBExporter>(CreateObjectByClassID(&instance, exporters, "CSV"));
    ASSERT_TRUE(exporter);
    // A progress display that shows nothing. Cancelled has to answer false, or the export would be
    // told to stop.
    struct TProgress final : IExportProgress {
        void SetMaximum(int) override {}
        void SetStatus(const std::string&) override {}
        void Step() override {}
        bool Cancelled() override { return false; }
    } progress;
    const std::string csv = dir_.Folder() + "library.csv";
    // Replaces the exporter's dialogs: the first function answers with the file name, the second
    // runs the work on the spot with the silent progress. Both are static state of the exporter
    // and refer to locals of this function, so they are cleared again right after the export.
    TCSVDBExporter::SetInteraction({[&](const std::string&, const std::string&) { return std::optional(csv); },
                                    [&](const std::string&, const std::function<void(IExportProgress&)>& work) {
                                        work(progress);
                                    }});
    exporter->RunInteractively(own);
    TCSVDBExporter::SetInteraction({});
    std::ifstream exported(csv);
    std::string line;
    ASSERT_TRUE(std::getline(exported, line));
    // The very first line is already data, so the file has no header. The number is padded to
    // eight digits, title and artist are quoted, and the path follows without quotes.
    EXPECT_TRUE(line.starts_with("00000001,\"Morning Song\",\"The Band\"," + song + ",")) << line;
    database->Disconnect();
}

// Plays an item the way a player does: a source that logs, started and stopped.
void Play(IInstanceData& instance, const std::string& title, bool logged = true) {
    // A silence item needs no audio file, and the source below is built without an output device:
    // the start and stop reports are what counts.
    Ref<ISilencePlaylistItem> item = instance.GetFactory()->CreateSilencePlaylistItem();
    item->SetTitle(title);
    item->SetDuration(TTimeValue(600'000'000));
    if (!logged) {
        // The options are a local copy, so the change takes effect only once SetOptions hands it
        // back.
        TPlaylistItemOptions options = item->GetOptions();
        options.Include(pioNoLogging);
        item->SetOptions(options);
    }
    Ref<IAudioSource> source = item->BuildSource(nullptr, nullptr);
    TAudioSourceOptions options;
    // Set for the item that must stay out of the logs as well, so it is the item's pioNoLogging
    // that has to win over the source's asoLogging.
    options.Include(asoLogging);
    source->SetOptions(options);
    // Stopped at once instead of playing for its duration; that still gives one start and one stop
    // to log.
    source->Start();
    source->Stop();
    // The source reports from a thread of its own: done before the station goes off air.
    ASSERT_TRUE(instance.GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
}

TEST_F(CompositionTest, LogsWhatGoesOnAirToFilesAndWebServers) {
    test::TRecordingHttpServer web;
    const std::string folder = dir_.Folder();
    // The four interfaces differ in what they prove: a file that is overwritten, a file named by
    // the day with start and stop lines, a web request with a parameter, and an SQL statement
    // filled with title and artist. Those without a stop format or statement are expected to
    // record the start alone.
    std::ofstream(dir_.Path() / "logging.ini")
        << "[LogInterface0]\nType=File\nFilename=" << folder << "nowplaying.txt\nOverwrite=on\n"
        << "StartFormat=%a - %b\n"
        << "[LogInterface1]\nType=File\nFilename=" << folder << "play-%Y%M%D.log\nStartFormat=start %b\n"
        << "StopFormat=stop %b\n"
        << "[LogInterface2]\nType=HTTPGET\nBaseURL=" << web.Url("/np") << "\nParam0=title\nValue0=%b\n"
        << "[LogInterface3]\nType=Database\nURL=sqlite-3:" << folder << "plays.db\n"
        << "StartStatement=INSERT INTO plays (title, artist) VALUES (%b, %a)\n";
    // StartStatement just inserts, so the table has to exist before anything goes on air.
    DriverManager().GetConnection("zdbc:sqlite-3:" + folder + "plays.db")->CreateStatement()->Execute(
        "CREATE TABLE plays (title TEXT, artist TEXT)");
    Ref<IOndaveraInstance> instance = Start("");
    ASSERT_EQ(instance->GetLogger()->GetLogInterfaces()->GetCount(), 4);
    // What the log interfaces page offers, in the order the modules registered it.
    std::vector<std::string> kinds;
    for (const Ref<IFactoryClass>& kind : instance->GetFactory()->GetClasses(FactoryCategory::ILogInterface)) {
        kinds.push_back(kind->GetClassID() + ": " + kind->GetClassDescription());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"File: Log file", "Database: SQL Database", "HTTPGET: HTTP GET",
                                               "Shoutcast: Shoutcast", "Icecast2: Icecast2"}));

    // On air; an item not to be logged; off air, where the default settings log nothing.
    instance->SetOnAir(true);
    Play(*instance, "On Air Song");
    Play(*instance, "Hidden", false);
    instance->SetOnAir(false);
    Play(*instance, "Off Air");
    ASSERT_TRUE(instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
    // Web requests run on threads the dispatcher doesn't count, so they need a wait of their own.
    // It comes second because the messages finished above are what start them.
    THTTPRequestThreads::Global().WaitUntilIdle();

    // The item has no artist, so "%a - %b" begins with an empty text and leaves " - On Air Song".
    // As the file is overwritten, an entry for "Hidden" or "Off Air" would have replaced this one.
    EXPECT_EQ(ReadText(dir_.Path() / "nowplaying.txt"), " - On Air Song\r\n");
    std::vector<std::string> days;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        // The date in the name makes it unknown here, so the file is found by its prefix. The
        // hyphen keeps plays.db out, and comparing the whole list shows that there is just one
        // such file.
        if (entry.path().filename().string().starts_with("play-")) {
            days.push_back(ReadText(entry.path()));
        }
    }
    EXPECT_EQ(days, std::vector<std::string>{"start On Air Song\r\nstop On Air Song\r\n"});

    const auto requests = web.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Spaces in the title are percent-encoded, as a query string requires.
    EXPECT_EQ(requests[0].target, "/np?title=On%20Air%20Song");

    Ref<IZResultSet> plays = DriverManager()
                                 .GetConnection("zdbc:sqlite-3:" + folder + "plays.db")
                                 ->CreateStatement()
                                 ->ExecuteQuery("SELECT title, artist FROM plays");
    ASSERT_TRUE(plays->Next());
    // Columns count from 1, in the order of the SELECT: title, then artist.
    EXPECT_EQ(plays->GetString(1), "On Air Song");
    EXPECT_EQ(plays->GetString(2), "");
    // A second row would mean that the unlogged or the off-air item reached the database.
    EXPECT_FALSE(plays->Next());
    instance->Finalize();
}

// The console remote of the settings, enabled as the engine enables the remotes, on a console
// listening on loopback; a console action made by the factory goes out through it.
TEST_F(CompositionTest, AConsoleRemoteOfTheSettingsCarriesTheConsoleActions) {
    // The server exists before the settings are written, because its port goes into remote.ini.
    test::TSASConsoleServer server;
    std::ofstream(dir_.Path() / "remote.ini") << "[Remote0]\nType=IPSAS\nHost=127.0.0.1\nPort=" << server.Port()
                                              << "\n";
    Ref<IOndaveraInstance> instance = Start("");
    Ref<IRemoteController> remotes = instance->GetRemoteController();
    ASSERT_EQ(remotes->GetCount(), 1);
    // Enabling is what makes the remote connect, so Accept comes after it; the first frame of a
    // new connection is a reset without data.
    remotes->SetEnabled(true);
    test::TSASConsole& console = server.Accept();
    EXPECT_EQ(console.WaitFrames(1)[0], (test::TSASConsole::TFrame{SAS_RESET, ""}));

    Ref<IAction> action = Query<IAction>(CreateObjectByClassID(
        instance.get(), instance->GetFactory()->GetClasses(FactoryCategory::IAction), "SASSetGPIOn"));
    ASSERT_TRUE(action);
    Query<ISASSetGPIAction>(action)->SetNumber(2);
    action->Execute(0, 0);
    // The braces make a list of characters, so the data is the two bytes 1 and 1, not a single
    // repeated character.
    const test::TSASConsole::TFrame gpi{SAS_SET_GPI, std::string{1, 1}};
    // Other frames may arrive ahead of the expected one, so each round asks for one more, starting
    // at 2 because the reset was the first. When fewer arrive than asked for, the wait has given
    // up, and the expectation fails on the last frame instead of looping on.
    for (std::size_t count = 2;; ++count) {
        const auto frames = console.WaitFrames(count);
        if (frames.size() < count || frames.back() == gpi) {
            EXPECT_EQ(frames.back(), gpi);
            break;
        }
    }
    remotes->SetEnabled(false);
    EXPECT_TRUE(console.WaitClosed());
    // The action came from the instance's factory, so the reference is dropped before Finalize.
    action = nullptr;
    instance->Finalize();
}

// A script file run by a RUNSCRIPT command and by the RunScript action: it reads the settings,
// imports a song through the factory and writes an XML file.
TEST_F(CompositionTest, ScriptsRunFromCommandsAndActionsReachTheProgram) {
    const std::string song = Mp3("song", "Morning Song", "The Band");
    const std::string out = dir_.Folder() + "station.xml";
    const std::string script = dir_.Folder() + "station.vqs";
    // The attribute "name" proves access to the settings: its default 'none' would end up in the
    // XML if the value weren't found. The attribute "song" passes through the factory and a cast
    // to IFilePlaylistItem.
    std::ofstream(script) << R"(
var
  Doc: IXMLDocument;
  Item: IPlaylistItem;
begin
  Doc := CreateXMLDoc;
  Doc.SetDocumentElement(Doc.CreateElement('Station'));
  Doc.GetDocumentElement.SetAttribute('name', Config.ReadString(ccMain, 'Station', 'Name', 'none'));
  Item := Factory.CreatePlaylistItemFromFile(')" << song << R"(', AllFileImportTasks);
  Doc.GetDocumentElement.SetAttribute('song', (Item as IFilePlaylistItem).GetFilename);
  Doc.Save(')" << out << R"(', ofFlat);
  SystemLog('station written');
end.
)";
    Ref<IOndaveraInstance> instance = Start("[Station]\nName=Onda Uno\n");
    instance->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + script);
    // The command is carried out through the dispatcher, so the XML can be read only once that is
    // idle.
    ASSERT_TRUE(instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
    EXPECT_NE(ReadText(out).find("<Station name=\"Onda Uno\" song=\"" + song + "\"/>"), std::string::npos)
        << ReadText(out);

    // Removed so that the file's existence further down can come from the action alone and not
    // from the first run.
    std::filesystem::remove(out);
    Ref<IAction> action = Query<IAction>(CreateObjectByClassID(
        instance.get(), instance->GetFactory()->GetClasses(FactoryCategory::IAction), "RunScript"));
    ASSERT_TRUE(action);
    Query<IStringAction>(action)->SetData(script);
    action->Execute(0, 0);
    // Checked without a wait, so the action has to run the script to its end before Execute
    // returns.
    EXPECT_TRUE(std::filesystem::exists(out));

    int written = 0;
    Ref<ILogEntryList> entries = instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        written += entries->GetItem(i)->GetMessage() == "station written" ? 1 : 0;
    }
    // One line from the command and one from the action: more or fewer means a run was repeated or
    // lost.
    EXPECT_EQ(written, 2);
    action = nullptr;
    instance->Finalize();
}

// A notification script of the settings, loaded by the playout engine, hears a song played under
// automation in real time on the null output: its start and, after the song's end, its stop.
TEST_F(CompositionTest, ANotificationScriptHearsASongPlayedUnderAutomation) {
    THeadlessUiExecutor window;
    // Window work needs a thread that runs it, and here this one takes the place of a user
    // interface. The executor is set before the instance starts and is a local object, so it is
    // withdrawn at the end, once its thread has been joined.
    SetUiExecutor(&window);
    std::thread windowThread([&] { window.Run(); });
    const std::string song = Mp3("song", "Morning Song", "The Band");
    const std::string script = dir_.Folder() + "events.vqs";
    // The stop handler logs only when t is at least 0.9 s. The song lasts one second, so a
    // premature stop leaves no line and the wait below runs into its deadline.
    std::ofstream(script) << R"(
procedure OnPlayerStart(p, i: integer); begin SystemLog(Format('started %d %d', [p, i])); end;
procedure OnPlayerStop(p, i: integer; t: TTimeValue);
begin
  if t >= SecondsToTimeValue(0.9) then SystemLog(Format('stopped %d %d', [p, i]));
end;
procedure OnCartwallShow; begin SystemLog('stopped by the cart wall'); end;
begin end.
)";
    Ref<IOndaveraInstance> instance = Start("[NotificationScripts]\nItem0=" + script + "\n");
    Ref<TPlaybackEngine> engine(MakeRef<TPlaybackEngine>(instance.get(), dir_.Folder()));
    // Initialize comes before the playback control is fetched. Controls are indexed from 0 while
    // commands count playlists from 1, so control 0 is the one "AUTOMATION 1" addresses; the
    // script is given numbers from 0 too, hence "started 0 0".
    engine->Initialize();
    Ref<TPlaybackControl> control = engine->GetPlaybackControlObject(0);
    // Imported with an empty set of tasks: the song just has to play, and no tag is checked here.
    control->Add(Ref<IInterface>(instance->GetFactory()->CreatePlaylistItemFromFile(song, TFileImportTasks())));
    instance->GetRemoteController()->ExecuteCommand("AUTOMATION 1 ON;AUTOMATION 1 PLAY");
    auto heard = [&] {
        std::vector<std::string> lines;
        Ref<ILogEntryList> entries = instance->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            const std::string text = entries->GetItem(i)->GetMessage();
            // The cart wall's line begins with "stopped " as well, so this one filter collects all
            // three texts the script can log.
            if (text.starts_with("started ") || text.starts_with("stopped ")) {
                lines.push_back(text);
            }
        }
        return lines;
    };
    // One minute shared by both waits of this test, not a minute for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // An idle dispatcher doesn't mean the song is over, as it plays in real time, so the log is
    // polled until both lines are there.
    while (heard().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(heard(), (std::vector<std::string>{"started 0 0", "stopped 0 0"}));
    // The windows' plug-in hears the cart wall shown.
    instance->GetMessageDispatcher()->BroadcastMessage(MakeMessage("CARTWALL_SHOW"));
    while (heard().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(heard(), (std::vector<std::string>{"started 0 0", "stopped 0 0", "stopped by the cart wall"}));
    // Taken down in the reverse order of the start: the engine, then the instance, then the window
    // thread. Messages the engine left behind are worked off before the references go, and window
    // work can still run while the instance is finalized.
    engine->Finalize();
    instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1));
    control = nullptr;
    engine = nullptr;
    instance->Finalize();
    window.Quit();
    windowThread.join();
    SetUiExecutor(nullptr);
}

// Waits (a minute at most) until the station's on-air state is `value`: device input travels
// through threads of its own before any queue sees it.
bool OnAirBecomes(IOndaveraInstance& instance, bool value) {
    // Polls and returns at once when the state already holds, so a true result shows a change only
    // if the opposite state was seen before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (instance.GetOnAir() != value) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        instance.GetMessageDispatcher()->WaitUntilIdle(std::chrono::seconds(1));
        // WaitUntilIdle comes back immediately when nothing is queued; the pause keeps the loop
        // from spinning while the input is still on a device thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The device remotes of the settings switch the station on and off air: a MIDI controller on a
// JACK server, a joystick and an IO-Warrior board; a mute action of the factory mutes the
// sound card's master line (a PulseAudio null sink here).
TEST_F(CompositionTest, DeviceRemotesDriveTheStationAndTheMixerActionMutesTheCard) {
    oa::test::JackPeer jack(48000, 256, 2, {}, true);
    ASSERT_TRUE(jack.up());
    ::setenv("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    // Created after the variables are set, because a JACK client chooses its server when it opens.
    // The second variable keeps it from starting a server of its own if the test's can't be
    // reached.
    RtMidiOut keys(RtMidi::UNIX_JACK, "Keys");
    keys.openVirtualPort("out");

    // The result is dropped on purpose here; the list is read again once the virtual pad is
    // attached.
    JoystickList();
    SDL_VirtualJoystickDesc desc{};
    // SDL rejects a description whose version doesn't match. Fields not set below stay zero from
    // the braces, so the pad has buttons but no axes or hats.
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.nbuttons = 4;
    desc.name = "Studio Buttons";
    const int padIndex = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(padIndex, 0);
    SDL_Joystick* pad = SDL_JoystickOpen(padIndex);
    std::string padID;
    for (const TJoystickInfo& info : JoystickList()) {
        // Keeps the value found so far when the name differs. The GUID isn't known beforehand and
        // is needed for JoystickID in the settings.
        padID = info.name == "Studio Buttons" ? info.guid : padID;
    }

    auto hid = std::make_shared<test::TFakeHid>();
    hid->Install(hid);
    // The serial number matches the one in remote.ini, which is how the remote picks this board.
    // The returned string identifies the board in the calls on the fake further down.
    const std::string board = hid->Plug(0x07C0, 0x1501, "00001A2B", 3, 3);

    // MIDI messages are given as hexadecimal bytes: 903C7F is note-on, key 60, velocity 127, the
    // same bytes as noteOn below. Joystick buttons count from 1 here and from 0 in SDL, so Down1
    // answers to button 0.
    std::ofstream(dir_.Path() / "remote.ini")
        << "[Remote0]\nType=MIDI\nDevice=0\nMessage0=903C7F\nAction0=ON AIR\nMessage1=803C00\nAction1=OFF AIR\n"
        << "[Remote1]\nType=Joystick\nJoystickID=" << padID << "\nProductName=Studio Buttons\nDown1=ON AIR\n"
        << "Up1=OFF AIR\n"
        << "[Remote2]\nType=IOWarrior\nSerial=00001A2B\nOn0=ON AIR\nOff0=OFF AIR\n";
    Ref<IOndaveraInstance> instance = Start("");
    Ref<IRemoteController> remotes = instance->GetRemoteController();
    ASSERT_EQ(remotes->GetCount(), 3);
    EXPECT_EQ(remotes->GetItem(1)->GetCaption(), "Joystick/Gamepad (Studio Buttons)");
    EXPECT_EQ(remotes->GetItem(2)->GetCaption(), "IO-Warrior (00001A2B)");
    remotes->SetEnabled(true);

    // The server joins the ports at a cycle of its own: the first key is played until heard.
    std::vector<unsigned char> noteOn = {0x90, 0x3C, 0x7F};
    std::vector<unsigned char> noteOff = {0x80, 0x3C, 0x00};
    // Up to 3000 rounds of 20 ms, about a minute. Repeating the key does no harm, because "ON AIR"
    // sets the state and doesn't toggle it.
    for (int i = 0; i < 3000 && !instance->GetOnAir(); ++i) {
        keys.sendMessage(&noteOn);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(OnAirBecomes(*instance, true));
    // A server without real-time scheduling can drop a late client's cycle: sent until heard.
    for (int i = 0; i < 3000 && instance->GetOnAir(); ++i) {
        keys.sendMessage(&noteOff);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(OnAirBecomes(*instance, false));

    // The virtual button is changed under SDL's joystick lock, since joystick input is processed
    // on another thread. The station is off air again after each device, so the next switch-on is
    // the work of the device just used.
    SDL_LockJoysticks();
    SDL_JoystickSetVirtualButton(pad, 0, SDL_PRESSED);
    SDL_UnlockJoysticks();
    EXPECT_TRUE(OnAirBecomes(*instance, true));
    SDL_LockJoysticks();
    SDL_JoystickSetVirtualButton(pad, 0, SDL_RELEASED);
    SDL_UnlockJoysticks();
    EXPECT_TRUE(OnAirBecomes(*instance, false));

    // A cleared bit means an active pin: 0xFE has bit 0 low, which triggers On0, and 0xFF releases
    // it and triggers Off0.
    ASSERT_TRUE(hid->Report(board, std::string{'\xFE', '\xFF'}));
    EXPECT_TRUE(OnAirBecomes(*instance, true));
    ASSERT_TRUE(hid->Report(board, std::string{'\xFF', '\xFF'}));
    EXPECT_TRUE(OnAirBecomes(*instance, false));

    // A user's script lights a lamp on the board's pin 3 through the IO-Warrior unit.
    const std::string lamp = dir_.Folder() + "lamp.vqs";
    std::ofstream(lamp) << "begin IOWarriorRemote(0).SetPort(3, True); end.\n";
    remotes->ExecuteCommand("RUNSCRIPT " + lamp);
    ASSERT_TRUE(instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
    ASSERT_FALSE(hid->Written(board).empty());
    // Outputs are active low as well: 0xF7 is 1111 0111, so bit 3 alone is low and lights pin 3.
    // The leading zero byte comes ahead of the pin data. The check above makes sure there is a
    // last report to look at.
    EXPECT_EQ(hid->Written(board).back(), (std::string{'\x00', '\xF7', '\xFF'}));

    test::TPulseServer pulse;
    ASSERT_TRUE(pulse.Start());
    Ref<IAction> mute = Query<IAction>(CreateObjectByClassID(
        instance.get(), instance->GetFactory()->GetClasses(FactoryCategory::IAction), "MuteMixer"));
    ASSERT_TRUE(mute);
    // The value -1 selects the master line, so the sink's own mute state changes; pactl then reads
    // it from the server and not from the action.
    Query<IBaseMixerAction>(mute)->SetSource(-1);
    mute->Execute(0, 0);
    EXPECT_EQ(pulse.Pactl({"get-sink-mute", "null"}), "Mute: yes\n");
    mute = nullptr;

    remotes->SetEnabled(false);
    // Disabling the remotes has to close the board, not just ignore its reports.
    EXPECT_FALSE(hid->Open(board));
    instance->Finalize();
    // The fake backend and the virtual pad are removed after Finalize, when the remotes that used
    // them are gone.
    SetHidBackend(nullptr);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(padIndex);
}


TEST_F(CompositionTest, FolderITunesAndAudimarkLibrariesServeTheirItems) {
    namespace fs = std::filesystem;
    const fs::path music = dir_.Path() / "music";
    fs::create_directories(music / "b");
    const std::string song = (music / "b" / "song.mp3").string();
    // Just the MP3 moves into a subfolder of the library. This shows that subfolders are scanned,
    // and the WAV left outside can't add a second item to the search.
    fs::rename(Mp3("song", "Morning Song", "The Band"), song);
    const std::string library = dir_.Folder() + "iTunes Music Library.xml";
    // The playlist refers to the track by its ID 5, and the location is a file URL that has to
    // come back as the plain path. The name "Dawn" differs from the title in the file's tags on
    // purpose, so the check can tell which of the two was used.
    std::ofstream(library) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Tracks</key><dict>"
                              "<key>5</key><dict><key>Track ID</key><integer>5</integer><key>Name</key><string>Dawn"
                              "</string><key>Total Time</key><integer>1000</integer><key>Location</key><string>"
                              "file://localhost" << song << "</string></dict></dict><key>Playlists</key><array><dict>"
                              "<key>Name</key><string>Ondavera-2009-03-14-07</string><key>Playlist Items</key><array>"
                              "<dict><key>Track ID</key><integer>5</integer></dict></array></dict></array></dict></plist>";
    std::ofstream(dir_.Path() / "database.ini") << "[Database0]\nType=OnTheFly\nDirectory=" << music.string()
                                                << "\n[Database1]\nType=iTunes\nMusicLibrary=" << library
                                                << "\n[Database2]\nType=audimark\nUser=alice\n";
    // The stand-in of the audimark client library, with one radio whose block is the song.
    void* fake = dlopen(FAKE_AUDIMARK_PATH, RTLD_NOW);
    ASSERT_TRUE(fake);
    const std::string block = ReadText(song);
    const std::int32_t radio = 3;
    const char* radioName = "Spot Radio";
    // dlsym returns an untyped pointer, so each cast has to repeat the exact C signature of the
    // function; the compiler can't notice a mismatch.
    reinterpret_cast<void (*)(int, const std::int32_t*, const char* const*)>(dlsym(fake, "fake_set_radios"))(
        1, &radio, &radioName);
    reinterpret_cast<void (*)(std::int32_t, const void*, std::int32_t, std::int32_t, int, std::int32_t)>(
        dlsym(fake, "fake_set_block"))(radio, block.data(), static_cast<std::int32_t>(block.size()), 1000, 1, 1);
    Ref<IOndaveraInstance> instance = Start(std::string("[audimark]\nLibrary=") + FAKE_AUDIMARK_PATH + "\n");
    const auto connected = [&](const std::string& id) {
        Ref<IDatabase> database = instance->GetDatabases()->FindByUniqueID(id);
        EXPECT_TRUE(database) << id;
        // A database may already be connected when the instance has started, so Connect is called
        // only where it is needed. The lambda returns a value and can't use ASSERT, which is why
        // callers test the result themselves.
        if (database && database->GetState() != dsConnected) {
            database->Connect();
        }
        return database;
    };

    // The folder: its song found by the title of its tags, the library kept in the folder.
    Ref<IDatabase> folder = connected("OnTheFly: " + music.string());
    ASSERT_TRUE(folder);
    Ref<IPlaylist> found = instance->GetFactory()->CreatePlaylist();
    folder->SearchItems("morning", found);
    ASSERT_EQ(found->GetCount(), 1);
    EXPECT_EQ(Query<IFilePlaylistItem>(found->GetItem(0))->GetFilename(), song);
    EXPECT_TRUE(fs::exists(music / "OnTheFlyCache.vqp"));

    // The iTunes library: the playlist of an hour.
    Ref<IDatabase> itunes = connected("iTunes:" + library);
    ASSERT_TRUE(itunes);
    // The hour is part of the playlist's name: "Ondavera-2009-03-14-07" answers to 14 March 2009,
    // 7:00.
    Ref<IPlaylist> hour = itunes->GetPlaylist(EncodeDateTime(2009, 3, 14, 7, 0, 0, 0));
    ASSERT_EQ(hour->GetCount(), 1);
    // The title comes from the iTunes library; the file's own tag says "Morning Song".
    EXPECT_EQ(hour->GetItem(0)->GetTitle(), "Dawn");
    EXPECT_EQ(Query<IFilePlaylistItem>(hour->GetItem(0))->GetFilename(), song);

    // The audimark account: the radio's block plays from memory on the output and is reported.
    Ref<IDatabase> spots = connected("audimark:alice");
    ASSERT_TRUE(spots);
    reinterpret_cast<void (*)(std::int32_t)>(dlsym(fake, "fake_fire"))(1);
    // The fake delivers on its own time, so its work is awaited before the search looks for the
    // radio's item.
    reinterpret_cast<void (*)()>(dlsym(fake, "fake_wait_idle"))();
    Ref<IPlaylist> ads = instance->GetFactory()->CreatePlaylist();
    spots->SearchItems("audimark", ads);
    ASSERT_EQ(ads->GetCount(), 1);
    Ref<IPlaylistItem> ad = ads->GetItem(0);
    EXPECT_EQ(ad->GetTitle(), "Spot Radio");
    EXPECT_EQ(ad->GetItemType(), pitAdvertising);
    // Unlike the silence items of the logging test, this source gets an audio device, the
    // instance's first one, so the block really goes through the output.
    Ref<IAudioSource> source = ad->BuildSource(instance->GetAudioDevices()->GetItem(0), nullptr);
    ASSERT_TRUE(source);
    TAudioSourceOptions options;
    options.Include(asoLogging);
    source->SetOptions(options);
    source->Start();
    source->Stop();
    ASSERT_TRUE(instance->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
    char registered[128] = {};
    // The buffer is zeroed and its size passed along. One entry, beginning with the radio's ID 3,
    // shows that the single play was reported once.
    reinterpret_cast<int (*)(char*, int)>(dlsym(fake, "fake_registered"))(registered, sizeof registered);
    EXPECT_STREQ(registered, "3:Ondavera native;");
    // Source, item and list are dropped before the instance is finalized, and the library is
    // closed last, after the program has finished with it.
    source = nullptr;
    ad = nullptr;
    ads = nullptr;
    instance->Finalize();
    dlclose(fake);
}

} // namespace
} // namespace ondavera
