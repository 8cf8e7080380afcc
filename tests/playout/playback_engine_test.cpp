// The playback engine on fake outputs: what Initialize builds and Finalize ends, the list of
// the players that sound, the standard event lists, the notification scripts and the desktop
// files.

#include "playout/player_fixtures.h"

#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/text/range_errors.h"
#include "core/text/utils.h"
#include "core/log/logger.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "playout/cart_wall_control.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "support/log_texts.h"

#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace ondavera::test {
namespace {

std::mutex scriptJournalMutex;
std::vector<std::string> scriptJournal;

void Note(const std::string& entry) {
    std::lock_guard lock(scriptJournalMutex);
    scriptJournal.push_back(entry);
}

std::vector<std::string> TakeScriptJournal() {
    std::lock_guard lock(scriptJournalMutex);
    return std::exchange(scriptJournal, {});
}

// A notification script that notes what it is asked to do; a file whose name holds "bad"
// does not compile.
class TJournalScript final : public TInstanceObject, public virtual INotificationScript {
public:
    ONDAVERA_CLASS_ID("JournalScript")
    using TInstanceObject::TInstanceObject;
    void LoadFromFile(const std::string& FileName) override {
        file_ = FileName;
        Note("load " + FileName);
    }
    void Compile() override {
        if (file_.find("bad") != std::string::npos) {
            throw EOndavera("[Error] (1:1): Syntax error");
        }
        Note("compile " + file_);
    }
    void Shutdown() override { Note("shutdown " + file_); }

private:
    std::string file_;
};

class PlaybackEngineTest : public PlayerTest {
protected:
    PlaybackEngineTest() {
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_.get()));
        clients_ = Ref<IClientList>(MakeRef<TClientList>());
        instance_.SetClients(clients_);
        instance_.extensions = TStringsAdapter::Create();
        TakeScriptJournal();
    }
    ~PlaybackEngineTest() override {
        if (engine_) {
            engine_->Finalize();
        }
        Settle();
        engine_ = nullptr;
        Settle();
        instance_.SetClients(nullptr);
        instance_.SetLogger(nullptr);
    }

    void Start() {
        engine_ = MakeRef<TPlaybackEngine>(&instance_, dir_.Folder());
        engine_->Initialize();
        Settle();
    }
    TBasePlaybackControl& Control(int index) { return *engine_->GetPlaybackControlObject(index); }
    TPlayerControl& Player(int playlist, int index) { return *Control(playlist).GetPlayer(index); }
    Ref<IPlaylistItem> Item(int playlist, const std::string& title, TTimeValue startNext = Ms(8000)) {
        Ref<IFilePlaylistItem> item = NewItem(Ms(0), Ms(9000));
        item->SetTitle(title);
        item->SetFilename(title + ".wav");
        item->SetCuePosition(ptStartNext, startNext);
        Control(playlist).Add(Ref<IInterface>(item));
        return Ref<IPlaylistItem>(item);
    }
    // The active players as "playlist-player" (cart players as "cart-n").
    std::vector<std::string> Active() {
        std::vector<std::string> names;
        for (TPlayerControl* player : engine_->GetActivePlayers().Snapshot()) {
            names.push_back((player->GetPlayerType() == ptCartPlayer ? std::string("cart")
                                                                      : std::to_string(player->GetPlaybackControlIndex())) +
                            "-" + std::to_string(player->GetIndex()));
        }
        return names;
    }
    std::vector<std::string> Logged(TLogCategory category) { return LogTexts(*logger_, category); }
    void WriteFile(const std::string& name, const std::string& text) {
        std::ofstream(dir_.Path() / name, std::ios::binary) << text;
    }

    Ref<TLogger> logger_;
    Ref<IClientList> clients_;
    Ref<TPlaybackEngine> engine_;
};

