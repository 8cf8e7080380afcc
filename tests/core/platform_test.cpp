/*
 * Exercises the system-facing helpers against real temporary folders, environment variables,
 * threads and child processes, and uses tables where a result depends on the arguments alone. The
 * folder tests build a small tree first, then check both the path returned and what was created on
 * disk. Environment changes affect the whole process and are undone when their scope ends, so code
 * that reads the same variables must not run beside them. Tests that start threads or programs
 * wait for a visible result before they check it.
 */
#include "core/platform/platform.h"

#include "core/object/exceptions.h"
#include "core/object/simple_thread.h"
#include "core/platform/thread_name.h"
#include "core/platform/version.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Built from the version macros, so the expected paths follow a version change by themselves.
std::string VersionFolder() {
    return std::to_string(ONDAVERA_VERSION_MAJOR) + "." + std::to_string(ONDAVERA_VERSION_MINOR);
}

// A file that cannot be opened reads as an empty string, so an expected non-empty text also proves
// that the file exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text can be read back on the
    // next line. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the nine permission bits and drops the file type. The zeroed struct makes a failed stat
// come out as 0, which matches none of the expected modes.
unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Sets an environment variable for the life of the scope.
class TEnvScope {
public:
    TEnvScope(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied into a string because the pointer from getenv may no longer hold once the
            // variable is changed.
            old_ = old;
        }
        Set(value);
    }
    // A variable that was not set before has no old value and is unset again, not left as an empty
    // string.
    ~TEnvScope() { Set(old_); }

