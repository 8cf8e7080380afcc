/*
 * Checks how a player turns commands and command texts into calls to its owner, and which texts it
 * handles itself. Most tests use a player whose owner only records, so a command leaves the state
 * as it was and the recorded list shows exactly what was passed on. The tables cover toggles by
 * state, volume texts and option texts, with a fresh player for each row. The tests that need a
 * command carried out, pre-listen and the remote controller, use the fixture's ordinary player
 * instead.
 */
#include "playout/player_fixtures.h"

#include "core/text/enum_texts.h"

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// A player whose state the test sets, with the command ID and run-time options it is given;
// its owner records the commands it is handed.
class TStatePlayer final : public TBaseOrdinaryPlayerControl {
public:
    TStatePlayer(IInstanceData* instance, const Ref<IMutex>& lock, const std::string& commandID,
                 TPlayerControlOptions runtime)
        : TBaseOrdinaryPlayerControl(instance, lock, 0) {
        SetCommandID(commandID);
        SetRuntimeOptions(runtime);
        // The callback writes into this object's own list through the captured this, so the player
        // must stay at one address while it can receive commands.
        OnCommand = [this](TPlayerControl*, TPlayerCommand command) {
            fired.push_back(PlayerCommandToStr(command));
        };
    }
    // Sets a state such as psEOF or psError directly, without an item or any playback leading
    // there. The change is made inside an update scope, which is ended before the caller goes on.
    void Force(TPlayerState state) {
        UpdateScope update(*this);
        SetState(state);
        update.End();
    }
    Lines fired;
};

class PlayerCommandTest : public PlayerTest {
protected:
    // The defaults suit the tables: their texts address PLAYER 1-1, and with every option in the
    // run-time set an option text can only fail by its wording.
    Owned<TStatePlayer> NewStatePlayer(const std::string& id = "PLAYER 1-1",
                                       TPlayerControlOptions runtime = AllPlayerControlOptions) {
        return MakeOwned<TStatePlayer>(&instance_, playlistLock_, id, runtime);
    }
};

struct ToggleCase {
    TPlayerCommand command;
    TPlayerState state;
    TPlayerCommand fired;
};

TEST_F(PlayerCommandTest, TogglesAreResolvedByState) {
    // psEOF counts as still running, so pcStartPause gives pcPause there. psFading depends on the
    // toggle: pcPauseStop stops, while pcStartStop starts again. Commands that are no toggles,
    // even pcNone, reach the owner unchanged.
    const ToggleCase cases[] = {
        {pcStartPause, psPlaying, pcPause},      {pcStartPause, psEOF, pcPause},
        {pcStartPause, psLoaded, pcStart},       {pcStartPause, psPaused, pcStart},
        {pcPauseStop, psPlaying, pcPause},       {pcPauseStop, psFading, pcStop},
        {pcPauseStop, psLoaded, pcStop},         {pcStartPauseStop, psEmpty, pcStart},
        {pcStartPauseStop, psLoaded, pcStart},   {pcStartPauseStop, psPaused, pcStart},
        {pcStartPauseStop, psPlaying, pcPause},  {pcStartPauseStop, psFading, pcStop},
        {pcStartPauseStop, psEOF, pcStop},       {pcStartStop, psPlaying, pcStop},
        {pcStartStop, psEOF, pcStop},            {pcStartStop, psError, pcStop},
        {pcStartStop, psPaused, pcStop},         {pcStartStop, psLoaded, pcStart},
        {pcStartStop, psFading, pcStart},        {pcStartFadeOut, psPlaying, pcFadeOut},
        {pcStartFadeOut, psEOF, pcFadeOut},      {pcStartFadeOut, psError, pcFadeOut},
        {pcStartFadeOut, psPaused, pcFadeOut},   {pcStartFadeOut, psLoaded, pcStart},
        {pcStartFadeOut, psStopped, pcStart},    {pcPFLOnOff, psLoaded, pcPFLOn},
        {pcStop, psPlaying, pcStop},             {pcNext, psEmpty, pcNext},
        {pcPrevious, psEmpty, pcPrevious},       {pcNone, psEmpty, pcNone},
    };
    for (const ToggleCase& c : cases) {
        auto player = NewStatePlayer();
        player->Force(c.state);
        player->ExecutePlayerCommand(c.command);
        // Comparing the whole list also fails a command that fires twice or not at all.
        EXPECT_EQ(player->fired, Lines{PlayerCommandToStr(c.fired)})
            << PlayerCommandToStr(c.command) << " in " << PlayerStateToStr(c.state);
    }
}