// 0, 1 and 3 playlists: the controls and their players, the cart wall when it is enabled, the
// engine as a client of the instance and the remote commands on while it runs; Finalize ends
// all of it.
TEST_F(PlaybackEngineTest, InitializeAndFinalizeWithZeroOneAndThreePlaylists) {
    struct TCase {
        int playlists;
        bool cartWall;
        std::vector<int> players;
        int carts;
    };
    const TCase cases[] = {
        {0, false, {}, 0},
        {1, false, {2}, 0},
        {3, true, {2, 1, 4}, 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.playlists);
        config_->WriteInteger("Ondavera", "General", "PlaylistCount", c.playlists);
        config_->WriteOnOff("Ondavera", "Cartwall", "Enabled", c.cartWall);
        config_->WriteInteger("Ondavera", "Playlist1", "PlayerCount", 1);
        config_->WriteInteger("Ondavera", "Playlist2", "PlayerCount", 4);
        Start();
        ASSERT_EQ(engine_->GetPlaybackControlCount(), c.playlists);
        for (int i = 0; i < c.playlists; ++i) {
            EXPECT_EQ(engine_->GetPlayerCount(i), c.players[static_cast<std::size_t>(i)]);
            EXPECT_EQ(Control(i).GetIndex(), i);
            EXPECT_TRUE(SameObject(engine_->GetPlaybackControl(i), engine_->GetPlaybackControlObject(i)));
        }
        EXPECT_THROW(engine_->GetPlaybackControl(c.playlists), ERangeError);
        EXPECT_THROW(engine_->GetPlayerCount(-1), ERangeError);
        EXPECT_EQ(engine_->GetCartPlayerCount(), c.carts);
        EXPECT_EQ(static_cast<bool>(engine_->GetCartwallControl()), c.cartWall);
        ASSERT_EQ(clients_->GetCount(), 1);
        EXPECT_TRUE(SameObject(clients_->GetItem(0), Ref<IEngine>(engine_.get())));
        EXPECT_TRUE(remote_->GetEnabled());
        EXPECT_FALSE(engine_->GetModified());
        std::vector<std::string> expected{"Starting Engine...", "Initializing Players..."};
        if (c.cartWall) {
            expected.push_back("Initializing Cartwall...");
        }
        EXPECT_EQ(Logged(lcStatus), expected);

        engine_->Finalize();
        EXPECT_EQ(engine_->GetPlaybackControlCount(), 0);
        EXPECT_EQ(engine_->GetCartPlayerCount(), 0);
        EXPECT_EQ(clients_->GetCount(), 0);
        EXPECT_FALSE(remote_->GetEnabled());
        EXPECT_EQ(engine_->GetActivePlayers().GetCount(), 0);
        engine_ = nullptr;
        Settle();
        logger_->GetEntries()->Clear();
    }
}

// "MP4 m4a" adds ".mp4" and ".m4a"; a doubled blank adds nothing of its own.
TEST_F(PlaybackEngineTest, ExtraFileExtensions) {
    config_->WriteString("Ondavera", "Options", "ExtraFileExtensions", "MP4 m4a  Ogg");
    Start();
    EXPECT_EQ(instance_.extensions->GetText(), ".mp4\r\n.m4a\r\n.ogg\r\n");
}

// Player 2 started after player 1 comes first; its pause (a stop message) takes it out; the
// end of player 1 leaves the list empty. A stop of an unknown player type is logged.
TEST_F(PlaybackEngineTest, ActivePlayersMostRecentFirst) {
    Start();
    TBasePlaybackControl& control = Control(0);
    Item(0, "A");
    Item(0, "B");
    control.SetAutomation(true);
    control.AutomationPlay();
    Settle();
    EXPECT_EQ(Active(), std::vector<std::string>{"0-0"});
    SourceOf(Player(0, 0))->PlayTo(Ms(8000));
    Settle();
    ASSERT_EQ(Player(0, 1).GetState(), psPlaying);
    EXPECT_EQ(Active(), (std::vector<std::string>{"0-1", "0-0"}));
    control.SetAutomation(false);
    Settle();
    Player(0, 1).DoPause();
    Settle();
    EXPECT_EQ(Active(), std::vector<std::string>{"0-0"});
    SourceOf(Player(0, 0))->PlayTo(Ms(10000));
    Settle();
    EXPECT_EQ(Active(), std::vector<std::string>{});
    EXPECT_TRUE(Logged(lcError).empty()) << Logged(lcError).front();
}

