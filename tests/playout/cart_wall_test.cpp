// The cart wall and its carts on the audio engine's capture output, stepped one block at a
// time on the manual clock. Every cart plays a file of one constant level, so the level of a
// block tells exactly which carts sound in it.

#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "core/lists/xml.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/text/range_errors.h"
#include "playlist/actions/action_list.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "playlist/items/command_item.h"
#include "playlist/items/file_item.h"
#include "playout/cart_set_file.h"
#include "playout/cart_wall_control.h"
#include "playout/ordinary_player_control.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/temp_dir.h"
#include "support/stereo_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

namespace ondavera::test {
namespace {

constexpr int Rate = 44100;
constexpr int Block = 1024;
constexpr float Tolerance = 1e-3f;

TTimeValue Ms(std::int64_t ms) {
    return TTimeValue{ms * 10000};
}

TTimeValue FramesToTime(std::int64_t frames) {
    return TTimeValue{frames * TimeValuesPerSecond / Rate};
}

// A 16-bit stereo WAV of `frames` frames at `level`, then `frames2` frames at `level2`.
void WriteLevels(const std::filesystem::path& path, int frames, float level, int frames2 = 0,
                 float level2 = 0) {
    WriteStereoWav16(path, Rate, frames + frames2, [&](std::int64_t i) {
        const auto v = static_cast<std::int16_t>(std::lround(32768.0 * (i < frames ? level : level2)));
        return StereoSample{v, v};
    });
}

void Obey(TPlayerControl* player, TPlayerCommand command) {
    if (command == pcStart) {
        player->DoStart();
    }
}

// The left channel of one rendered block.
struct TBlock {
    std::vector<float> left;
    float First() const { return left.front(); }
    float Last() const { return left.back(); }
    // True when every frame is at `level`.
    bool AllAt(float level) const {
        for (float v : left) {
            if (std::fabs(v - level) > Tolerance) {
                return false;
            }
        }
        return true;
    }
};

class CartWallTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallModelObjects();
        RegisterCoreClasses(audio_.Instance().Factory());
        module_ = audio_.LoadModule(std::make_unique<TFakeOutputHost>(
            std::vector<TFakeOutputHost::TSpec>{{"Studio", 2}, {"Phones", 2}}));
        module_->InitDevice(1, 0);
        module_->InitDevice(2, 0);
        main_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(1));
        phones_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(2));
        ASSERT_NE(main_, nullptr);
        ASSERT_NE(phones_, nullptr);
        for (auto* output : {main_, phones_}) {
            output->setSettleHook([this] { audio_.Instance().WaitUntilIdle(); });
        }
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            const std::string name = devices->GetItem(i)->GetDisplayName();
            if (name.find("Studio") != std::string::npos) {
                studio_ = devices->GetItem(i);
            }
            if (name.find("Phones") != std::string::npos) {
                phonesDevice_ = devices->GetItem(i);
            }
        }
        ASSERT_TRUE(studio_ && phonesDevice_);
        // Every cart on the studio output, pre-listen on the phones.
        audio_.Assignment()->SetDevice(ptCartPlayer, -1, -1, -1, false, studio_);
        audio_.Assignment()->SetDevice(ptCartPlayer, -1, -1, -1, true, phonesDevice_);
    }
    void TearDown() override {
        players_.clear();
        wall_ = nullptr;
        Settle();
        module_->ReleaseDevice(2);
        module_->ReleaseDevice(1);
    }

    void Settle() {
        audio_.Instance().WaitUntilIdle();
        JoinActionRuns(&audio_.Instance());
        audio_.Instance().WaitUntilIdle();
    }
    // A wall of x × y carts.
    void NewWall(int x = 3, int y = 2) {
        audio_.Config().WriteInteger("Ondavera", "Cartwall", "PlayerCountX", x);
        audio_.Config().WriteInteger("Ondavera", "Cartwall", "PlayerCountY", y);
        wall_ = MakeRef<TCartWallControl>(&audio_.Instance());
    }
    TCartPlayerControl& Cart(int index) { return *wall_->GetPlayerControl(index); }
    // A file of `blocks` blocks at `level` (then `blocks2` at `level2`).
    Ref<IFilePlaylistItem> Item(float level, int blocks = 40, float level2 = 0, int blocks2 = 0) {
        const auto path = dir_.Path() / ("level" + std::to_string(files_++) + ".wav");
        WriteLevels(path, blocks * Block, level, blocks2 * Block, level2);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item->SetFilename(path.string());
        return item;
    }
    // Puts items on a cart's stack; the cart loads the first.
    void Fill(int cart, std::initializer_list<Ref<IFilePlaylistItem>> items) {
        for (const auto& item : items) {
            Cart(cart).GetStack()->Add(Ref<IInterface>(item));
        }
        Settle();
        ASSERT_EQ(Cart(cart).GetState(), psLoaded) << Cart(cart).GetErrorMessage();
    }
    // What the remote controller does with a command text: one EXECUTE to each listener.
    void Execute(const std::string& text) {
        Ref<IMessageDispatcher> dispatcher = audio_.Instance().GetMessageDispatcher();
        auto post = [&](TInstanceObject& object) {
            dispatcher->PostMessage(object.MessageQueue()->GetHandle(),
                                    MakeMessage("EXECUTE", TVariantArray{TVariant(text)}));
        };
        post(*wall_);
        for (int i = 0; i < wall_->GetPlayerCount(); ++i) {
            post(Cart(i));
        }
        Settle();
    }
    // One block on `output` (the clock moved by as much, and whatever the block set off done).
    TBlock Step(oa::CaptureOutput* output = nullptr) {
        output = output ? output : main_;
        const std::size_t before = output->samples().size();
        EXPECT_EQ(output->render(Block), oa::Err::Ok);
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
        Settle();
        TBlock block;
        const auto& s = output->samples();
        for (std::size_t i = before; i < s.size(); i += 2) {
            block.left.push_back(s[i]);
        }
        return block;
    }
    // Steps until the cart leaves `state`; the number of blocks it took.
    int StepWhile(int cart, TPlayerState state, int limit = 200) {
        int blocks = 0;
        while (Cart(cart).GetState() == state && blocks < limit) {
            Step();
            ++blocks;
        }
        return blocks;
    }

    TManualClockScope clock_;
    TTempDir dir_;
    TAudioInstance audio_;
    Ref<TBassAudioModule> module_;
    oa::CaptureOutput* main_ = nullptr;
    oa::CaptureOutput* phones_ = nullptr;
    Ref<IAudioDevice> studio_;
    Ref<IAudioDevice> phonesDevice_;
    Ref<TCartWallControl> wall_;
    std::vector<Owned<TOrdinaryPlayerControl>> players_;
    int files_ = 0;
};

