// A playlist in assist mode and under command texts on fake outputs: link chains, automatic
// loading, history trimming, the playlist's commands, its events and its desktop element.

#include "playout/player_fixtures.h"

#include "core/lists/xml_storage.h"
#include "core/log/logger.h"
#include "core/object/message_queue.h"
#include "playlist/items/break_item.h"
#include "playlist/actions/core_actions.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "playout/playback_control.h"

#include <fstream>

namespace ondavera::test {
namespace {

class PlaybackAssistTest : public PlayerTest {
protected:
    PlaybackAssistTest() {
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_.get()));
        RegisterCoreClasses(instance_.Factory());
        InstallModelObjects();
        config_->WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 100);
    }
    ~PlaybackAssistTest() override {
        Settle();
        control_ = nullptr;
        Settle();
        instance_.SetLogger(nullptr);
    }

    void Create(int index = 0) {
        control_ = MakeRef<TPlaybackControl>(&instance_, index);
        remote_->AddObserver(recorder_->Handle());
    }
    Ref<IPlaylistItem> Item(const std::string& title, TPlaylistItemOptions options = {}) {
        Ref<IFilePlaylistItem> item = NewItem(Ms(0), Ms(9000));
        item->SetTitle(title);
        item->SetFilename(title + ".wav");
        item->SetCuePosition(ptStartNext, Ms(8000));
        item->SetOptions(options);
        control_->Add(Ref<IInterface>(item));
        return Ref<IPlaylistItem>(item);
    }
    TPlayerControl& Player(int index) { return *control_->GetPlayer(index); }
    std::string TitleIn(int index) {
        Ref<IPlaylistItem> item = Player(index).GetItem();
        return item ? item->GetTitle() : "";
    }
    void SetPlayerOptions(TPlayerControlOptions options) {
        for (int i = 0; i < control_->GetPlayerCount(); ++i) {
            Player(i).SetOptions(options);
        }
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (int i = 0; i < control_->GetCount(); ++i) {
            titles.push_back(control_->GetItem(i)->GetTitle());
        }
        return titles;
    }
    void Execute(const std::string& text) {
        remote_->ExecuteCommand(text);
        Settle();
    }
    std::vector<std::string> Logged(TLogCategory category) {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = logger_->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetCategory() == category) {
                texts.push_back(entries->GetItem(i)->GetMessage());
            }
        }
        return texts;
    }
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = (dir_.Path() / name).string();
        std::ofstream(path) << content;
        return path;
    }

    Ref<TLogger> logger_;
    Ref<TPlaybackControl> control_;
};

TPlaylistItemOptions Linked() {
    TPlaylistItemOptions options;
    options.Include(pioLinked);
    return options;
}

// A is linked to B: the players load A and C (B is played by the chain and cannot be opened by
// hand); at A's start-next point A goes to the history and the liquidator, and B starts in
// A's player.
TEST_F(PlaybackAssistTest, LinkChainPlaysTheFollowerInTheSamePlayer) {
    Create();
    Ref<IPlaylistItem> a = Item("A", Linked());
    Ref<IPlaylistItem> b = Item("B");
    Item("C");
    Settle();
    EXPECT_EQ(TitleIn(0), "A");
    EXPECT_EQ(TitleIn(1), "C");
    EXPECT_TRUE(b->GetStatus().Contains(pisInLinkChain));
    EXPECT_FALSE(a->GetStatus().Contains(pisInLinkChain));
    bool accept = true;
    Player(1).CanOpen(b, accept);
    EXPECT_FALSE(accept);

    Player(0).Start();
    Settle();
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    Ref<TFakeCueableSource> first = SourceOf(Player(0));
    first->PlayTo(Ms(8000));
    Settle();
    EXPECT_TRUE(a->GetHistoryFlag());
    EXPECT_EQ(TitleIn(0), "B");
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    EXPECT_EQ(TitleIn(1), "C");
    EXPECT_EQ(control_->Liquidator().GetSourceCount(), 1);

    // Unlinking: the chain status goes.
    Ref<IPlaylistItem> d = Item("D", Linked());
    Ref<IPlaylistItem> e = Item("E");
    Settle();
    EXPECT_TRUE(e->GetStatus().Contains(pisInLinkChain));
    d->SetOptions({});
    Settle();
    EXPECT_FALSE(e->GetStatus().Contains(pisInLinkChain));
}

