/*
 * Linux side of the platform layer: finds the program's and the user's folders, tells network
 * paths from local ones, copies files, starts other programs and serves counters and ticks.
 * InitializePlatform comes first: it decides the root folder, keeps it in a string shared without
 * a lock, and opens the debug log; FinalizePlatform closes the log and empties the string. To open
 * something, ShellOpenArguments chooses between running it and handing it to xdg-open, and Spawn
 * starts the result. The folder lookups fall back from the environment to defaults, while
 * PlatformCopyFile reports failure by throwing.
 */
#include "core/platform/platform.h"

#include "core/platform/clock.h"
#include "core/platform/command_line.h"
#include "core/platform/debug_log.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/platform/thread_name.h"
#include "core/text/utils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <mntent.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ondavera {

namespace fs = std::filesystem;

namespace {

// Written once by InitializePlatform before other threads exist.
std::string rootFolder;

// An empty folder becomes "/".
std::string WithDelimiter(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string WithoutDelimiter(std::string folder) {
    // The size test keeps "/" itself from becoming empty.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// HOME counts only when it is an absolute path; next comes the user database, and "/" when both
// fail.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return WithoutDelimiter(home);
    }
    passwd entry{};
    passwd* found = nullptr;
    // Holds the strings that entry points to, so pw_dir must be copied before the function
    // returns.
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return WithoutDelimiter(found->pw_dir);
    }
    return "/";
}

// Absolute folder from an XDG variable, else the default under the home folder.
std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    // A relative value is treated as if the variable were not set.
    if (value != nullptr && value[0] == '/') {
        return WithoutDelimiter(value);
    }
    return HomeFolder() + "/" + fallbackUnderHome;
}

// The user's music folder as xdg-user-dirs records it.
std::string MusicFolder() {
    const std::string home = HomeFolder();
    std::ifstream dirs(XdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_MUSIC_DIR=\"";
    while (std::getline(dirs, line)) {
        // The key has to stand at the start of the line, so lines commented out with '#' do not
        // match.
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        const auto quote = value.find('"');
        if (quote == std::string::npos) {
            break;
        }
        value.resize(quote);
        // "$HOME" is five characters long: "$HOME/Musik" with the home folder /home/u leaves
        // "/Musik" and gives "/home/u/Musik".
        if (value.compare(0, 5, "$HOME") == 0) {
            value = home + value.substr(5);
        }
        if (!value.empty() && value[0] == '/') {
            return WithoutDelimiter(value);
        }
        // The first matching line decides; if its value is not an absolute path, the default below
        // is used.
        break;
    }
    return home + "/Music";
}

// mkdir -p with 0700 for every folder it creates.
bool MakeFolders(const std::string& folder) {
    std::string prefix;
    std::size_t pos = 0;
    // For "/a/b" the prefixes are "", "/a" and "/a/b". After the last one pos is size + 1, which
    // ends the loop.
    while (pos <= folder.size()) {
        std::size_t next = folder.find('/', pos);
        if (next == std::string::npos) {
            next = folder.size();
        }
        prefix = folder.substr(0, next);
        pos = next + 1;
        if (prefix.empty()) {
            continue;
        }
        if (mkdir(prefix.c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                return false;
            }
            // EEXIST is also what a plain file of that name gives. stat follows links, so a link
            // to a folder is accepted.
            struct stat st {};
            if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                return false;
            }
        }
    }
    return true;
}

