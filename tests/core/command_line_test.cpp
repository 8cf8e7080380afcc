/*
 * Checks the path from a command line to the settings taken from it: text is split into arguments,
 * arguments are read by index, and ApplyCommandLine turns them into a configuration folder, a mode
 * and an exit code. The command line, these settings and the working folder are shared by the
 * whole process, so the fixture puts them back after each test. Access errors are tried in a child
 * process without file privileges, and the finished program is started to see its exit code and
 * error output.
 */
#include "core/platform/command_line.h"

#include "core/platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// position carries the progress from call to call, and the return value marks the end. An empty
// argument therefore still counts: a pair of quotes gives one empty string, while blank text gives
// none.
std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> arguments;
    std::size_t position = 0;
    std::string argument;
    while (NextCommandLineArg(text, position, &argument)) {
        arguments.push_back(argument);
    }
    return arguments;
}

TEST(CommandLineSplitter, Table) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V arguments;
    };
    // Backslashes are special just before a quote: two become one and the quote keeps its meaning,
    // while an odd one left over makes the quote literal. Control characters separate like blanks,
    // except inside quotes. A NUL ends the text, so the c behind it is lost; the explicit length 5
    // gets it into the string. Some literals are split because a hex escape would swallow a
    // following letter such as b or c.
    const Case cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"  a   b  ", {"a", "b"}},
        {"\"a b\"", {"a b"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\b)", {R"(a\b)"}},
        {R"(a\\b c\\)", {R"(a\\b)", R"(c\\)"}},
        {R"("")", {""}},
        {R"(x "" y)", {"x", "", "y"}},
        {"a\tb", {"a", "b"}},
        {"a\x01" "b\x1F" "c", {"a", "b", "c"}},
        {"\"a\tb\x01" "c\"", {"a\tb\x01" "c"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("open ended)", {"open ended"}},
        {"\xC3\xA4 \xE2\x82\xAC", {"\xC3\xA4", "\xE2\x82\xAC"}},
        {std::string("a b\0c", 5), {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Split(c.text), c.arguments) << c.text;
    }
}

TEST(CommandLineSplitter, LengthAndPosition) {
    const std::string text = R"(  ab"c d"\\ e)";
    std::size_t position = 0;
    std::size_t length = 99;
    // Without a buffer the call still measures and advances. The two leading blanks are skipped,
    // and the quotes take up positions but do not count towards the length.
    ASSERT_TRUE(NextCommandLineArg(text, position, nullptr, &length));
    EXPECT_EQ(length, 7u); // abc d + two backslashes
    EXPECT_EQ(position, 11u); // on the blank that ended the argument

    std::string buffer;
    ASSERT_TRUE(NextCommandLineArg(text, position, &buffer, &length));
    EXPECT_EQ(buffer, "e");
    EXPECT_EQ(length, 1u);

    EXPECT_FALSE(NextCommandLineArg(text, position, &buffer, &length));
    EXPECT_EQ(length, 0u);
}

TEST(CommandLine, ArgvSurvivesTheRoundTrip) {
    const std::vector<std::string> argv = {
        "/opt/on da/ondavera", "", "a b", R"(a\)", R"(a\\")", "\"", R"(\")", "tab\there", "\xC3\xA4",
        R"(C:\Music\)", "-mode",
    };
    // Points into the strings of argv, which must stay unchanged until SetCommandLine has run.
    std::vector<const char*> pointers;
    for (const auto& a : argv) {
        pointers.push_back(a.c_str());
    }
    SetCommandLine(static_cast<int>(pointers.size()), pointers.data());

    ASSERT_EQ(GetParamCount(), static_cast<int>(argv.size()) - 1);
    // Starts at 1 because index 0 gives the path of the running program, not argv[0]. The split of
    // the whole text below covers the first word too.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        EXPECT_EQ(GetParamStr(static_cast<int>(i)), argv[i]) << i;
    }
    EXPECT_EQ(Split(GetCommandLineText()), argv);
}

TEST(CommandLine, ParamStrEdges) {
    SetCommandLineText("other-name.exe first second");
    EXPECT_EQ(GetParamCount(), 2);
    EXPECT_EQ(GetParamStr(2), "second");
    EXPECT_EQ(GetParamStr(3), "");
    EXPECT_EQ(GetParamStr(100), "");
    // Index 0 and below: the program file, whatever the first word says.
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(GetParamStr(0), program);
    EXPECT_EQ(GetParamStr(-1), program);

    SetCommandLineText("");
    EXPECT_EQ(GetParamCount(), 0);
    EXPECT_EQ(GetParamStr(1), "");
}

