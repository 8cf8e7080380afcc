#include "core/lists/atomic_file.h"

#include "core/lists/stream.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using test::LimitFileSize;
using test::RunInChild;
using test::TTempDir;

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(AtomicFileTest, ASymbolicLinkStaysALinkAndItsTargetIsReplaced) {
    TTempDir dir;
    const fs::path real = dir.Path() / "real";
    const fs::path config = dir.Path() / "config";
    fs::create_directory(real);
    fs::create_directory(config);
    WriteFile(real / "list.xml", "old");
    ASSERT_EQ(::chmod((real / "list.xml").c_str(), 0640), 0);
    fs::create_symlink("../real/list.xml", config / "list.xml");
    fs::create_symlink(config / "list.xml", config / "chain.xml");

    WriteFileAtomically((config / "list.xml").string(), "new");
    EXPECT_TRUE(fs::is_symlink(config / "list.xml"));
    EXPECT_EQ(fs::read_symlink(config / "list.xml"), "../real/list.xml");
    EXPECT_EQ(ReadFile(real / "list.xml"), "new");
    EXPECT_EQ(ModeOf(real / "list.xml"), 0640u);

    // Through a chain of links.
    WriteFileAtomically((config / "chain.xml").string(), "third");
    EXPECT_TRUE(fs::is_symlink(config / "chain.xml"));
    EXPECT_TRUE(fs::is_symlink(config / "list.xml"));
    EXPECT_EQ(ReadFile(real / "list.xml"), "third");

    // A link to a file not yet there: the file is created where the link points.
    fs::create_symlink("fresh.xml", config / "dangling.xml");
    WriteFileAtomically((config / "dangling.xml").string(), "x");
    EXPECT_TRUE(fs::is_symlink(config / "dangling.xml"));
    EXPECT_EQ(ReadFile(config / "fresh.xml"), "x");

    EXPECT_EQ(Entries(real), std::vector<std::string>{"list.xml"});
    EXPECT_EQ(Entries(config),
              (std::vector<std::string>{"chain.xml", "dangling.xml", "fresh.xml", "list.xml"}));

    // Links in a circle name no file.
    fs::create_symlink("b", config / "a");
    fs::create_symlink("a", config / "b");
    EXPECT_THROW(WriteFileAtomically((config / "a").string(), "x"), EOndavera);
    EXPECT_TRUE(fs::is_symlink(config / "a"));
}

TEST(AtomicFileTest, NewFilesHonourTheUmaskAndRewritesKeepTheirMode) {
    struct Case {
        mode_t umask;
        unsigned newFileMode;
        mode_t expected;
    };
    const Case cases[] = {
        {077, 0644, 0600}, {027, 0644, 0640}, {022, 0644, 0644}, {0, 0644, 0644}, {022, 0600, 0600},
    };
    TTempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = dir.Path() / ("new" + std::to_string(n++));
        const mode_t old = ::umask(c.umask);
        WriteFileAtomically(file.string(), "x", c.newFileMode);
        ::umask(old);
        EXPECT_EQ(ModeOf(file), c.expected) << std::oct << c.umask << " " << c.newFileMode;
    }

    // A rewrite keeps the old bits, whatever the umask.
    const fs::path file = dir.Path() / "kept";
    WriteFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    const mode_t old = ::umask(077);
    WriteFileAtomically(file.string(), "new", 0600);
    ::umask(old);
    EXPECT_EQ(ModeOf(file), 0664u);
    EXPECT_EQ(ReadFile(file), "new");
}

TEST(AtomicFileTest, RootWritingAUsersFileLeavesItTheUsers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can write a file for another user";
    }
    TTempDir dir;
    const fs::path file = dir.Path() / "gui.ini";
    WriteFile(file, "old");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    WriteFileAtomically(file.string(), "new", 0600);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(file), "new");
}

TEST(AtomicFileTest, ASaveThatFailsHalfWayLeavesTheOldFileWhole) {
    TTempDir dir;
    const fs::path file = dir.Path() / "playlist.xml";
    const std::string old(8192, 'o');
    WriteFile(file, old);
    const std::string bytes(64 * 1024, 'n');

    // The write stops with an error after the first 4 KiB.
    const int code = RunInChild([&] {
        LimitFileSize(4096);
        std::signal(SIGXFSZ, SIG_IGN);
        try {
            WriteFileAtomically(file.string(), bytes);
        } catch (const EOndavera& e) {
            const std::string expected = "Cannot write " + file.string() + ": write: File too large";
            return std::string(e.what()) == expected ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(file), old);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"playlist.xml"});
}

