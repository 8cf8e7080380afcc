// What counts as a playlist's file work and how much of it may wait: the network service and
// the playlist read a command the same way, and the network fills only half of the bound.
#include "core/instance/file_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {

namespace {

// Only its address is used, as the key of one instance's playlists.
const IInstanceData* const Station = reinterpret_cast<const IInstanceData*>(&kPendingFileWeight);

TEST(FileCommandsTest, OneReadingDecidesWhichPlaylistsFileWorkATextIs) {
    struct TCase {
        const char* command;
        int playlist;
        const char* word;
        const char* file;
    };
    const std::vector<TCase> cases = {
        {"PLAYLIST 2 LOAD /lists/day.m3u", 2, "LOAD", "/lists/day.m3u"},
        {"PLAYLIST 12 INSERTFILE  /news/clip 1.mp3", 12, "INSERTFILE", "/news/clip 1.mp3"},
        {"PLAYLIST 1 INSERT a.m3u", 1, "INSERT", "a.m3u"},
        {"PLAYLIST 1 APPEND a.m3u", 1, "APPEND", "a.m3u"},
        {"PLAYLIST 1 ADDFILE a.mp3", 1, "ADDFILE", "a.mp3"},
        // No playlist writes its number so: none runs it, so none counts it.
        {"PLAYLIST 02 LOAD big.m3u", 0, "", ""},
        {"PLAYLIST  2 LOAD big.m3u", 0, "", ""},
        {"PLAYLIST 2  LOAD big.m3u", 0, "", ""},
        {"PLAYLIST 0 LOAD big.m3u", 0, "", ""},
        {"PLAYLIST 2 LOADX big.m3u", 0, "", ""},
        {"PLAYLIST 2 NEXT", 0, "", ""},
        {"PLAYLIST 2 LOAD x AUTOMATION 2 PLAY", 0, "", ""},
        {"playlist 2 LOAD x", 0, "", ""},
    };
    for (const TCase& c : cases) {
        int playlist = 0;
        std::string_view word;
        std::string_view file;
        const bool found = ReadFileCommand(c.command, playlist, word, file);
        EXPECT_EQ(found, c.playlist != 0) << c.command;
        if (found) {
            EXPECT_EQ(playlist, c.playlist) << c.command;
            EXPECT_EQ(word, c.word) << c.command;
            EXPECT_EQ(file, c.file) << c.command;
        }
    }
}

std::vector<TFileCommand> Clips(int playlist, int n) {
    return std::vector<TFileCommand>(static_cast<std::size_t>(n),
                                     TFileCommand{playlist, "PLAYLIST 1 ADDFILE clip.mp3", kAudioFileWeight});
}

class FileCommandsBoundTest : public ::testing::Test {
protected:
    void SetUp() override { OpenFileWork(Station, 1, this); }
    void TearDown() override {
        CloseFileWork(Station, 1, this);
        // What the tests queued as the playlist is let go, as the playlist does when it is done.
        for (std::int64_t cost : queued_) {
            FinishFileCommand(Station, 1, cost);
        }
        EXPECT_EQ(PendingFileCommands(Station, 1), 0);
    }
    // The playlist takes a command as it comes.
    bool Arrives(const std::string& text, std::int64_t weight) {
        TFileCommand command{1, text, weight};
        if (!AcceptFileCommand(Station, command)) {
            return false;
        }
        queued_.push_back(command.cost);
        return true;
    }
    std::vector<std::int64_t> queued_;
};

TEST_F(FileCommandsBoundTest, TheNetworksShareIsReachedByCheapCommandsAndATextIsCountedAllOrNone) {
    for (int i = 0; i < kNetworkFileWeight - 2; ++i) {
        ASSERT_TRUE(AdmitFileCommands(Station, Clips(1, 1))) << i;
    }
    // Three more would pass the share: none of them is counted; two fit.
    EXPECT_FALSE(FileCommandsFit(Station, Clips(1, 3)));
    EXPECT_FALSE(AdmitFileCommands(Station, Clips(1, 3)));
    EXPECT_EQ(PendingFileCommands(Station, 1), kNetworkFileWeight - 2);
    EXPECT_TRUE(AdmitFileCommands(Station, Clips(1, 2)));
    EXPECT_FALSE(AdmitFileCommands(Station, Clips(1, 1)));
    // A text that is also for another playlist is refused whole.
    OpenFileWork(Station, 2, this);
    std::vector<TFileCommand> both = Clips(2, 1);
    both.push_back(Clips(1, 1).front());
    EXPECT_FALSE(AdmitFileCommands(Station, both));
    EXPECT_EQ(PendingFileCommands(Station, 2), 0);
    CloseFileWork(Station, 2, this);
    // The station's own commands still find the other half.
    for (int i = 0; i < kPendingFileWeight - kNetworkFileWeight; ++i) {
        ASSERT_TRUE(Arrives("PLAYLIST 1 ADDFILE mine.mp3", kAudioFileWeight)) << i;
    }
    EXPECT_FALSE(Arrives("PLAYLIST 1 ADDFILE mine.mp3", kAudioFileWeight));
    // What the network sent arrives and is done: its share is free again.
    for (int i = 0; i < kNetworkFileWeight; ++i) {
        ASSERT_TRUE(Arrives("PLAYLIST 1 ADDFILE clip.mp3", kAudioFileWeight));
    }
    for (std::int64_t cost : queued_) {
        FinishFileCommand(Station, 1, cost);
    }
    queued_.clear();
    EXPECT_EQ(PendingFileCommands(Station, 1), 0);
    EXPECT_TRUE(AdmitFileCommands(Station, Clips(1, static_cast<int>(kNetworkFileWeight))));
    CloseFileWork(Station, 1, this);
    EXPECT_EQ(PendingFileCommands(Station, 1), 0);
}

TEST_F(FileCommandsBoundTest, ADayListAndTheNextHoursListAndANewsBulletinAllFit) {
    const std::vector<TFileCommand> day{{1, "PLAYLIST 1 LOAD day.m3u", FileCommandWeight("LOAD")}};
    const std::vector<TFileCommand> hour{{1, "PLAYLIST 1 LOAD hour.m3u", FileCommandWeight("LOAD")}};
    ASSERT_TRUE(AdmitFileCommands(Station, day));
    ASSERT_TRUE(Arrives(day.front().text, day.front().cost));
    EXPECT_TRUE(AdmitFileCommands(Station, hour));
    // 300 news clips, in texts of 150, while both lists wait.
    EXPECT_TRUE(AdmitFileCommands(Station, Clips(1, 150)));
    EXPECT_TRUE(AdmitFileCommands(Station, Clips(1, 150)));
    // A command item's load beside them.
    EXPECT_TRUE(Arrives("PLAYLIST 1 LOAD item.m3u", FileCommandWeight("LOAD")));
    EXPECT_EQ(FileCommandWeight("INSERTFILE"), kAudioFileWeight);
}

TEST_F(FileCommandsBoundTest, NothingIsCountedForAPlaylistThatIsNotThereOrHasGone) {
    EXPECT_TRUE(AdmitFileCommands(Station, Clips(7, 600)));
    EXPECT_EQ(PendingFileCommands(Station, 7), 0);
    ASSERT_TRUE(AdmitFileCommands(Station, Clips(1, 10)));
    EXPECT_EQ(PendingFileCommands(Station, 1), 10);
    // The playlist ends before they arrive: they are let go at once.
    CloseFileWork(Station, 1, this);
    EXPECT_EQ(PendingFileCommands(Station, 1), 0);
}

} // namespace

} // namespace ondavera
