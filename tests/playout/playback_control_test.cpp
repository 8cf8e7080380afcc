// A playlist under automation on fake outputs: the test moves each source's time line and
// waits until the messages it set off are handled, so every step of the rules is observed.

#include "playout/player_fixtures.h"

#include "core/log/logger.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playout/playback_control.h"

#include <atomic>
#include <thread>

namespace ondavera::test {
namespace {

class PlaybackControlTest : public PlayerTest {
protected:
    PlaybackControlTest() {
        logger_ = MakeRef<TLogger>(&instance_);
        instance_.SetLogger(Ref<ILogger>(logger_.get()));
        // Played items stay in the list, so the test can look at their flags.
        config_->WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 100);
    }
    ~PlaybackControlTest() override {
        Settle();
        control_ = nullptr;
        Settle();
        instance_.SetLogger(nullptr);
    }

    void Create() {
        control_ = MakeRef<TPlaybackControl>(&instance_, 0);
        control_->AddObserver(recorder_->Handle());
        remote_->AddObserver(recorder_->Handle());
    }
    // A ten-second file item (the fake outputs' length) with a start-next and a fade-out marker.
    Ref<IPlaylistItem> Item(const std::string& title, TTimeValue startNext = Ms(8000),
                            TTimeValue fadeOut = Ms(9000)) {
        Ref<IFilePlaylistItem> item = NewItem(Ms(0), fadeOut);
        item->SetTitle(title);
        item->SetFilename(title + ".wav");
        item->SetCuePosition(ptStartNext, startNext);
        control_->Add(Ref<IInterface>(item));
        return Ref<IPlaylistItem>(item);
    }
    Ref<IPlaylistItem> Break() {
        Ref<IPlaylistItem> item(MakeRef<TBreakPlaylistItem>(&instance_));
        control_->Add(Ref<IInterface>(item));
        return item;
    }
    Ref<IPlaylistItem> Command(const std::string& text) {
        auto item = MakeRef<TCommandPlaylistItem>(&instance_);
        item->SetCommand(text);
        control_->Add(Ref<IInterface>(item));
        return Ref<IPlaylistItem>(item);
    }
    TPlayerControl& Player(int index) { return *control_->GetPlayer(index); }
    std::string TitleIn(int index) {
        Ref<IPlaylistItem> item = Player(index).GetItem();
        return item ? item->GetTitle() : "";
    }
    Ref<TFakeCueableSource> Source(int index) { return SourceOf(Player(index)); }
    // Plays the source on and waits for what that set off.
    void PlayTo(const Ref<TFakeCueableSource>& source, TTimeValue position) {
        source->PlayTo(position);
        Settle();
    }
    // The playlist's own messages and the command texts, in order.
    std::vector<std::string> Events() {
        std::vector<std::string> lines;
        const auto records = recorder_->Records();
        for (std::size_t r = events_; r < records.size(); ++r) {
            const Ref<IBaseMessage>& message = records[r].message;
            const std::string& type = message->GetMessageType();
            if (type == "EXECUTE") {
                lines.push_back("EXECUTE " + message->GetData(0).AsString());
            } else if (type.rfind("PLAYBACKCONTROL_", 0) == 0 && type != "PLAYBACKCONTROL_CHANGE") {
                lines.push_back(type);
            }
        }
        events_ = records.size();
        return lines;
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
    void StartAutomation() {
        control_->SetAutomation(true);
        control_->AutomationPlay();
        Settle();
    }

    Ref<TLogger> logger_;
    Ref<TPlaybackControl> control_;
    std::size_t events_ = 0;
};

// B starts at A's start-next point, A fades at its marker, ends, goes to the history, and its
// player takes C.
TEST_F(PlaybackControlTest, TwoPlayersHandOverAtStartNextAndReloadTheFreePlayer) {
    Create();
    Ref<IPlaylistItem> a = Item("A");
    Ref<IPlaylistItem> b = Item("B");
    Ref<IPlaylistItem> c = Item("C");
    control_->SetAutomation(true);
    Settle();
    EXPECT_EQ(Events(), std::vector<std::string>{"PLAYBACKCONTROL_AUTOMATIONON"});
    // Both players are loaded in list order; nothing plays before AutomationPlay.
    EXPECT_EQ(TitleIn(0), "A");
    EXPECT_EQ(TitleIn(1), "B");
    EXPECT_EQ(Player(0).GetState(), psLoaded);
    EXPECT_TRUE(Player(0).GetIsNext());
    EXPECT_FALSE(Player(1).GetIsNext());

    control_->AutomationPlay();
    Settle();
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    EXPECT_NE(a->GetStartTime(sttReal), NoStartTime);
    EXPECT_TRUE(control_->IsPlaying());
    Ref<TFakeCueableSource> sourceA = Source(0);
    PlayTo(sourceA, Ms(7990));
    EXPECT_EQ(Player(1).GetState(), psLoaded);

    PlayTo(sourceA, Ms(8000));
    EXPECT_EQ(Player(1).GetState(), psPlaying);
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    PlayTo(sourceA, Ms(9000));
    EXPECT_EQ(Player(0).GetState(), psFading);
    sourceA->ReachEndOfFade();
    Settle();
    EXPECT_TRUE(a->GetHistoryFlag());
    EXPECT_FALSE(b->GetHistoryFlag());
    EXPECT_EQ(TitleIn(0), "C");
    EXPECT_EQ(Player(0).GetState(), psLoaded);
    EXPECT_TRUE(Player(0).GetIsNext());
    EXPECT_EQ(control_->GetNextIndex(), 2);
}

// Between A and B a command runs its text and a break holds automation until AutomationPlay.
TEST_F(PlaybackControlTest, CommandItemRunsItsTextAndBreakWaitsForPlay) {
    Create();
    Item("A");
    Ref<IPlaylistItem> command = Command("PLAYER 9-9 HELLO");
    Ref<IPlaylistItem> pause = Break();
    Ref<IPlaylistItem> b = Item("B");
    StartAutomation();
    EXPECT_EQ(TitleIn(1), "B");
    Events();
    PlayTo(Source(0), Ms(8000));
    EXPECT_EQ(Events(), std::vector<std::string>{"EXECUTE PLAYER 9-9 HELLO"});
    EXPECT_TRUE(command->GetHistoryFlag());
    EXPECT_TRUE(pause->GetHistoryFlag());
    EXPECT_FALSE(control_->GetAutomationPlaying());
    EXPECT_EQ(Player(1).GetState(), psLoaded);

    // A ends; nothing follows until automation plays again.
    PlayTo(Source(0), Ms(10000));
    EXPECT_EQ(Player(0).GetState(), psEmpty);
    EXPECT_EQ(Player(1).GetState(), psLoaded);
    control_->AutomationPlay();
    Settle();
    EXPECT_EQ(Player(1).GetState(), psPlaying);
    EXPECT_EQ(TitleIn(1), "B");
}

// AutomationBreak lets the playing item end and starts nothing after it.
TEST_F(PlaybackControlTest, AutomationBreakStopsAfterThePlayingItem) {
    Create();
    Item("A");
    Item("B");
    StartAutomation();
    control_->AutomationBreak();
    PlayTo(Source(0), Ms(10000));
    EXPECT_EQ(Player(1).GetState(), psLoaded);
    EXPECT_FALSE(control_->IsPlaying());
    control_->AutomationNext();
    Settle();
    EXPECT_EQ(Player(1).GetState(), psPlaying);
}

// AutomationNext fades the playing item and starts the next at once; AutomationStop fades
// and starts nothing.
TEST_F(PlaybackControlTest, AutomationNextAndStop) {
    Create();
    Item("A");
    Item("B");
    Item("C");
    StartAutomation();
    Ref<TFakeCueableSource> sourceA = Source(0);
    sourceA->Calls();
    control_->AutomationNext();
    Settle();
    EXPECT_EQ(sourceA->Calls(), std::vector<std::string>{"FadeOut 5000"});
    EXPECT_EQ(Player(0).GetState(), psFading);
    EXPECT_EQ(Player(1).GetState(), psPlaying);
    Ref<TFakeCueableSource> sourceB = Source(1);
    sourceB->Calls();
    control_->AutomationStop();
    Settle();
    EXPECT_FALSE(control_->GetAutomationPlaying());
    EXPECT_EQ(sourceB->Calls(), std::vector<std::string>{"FadeOut 5000"});
    sourceA->ReachEndOfFade();
    sourceB->ReachEndOfFade();
    Settle();
    // Both ended; C is loaded and waits.
    EXPECT_EQ(TitleIn(0), "C");
    EXPECT_EQ(Player(0).GetState(), psLoaded);
    EXPECT_EQ(Player(1).GetState(), psEmpty);
}

// AutomationPlay resumes the first unplayed item where it waits in a paused player, before the
// next one loaded.
TEST_F(PlaybackControlTest, PlayResumesTheFirstItemInItsPausedPlayer) {
    Create();
    Ref<IPlaylistItem> a = Item("A");
    Item("B");
    StartAutomation();
    control_->AutomationBreak();
    PlayTo(Source(0), Ms(3000));
    {
        UpdateScope update(*control_);
        Player(0).DoPause();
        update.End();
    }
    Settle();
    ASSERT_EQ(Player(0).GetState(), psPaused);
    ASSERT_EQ(Player(1).GetState(), psLoaded);
    control_->AutomationPlay();
    Settle();
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    EXPECT_EQ(TitleIn(0), "A");
    EXPECT_EQ(Source(0)->GetPosition(), Ms(3000));
    EXPECT_EQ(Player(1).GetState(), psLoaded);
    EXPECT_FALSE(a->GetHistoryFlag());
}

// A player stopped by hand while automation runs is cleaned up: its item counts as played, the
// next item starts and the freed player loads the one after.
TEST_F(PlaybackControlTest, APlayerStoppedByHandIsCleanedUp) {
    Create();
    Ref<IPlaylistItem> a = Item("A");
    Ref<IPlaylistItem> b = Item("B");
    Item("C");
    StartAutomation();
    PlayTo(Source(0), Ms(2000));
    {
        UpdateScope update(*control_);
        Player(0).DoStop();
        update.End();
    }
    Settle();
    EXPECT_TRUE(a->GetHistoryFlag());
    EXPECT_FALSE(b->GetHistoryFlag());
    EXPECT_EQ(Player(1).GetState(), psPlaying);
    EXPECT_EQ(TitleIn(1), "B");
    EXPECT_EQ(Player(0).GetState(), psLoaded);
    EXPECT_EQ(TitleIn(0), "C");
}

// An item inserted before a loaded one closes the players holding later items, so the
// players load again in list order.
TEST_F(PlaybackControlTest, InsertBeforeALoadedItemReloadsInListOrder) {
    Create();
    Item("A");
    Item("B");
    StartAutomation();
    ASSERT_EQ(TitleIn(1), "B");
    Ref<IFilePlaylistItem> x = NewItem();
    x->SetTitle("X");
    control_->Insert(1, Ref<IInterface>(x));
    Settle();
    EXPECT_EQ(TitleIn(1), "X");
    EXPECT_EQ(Player(0).GetState(), psPlaying);
}

// With at most two items kept in the history, the oldest played items leave the list and
// reach the recycle bin; a Clear sends nothing there.
TEST_F(PlaybackControlTest, HistoryCleanUpKeepsTheNewestPlayedItems) {
    instance_.recycleBin = NewRecycleBin(&instance_);
    Create();
    control_->SetMaxHistoryCount(2);
    for (const char* title : {"A", "B", "C", "D", "E"}) {
        Item(title);
    }
    StartAutomation();
    for (int played = 0; played < 5; ++played) {
        const int playing = Player(0).GetState() == psPlaying ? 0 : 1;
        ASSERT_EQ(Player(playing).GetState(), psPlaying) << played;
        PlayTo(Source(playing), Ms(10000));
    }
    ASSERT_EQ(control_->GetCount(), 2);
    EXPECT_EQ(control_->GetItem(0)->GetTitle(), "D");
    EXPECT_EQ(control_->GetItem(1)->GetTitle(), "E");
    EXPECT_EQ(control_->GetHistoryCount(), 2);
    EXPECT_EQ(control_->GetNextIndex(), 2);
    EXPECT_EQ(instance_.recycleBin->GetCount(), 3);
    control_->Clear();
    Settle();
    EXPECT_EQ(control_->GetCount(), 0);
    EXPECT_EQ(instance_.recycleBin->GetCount(), 3);
}

// An item that becomes playable above the loaded ones takes the player of the last of them;
// that item is unloaded, not flagged as played, and plays later in its turn.
TEST_F(PlaybackControlTest, ALoadedItemGivingUpItsPlayerStaysInTheSchedule) {
    Create();
    Ref<IPlaylistItem> a = Item("A");
    a->SetDisabled(true);
    Item("B");
    Ref<IPlaylistItem> c = Item("C");
    control_->SetAutomation(true);
    Settle();
    ASSERT_EQ(TitleIn(1), "C");
    {
        UpdateScope update(*control_);
        a->SetDisabled(false);
        control_->AutomationPlay();
        update.End();
    }
    Settle();
    EXPECT_EQ(TitleIn(1), "A");
    EXPECT_EQ(Player(1).GetState(), psPlaying);
    EXPECT_FALSE(c->GetHistoryFlag());
    PlayTo(Source(1), Ms(10000));
    EXPECT_EQ(TitleIn(0), "B");
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    EXPECT_EQ(TitleIn(1), "C");
}

// With no free or finished player, the next item takes the player of the last loaded item,
// even when that is the top item of the list.
TEST_F(PlaybackControlTest, TheOnlyLoadedPlayerHoldingTheTopItemIsChosen) {
    Create();
    TPlayerControlOptions options = Player(1).GetOptions();
    options.Exclude(poUseInAutomation);
    Player(1).SetOptions(options);
    Ref<IPlaylistItem> a = Item("A");
    Item("B");
    control_->SetAutomation(true);
    Settle();
    ASSERT_EQ(TitleIn(0), "A");
    ASSERT_EQ(Player(1).GetState(), psEmpty);
    {
        UpdateScope update(*control_);
        a->SetDisabled(true);
        control_->AutomationPlay();
        update.End();
    }
    Settle();
    EXPECT_EQ(TitleIn(0), "B");
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    EXPECT_EQ(Player(1).GetState(), psEmpty);
}

// Items to be skipped and items whose source cannot be built are flagged as played; the
// erroneous ones are logged; an empty playlist is reported once until something is inserted.
TEST_F(PlaybackControlTest, SkippedAndErroneousItemsAreFlaggedAndLogged) {
    Create();
    playback_->failingFile = "E.wav";
    Ref<IPlaylistItem> skipped = Item("S");
    TPlaylistItemOptions options = skipped->GetOptions();
    options.Include(pioSkipInAutomation);
    skipped->SetOptions(options);
    Ref<IPlaylistItem> erroneous = Item("E");
    Ref<IPlaylistItem> a = Item("A");
    StartAutomation();
    EXPECT_TRUE(skipped->GetHistoryFlag());
    EXPECT_TRUE(erroneous->GetHistoryFlag());
    EXPECT_EQ(TitleIn(0), "A");
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    EXPECT_EQ(Logged(lcWarning), std::vector<std::string>{"Skipping erroneous item \"E\": No such file"});

    Events();
    PlayTo(Source(0), Ms(10000));
    EXPECT_EQ(Events(), std::vector<std::string>{"PLAYBACKCONTROL_PLAYLISTEMPTY"});
    // Any further change reports nothing new ...
    control_->SetMaxHistoryCount(50);
    Settle();
    EXPECT_TRUE(Events().empty());
    // ... until an item was inserted (here, one that is skipped again).
    Ref<IPlaylistItem> more(NewItem());
    more->SetOptions(options);
    control_->Add(Ref<IInterface>(more));
    Settle();
    EXPECT_TRUE(more->GetHistoryFlag());
    EXPECT_EQ(Events(), std::vector<std::string>{"PLAYBACKCONTROL_PLAYLISTEMPTY"});
}

// A load tries the items after one that fails in the same build (a run of missing files costs
// one thread): E1 and E2 fail, and B, deleted while E1 is being opened, is never loaded in a
// player; C plays, and the failed items are skipped once each, in order.
TEST_F(PlaybackControlTest, DeletingAnItemALoadMayStillTryGivesTheLoadUp) {
    Create();
    control_->SetAutomation(true);
    Settle();
    playback_->failingFile = "gone.wav";
    Ref<IPlaylistItem> b;
    // Each load's build thread calls it.
    std::atomic<bool> deleted{false};
    playback_->onFailingBuild = [&] {
        if (!deleted.exchange(true)) {
            control_->Remove(Ref<IInterface>(b));
        }
    };
    std::vector<Ref<IPlaylistItem>> gone;
    {
        // One update: the load starts with all of them in the list.
        UpdateScope update(*control_);
        for (const char* title : {"E1", "E2"}) {
            Ref<IPlaylistItem> item = Item(title);
            Query<IFilePlaylistItem>(item)->SetFilename("gone.wav");
            gone.push_back(item);
        }
        b = Item("B");
        Item("C");
        update.End();
    }
    StartAutomation();
    playback_->onFailingBuild = nullptr;
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(gone[0]->GetHistoryFlag());
    EXPECT_TRUE(gone[1]->GetHistoryFlag());
    EXPECT_EQ(Logged(lcWarning), (std::vector<std::string>{"Skipping erroneous item \"E1\": No such file",
                                                           "Skipping erroneous item \"E2\": No such file"}));
    int playing = 0;
    for (int p = 0; p < control_->GetPlayerCount(); ++p) {
        EXPECT_NE(TitleIn(p), "B");
        if (Player(p).GetState() == psPlaying) {
            ++playing;
            EXPECT_EQ(TitleIn(p), "C");
        }
    }
    EXPECT_EQ(playing, 1);
}

// Switching modes closes loaded players and flags an erroneous one; without
// plcoAllowAutomation the switch does nothing at all.
TEST_F(PlaybackControlTest, ModeSwitch) {
    config_->WriteOnOff("Ondavera", "Playlist0", "AllowAutomation", false);
    Create();
    control_->SetAutomation(true);
    Settle();
    EXPECT_FALSE(control_->GetAutomation());
    EXPECT_TRUE(Events().empty());

    TPlaybackControlOptions options = control_->GetOptions();
    options.Include(plcoAllowAutomation);
    control_->SetOptions(options);
    // Opened by hand: assist mode loads nothing by itself here.
    for (int i = 0; i < 2; ++i) {
        TPlayerControlOptions playerOptions = Player(i).GetOptions();
        playerOptions.Exclude(poAutoLoad);
        Player(i).SetOptions(playerOptions);
    }
    Ref<IPlaylistItem> a = Item("A");
    playback_->failingFile = "E.wav";
    Ref<IPlaylistItem> erroneous = Item("E");
    Player(0).DoOpen(a, false);
    Player(1).DoOpen(erroneous, false);
    ASSERT_EQ(Player(1).GetState(), psError);
    control_->SetAutomation(true);
    Settle();
    EXPECT_TRUE(control_->GetAutomation());
    EXPECT_TRUE(erroneous->GetHistoryFlag());
    EXPECT_FALSE(a->GetHistoryFlag());
    EXPECT_TRUE(Player(0).GetAutoFadeOut());
    EXPECT_EQ(Logged(lcWarning), std::vector<std::string>{"Skipping erroneous item \"E\": No such file"});
    EXPECT_EQ(Events(), std::vector<std::string>{"PLAYBACKCONTROL_AUTOMATIONON"});
    control_->SetAutomation(false);
    Settle();
    EXPECT_EQ(Events(), std::vector<std::string>{"PLAYBACKCONTROL_AUTOMATIONOFF"});
    EXPECT_FALSE(Player(0).GetAutoFadeOut());
    EXPECT_EQ(Player(0).GetState(), psEmpty);
}

// A player still loading when the mode changes is closed at once: the switch does not wait
// for the build (here held at the device) even inside an update of the caller, and the build's
// late result is ignored.
TEST_F(PlaybackControlTest, SetAutomationWhileLoadingReturnsAtOnce) {
    Create();
    for (int i = 0; i < control_->GetPlayerCount(); ++i) {
        TPlayerControlOptions options = Player(i).GetOptions();
        options.Exclude(poUseInAutomation);
        options.Exclude(poAutoLoad);
        Player(i).SetOptions(options);
    }
    Ref<IPlaylistItem> a = Item("A");
    playback_->CloseGate();
    Player(0).Open(a);
    playback_->AwaitWaitingBuilds(1);
    ASSERT_EQ(Player(0).GetState(), psLoading);
    {
        UpdateScope update(*control_);
        control_->SetAutomation(true);
        update.End();
    }
    EXPECT_TRUE(control_->GetAutomation());
    EXPECT_EQ(Player(0).GetState(), psEmpty);
    playback_->OpenGate();
    Settle();
    EXPECT_EQ(Player(0).GetState(), psEmpty);
    EXPECT_EQ(Player(0).GetItem(), nullptr);
}

// With one player, the old source moves to the liquidator at the next item's start and
// sounds on there: it fades at its own marker over the playlist's fade duration (5000 ms
// of the settings), and goes when the fade has ended.
TEST_F(PlaybackControlTest, SinglePlayerKeepsTheOldSourceInTheLiquidator) {
    Create();
    TPlaybackControlOptions options = control_->GetOptions();
    options.Include(plcoAutomationSinglePlayer);
    control_->SetOptions(options);
    Ref<IPlaylistItem> a = Item("A");
    Ref<IPlaylistItem> b = Item("B");
    StartAutomation();
    EXPECT_EQ(Player(1).GetState(), psEmpty);
    Ref<TFakeCueableSource> sourceA = Source(0);
    sourceA->Calls();
    PlayTo(sourceA, Ms(8000));
    EXPECT_EQ(TitleIn(0), "B");
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    EXPECT_TRUE(a->GetHistoryFlag());
    EXPECT_EQ(Player(1).GetState(), psEmpty);
    EXPECT_EQ(control_->Liquidator().GetSourceCount(), 1);
    EXPECT_TRUE(sourceA->Calls().empty());
    PlayTo(sourceA, Ms(9000));
    EXPECT_EQ(sourceA->Calls(), std::vector<std::string>{"FadeOut 5000"});
    sourceA->ReachEndOfFade();
    Settle();
    EXPECT_EQ(control_->Liquidator().GetSourceCount(), 0);
}

// A Fade-out-all item that starts fades what still sounds in the liquidator too.
TEST_F(PlaybackControlTest, FadeOutAllItemFadesTheLiquidator) {
    Create();
    TPlaybackControlOptions options = control_->GetOptions();
    options.Include(plcoAutomationSinglePlayer);
    control_->SetOptions(options);
    Item("A");
    Ref<IPlaylistItem> b = Item("B");
    TPlaylistItemOptions itemOptions = b->GetOptions();
    itemOptions.Include(pioFadeOutAll);
    b->SetOptions(itemOptions);
    StartAutomation();
    Ref<TFakeCueableSource> sourceA = Source(0);
    sourceA->Calls();
    PlayTo(sourceA, Ms(8000));
    ASSERT_EQ(TitleIn(0), "B");
    ASSERT_EQ(Player(0).GetState(), psPlaying);
    EXPECT_EQ(control_->Liquidator().GetSourceCount(), 1);
    EXPECT_EQ(sourceA->Calls(), std::vector<std::string>{"FadeOut 5000"});
    EXPECT_EQ(Source(0)->Calls(), std::vector<std::string>{"Start"});
}

// Deleting the item of a playing player is refused; the item of a loaded player can go,
// and the player is closed first. Single deletions reach the recycle bin.
TEST_F(PlaybackControlTest, DeletingAPlayingItemIsRefused) {
    Create();
    Ref<IPlaylistItem> a = Item("A");
    Ref<IPlaylistItem> b = Item("B");
    StartAutomation();
    EXPECT_FALSE(control_->Delete(0));
    EXPECT_EQ(control_->GetCount(), 2);
    EXPECT_EQ(Player(0).GetState(), psPlaying);
    control_->MoveToHistory(a);
    EXPECT_FALSE(a->GetHistoryFlag());

    EXPECT_TRUE(control_->Delete(1));
    Settle();
    EXPECT_EQ(control_->GetCount(), 1);
    EXPECT_NE(TitleIn(1), "B");
}

// The rules find no player for the next item: the update that ran them ends with the error
// and gives the lock back; the playlist's message thread logs it and goes on.
TEST_F(PlaybackControlTest, NoPlayerFoundLeavesTheLockFree) {
    Create();
    Item("A");
    TPlayerControlOptions options = Player(1).GetOptions();
    options.Exclude(poUseInAutomation);
    Player(1).SetOptions(options);
    control_->SetAutomation(true);
    Settle();
    // The one automation player holds an item that is not in the list.
    {
        UpdateScope update(*control_);
        Player(0).DoClose();
        Player(0).DoOpen(Ref<IPlaylistItem>(NewItem()), false);
        update.End();
    }
    Settle();
    ASSERT_EQ(Player(0).GetState(), psLoaded);
    try {
        control_->AutomationPlay();
        ADD_FAILURE() << "no error";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Fatal error: Did not find a player!");
    }
    // Another thread can take the lock.
    std::thread([&] { EXPECT_EQ(control_->GetCount(), 1); }).join();
    // A player's change makes the message thread run the rules: logged each time.
    Player(1).SetCaption("x");
    Settle();
    Player(1).SetCaption("y");
    Settle();
    EXPECT_EQ(Logged(lcError).size(), 2u);
    EXPECT_EQ(Logged(lcError).front(), "Fatal error: Did not find a player!");
    control_->SetAutomation(false);
}

// Sources handed to the liquidator: released at the cue-out point before their end, and at
// once when they had already ended during the hand-over; FadeAll fades whatever is kept.
TEST_F(PlaybackControlTest, LiquidatorReleasesEndedSources) {
    TSourceLiquidator liquidator(&instance_);
    liquidator.SetFadeDuration(250);
    liquidator.FadeAll();
    Ref<IFilePlaylistItem> item = NewItem();
    item->SetCuePosition(ptCueOut, Ms(6000));
    auto playing = MakeRef<TFakeCueableSource>(&instance_, Ref<IPlaylistItem>(item), Ms(10000), "x");
    playing->SetCueData(item->GetCueData());
    playing->Start();
    liquidator.Add(Ref<IAudioSource>(playing));
    auto ended = MakeRef<TFakeCueableSource>(&instance_, Ref<IPlaylistItem>(item), Ms(10000), "x");
    liquidator.Add(Ref<IAudioSource>(ended));
    EXPECT_EQ(liquidator.GetSourceCount(), 1);
    liquidator.FadeAll();
    EXPECT_EQ(playing->Calls(), (std::vector<std::string>{"Start", "FadeOut 250"}));
    playing->PlayTo(Ms(6000));
    Settle();
    EXPECT_EQ(liquidator.GetSourceCount(), 0);
}

// Sources are added and faded on one thread while their ends reach the liquidator on the
// dispatcher's: every source goes once it has ended, and no source is lost or kept twice.
TEST_F(PlaybackControlTest, LiquidatorTakesSourcesWhileOthersEnd) {
    constexpr int Count = 200;
    TSourceLiquidator liquidator(&instance_);
    std::vector<Ref<TFakeCueableSource>> sources;
    for (int i = 0; i < Count; ++i) {
        Ref<IFilePlaylistItem> item = NewItem();
        sources.push_back(MakeRef<TFakeCueableSource>(&instance_, Ref<IPlaylistItem>(item), Ms(10000), "x"));
        sources.back()->Start();
    }
    std::atomic<int> added{0};
    std::thread ender([&] {
        for (int i = 0; i < Count; ++i) {
            while (added.load() <= i) {
                std::this_thread::yield();
            }
            sources[static_cast<std::size_t>(i)]->PlayTo(Ms(10000));
        }
    });
    for (int i = 0; i < Count; ++i) {
        liquidator.Add(Ref<IAudioSource>(sources[static_cast<std::size_t>(i)]));
        added.store(i + 1);
        liquidator.FadeAll();
        EXPECT_LE(liquidator.GetSourceCount(), i + 1);
    }
    ender.join();
    Settle();
    EXPECT_EQ(liquidator.GetSourceCount(), 0);
}

} // namespace
} // namespace ondavera::test