TEST(AtomicFileTest, WhatAnInterruptedSaveLeavesIsRemovedLater) {
    TTempDir dir;
    const fs::path file = dir.Path() / "playlist.xml";
    const std::string old(8192, 'o');
    WriteFile(file, old);
    // Files of the user's that look alike stay.
    WriteFile(dir.Path() / ".playlist.xml.bak", "b");
    WriteFile(dir.Path() / "playlist.xml.ondavera-save-abcdef", "c");
    fs::create_directory(dir.Path() / ".folder.ondavera-save-abcdef");
    fs::create_symlink("playlist.xml", dir.Path() / ".link.ondavera-save-abcdef");

    // Killed by the file size signal in the middle of the save, as by a power cut.
    const int code = RunInChild([&] {
        LimitFileSize(4096);
        std::signal(SIGXFSZ, SIG_DFL);
        WriteFileAtomically(file.string(), std::string(64 * 1024, 'n'));
        return 1;
    });
    EXPECT_EQ(code, -SIGXFSZ);
    EXPECT_EQ(ReadFile(file), old);
    const std::vector<std::string> before = Entries(dir.Path());
    ASSERT_EQ(before.size(), 6u);

    RemoveInterruptedSaves(dir.Folder());
    EXPECT_EQ(
        Entries(dir.Path()),
        (std::vector<std::string>{".folder.ondavera-save-abcdef", ".link.ondavera-save-abcdef",
                                  ".playlist.xml.bak", "playlist.xml", "playlist.xml.ondavera-save-abcdef"}));
    EXPECT_EQ(ReadFile(file), old);
    // A missing folder is no error.
    RemoveInterruptedSaves((dir.Path() / "missing").string());
}

TEST(AtomicFileTest, ASaveRemovesWhatKilledSavesLeftInItsFolderAndNothingElse) {
    TTempDir dir;
    // Left by saves of a desktop, a playlist, an M3U list and a cart set that were killed.
    const std::vector<std::string> stale = {".show.vqd.ondavera-save-Ab3xY9", ".day.vqp.ondavera-save-QQ11zz",
                                            ".list.m3u.ondavera-save-m3u000", ".carts.vqc.ondavera-save-HALF00"};
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const std::string& name : stale) {
        WriteFile(dir.Path() / name, "half");
        fs::last_write_time(dir.Path() / name, old);
    }
    // Just written: may be another program's save still running.
    WriteFile(dir.Path() / ".fresh.vqd.ondavera-save-NEW000", "running");
    // Not of the program's pattern, or not a regular file.
    WriteFile(dir.Path() / "show.vqd.ondavera-save-Ab3xY9", "user");
    fs::create_directory(dir.Path() / ".dir.vqd.ondavera-save-Ab3xY9");
    fs::last_write_time(dir.Path() / "show.vqd.ondavera-save-Ab3xY9", old);

    // A save into another folder leaves this one alone.
    fs::create_directory(dir.Path() / "other");
    WriteFileAtomically((dir.Path() / "other" / "x.vqd").string(), "x");
    EXPECT_EQ(Entries(dir.Path()).size(), 8u);

    WriteFileAtomically((dir.Path() / "show.vqd").string(), "new");
    EXPECT_EQ(Entries(dir.Path()),
              (std::vector<std::string>{".dir.vqd.ondavera-save-Ab3xY9", ".fresh.vqd.ondavera-save-NEW000", "other",
                                        "show.vqd", "show.vqd.ondavera-save-Ab3xY9"}));
}

// Loading a playlist clears what killed saves left in its folder more than a minute ago, as a
// save there would; the folder's other files, fresh leftovers and other folders stay.
TEST(AtomicFileTest, ReadingAFolderRemovesWhatKilledSavesLeftThere) {
    TTempDir dir;
    const fs::path lists = dir.Path() / "lists";
    const fs::path other = dir.Path() / "other";
    fs::create_directory(lists);
    fs::create_directory(other);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const fs::path& folder : {lists, other}) {
        WriteFile(folder / ".day.vqp.ondavera-save-QQ11zz", "half");
        fs::last_write_time(folder / ".day.vqp.ondavera-save-QQ11zz", old);
    }
    WriteFile(lists / ".fresh.vqd.ondavera-save-NEW000", "running");
    WriteFile(lists / "show.vqd.ondavera-save-Ab3xY9", "user");
    fs::last_write_time(lists / "show.vqd.ondavera-save-Ab3xY9", old);
    WriteFile(lists / "day.vqp", "<Playlist/>");

    ASSERT_TRUE(LoadXMLDocument((lists / "day.vqp").string()));
    EXPECT_EQ(Entries(lists), (std::vector<std::string>{".fresh.vqd.ondavera-save-NEW000", "day.vqp",
                                                         "show.vqd.ondavera-save-Ab3xY9"}));
    EXPECT_EQ(Entries(other).size(), 1u);
    // Any reader of the program's files does it, for the folder it reads.
    WriteFile(other / "list.m3u", "#EXTM3U\r\n");
    EXPECT_EQ(ReadRegularFile((other / "list.m3u").string(), 1024), "#EXTM3U\r\n");
    EXPECT_EQ(Entries(other), std::vector<std::string>{"list.m3u"});
}

} // namespace
} // namespace ondavera
