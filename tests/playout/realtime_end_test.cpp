// Players on the paced null output in real time, with fades and stops ordered in the window
// around an item's end: before it, while its last frames are rendered but not yet heard, and
// after it. Where in that window each order lands depends on the machine; the tests only check
// the states everything ends in, so they hold however the orders fall.

#include "audio/audio_fixtures.h"

#include "audio/devices/output_host.h"
#include "audio/layer/output_device.h"
#include "playlist/actions/action_list.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/file_item.h"
#include "playout/cart_wall_control.h"
#include "playout/ordinary_player_control.h"
#include "playout/playback_control.h"
#include "playout/source_liquidator.h"
#include "support/message_recorder.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

constexpr int Rate = 44100;
constexpr int ItemMs = 150;
// Only guards against a hang; no result depends on it.
constexpr auto Patience = 20s;

TTimeValue Ms(std::int64_t ms) {
    return TTimeValue{ms * 10000};
}

bool Sounding(TPlayerState state) {
    return state == psPlaying || state == psFading;
}

template <class F> bool Eventually(F done) {
    const auto giveUp = std::chrono::steady_clock::now() + Patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void Obey(TPlayerControl* player, TPlayerCommand command) {
    switch (command) {
    case pcStart:
        player->DoStart();
        break;
    case pcStop:
        player->DoStop();
        break;
    default:
        break;
    }
}

class RealtimeEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio_.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", Rate);
        module_ = audio_.LoadModule(std::make_unique<TNullOutputHost>());
        module_->InitDevice(1, 0);
        output_ = module_->GetOutput(1);
        ASSERT_NE(output_, nullptr);
        Ref<IAudioDeviceList> devices = audio_.Devices();
        ASSERT_GT(devices->GetCount(), 0);
        for (int player = 0; player < 2; ++player) {
            audio_.Assignment()->SetDevice(ptOrdinaryPlayer, 0, player, -1, false, devices->GetItem(0));
        }
        tone_ = dir_.Path() / "tone.wav";
        WriteMonoSineWav16(tone_, Rate, Rate * ItemMs / 1000, 440.0, 0.25);
    }
    void TearDown() override {
        audio_.Instance().WaitUntilIdle();
        JoinActionRuns(&audio_.Instance());
        audio_.Instance().WaitUntilIdle();
        module_->ReleaseDevice(1);
    }

    Ref<IFilePlaylistItem> Item() {
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item->SetFilename(tone_.string());
        item->SetFadeDuration(Ms(100));
        return item;
    }
    // Waits until the output has played `ms` (may be negative) past `frame`.
    void WaitForHeard(oa::Frames frame, int ms) {
        const oa::Frames target = frame + static_cast<oa::Frames>(ms) * Rate / 1000;
        ASSERT_TRUE(Eventually([&] { return output_->audibleFrame() >= target; }));
    }

    TTempDir dir_;
    TAudioInstance audio_;
    Ref<TBassAudioModule> module_;
    oa::OutputDevice* output_ = nullptr;
    std::filesystem::path tone_;
};

// A fade-out or a stop of the player, or a fade of the liquidator that keeps the source, ordered
// from 60 ms before to 60 ms after the item's end: the player always ends, and the liquidator
// always lets the source go.
TEST_F(RealtimeEndTest, FadeOrStopAroundTheEndAlwaysEnds) {
    Ref<IMutex> lock(MakeRef<TMutex>(TLockRank::Playlist));
    auto player = MakeOwned<TOrdinaryPlayerControl>(&audio_.Instance(), lock, 0, 0);
    player->OnCommand = &Obey;
    TSourceLiquidator liquidator(&audio_.Instance());
    liquidator.SetFadeDuration(100);
    enum class Order { PlayerFade, PlayerStop, LiquidatorFade };
    // 7 and 121 share no factor: the rounds' offsets are distinct and spread over the window.
    constexpr int Rounds = 60;
    for (int round = 0; round < Rounds; ++round) {
        const auto order = static_cast<Order>(round % 3);
        const int offset = -60 + (round * 7) % 121;
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(offset) + " ms");
        Ref<IFilePlaylistItem> item = Item();
        player->DoOpen(Ref<IPlaylistItem>(item), false);
        ASSERT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage();
        Ref<IAudioSource> source = player->GetSource();
        const oa::Frames startedAt = output_->audibleFrame();
        player->Start();
        if (order == Order::LiquidatorFade) {
            liquidator.Add(source);
        }
        WaitForHeard(startedAt, ItemMs + offset);
        switch (order) {
        case Order::PlayerFade:
            player->FadeOut();
            break;
        case Order::PlayerStop:
            player->Stop();
            break;
        case Order::LiquidatorFade:
            liquidator.FadeAll();
            break;
        }
        ASSERT_TRUE(Eventually([&] { return !Sounding(player->GetState()); }))
            << "player stuck in " << player->GetState();
        EXPECT_TRUE(player->GetState() == psEOF || player->GetState() == psStopped);
        EXPECT_FALSE(source->GetIsPlaying());
        ASSERT_TRUE(Eventually([&] { return liquidator.GetSourceCount() == 0; })) << "source kept";
        player->DoStop();
        player->DoClose();
        source = nullptr;
    }
    player.reset();
}