// One player under automation: at each start-next point the playing source goes to the
// liquidator and the same player is reloaded and started. It never sends a stop for the old
// item, yet it is listed once, and it leaves the list when the last item ends.
TEST_F(PlaybackEngineTest, ActivePlayersAcrossSinglePlayerHandOvers) {
    Start();
    TBasePlaybackControl& control = Control(0);
    TPlaybackControlOptions options = control.GetOptions();
    options.Include(plcoAutomationSinglePlayer);
    control.SetOptions(options);
    Item(0, "A");
    Item(0, "B");
    Item(0, "C");
    control.SetAutomation(true);
    control.AutomationPlay();
    Settle();
    for (const char* title : {"B", "C"}) {
        SCOPED_TRACE(title);
        SourceOf(Player(0, 0))->PlayTo(Ms(8000));
        Settle();
        ASSERT_EQ(Player(0, 0).GetItem()->GetTitle(), title);
        ASSERT_EQ(Player(0, 0).GetState(), psPlaying);
        EXPECT_EQ(Active(), std::vector<std::string>{"0-0"});
    }
    SourceOf(Player(0, 0))->PlayTo(Ms(10000));
    Settle();
    EXPECT_EQ(Active(), std::vector<std::string>{});
}

// Assist, A linked to B: at A's start-next point A's source goes to the liquidator and B starts
// in the same player, which sends no stop for A. The player is listed once, before the one
// started earlier, and C's player joins in front of it.
TEST_F(PlaybackEngineTest, ActivePlayersAcrossALinkHandOver) {
    Start();
    TPlaylistItemOptions linked;
    linked.Include(pioLinked);
    Ref<IPlaylistItem> a = Item(0, "A");
    a->SetOptions(linked);
    Item(0, "B");
    Item(0, "C");
    Settle();
    ASSERT_EQ(Player(0, 0).GetItem()->GetTitle(), "A");
    ASSERT_EQ(Player(0, 1).GetItem()->GetTitle(), "C");
    Player(0, 0).Start();
    Settle();
    SourceOf(Player(0, 0))->PlayTo(Ms(8000));
    Settle();
    ASSERT_EQ(Player(0, 0).GetItem()->GetTitle(), "B");
    ASSERT_EQ(Player(0, 0).GetState(), psPlaying);
    EXPECT_EQ(Active(), std::vector<std::string>{"0-0"});
    Player(0, 1).Start();
    Settle();
    EXPECT_EQ(Active(), (std::vector<std::string>{"0-1", "0-0"}));
    SourceOf(Player(0, 0))->PlayTo(Ms(10000));
    Settle();
    EXPECT_EQ(Active(), std::vector<std::string>{"0-1"});
}

// A player closed while it sounds leaves the list at once; a cart player is listed like the
// others.
TEST_F(PlaybackEngineTest, ActivePlayersCloseWhilePlayingAndCarts) {
    config_->WriteOnOff("Ondavera", "Cartwall", "Enabled", true);
    Start();
    Item(0, "A");
    Control(0).PlayerAutoLoad(0, false);
    Settle();
    Player(0, 0).Start();
    Settle();
    Ref<ICartWallControl> wall = engine_->GetCartwallControl();
    ICartPlayerControl& cart = *wall->GetPlayerControl(1);
    cart.Open(Ref<IPlaylistItem>(NewItem()));
    Settle();
    cart.Start();
    Settle();
    EXPECT_EQ(Active(), (std::vector<std::string>{"cart-1", "0-0"}));
    Player(0, 0).DoClose();
    Settle();
    EXPECT_EQ(Active(), std::vector<std::string>{"cart-1"});
    cart.Stop();
    Settle();
    EXPECT_EQ(Active(), std::vector<std::string>{});
}

// While another thread holds playlist 2 (as a long clear or load does), the engine still
// hears its players and those of playlist 1: a player of playlist 1 that starts is listed at
// once, and the closed player of playlist 2 leaves nothing waiting for the lock.
TEST_F(PlaybackEngineTest, FindsAMessagesPlayerWhileAnotherThreadHoldsItsPlaylist) {
    config_->WriteInteger("Ondavera", "General", "PlaylistCount", 2);
    Start();
    Item(0, "A");
    Item(1, "X");
    Settle();
    ASSERT_EQ(Player(1, 0).GetState(), psLoaded);
    ASSERT_EQ(Player(0, 0).GetState(), psLoaded);

    std::promise<void> held;
    std::promise<void> release;
    // Taken now: the engine's own lock may be what a thread waits for meanwhile.
    TPlayerControl& starting = Player(0, 0);
    TBasePlaybackControl& second = Control(1);
    TPlayerControl& closed = Player(1, 0);
    std::thread holder([&] {
        UpdateScope update(second);
        // Its state change goes to the engine while the playlist stays held.
        closed.DoClose();
        held.set_value();
        release.get_future().wait();
        update.End();
    });
    held.get_future().wait();
    starting.Start();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Active().empty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Active(), std::vector<std::string>{"0-0"});
    release.set_value();
    holder.join();
    Settle();
    EXPECT_EQ(Active(), std::vector<std::string>{"0-0"});
}