private:
    void Set(const std::optional<std::string>& v) {
        if (v) {
            setenv(name_, v->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Not copied: the name must outlive the scope, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(RootFolder, ProgramFolderWithConfigWins) {
    TTempDir temp;
    const fs::path program = temp.Path() / "program";
    const fs::path data = temp.Path() / "data";
    fs::create_directories(program / "config");
    // Both candidates have a config folder, so the result shows which one takes precedence.
    fs::create_directories(data / "Ondavera" / VersionFolder() / "config");

    // With or without a trailing slash in the argument, the result ends in exactly one.
    for (const std::string& given : {program.string(), program.string() + "/"}) {
        EXPECT_EQ(DecideRootFolder(given, data.string()), program.string() + "/") << given;
    }
}

TEST(RootFolder, FallsBackToDataHomeAndCreatesConfig) {
    TTempDir temp;
    const fs::path program = temp.Path() / "program";
    fs::create_directories(program);
    // A file named "config" is not a configuration folder.
    WriteFile(program / "config", "");
    // Neither "deep" nor "data" exists, so the whole chain has to be created; the checks below
    // expect mode 0700 even on the topmost new folder.
    const fs::path data = temp.Path() / "deep" / "data";

    const std::string root = DecideRootFolder(program.string(), data.string());

    const fs::path expected = data / "Ondavera" / VersionFolder();
    EXPECT_EQ(root, expected.string() + "/");
    EXPECT_TRUE(fs::is_directory(expected / "config"));
    EXPECT_EQ(ModeOf(temp.Path() / "deep"), 0700u);
    EXPECT_EQ(ModeOf(expected), 0700u);
    EXPECT_EQ(ModeOf(expected / "config"), 0700u);
    // Running again over existing folders gives the same answer.
    EXPECT_EQ(DecideRootFolder(program.string() + "/", data.string() + "/"), root);
}

TEST(RootFolder, UncreatableFolderIsReportedWithoutDelimiter) {
    TTempDir temp;
    // A regular file in the middle of the path makes creation fail for every user, where a missing
    // permission would not stop root.
    WriteFile(temp.Path() / "file", "x");
    const std::string data = (temp.Path() / "file" / "data").string();

    testing::internal::CaptureStderr();
    const std::string root = DecideRootFolder((temp.Path() / "program").string(), data);
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string folder = data + "/Ondavera/" + VersionFolder();
    // The path comes back although nothing was created; the missing final slash sets this result
    // apart from a usable root folder.
    EXPECT_EQ(root, folder);
    EXPECT_EQ(err, "Fatal: Unable to create root folder " + folder + "\n");
}

TEST(SpecialFolders, FollowXdgVariables) {
    TTempDir temp;
    // Points the lookups at the temporary folder, so the settings of the user running the test
    // play no part. With XDG_CONFIG_HOME unset, user-dirs.dirs is looked for in .config below it.
    TEnvScope home("HOME", temp.Path().string());
    TEnvScope config("XDG_CONFIG_HOME", std::nullopt);
    {
        TEnvScope data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), temp.Path().string() + "/.local/share");
    }
    {
        // Relative values are not valid XDG folders.
        TEnvScope data("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), temp.Path().string() + "/.local/share");
    }
    {
        TEnvScope data("XDG_DATA_HOME", "/srv/data/");
        EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), "/srv/data");
    }

    EXPECT_EQ(GetSpecialFolder(CSIDL_MYMUSIC), temp.Path().string() + "/Music");
    fs::create_directories(temp.Path() / ".config");
    WriteFile(temp.Path() / ".config" / "user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    // The entry in the file now replaces the default "Music", with $HOME filled in. The change
    // between two calls also shows that the first answer was not kept.
    EXPECT_EQ(GetSpecialFolder(CSIDL_MYMUSIC), temp.Path().string() + "/Musik");

    EXPECT_EQ(GetSpecialFolder(0x7F), "");
}

TEST(PlatformCopyFile, CopiesAndHonoursFailIfExists) {
    TTempDir temp;
    const fs::path source = temp.Path() / "source.txt";
    const fs::path target = temp.Path() / "target.txt";
    WriteFile(source, "new");

    PlatformCopyFile(source.string(), target.string(), true);
    EXPECT_EQ(ReadFile(target), "new");

    // Different text in the target lets the check after the exception show that a refused copy
    // left the file alone.
    WriteFile(target, "old");
    try {
        PlatformCopyFile(source.string(), target.string(), true);
        FAIL() << "no exception";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "CopyFile failed");
    }
    EXPECT_EQ(ReadFile(target), "old");

    PlatformCopyFile(source.string(), target.string(), false);
    EXPECT_EQ(ReadFile(target), "new");

    // Allowing an overwrite does not excuse a missing source or a missing target folder.
    EXPECT_THROW(PlatformCopyFile((temp.Path() / "missing").string(), target.string(), false), EOndavera);
    EXPECT_THROW(PlatformCopyFile(source.string(), (temp.Path() / "no" / "such").string(), false), EOndavera);
}

TEST(NetworkPath, FileSystemTypes) {
    struct Case {
        std::int64_t magic;
        const char* mountType;
        bool network;
    };
    // The fuse rows share one magic number, so there the mount type decides: sshfs and rclone
    // count as network, while fuseblk, ntfs-3g and an empty type do not. The sign-extended row
    // becomes a negative 64-bit number and must still match.
    const Case cases[] = {
        {0x6969, "nfs4", true},
        {0xFF534D42, "cifs", true},
        {static_cast<std::int32_t>(0xFF534D42), "cifs", true}, // f_type sign-extended
        {0xFE534D42, "smb3", true},
        {0x517B, "smbfs", true},
        {0x01021997, "9p", true},
        {0x65735546, "fuse.sshfs", true},
        {0x65735546, "fuse.rclone", true},
        {0xEF53, "ext4", false},
        {0x01021994, "tmpfs", false},
        {0x794C7630, "overlay", false},
        {0x65735546, "fuseblk", false},
        {0x65735546, "fuse.ntfs-3g", false},
        {0x65735546, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNetworkFileSystem(c.magic, c.mountType), c.network) << std::hex << c.magic << " " << c.mountType;
    }
}