// Defaults of a wall without settings: 3 × 2 carts, its options, and each cart's player
// options exactly {poLogging}; indexes outside the wall raise.
TEST_F(CartWallTest, DefaultsAndIndexErrors) {
    wall_ = MakeRef<TCartWallControl>(&audio_.Instance());
    EXPECT_EQ(wall_->GetPlayerCountX(), 3);
    EXPECT_EQ(wall_->GetPlayerCountY(), 2);
    ASSERT_EQ(wall_->GetPlayerCount(), 6);
    EXPECT_EQ(wall_->GetOptions(), DefaultCartwallControlOptions());
    TPlayerControlOptions logging;
    logging.Include(poLogging);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Cart(i).GetOptions(), logging);
        EXPECT_EQ(Cart(i).GetCommandID(), "CARTWALL " + std::to_string(i + 1));
        EXPECT_EQ(Cart(i).GetCaption(), std::to_string(i + 1));
        EXPECT_EQ(Cart(i).GetPlayerType(), ptCartPlayer);
        EXPECT_EQ(Cart(i).GetPlaybackControlIndex(), -1);
        EXPECT_EQ(Cart(i).GetStackIndex(), -1);
    }
    try {
        wall_->GetPlayerControl(6);
        FAIL() << "no error";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "TOndaveraCartWall.PlayerControl: index out of bounds (6)");
    }
    EXPECT_THROW(wall_->GetPlayerControl(-1), ERangeError);
    EXPECT_THROW(Cart(0).GetStartTrigger(6), ERangeError);
    EXPECT_THROW(Cart(0).SetStopTrigger(-1, true), ERangeError);

    // Options reach every cart as their player options.
    TCartwallControlOptions options;
    options.Include(cwcoAutoFadeOut);
    options.Include(cwcoResetLoop);
    wall_->SetOptions(options);
    TPlayerControlOptions expected;
    expected.Include(poAutoFadeOut);
    expected.Include(poResetLoop);
    EXPECT_EQ(Cart(5).GetOptions(), expected);
}

