#include "playout/player_fixtures.h"

#include "core/platform/clock.h"

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// Opened synchronously at cue in 1 s, started, paused at 3 s, resumed, ended at 10 s: each
// stop reports what was played since the last start.
TEST_F(PlayerTest, PlaysFromCueInPausesResumesAndEndsWithDurations) {
    auto player = NewPlayer();
    auto item = NewItem(Ms(1000));
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    ASSERT_EQ(player->GetState(), psLoaded);
    auto source = SourceOf(*player);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetPosition(), Ms(1000));
    EXPECT_EQ(item->GetDuration(), Ms(10000)); // taken from the source
    EXPECT_TRUE(source->GetOptions().Contains(asoWorkActionLists));
    EXPECT_TRUE(source->GetOptions().Contains(asoLogging));

    player->Start();
    EXPECT_EQ(player->GetPlaybackStartPos(), Ms(1000));
    EXPECT_EQ(player->GetPlaybackStartTime(), instance_.FakeNow());
    EXPECT_EQ(item->GetStartTime(sttReal), player->GetPlaybackStartTime());
    source->PlayTo(Ms(3000));
    player->Pause();
    EXPECT_EQ(player->GetState(), psPaused);
    player->Start();
    EXPECT_EQ(player->GetPlaybackStartPos(), Ms(3000));
    source->PlayTo(Ms(10000));
    Settle();
    EXPECT_EQ(player->GetState(), psEOF);
    EXPECT_EQ(Messages(), (Lines{"PLAYERCONTROL_STATECHANGE 0 2", "PLAYERCONTROL_STATECHANGE 2 3",
                                 "PLAYERCONTROL_START", "PLAYERCONTROL_STOP 2000", "PLAYERCONTROL_STATECHANGE 3 7",
                                 "PLAYERCONTROL_STATECHANGE 7 3", "PLAYERCONTROL_START", "PLAYERCONTROL_EOFWARNING",
                                 "PLAYERCONTROL_STOP 7000",
                                 "PLAYERCONTROL_STATECHANGE 3 5"}));
    EXPECT_EQ(source->Calls(), (Lines{"Start", "Pause", "Start", "Stop"}));

    // Back to the start position, then closed.
    player->Reset();
    EXPECT_EQ(player->GetState(), psLoaded);
    EXPECT_EQ(source->GetPosition(), Ms(1000));
    player->Close();
    EXPECT_EQ(player->GetState(), psEmpty);
    EXPECT_FALSE(player->GetSource());
    EXPECT_FALSE(player->GetItem());
}

// Stop reports the duration only from playing or fading; from the end it only changes state.
TEST_F(PlayerTest, StopReportsOnlyWhatWasSounding) {
    auto player = NewPlayer();
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), false);
    auto source = SourceOf(*player);
    player->Start();
    source->PlayTo(Ms(1500));
    player->Stop();
    EXPECT_EQ(player->GetState(), psStopped);
    player->Stop(); // not in a state a stop fits
    player->Reset();
    player->Start();
    source->PlayTo(Ms(10000));
    Settle();
    player->Stop();
    Settle();
    Lines messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "PLAYERCONTROL_STOP 1500"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "PLAYERCONTROL_STOP 10000"), 1);
    EXPECT_EQ(messages.back(), "PLAYERCONTROL_STATECHANGE 5 8");
    EXPECT_EQ(source->Calls(), (Lines{"Start", "Stop", "Start", "Stop"}));
}

struct FadeCase {
    const char* name;
    bool autoFadeFlag;
    bool autoFadeOption;
    bool linked;
    bool fades;
};

class AutoFadeTest : public PlayerTest, public ::testing::WithParamInterface<FadeCase> {};

