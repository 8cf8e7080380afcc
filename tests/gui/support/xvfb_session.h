#pragma once

#include <QColor>
#include <QPoint>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ondavera::test {

// The real program under an X server of the test's own, driven with real X input
// (xdotool) and looked at through the root window (ImageMagick's import).
//
// A child process started here gets the test's environment without the offscreen
// platform. Neither the server nor a child outlives the session.

// A child with the test's environment, minus the offscreen platform, plus `extra`; its
// standard output and error appended to `log`. Answers -1 when it cannot start.
pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>& extra, const std::string& log);

// The exit code once the child ended (128 + signal when killed), -1 while it still runs
// after `bound` (a hang detector).
int WaitChildExit(pid_t pid, std::chrono::seconds bound);

// What a shell command prints on its standard output.
std::string CommandOutput(const std::string& command);

// The whole text of a file, empty when there is none.
std::string FileText(const std::string& file);

class TXvfbSession {
public:
    // `folder` holds the server's log, the runtime folder and the leak checker's file.
    explicit TXvfbSession(std::string folder);
    ~TXvfbSession();
    TXvfbSession(const TXvfbSession&) = delete;
    TXvfbSession& operator=(const TXvfbSession&) = delete;

    // Starts the server with one screen of that size and waits until clients can connect.
    bool Start(const std::string& screen = "1280x800x24");
    const std::string& Display() const { return display_; }

    // The environment the program needs beside the test's: the display, a private runtime
    // folder (single-instance socket) and the leak checker's excuse for Qt's D-Bus buffer.
    std::vector<std::string> ProgramEnvironment() const;

    // Starts a child on this display (see SpawnChild); it is ended with the session.
    pid_t Launch(const std::vector<std::string>& args, const std::vector<std::string>& extra, const std::string& log);
    // The child ended on its own (its exit code, -1 after `bound`); the session forgets it.
    int WaitExit(pid_t pid, std::chrono::seconds bound);

    // A shell command with DISPLAY set; its exit status / its output.
    int Run(const std::string& command) const;
    std::string Output(const std::string& command) const;

    void MoveTo(QPoint p) const;
    void Click(QPoint p, int button = 1) const;
    void DoubleClick(QPoint p) const;
    // xdotool key names, e.g. "Return", "ctrl+F5".
    void Key(const std::string& keys) const;
    void Type(const std::string& text) const;

    // Window ids (decimal) of visible windows whose name matches the regular expression /
    // of a process.
    std::vector<std::string> WindowsNamed(const std::string& pattern) const;
    std::vector<std::string> WindowsOf(pid_t pid) const;
    // x, y, width, height of a window on the root.
    struct TGeometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    TGeometry Geometry(const std::string& window) const;

    // The root window as a PNG under the screenshot folder (name without ".png"), and one pixel.
    bool Screenshot(const std::string& name) const;
    QColor Pixel(QPoint p) const;

    // Polls until `done` holds; false after 90 s (a hang detector, never a timing check).
    static bool WaitFor(const std::function<bool()>& done);

private:
    std::string folder_;
    std::string display_;
    std::string prefix_;
    pid_t server_ = -1;
    std::vector<pid_t> children_;
};

} // namespace ondavera::test