TEST(NetworkPath, LocalPathsAndMissingOnes) {
    TTempDir temp;
    // Holds only where the system's temporary folder is on a local disk.
    EXPECT_FALSE(IsNetworkPath(temp.Path().string()));
    // A file that does not exist yet is judged by its nearest existing folder.
    EXPECT_FALSE(IsNetworkPath((temp.Path() / "not" / "yet" / "there.mp3").string()));
    EXPECT_FALSE(IsNetworkPath(""));
}

TEST(PerformanceCounterTicks, Table) {
    struct Case {
        std::uint64_t counter;
        std::int64_t frequency;
        std::uint64_t ticks;
    };
    // The result is counter * 1000 / frequency, in milliseconds, and 0 for a zero or negative
    // frequency. For large counters 3579545 div 1000 is 3579, which makes the result about 0.015
    // percent too high. At frequency 500 that divisor would be 0, and multiplying first would give
    // 2 * 10^19, more than 64 bits hold.
    const Case cases[] = {
        {12345, 0, 0},
        {12345, -1000, 0},
        {1500, 1000, 1500},
        {10'000'000, 10'000'000, 1000},
        // Just below 2^64 / 1000: multiplied first, exact.
        {18446744073709550ULL, 3579545, 5153376776576ULL},
        // From 2^64 / 1000 on: divided by (frequency div 1000), which differs from the exact value.
        {18446744073709551ULL, 3579545, 5154161518220ULL},
        {~0ULL, 1'000'000'000, ~0ULL / 1'000'000},
        // A frequency below 1000 must not divide by zero.
        {20'000'000'000'000'000ULL, 500, 40'000'000'000'000'000ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PerformanceCounterTicks(c.counter, c.frequency), c.ticks) << c.counter << " / " << c.frequency;
    }
}

TEST(LockedCounters, AreAtomicAndReturnTheNewValue) {
    std::atomic<std::int32_t> counter{0};
    EXPECT_EQ(LockedIncrement(counter), 1);
    EXPECT_EQ(LockedDecrement(counter), 0);
    EXPECT_EQ(LockedDecrement(counter), -1);

    counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each round adds one on balance, so four threads of 10,000 rounds must end at 40,000;
            // a single lost update would show.
            for (int i = 0; i < 10000; ++i) {
                LockedIncrement(counter);
                LockedIncrement(counter);
                LockedDecrement(counter);
            }
        });
    }
    // All threads must have ended before the total is read.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter.load(), 40000);
}

TEST(ShellOpen, ArgumentVectors) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ShellOpenArguments("/music/a b.mp3", ""), (V{"xdg-open", "/music/a b.mp3"}));
    // Parameters made up of spaces count as none.
    EXPECT_EQ(ShellOpenArguments("http://x/?a=1;b", "  "), (V{"xdg-open", "http://x/?a=1;b"}));
    // Double quotes hold an argument together and are removed. Nothing else is interpreted, so the
    // text with $( and backticks stays one literal argument.
    EXPECT_EQ(ShellOpenArguments("editor", "-n \"my file.txt\" $(reboot);`x`"),
              (V{"editor", "-n", "my file.txt", "$(reboot);`x`"}));

    // Opening a program runs it, also without parameters; a folder or a plain file is opened.
    TTempDir temp;
    const std::string program = (temp.Path() / "tool").string();
    const std::string document = (temp.Path() / "notes.txt").string();
    WriteFile(program, "#!/bin/sh\n");
    WriteFile(document, "text");
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(ShellOpenArguments(program, ""), (V{program}));
    EXPECT_EQ(ShellOpenArguments("sh", ""), (V{"sh"}));
    EXPECT_EQ(ShellOpenArguments(document, ""), (V{"xdg-open", document}));
    EXPECT_EQ(ShellOpenArguments(temp.Folder(), ""), (V{"xdg-open", temp.Folder()}));

    // The execute bit alone (every file of a CIFS or exFAT mount has it) makes no program:
    // only binaries and "#!" scripts are started, with or without parameters.
    const std::string binary = (temp.Path() / "player").string();
    const std::string script = (temp.Path() / "notes.sh").string();
    // The literal is split because E and F are hex digits and would be read as part of the \x7F
    // escape. The length of 7 covers the four signature bytes and the three after them.
    WriteFile(binary, std::string("\x7F" "ELF\x02\x01\x01", 7));
    WriteFile(script, "#!/bin/sh\n");
    // The script is left out on purpose, to show that "#!" without the execute bit is not enough
    // either.
    for (const std::string& file : {document, binary}) {
        fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    EXPECT_EQ(ShellOpenArguments(document, ""), (V{"xdg-open", document}));
    // Parameters are dropped when a document is opened, since they are meant for a program.
    EXPECT_EQ(ShellOpenArguments(document, "-x"), (V{"xdg-open", document}));
    EXPECT_EQ(ShellOpenArguments(binary, "-x"), (V{binary, "-x"}));
    EXPECT_EQ(ShellOpenArguments(script, ""), (V{"xdg-open", script})) << "a script without the bit";
    EXPECT_EQ(ShellOpenArguments(program, "a"), (V{program, "a"}));
}