// At the fade-out marker the player fades by itself when its auto-fade flag is set, with
// poAutoFadeOut, or for a linked item; the default 5 s fade is cut to the 2 s left.
TEST_P(AutoFadeTest, FadesAtTheFadeOutMarker) {
    const FadeCase& c = GetParam();
    auto player = NewPlayer();
    auto item = NewItem(Ms(0), Ms(8000));
    if (c.linked) {
        TPlaylistItemOptions options = item->GetOptions();
        options.Include(pioLinked);
        item->SetOptions(options);
    }
    TPlayerControlOptions options = player->GetOptions();
    if (c.autoFadeOption) {
        options.Include(poAutoFadeOut);
    }
    player->SetOptions(options);
    player->SetAutoFadeOut(c.autoFadeFlag);
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    auto source = SourceOf(*player);
    player->Start();
    source->PlayTo(Ms(8000));
    Settle();
    if (!c.fades) {
        EXPECT_EQ(player->GetState(), psPlaying);
        EXPECT_EQ(source->Calls(), (Lines{"Start"}));
        return;
    }
    EXPECT_EQ(player->GetState(), psFading);
    EXPECT_EQ(source->Calls(), (Lines{"Start", "FadeOut 2000"}));
    // The volume waits for the fade to end.
    player->SetVolume(40);
    EXPECT_EQ(player->GetVolume(), 40);
    EXPECT_EQ(source->GetVolume(), 100);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoFadeTest,
                         ::testing::Values(FadeCase{"Off", false, false, false, false},
                                           FadeCase{"Flag", true, false, false, true},
                                           FadeCase{"Option", false, true, false, true},
                                           FadeCase{"Linked", false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A manual fade takes the item's own duration; a fade's end ends the item.
TEST_F(PlayerTest, ManualFadeUsesTheItemsDurationAndEndsAtTheEndOfTheFade) {
    auto player = NewPlayer();
    auto item = NewItem();
    item->SetFadeDuration(Ms(1500));
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    auto source = SourceOf(*player);
    player->FadeOut(); // not playing: nothing
    player->Start();
    source->PlayTo(Ms(2000));
    player->FadeOut();
    EXPECT_EQ(player->GetState(), psFading);
    EXPECT_EQ(source->Calls(), (Lines{"Start", "FadeOut 1500"}));
    Settle();
    Messages();
    source->PlayTo(Ms(3500));
    source->ReachEndOfFade();
    Settle();
    EXPECT_EQ(player->GetState(), psEOF);
    EXPECT_EQ(Messages(), (Lines{"PLAYERCONTROL_STOP 3500", "PLAYERCONTROL_STATECHANGE 4 5"}));
}

// A stop while fading ends the fade at once: the source stops, the stop reports what played,
// and the fade's later end changes nothing.
TEST_F(PlayerTest, StopDuringAFadeEndsTheFadeAndReportsThePlayedTime) {
    auto player = NewPlayer();
    auto item = NewItem(Ms(1000));
    item->SetFadeDuration(Ms(3000));
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    auto source = SourceOf(*player);
    player->Start();
    source->PlayTo(Ms(2000));
    player->FadeOut();
    source->PlayTo(Ms(2500));
    Settle();
    Messages();
    player->Stop();
    Settle();
    EXPECT_EQ(player->GetState(), psStopped);
    EXPECT_EQ(Messages(), (Lines{"PLAYERCONTROL_STOP 1500", "PLAYERCONTROL_STATECHANGE 4 8"}));
    EXPECT_EQ(source->Calls(), (Lines{"Start", "FadeOut 3000", "Stop"}));
    source->ReachEndOfFade();
    Settle();
    EXPECT_EQ(player->GetState(), psStopped);
    EXPECT_EQ(Messages(), Lines{});
}

// A fade that ends while the stop reads the played time (the source has rewound by then):
// the stop still reports what played, here up to the fade's end, and only once.
TEST_F(PlayerTest, AFadeEndingDuringTheStopStillReportsThePlayedTime) {
    auto player = NewPlayer();
    auto item = NewItem(Ms(1000));
    item->SetFadeDuration(Ms(3000));
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    auto source = SourceOf(*player);
    source->rewindOnStop = true;
    player->Start();
    source->PlayTo(Ms(2000));
    player->FadeOut();
    source->PlayTo(Ms(4900));
    Settle();
    Messages();
    source->endFadeAtNextPositionRead = true;
    player->Stop();
    Settle();
    EXPECT_FALSE(source->endFadeAtNextPositionRead);
    EXPECT_EQ(Messages(), (Lines{"PLAYERCONTROL_STOP 4000", "PLAYERCONTROL_STATECHANGE 4 8"}));
    EXPECT_EQ(player->GetState(), psStopped);
}

// The warning sits at the effective end (the fade-out marker) minus the warning, never
// before 0, and comes back as the player's own message.
TEST_F(PlayerTest, EndOfFileWarningAtEffectiveEndMinusWarning) {
    struct Case {
        TTimeValue warning;
        TTimeValue expected;
    };
    for (const Case& c : {Case{Ms(2000), Ms(6000)}, Case{Ms(0), Ms(8000)}, Case{Ms(20000), Ms(0)}}) {
        auto player = NewPlayer();
        player->SetEOFWarning(c.warning);
        player->DoOpen(Ref<IPlaylistItem>(NewItem(Ms(0), Ms(8000))), false);
        auto source = SourceOf(*player);
        EXPECT_EQ(source->WarningPosition(), c.expected) << c.warning.count();
        if (c.expected > Ms(0)) {
            player->Start();
            source->PlayTo(c.expected - Ms(1));
            Settle();
            Messages();
            source->PlayTo(c.expected);
            Settle();
            EXPECT_EQ(Messages(), (Lines{"PLAYERCONTROL_EOFWARNING"}));
        }
        player->DoClose();
        Settle();
        Messages();
    }
}

// A changed item moves the warning at once.
TEST_F(PlayerTest, ItemChangeMovesTheWarning) {
    auto player = NewPlayer();
    player->SetEOFWarning(Ms(1000));
    auto item = NewItem(Ms(0), Ms(8000));
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    auto source = SourceOf(*player);
    item->SetCuePosition(ptFadeOut, Ms(5000));
    Settle();
    EXPECT_EQ(source->WarningPosition(), Ms(4000));
}

TEST_F(PlayerTest, AsynchronousOpenLoadsOnItsThread) {
    auto player = NewPlayer();
    // The build waits at the gate, so the player is seen while it loads.
    playback_->CloseGate();
    player->DoOpen(Ref<IPlaylistItem>(NewItem(Ms(500))), true);
    playback_->AwaitWaitingBuilds(1);
    EXPECT_EQ(player->GetState(), psLoading);
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), true); // refused while loading
    playback_->OpenGate();
    Settle();
    EXPECT_EQ(player->GetState(), psLoaded);
    EXPECT_EQ(SourceOf(*player)->GetPosition(), Ms(500));
    EXPECT_EQ(Messages(), (Lines{"PLAYERCONTROL_STATECHANGE 0 1", "PLAYERCONTROL_STATECHANGE 1 2"}));
}

TEST_F(PlayerTest, FailedOpenLeavesTheErrorAndMayBeOpenedAgain) {
    for (bool async : {false, true}) {
        auto player = NewPlayer();
        playback_->failure = "no such file";
        player->DoOpen(Ref<IPlaylistItem>(NewItem()), async);
        Settle();
        EXPECT_EQ(player->GetState(), psError);
        EXPECT_EQ(player->GetErrorMessage(), "no such file");
        playback_->failure.clear();
        player->DoOpen(Ref<IPlaylistItem>(NewItem()), async);
        Settle();
        EXPECT_EQ(player->GetState(), psLoaded);
    }
}

// A build that finishes after its player was closed, or closed and opened again, is dropped:
// only the current build attaches, and each build thread is joined.
TEST_F(PlayerTest, LateBuildOfAClosedOrReopenedPlayerIsIgnored) {
    auto player = NewPlayer();
    auto first = NewItem();
    auto second = NewItem();
    playback_->CloseGate();
    player->DoOpen(Ref<IPlaylistItem>(first), true);
    playback_->AwaitWaitingBuilds(1);
    player->DoClose();
    EXPECT_EQ(player->GetState(), psEmpty);
    player->DoOpen(Ref<IPlaylistItem>(second), true);
    playback_->AwaitWaitingBuilds(2);
    playback_->OpenGate();
    Settle();
    ASSERT_EQ(player->GetState(), psLoaded);
    EXPECT_TRUE(SameObject(player->GetSource()->GetItem(), second));
    EXPECT_TRUE(SameObject(player->GetItem(), second));

    // Closed while loading and left closed: the late result changes nothing.
    player->DoClose();
    playback_->CloseGate();
    player->DoOpen(Ref<IPlaylistItem>(first), true);
    playback_->AwaitWaitingBuilds(1);
    player->DoClose();
    playback_->OpenGate();
    Settle();
    EXPECT_EQ(player->GetState(), psEmpty);
    EXPECT_FALSE(player->GetSource());
}

// A player freed while its build is still under way waits for the build thread.
TEST_F(PlayerTest, FreeingAPlayerJoinsItsBuild) {
    auto player = NewPlayer();
    playback_->CloseGate();
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), true);
    playback_->AwaitWaitingBuilds(1);
    playback_->OpenGate();
    player.reset();
    Settle();
}