// The recording player never switches its pre-listen on, so the second half of the toggle needs a
// player that obeys: the first command turns PFL on, and the same command then turns it off.
TEST_F(PlayerCommandTest, PreListenToggleOffWhilePreListening) {
    auto player = NewPlayer();
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), false);
    player->ExecutePlayerCommand(pcPFLOnOff);
    EXPECT_TRUE(player->GetPFL());
    player->ExecutePlayerCommand(pcPFLOnOff);
    EXPECT_FALSE(player->GetPFL());
}

struct TextCase {
    const char* text;
    int volume;
    int expectedVolume;
    Lines fired;
};

// The command texts of the player PLAYER 1-1: volumes clamped, words compared exactly and
// only after one blank behind the ID.
TEST_F(PlayerCommandTest, CommandTextTable) {
    // A sign makes the volume relative: -5 from 20 gives 15, and -30 stops at 0. Numbers too large
    // for an integer clamp as well: 4294967336 is 2^32 + 40 and must give 100, not wrap round to
    // 40. Malformed texts leave the volume at 20 and fire nothing. In PLAYER 1-10 the ID is
    // followed by a digit instead of a blank, so it is another player's.
    const TextCase cases[] = {
        {"PLAYER 1-1 VOLUME 150", 50, 100, {}},
        {"PLAYER 1-1 VOLUME 100", 50, 100, {}},
        {"PLAYER 1-1 VOLUME 0", 50, 0, {}},
        {"PLAYER 1-1 VOLUME 40", 50, 40, {}},
        {"PLAYER 1-1 VOLUME \t 40", 50, 40, {}},
        {"PLAYER 1-1 VOLUME -30", 20, 0, {}},
        {"PLAYER 1-1 VOLUME -5", 20, 15, {}},
        {"PLAYER 1-1 VOLUME +30", 80, 100, {}},
        {"PLAYER 1-1 VOLUME +5", 80, 85, {}},
        {"PLAYER 1-1 VOLUME 99999999999999999999999999", 50, 100, {}},
        {"PLAYER 1-1 VOLUME +99999999999999999999999999", 50, 100, {}},
        {"PLAYER 1-1 VOLUME -99999999999999999999999999", 50, 0, {}},
        {"PLAYER 1-1 VOLUME 4294967336", 50, 100, {}},
        {"PLAYER 1-1 volume 50", 20, 20, {}},
        {"PLAYER 1-1 VOLUME 5x", 20, 20, {}},
        {"PLAYER 1-1 VOLUME", 20, 20, {}},
        {"PLAYER 1-1 VOLUME +", 20, 20, {}},
        {"PLAYER 1-1VOLUME 5", 20, 20, {}},
        {"PLAYER 1-1 START", 100, 100, {"Start"}},
        {"PLAYER 1-1 START/PAUSE/STOP", 100, 100, {"Start"}},
        {"PLAYER 1-1 PFL ON/OFF", 100, 100, {"PFLOn"}},
        {"PLAYER 1-1 PFL OFF", 100, 100, {"PFLOff"}},
        {"PLAYER 1-1 FADEOUT", 100, 100, {"FadeOut"}},
        {"PLAYER 1-1 PREVIOUS", 100, 100, {"Previous"}},
        {"PLAYER 1-1 (none)", 100, 100, {"None"}},
        {"PLAYER 1-10 START", 100, 100, {}},
        {"PLAYER 1-1  START", 100, 100, {}},
        {"PLAYER 1-1 START ", 100, 100, {}},
        {"PLAYER 1-1 start", 100, 100, {}},
        {"PLAYER 2-1 START", 100, 100, {}},
        {"PLAYER 1-1 (NONE)", 100, 100, {}},
        {"PLAYER 1-1 (none", 100, 100, {}},
        {"PLAYER 1-1 .*", 100, 100, {}},
    };
    for (const TextCase& c : cases) {
        auto player = NewStatePlayer();
        // Set before the text is executed, since signed volumes count from it.
        player->SetVolume(static_cast<std::uint8_t>(c.volume));
        player->ExecuteCommandString(c.text);
        EXPECT_EQ(player->GetVolume(), c.expectedVolume) << c.text;
        EXPECT_EQ(player->fired, c.fired) << c.text;
    }
}