// A stop ordered from 60 ms before to 60 ms after the end of a fade-out is heard: however the
// stop and the fade's end meet, the player reports exactly one stop, with what played up to the
// stop or the fade's end, and ends stopped or at its end.
TEST_F(RealtimeEndTest, StopAroundTheEndOfAFadeReportsOnce) {
    Ref<IMutex> lock(MakeRef<TMutex>(TLockRank::Playlist));
    auto player = MakeOwned<TOrdinaryPlayerControl>(&audio_.Instance(), lock, 0, 0);
    player->OnCommand = &Obey;
    auto recorder = MakeRef<TMessageRecorder>(&audio_.Instance(), TMessageRecorder::TKind::Sync);
    player->AddObserver(recorder->Handle());
    constexpr int FadeFromMs = 20;
    constexpr int Rounds = 20;
    std::size_t seen = 0;
    const auto stopsSinceLast = [&] {
        audio_.Instance().WaitUntilIdle();
        std::vector<std::int64_t> stops;
        const auto records = recorder->Records();
        for (; seen < records.size(); ++seen) {
            const Ref<IBaseMessage>& message = records[seen].message;
            if (message->GetMessageType() == "PLAYERCONTROL_STOP") {
                stops.push_back(message->GetData(3).AsInt64());
            }
        }
        return stops;
    };
    // The first round only finds how long after the fade's order its end is heard on this output.
    int endHeardAfterMs = 0;
    for (int round = -1; round < Rounds; ++round) {
        const int offset = -60 + round * 120 / (Rounds - 1);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(offset) + " ms");
        Ref<IFilePlaylistItem> item = Item();
        player->DoOpen(Ref<IPlaylistItem>(item), false);
        ASSERT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage();
        player->Start();
        // A loaded machine may hold this thread past the whole item: then the round has only its end.
        ASSERT_TRUE(Eventually(
            [&] { return player->GetPosition() >= Ms(FadeFromMs) || !Sounding(player->GetState()); }));
        const oa::Frames fadedAt = output_->audibleFrame();
        player->FadeOut();
        if (!Sounding(player->GetState())) {
            // Ended before the fade.
        } else if (round < 0) {
            ASSERT_TRUE(Eventually([&] { return !Sounding(player->GetState()); }));
            endHeardAfterMs = static_cast<int>((output_->audibleFrame() - fadedAt) * 1000 / Rate);
        } else {
            WaitForHeard(fadedAt, endHeardAfterMs + offset);
            player->Stop();
        }
        ASSERT_TRUE(Eventually([&] { return !Sounding(player->GetState()); }))
            << "player stuck in " << player->GetState();
        EXPECT_TRUE(player->GetState() == psEOF || player->GetState() == psStopped);
        // A fade's end still on its way has arrived too.
        const std::vector<std::int64_t> stops = stopsSinceLast();
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_GE(stops[0], Ms(FadeFromMs).count());
        EXPECT_LE(stops[0], Ms(ItemMs).count());
        player->DoStop();
        player->DoClose();
    }
    player.reset();
}