TEST_F(PlayerTest, VolumeReachesTheSourceAtStartAndWhenChanged) {
    auto player = NewPlayer();
    player->SetVolume(70);
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), false);
    auto source = SourceOf(*player);
    player->Start();
    EXPECT_EQ(source->volumeAtStart, 70);
    player->SetVolume(30);
    EXPECT_EQ(source->GetVolume(), 30);
}

TEST_F(PlayerTest, PreListenPlaysOnThePreListenOutput) {
    auto player = NewPlayer(1, 0);
    player->DoOpen(Ref<IPlaylistItem>(NewItem(Ms(2000))), false);
    assignment_->Keys();
    Settle();
    Messages();
    player->SetPFL(true);
    EXPECT_EQ(assignment_->Keys(), (Lines{"0 0 1 -1 pfl"}));
    auto pfl = PFLSourceOf(*player);
    ASSERT_TRUE(pfl);
    EXPECT_EQ(pfl->Output(), "PFL");
    EXPECT_EQ(pfl->Calls(), (Lines{"Start"}));
    EXPECT_EQ(pfl->GetPosition(), Ms(2000));
    EXPECT_TRUE(player->GetPFL());
    EXPECT_EQ(remote_->GetPFLCount(), 1);
    // No start while pre-listening without poIndependentPFL.
    player->Start();
    EXPECT_EQ(player->GetState(), psLoaded);
    pfl->PlayTo(Ms(4000));
    player->SetPFL(false);
    EXPECT_FALSE(player->GetPFL());
    EXPECT_EQ(remote_->GetPFLCount(), 0);
    EXPECT_EQ(pfl->Calls(), (Lines{"Stop"}));
    EXPECT_EQ(pfl->GetPosition(), Ms(2000));
    Settle();
    EXPECT_EQ(Messages(), (Lines{"PLAYERCONTROL_PFLON", "PLAYERCONTROL_PFLOFF"}));
}

