#include "app/composition.h"

#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/container_routines.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "remote/sas_actions.h"
#include "remote/sas_remote.h"
#include "remote/sas_console.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace ondavera {
namespace {

using test::TTempDir;

// The modules the program loads, in their order: the list the README gives.
const std::vector<std::string> ProgramModules = {
    "Core",          "CoreRemote",   "BassAudio", "BassASIO", "AutoCue",       "Mixdown",
    "BassStreaming", "SQLDatabases", "DBLite",    "DBPro",    "MiscDatabases", "RemObjects",
    "DigAS",         "SAS",          "WMClient",  "DMAX",     "InpOut32",      "AudioFileTypes",
    "Regions",
};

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
    static void SetUpTestSuite() {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        ComposeProgram();
    }

    // An MP3 of a second of tone with an ID3v2 tag of the title and artist.
    std::string Mp3(const std::string& name, const std::string& title, const std::string& artist) {
        const std::string wav = dir_.Folder() + name + ".wav";
        const std::string mp3 = dir_.Folder() + name + ".mp3";
        EXPECT_EQ(test::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine",
                                 "440", "vol", "0.5"}),
                  0);
        EXPECT_EQ(test::RunTool({"lame", "--quiet", "-b", "64", "--id3v2-only", "--tt", title, "--ta", artist,
                                 wav, mp3}),
                  0);
        return mp3;
    }

    Ref<IOndaveraInstance> Start(const std::string& settings) {
        std::ofstream(dir_.Path() / "Ondavera.ini") << settings;
        Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance->Initialize();
        return instance;
    }

    // What a user does with the modules: imports, tags written back, a hook container.
    void UseTheModules(IInstanceData& instance, const std::string& song);

    TTempDir dir_;
};

TEST_F(CompositionTest, LoadsEveryModuleInOrderAndReadsFilesThroughThem) {
    const std::string song = Mp3("song", "Morning Song", "The Band");
    const std::string opener = Mp3("opener", "Hook Opener", "Station");
    Ref<IOndaveraInstance> instance = Start("[Repository]\nHookOpener=" + opener + "\n");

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

    // The factory goes with the instance: what it made is let go before.
    UseTheModules(*instance, song);
    instance->Finalize();
}

void CompositionTest::UseTheModules(IInstanceData& instance, const std::string& song) {
    // The MP3's own tags name the item.
    Ref<IFactory> factory = instance.GetFactory();
    Ref<IFilePlaylistItem> item = Query<IFilePlaylistItem>(factory->CreatePlaylistItemFromFile(song, AllFileImportTasks));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetTitle(), "Morning Song");
    EXPECT_EQ(Texts(item->GetArtists()), std::vector<std::string>{"The Band"});

    // What the item keeps in the file's private tag comes back with the next import.
    item->SetComment("Played at dawn");
    item->GetAttributes()->Add("Mood=Calm");
    item->GetFileTypeHandler()->WriteTags();
    Ref<IPlaylistItem> again = factory->CreatePlaylistItemFromFile(song, AllFileImportTasks);
    EXPECT_EQ(again->GetTitle(), "Morning Song");
    EXPECT_EQ(again->GetComment(), "Played at dawn");
    EXPECT_EQ(again->GetAttributes()->GetValue("Mood"), "Calm");

    // A hook container starts with the repository's opener.
    Ref<IPlaylist> items = factory->CreateTemporaryPlaylist();
    items->Add(Ref<IInterface>(again));
    Ref<IContainerPlaylistItem> hooks = CreateHookContainer(instance, items);
    Ref<IPlaylist> hookList = hooks->GetPlaylist();
    ASSERT_EQ(hookList->GetCount(), 2);
    EXPECT_EQ(hookList->GetItem(0)->GetTitle(), "Hook Opener");
    EXPECT_EQ(hookList->GetItem(1)->GetTitle(), "Morning Song");
}

} // namespace
} // namespace ondavera

namespace ondavera {
namespace {

// The console remote of the settings, enabled as the engine enables the remotes, on a console
// listening on loopback; a console action made by the factory goes out through it.
TEST_F(CompositionTest, AConsoleRemoteOfTheSettingsCarriesTheConsoleActions) {
    test::TSASConsoleServer server;
    std::ofstream(dir_.Path() / "remote.ini") << "[Remote0]\nType=IPSAS\nHost=127.0.0.1\nPort=" << server.Port()
                                              << "\n";
    Ref<IOndaveraInstance> instance = Start("");
    Ref<IRemoteController> remotes = instance->GetRemoteController();
    ASSERT_EQ(remotes->GetCount(), 1);
    remotes->SetEnabled(true);
    test::TSASConsole& console = server.Accept();
    EXPECT_EQ(console.WaitFrames(1)[0], (test::TSASConsole::TFrame{SAS_RESET, ""}));

    Ref<IAction> action = Query<IAction>(CreateObjectByClassID(
        instance.get(), instance->GetFactory()->GetClasses(FactoryCategory::IAction), "SASSetGPIOn"));
    ASSERT_TRUE(action);
    Query<ISASSetGPIAction>(action)->SetNumber(2);
    action->Execute(0, 0);
    const test::TSASConsole::TFrame gpi{SAS_SET_GPI, std::string{1, 1}};
    for (std::size_t count = 2;; ++count) {
        const auto frames = console.WaitFrames(count);
        if (frames.size() < count || frames.back() == gpi) {
            EXPECT_EQ(frames.back(), gpi);
            break;
        }
    }
    remotes->SetEnabled(false);
    EXPECT_TRUE(console.WaitClosed());
    action = nullptr;
    instance->Finalize();
}

} // namespace
} // namespace ondavera
