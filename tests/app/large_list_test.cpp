// A playlist of 200,000 entries replaced or cleared on the program's composition while another
// playlist plays under automation, in real time on the null output: the playing list must not
// hear it.

#include "app/composition.h"

#include "audio/layer/null_output.h"
#include "core/instance/instance.h"
#include "core/lists/factory.h"
#include "core/object/message_dispatcher.h"
#include "core/object/ui_executor.h"
#include "core/services/remote_intf.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace ondavera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Rate = 44100;
constexpr int BigCount = 200000;
constexpr TTimeValue ItemLength{40000000};
constexpr TTimeValue StartNext{35000000};

class LargeListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        ComposeProgram();
    }

    void SetUp() override {
        SetUiExecutor(&window_);
        windowThread_ = std::thread([this] { window_.Run(); });
        std::ofstream(dir_.Path() / "Ondavera.ini") << "[General]\r\nPlaylistCount=2\r\n";
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        engine_ = MakeRef<TPlaybackEngine>(instance_.get(), dir_.Folder());
        engine_->Initialize();
        for (const char* title : {"A", "B", "C"}) {
            const std::string file = dir_.Folder() + title + ".wav";
            test::WriteMonoSineWav16(file, Rate, Rate * (ItemLength.count() / 10000) / 1000, 440.0, 0.25);
            tones_.push_back(file);
        }
        small_ = dir_.Folder() + "small.m3u";
        std::ofstream(small_, std::ios::binary) << "#EXTM3U\r\n" << tones_[2] << "\r\n" << tones_[0] << "\r\n";
    }

    void TearDown() override {
        engine_->Finalize();
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
        engine_ = nullptr;
        instance_->Finalize();
        instance_ = nullptr;
        window_.Quit();
        windowThread_.join();
        SetUiExecutor(nullptr);
    }

    Ref<TPlaybackControl> Control(int index) { return engine_->GetPlaybackControlObject(index); }

    // Two songs that playlist 2's players load, then entries whose files are missing, as a
    // loaded M3U list of a music library leaves them.
    void FillPlaylist2() {
        Ref<IPlaylist> list = NewTemporaryPlaylist(instance_.get());
        std::vector<Ref<IInterface>> items;
        items.reserve(BigCount);
        for (int i = 0; i < BigCount; ++i) {
            auto item = MakeRef<TFilePlaylistItem>(instance_.get());
            item->SetFilename(i < 2 ? tones_[static_cast<std::size_t>(i)]
                                    : "/srv/music/Artist " + std::to_string(i % 977) + "/Song " + std::to_string(i) +
                                          ".mp3");
            items.push_back(Ref<IInterface>(Ref<IFilePlaylistItem>(item)));
        }
        AddInOneUpdate(*list, items);
        items.clear();
        TPlaylist::Retire(Ref<IBaseList>(list));
        Control(1)->Assign(Ref<IBaseList>(list));
        list = nullptr;
        ASSERT_EQ(Control(1)->GetCount(), BigCount);
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
    }

    // Runs a command text as a remote does, and waits until playlist 2 holds `count` items.
    void Command(const std::string& text, int count) {
        instance_->GetRemoteController()->ExecuteCommand(text);
        const auto giveUp = Clock::now() + 5min;
        while (Control(1)->GetCount() != count && Clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(Control(1)->GetCount(), count);
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
    }

    // Plays A, B and C under automation on playlist 1, each starting the next 3.5 s in, and
    // runs `change` 300 ms before the first start-next point. Answers each transition as heard:
    // while two items sound together, the older one's position less the newer one's is when the
    // newer one started.
    std::vector<std::pair<std::string, TTimeValue>> PlayThrough(const std::function<void()>& change) {
        Ref<TPlaybackControl> control = Control(0);
        for (int i = 0; i < 3; ++i) {
            Ref<IPlaylistItem> item =
                instance_->GetFactory()->CreatePlaylistItemFromFile(tones_[static_cast<std::size_t>(i)], {});
            item->SetTitle(std::string(1, static_cast<char>('A' + i)));
            Query<IFilePlaylistItem>(item)->SetCuePosition(ptStartNext, StartNext);
            control->Add(Ref<IInterface>(item));
        }
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
        control->SetAutomation(true);
        control->AutomationPlay();

        std::vector<std::pair<std::string, TTimeValue>> transitions;
        std::thread changer;
        const Clock::time_point begin = Clock::now();
        std::string last = "A";
        while (Clock::now() - begin < 60s && transitions.size() < 2) {
            TPlayerControl& p0 = *control->GetPlayer(0);
            TPlayerControl& p1 = *control->GetPlayer(1);
            if (!changer.joinable() && last == "A" &&
                std::max(p0.GetPosition(), p1.GetPosition()) >= StartNext - TTimeValue{3000000}) {
                changer = std::thread(change);
            }
            if (p0.GetState() == psPlaying && p1.GetState() == psPlaying) {
                const TTimeValue a = p0.GetPosition();
                const TTimeValue b = p1.GetPosition();
                if (p0.GetPosition() == a && p1.GetPosition() == b && p0.GetState() == psPlaying &&
                    p1.GetState() == psPlaying) {
                    TPlayerControl& newer = a < b ? p0 : p1;
                    const std::string title = newer.GetItem() ? newer.GetItem()->GetTitle() : "";
                    const std::string next = last == "A" ? "B" : "C";
                    // Read early in the newer item's play: an item at its very end may already
                    // show its end's position.
                    if (title == next && std::min(a, b) < TTimeValue{3000000}) {
                        transitions.emplace_back(last + " to " + title, a < b ? b - a : a - b);
                        last = title;
                    }
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        if (changer.joinable()) {
            changer.join();
        }
        control->SetAutomation(false);
        control->AutomationStop();
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
        control->Clear();
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
        return transitions;
    }

    void ExpectSeamless(const std::vector<std::pair<std::string, TTimeValue>>& transitions) {
        const TTimeValue block{static_cast<std::int64_t>(oa::NullConfig{}.periodFrames) * 10000000 / Rate};
        ASSERT_EQ(transitions.size(), 2u) << "transitions heard";
        for (const auto& [what, at] : transitions) {
            std::printf("%s after %.1f ms (goal %.1f, one block %.1f)\n", what.c_str(), at.count() / 1e4,
                        StartNext.count() / 1e4, block.count() / 1e4);
            EXPECT_LE(std::abs((at - StartNext).count()), block.count()) << what;
        }
    }

    test::TTempDir dir_;
    THeadlessUiExecutor window_;
    std::thread windowThread_;
    Ref<IOndaveraInstance> instance_;
    Ref<TPlaybackEngine> engine_;
    std::vector<std::string> tones_;
    std::string small_;
};

TEST_F(LargeListTest, ReplacingOrClearingABigListLeavesThePlayingListSeamless) {
#if defined(__SANITIZE_THREAD__)
    // Its bound is one block of real time: the thread checker's run, several times slower, cannot
    // keep it on a shared machine. The address-sanitizer run holds it.
    GTEST_SKIP() << "a real-time bound of one block is not kept under ThreadSanitizer";
#endif
    FillPlaylist2();
    {
        SCOPED_TRACE("a short list loaded over it");
        ExpectSeamless(PlayThrough([&] { Command("PLAYLIST 2 LOAD " + small_, 2); }));
    }
    FillPlaylist2();
    {
        SCOPED_TRACE("cleared");
        ExpectSeamless(PlayThrough([&] { Control(1)->Clear(); }));
    }
    EXPECT_EQ(Control(1)->GetCount(), 0);
}

} // namespace
} // namespace ondavera
