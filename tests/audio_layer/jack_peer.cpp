/*
 * Runs a private jackd for a test and watches it through clients. JackPeer takes the machine-wide
 * turn, forks the server and asks it with a short-lived client until it answers; stop ends the
 * server, reaps it and then gives the turn back. JackRecorder starts a separate program, learns
 * over a pipe that it is connected, and in finish turns its exit code and raw sample file into an
 * outcome and sample vectors, which expectRamp then checks. JackPeer and JackTurn share one
 * process-wide holder count, so their turns nest.
 */
#include "audio_layer/jack_peer.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace oa::test {

namespace {

// A test that crashes or is ended by its time-out must not leave its server
// behind: stale servers use up the machine's JACK slots. The kernel ends the
// child when the thread that started it goes, by SIGTERM: a killed jackd would
// keep its entry in JACK's registry of servers (eight at most) for good.
pid_t spawnTiedToUs(const char* file, char* const argv[], char* const envp[]) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended between fork and prctl, in which case no death signal would come
    // any more. A changed parent id shows that.
    if (getppid() != parent) {
        _exit(127);
    }
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // Searches PATH and returns only on failure. The _exit after it skips the exit handlers and
    // stream buffers copied from the test process; the parent then sees a child that ended at
    // once.
    execvpe(file, argv, envp);
    _exit(127);
}

// Hang guards only; nothing depends on how long the server takes.
constexpr auto kStartPatience = std::chrono::seconds(15);
constexpr auto kStopPatience = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(20);

// Answers null when no server of that name responds. JackNoStartServer keeps the library from
// launching one itself, and JackServerName is what makes it read the extra name argument.
jack_client_t* openOn(const std::string& server, const char* clientName) {
    jack_status_t status{};
    return jack_client_open(clientName, static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                            &status, server.c_str());
}