// Starting a cart starts, stops and fades the carts its triggers name, before the next block:
// the started ones sound from its first frame, the stopped one is gone, the faded one falls.
TEST_F(CartWallTest, TriggersActInTheBlockAfterTheStart) {
    NewWall();
    Fill(0, {Item(0.125f)});
    Fill(1, {Item(0.25f)});
    Fill(2, {Item(0.0625f), Item(0.5f)});
    Fill(3, {Item(0.5f)});
    Cart(2).Start();
    Cart(3).Start();
    Settle();
    EXPECT_TRUE(Step().AllAt(0.0625f + 0.5f));

    Cart(0).SetStartTrigger(1, true);
    Cart(0).SetStopTrigger(2, true);
    Cart(0).SetFadeTrigger(3, true);
    Execute("CARTWALL 1 START");
    EXPECT_EQ(Cart(0).GetState(), psPlaying);
    EXPECT_EQ(Cart(1).GetState(), psPlaying);
    EXPECT_EQ(Cart(3).GetState(), psFading);
    // The stopped cart moved on to its next item.
    EXPECT_EQ(Cart(2).GetState(), psLoaded);
    EXPECT_EQ(Cart(2).GetStackIndex(), 1);
    const TBlock block = Step();
    EXPECT_NEAR(block.First(), 0.125f + 0.25f + 0.5f, Tolerance);
    EXPECT_LT(block.Last(), block.First() - 0.005f);
    EXPECT_GT(block.Last(), 0.125f + 0.25f);

    // A cascade: 4 starts 5, whose own trigger starts 6, as later start messages.
    Fill(4, {Item(0.0078125f)});
    Fill(5, {Item(0.015625f)});
    Cart(4).SetStartTrigger(5, true);
    Cart(5).SetStartTrigger(3, true); // fading: not loaded, so not started again
    Cart(5).SetStopTrigger(5, true);  // its own: it stops as soon as it starts
    Cart(4).Start();
    Settle();
    EXPECT_EQ(Cart(4).GetState(), psPlaying);
    EXPECT_EQ(Cart(5).GetState(), psLoaded);
    EXPECT_EQ(Cart(3).GetState(), psFading);

    // A stop trigger reaches a fading cart too.
    Cart(5).SetStartTrigger(3, false);
    Cart(5).SetStopTrigger(5, false);
    Cart(5).SetStopTrigger(3, true);
    Cart(5).Start();
    Settle();
    EXPECT_EQ(Cart(5).GetState(), psPlaying);
    EXPECT_EQ(Cart(3).GetState(), psLoaded);
}

// In pre-listen mode a cart's start and stop switch its pre-listen output only.
TEST_F(CartWallTest, PreListenModeSwitchesThePreListenOutput) {
    NewWall();
    Fill(0, {Item(0.25f)});
    Execute("CARTWALL PFL ON");
    EXPECT_TRUE(wall_->GetPFLMode());
    EXPECT_TRUE(Cart(5).GetPFLMode());
    Execute("CARTWALL 1 START");
    EXPECT_TRUE(Cart(0).GetPFL());
    EXPECT_EQ(Cart(0).GetState(), psLoaded);
    EXPECT_TRUE(Step(phones_).AllAt(0.25f));
    EXPECT_TRUE(Step(main_).AllAt(0.0f));
    Execute("CARTWALL 1 STOP");
    EXPECT_FALSE(Cart(0).GetPFL());
    EXPECT_TRUE(Step(phones_).AllAt(0.0f));

    // Leaving the mode switches a cart's pre-listen off; then START plays on air.
    Execute("CARTWALL 1 START");
    EXPECT_TRUE(Cart(0).GetPFL());
    Execute("CARTWALL PFL ON/OFF");
    EXPECT_FALSE(wall_->GetPFLMode());
    EXPECT_FALSE(Cart(0).GetPFL());
    Execute("CARTWALL 1 START");
    EXPECT_EQ(Cart(0).GetState(), psPlaying);
    EXPECT_TRUE(Step(main_).AllAt(0.25f));
}