TEST(ShellOpen, StartsTheProgramWithoutAShell) {
    TTempDir temp;
    // Characters a shell would act on reach the program as they stand.
    const fs::path target = temp.Path() / "a b;touch x$(id)";
    // The added quotes keep the path in one piece; without them it would be split at the space.
    ASSERT_TRUE(ShellOpenHidden("touch", "\"" + target.string() + "\""));
    // The call does not wait for the program to finish, so the file is polled for, up to 1000
    // times 10 milliseconds, about ten seconds.
    for (int i = 0; i < 1000 && !fs::exists(target); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(target));
    // Exactly one entry: the name was neither split nor acted on in this folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path()), fs::directory_iterator()), 1);

    // A program that cannot be started is reported by the return value at once.
    EXPECT_FALSE(ShellOpenHidden((temp.Path() / "no-such-program").string(), "x"));
}

TEST(ThreadName, LongNamesKeepTheirTail) {
    struct Case {
        std::string name;
        std::string kernelName;
    };
    // Linux keeps at most 15 bytes of a thread name plus the terminating zero. The end is kept
    // because it tells threads apart better here: the 27 characters of
    // "PlaybackControlUpdateThread" become the last 15. The literals with "ä" are split so that
    // the digits after it do not join the hex escape.
    const Case cases[] = {
        {"DispatchThread", "DispatchThread"},
        {"123456789012345", "123456789012345"},
        {"PlaybackControlUpdateThread", "rolUpdateThread"},
        {"MessageThread TPlaylist", "hread TPlaylist"},
        // The cut would fall inside "ä" (2 bytes): the whole character goes.
        {"Thread-\xC3\xA4" "12345678901234", "12345678901234"},
        {"Thread-\xC3\xA4" "1234567890123", "\xC3\xA4" "1234567890123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortThreadName(c.name), c.kernelName) << c.name;
    }

    char name[16] = {};
    // Runs in a thread of its own so that the test runner's thread keeps its name; join makes the
    // buffer ready to read.
    std::thread([&] {
        SetThreadName("PlaybackControlUpdateThread");
        pthread_getname_np(pthread_self(), name, sizeof name);
    }).join();
    EXPECT_STREQ(name, "rolUpdateThread");

    // Worker threads take the same rule.
    char workerName[16] = {};
    // Declared before the worker, like the buffer, so that both outlive it.
    std::promise<void> named;
    TSimpleThread worker(false, [&](TSimpleThread::TWorker&) {
        pthread_getname_np(pthread_self(), workerName, sizeof workerName);
        named.set_value();
    }, "MessageThread TPlaylist");
    // Waits until the worker has stored its name, which also makes that write visible here. The
    // name must be set before the worker's function runs, or the check below would fail.
    named.get_future().wait();
    EXPECT_STREQ(workerName, "hread TPlaylist");
}

} // namespace
} // namespace ondavera
