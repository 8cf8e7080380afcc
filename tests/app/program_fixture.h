#pragma once

// The program's composition with two playlists, in real time on the null output; and playlist 1
// playing three tones under automation, each transition heard, for the tests that do something
// else to the program meanwhile.

#include "app/composition.h"
#include "audio/layer/null_output.h"
#include "core/instance/instance.h"
#include "core/lists/factory.h"
#include "core/object/message_dispatcher.h"
#include "core/object/ui_executor.h"
#include "core/services/remote_intf.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "remote/network_remote.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondavera::test {

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
        ComposeProgram();
    }

    // The program of two playlists, with `remotes` as its remote settings when not empty.
    void StartProgram(const std::string& remotes = {}) {
        SetUiExecutor(&window_);
        windowThread_ = std::thread([this] { window_.Run(); });
        std::ofstream(dir_.Path() / "Ondavera.ini") << "[General]\r\nPlaylistCount=2\r\n";
        if (!remotes.empty()) {
            std::ofstream(dir_.Path() / "remote.ini") << remotes;
        }
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
        instance_->Initialize();
        engine_ = MakeRef<TPlaybackEngine>(instance_.get(), dir_.Folder());
        engine_->Initialize();
    }

    // The program with the network command service switched on at a free port; answers the port.
    int StartProgramWithNetworkService() {
        StartProgram("[Remote0]\r\nType=Network\r\nPort=0\r\n");
        int port = 0;
        Ref<IRemoteController> controller = instance_->GetRemoteController();
        controller->SetEnabled(true);
        for (int i = 0; i < controller->GetCount(); ++i) {
            if (auto* remote = dynamic_cast<TRemObjectsRemote*>(controller->GetItem(i).get())) {
                port = remote->GetListeningPort();
            }
        }
        return port;
    }

    void TearDown() override {
        if (!instance_) {
            return;
        }
        engine_->Finalize();
        instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1));
        engine_ = nullptr;
        instance_->Finalize();
        instance_ = nullptr;
        window_.Quit();
        windowThread_.join();
        SetUiExecutor(nullptr);
    }

    Ref<TPlaybackControl> Control(int index) { return engine_->GetPlaybackControlObject(index); }

    TTempDir dir_;
    THeadlessUiExecutor window_;
    std::thread windowThread_;
    Ref<IOndaveraInstance> instance_;
    Ref<TPlaybackEngine> engine_;
};

inline constexpr int PlayThroughRate = 44100;
inline constexpr TTimeValue PlayThroughItemLength{40000000};
inline constexpr TTimeValue PlayThroughStartNext{35000000};

// Plays `tones` (three, of PlayThroughItemLength) as A, B and C under automation on `control`,
// each starting the next 3.5 s in, and runs `change` 300 ms before the first start-next point.
// Answers each transition as heard: while two items sound together, the older one's position
// less the newer one's is when the newer one started.
inline std::vector<std::pair<std::string, TTimeValue>> PlayThrough(IInstanceData* instance, TPlaybackControl& control,
                                                                   const std::vector<std::string>& tones,
                                                                   const std::function<void()>& change) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    for (int i = 0; i < 3; ++i) {
        Ref<IPlaylistItem> item = instance->GetFactory()->CreatePlaylistItemFromFile(tones[static_cast<std::size_t>(i)], {});
        item->SetTitle(std::string(1, static_cast<char>('A' + i)));
        Query<IFilePlaylistItem>(item)->SetCuePosition(ptStartNext, PlayThroughStartNext);
        control.Add(Ref<IInterface>(item));
    }
    instance->GetMessageDispatcher()->WaitUntilIdle(1min);
    control.SetAutomation(true);
    control.AutomationPlay();

    std::vector<std::pair<std::string, TTimeValue>> transitions;
    std::thread changer;
    const Clock::time_point begin = Clock::now();
    std::string last = "A";
    while (Clock::now() - begin < 60s && transitions.size() < 2) {
        TPlayerControl& p0 = *control.GetPlayer(0);
        TPlayerControl& p1 = *control.GetPlayer(1);
        if (!changer.joinable() && last == "A" &&
            std::max(p0.GetPosition(), p1.GetPosition()) >= PlayThroughStartNext - TTimeValue{3000000}) {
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
    control.SetAutomation(false);
    control.AutomationStop();
    instance->GetMessageDispatcher()->WaitUntilIdle(1min);
    control.Clear();
    instance->GetMessageDispatcher()->WaitUntilIdle(1min);
    return transitions;
}

// Both transitions within one block of the null output of the start-next point.
inline void ExpectSeamless(const std::vector<std::pair<std::string, TTimeValue>>& transitions) {
    const TTimeValue block{static_cast<std::int64_t>(oa::NullConfig{}.periodFrames) * 10000000 / PlayThroughRate};
    ASSERT_EQ(transitions.size(), 2u) << "transitions heard";
    for (const auto& [what, at] : transitions) {
        std::printf("%s after %.1f ms (goal %.1f, one block %.1f)\n", what.c_str(), at.count() / 1e4,
                    PlayThroughStartNext.count() / 1e4, block.count() / 1e4);
        EXPECT_LE(std::abs((at - PlayThroughStartNext).count()), block.count()) << what;
    }
}

} // namespace ondavera::test