// The event list a playlist starts with: its own key first, then standard<n>.vqe of the root
// folder, then standard.vqe.
TEST_F(PlaybackEngineTest, StandardEventListFallbackChain) {
    const std::string root = dir_.Folder();
    EXPECT_EQ(FindStandardEventList(*config_, root, 1), "");
    WriteFile("standard.vqe", "<EventList/>");
    EXPECT_EQ(FindStandardEventList(*config_, root, 1), root + "standard.vqe");
    WriteFile("standard1.vqe", "<EventList/>");
    EXPECT_EQ(FindStandardEventList(*config_, root, 1), root + "standard1.vqe");
    EXPECT_EQ(FindStandardEventList(*config_, root, 0), root + "standard.vqe");
    config_->WriteString("Ondavera", "Playlist1", "DefaultEventList", "/elsewhere/events.vqe");
    EXPECT_EQ(FindStandardEventList(*config_, root, 1), "/elsewhere/events.vqe");
}

// Scripts load and compile in order; one that fails is logged and left out; none is loaded
// without a script class; all are shut down at Finalize.
TEST_F(PlaybackEngineTest, NotificationScripts) {
    config_->WriteString("Ondavera", "NotificationScripts", "Item0", "one.vqs");
    config_->WriteString("Ondavera", "NotificationScripts", "Item1", "bad.vqs");
    config_->WriteString("Ondavera", "NotificationScripts", "Item2", "two.vqs");
    config_->WriteString("Ondavera", "NotificationScripts", "Item4", "after-the-gap.vqs");
    Start();
    EXPECT_EQ(engine_->GetNotificationScriptCount(), 0);
    ASSERT_EQ(Logged(lcError).size(), 3u);
    EXPECT_EQ(Logged(lcError)[0].rfind("Error loading one.vqs: ", 0), 0u) << Logged(lcError)[0];
    engine_->Finalize();
    engine_ = nullptr;
    logger_->GetEntries()->Clear();

    instance_.Factory().RegisterClass(FactoryCategory::INotificationScript, TInstanceObject::GetFactoryClass<TJournalScript>());
    Start();
    EXPECT_EQ(engine_->GetNotificationScriptCount(), 2);
    EXPECT_EQ(Logged(lcInfo), (std::vector<std::string>{"one.vqs is loaded", "two.vqs is loaded"}));
    EXPECT_EQ(Logged(lcError),
              std::vector<std::string>{"Error loading bad.vqs: [Error] (1:1): Syntax error"});
    engine_->Finalize();
    EXPECT_EQ(engine_->GetNotificationScriptCount(), 0);
    EXPECT_EQ(TakeScriptJournal(),
              (std::vector<std::string>{"load one.vqs", "compile one.vqs", "load bad.vqs", "load two.vqs",
                                        "compile two.vqs", "shutdown one.vqs", "shutdown two.vqs"}));
}