// A machine runs at most eight JACK servers, and their clients share one table of segments:
// test processes that run at once take turns, the first peer of a process waiting (bounded)
// until no other process holds the turn.
class MachineTurn {
public:
    // Only the step from 0 to 1 holders takes the file lock. With a JackTurn alive the count is 1,
    // a JackPeer makes it 2, and stopping that peer brings it back to 1 with the lock still held.
    // The mutex stays locked during the wait, so other threads of this process cannot go ahead
    // without the turn.
    static void take() {
        std::lock_guard lock(mutex());
        if (holders()++ > 0) {
            return;
        }
        // The lock belongs to the open file, which a forked child shares. O_CLOEXEC drops the
        // child's copy at exec; otherwise a running jackd would keep the lock after this process
        // closed its own.
        fd() = ::open("/tmp/ondavera-jack-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (fd() >= 0 && flock(fd(), LOCK_EX | LOCK_NB) != 0 &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(kPoll);
        }
    }
    static void give() {
        std::lock_guard lock(mutex());
        // Closing the descriptor releases the lock, and this happens when the last holder leaves.
        if (--holders() > 0 || fd() < 0) {
            return;
        }
        ::close(fd());
        fd() = -1;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& holders() {
        static int n = 0;
        return n;
    }
    static int& fd() {
        static int f = -1;
        return f;
    }
};

// Does not block. A true answer also reaps the child, so it comes once: the caller must forget the
// pid afterwards, since the system may hand the number out again.
bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

// Returns with up() true once a client could connect, or false when the fork failed or the start
// time ran out. A server still running at the end of that time keeps its pid here, so that stop
// can end it.
JackPeer::JackPeer(int rate, int periodFrames, int playbackPorts, std::string name, bool synchronous)
    : name_(std::move(name)) {
    // Asking a server that is not up yet is expected here.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    static std::atomic<int> serial{0};
    if (name_.empty()) {
        name_ = "oa-test-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    }
    std::vector<std::string> args = {"jackd", "--no-realtime",
                                           "-n",    name_,
                                           "-d",    "dummy",
                                           "-r",    std::to_string(rate),
                                           "-p",    std::to_string(periodFrames),
                                           "-P",    std::to_string(playbackPorts),
                                           "-C",    "2"};
    if (synchronous) {
        // Goes in before "-n" and so ahead of "-d": what follows the driver name is read as driver
        // options.
        args.insert(args.begin() + 2, "-S");
    }
    // The pointers lead into the strings of args, so args must not change from here until the
    // server has been started. The same holds for env and envp.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // No desktop session to ask for the (dummy) device.
    std::vector<std::string> env = {"JACK_NO_AUDIO_RESERVATION=1"};
    for (char** e = environ; *e; ++e) {
        // An inherited setting is dropped, so the variable appears once, with the value given
        // above; 26 is the length of the name with its equals sign.
        if (std::strncmp(*e, "JACK_NO_AUDIO_RESERVATION=", 26) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Taken before the first launch and kept through the restarts. turn_ notes that this peer owes
    // one give, also when the server does not come up.
    MachineTurn::take();
    turn_ = true;
    // A server that ends at once (another run's server still leaving) is started again.
    const auto giveUp = std::chrono::steady_clock::now() + kStartPatience;
    while (std::chrono::steady_clock::now() < giveUp) {
        pid_ = spawnTiedToUs("jackd", argv.data(), envp.data());
        if (pid_ < 0) {
            pid_ = -1;
            return;
        }
        while (std::chrono::steady_clock::now() < giveUp) {
            // Looked at before asking for a connection, so a server that has ended leads to a new
            // launch instead of waiting out the deadline that both loops share.
            if (exited(pid_)) {
                pid_ = -1;
                break;
            }
            if (jack_client_t* probe = openOn(name_, "probe")) {
                jack_client_close(probe);
                up_ = true;
                return;
            }
            std::this_thread::sleep_for(kPoll);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

JackPeer::~JackPeer() {
    stop();
}

// May be called again: the second time pid_ is -1 and turn_ is false, so the destructor after an
// explicit stop does nothing more.
void JackPeer::stop() {
    up_ = false;
    if (pid_ <= 0) {
        giveTurn();
        return;
    }
    kill(pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + kStopPatience;
    while (!exited(pid_)) {
        if (std::chrono::steady_clock::now() > giveUp) {
            // SIGKILL cannot be ignored, so the wait after it can block without a time limit.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    pid_ = -1;
    // Given back after the server has been reaped, so the next process does not start its own
    // while this one is still leaving.
    giveTurn();
}

JackTurn::JackTurn() {
    MachineTurn::take();
}

JackTurn::~JackTurn() {
    MachineTurn::give();
}

void JackPeer::giveTurn() {
    if (turn_) {
        turn_ = false;
        MachineTurn::give();
    }
}

JackRecorder::JackRecorder(const std::string& server, const std::vector<std::string>& ports, Frames frames)
    : frames_(frames), inputs_(ports.size()) {
    static std::atomic<int> serial{0};
    file_ = (std::filesystem::temp_directory_path() / ("oa-recording-" + std::to_string(getpid()) + "-" +
                                                       std::to_string(serial.fetch_add(1)) + ".raw"))
                .string();
    std::vector<std::string> args = {OA_JACK_RECORDER, server, std::to_string(frames), file_};
    // The port names come last, and their order fixes the order of the inputs in the file and the
    // index that samples() takes.
    args.insert(args.end(), ports.begin(), ports.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on stdout does not inherit close-on-exec, so it survives in the recorder while both
    // original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, OA_JACK_RECORDER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, a recorder that exits brings the read below to an end of
    // file instead of leaving it waiting.
    pipe_ = fds[0];
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    // "ready" once connected; an end of the pipe means it gave up.
    std::string said;
    const auto giveUp = std::chrono::steady_clock::now() + kStartPatience;
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        pollfd p{pipe_, POLLIN, 0};
        // Waits in slices of 100 ms, so the deadline is checked even when nothing arrives.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = ::read(pipe_, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ready_ = said == "ready\n";
}

JackRecorder::~JackRecorder() {
    // Still set when finish was not called or gave up waiting.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (pipe_ >= 0) {
        ::close(pipe_);
    }
    std::filesystem::remove(file_);
}

JackRecorder::Outcome JackRecorder::finish() {
    if (pid_ <= 0 || !ready_) {
        return Outcome::Failed;
    }
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return Outcome::Failed;
        }
        std::this_thread::sleep_for(kPoll);
    }
    // Already reaped, so the destructor must not signal this pid. A second finish answers Failed.
    pid_ = -1;
    // Exit code 4 is the recorder's report of a missed cycle; it has to be told apart before other
    // non-zero codes count as failures.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
        return Outcome::Missed;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Outcome::Failed;
    }
    // The file holds one block of frames_ floats per port. A file that is too short sets the
    // stream's fail state, which the return turns into Failed.
    std::ifstream in(file_, std::ios::binary);
    data_.assign(inputs_, std::vector<float>(static_cast<std::size_t>(frames_)));
    for (auto& d : data_) {
        in.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(d.size() * sizeof(float)));
    }
    return in ? Outcome::Recorded : Outcome::Failed;
}

Frames expectRamp(const std::vector<float>& silent, const std::vector<float>& left,
                  const std::vector<float>& right) {
    auto ramp = [](Frames f) { return static_cast<float>(f % 20000 - 10000) / 32768.0f; };
    Frames matched = 0;
    Frames expect = -1;
    for (std::size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(silent[i], 0.0f) << "frame " << i;
        EXPECT_EQ(right[i], -left[i]) << "frame " << i;
        if (silent[i] != 0.0f || right[i] != -left[i]) {
            return matched;
        }
        // The recording starts somewhere in the ramp, so the first non-zero sample sets the phase.
        // A left sample of 5 / 32768 gives (5 + 10000 + 20000) % 20000 = 10005, and ramp(10005) is
        // 5 / 32768 again.
        if (expect < 0) {
            if (left[i] == 0.0f) {
                continue;
            }
            expect = (std::lround(left[i] * 32768.0f) + 10000 + 20000) % 20000;
        }
        // Compared before the test for silence because the ramp itself passes through 0 at phase
        // 10000. A zero at another phase is a gap: it is neither counted nor does it move expect
        // on.
        if (left[i] == ramp(expect)) {
            ++matched;
            ++expect;
        } else if (left[i] != 0.0f) {
            ADD_FAILURE() << "frame " << i << " breaks the ramp: " << left[i] << " for " << ramp(expect);
            return matched;
        }
    }
    return matched;
}

JackProbe::JackProbe(const std::string& server) : client_(openOn(server, "probe")) {}

JackProbe::~JackProbe() {
    if (client_) {
        jack_client_close(client_);
    }
}

bool JackProbe::portExists(const std::string& name) const {
    // The name is the full one, client and port joined by a colon. Without a connection the answer
    // is false, so a check that a port is gone needs ok() to mean something.
    return client_ && jack_port_by_name(client_, name.c_str()) != nullptr;
}

} // namespace oa::test
