#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace ondavera {

// The one on-air copy of a user: it listens on a local socket in the user's runtime folder
// (the folder and the socket are the user's alone); a later copy that reaches it asks it to
// come to the front and ends. GUI thread.
class TSingleInstance {
public:
    // `folder` empty: the runtime folder (XDG_RUNTIME_DIR, else a private folder in /tmp).
    explicit TSingleInstance(std::string folder = {});
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // True when a running copy took the hand-over (this copy should end). Otherwise this copy
    // listens from now on and false is answered.
    bool HandOver();
    // Runs on the window thread for every later copy that hands over; requests are taken
    // from the first call on (the window system must run by then).
    void SetOnRestore(std::function<void()> iHandler);
    const std::string& SocketPath() const { return path_; }

private:
    void Accept();

    std::string folder_;
    std::string path_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onRestore_;
};

// The user's runtime folder for the socket; created 0700 when missing. EOndavera when it
// exists but is not a folder of this user closed to others.
std::string UserRuntimeFolder();

} // namespace ondavera