// While playing, PFL goes on only with poIndependentPFL; then it starts at the end monitor.
TEST_F(PlayerTest, IndependentPreListenStartsAtTheEndMonitor) {
    auto player = NewPlayer();
    player->DoOpen(Ref<IPlaylistItem>(NewItem(Ms(0), Ms(8000))), false);
    player->Start();
    player->SetPFL(true);
    EXPECT_FALSE(player->GetPFL());
    TPlayerControlOptions options = player->GetOptions();
    options.Include(poIndependentPFL);
    player->SetOptions(options);
    player->SetEndMonDuration(Ms(3000));
    player->SetPFL(true);
    EXPECT_TRUE(player->GetPFL());
    EXPECT_EQ(PFLSourceOf(*player)->GetPosition(), Ms(5000));
    player->SetPFL(false);
}

// The pre-listen source that reaches its cue-out stops, and with poAutoStopPFL PFL goes off.
TEST_F(PlayerTest, PreListenStopsAtCueOut) {
    auto player = NewPlayer();
    TPlayerControlOptions options = player->GetOptions();
    options.Include(poAutoStopPFL);
    player->SetOptions(options);
    auto item = NewItem();
    item->SetCuePosition(ptCueOut, Ms(6000));
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    player->SetPFL(true);
    auto pfl = PFLSourceOf(*player);
    pfl->PlayTo(Ms(6000));
    Settle();
    EXPECT_FALSE(player->GetPFL());
    EXPECT_EQ(remote_->GetPFLCount(), 0);
}

TEST_F(PlayerTest, PreListenBuildFailureIsRaisedWithItsText) {
    auto player = NewPlayer();
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), false);
    pfl_->failure = "device gone";
    try {
        player->DoSetPFL(true);
        FAIL() << "no failure";
    } catch (const EOndavera& e) {
        EXPECT_EQ(std::string(e.what()), "Error opening PFL source: device gone");
    }
    EXPECT_FALSE(player->GetPFL());
    pfl_->failure.clear();
    EXPECT_TRUE(player->GetPFLSource());
}