// A cart never stays at its end: it moves to its next stack item, after the last to the
// first; with one item it goes back to its start. Stopping moves on the same way, while the
// STOP command of the cart only stops and rewinds. NEXT and PREVIOUS step through the stack.
TEST_F(CartWallTest, StackAdvancesAtTheEndAndOnStop) {
    NewWall();
    Fill(0, {Item(0.125f, 3), Item(0.25f, 3), Item(0.5f, 3)});
    auto recorder = MakeRef<TMessageRecorder>(&audio_.Instance(), TMessageRecorder::TKind::Sync);
    Cart(0).AddObserver(recorder->Handle());
    Cart(0).Start();
    EXPECT_TRUE(Step().AllAt(0.125f));
    StepWhile(0, psPlaying);
    EXPECT_EQ(Cart(0).GetState(), psLoaded);
    EXPECT_EQ(Cart(0).GetStackIndex(), 1);
    // The stop at the end reports the whole item as played.
    std::vector<std::int64_t> played;
    for (const auto& record : recorder->Records()) {
        if (record.message->GetMessageType() == "PLAYERCONTROL_STOP") {
            played.push_back(record.message->GetData(3).AsInt64());
        }
    }
    ASSERT_EQ(played.size(), 1u);
    EXPECT_NEAR(played[0], FramesToTime(3 * Block).count(), 1);
    Cart(0).RemoveObserver(recorder->Handle());
    EXPECT_TRUE(Step().AllAt(0.0f));

    Cart(0).Start();
    EXPECT_TRUE(Step().AllAt(0.25f));
    Cart(0).Stop();
    Settle();
    EXPECT_EQ(Cart(0).GetStackIndex(), 2);
    EXPECT_EQ(Cart(0).GetState(), psLoaded);
    EXPECT_TRUE(Step().AllAt(0.0f));
    Cart(0).Stop();
    Settle();
    EXPECT_EQ(Cart(0).GetStackIndex(), 0);

    // The command text stops and rewinds without moving on.
    Cart(0).Start();
    Step();
    Execute("CARTWALL 1 STOP");
    EXPECT_EQ(Cart(0).GetState(), psLoaded);
    EXPECT_EQ(Cart(0).GetStackIndex(), 0);
    EXPECT_EQ(Cart(0).GetPosition(), Ms(0));

    Execute("CARTWALL 1 PREVIOUS");
    EXPECT_EQ(Cart(0).GetStackIndex(), 2);
    Execute("CARTWALL 1 NEXT");
    EXPECT_EQ(Cart(0).GetStackIndex(), 0);
    EXPECT_EQ(Cart(0).GetState(), psLoaded);

    // One item: back to the start, still loaded; NEXT does nothing.
    Fill(1, {Item(0.25f, 3)});
    Cart(1).Start();
    StepWhile(1, psPlaying);
    EXPECT_EQ(Cart(1).GetState(), psLoaded);
    EXPECT_EQ(Cart(1).GetStackIndex(), 0);
    Cart(1).Start();
    Step();
    Cart(1).Stop();
    EXPECT_EQ(Cart(1).GetState(), psLoaded);
    EXPECT_EQ(Cart(1).GetPosition(), Ms(0));
    const Ref<IAudioSource> source = Cart(1).GetSource();
    Execute("CARTWALL 2 NEXT");
    EXPECT_TRUE(SameObject(Cart(1).GetSource(), source));
}

