/*
 * Lets one copy of the program find another through a Unix socket in a per-user folder. HandOver
 * first acts as a client: if a copy answers, it sends the restore request and is done; otherwise
 * it binds the socket and becomes the listener. SetOnRestore then attaches the listener to the Qt
 * event loop, and Accept reads the requests and calls the handler. HandOver must therefore come
 * before SetOnRestore, which finds no listener to watch otherwise.
 */
#include "gui/mainwindow/single_instance.h"

#include "core/object/exceptions.h"
#include "core/platform/debug_log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ondavera {

namespace {

constexpr char RestoreRequest[] = "restore\n";

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: on Linux sun_path has 108 bytes, so 107 characters is the
    // longest path.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A folder for the socket that nobody else can enter.
void CheckPrivateFolder(const std::string& folder) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the folder test. The mode must have no
    // group or other bits: 0700 passes, 0750 leaves 050 and fails.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        throw EOndavera("The folder " + folder + " is not a private folder of this user.");
    }
}

} // namespace

std::string UserRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string folder = std::string(runtime) + "/ondavera";
        // A folder that already exists is no error here; the check below decides whether it may be
        // used.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            throw EOndavera("Cannot create " + folder + ": " + std::strerror(errno));
        }
        CheckPrivateFolder(folder);
        return folder;
    }
    const std::string folder = "/tmp/ondavera-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw EOndavera("Cannot create " + folder + ": " + std::strerror(errno));
    }
    CheckPrivateFolder(folder);
    return folder;
}

TSingleInstance::TSingleInstance(std::string folder) : folder_(std::move(folder)) {}

TSingleInstance::~TSingleInstance() {
    // The notifier watches the descriptor, so it goes before the descriptor is closed.
    notifier_.reset();
    // A copy that handed over has no listener and must not remove the socket file, which belongs
    // to the running copy.
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool TSingleInstance::HandOver() {
    if (folder_.empty()) {
        folder_ = UserRuntimeFolder();
    } else {
        CheckPrivateFolder(folder_);
    }
    path_ = folder_ + "/onair.socket";
    sockaddr_un address{};
    if (!FillAddress(path_, address)) {
        throw EOndavera("Socket path too long: " + path_);
    }
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) {
        throw EOndavera(std::string("socket: ") + std::strerror(errno));
    }
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // The terminating zero is not sent, so 8 bytes go out. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t sent = ::send(client, RestoreRequest, sizeof RestoreRequest - 1, MSG_NOSIGNAL);
        ::close(client);
        if (sent > 0) {
            DebugLog("Another on-air copy runs: handed over to it");
            return true;
        }
    } else {
        ::close(client);
    }
    // Nobody listens: a socket left by a copy that crashed goes.
    ::unlink(path_.c_str());
    // Non-blocking, because Accept calls accept4 until nothing is left and must not hang on the
    // last call.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) {
        throw EOndavera(std::string("socket: ") + std::strerror(errno));
    }
    // Makes bind create the socket file without rights for others. The mask applies to the whole
    // process, so it is put back right after.
    const mode_t old = ::umask(077);
    const int bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listener_, 4) != 0) {
        // The text is taken before close, which may change errno.
        const std::string error = std::strerror(errno);
        ::close(listener_);
        // Keeps the destructor from closing the same descriptor again.
        listener_ = -1;
        throw EOndavera("Cannot listen on " + path_ + ": " + error);
    }
    return false;
}

void TSingleInstance::SetOnRestore(std::function<void()> iHandler) {
    // A later call only swaps the handler; the notifier is made once. Requests that arrived since
    // HandOver wait in the listen queue until then.
    onRestore_ = std::move(iHandler);
    // Watched from the window thread's loop, which exists by now.
    if (listener_ >= 0 && !notifier_) {
        notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Accept(); });
    }
}

void TSingleInstance::Accept() {
    for (;;) {
        // One activation can stand for several waiting peers, so the loop goes on until accept4
        // fails, normally because the queue is empty.
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            return;
        }
        // The request is a few bytes sent at once; a peer that sends nothing is not waited for.
        char buffer[16] = {};
        // The accepted socket is blocking on Linux, so without this limit a silent peer would hold
        // up the window thread; now it is one second at most.
        timeval wait{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Reading one byte less than the buffer holds keeps the text zero-terminated for the
        // comparison.
        const ssize_t got = ::recv(peer, buffer, sizeof buffer - 1, 0);
        ::close(peer);
        if (got > 0 && std::strncmp(buffer, RestoreRequest, sizeof RestoreRequest - 1) == 0 && onRestore_) {
            onRestore_();
        }
    }
}

} // namespace ondavera
