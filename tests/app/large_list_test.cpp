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
#include "program_fixture.h"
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

using test::ExpectSeamless;

constexpr int Rate = test::PlayThroughRate;
constexpr int BigCount = 200000;
constexpr TTimeValue ItemLength = test::PlayThroughItemLength;

class LargeListTest : public test::ProgramTest {
protected:
    void SetUp() override {
        StartProgram();
        for (const char* title : {"A", "B", "C"}) {
            const std::string file = dir_.Folder() + title + ".wav";
            test::WriteMonoSineWav16(file, Rate, Rate * (ItemLength.count() / 10000) / 1000, 440.0, 0.25);
            tones_.push_back(file);
        }
        small_ = dir_.Folder() + "small.m3u";
        std::ofstream(small_, std::ios::binary) << "#EXTM3U\r\n" << tones_[2] << "\r\n" << tones_[0] << "\r\n";
    }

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

    std::vector<std::pair<std::string, TTimeValue>> PlayThrough(const std::function<void()>& change) {
        return test::PlayThrough(instance_.get(), *Control(0), tones_, change);
    }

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
