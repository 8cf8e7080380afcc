#include "core/instance/program.h"

#include "core/platform/command_line.h"
#include "core/instance/core_module.h"
#include "core/object/exceptions.h"
#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace ondavera {
namespace {

using test::TTempDir;

// Runs the program's main block in this process on the given arguments and collects the
// messages it shows.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetShowMessageHandler([this](const std::string& text) { messages.push_back(text); });
        RegisterCoreModule(GlobalModuleRegistry());
    }
    void TearDown() override {
        SetShowMessageHandler(nullptr);
        GlobalModuleRegistry().Clear();
        ClearCommandLineSettings();
    }
    int Run(std::vector<std::string> arguments) {
        std::vector<const char*> argv{"ondavera"};
        for (const auto& a : arguments) {
            argv.push_back(a.c_str());
        }
        SetCommandLine(static_cast<int>(argv.size()), argv.data());
        return ProgramMain();
    }

    TTempDir dir;
    std::vector<std::string> messages;
};

TEST_F(ProgramTest, ModeComesFromTheLayoutSettingsFileUnlessGiven) {
    const struct {
        bool layoutFile;
        std::string modeArgument;
        std::string mode;
    } cases[] = {
        {false, "", "playout"},          {true, "", "layout"},
        {false, "layout", "layout"},     {true, "playout", "playout"},
        {false, "designer", "designer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + (c.layoutFile ? " with layout.ini" : ""));
        std::filesystem::remove(dir.Path() / "layout.ini");
        if (c.layoutFile) {
            std::ofstream(dir.Path() / "layout.ini") << "[General]\n";
        }
        messages.clear();
        std::vector<std::string> arguments{"-configdir", dir.Folder()};
        if (!c.modeArgument.empty()) {
            arguments.insert(arguments.end(), {"-mode", c.modeArgument});
        }
        EXPECT_EQ(Run(arguments), 0);
        EXPECT_EQ(messages, std::vector<std::string>{"Mode \"" + c.mode +
                                                     "\" is not available in this version or edition."});
    }
}

TEST_F(ProgramTest, MissingConfigurationFolderEndsWith255) {
    EXPECT_EQ(Run({"-configdir", (dir.Path() / "missing").string()}), 255);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("missing/"), std::string::npos);
}

class TFailingModule final : public TBaseModule {
public:
    TFailingModule(IInstanceData* instance, bool* finalized) : TBaseModule(instance), finalized_(finalized) {}
    std::string GetID() override { return "Regions"; }
    void Initialize() override { throw EOndavera("regions are broken"); }
    void Finalize() override {
        *finalized_ = true;
        TBaseModule::Finalize();
    }

private:
    bool* finalized_;
};

TEST_F(ProgramTest, FailureToCreateTheInstanceIsReportedAndEndsWithAnError) {
    static bool finalized = false;
    finalized = false;
    GlobalModuleRegistry().Register("Regions", [](IInstanceData* instance) {
        return Ref<IModule>(MakeRef<TFailingModule>(instance, &finalized));
    });
    EXPECT_EQ(Run({"-configdir", dir.Folder()}), 1);
    EXPECT_EQ(messages, std::vector<std::string>{"Error creating Ondavera instance: regions are broken"});
    EXPECT_TRUE(finalized) << "what was built is ended in order";
}

#ifdef ONDAVERA_PROGRAM
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the program on the folder in a mode no module offers: the run needs no display and
// ends after the instance's start. Its stderr goes to stderr.txt in the folder.
pid_t SpawnProgram(const TTempDir& dir) {
    std::vector<std::string> args{ONDAVERA_PROGRAM, "-configdir", dir.Folder(), "-mode", "none"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::string home = "HOME=" + dir.Path().string();
    std::string dataHome = "XDG_DATA_HOME=" + dir.Path().string();
    // The program's own null output: probing and opening the machine's sound devices takes
    // most of a start under the sanitizers, and their tests are elsewhere.
    std::string audio = "ONDAVERA_AUDIO=null";
    // The sanitizers' options (suppressions of third-party libraries) go along.
    const char* tsanOptions = std::getenv("TSAN_OPTIONS");
    std::string tsanVariable = std::string("TSAN_OPTIONS=") + (tsanOptions != nullptr ? tsanOptions : "");
    char* envp[] = {home.data(), dataHome.data(), audio.data(), tsanVariable.data(), nullptr};

    const std::string errFile = (dir.Path() / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

TEST(ProgramBinaryTest, StartsLogsLoadsTheModulesAndEndsInOrder) {
    TTempDir dir;
    const std::string logFile = (dir.Path() / "system.log").string();
    std::ofstream(dir.Path() / "Ondavera.ini") << "[SystemLogFile]\nFilename=" << logFile << "\n";

    const pid_t pid = SpawnProgram(dir);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string errFile = (dir.Path() / "stderr.txt").string();
    const std::string err = ReadFile(errFile);

    // A leak or a sanitizer report ends the program with another code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_NE(err.find("Mode \"none\" is not available in this version or edition."), std::string::npos)
        << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;

    const std::string log = ReadFile(logFile);
    const auto starting = log.find("Ondavera Version ");
    const auto core = log.find("Loading module Core...");
    ASSERT_NE(starting, std::string::npos) << log;
    ASSERT_NE(core, std::string::npos) << log;
    EXPECT_LT(starting, core);
    EXPECT_NE(log.find(" is starting..."), std::string::npos);
}

// The soft limit of open files, as /proc shows it for the process; 0 once it has ended.
rlim_t SoftOpenFilesLimit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(std::string("Max open files").size()));
            unsigned long long soft = 0;
            fields >> soft;
            return static_cast<rlim_t>(soft);
        }
    }
    return 0;
}

// Thousands of item files, connections and logs must not run into the usual soft limit of
// 1,024 open files: the program takes what the system allows it.
TEST(ProgramBinaryTest, RaisesItsOpenFilesLimitToTheHardLimitAtStart) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlim_t expected = saved.rlim_max;
    if (expected == RLIM_INFINITY) {
        std::ifstream("/proc/sys/fs/nr_open") >> expected;
    }
    if (expected <= 256) {
        GTEST_SKIP() << "the hard limit of open files is " << expected << ": nothing to raise";
    }
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TTempDir dir;
    const pid_t pid = SpawnProgram(dir);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_GT(pid, 0);
    // The program raises it first thing in main and then runs for a good while loading its
    // modules; watched until it ends.
    rlim_t seen = 0;
    for (int status = 0; ::waitpid(pid, &status, WNOHANG) == 0;) {
        const rlim_t now = SoftOpenFilesLimit(pid);
        if (now > seen) {
            seen = now;
        }
    }
    EXPECT_EQ(seen, expected) << ReadFile(dir.Path() / "stderr.txt");
}
#endif

} // namespace
} // namespace ondavera