// Automation through items whose fade-out point lies a few ms before their end, and through
// items that simply end: every item is played and flagged, every player is emptied, and the
// liquidator keeps nothing.
TEST_F(RealtimeEndTest, AutomationThroughFadesJustBeforeTheEnd) {
    audio_.Config().WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 1000);
    auto control = MakeRef<TPlaybackControl>(&audio_.Instance(), 0);
    constexpr int Items = 40;
    std::vector<Ref<IFilePlaylistItem>> items;
    for (int i = 0; i < Items; ++i) {
        Ref<IFilePlaylistItem> item = Item();
        if (i % 4 != 3) {
            item->SetCuePosition(ptFadeOut, Ms(ItemMs - 1 - i % 10));
        }
        control->Add(Ref<IInterface>(item));
        items.push_back(item);
    }
    control->SetAutomation(true);
    audio_.Instance().WaitUntilIdle();
    control->AutomationPlay();
    // The items take seconds of real time in all, more on a loaded machine: the hang guard
    // counts from the last item played, not from the start.
    int played = 0;
    auto progressAt = std::chrono::steady_clock::now();
    while (!items.back()->GetHistoryFlag()) {
        const auto now = std::chrono::steady_clock::now();
        const auto flagged = static_cast<int>(
            std::count_if(items.begin(), items.end(), [](const auto& item) { return item->GetHistoryFlag(); }));
        if (flagged != played) {
            played = flagged;
            progressAt = now;
        }
        ASSERT_LT(now - progressAt, Patience) << "automation stalled after " << played << " items";
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(Eventually([&] {
        for (int i = 0; i < control->GetPlayerCount(); ++i) {
            if (control->GetPlayer(i)->GetState() != psEmpty) {
                return false;
            }
        }
        return true;
    })) << "a player kept its item";
    for (int i = 0; i < Items; ++i) {
        EXPECT_TRUE(items[static_cast<std::size_t>(i)]->GetHistoryFlag()) << "item " << i;
    }
    EXPECT_EQ(control->Liquidator().GetSourceCount(), 0);
    control->SetAutomation(false);
    audio_.Instance().WaitUntilIdle();
    control = nullptr;
}

// A looping item handed to the liquidator in each way a player gives up a sounding source, in
// real time: the liquidator takes it without its loop, so it never wraps, it falls silent at its
// end or the end of its fade, and the liquidator lets it go.
TEST_F(RealtimeEndTest, ALoopingSourceHandedOverEnds) {
    enum class TWay { StartNext, FadedStop, SinglePlayer, LinkChain };
    const struct {
        TWay way;
        const char* name;
        int players;
    } cases[] = {
        {TWay::StartNext, "automation's start-next", 1},
        {TWay::FadedStop, "a faded stop", 1},
        {TWay::SinglePlayer, "single-player automation", 2},
        {TWay::LinkChain, "a link chain unloading its player", 2},
    };
    constexpr int LoopedMs = 400;
    const std::filesystem::path looped = dir_.Path() / "looped.wav";
    WriteMonoSineWav16(looped, Rate, Rate * LoopedMs / 1000, 330.0, 0.25);
    audio_.Config().WriteInteger("Ondavera", "Options", "FadeOutDuration", 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio_.Config().WriteInteger("Ondavera", "Playlist0", "PlayerCount", c.players);
        auto control = MakeRef<TPlaybackControl>(&audio_.Instance(), 0);
        if (c.way == TWay::SinglePlayer) {
            TPlaybackControlOptions options = control->GetOptions();
            options.Include(plcoAutomationSinglePlayer);
            control->SetOptions(options);
        }
        for (int i = 0; i < control->GetPlayerCount(); ++i) {
            TPlayerControlOptions options = control->GetPlayer(i)->GetOptions();
            options.Include(poLoopAudio);
            control->GetPlayer(i)->SetOptions(options);
        }
        Ref<IFilePlaylistItem> a = Item();
        a->SetFilename(looped.string());
        a->SetCuePosition(ptStartNext, Ms(LoopedMs / 2));
        if (c.way == TWay::LinkChain) {
            TPlaylistItemOptions options = a->GetOptions();
            options.Include(pioLinked);
            a->SetOptions(options);
        }
        Ref<IFilePlaylistItem> b = Item();
        control->Add(Ref<IInterface>(a));
        control->Add(Ref<IInterface>(b));
        TPlayerControl* player = control->GetPlayer(0);
        audio_.Instance().WaitUntilIdle();
        if (c.way == TWay::LinkChain) {
            ASSERT_TRUE(Eventually([&] { return SameObject(player->GetItem(), a) && player->GetState() == psLoaded; }));
            player->Start();
        } else {
            control->SetAutomation(true);
            audio_.Instance().WaitUntilIdle();
            control->AutomationPlay();
        }
        ASSERT_TRUE(Eventually([&] { return SameObject(player->GetItem(), a) && Sounding(player->GetState()); }));
        const Ref<IAudioSource> source = player->GetSource();
        ASSERT_TRUE(source);
        const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
        ASSERT_TRUE(cueable);
        if (c.way == TWay::FadedStop) {
            ASSERT_TRUE(Eventually([&] { return cueable->GetPosition() >= Ms(50); }));
            control->AutomationNext();
        }
        // Until it has gone: its position only grows (a wrap would take it back to the start).
        TTimeValue last{0};
        bool wrapped = false;
        const bool gone = Eventually([&] {
            const bool before = source->GetIsPlaying();
            const TTimeValue position = cueable->GetPosition();
            if (before && source->GetIsPlaying()) {
                wrapped = wrapped || position < last;
                last = position;
            }
            return !source->GetIsPlaying() && control->Liquidator().GetSourceCount() == 0 &&
                   SameObject(player->GetItem(), b);
        });
        EXPECT_TRUE(gone) << "still playing " << source->GetIsPlaying() << ", kept "
                          << control->Liquidator().GetSourceCount();
        EXPECT_FALSE(wrapped) << "looped in the liquidator";
        if (c.way != TWay::LinkChain) {
            control->SetAutomation(false);
        }
        audio_.Instance().WaitUntilIdle();
        control = nullptr;
        audio_.Instance().WaitUntilIdle();
    }
}