// With LoopAudio the end of the item restarts it at its cue-in: it sounds on without a gap
// and the stack stays where it is.
TEST_F(CartWallTest, LoopRestartsAtCueInWithoutMovingOn) {
    NewWall();
    auto first = Item(0.5f, 2, 0.25f, 3);
    first->SetCuePosition(ptCueIn, FramesToTime(2 * Block));
    Fill(0, {first, Item(0.125f)});
    Execute("CARTWALL 1 OPTION LoopAudio ON");
    ASSERT_TRUE(Cart(0).GetOptions().Contains(poLoopAudio));
    Cart(0).Start();
    // Ten rounds of three blocks: the loop goes back to cue-in on the very frame, so every frame
    // sounds, and the part before cue-in is never heard.
    for (int i = 0; i < 30; ++i) {
        const TBlock block = Step();
        EXPECT_TRUE(block.AllAt(0.25f)) << "block " << i;
    }
    EXPECT_EQ(Cart(0).GetState(), psPlaying);
    EXPECT_EQ(Cart(0).GetStackIndex(), 0);
}

// Stopping a cart whose item fades on stop fades it out in full; only then does the cart go
// back to its start (one item) or move on (three items): the fade is never cut off on air.
TEST_F(CartWallTest, FadeOnStopFadesInFullThenMovesOn) {
    for (int items : {1, 3}) {
        SCOPED_TRACE(items);
        NewWall();
        auto fading = Item(0.5f);
        TPlaylistItemOptions options = fading->GetOptions();
        options.Include(pioFadeOnStop);
        fading->SetOptions(options);
        fading->SetFadeDuration(FramesToTime(6 * Block));
        if (items == 1) {
            Fill(0, {fading});
        } else {
            Fill(0, {fading, Item(0.25f), Item(0.125f)});
        }
        Cart(0).Start();
        EXPECT_TRUE(Step().AllAt(0.5f));
        Cart(0).Stop();
        EXPECT_EQ(Cart(0).GetState(), psFading);
        EXPECT_EQ(Cart(0).GetStackIndex(), 0);
        // Falling from full level, block after block, to silence.
        float last = 0.5f + Tolerance;
        int blocks = 0;
        while (Cart(0).GetState() == psFading && blocks < 20) {
            const TBlock block = Step();
            EXPECT_LE(block.Last(), last) << "block " << blocks;
            if (blocks == 0) {
                EXPECT_NEAR(block.First(), 0.5f, 0.01f);
            }
            last = block.Last();
            ++blocks;
        }
        EXPECT_GE(blocks, 6);
        EXPECT_LE(blocks, 7);
        EXPECT_EQ(Cart(0).GetState(), psLoaded);
        EXPECT_EQ(Cart(0).GetStackIndex(), items == 1 ? 0 : 1);
        EXPECT_EQ(Cart(0).GetPosition(), Ms(0));
        EXPECT_TRUE(Step().AllAt(0.0f));
        wall_ = nullptr;
        Settle();
    }
}

// A fade-on-stop item is not faded past its end: at its cue-out point the cart stops and
// moves on at once. Paused, it stops on STOP instead of waiting to be faded.
TEST_F(CartWallTest, FadeOnStopEndsAtCueOutAndStopsWhenPaused) {
    NewWall();
    auto fading = Item(0.5f, 3, 0.25f, 20);
    // Inside the third block: the cart acts on it once that block is out.
    fading->SetCuePosition(ptCueOut, FramesToTime(3 * Block - 64));
    TPlaylistItemOptions options = fading->GetOptions();
    options.Include(pioFadeOnStop);
    fading->SetOptions(options);
    Fill(0, {fading, Item(0.125f)});
    Cart(0).Start();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Step().AllAt(0.5f)) << "block " << i;
    }
    EXPECT_EQ(Cart(0).GetState(), psLoaded);
    EXPECT_EQ(Cart(0).GetStackIndex(), 1);
    EXPECT_TRUE(Step().AllAt(0.0f));

    Execute("CARTWALL 1 PREVIOUS");
    Cart(0).Start();
    Step();
    Cart(0).Pause();
    Execute("CARTWALL 1 STOP");
    EXPECT_EQ(Cart(0).GetState(), psLoaded);
    EXPECT_EQ(Cart(0).GetStackIndex(), 0);
}