// Runs with a root folder that holds "config", in a working folder of its own.
class ApplyCommandLineTest : public testing::Test {
protected:
    void SetUp() override {
        oldWorkingFolder_ = fs::current_path();
        fs::create_directories(temp_.Path() / "root" / "config");
        fs::create_directories(temp_.Path() / "cwd" / "rel");
        fs::create_directories(temp_.Path() / "other");
        fs::current_path(temp_.Path() / "cwd");
    }
    // Leaves the temporary folder before temp_ is destroyed, which happens after TearDown.
    void TearDown() override {
        fs::current_path(oldWorkingFolder_);
        SetCommandLineText("");
        ClearCommandLineSettings();
    }
    // Root and Cwd end with a slash and Other does not, so the cases show that a missing slash is
    // added and an existing one is not doubled.
    std::string Root() const { return (temp_.Path() / "root").string() + "/"; }
    std::string Cwd() const { return (temp_.Path() / "cwd").string() + "/"; }
    std::string Other() const { return (temp_.Path() / "other").string(); }

    TTempDir temp_;
    fs::path oldWorkingFolder_;
};

TEST_F(ApplyCommandLineTest, Table) {
    struct Case {
        std::string arguments;
        std::string folder;
        std::string mode;
        int exitCode;
    };
    // An option without a value is ignored, names are case-sensitive, and the last of several
    // wins: "missing" is not reported because rel replaces it before the check. Relative folders
    // start from the working folder, not the root. In the -configdir -mode layout case, -mode is
    // both the folder name and an option, so the mode is set although the folder is not found.
    const Case cases[] = {
        {"", Root() + "config/", "", 0},
        {"-configdir", Root() + "config/", "", 0},
        {"-mode", Root() + "config/", "", 0},
        {"-mode playout", Root() + "config/", "playout", 0},
        {"-configdir \"" + Other() + "\"", Other() + "/", "", 0},
        {"-configdir \"" + Other() + "/\"", Other() + "/", "", 0},
        {"-configdir rel", Cwd() + "rel/", "", 0},
        {"-configdir ./rel/../rel", Cwd() + "rel/", "", 0},
        {"-configdir \"\"", Cwd(), "", 0},
        {"-mode x -configdir", Root() + "config/", "x", 0},
        // The value after an option is looked at as an option too.
        {"-configdir -mode layout", Cwd() + "-mode/", "layout", 255},
        {"-Configdir \"" + Other() + "\" -MODE x", Root() + "config/", "", 0},
        {"-configdir missing -configdir rel -mode a -mode b", Cwd() + "rel/", "b", 0},
        {"-configdir \"" + Other() + "/missing\"", Other() + "/missing/", "", 255},
    };
    for (const auto& c : cases) {
        SetCommandLineText("ondavera " + c.arguments);
        // Starts filled, so that a successful call is seen to clear it.
        std::string message = "stale";
        EXPECT_EQ(ApplyCommandLine(Root(), message), c.exitCode) << c.arguments;
        EXPECT_EQ(GetConfigurationFolder(), c.folder) << c.arguments;
        EXPECT_EQ(GetMode(), c.mode) << c.arguments;
        if (c.exitCode == 0) {
            EXPECT_EQ(message, "") << c.arguments;
        } else {
            EXPECT_EQ(message, "The configuration file folder \"" + c.folder + "\" was not found.") << c.arguments;
        }
    }
}

TEST_F(ApplyCommandLineTest, AFolderNamedLikeAnOptionIsAccepted) {
    fs::create_directories(temp_.Path() / "cwd" / "-mode");
    SetCommandLineText("ondavera -configdir -mode layout");
    // The same arguments gave 255 in the table; the one difference is that the folder now exists.
    std::string message;
    EXPECT_EQ(ApplyCommandLine(Root(), message), 0);
    EXPECT_EQ(GetConfigurationFolder(), Cwd() + "-mode/");
    EXPECT_EQ(GetMode(), "layout");
}