TEST_F(PlayerTest, CueOutEndsTheItemAndLoopsWithLoopAudio) {
    for (bool loop : {false, true}) {
        auto player = NewPlayer();
        auto item = NewItem(Ms(1000));
        item->SetCuePosition(ptCueOut, Ms(6000));
        if (loop) {
            TPlayerControlOptions options = player->GetOptions();
            options.Include(poLoopAudio);
            player->SetOptions(options);
        }
        player->SetEOFWarning(Ms(1000));
        player->DoOpen(Ref<IPlaylistItem>(item), false);
        auto source = SourceOf(*player);
        player->Start();
        source->PlayTo(Ms(5500)); // past the end-of-file warning
        Settle();
        Messages();
        source->PlayTo(Ms(6000));
        Settle();
        if (loop) {
            EXPECT_EQ(player->GetState(), psPlaying);
            EXPECT_EQ(source->GetPosition(), Ms(1000));
            EXPECT_EQ(Messages(), Lines{});
        } else {
            EXPECT_EQ(player->GetState(), psEOF);
            EXPECT_EQ(Messages(), (Lines{"PLAYERCONTROL_STOP 5000", "PLAYERCONTROL_STATECHANGE 3 5"}));
        }
        player->DoClose();
        Settle();
        Messages();
    }
}

// In hook mode an item opens and starts at its hook-in, or at its cue-in when the hook-in is 0;
// with poResetHook a close leaves hook mode, without it hook mode stays.
TEST_F(PlayerTest, HookModeStartsAtTheHookInAndResetHookEndsItOnClose) {
    const struct {
        const char* name;
        TTimeValue hookIn;
        bool resetHook;
        TTimeValue start;
    } cases[] = {
        {"hook-in", Ms(4000), false, Ms(4000)},
        {"hook-in 0", Ms(0), true, Ms(1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = NewPlayer();
        auto item = NewItem(Ms(1000));
        item->SetCuePosition(ptHookIn, c.hookIn);
        item->SetCuePosition(ptHookOut, Ms(8000));
        TPlayerControlOptions options = player->GetOptions();
        options.Include(poHookMode);
        if (c.resetHook) {
            options.Include(poResetHook);
        } else {
            options.Exclude(poResetHook);
        }
        player->SetOptions(options);
        player->DoOpen(Ref<IPlaylistItem>(item), false);
        auto source = SourceOf(*player);
        EXPECT_EQ(source->GetPosition(), c.start);
        EXPECT_TRUE(player->GetHookMode());
        player->Start();
        EXPECT_EQ(player->GetPlaybackStartPos(), c.start);
        EXPECT_TRUE(player->GetHookMode());
        player->Stop();
        player->Reset();
        EXPECT_EQ(source->GetPosition(), c.start);
        player->DoClose();
        EXPECT_EQ(player->GetOptions().Contains(poHookMode), !c.resetHook);
        Settle();
        Messages();
    }
}

TEST_F(PlayerTest, StartNextMarkerSetsTheFlag) {
    auto player = NewPlayer();
    auto item = NewItem();
    item->SetCuePosition(ptStartNext, Ms(7000));
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    auto source = SourceOf(*player);
    player->Start();
    source->PlayTo(Ms(7000));
    Settle();
    EXPECT_TRUE(player->IsAfterStartNext());
}

TEST_F(PlayerTest, WithoutOwnerStartDoesNothingButFadeOutWorks) {
    auto player = NewPlayer();
    player->OnCommand = nullptr;
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), false);
    player->Start();
    EXPECT_EQ(player->GetState(), psLoaded);
    player->DoStart();
    player->FadeOut();
    EXPECT_EQ(player->GetState(), psFading);
}

struct CorrectionCase {
    const char* name;
    int fixedSeconds; // time of day of the fixed time
    int nowSeconds;   // time of day now
    int expectedSeconds;
};

class TimeCorrectionTest : public ::testing::TestWithParam<CorrectionCase> {};

