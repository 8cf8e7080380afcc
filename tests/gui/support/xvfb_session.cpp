/*
 * Runs a private Xvfb server with programs as its children, and plays the user through xdotool and
 * ImageMagick's import. Start picks the display and must come first: its number goes into the
 * environment of launched programs and in front of the shell commands. Pids of launched programs
 * are kept until WaitExit reaps them, and the destructor ends those that remain. The free
 * functions for spawning, waiting and reading output do the process work beneath the class.
 */
#include "gui/support/xvfb_session.h"

#include "gui/support/gui_test.h"
#include "support/threads.h"
#include "support/x_server.h"

#include <QImage>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace ondavera::test {

pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>& extra, const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The test process's own choice of Qt platform must not pass to the child. `extra` is
        // added afterwards and may still set one.
        if (!std::string_view(*e).starts_with("QT_QPA_PLATFORM=")) {
            env.emplace_back(*e);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Pointers are taken only when env is complete, as a growing vector would move its strings and
    // leave them dangling.
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: stdout is opened on the log first, then stderr is made a copy of it.
    // Appending keeps what earlier children wrote to the same log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly, so rc decides, not the value left in pid.
    return rc == 0 ? pid : -1;
}

int WaitChildExit(pid_t pid, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs. Success also reaps the
        // child, so its status can be fetched just once.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // Follows the shell's convention: exit code 3 gives 3, an end by SIGTERM (15) gives
            // 143. The -1 below therefore can't be mistaken for an exit.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// The command's exit status is dropped, so a failed command shows only in what it printed. A line
// longer than the buffer arrives in pieces that are joined again.
std::string CommandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            text += buffer;
        }
        ::pclose(pipe);
    }
    return text;
}

std::string FileText(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Makes one shell word of any text. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void End(pid_t pid) {
    // A child that has already ended but was not reaped still accepts the signal and is reaped at
    // once. One that ignores SIGTERM for 30 seconds is killed.
    if (pid > 0 && ::kill(pid, SIGTERM) == 0 && WaitChildExit(pid, std::chrono::seconds(30)) < 0) {
        ::kill(pid, SIGKILL);
        WaitChildExit(pid, std::chrono::seconds(10));
    }
}

} // namespace

TXvfbSession::TXvfbSession(std::string folder) : folder_(std::move(folder)) {
    // File names are appended directly to folder_, so it has to end in a slash.
    if (!folder_.empty() && folder_.back() != '/') {
        folder_ += '/';
    }
}

TXvfbSession::~TXvfbSession() {
    // Programs end before the server, or they would lose their display while closing down.
    for (pid_t child : children_) {
        End(child);
    }
    End(server_);
}

bool TXvfbSession::Start(const std::string& screen) {
    ::mkdir((folder_ + "runtime").c_str(), 0700);
    std::ofstream(folder_ + "lsan.supp") << "leak:libdbus-1.so\n";
    // A server that ended at once (its number taken meanwhile) is not waited for.
    const TXServer server = StartOwnXServer(
        200 + ::getpid() % 700,
        [&](const std::string& display) {
            // No reset when the last client leaves: a reset ends every connection still in its
            // handshake, so a program started while xdotool or parec disconnects would find no display.
            return SpawnChild({"Xvfb", display, "-noreset", "-screen", "0", screen, "-nolisten", "tcp"}, {},
                              folder_ + "xvfb.log");
        },
        [&](const std::string& display, pid_t& pid) {
            // Keeps apart the two ways the wait can finish early: the server answers a client, or
            // its process has ended.
            bool ended = false;
            const bool up = WaitFor([&] {
                int status = 0;
                ended = ::waitpid(pid, &status, WNOHANG) == pid;
                return ended ||
                       !CommandOutput("DISPLAY=" + display + " xdotool getdisplaygeometry 2>/dev/null")
                            .empty();
            });
            if (ended) {
                // waitpid has reaped the server, so its number may go to another process and must
                // not be signalled later.
                pid = -1;
            }
            return up && !ended;
        },
        [](pid_t& pid) {
            End(pid);
            pid = -1;
        });
    // The display and the prefix are fixed here for the commands and launches that follow; a pid
    // that isn't positive reports failure.
    display_ = server.display;
    prefix_ = "DISPLAY=" + display_ + " ";
    server_ = server.pid;
    return server_ > 0;
}