TEST_F(ApplyCommandLineTest, AFolderThatCannotBeReadOrSearchedIsAnErrorNotAbsent) {
    struct Case {
        std::string name;
        mode_t mode;
        bool usable;
    };
    // The same bits for owner, group and others, so the test holds for any user.
    const Case cases[] = {
        {"open", 0777, true},
        {"no-read", 0333, false},
        {"no-search", 0666, false},
        {"nothing", 0000, false},
        // Inside a folder that cannot be searched: the folder's state is unknown, not absent.
        {"locked/inner", 0777, false},
    };
    // Search permission for everyone lets the child reach the case folders after it has given up
    // its privileges.
    ASSERT_EQ(::chmod(temp_.Path().c_str(), 0711), 0);
    for (const auto& c : cases) {
        fs::create_directories(temp_.Path() / c.name);
        ASSERT_EQ(::chmod((temp_.Path() / c.name).c_str(), c.mode), 0);
    }
    // Done after the loop, because inner could not be created or changed inside a folder that
    // cannot be searched.
    ASSERT_EQ(::chmod((temp_.Path() / "locked").c_str(), 0666), 0);

    // A privileged user passes permission checks whatever the bits say, so the calls run in a
    // child that drops this first. It returns the number of failed cases, or 99 if it could not
    // drop them.
    const int failures = test::RunInChild([&] {
        if (!test::DropFilePrivileges()) {
            return 99;
        }
        int failed = 0;
        for (const auto& c : cases) {
            const std::string folder = (temp_.Path() / c.name).string() + "/";
            SetCommandLineText("ondavera -configdir \"" + folder + "\"");
            std::string message;
            const int exitCode = ApplyCommandLine(Root(), message);
            const std::string expected = c.usable ? ""
                                                  : "The configuration file folder \"" + folder +
                                                        "\" cannot be read: Permission denied.";
            if (exitCode != (c.usable ? 0 : 255) || message != expected) {
                // Printed here because a failed expectation in the child would not be recorded in
                // the parent's test result.
                std::fprintf(stderr, "%s: exit code %d, message \"%s\"\n", c.name.c_str(), exitCode,
                             message.c_str());
                ++failed;
            }
        }
        return failed;
    });
    EXPECT_EQ(failures, 0);

    ::chmod((temp_.Path() / "locked").c_str(), 0755);
    // locked was opened just before, so that inner can be reached again.
    for (const auto& c : cases) {
        ::chmod((temp_.Path() / c.name).c_str(), 0755);
    }
}

#ifdef ONDAVERA_PROGRAM
// exitCode stays -1 when the program cannot be started, and is also -1 when a signal ended it.
struct TRunResult {
    int exitCode = -1;
    std::string err;
};

// Runs the program with its own data home so that nothing lands in the user's one.
TRunResult RunProgram(const std::vector<std::string>& arguments, const std::string& dataHome) {
    // Filled completely before pointers are taken, since a growing vector would move the strings.
    // The copies also provide the writable characters that argv needs.
    std::vector<std::string> args{ONDAVERA_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::string dataVariable = "XDG_DATA_HOME=" + dataHome;
    std::string homeVariable = "HOME=" + dataHome;
    // The program's own null output: probing and opening the machine's sound devices takes
    // most of a start under the sanitizers, and their tests are elsewhere.
    std::string audioVariable = "ONDAVERA_AUDIO=null";
    // The sanitizers' options (suppressions of third-party libraries) go along.
    const char* tsanOptions = std::getenv("TSAN_OPTIONS");
    std::string tsanVariable = std::string("TSAN_OPTIONS=") + (tsanOptions != nullptr ? tsanOptions : "");
    // This is the child's whole environment; other variables of the test process are not passed
    // on.
    char* envp[] = {dataVariable.data(), homeVariable.data(), audioVariable.data(), tsanVariable.data(), nullptr};

    int pipeFds[2];
    // With O_CLOEXEC the child loses both pipe ends when the program starts and keeps just the
    // copy made as its descriptor 2.
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end, or the read loop would never see the end of the
    // output.
    close(pipeFds[1]);
    TRunResult result;
    if (rc != 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waiting: a child that filled the pipe would block and never exit.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        result.err.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(Program, MissingConfigurationFolderEndsWith255) {
    TTempDir temp;
    const TRunResult missing = RunProgram({"-configdir", "/nonexistent"}, temp.Path().string());
    EXPECT_EQ(missing.exitCode, 255);
    EXPECT_NE(missing.err.find("The configuration file folder \"/nonexistent/\" was not found.\n"), std::string::npos)
        << missing.err;

    // The counterpart to the missing folder: an existing one, with a mode given, must let the
    // program start and end with 0.
    const TRunResult present = RunProgram({"-configdir", temp.Path().string(), "-mode", "none"}, temp.Path().string());
    EXPECT_EQ(present.exitCode, 0) << present.err;
}
#endif

} // namespace
} // namespace ondavera