// With the wall's automatic fade-out a cart fades by itself from its fade-out marker, and
// moves on when the fade is over.
TEST_F(CartWallTest, AutoFadeOutFadesAtTheMarker) {
    audio_.Config().WriteOnOff("Ondavera", "Cartwall", "AutoFadeOut", true);
    NewWall();
    ASSERT_TRUE(Cart(0).GetOptions().Contains(poAutoFadeOut));
    auto item = Item(0.5f);
    item->SetCuePosition(ptFadeOut, FramesToTime(2 * Block - 64));
    item->SetFadeDuration(FramesToTime(4 * Block));
    Fill(0, {item, Item(0.25f)});
    Cart(0).Start();
    EXPECT_TRUE(Step().AllAt(0.5f));
    EXPECT_TRUE(Step().AllAt(0.5f));
    EXPECT_EQ(Cart(0).GetState(), psFading);
    const int blocks = StepWhile(0, psFading);
    EXPECT_GE(blocks, 4);
    EXPECT_LE(blocks, 5);
    EXPECT_EQ(Cart(0).GetState(), psLoaded);
    EXPECT_EQ(Cart(0).GetStackIndex(), 1);
}

// A cart set saved to a file and read back into another wall: stacks with their cue points
// and triggers come back, triggers naming no cart of the wall are skipped, and the loaded
// cart plays from its cue-in.
TEST_F(CartWallTest, CartSetFileRoundTrip) {
    NewWall();
    auto first = Item(0.5f, 2, 0.25f, 4);
    first->SetCuePosition(ptCueIn, FramesToTime(2 * Block));
    Fill(0, {first, Item(0.125f)});
    Fill(2, {Item(0.0625f)});
    Cart(0).SetStartTrigger(2, true);
    Cart(0).SetFadeTrigger(5, true);
    Cart(2).SetStopTrigger(4, true);
    const std::string file = (dir_.Path() / "set.vqc").string();
    SaveCartSetToFile(*wall_, file);

    Ref<IXMLDocument> saved = LoadXMLDocument(file);
    EXPECT_EQ(saved->GetDocumentElement()->GetNodeName(), "OndaveraCartwall");
    EXPECT_EQ(saved->GetDocumentElement()->GetAttribute("Version"), "2");

    wall_ = nullptr;
    Settle();
    NewWall();
    LoadCartSetFromFile(*wall_, file);
    Settle();
    ASSERT_EQ(Cart(0).GetStack()->GetCount(), 2);
    EXPECT_EQ(Query<IFilePlaylistItem>(Cart(0).GetStack()->GetItem(0))->GetFilename(), first->GetFilename());
    EXPECT_EQ(Cart(0).GetStack()->GetItem(0)->GetCuePosition(ptCueIn), FramesToTime(2 * Block));
    EXPECT_EQ(Cart(2).GetStack()->GetCount(), 1);
    EXPECT_EQ(Cart(1).GetStack()->GetCount(), 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Cart(0).GetStartTrigger(i), i == 2) << i;
        EXPECT_EQ(Cart(0).GetFadeTrigger(i), i == 5) << i;
        EXPECT_EQ(Cart(2).GetStopTrigger(i), i == 4) << i;
    }
    EXPECT_FALSE(Cart(2).GetPFLMode());
    ASSERT_EQ(Cart(0).GetState(), psLoaded) << Cart(0).GetErrorMessage();
    Cart(0).Start();
    Settle();
    EXPECT_TRUE(Step().AllAt(0.25f + 0.0625f)); // its start trigger started cart 2

    // Trigger numbers outside the wall are skipped, negative ones too; the older formats
    // (an item under "Content", a bare item element with its triggers) load as well.
    const std::string itemXML = Query<IPersistentListItem>(Item(0.25f))->GetXML();
    std::string bare = itemXML;
    bare.insert(bare.rfind("</"), "<Trigger type=\"FADE\">1</Trigger>");
    const std::string handmade = (dir_.Path() / "handmade.vqc").string();
    std::ofstream(handmade) << "<Other><Cartwall><EmptySlot/><CartSlot><Triggers>"
                               "<Trigger type=\"START\" player=\"-1\"/><Trigger type=\"START\" player=\"6\"/>"
                               "<Trigger type=\"STOP\" player=\"4\"/><Trigger type=\"BOOM\" player=\"3\"/>"
                               "</Triggers></CartSlot><EmptySlot/><CartSlot><Content>"
                            << itemXML << "</Content></CartSlot>" << bare << "</Cartwall></Other>";
    LoadCartSetFromFile(*wall_, handmade);
    Settle();
    EXPECT_EQ(Cart(3).GetStack()->GetCount(), 1);
    EXPECT_EQ(Cart(3).GetState(), psLoaded);
    EXPECT_EQ(Cart(4).GetStack()->GetCount(), 1);
    EXPECT_TRUE(Cart(4).GetFadeTrigger(1));
    // Carts 0 and 2 play: they keep their stacks and triggers; cart 1 takes the first
    // element.
    EXPECT_EQ(Cart(0).GetStack()->GetCount(), 2);
    EXPECT_TRUE(Cart(0).GetStartTrigger(2));
    EXPECT_EQ(Cart(2).GetStack()->GetCount(), 1);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(Cart(1).GetStartTrigger(i));
        EXPECT_EQ(Cart(1).GetStopTrigger(i), i == 4);
    }
}