std::vector<std::string> TXvfbSession::ProgramEnvironment() const {
    // The X platform's D-Bus connection is never freed by Qt; nothing of ours is excused.
    return {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + folder_ + "runtime",
            "LSAN_OPTIONS=suppressions=" + folder_ + "lsan.supp"};
}

pid_t TXvfbSession::Launch(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                           const std::string& log) {
    std::vector<std::string> env = ProgramEnvironment();
    env.insert(env.end(), extra.begin(), extra.end());
    const pid_t pid = SpawnChild(args, env, log);
    // A failed spawn is not recorded, though its -1 is still returned to the caller.
    if (pid > 0) {
        children_.push_back(pid);
    }
    return pid;
}

int TXvfbSession::WaitExit(pid_t pid, std::chrono::seconds bound) {
    const int code = WaitChildExit(pid, bound);
    // A reaped pid is forgotten, because the destructor could otherwise signal an unrelated
    // process that got the same number. After a timeout it stays listed, and the destructor ends
    // the program.
    if (code >= 0) {
        children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    }
    return code;
}

int TXvfbSession::Run(const std::string& command) const {
    // The result is the raw wait status, with 0 for success. The DISPLAY assignment applies to the
    // first command of the line, so one after ";" or "|" would not get it.
    return std::system((prefix_ + command).c_str());
}

std::string TXvfbSession::Output(const std::string& command) const {
    return CommandOutput(prefix_ + command);
}

void TXvfbSession::MoveTo(QPoint p) const {
    (void)Run("xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()));
}

void TXvfbSession::Click(QPoint p, int button) const {
    (void)Run("xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click " +
              std::to_string(button));
}

void TXvfbSession::DoubleClick(QPoint p) const {
    (void)Run("xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) +
              " click --repeat 2 --delay 80 1");
}

void TXvfbSession::Key(const std::string& keys) const {
    (void)Run("xdotool key " + keys);
}

void TXvfbSession::Type(const std::string& text) const {
    // "--": a text may start with a minus sign.
    (void)Run("xdotool type --delay 30 -- " + Quoted(text));
}

std::vector<std::string> TXvfbSession::WindowsNamed(const std::string& pattern) const {
    // Quoting keeps the shell's hands off the characters of the regular expression. No match
    // prints nothing and gives an empty list.
    return Lines(Output("xdotool search --onlyvisible --name " + Quoted(pattern) + " 2>/dev/null"));
}

std::vector<std::string> TXvfbSession::WindowsOf(pid_t pid) const {
    return Lines(Output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
}

TXvfbSession::TGeometry TXvfbSession::Geometry(const std::string& window) const {
    const std::string text = Output("xdotool getwindowgeometry --shell " + window);
    auto value = [&](const std::string& key) {
        // The output has lines such as WIDTH=800; the number starts after the key and its "=", and
        // atoi stops at the line's end. A missing key reads as 0.
        const auto at = text.find(key + "=");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size() + 1);
    };
    return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

bool TXvfbSession::Screenshot(const std::string& name) const {
    std::error_code ignored;
    // An error here needs no handling of its own: import then can't write the picture and the
    // method answers false.
    std::filesystem::create_directories(ScreenshotFolder(), ignored);
    return Run("import -window root " + Quoted(ScreenshotFolder() + "/" + name + ".png")) == 0;
}

QColor TXvfbSession::Pixel(QPoint p) const {
    const std::string file = folder_ + "pixel.png";
    (void)Run("import -window root -crop 1x1+" + std::to_string(p.x()) + "+" + std::to_string(p.y()) + " " +
              Quoted(file));
    const QImage image(QString::fromStdString(file));
    // An invalid QColor stands for a grab that could not be read.
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

bool TXvfbSession::WaitFor(const std::function<bool()>& done) {
    // One bound serves the waits of this class and its users. `done` is polled, so it must bear
    // being called repeatedly.
    return WaitUntil(done, std::chrono::seconds(90));
}

} // namespace ondavera::test