// A follower held by another player is taken over by the chain when that player ended or failed
// on it: that player lets it go, and the follower plays on in the linked item's player. While
// the other player still plays it, the chain waits and cuts nothing off.
TEST_F(PlaybackAssistTest, LinkTakesTheFollowerFromAPlayerThatEndedOrFailedOnIt) {
    const struct {
        const char* name;
        TPlayerState holder;
        bool taken;
    } cases[] = {
        {"ended", psEOF, true},
        {"failed", psError, true},
        {"playing", psPlaying, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        TPlayerControlOptions options = Player(0).GetOptions();
        options.Exclude(poAutoUnloadEOF);
        options.Exclude(poAutoStopOnEOF);
        SetPlayerOptions(options);
        // A share that was away while the second player loaded B.
        playback_->failingFile = c.holder == psError ? "B.wav" : "";
        Ref<IPlaylistItem> a = Item("A");
        Ref<IPlaylistItem> b = Item("B");
        Settle();
        ASSERT_EQ(TitleIn(1), "B");
        playback_->failingFile.clear();
        if (c.holder != psError) {
            Player(1).Start();
            Settle();
        }
        if (c.holder == psEOF) {
            SourceOf(Player(1))->PlayTo(Ms(10000));
            Settle();
        }
        ASSERT_EQ(Player(1).GetState(), c.holder);
        ASSERT_FALSE(b->GetHistoryFlag());

        a->SetOptions(Linked());
        Settle();
        Player(0).Start();
        Settle();
        SourceOf(Player(0))->PlayTo(Ms(8000));
        Settle();
        EXPECT_EQ(a->GetHistoryFlag(), c.taken);
        EXPECT_EQ(TitleIn(0), c.taken ? "B" : "A");
        EXPECT_EQ(Player(0).GetState(), psPlaying);
        if (c.taken) {
            EXPECT_NE(TitleIn(1), "B");
        } else {
            EXPECT_EQ(TitleIn(1), "B");
            EXPECT_EQ(Player(1).GetState(), psPlaying);
        }
        control_ = nullptr;
        Settle();
    }
}

// At its end a player with poAutoUnloadEOF flags its item as played and closes; otherwise
// poAutoStopOnEOF takes it back to its start; with neither it stays at the end.
TEST_F(PlaybackAssistTest, AtTheEndAPlayerUnloadsResetsOrStaysByItsOptions) {
    const struct {
        const char* name;
        bool unload;
        bool reset;
        TPlayerState state;
        bool played;
    } cases[] = {
        {"unload", true, true, psEmpty, true},
        {"reset", false, true, psLoaded, false},
        {"neither", false, false, psEOF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        TPlayerControlOptions options = Player(0).GetOptions();
        options.Exclude(poAutoLoad);
        options.Exclude(poAutoUnloadEOF);
        options.Exclude(poAutoStopOnEOF);
        if (c.unload) {
            options.Include(poAutoUnloadEOF);
        }
        if (c.reset) {
            options.Include(poAutoStopOnEOF);
        }
        SetPlayerOptions(options);
        Ref<IPlaylistItem> a = Item("A");
        {
            UpdateScope update(*control_);
            Player(0).DoOpen(a, false);
            update.End();
        }
        Settle();
        Player(0).Start();
        Settle();
        Ref<TFakeCueableSource> source = SourceOf(Player(0));
        source->PlayTo(Ms(10000));
        Settle();
        EXPECT_EQ(Player(0).GetState(), c.state);
        EXPECT_EQ(a->GetHistoryFlag(), c.played);
        if (c.state == psLoaded) {
            EXPECT_EQ(source->GetPosition(), Ms(0));
        }
        Settle();
        control_ = nullptr;
        Settle();
    }
}

// With poAutoLoadSingle only one player is loaded at a time: the second one loads once the
// first one plays.
TEST_F(PlaybackAssistTest, AutoLoadSingleLoadsOnePlayerAtATime) {
    Create();
    TPlayerControlOptions options = Player(0).GetOptions();
    options.Include(poAutoLoadSingle);
    SetPlayerOptions(options);
    playback_->CloseGate();
    Item("A");
    Item("B");
    playback_->AwaitWaitingBuilds(1);
    EXPECT_EQ(Player(0).GetState(), psLoading);
    EXPECT_EQ(Player(1).GetState(), psEmpty);
    playback_->OpenGate();
    Settle();
    EXPECT_EQ(TitleIn(0), "A");
    EXPECT_EQ(Player(1).GetState(), psEmpty);
    Player(0).Start();
    Settle();
    EXPECT_EQ(TitleIn(1), "B");
    EXPECT_EQ(Player(1).GetState(), psLoaded);
}

// Without poAutoLoadSingle both players load, one per pass, in list order.
TEST_F(PlaybackAssistTest, AutoLoadFillsThePlayersInListOrder) {
    Create();
    Item("A");
    Item("B");
    Item("C");
    Settle();
    EXPECT_EQ(TitleIn(0), "A");
    EXPECT_EQ(TitleIn(1), "B");
}

// A load on demand of an item whose source cannot be built disables the item and takes the
// next one.
TEST_F(PlaybackAssistTest, AutoLoadDisablesAnItemThatFails) {
    Create();
    TPlayerControlOptions options = Player(0).GetOptions();
    options.Exclude(poAutoLoad);
    SetPlayerOptions(options);
    playback_->failingFile = "D.wav";
    Ref<IPlaylistItem> d = Item("D");
    Item("E");
    Settle();
    EXPECT_EQ(Player(0).GetState(), psEmpty);
    EXPECT_TRUE(control_->PlayerAutoLoad(0, false));
    Settle();
    EXPECT_TRUE(d->GetDisabled());
    EXPECT_EQ(TitleIn(0), "E");
    EXPECT_FALSE(control_->PlayerAutoLoad(1, false));
}

// Max history count 3: after five items were played the two oldest are deleted.
TEST_F(PlaybackAssistTest, HistoryKeepsTheNewestPlayedItems) {
    config_->WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 3);
    Create();
    for (const char* title : {"1", "2", "3", "4", "5", "6"}) {
        Item(title);
    }
    Settle();
    for (int i = 0; i < 5; ++i) {
        Ref<IPlaylistItem> item;
        for (int j = 0; j < control_->GetCount() && !item; ++j) {
            if (!control_->GetItem(j)->GetHistoryFlag()) {
                item = control_->GetItem(j);
            }
        }
        control_->MoveToHistory(item);
        Settle();
    }
    EXPECT_EQ(Titles(), (std::vector<std::string>{"3", "4", "5", "6"}));
}

// Non-playable items at the top of the unplayed part go to the history, except those marked
// to stay; the walk ends at the first playable item.
TEST_F(PlaybackAssistTest, NonPlayableCleanUpStopsAtThePlayableItem) {
    Create();
    TPlaybackControlOptions options = control_->GetOptions();
    options.Include(plcoCleanUpNonPlayables);
    options.Exclude(plcoCleanUpHistory);
    control_->SetOptions(options);
    Ref<IPlaylistItem> breakItem = Query<IPlaylistItem>(instance_.GetFactory()->CreateBreakPlaylistItem());
    Ref<IPlaylistItem> kept = Query<IPlaylistItem>(instance_.GetFactory()->CreateBreakPlaylistItem());
    TPlaylistItemOptions stay;
    stay.Include(pioDontMoveToHistory);
    kept->SetOptions(stay);
    Ref<IPlaylistItem> later = Query<IPlaylistItem>(instance_.GetFactory()->CreateBreakPlaylistItem());
    control_->Add(Ref<IInterface>(breakItem));
    control_->Add(Ref<IInterface>(kept));
    Item("A");
    control_->Add(Ref<IInterface>(later));
    Settle();
    EXPECT_TRUE(breakItem->GetHistoryFlag());
    EXPECT_FALSE(kept->GetHistoryFlag());
    EXPECT_FALSE(later->GetHistoryFlag());
}

// The automation words address their playlist only, and an unknown word does nothing.
TEST_F(PlaybackAssistTest, AutomationCommandsOfTheSecondPlaylist) {
    Create(1);
    Item("A");
    Item("B");
    Settle();
    Execute("AUTOMATION 1 ON");
    EXPECT_FALSE(control_->GetAutomation());
    Execute("AUTOMATION 2 ON");
    EXPECT_TRUE(control_->GetAutomation());
    Execute("AUTOMATION 2 PLAY");
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    Execute("AUTOMATION 2 BREAK");
    EXPECT_FALSE(control_->GetAutomationPlaying());
    Execute("AUTOMATION 2 NEXT");
    EXPECT_EQ(Player(0).GetState(), psFading);
    EXPECT_EQ(Player(1).GetState(), psPlaying);
    Execute("AUTOMATION 2 STOP");
    EXPECT_FALSE(control_->GetAutomationPlaying());
    Execute("AUTOMATION 2 SOMETHING");
    EXPECT_TRUE(control_->GetAutomation());
    // Inside a longer text too.
    Execute("X AUTOMATION 2 ON/OFF");
    EXPECT_FALSE(control_->GetAutomation());
}

// PLAYLIST n NEXT, SWAP, OPTION and ALL PLAYERS in assist mode.
TEST_F(PlaybackAssistTest, PlaylistCommands) {
    Create(1);
    Item("A");
    Item("B");
    Settle();
    Execute("PLAYLIST 2 SWAP 1 2");
    EXPECT_EQ(TitleIn(0), "B");
    EXPECT_EQ(TitleIn(1), "A");
    Execute("PLAYLIST 2 NEXT");
    EXPECT_EQ(Player(1).GetState(), psPlaying);
    Execute("ALL PLAYERS STOP");
    EXPECT_NE(Player(1).GetState(), psPlaying);

    struct TCase {
        const char* text;
        TPlaybackControlOption option;
        bool set;
    };
    for (const TCase& c : std::initializer_list<TCase>{
             {"PLAYLIST 2 OPTION AllowAutomation OFF", plcoAllowAutomation, true},
             {"PLAYLIST 2 OPTION cleanuphistory OFF", plcoCleanUpHistory, false},
             {"PLAYLIST 2 OPTION CleanUpHistory ON", plcoCleanUpHistory, true},
             {"PLAYLIST 2 OPTION LiveBacktiming ON/OFF", plcoLiveBacktiming, true},
             {"PLAYLIST 2 OPTION LiveBacktiming ON/OFF", plcoLiveBacktiming, false},
             {"PLAYLIST 1 OPTION SaveEvents ON", plcoSaveEvents, false},
         }) {
        Execute(c.text);
        EXPECT_EQ(control_->GetOptions().Contains(c.option), c.set) << c.text;
    }
}

// A start sent with a swap, in one text, plays what the swap put in that player.
TEST_F(PlaybackAssistTest, AStartSentWithASwapPlaysTheSwappedItem) {
    Create(1);
    Item("A");
    Item("B");
    Settle();
    ASSERT_EQ(TitleIn(0), "A");
    Execute("PLAYLIST 2 SWAP 1 2;PLAYER 2-1 START");
    EXPECT_EQ(TitleIn(0), "B");
    EXPECT_EQ(Player(0).GetState(), psPlaying);
}

// The file commands: a broken file is logged and leaves the playlist as it was.
TEST_F(PlaybackAssistTest, FileCommands) {
    Create();
    Execute("PLAYLIST 1 CHECK");
    EXPECT_EQ(Logged(lcInfo).back(), "No errors found.");
    Item("A");
    Item("B");
    Settle();
    const std::string saved = (dir_.Path() / "saved.vqp").string();
    control_->SaveToFile(saved);
    const std::string broken = File("broken.vqp", "<Playlist><Item Class=");
    const std::string text = File("note.txt", "#TITLE Note\n");

    Execute("PLAYLIST 1 LOAD " + broken);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B"}));
    ASSERT_FALSE(Logged(lcError).empty());
    EXPECT_EQ(Logged(lcError).back().rfind("Error loading " + broken + ": ", 0), 0u);
    EXPECT_EQ(Logged(lcError).back().find(broken, broken.size()), std::string::npos)
        << "the file is named once: " << Logged(lcError).back();
    const std::string brokenList = (dir_.Path() / "gone.m3u").string();
    Execute("PLAYLIST 1 LOAD " + brokenList);
    EXPECT_EQ(Logged(lcError).back().find(brokenList, brokenList.size()), std::string::npos)
        << Logged(lcError).back();

    Execute("PLAYLIST 1 APPEND " + saved);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B", "A", "B"}));
    Execute("PLAYLIST 1 ADDFILE " + text);
    EXPECT_EQ(Titles().back(), "Note");
    Execute("PLAYLIST 1 LOAD " + saved);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Logged(lcInfo).back(), "Loaded " + saved);
    // The player holding A is next: what is inserted comes before A.
    Execute("PLAYLIST 1 INSERTFILE " + text);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Note", "A", "B"}));
    Execute("PLAYLIST 1 INSERT " + saved);
    EXPECT_EQ(Titles().size(), 5u);
    EXPECT_EQ(Logged(lcInfo).back(), "Inserted " + saved);

    Execute("PLAYLIST 1 APPEND " + broken);
    Execute("PLAYLIST 1 ADDFILE " + (dir_.Path() / "missing.txt").string());
    EXPECT_EQ(Titles().size(), 5u);
    const std::vector<std::string> errors = Logged(lcError);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[errors.size() - 2].rfind("Error appending ", 0), 0u);
    EXPECT_EQ(errors.back().rfind("Error adding ", 0), 0u);

    // A sound file that is not there is not inserted, and says so.
    for (const char* command : {"INSERTFILE ", "ADDFILE "}) {
        const std::string missing = (dir_.Path() / "missing.wav").string();
        const std::size_t errorsBefore = Logged(lcError).size();
        Execute("PLAYLIST 1 " + std::string(command) + missing);
        EXPECT_EQ(Titles().size(), 5u) << command;
        ASSERT_EQ(Logged(lcError).size(), errorsBefore + 1) << command;
        EXPECT_NE(Logged(lcError).back().find(missing), std::string::npos) << Logged(lcError).back();
    }
}