struct OptionCase {
    const char* text;
    bool loopBefore;
    bool loopAfter;
};

TEST_F(PlayerCommandTest, OptionTextTable) {
    // The option's name is matched in any case, the switch word only in capitals. Extra blanks are
    // skipped before the name, and ON/OFF inverts the current value.
    const OptionCase cases[] = {
        {"PLAYER 1-1 OPTION loopaudio ON", false, true},
        {"PLAYER 1-1 OPTION LoopAudio OFF", true, false},
        {"PLAYER 1-1 OPTION LOOPAUDIO ON/OFF", false, true},
        {"PLAYER 1-1 OPTION LoopAudio ON/OFF", true, false},
        {"PLAYER 1-1 OPTION   LoopAudio ON", false, true},
        {"PLAYER 1-1 OPTION\tLoopAudio\tON", false, true},
        // The blank before the switch word is one; another stays in the option's name.
        {"PLAYER 1-1 OPTION LoopAudio  ON", false, false},
        {"PLAYER 1-1 OPTION LoopAudio on", false, false},
        {"PLAYER 1-1 OPTION LoopAudioON", false, false},
        {"PLAYER 1-1 OPTION Loop Audio ON", false, false},
        {"PLAYER 1-1 OPTION ON", false, false},
        {"PLAYER 1-10 OPTION LoopAudio ON", false, false},
    };
    for (const OptionCase& c : cases) {
        auto player = NewStatePlayer();
        TPlayerControlOptions options = player->GetOptions();
        if (c.loopBefore) {
            options.Include(poLoopAudio);
        }
        player->SetOptions(options);
        player->ExecuteCommandString(c.text);
        EXPECT_EQ(player->GetOptions().Contains(poLoopAudio), c.loopAfter) << c.text;
        // With poLoopAudio taken out, the rest must equal the defaults, so a text that touches
        // another option fails too. This relies on the defaults not containing poLoopAudio.
        TPlayerControlOptions others = player->GetOptions();
        others.Exclude(poLoopAudio);
        EXPECT_EQ(others, DefaultPlayerControlOptions) << c.text;
        EXPECT_EQ(player->fired, Lines{}) << c.text;
    }
}

// Only the run-time options change; the others stay as they are.
TEST_F(PlayerCommandTest, OptionsOutsideTheRuntimeSetStay) {
    // AutoLoad is on by default and not in this set, so switching it off has no effect, while
    // LoopAudio is in the set and changes.
    TPlayerControlOptions runtime;
    runtime.Include(poLoopAudio);
    auto player = NewStatePlayer("CARTWALL 1", runtime);
    player->ExecuteCommandString("CARTWALL 1 OPTION AutoLoad OFF");
    EXPECT_TRUE(player->GetOptions().Contains(poAutoLoad));
    player->ExecuteCommandString("CARTWALL 1 OPTION LoopAudio ON");
    EXPECT_TRUE(player->GetOptions().Contains(poLoopAudio));
}

// Without an owner, the commands do nothing but VOLUME and OPTION still work; texts come in
// through the remote controller.
TEST_F(PlayerCommandTest, TextsThroughTheRemoteControllerWithoutOwner) {
    auto player = NewPlayer();
    player->OnCommand = nullptr;
    player->DoOpen(Ref<IPlaylistItem>(NewItem()), false);
    // One text carries three commands separated by semicolons. START needs the owner and is
    // dropped, leaving the player loaded, yet the two after it still take effect.
    remote_->ExecuteCommand("PLAYER 1-1 START;PLAYER 1-1 VOLUME 30;PLAYER 1-1 OPTION HookMode ON");
    Settle();
    EXPECT_EQ(player->GetState(), psLoaded);
    EXPECT_EQ(player->GetVolume(), 30);
    EXPECT_TRUE(player->GetOptions().Contains(poHookMode));

    player->OnCommand = &PlayerTest::ObeyDirectly;
    remote_->ExecuteCommand("PLAYER 1-1 START");
    Settle();
    EXPECT_EQ(player->GetState(), psPlaying);
    // The volume set while there was no owner is the one the source starts with.
    EXPECT_EQ(SourceOf(*player)->volumeAtStart, 30);
}

} // namespace
} // namespace ondavera::test
