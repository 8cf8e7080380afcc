/*
 * Checks how a file is opened for reading through the file manager, which picks one of three ways:
 * a shared copy in memory when the file is within the size limit, a copy in the cache folder for a
 * larger network file, or the file itself. Copies are shared by the streams open at the same time
 * and go with the last of them. The tests tell the ways apart by rewriting a file after opening it
 * or by looking into the cache folder. The digest and shared memory block are checked first, on
 * their own.
 */
#include "core/log/file_manager.h"

#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/platform/slow_paths.h"
#include "core/settings/ini_configuration.h"
#include "core/text/md5.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using test::TServiceInstance;
using test::TTempDir;

// Rewinds first, so the result does not depend on earlier reads, and leaves the position at the
// end.
std::string ReadAll(const Ref<IOndaveraStream>& stream) {
    std::string bytes;
    stream->Seek(0, TSeekOrigin::soBeginning);
    char buffer[4096];
    for (std::int32_t n; (n = stream->Read(buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Makes missing folders and rewrites an existing file in place, so a stream already open on it
// sees the new bytes. The unnamed stream is closed when the statement ends.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder that does not exist counts as empty, because the cache folder may not have been made
// yet. The order of the entries is not defined.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// MD5 adds one marker byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block exactly, while
// 56 bytes already need a second block.
TEST(MD5Test, DigestTextOfKnownBlocks) {
    // Lengths around the padding boundaries of the 64-byte blocks.
    const struct {
        std::string data;
        const char* md5;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
        {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
        {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
        {std::string(1000, 'a'), "CABE45DCC9AE5B66BA86600CCA6B8BA8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MD5Text(c.data.data(), c.data.size()), c.md5) << c.data.size();
    }
}

TEST(SharedMemoryTest, BlockViewAndDigest) {
    TMemoryStream source("abc");
    // The source is left in the middle on purpose: the block must hold the whole stream, not just
    // what follows the position.
    source.SetPosition(2);
    auto memory = MakeRef<TSharedMemory>(source);
    ASSERT_EQ(memory->GetSize(), 3);
    EXPECT_EQ(std::string(static_cast<char*>(memory->GetPointer()), 3), "abc");

    // One view with one position.
    EXPECT_TRUE(SameObject(memory->GetStream(), memory->GetStream()));
    char c = 0;
    // Both calls reach the same view, so the second read goes on after the first and delivers the
    // second letter.
    memory->GetStream()->Read(&c, 1);
    memory->GetStream()->Read(&c, 1);
    EXPECT_EQ(c, 'b');

    // The digest is computed once: a later change of the block does not change it.
    EXPECT_EQ(memory->GetMD5(), "900150983CD24FB0D6963F7D28E17F72");
    static_cast<char*>(memory->GetPointer())[0] = 'x';
    EXPECT_EQ(memory->GetMD5(), "900150983CD24FB0D6963F7D28E17F72");

    // A block made from a size alone starts out filled with zeros.
    auto zeros = MakeRef<TSharedMemory>(std::int64_t(4));
    EXPECT_EQ(std::string(static_cast<char*>(zeros->GetPointer()), 4), std::string(4, '\0'));
}

TEST(SharedMemoryTest, StreamKeepsTheBlockAndWritesNothing) {
    TMemoryStream source("audio");
    auto memory = MakeRef<TSharedMemory>(source);
    TSharedMemoryStream stream{Ref<ISharedMemory>(memory)};
    // From here on the stream holds the only reference the test has to the block, and reading must
    // still work.
    memory = nullptr;
    // A write is refused by reporting 0 bytes, without an exception, and size and content stay as
    // they were.
    EXPECT_EQ(stream.Write("XY", 2), 0);
    EXPECT_EQ(stream.GetSize(), 5);
    EXPECT_EQ(stream.ReadRest(), "audio");
}

class FileManagerTest : public ::testing::Test {
protected:
    FileManagerTest() {
        config_ = MakeRef<TIniFileConfiguration>(dir_.Folder());
        instance_.SetConfig(Ref<IConfiguration>(config_));
    }

    // Writes the settings first and then makes a manager, so the new one finds them in place. A
    // test can call it again for a manager with other settings.
    Ref<TFileManager> Manager(int limitKB, bool cacheNetwork = true) {
        config_->WriteString(ccMain, "FileManagement", "MemoryFileLimit", std::to_string(limitKB));
        config_->WriteString(ccMain, "FileManagement", "CacheDirectory", Cache().string());
        config_->WriteOnOff(ccMain, "FileManagement", "CacheNetworkFiles", cacheNetwork);
        auto manager = MakeRef<TFileManager>(&instance_);
        const std::string network = Net().string() + "/";
        // A folder in the temporary directory plays the network share: every name that begins with
        // it counts as a network path. The slash at the end keeps a neighbour such as "network"
        // from matching. The prefix is captured by value because the test function outlives this
        // method.
        manager->SetNetworkPathTest(
            [network](const std::string& name) { return name.rfind(network, 0) == 0; });
        return manager;
    }
    fs::path Local() const { return dir_.Path() / "local"; }
    fs::path Net() const { return dir_.Path() / "net"; }
    fs::path Cache() const { return dir_.Path() / "cache"; }

    // Declared first and therefore destroyed last, after the instance and the configuration that
    // work with this folder.
    TTempDir dir_;
    TServiceInstance instance_;
    Ref<TIniFileConfiguration> config_;
};

// The limit is given in kilobytes of 1024 bytes and is inclusive: with a limit of 1, a file of
// 1024 bytes is kept in memory and one of 1025 is not. A limit of 0 keeps this file out of memory.
TEST_F(FileManagerTest, MemoryCopyUpToTheLimitInBytes) {
    // A memory copy keeps the bytes as opened; a stream on the file sees them change.
    const struct {
        int limitKB;
        std::size_t size;
        bool inMemory;
    } cases[] = {
        {0, 10, false},
        {1, 1024, true},
        {1, 1025, false},
    };
    for (const auto& c : cases) {
        const fs::path file = Local() / "song.wav";
        WriteFile(file, std::string(c.size, 'a'));
        auto manager = Manager(c.limitKB);
        Ref<IOndaveraStream> stream = manager->CreateFileStream(file.string());
        // Rewriting the file after opening it reveals the way taken: a memory copy still delivers
        // 'a', a stream on the file now delivers 'b'.
        WriteFile(file, std::string(c.size, 'b'));
        EXPECT_EQ(ReadAll(stream), std::string(c.size, c.inMemory ? 'a' : 'b'))
            << "limit " << c.limitKB << " KB, " << c.size << " bytes";
        EXPECT_EQ(stream->GetSize(), static_cast<std::int64_t>(c.size));
    }
}

TEST_F(FileManagerTest, OpenStreamsShareOneCopyUntilTheLastIsReleased) {
    const fs::path file = Local() / "jingle.mp3";
    const fs::path otherCase = Local() / "Jingle.mp3";
    WriteFile(file, "first");
    // Needs a file system that tells letter case apart; otherwise this would overwrite the first
    // file.
    WriteFile(otherCase, "OTHER");
    auto manager = Manager(1);

    Ref<IOndaveraStream> one = manager->CreateFileStream(file.string());
    WriteFile(file, "later");
    Ref<IOndaveraStream> two = manager->CreateFileStream(file.string());
    EXPECT_EQ(ReadAll(two), "first");
    // Each stream has its own position over the shared block.
    char c = 0;
    one->Read(&c, 1);
    EXPECT_EQ(c, 'f');
    // A name in another letter case is another file.
    EXPECT_EQ(ReadAll(manager->CreateFileStream(otherCase.string())), "OTHER");

    // The second stream still holds the block, so a new request gets the old bytes. Only when that
    // stream goes too is the file read afresh.
    one = nullptr;
    EXPECT_EQ(ReadAll(manager->CreateFileStream(file.string())), "first");
    two = nullptr;
    EXPECT_EQ(ReadAll(manager->CreateFileStream(file.string())), "later");
}

TEST_F(FileManagerTest, NetworkFileIsPlayedFromOneCopyThatGoesWithTheLastStream) {
    const fs::path file = Net() / "Song.MP3";
    // 2000 bytes exceed the limit of 1 KB, so the file is not taken into memory and gets a copy on
    // disk.
    WriteFile(file, std::string(2000, 'n'));
    auto manager = Manager(1);

    Ref<IOndaveraStream> one = manager->CreateFileStream(file.string());
    Ref<IOndaveraStream> two = manager->CreateFileStream(file.string());
    auto copies = FilesIn(Cache());
    ASSERT_EQ(copies.size(), 1u);
    const std::string name = copies[0].filename().string();
    // The copy's name is a prefix of 9 characters, 32 lower-case hex digits and the extension of
    // the source with its letter case kept. The first character that is not such a digit is
    // therefore the dot at 9 + 32 = 41.
    ASSERT_EQ(name.size(), 9u + 32u + 4u) << name;
    EXPECT_EQ(name.substr(0, 9), "Ondavera-");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 9), 41u) << name;
    EXPECT_EQ(name.substr(41), ".MP3");
    struct stat info {};
    ASSERT_EQ(::stat(Cache().c_str(), &info), 0);
    // The mask removes the file type bits. The folder must be open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadAll(two), std::string(2000, 'n'));

    one = nullptr;
    EXPECT_EQ(FilesIn(Cache()).size(), 1u);
    two = nullptr;
    EXPECT_TRUE(FilesIn(Cache()).empty());

    // The next request copies again, under a new name.
    Ref<IOndaveraStream> three = manager->CreateFileStream(file.string());
    ASSERT_EQ(FilesIn(Cache()).size(), 1u);
    EXPECT_NE(FilesIn(Cache())[0], copies[0]);
}

TEST_F(FileManagerTest, NetworkFilesDifferingInCaseGetCopiesOfTheirOwn) {
    WriteFile(Net() / "a.mp3", std::string(2000, 'a'));
    WriteFile(Net() / "A.mp3", std::string(2000, 'A'));
    auto manager = Manager(1);
    Ref<IOndaveraStream> lower = manager->CreateFileStream((Net() / "a.mp3").string());
    Ref<IOndaveraStream> upper = manager->CreateFileStream((Net() / "A.mp3").string());
    EXPECT_EQ(FilesIn(Cache()).size(), 2u);
    EXPECT_EQ(ReadAll(lower), std::string(2000, 'a'));
    EXPECT_EQ(ReadAll(upper), std::string(2000, 'A'));
}

TEST_F(FileManagerTest, NetworkFileWithoutCopyingSmallFileInMemoryAndFailures) {
    WriteFile(Net() / "big.mp3", std::string(2000, 'b'));
    WriteFile(Net() / "small.mp3", "s");

    // Copying switched off: the file itself.
    auto direct = Manager(1, false);
    EXPECT_EQ(ReadAll(direct->CreateFileStream((Net() / "big.mp3").string())), std::string(2000, 'b'));
    // Small enough: memory before copying.
    auto manager = Manager(1);
    Ref<IOndaveraStream> small = manager->CreateFileStream((Net() / "small.mp3").string());
    EXPECT_TRUE(FilesIn(Cache()).empty());

    EXPECT_THROW(manager->CreateFileStream((Local() / "missing.mp3").string()), EOndavera);

    // A cache folder that cannot be made: "CopyFile failed", and nothing is left behind.
    WriteFile(Cache(), "a file in the way");
    try {
        manager->CreateFileStream((Net() / "big.mp3").string());
        FAIL() << "no error";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "CopyFile failed");
    }
    fs::remove(Cache());
    // Once the obstacle is gone the same manager serves the same file, so the failed attempt must
    // not leave an entry behind that blocks later requests.
    EXPECT_EQ(ReadAll(manager->CreateFileStream((Net() / "big.mp3").string())), std::string(2000, 'b'));
}

TEST_F(FileManagerTest, Settings) {
    config_->WriteString(ccMain, "FileManagement", "MemoryFileLimit", "3000000");
    config_->WriteOnOff(ccMain, "FileManagement", "Enabled", false);
    config_->WriteOnOff(ccMain, "FileManagement", "CacheNetworkFiles", false);
    config_->WriteString(ccMain, "FileManagement", "CacheDirectory", "/srv/cache");
    auto manager = MakeRef<TFileManager>(&instance_);
    // Past the 32-bit range of the kilobyte product.
    EXPECT_EQ(manager->GetMemoryFileLimit(), std::int64_t(3000000) * 1024);
    EXPECT_FALSE(manager->IsEnabled());
    EXPECT_FALSE(manager->GetOptions().Contains(fmoCacheNetworkFiles));
    // The folder comes back with a slash at the end, though the setting has none.
    EXPECT_EQ(manager->GetCacheFolder(), "/srv/cache/");

    // Without settings: enabled, copies on, no memory copies, the private cache folder.
    TServiceInstance bare;
    const char* old = std::getenv("XDG_CACHE_HOME");
    // The value is copied before the variable is changed, because setenv may invalidate the
    // pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CACHE_HOME", dir_.Path().c_str(), 1);
    auto defaults = MakeRef<TFileManager>(&bare);
    // Put back right after the manager is made and before any check. The folder expected below
    // therefore has to be settled in the constructor. The old pointer is only tested for null
    // here; the text comes from the saved copy.
    old ? ::setenv("XDG_CACHE_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
    EXPECT_TRUE(defaults->IsEnabled());
    EXPECT_TRUE(defaults->GetOptions().Contains(fmoCacheNetworkFiles));
    EXPECT_EQ(defaults->GetMemoryFileLimit(), 0);
    EXPECT_EQ(defaults->GetCacheFolder(), dir_.Folder() + "Ondavera/");
}

// Four threads open and release the same small file 200 times each. The last release on one thread
// can meet a new request on another, which must then get either a living block or a fresh one.
TEST_F(FileManagerTest, StreamsReleasedOnOtherThreadsWhileOthersOpen) {
    const fs::path file = Local() / "bed.wav";
    WriteFile(file, "shared bytes");
    auto manager = Manager(1);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (ReadAll(manager->CreateFileStream(file.string())) != "shared bytes") {
                    // Wrong results are only counted in the threads and checked once after all of
                    // them have been joined.
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A network file on a share that answers late holds up only the requests for that file: another
// file is opened and copied at once while the slow one is opened, and while it is copied.
TEST_F(FileManagerTest, AFileOnASlowShareHoldsUpOnlyItsOwnRequests) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    WriteFile(Net() / "slow" / "a.mp3", std::string(2000, 's'));
    WriteFile(Net() / "fast.mp3", std::string(2000, 'f'));
    auto manager = Manager(1);
    // Set before the threads start, so that the very first request already meets the delay.
    SetSlowPaths((Net() / "slow").string() + "/=3000");
    std::string first;
    std::string second;
    std::thread slow([&] { first = ReadAll(manager->CreateFileStream((Net() / "slow" / "a.mp3").string())); });
    std::thread again([&] {
        // This second request for the slow file comes while the first is still copying it, and has
        // to end with the complete content as well.
        std::this_thread::sleep_for(3500ms);
        second = ReadAll(manager->CreateFileStream((Net() / "slow" / "a.mp3").string()));
    });
    // 0.5 s in the slow file is being opened, 3.5 s in it is being copied.
    for (const char* when : {"opened", "copied"}) {
        // The pauses add up: 0.5 s for the first round and another 3 s for the second, which makes
        // about 3.5 s from the start.
        std::this_thread::sleep_for(when[0] == 'o' ? 500ms : 3000ms);
        const Clock::time_point begin = Clock::now();
        EXPECT_EQ(ReadAll(manager->CreateFileStream((Net() / "fast.mp3").string())), std::string(2000, 'f'));
        // One second leaves room for a busy machine and is still well below the delay of the slow
        // share, so waiting for the slow file would be noticed.
        EXPECT_LT(Clock::now() - begin, 1s) << "another file waited while the slow one was " << when;
    }
    // Both threads must end before the delay is changed and before their results are read, since
    // the two strings have no lock of their own.
    slow.join();
    again.join();
    SetSlowPaths("");
    EXPECT_EQ(first, std::string(2000, 's'));
    EXPECT_EQ(second, std::string(2000, 's'));
}

} // namespace
} // namespace ondavera
