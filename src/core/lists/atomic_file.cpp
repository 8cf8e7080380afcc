#include "core/lists/atomic_file.h"

#include "core/object/exceptions.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

// Temporary files are named "." + file name + kTempMarker + kTempRandomLength letters or
// digits, so that the ones an interrupted save leaves can be told from the user's files.
constexpr std::string_view kTempMarker = ".ondavera-save-";
constexpr std::size_t kTempRandomLength = 6;
constexpr std::string_view kTempAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A temporary file changed this recently may belong to a save still running in another
// program; an older one was left by a save that never ended.
constexpr auto kStaleAfter = std::chrono::seconds(60);
// As the kernel's own limit on nested links.
constexpr int kMaxLinkHops = 40;

[[noreturn]] void Fail(const std::string& path, const char* step, int error) {
    throw EOndavera("Cannot write " + path + ": " + step + ": " + std::strerror(error));
}

bool IsTempName(std::string_view name) {
    if (name.size() < 1 + kTempMarker.size() + kTempRandomLength || name.front() != '.') {
        return false;
    }
    const std::string_view random = name.substr(name.size() - kTempRandomLength);
    if (random.find_first_not_of(kTempAlphabet) != std::string_view::npos) {
        return false;
    }
    return name.substr(name.size() - kTempRandomLength - kTempMarker.size(), kTempMarker.size()) ==
           kTempMarker;
}

// The file that `path` names once every symbolic link is followed (it need not exist), so
// that a save replaces the link's target and the link stays.
std::filesystem::path ResolveLinks(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path current(path);
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(current, ec);
        if (ec) {
            Fail(path, "follow link", ec.value());
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    Fail(path, "follow link", ELOOP);
}

// The temporary files of the saves running in this process: never stale.
std::mutex liveTempsMutex;
std::set<std::string> liveTemps;

bool IsLiveTemp(const std::string& name) {
    std::lock_guard lock(liveTempsMutex);
    return liveTemps.count(name) > 0;
}

// Removes the temporary files of the program's own pattern in `folder` that no running save
// of this process owns and that are older than `minimumAge`.
void RemoveTempFiles(const std::string& folder, std::chrono::seconds minimumAge) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    const int dirFd = ::dirfd(dir);
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTempName(entry->d_name)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - changed < minimumAge) {
            continue;
        }
        if (!IsLiveTemp((std::filesystem::path(folder) / entry->d_name).string())) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Creates a new temporary file beside `target` with `mode` (less the umask); -1 with errno
// when it cannot.
int CreateTempFile(const std::filesystem::path& target, mode_t mode, std::string& name) {
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kTempAlphabet.size() - 1);
    const std::string prefix =
        (target.parent_path() / ("." + target.filename().string())).string() + std::string(kTempMarker);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (std::size_t i = 0; i < kTempRandomLength; ++i) {
            name += kTempAlphabet[pick(random)];
        }
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Closes the descriptor and removes the temporary file unless the write went through.
class TempFile {
public:
    TempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
        std::lock_guard lock(liveTempsMutex);
        liveTemps.insert(name_);
    }
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(name_.c_str());
        }
        std::lock_guard lock(liveTempsMutex);
        liveTemps.erase(name_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Name() const { return name_; }
    int Close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void Commit() { committed_ = true; }

private:
    int fd_;
    std::string name_;
    bool committed_ = false;
};

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode) {
    WriteFileAtomicallyFrom(path, [&](const TFileContentSink& write) { write(bytes); }, newFileMode);
}

void WriteFileAtomicallyFrom(const std::string& path, const TFileContentWriter& produce,
                             unsigned newFileMode) {
    namespace fs = std::filesystem;
    fs::path target = ResolveLinks(path);
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
        target = folder / target;
    }

    // What earlier saves that were killed half-way left here goes now.
    RemoveTempFiles(folder.string(), kStaleAfter);

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    // A new file is created with the default mode, so the umask applies. A rewrite starts
    // readable by its owner only (the copy of a secret is never open to others) and takes
    // the old file's bits once written.
    const mode_t createMode = existed ? 0600 : static_cast<mode_t>(newFileMode & 07777);
    std::string name;
    const int fd = CreateTempFile(target, createMode, name);
    if (fd < 0) {
        Fail(path, "create temporary file", errno);
    }
    TempFile temp(fd, name);

    produce([&](std::string_view bytes) {
        const char* data = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(fd, data, left);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Fail(path, "write", errno);
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
    });
    if (existed) {
        // The owner first: changing it may clear set-id bits that the mode then restores.
        // Only a privileged writer (root saving a user's file) may give the file back to its
        // owner; anyone else makes it their own, as any editor does.
        struct stat created {};
        if (::fstat(fd, &created) != 0) {
            Fail(path, "set owner", errno);
        }
        if ((created.st_uid != old.st_uid || created.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            Fail(path, "set owner", errno);
        }
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            Fail(path, "set permissions", errno);
        }
    }
    if (::fsync(fd) != 0) {
        Fail(path, "flush", errno);
    }
    if (temp.Close() != 0) {
        Fail(path, "close", errno);
    }
    if (::rename(temp.Name().c_str(), target.c_str()) != 0) {
        Fail(path, "rename", errno);
    }
    temp.Commit();

    // The rename is durable only once the folder's entry is on disk.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void RemoveInterruptedSaves(const std::string& folder) {
    RemoveTempFiles(folder, std::chrono::seconds(0));
}

void RemoveStaleSaves(const std::string& folder) {
    // Reads come in runs (a folder of cue sheets, a desktop's playlists): one look at a folder
    // per minute finds all that can be stale, without a scan of a large folder for every file.
    static std::mutex mutex;
    static std::map<std::string, std::chrono::steady_clock::time_point> lookedAt;
    constexpr std::size_t kRememberedFolders = 1024;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        auto it = lookedAt.find(folder);
        if (it != lookedAt.end() && now - it->second < kStaleAfter) {
            return;
        }
        if (lookedAt.size() >= kRememberedFolders) {
            lookedAt.clear();
        }
        lookedAt[folder] = now;
    }
    RemoveTempFiles(folder, kStaleAfter);
}

} // namespace ondavera
