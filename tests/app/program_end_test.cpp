// The real program ends on SIGTERM with exit code 0 within its bound while a playlist's file
// work hangs on a share that never answers, or reads a long list one slow file at a time; what
// it writes at its end (its settings, the unsaved desktop kept) is written.

#include "core/lists/factory.h"
#include "program_fixture.h"
#include "command_service_client.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A port nobody listens on now.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

class ProgramEndTest : public test::ProgramTest {
protected:
    ProgramEndTest() : station_(folder_.Path() / "station") {
        fs::create_directories(station_);
        std::ofstream(station_ / "Ondavera.ini") << "[General]\nPlaylistCount=2\n";
        std::ofstream(station_ / "remote.ini") << "[Remote0]\r\nType=Network\r\nPort=" << port_ << "\r\n";
        std::ofstream(station_ / "position.ini") << "[MainWindow]\nLeft=0\nTop=0\nWidth=1000\nHeight=700\nMaximized=off\n";
        test::WriteMonoSineWav16(tone_, 44100, 4410, 440.0, 0.25);
    }

    // A desktop the last run kept unsaved, with the tone on playlist 2: the program opens it
    // and keeps it again at its end, as nobody has decided about it.
    void KeepDesktop() {
        StartProgram();
        Control(1)->Add(Ref<IInterface>(instance_->GetFactory()->CreatePlaylistItemFromFile(tone_, {})));
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
        engine_->SaveDesktopAs((station_ / "Unsaved desktop 2026-01-01 00-00-00.vqd").string());
    }

    ~ProgramEndTest() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The program on the null output and the offscreen windows, with `slowPaths` as its slow
    // shares; true once its command service answers.
    bool Start(const std::string& slowPaths) {
        // Made before the fork: the child only opens its log and starts the program.
        std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "ONDAVERA_AUDIO=null",
                                                "ONDAVERA_SLOW_PATHS=" + slowPaths};
        for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const std::string log = (folder_.Path() / "program.log").string();
        const std::string folder = station_.string() + "/";
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::execle(ONDAVERA_PROGRAM, ONDAVERA_PROGRAM, "-configdir", folder.c_str(), static_cast<char*>(nullptr),
                     envp.data());
            ::_exit(127);
        }
        const Clock::time_point giveUp = Clock::now() + 2min;
        while (Clock::now() < giveUp) {
            // A command for a playlist the program lacks does nothing, and answers true.
            if (Ask(port_, "PLAYLIST 9 CHECK").result) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // SIGTERM: the exit code (minus the signal's number when one ended it), and how long it took.
    int Terminate(std::chrono::milliseconds& took) {
        const Clock::time_point sent = Clock::now();
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                break;
            }
            if (Clock::now() - sent > 3min) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        std::printf("SIGTERM to exit: %lld ms\n", static_cast<long long>(took.count()));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    // What the end writes: the window's place, and the kept desktop with the tone in it.
    void ExpectEndWritten() {
        EXPECT_NE(Text(station_ / "position.ini").find("Width="), std::string::npos) << Text(station_ / "position.ini");
        std::string kept;
        for (const auto& entry : fs::directory_iterator(station_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Unsaved desktop ", 0) == 0 && name.find("2026-01-01") == std::string::npos) {
                kept = Text(entry.path());
            }
        }
        EXPECT_NE(kept.find("tone.wav"), std::string::npos) << "the kept desktop\n" << kept;
        const std::string log = Text(folder_.Path() / "program.log");
        EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("took too long"), std::string::npos) << log;
    }

    // A list of `before` tones, the file on the hung share and `after` tones. It names the
    // hung file without looking it up, so loading it does not hang.
    std::string ListWithHungFile(const std::string& hungFile, int before, int after) {
        const std::string list = (folder_.Path() / "hung.vqp").string();
        const std::string stand = (folder_.Path() / "stand-in.wav").string();
        fs::copy_file(tone_, stand, fs::copy_options::overwrite_existing);
        Ref<IPlaylist> playlist = instance_->GetFactory()->CreatePlaylist();
        for (int i = 0; i < before + 1 + after; ++i) {
            const std::string& file = i == before ? stand : tone_;
            playlist->Add(Ref<IInterface>(instance_->GetFactory()->CreatePlaylistItemFromFile(file, {})));
        }
        playlist->SaveToFile(list);
        std::string text = Text(list);
        const std::size_t at = text.find(stand);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos) {
            text.replace(at, stand.size(), hungFile);
        }
        std::ofstream(list, std::ios::binary | std::ios::trunc) << text;
        return list;
    }

    test::TTempDir folder_;
    fs::path station_;
    std::string tone_ = (folder_.Path() / "tone.wav").string();
    int port_ = FreePort();
    pid_t pid_ = -1;
};