// A desktop: the root with its version attributes, one element per playlist, the cart wall
// only with the option of the file's kind. It reloads into a new engine item for item.
TEST_F(PlaybackEngineTest, DesktopSaveAndReload) {
    RegisterCoreClasses(instance_.Factory());
    config_->WriteInteger("Ondavera", "General", "PlaylistCount", 2);
    config_->WriteOnOff("Ondavera", "Cartwall", "Enabled", true);
    Start();
    Item(0, "A");
    Item(0, "B");
    Item(1, "C");
    const std::string desktop = dir_.Folder() + "show.vqd";
    engine_->SaveDesktopAs(desktop);
    EXPECT_EQ(engine_->GetDesktopFilename(), desktop);
    Ref<IXMLDocument> document = LoadXMLDocument(desktop);
    Ref<IXMLElement> root = document->GetDocumentElement();
    EXPECT_EQ(root->GetNodeName(), "Ondavera");
    EXPECT_EQ(root->GetAttribute("Version"), "5");
    EXPECT_EQ(root->GetAttribute("ProgramVersion"), GetVersionString(true, true));
    std::vector<std::string> names;
    for (Ref<IXMLNode> child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
        names.push_back(child->GetNodeName());
    }
    // The default options save the cart wall with templates only.
    EXPECT_EQ(names, (std::vector<std::string>{"PlaybackControl", "PlaybackControl"}));

    const std::string templateFile = dir_.Folder() + "standard.VQT";
    engine_->SaveDesktopAs(templateFile);
    EXPECT_EQ(engine_->GetDesktopFilename(), templateFile);
    EXPECT_TRUE(FindChildElement(Ref<IXMLNode>(LoadXMLDocument(templateFile)->GetDocumentElement()), "CartWall"));
    Ref<ICartWallControl> wall = engine_->GetCartwallControl();
    TCartwallControlOptions options = wall->GetOptions();
    options.Exclude(cwcoSaveWithTemplate);
    options.Include(cwcoSaveWithDesktop);
    wall->SetOptions(options);
    engine_->SaveDesktopAs(templateFile);
    EXPECT_FALSE(FindChildElement(Ref<IXMLNode>(LoadXMLDocument(templateFile)->GetDocumentElement()), "CartWall"));
    engine_->SaveDesktop();
    EXPECT_TRUE(FindChildElement(Ref<IXMLNode>(LoadXMLDocument(desktop)->GetDocumentElement()), "CartWall") ==
                nullptr);
    engine_->Finalize();
    engine_ = nullptr;
    Settle();

    // A new engine: the desktop replaces what the playlists held.
    Start();
    Item(0, "Z");
    // Loads that are under way hold their items; loaded ones give them up.
    Settle();
    engine_->LoadDesktop(desktop);
    EXPECT_EQ(engine_->GetDesktopFilename(), desktop);
    auto titles = [&](int playlist) {
        std::vector<std::string> result;
        for (int i = 0; i < Control(playlist).GetCount(); ++i) {
            result.push_back(Query<IPlaylistItem>(Control(playlist).GetListItem(i))->GetTitle());
        }
        return result;
    };
    EXPECT_EQ(titles(0), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(titles(1), std::vector<std::string>{"C"});

    // A template leaves no desktop file name behind.
    engine_->LoadDesktop(templateFile);
    EXPECT_EQ(engine_->GetDesktopFilename(), "");
    try {
        engine_->SaveDesktop();
        ADD_FAILURE() << "saved without a name";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Desktop filename is not set.");
    }

    engine_->SetModified(true);
    Settle();
    engine_->NewDesktop();
    EXPECT_EQ(Control(0).GetCount(), 0);
    EXPECT_EQ(Control(1).GetCount(), 0);
    EXPECT_FALSE(engine_->GetModified());
}

// Three playlist elements into an engine of two: the third is left alone. Elements of other
// names are skipped.
TEST_F(PlaybackEngineTest, DesktopWithMorePlaylistsThanTheEngine) {
    RegisterCoreClasses(instance_.Factory());
    config_->WriteInteger("Ondavera", "General", "PlaylistCount", 2);
    Start();
    Item(0, "One");
    Item(1, "Two");
    const std::string two = dir_.Folder() + "two.vqd";
    engine_->SaveDesktopAs(two);
    // The first playlist's element once more at the end, with a browsers element between.
    Ref<IXMLDocument> document = LoadXMLDocument(two);
    Ref<IXMLElement> root = document->GetDocumentElement();
    Ref<IXMLNode> first = root->GetFirstChild();
    std::string text = document->SaveToString(TOutputFormat::ofNone);
    const std::size_t end = text.rfind("</Ondavera>");
    text.insert(end, "<Browsers/>" + first->GetXML());
    WriteFile("three.vqd", text);
    Control(0).Clear();
    Control(1).Clear();
    Item(0, "Z");
    Settle();
    engine_->LoadDesktop(dir_.Folder() + "three.vqd");
    ASSERT_EQ(Control(0).GetCount(), 1);
    ASSERT_EQ(Control(1).GetCount(), 1);
    EXPECT_EQ(Query<IPlaylistItem>(Control(0).GetListItem(0))->GetTitle(), "One");
    EXPECT_EQ(engine_->GetDesktopFilename(), dir_.Folder() + "three.vqd");
    EXPECT_EQ(Query<IPlaylistItem>(Control(1).GetListItem(0))->GetTitle(), "Two");
}

// A file that does not parse: "Error opening", and nothing changed. A save that cannot be
// written raises, keeps the old file and the desktop file name.
TEST_F(PlaybackEngineTest, DesktopFailures) {
    Start();
    Item(0, "A");
    WriteFile("broken.vqd", "<Ondavera><PlaybackControl>");
    const std::string broken = dir_.Folder() + "broken.vqd";
    try {
        engine_->LoadDesktop(broken);
        ADD_FAILURE() << "loaded a broken file";
    } catch (const EOndavera& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error opening " + broken + ": XML Error", 0), 0u) << e.what();
    }
    EXPECT_EQ(Control(0).GetCount(), 1);
    EXPECT_EQ(engine_->GetDesktopFilename(), "");

    const std::string desktop = dir_.Folder() + "show.vqd";
    engine_->SaveDesktopAs(desktop);
    const std::string saved = LoadXMLDocument(desktop)->GetXML();
    Item(0, "B");
    EXPECT_THROW(engine_->SaveDesktopAs(dir_.Folder() + "missing/show.vqd"), EOndavera);
    EXPECT_EQ(engine_->GetDesktopFilename(), desktop);
    // A folder in the file's place cannot be replaced.
    std::filesystem::create_directory(dir_.Path() / "taken.vqd");
    EXPECT_THROW(engine_->SaveDesktopAs(dir_.Folder() + "taken.vqd"), EOndavera);
    EXPECT_EQ(engine_->GetDesktopFilename(), desktop);
    EXPECT_EQ(LoadXMLDocument(desktop)->GetXML(), saved);
}

// A desktop is read whole before anything changes: one that fails in its second playlist or
// in its cart wall leaves every playlist, every cart and the desktop file name as they were.
TEST_F(PlaybackEngineTest, ADesktopThatFailsPartWayChangesNothing) {
    // Carts read their stacks into playlists of the model.
    InstallModelObjects();
    RegisterCoreClasses(instance_.Factory());
    config_->WriteInteger("Ondavera", "General", "PlaylistCount", 2);
    config_->WriteOnOff("Ondavera", "Cartwall", "Enabled", true);
    Start();
    Ref<ICartWallControl> wall = engine_->GetCartwallControl();
    TCartwallControlOptions options = wall->GetOptions();
    options.Include(cwcoSaveWithDesktop);
    wall->SetOptions(options);
    Item(0, "A");
    Item(1, "B");
    Ref<IFilePlaylistItem> jingle = NewItem();
    jingle->SetTitle("Jingle");
    wall->GetPlayerControl(0)->Open(Ref<IPlaylistItem>(jingle));
    const std::string desktop = dir_.Folder() + "show.vqd";
    engine_->SaveDesktopAs(desktop);
    const std::string text = LoadXMLDocument(desktop)->SaveToString(TOutputFormat::ofNone);
    // The class of the first item after `after` (and after the element it names) made unknown.
    auto broken = [&](const std::string& name, const std::string& after, int skip) {
        std::size_t at = 0;
        for (int i = 0; i <= skip; ++i) {
            at = text.find(after, at + 1);
        }
        const std::size_t cls = text.find("Class=\"", at);
        EXPECT_NE(cls, std::string::npos) << text;
        std::string changed = text;
        changed.replace(cls, 7, "Class=\"NoSuchClass");
        WriteFile(name, changed);
        return dir_.Folder() + name;
    };
    const std::string inSecondPlaylist = broken("second.vqd", "<PlaybackControl", 1);
    const std::string inCartWall = broken("carts.vqd", "<CartWall", 0);

    Control(0).Clear();
    Item(0, "X");
    Control(1).Clear();
    Item(1, "Y");
    Settle();
    auto titles = [&](int playlist) {
        std::vector<std::string> result;
        for (int i = 0; i < Control(playlist).GetCount(); ++i) {
            result.push_back(Query<IPlaylistItem>(Control(playlist).GetListItem(i))->GetTitle());
        }
        return result;
    };
    // A player may have loaded "A" before the clear, which then keeps it: the lists as they
    // stand now are what a failed load must leave.
    const std::vector<std::string> before0 = titles(0);
    const std::vector<std::string> before1 = titles(1);
    ASSERT_EQ(before0.back(), "X");
    ASSERT_EQ(before1.back(), "Y");
    for (const std::string& file : {inSecondPlaylist, inCartWall}) {
        SCOPED_TRACE(file);
        try {
            engine_->LoadDesktop(file);
            ADD_FAILURE() << "loaded";
        } catch (const EOndavera& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error opening " + file + ": ", 0), 0u) << e.what();
        }
        EXPECT_EQ(titles(0), before0);
        EXPECT_EQ(titles(1), before1);
        ASSERT_TRUE(wall->GetPlayerControl(0)->GetItem());
        EXPECT_EQ(wall->GetPlayerControl(0)->GetItem()->GetTitle(), "Jingle");
        EXPECT_EQ(engine_->GetDesktopFilename(), desktop);
    }
    // The whole desktop still loads.
    engine_->LoadDesktop(desktop);
    EXPECT_EQ(titles(0), std::vector<std::string>{"A"});
    EXPECT_EQ(titles(1), std::vector<std::string>{"B"});
}

// Initialize loads each playlist's standard event list by the fallback chain; a broken one
// is logged and the next playlist goes on. Finalize saves them with plcoAutoSaveEvents, each
// under its own number.
TEST_F(PlaybackEngineTest, StandardEventListsLoadAndSave) {
    config_->WriteInteger("Ondavera", "General", "PlaylistCount", 3);
    const std::string event =
        "<EventList><Event><Description>Hourly</Description></Event></EventList>";
    WriteFile("standard.vqe", event);
    WriteFile("standard0.vqe", "<EventList>");
    Start();
    ASSERT_EQ(Logged(lcError).size(), 1u);
    EXPECT_EQ(Logged(lcError)[0].rfind("Error loading event list: ", 0), 0u) << Logged(lcError)[0];
    EXPECT_EQ(Control(0).GetEventList()->GetCount(), 0);
    EXPECT_EQ(Control(1).GetEventList()->GetCount(), 1);
    EXPECT_EQ(Control(2).GetEventList()->GetCount(), 1);
    TPlaybackControlOptions options = Control(2).GetOptions();
    options.Exclude(plcoAutoSaveEvents);
    Control(2).SetOptions(options);
    engine_->Finalize();
    engine_ = nullptr;
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "standard0.vqe"));
    EXPECT_EQ(LoadXMLDocument(dir_.Folder() + "standard1.vqe")->GetDocumentElement()->GetNodeName(), "EventList");
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "standard2.vqe"));
}