// The correction is the shorter way round the clock, in (-12 h, +12 h].
TEST_P(TimeCorrectionTest, ShorterWayRoundTheClock) {
    const CorrectionCase& c = GetParam();
    const double day = 46000.0;
    const TDateTime correction =
        TimeCorrectionFor(TDateTime(day - 3 + c.fixedSeconds / 86400.0), TDateTime(day + c.nowSeconds / 86400.0));
    EXPECT_NEAR(correction.Value * 86400.0, c.expectedSeconds, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeCorrectionTest,
                         ::testing::Values(CorrectionCase{"JustBeforeMidnight", 86399, 5, -6},
                                           CorrectionCase{"JustAfterMidnight", 5, 86399, 6},
                                           CorrectionCase{"Ahead", 3600, 3000, 600},
                                           CorrectionCase{"HalfADayAhead", 43200, 0, 43200},
                                           CorrectionCase{"HalfADayBehind", 0, 43200, 43200}),
                         [](const auto& info) { return std::string(info.param.name); });

// A started item with pioAdjustTime makes the clock read its fixed time.
TEST_F(PlayerTest, AdjustTimeSetsTheClockToTheFixedTime) {
    clock_.clock.SetNow(TDateTime(46000.0 + 5.0 / 86400));
    auto player = NewPlayer();
    auto item = NewItem();
    item->SetStartTime(sttFixed, TDateTime(46000.0 - 1.0 / 86400));
    TPlaylistItemOptions options = item->GetOptions();
    options.Include(pioAdjustTime);
    item->SetOptions(options);
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    player->Start();
    EXPECT_NEAR(instance_.GetTimeCorrection().Value * 86400.0, -6.0, 1e-3);
    EXPECT_NEAR(player->GetPlaybackStartTime().Value, 46000.0 - 1.0 / 86400, 1e-8);
}

// The third player of the second playlist: its section, command ID, caption and outputs.
TEST_F(PlayerTest, PlaylistPlayerReadsItsSettings) {
    config_->WriteInteger("Ondavera", "Player1_2", "EOFWarning", 7);
    config_->WriteInteger("Ondavera", "Options", "FadeOutDuration", 2500);
    config_->WriteOnOff("Ondavera", "Player1_2", "LoopAudio", true);
    auto player = NewPlayer(2, 1);
    EXPECT_EQ(player->GetCommandID(), "PLAYER 2-3");
    EXPECT_EQ(player->GetCaption(), "C");
    EXPECT_EQ(player->GetColor(), 255);
    EXPECT_EQ(player->GetEOFWarning(), Ms(7000));
    EXPECT_EQ(player->GetEndMonDuration(), Ms(10000));
    EXPECT_EQ(player->GetDefaultFadeDuration(), Ms(2500));
    EXPECT_EQ(player->GetPlaybackControlIndex(), 1);
    EXPECT_EQ(player->GetPlayerType(), ptOrdinaryPlayer);
    TPlayerControlOptions expected = DefaultPlayerControlOptions;
    expected.Include(poLoopAudio);
    EXPECT_EQ(player->GetOptions(), expected);
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), false);
    EXPECT_EQ(assignment_->Keys(), (Lines{"0 1 2 -1 main"}));

    config_->WriteString("Ondavera", "Player0_0", "Name", "Studio");
    EXPECT_EQ(NewPlayer(0, 0)->GetCaption(), "Studio");
}

// The players of a playlist warn at the end when no warning is set.
TEST_F(PlayerTest, PlaylistPlayerWithoutWarningKeyWarnsAtTheEnd) {
    auto player = NewPlayer();
    player->DoOpen(Ref<IPlaylistItem>(NewItem(Ms(0), Ms(8000))), false);
    EXPECT_EQ(SourceOf(*player)->WarningPosition(), Ms(8000));
}

TEST_F(PlayerTest, PreListenPlayerOpensSynchronouslyOnItsOwnOutputs) {
    config_->WriteInteger("Ondavera", "ExtraPFL", "EOFWarning", 3);
    auto player = MakeOwned<TPFLPlayerControl>(&instance_);
    EXPECT_EQ(player->GetPlayerType(), ptPFLPlayer);
    EXPECT_EQ(player->GetPlaybackControlIndex(), -1);
    EXPECT_EQ(player->GetCommandID(), "");
    EXPECT_EQ(player->GetEOFWarning(), Ms(3000));
    EXPECT_EQ(player->GetOptions(), DefaultPlayerControlOptions);
    player->Open(Ref<IPlaylistItem>(NewItem()));
    EXPECT_EQ(player->GetState(), psLoaded);
    // Its commands need no playback control.
    player->SetPFL(true);
    EXPECT_TRUE(player->GetPFL());
    EXPECT_EQ(assignment_->Keys(), (Lines{"2 -1 -1 -1 main", "2 -1 -1 -1 pfl"}));
    player->SetPFL(false);
    EXPECT_FALSE(player->GetPFL());
    player->Close();
    EXPECT_EQ(player->GetState(), psEmpty);
    pfl_->failure = "x";
    playback_->failure = "broken";
    player->Open(Ref<IPlaylistItem>(NewItem()));
    EXPECT_EQ(player->GetState(), psError);
    // No command text reaches it.
    remote_->ExecuteCommand(" VOLUME 10");
    remote_->ExecuteCommand("VOLUME 10");
    Settle();
    EXPECT_EQ(player->GetVolume(), 100);
}

} // namespace
} // namespace ondavera::test