// An event runs its actions when its mode is on, or when forced; its failure is logged.
TEST_F(PlaybackAssistTest, EventsRunInTheirMode) {
    Create();
    Ref<IEventListItem> event = instance_.GetFactory()->CreateEventListItem();
    event->SetRunInAutomation(false);
    event->SetRunInAssist(true);
    auto action = MakeRef<TExecuteCommandAction>(&instance_);
    action->SetData("HELLO");
    event->GetActionList()->Add(Ref<IInterface>(Ref<IAction>(action)));
    control_->GetEventList()->Add(Ref<IInterface>(event));
    auto post = [&](bool forced) {
        instance_.GetMessageDispatcher()->PostMessage(
            control_->MessageQueue()->GetHandle(),
            MakeMessage("EVENTLIST_EVENT",
                        {TVariant(static_cast<std::int64_t>(event->GetObjectID())), TVariant(forced)}));
        Settle();
    };
    auto hellos = [&] {
        int count = 0;
        for (const auto& record : recorder_->Records()) {
            if (record.message->GetMessageType() == "EXECUTE" && record.message->GetData(0).AsString() == "HELLO") {
                ++count;
            }
        }
        return count;
    };
    post(false);
    EXPECT_EQ(hellos(), 1);
    control_->SetAutomation(true);
    post(false);
    EXPECT_EQ(hellos(), 1);
    post(true);
    EXPECT_EQ(hellos(), 2);
}