// A cart set that cannot be read in full is refused with the reason, and every cart keeps
// what it had: the playing one sounds on, the loaded one keeps its stack and triggers.
TEST_F(CartWallTest, HostileCartSetIsRefusedAndNothingIsLost) {
    NewWall();
    Fill(0, {Item(0.25f)});
    Fill(1, {Item(0.125f), Item(0.5f)});
    Cart(1).SetStartTrigger(3, true);
    Cart(0).Start();
    Settle();
    EXPECT_TRUE(Step().AllAt(0.25f));

    const std::string fileItem = Query<IPersistentListItem>(Item(0.5f))->GetXML();
    auto cartWall = [](const std::string& slots) {
        return "<OndaveraCartwall Version=\"2\"><CartWall>" + slots + "</CartWall></OndaveraCartwall>";
    };
    // Cart 0 plays and keeps its content anyway; cart 1 would take the good element; the
    // element after it fails.
    const std::string good = "<EmptySlot/><CartSlot><Stack>" + fileItem + "</Stack></CartSlot>";
    std::string legacy = fileItem;
    legacy.insert(legacy.rfind("</"), "<Trigger type=\"START\">-1</Trigger>");
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"not XML", "this is no cart set", "XML Error"},
        {"entities", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><OndaveraCartwall/>", "XML Error"},
        {"player not a number",
         cartWall(good + "<CartSlot><Triggers><Trigger type=\"START\" player=\"2x\"/></Triggers></CartSlot>"),
         "'2x' is not a valid integer value"},
        {"older format, negative player", cartWall(good + legacy), "Range check error"},
        {"unknown item class",
         cartWall(good + "<CartSlot><Stack><PlaylistItem Class=\"Nope\"/></Stack></CartSlot>"), "Nope"},
        {"item not playable",
         cartWall(good + "<CartSlot><Content><PlaylistItem Class=\"Command\"/></Content></CartSlot>"),
         "Item is not playable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir_.Path() / "hostile.vqc").string();
        std::ofstream(file, std::ios::trunc) << c.text;
        try {
            LoadCartSetFromFile(*wall_, file);
            ADD_FAILURE() << "loaded";
        } catch (const EOndavera& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        Settle();
        EXPECT_EQ(Cart(0).GetState(), psPlaying);
        EXPECT_EQ(Cart(1).GetState(), psLoaded);
        EXPECT_EQ(Cart(1).GetStack()->GetCount(), 2);
        EXPECT_TRUE(Cart(1).GetStartTrigger(3));
        EXPECT_EQ(Cart(2).GetStack()->GetCount(), 0);
        EXPECT_TRUE(Step().AllAt(0.25f));
    }
}

// The wall's command texts: CLOSE ALL keeps sounding carts, STOP ALL stops playing ones,
// VOLUME takes 0 to 255 as it is and raises above; a lower-case command does nothing.
TEST_F(CartWallTest, WallCommands) {
    NewWall();
    Fill(0, {Item(0.25f)});
    Fill(1, {Item(0.125f)});
    Fill(2, {Item(0.0625f)});
    Cart(0).Start();
    Settle();
    Cart(1).SetStartTrigger(2, true);
    Cart(1).SetStopTrigger(3, true);
    Cart(1).SetFadeTrigger(4, true);
    Execute("CARTWALL CLOSE ALL");
    EXPECT_FALSE(Cart(1).GetStartTrigger(2));
    EXPECT_FALSE(Cart(1).GetStopTrigger(3));
    EXPECT_FALSE(Cart(1).GetFadeTrigger(4));
    EXPECT_EQ(Cart(0).GetState(), psPlaying);
    EXPECT_EQ(Cart(1).GetState(), psEmpty);
    EXPECT_EQ(Cart(1).GetStack()->GetCount(), 0);

    Execute("CARTWALL VOLUME 150");
    EXPECT_EQ(Cart(4).GetVolume(), 150);
    Execute("cartwall volume 20");
    EXPECT_EQ(Cart(4).GetVolume(), 150);
    Execute("CARTWALL VOLUME 256");
    EXPECT_EQ(Cart(4).GetVolume(), 150);
    Execute("CARTWALL VOLUME 255");
    EXPECT_EQ(Cart(4).GetVolume(), 255);

    Execute("CARTWALL STOP ALL");
    EXPECT_EQ(Cart(0).GetState(), psLoaded);
    EXPECT_TRUE(Step().AllAt(0.0f));
}

// The stack refuses what cannot play, and keeps a sounding item: opening another item on a
// playing cart queues it, and it becomes current when the cart stops.
TEST_F(CartWallTest, StackRefusesAndQueues) {
    NewWall();
    auto command = Ref<ICommandPlaylistItem>(MakeRef<TCommandPlaylistItem>(&audio_.Instance()));
    try {
        Cart(0).GetStack()->Add(Ref<IInterface>(command));
        ADD_FAILURE() << "added";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Item is not playable.");
    }
    EXPECT_EQ(Cart(0).GetStack()->GetCount(), 0);

    auto playing = Item(0.25f);
    Fill(0, {playing});
    Cart(0).Start();
    Settle();
    auto next = Item(0.5f);
    Cart(0).Open(Ref<IPlaylistItem>(next));
    Settle();
    EXPECT_EQ(Cart(0).GetState(), psPlaying);
    ASSERT_EQ(Cart(0).GetStack()->GetCount(), 2);
    EXPECT_FALSE(Cart(0).GetStack()->Delete(0));
    EXPECT_TRUE(Step().AllAt(0.25f));
    Cart(0).Stop();
    Settle();
    EXPECT_EQ(Cart(0).GetStackIndex(), 1);
    EXPECT_TRUE(SameObject(Cart(0).GetItem(), next));
    Cart(0).Start();
    EXPECT_TRUE(Step().AllAt(0.5f));
}

// A cart fired while eight other carts and two playlist players play starts in the first
// block after the command: the jingle is on time.
TEST_F(CartWallTest, FiredCartStartsInTheNextBlockUnderLoad) {
    NewWall(5, 2);
    constexpr float Quiet = 0.0078125f;
    for (int i = 0; i < 8; ++i) {
        Fill(i, {Item(Quiet)});
        Cart(i).Start();
    }
    Fill(8, {Item(0.5f)});
    Ref<IMutex> lock(MakeRef<TMutex>(TLockRank::Playlist));
    for (int i = 0; i < 2; ++i) {
        audio_.Assignment()->SetDevice(ptOrdinaryPlayer, 0, i, -1, false, studio_);
        players_.push_back(MakeOwned<TOrdinaryPlayerControl>(&audio_.Instance(), lock, i, 0));
        players_.back()->OnCommand = &Obey;
        players_.back()->DoOpen(Ref<IPlaylistItem>(Item(Quiet)), false);
        ASSERT_EQ(players_.back()->GetState(), psLoaded) << players_.back()->GetErrorMessage();
        players_.back()->Start();
    }
    Settle();
    const float background = 10 * Quiet;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Step().AllAt(background)) << "block " << i;
    }
    Execute("CARTWALL 9 START");
    EXPECT_TRUE(Step().AllAt(background + 0.5f));
}

} // namespace
} // namespace ondavera::test