bool IsFolder(const std::string& path) {
    // With the error code the test does not throw; a path that cannot be examined counts as no
    // folder.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// FUSE file systems, local or remote, share this type number, so IsNetworkFileSystem needs the
// mount's type name as well.
constexpr std::uint32_t kFuseMagic = 0x65735546;

// The type of the mount that holds `path` (a canonical path), as /proc/self/mounts has it.
std::string MountTypeOf(const std::string& path) {
    // The longest mount point that contains the path wins: for "/mnt/a/x" the entry "/mnt/a" (6)
    // beats "/" (1). An unreadable table gives an empty type.
    FILE* mounts = setmntent("/proc/self/mounts", "r");
    if (mounts == nullptr) {
        return {};
    }
    std::string best;
    std::size_t bestLength = 0;
    mntent entry{};
    char buffer[4096];
    while (getmntent_r(mounts, &entry, buffer, sizeof buffer) != nullptr) {
        // Points into buffer, which the next getmntent_r overwrites; best therefore takes a copy
        // of the type.
        const std::string_view dir = entry.mnt_dir;
        // The match must end at a folder boundary, or "/mnt/a" would claim "/mnt/ab". When the
        // path is shorter than dir, compare already differs and the index is not evaluated.
        const bool inside = dir == "/" || (path.compare(0, dir.size(), dir) == 0 &&
                                           (path.size() == dir.size() || path[dir.size()] == '/'));
        // Later entries mounted on the same folder cover earlier ones.
        if (inside && dir.size() >= bestLength) {
            best = entry.mnt_type;
            bestLength = dir.size();
        }
    }
    endmntent(mounts);
    return best;
}

// A program: an executable file that is a binary or starts with "#!". The execute bit
// alone says nothing (CIFS and exFAT mounts give it to every file).
bool IsProgramFile(const std::string& path) {
    struct stat st {};
    // Folders carry the execute bit too, for searching, so only regular files pass.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        return false;
    }
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the stat.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    char head[4] = {};
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    // A failed read gives an empty view and a short file a short one; neither matches beyond what
    // was read.
    const std::string_view start(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    // The literal is in two pieces because E is a hexadecimal digit and would otherwise be taken
    // into the \x escape.
    return start.starts_with("\x7F" "ELF") || start.starts_with("#!");
}

// A program given by its path or, as a bare name, found on PATH as posix_spawnp does.
bool IsProgram(const std::string& fileName) {
    if (fileName.empty()) {
        return false;
    }
    // As with posix_spawnp, a name that contains a slash is not looked up on PATH.
    if (fileName.find('/') != std::string::npos) {
        return IsProgramFile(fileName);
    }
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string_view::npos) {
            end = folders.size();
        }
        const std::string_view folder = folders.substr(start, end - start);
        if (!folder.empty() && IsProgramFile(std::string(folder) + "/" + fileName)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Needs at least one argument, the program. The result says whether it was started, not how it
// ended.
bool Spawn(const std::vector<std::string>& arguments, bool hidden) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& a : arguments) {
        // The pointers borrow the strings of arguments, which must stay unchanged until
        // posix_spawnp has returned.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Gives the program /dev/null as standard input, output and error, so it neither reads from
    // nor writes to this program's terminal.
    if (hidden) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked signal stays blocked across exec. Without the empty mask the new program would
    // inherit whatever the calling thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    // Returns the error number instead of setting errno, so the message below is made from rc.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        DebugLog(Format("ShellOpen: cannot start %s: %s", arguments[0], std::generic_category().message(rc)));
        return false;
    }
    // Nobody waits for the program; reap it so it does not stay a zombie.
    std::thread([pid] {
        // This thread outlives the call that made it, so it holds its own copy of pid.
        SetThreadName("ShellOpen wait");
        int status = 0;
        // A signal can interrupt the wait; only another error or the end of the program leaves the
        // loop.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace

void InitializePlatform() {
    // The root folder is decided before the log opens, because the log may have to go there.
    const std::string executableFolder = GetExecutableFolder();
    rootFolder = DecideRootFolder(executableFolder, GetDataHomeFolder());
    // The debug file lies beside the program unless the program's folder is read-only.
    std::string debugFolder = executableFolder;
    // DecideRootFolder leaves out the trailing '/' when it could not create the folder, so this
    // test accepts only a root folder that is there.
    if (access(executableFolder.c_str(), W_OK) != 0 && !rootFolder.empty() && rootFolder.back() == '/') {
        debugFolder = rootFolder;
    }
    InitializeDebugLog(debugFolder);
}

void FinalizePlatform() {
    FinalizeDebugLog();
    rootFolder.clear();
}

// Returns the new value. The sum is taken unsigned, so 2147483647 wraps to -2147483648, as the
// atomic itself does, without signed overflow.
std::int32_t LockedIncrement(std::atomic<std::int32_t>& counter) {
    const std::int32_t old = counter.fetch_add(1, std::memory_order_acq_rel);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(old) + 1u);
}

// Returns the new value: the call that takes a counter from 1 to 0 is the one that gets 0.
std::int32_t LockedDecrement(std::atomic<std::int32_t>& counter) {
    const std::int32_t old = counter.fetch_sub(1, std::memory_order_acq_rel);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(old) - 1u);
}

void PlatformCopyFile(const std::string& source, const std::string& destination, bool failIfExists) {
    std::error_code ec;
    // With none, an existing destination is an error of copy_file and so ends in the exception
    // too.
    const auto options = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    if (!fs::copy_file(source, destination, options, ec) || ec) {
        throw EOndavera("CopyFile failed");
    }
}

bool IsNetworkFileSystem(std::int64_t magic, std::string_view mountType) {
    // Where the type field is a signed 32-bit number, 0xFF534D42 arrives as -11317950; the cast
    // brings back the value the cases list.
    switch (static_cast<std::uint32_t>(magic)) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x73757245: // Coda
    case 0x564C:     // NCP
    case 0x01021997: // 9p
    case 0x00C36400: // Ceph
        return true;
    case kFuseMagic:
        // Names must match exactly. Any other FUSE type, and an empty one from an unreadable mount
        // table, counts as local.
        for (std::string_view type : {"fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.curlftpfs", "fuse.davfs",
                                      "fuse.glusterfs", "fuse.gcsfuse"}) {
            if (mountType == type) {
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

bool IsNetworkPath(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) {
        return false;
    }
    struct statfs info {};
    // The path may not exist yet, so the search climbs to the nearest parent that does: for
    // /mnt/nas/new/a.mp3 that can be /mnt/nas. Other errors, or failing at "/", whose parent is
    // itself, give false.
    while (statfs(p.c_str(), &info) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || p == p.parent_path()) {
            return false;
        }
        p = p.parent_path();
    }
    std::string mountType;
    // Only FUSE needs the type name, so the mount table is not read for other file systems.
    if (static_cast<std::uint32_t>(info.f_type) == kFuseMagic) {
        // MountTypeOf compares plain text, so links must be resolved first; p exists by now, which
        // canonical requires.
        mountType = MountTypeOf(fs::canonical(p, ec).string());
    }
    return IsNetworkFileSystem(static_cast<std::int64_t>(info.f_type), mountType);
}

std::string GetTempFolder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    // temp_directory_path fails when the environment names something that is not a folder.
    if (ec || temp.empty()) {
        return "/tmp";
    }
    return WithoutDelimiter(temp.string());
}

std::string GetDataHomeFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string GetSpecialFolder(int csidl) {
    switch (csidl) {
    case CSIDL_COMMON_APPDATA:
        // Per user: a folder shared by all users is not writable for them here.
        return GetDataHomeFolder();
    case CSIDL_MYMUSIC:
        return MusicFolder();
    default:
        return {};
    }
}

std::vector<std::string> ShellOpenArguments(const std::string& fileName, const std::string& parameters) {
    // "Opening" a program runs it; a document, a folder or an address goes to the desktop's
    // handler, which takes no parameters. A name that is none of these is started, so that
    // the failure is reported.
    if (!IsProgram(fileName)) {
        std::error_code ec;
        // Blank parameters count as none. An existing document drops its parameters and goes to
        // xdg-open; a name that does not exist but has parameters falls through and is started as
        // a program.
        if (parameters.find_first_not_of(" \t\r\n") == std::string::npos || fs::exists(fileName, ec)) {
            return {"xdg-open", fileName};
        }
    }
    std::vector<std::string> arguments{fileName};
    std::size_t position = 0;
    std::string argument;
    // Parameters are split by the rules of the program's own command line. No shell takes part, so
    // characters such as * and $ reach the program unchanged.
    while (NextCommandLineArg(parameters, position, &argument)) {
        arguments.push_back(argument);
    }
    return arguments;
}

bool ShellOpen(const std::string& fileName, const std::string& parameters) {
    return Spawn(ShellOpenArguments(fileName, parameters), false);
}

bool ShellOpenHidden(const std::string& fileName, const std::string& parameters) {
    return Spawn(ShellOpenArguments(fileName, parameters), true);
}

// The kernel's thread number, not the pthread_t handle.
std::uint32_t GetThreadID() { return static_cast<std::uint32_t>(gettid()); }

std::string GetRootFolder() { return rootFolder; }

std::string GetConfigFolder() { return rootFolder + "config/"; }

std::string GetExecutablePath() {
    std::error_code ec;
    // The link leads to the program file itself, whatever argv[0] says. On failure the path is
    // empty, and so is GetExecutableFolder.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string GetExecutableFolder() {
    const std::string exe = GetExecutablePath();
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // Keeps the slash: "/opt/x/player" gives "/opt/x/".
    return exe.substr(0, slash + 1);
}

std::string DecideRootFolder(const std::string& executableFolder, const std::string& dataHome) {
    const std::string programFolder = WithDelimiter(executableFolder);
    // A "config" folder beside the program keeps all data there; otherwise a folder per version
    // under the data home is used.
    if (IsFolder(programFolder + "config")) {
        return programFolder;
    }
    const std::string folder = WithDelimiter(dataHome) + "Ondavera/" + GetVersionString(false, false);
    if (!MakeFolders(folder)) {
        // Goes straight to stderr, since InitializePlatform opens the debug log only after this
        // call.
        const std::string message = Format("Fatal: Unable to create root folder %s", folder) + "\n";
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
        // Returned without the trailing '/', which is how InitializePlatform recognizes the
        // failure.
        return folder;
    }
    // A missing "config" folder is reported later by the configuration-folder check.
    mkdir((folder + "/config").c_str(), 0700);
    return folder + "/";
}

std::uint64_t PlatformTickCount() { return GetClock().TickMs(); }

// Converts a counter to milliseconds: 5000000 at a frequency of 10000000 gives 5000000000 /
// 10000000 = 500. A frequency of 0 or below gives 0 instead of a division by zero.
std::uint64_t PerformanceCounterTicks(std::uint64_t counter, std::int64_t frequency) {
    if (frequency <= 0) {
        return 0;
    }
    const auto f = static_cast<std::uint64_t>(frequency);
    // Below 2^64 / 1000 the product cannot overflow.
    if (counter < 18446744073709551ULL) {
        return counter * 1000 / f;
    }
    if (f < 1000) {
        // frequency div 1000 would be 0: take the exact quotient without the product.
        return counter / f * 1000 + counter % f * 1000 / f;
    }
    // Dividing the frequency first avoids the large product: 10000000 becomes a divisor of 10000.
    // The result is exact when the frequency is a multiple of 1000.
    return counter / (f / 1000);
}

} // namespace ondavera