// The engine's handler changes the list while other threads read it, as the progress panel
// does: every read sees a whole list, each player listed at most once.
TEST(ActivePlayerListTest, ReadersOnOtherThreadsSeeAWholeList) {
    TActivePlayerList list;
    // Only their addresses are listed.
    std::array<char, 4> players{};
    const auto player = [&](int i) { return reinterpret_cast<TPlayerControl*>(&players[static_cast<std::size_t>(i)]); };
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                ++reads;
                const std::vector<TPlayerControl*> seen = list.Snapshot();
                EXPECT_LE(seen.size(), players.size());
                for (std::size_t a = 0; a < seen.size(); ++a) {
                    for (std::size_t b = a + 1; b < seen.size(); ++b) {
                        EXPECT_NE(seen[a], seen[b]);
                    }
                }
                EXPECT_LT(list.IndexOf(player(0)), static_cast<int>(players.size()));
                if (list.GetCount() > 0) {
                    try {
                        list.GetItem(0);
                    } catch (const EListError&) {
                        // Emptied between the two reads.
                    }
                }
            }
        });
    }
    // The writer goes on until the readers have read often enough while it wrote.
    for (int round = 0; round < 2000 || reads.load() < 2000; ++round) {
        list.InsertFirst(player(round % 4));
        list.InsertFirst(player((round + 1) % 4));
        list.Remove(player((round + 2) % 4));
        if (round % 100 == 99) {
            list.Clear();
        }
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}

} // namespace
} // namespace ondavera::test