// A stop by hand ordered from 60 ms before to 60 ms after an item's end, in assist mode (the
// player closes on a stop and at its end) and under automation (the rules clean the player up):
// however the stop and the end meet, the item counts as played and no player keeps it.
TEST_F(RealtimeEndTest, AStopByHandAroundTheEndIsCleanedUp) {
    audio_.Config().WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 1000);
    constexpr int Rounds = 12;
    for (const bool automation : {false, true}) {
        SCOPED_TRACE(automation ? "automation" : "assist");
        auto control = MakeRef<TPlaybackControl>(&audio_.Instance(), 0);
        std::vector<Ref<IFilePlaylistItem>> items;
        for (int i = 0; i <= Rounds; ++i) {
            items.push_back(Item());
            control->Add(Ref<IInterface>(items.back()));
        }
        const auto holder = [&](const Ref<IFilePlaylistItem>& item) -> TPlayerControl* {
            for (int i = 0; i < control->GetPlayerCount(); ++i) {
                TPlayerControl* player = control->GetPlayer(i);
                if (SameObject(player->GetItem(), item)) {
                    return player;
                }
            }
            return nullptr;
        };
        if (automation) {
            control->SetAutomation(true);
            audio_.Instance().WaitUntilIdle();
            control->AutomationPlay();
        }
        for (int round = 0; round < Rounds; ++round) {
            const int offset = -60 + round * 120 / (Rounds - 1);
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(offset) + " ms");
            const Ref<IFilePlaylistItem>& item = items[static_cast<std::size_t>(round)];
            TPlayerControl* player = nullptr;
            const TPlayerState awaited = automation ? psPlaying : psLoaded;
            // A loaded machine may hold this thread past a whole item: then the round has only its end.
            bool taken = false;
            ASSERT_TRUE(Eventually([&] {
                player = holder(item);
                taken = player && player->GetState() == awaited;
                return taken || item->GetHistoryFlag();
            })) << "item not taken up";
            if (taken) {
                if (!automation) {
                    player->Start();
                }
                TTimeValue position{0};
                ASSERT_TRUE(Eventually([&] {
                    position = player->GetPosition();
                    return position > TTimeValue{0} || item->GetHistoryFlag();
                }));
                if (position > TTimeValue{0}) {
                    // Where the item began to be heard, so that every round's end falls at the same point.
                    const oa::Frames startedAt = output_->audibleFrame() -
                                                 static_cast<oa::Frames>(position.count() * Rate / TimeValuesPerSecond);
                    WaitForHeard(startedAt, ItemMs + offset);
                }
                // Under automation a player's own stop command is refused: the hand stops it.
                UpdateScope update(*control);
                player->DoStop();
                update.End();
            }
            ASSERT_TRUE(Eventually([&] { return item->GetHistoryFlag() && !holder(item); }))
                << "played " << item->GetHistoryFlag() << ", held " << (holder(item) != nullptr);
        }
        if (automation) {
            control->SetAutomation(false);
        }
        audio_.Instance().WaitUntilIdle();
        control = nullptr;
        audio_.Instance().WaitUntilIdle();
    }
}