// The program's own bound on its end, past which it ends with 128 + the signal's number.
constexpr auto EndBound = 30s;

TEST_F(ProgramEndTest, ASignalWhileALoadHangsOnAShareThatNeverAnswersEndsWithExitCodeZero) {
    const std::string list = (folder_.Path() / "hung.m3u").string();
    std::ofstream(list) << "#EXTM3U\n" << tone_ << "\n";
    KeepDesktop();
    ASSERT_TRUE(Start(list + "=-1")) << Text(folder_.Path() / "program.log");
    ASSERT_TRUE(Ask(port_, "PLAYLIST 1 LOAD " + list).result);
    std::this_thread::sleep_for(1s);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Terminate(took), 0) << Text(folder_.Path() / "program.log");
    EXPECT_LT(took, EndBound);
    ExpectEndWritten();
}

// A player opening its item on a share that never answers: the item is the first of a list
// loaded once the program runs, so the players take it at once; the list itself names it
// without looking it up.
TEST_F(ProgramEndTest, ASignalWhileAPlayerOpensAnItemOnAShareThatNeverAnswersEndsWithExitCodeZero) {
    const fs::path share = folder_.Path() / "hung";
    fs::create_directories(share);
    const std::string hungFile = (share / "tone.wav").string();
    fs::copy_file(tone_, hungFile);
    KeepDesktop();
    const std::string list = ListWithHungFile(hungFile, 0, 1);
    ASSERT_TRUE(Start(share.string() + "/=-1")) << Text(folder_.Path() / "program.log");
    ASSERT_TRUE(Ask(port_, "PLAYLIST 1 LOAD " + list).result);
    // Room for the load and the players' opens, on a busy machine too.
    std::this_thread::sleep_for(3s);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Terminate(took), 0) << Text(folder_.Path() / "program.log");
    EXPECT_LT(took, EndBound);
    ExpectEndWritten();
}

TEST_F(ProgramEndTest, ASignalWhileACheckHangsOnAShareThatNeverAnswersEndsWithExitCodeZero) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the check does not reach the hung item within the test's wait under ThreadSanitizer";
#endif
    // The item on the hung share comes in a playlist file loaded once the program runs, after
    // more items than the players take: its file is looked up only by the check, so neither
    // the start, the load nor a player opening it hangs.
    const fs::path share = folder_.Path() / "hung";
    fs::create_directories(share);
    const std::string hungFile = (share / "tone.wav").string();
    fs::copy_file(tone_, hungFile);
    KeepDesktop();
    const std::string list = ListWithHungFile(hungFile, 8, 0);
    ASSERT_TRUE(Start(share.string() + "/=-1")) << Text(folder_.Path() / "program.log");
    ASSERT_TRUE(Ask(port_, "PLAYLIST 1 LOAD " + list).result);
    ASSERT_TRUE(Ask(port_, "PLAYLIST 1 CHECK").result);
    // Room for the load and the check of the items before the hung one, on a busy machine too.
    std::this_thread::sleep_for(3s);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Terminate(took), 0) << Text(folder_.Path() / "program.log");
    EXPECT_LT(took, EndBound);
    ExpectEndWritten();
    // The end waited out the file thread's patience (2 s): the check was in the hung look-up,
    // not still queued behind the load.
    EXPECT_GE(took, 2s);
}

TEST_F(ProgramEndTest, ASignalDuringALoadOfThousandsOfSlowFilesEndsWithExitCodeZero) {
    // Each file of the list answers 20 ms late: a minute and more for the whole list.
    const fs::path share = folder_.Path() / "share";
    fs::create_directories(share);
    std::ofstream list(folder_.Path() / "long.m3u");
    list << "#EXTM3U\n";
    for (int i = 0; i < 3000; ++i) {
        const fs::path file = share / ("t" + std::to_string(i) + ".wav");
        fs::copy_file(tone_, file);
        list << file.string() << "\n";
    }
    list.close();
    KeepDesktop();
    ASSERT_TRUE(Start(share.string() + "/=20")) << Text(folder_.Path() / "program.log");
    ASSERT_TRUE(Ask(port_, "PLAYLIST 1 LOAD " + (folder_.Path() / "long.m3u").string()).result);
    std::this_thread::sleep_for(2s);
    std::chrono::milliseconds took{};
    EXPECT_EQ(Terminate(took), 0) << Text(folder_.Path() / "program.log");
    EXPECT_LT(took, EndBound);
    ExpectEndWritten();
}

} // namespace
} // namespace ondavera