// The desktop element holds the playlist, and the events with plcoSaveEvents; an element
// without events leaves the event list as it was.
TEST_F(PlaybackAssistTest, DesktopElementRoundTrips) {
    Create();
    Item("A", Linked());
    Item("B");
    Ref<IEventListItem> event = instance_.GetFactory()->CreateEventListItem();
    event->SetDescription("Top of the hour");
    control_->GetEventList()->Add(Ref<IInterface>(event));
    TPlaybackControlOptions options = control_->GetOptions();
    options.Include(plcoSaveEvents);
    control_->SetOptions(options);
    Settle();

    Ref<IXMLDocument> document = instance_.GetFactory()->CreateXMLDocument();
    Ref<IXMLNode> element = control_->SaveAsXMLEx(document);
    document->SetDocumentElement(Query<IXMLElement>(element));
    const std::string xml = document->SaveToString(TOutputFormat::ofIndent);
    EXPECT_NE(xml.find("<PlaybackControl>"), std::string::npos);

    auto other = MakeRef<TPlaybackControl>(&instance_, 1);
    Ref<IXMLDocument> loaded = instance_.GetFactory()->CreateXMLDocument();
    ASSERT_TRUE(loaded->LoadXML(xml));
    other->LoadFromXMLEx(Ref<IXMLNode>(loaded->GetDocumentElement()));
    Settle();
    ASSERT_EQ(other->GetCount(), 2);
    EXPECT_EQ(other->GetItem(0)->GetTitle(), "A");
    EXPECT_TRUE(other->GetItem(0)->GetOptions().Contains(pioLinked));
    EXPECT_EQ(other->GetItem(1)->GetTitle(), "B");
    ASSERT_EQ(other->GetEventList()->GetCount(), 1);
    EXPECT_EQ(other->GetEventList()->GetItem(0)->GetDescription(), "Top of the hour");

    // Without the option: no events written, and loading keeps the events there are.
    options.Exclude(plcoSaveEvents);
    control_->SetOptions(options);
    Ref<IXMLDocument> second = instance_.GetFactory()->CreateXMLDocument();
    second->SetDocumentElement(Query<IXMLElement>(control_->SaveAsXMLEx(second)));
    EXPECT_EQ(second->SaveToString(TOutputFormat::ofIndent).find("EventList"), std::string::npos);
    other->LoadFromXMLEx(Ref<IXMLNode>(second->GetDocumentElement()));
    Settle();
    EXPECT_EQ(other->GetEventList()->GetCount(), 1);
    other = nullptr;
    Settle();
}

// A jump to an item that is not in the list fails; the jump of a pass is caught and logged.
TEST_F(PlaybackAssistTest, JumpToAnItemElsewhereFails) {
    Create();
    Item("A");
    control_->SetAutomation(true);
    Ref<IPlaylistItem> stranger = Ref<IPlaylistItem>(NewItem());
    EXPECT_THROW(control_->AutomationJump(stranger), EOndavera);
}

} // namespace
} // namespace ondavera::test