// A cart whose stop trigger reaches a fading cart from 60 ms before to 60 ms after that cart's fade
// is heard to end: whether the stop or the fade's end comes first, the faded cart moves on by
// exactly one item of its stack and sounds no more.
TEST_F(RealtimeEndTest, AStopTriggerAroundACartsFadeEndMovesItOnOnce) {
    audio_.Config().WriteInteger("Ondavera", "Cartwall", "PlayerCountX", 2);
    audio_.Config().WriteInteger("Ondavera", "Cartwall", "PlayerCountY", 1);
    audio_.Assignment()->SetDevice(ptCartPlayer, -1, -1, -1, false, audio_.Devices()->GetItem(0));
    auto wall = MakeRef<TCartWallControl>(&audio_.Instance());
    TCartPlayerControl& faded = *wall->GetPlayerControl(0);
    TCartPlayerControl& starter = *wall->GetPlayerControl(1);
    constexpr int StackSize = 3;
    for (int i = 0; i < StackSize; ++i) {
        faded.GetStack()->Add(Ref<IInterface>(Item()));
    }
    starter.GetStack()->Add(Ref<IInterface>(Item()));
    starter.SetStopTrigger(0, true);
    constexpr int FadeFromMs = 20;
    constexpr int Rounds = 12;
    // The first round only finds how long after the fade's order its end is heard on this output.
    int endHeardAfterMs = 0;
    for (int round = -1; round < Rounds; ++round) {
        const int offset = -60 + round * 120 / (Rounds - 1);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(offset) + " ms");
        ASSERT_TRUE(Eventually([&] { return faded.GetState() == psLoaded && starter.GetState() == psLoaded; }))
            << "carts in " << faded.GetState() << " and " << starter.GetState();
        const int index = faded.GetStackIndex();
        faded.Start();
        // A loaded machine may hold this thread past the whole item: then the round has only its end.
        ASSERT_TRUE(Eventually(
            [&] { return faded.GetPosition() >= Ms(FadeFromMs) || faded.GetState() != psPlaying; }));
        const oa::Frames fadedAt = output_->audibleFrame();
        faded.FadeOut();
        if (!Sounding(faded.GetState())) {
            // Ended before the fade.
        } else if (round < 0) {
            ASSERT_TRUE(Eventually([&] { return !Sounding(faded.GetState()); }));
            endHeardAfterMs = static_cast<int>((output_->audibleFrame() - fadedAt) * 1000 / Rate);
        } else {
            WaitForHeard(fadedAt, endHeardAfterMs + offset);
            starter.Start();
        }
        ASSERT_TRUE(Eventually([&] { return faded.GetState() == psLoaded; }))
            << "faded cart in " << faded.GetState();
        audio_.Instance().WaitUntilIdle();
        EXPECT_EQ(faded.GetStackIndex(), (index + 1) % StackSize);
        EXPECT_EQ(faded.GetState(), psLoaded);
        ASSERT_TRUE(faded.GetSource());
        EXPECT_FALSE(faded.GetSource()->GetIsPlaying());
    }
    ASSERT_TRUE(Eventually([&] { return starter.GetState() == psLoaded; }));
    wall = nullptr;
}

// A container of six short files in real time: the children after the second are built on a
// worker while the ones before them play, and each takes its turn; the container ends once, after
// the last, however late a build comes back.
TEST_F(RealtimeEndTest, AContainerPlaysEveryChildBuiltWhileItPlays) {
    Ref<IMutex> lock(MakeRef<TMutex>(TLockRank::Playlist));
    auto player = MakeOwned<TOrdinaryPlayerControl>(&audio_.Instance(), lock, 0, 0);
    player->OnCommand = &Obey;
    constexpr int Children = 6;
    Ref<IContainerPlaylistItem> container = NewContainerPlaylistItem(&audio_.Instance());
    for (int i = 0; i < Children; ++i) {
        container->GetPlaylist()->Add(Ref<IInterface>(Item()));
    }
    audio_.Instance().WaitUntilIdle();
    player->DoOpen(Ref<IPlaylistItem>(container), false);
    ASSERT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage();
    const oa::Frames startedAt = output_->audibleFrame();
    player->Start();
    ASSERT_TRUE(Eventually([&] { return !Sounding(player->GetState()); }));
    EXPECT_EQ(player->GetState(), psEOF);
    // The end is reported as it is rendered, up to a period before it is heard.
    EXPECT_GE(output_->audibleFrame() - startedAt, static_cast<oa::Frames>(Children - 1) * ItemMs * Rate / 1000);
    player->DoStop();
    player->DoClose();
    player.reset();
}

} // namespace
} // namespace ondavera::test
