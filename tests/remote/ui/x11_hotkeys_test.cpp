// System-wide hotkeys on an X server of the test's own, with keys typed through XTEST.
#include "remote/ui/x11_hotkeys.h"

#include "remote/core_remote_module.h"
#include "remote/ui/remote_forms.h"
#include "remote_ui_fixture.h"
#include "support/child_process.h"
#include "support/server_process.h"
#include "support/x_server.h"

#include <xcb/xcb.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

// An Xvfb on a free display number; DISPLAY names it while the test runs.
class TXvfb {
public:
    // Must be built before anything that opens the default display, as DISPLAY names the new
    // server only from the end of this constructor. The chmod follows the mkdir because the umask
    // can strip bits from mkdir's mode. The display number handed to the starter lies between 100
    // and 499: process 1234 passes 134.
    TXvfb() {
        ::mkdir("/tmp/.X11-unix", 01777);
        ::chmod("/tmp/.X11-unix", 01777);
        root_ = test::MakeServerRoot("oa-xvfb");
        // No reset when a client leaves, or a connection right after the probe may be refused.
        const test::TXServer server = test::StartOwnXServer(
            100 + ::getpid() % 400,
            [&](const std::string& display) {
                return test::SpawnServerProcess(
                    {"/usr/bin/Xvfb", display, "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24"},
                    root_, SIGTERM);
            },
            [](const std::string& display, pid_t& pid) {
                // The wait reports a server that did not come up by throwing; the starter wants a
                // plain yes or no for this display.
                try {
                    test::WaitUntilServerAnswers(
                        pid,
                        [&] {
                            // xcb_connect returns a connection object even when it fails, so the
                            // result is tested with xcb_connection_has_error and disconnected in
                            // both cases.
                            xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
                            const bool up = !xcb_connection_has_error(c);
                            xcb_disconnect(c);
                            return up;
                        },
                        "Xvfb", SIGTERM);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            [](pid_t& pid) { test::StopServerProcess(pid, SIGTERM); });
        display_ = server.display;
        pid_ = server.pid;
        const char* old = std::getenv("DISPLAY");
        // Copied, because setenv may invalidate the pointer from getenv. An unset and an empty
        // DISPLAY are both kept as empty, and the destructor then unsets the variable.
        oldDisplay_ = old ? old : "";
        ::setenv("DISPLAY", display_.c_str(), 1);
    }
    ~TXvfb() {
        if (oldDisplay_.empty()) {
            ::unsetenv("DISPLAY");
        } else {
            ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
        }
        // The server goes first, since its folder is removed next.
        test::StopServerProcess(pid_, SIGTERM);
        std::filesystem::remove_all(root_);
    }
    // Types keys as xdotool names them ("ctrl+F5").
    void Key(const std::string& keys) { EXPECT_EQ(test::RunTool({"xdotool", "key", keys}), 0) << keys; }

private:
    std::string display_;
    std::string oldDisplay_;
    std::string root_;
    pid_t pid_ = -1;
};

// Another program holding keys on the same server.
class TOtherClient {
public:
    TOtherClient()
        : backend_(OpenX11Hotkeys([this](int id) {
              std::lock_guard lock(mutex_);
              heard_.push_back(id);
              cv_.notify_all();
          })) {}
    // To be checked before Backend(), which dereferences the pointer: without a server
    // OpenX11Hotkeys returns null.
    bool Connected() const { return backend_ != nullptr; }
    TSysHotKey::IBackend& Backend() { return *backend_; }
    // Ids stay in the list once heard, so a press that came before the call counts too, and a
    // second press of the same id cannot be told from the first.
    bool Heard(int id) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30),
                            [&] { return std::find(heard_.begin(), heard_.end(), id) != heard_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> heard_;
    // Declared last, so it is destroyed first: its callback uses the mutex, the condition variable
    // and the list.
    std::unique_ptr<TSysHotKey::IBackend> backend_;
};

class X11HotkeysTest : public test::RemoteUiFixture {
protected:
    void SetUp() override {
        RemoteUiFixture::SetUp();
        InstallRemoteWindows();
    }
    // Waits until the controller executed `command` (a hang detector, not a timing check).
    bool WaitFor(const std::string& command) {
        // 3000 rounds of 10 ms, about 30 seconds before giving up.
        for (int i = 0; i < 3000; ++i) {
            for (const std::string& done : TakeExecuted()) {
                // Commands met on the way are kept as well, so a test can check that nothing
                // unexpected ran before the awaited one.
                executed_.push_back(done);
                if (done == command) {
                    return true;
                }
            }
            ::usleep(10'000);
        }
        return false;
    }
    std::vector<std::string> executed_;
};

constexpr unsigned kF6 = 0x75;
constexpr unsigned kF5 = 0x74;

TEST_F(X11HotkeysTest, GrabbedKeysFireTheirCommandsAndStopReleasesThem) {
    TXvfb server;
    TOtherClient other;
    ASSERT_TRUE(other.Connected()) << std::getenv("DISPLAY");
    // Taken before the remote starts, so that the remote's own grab of F6 has to fail.
    ASSERT_TRUE(other.Backend().Register(7, 0, kF6));

    config_->WriteString(ccRemote, "Remote0", "Type", "SystemHotkeys");
    // 16500 is 0x4074: kF5 (0x74) in the low byte and 0x4000 for Ctrl. Key1 below is 117, which is
    // kF6 without a modifier.
    config_->WriteString(ccRemote, "Remote0", "Key0", "16500");
    config_->WriteString(ccRemote, "Remote0", "Action0", "PLAYLIST 1 NEXT");
    config_->WriteString(ccRemote, "Remote0", "Key1", "117");
    config_->WriteString(ccRemote, "Remote0", "Action1", "TAKEN");
    Ref<IModule> module(MakeRef<TCoreRemoteModule>(&instance_));
    module->Initialize();
    controller_->LoadConfig();
    module->Finalize();
    ASSERT_EQ(controller_->GetCount(), 1);
    Ref<IRemote> remote = controller_->GetItem(0);
    auto* system = dynamic_cast<TSystemHotkeyRemote*>(remote.get());
    ASSERT_NE(system, nullptr);

    controller_->SetEnabled(true);
    EXPECT_TRUE(system->NormalKeys().IsRegistered(0));
    // Held by the other program first: silent, and no error.
    EXPECT_FALSE(system->NormalKeys().IsRegistered(1));
    // F6 is typed first: had the remote grabbed it too, TAKEN would stand before the playlist
    // command in executed_.
    server.Key("F6");
    EXPECT_TRUE(other.Heard(7));
    server.Key("ctrl+F5");
    EXPECT_TRUE(WaitFor("PLAYLIST 1 NEXT"));
    EXPECT_EQ(executed_, (std::vector<std::string>{"PLAYLIST 1 NEXT"}));
    EXPECT_TRUE(test::LogTexts(*logger_, lcError).empty());

    // Stopped, the keys are free for others; started again, the current table is grabbed.
    controller_->SetEnabled(false);
    // The same key as 16500, with Ctrl given as modifier 2; registering it succeeds only if the
    // remote let go of it.
    EXPECT_TRUE(other.Backend().Register(8, 2, kF5));
    other.Backend().Unregister(8);
    // Frees F6, which the remote's new table needs.
    other.Backend().Unregister(7);
    // Replaces the whole table: index 0 is now F6, and ctrl+F5 has no entry any more.
    Query<IHotkeyRemote>(remote)->GetKeys() = {{"ON AIR", 117}};
    controller_->SetEnabled(true);
    EXPECT_TRUE(system->NormalKeys().IsRegistered(0));
    EXPECT_FALSE(other.Backend().Register(9, 0, kF6));
    // Typed ahead of F6, so a grab left over from the old table would show up before ON AIR.
    server.Key("ctrl+F5");
    server.Key("F6");
    EXPECT_TRUE(WaitFor("ON AIR")) << ::testing::PrintToString(executed_) << " "
                                   << ::testing::PrintToString(test::LogTexts(*logger_, lcError));
    EXPECT_EQ(executed_, (std::vector<std::string>{"PLAYLIST 1 NEXT", "ON AIR"}));
    remote = nullptr;
    controller_->Finalize();
    DrainEvents(instance_);
}

TEST(X11HotkeysNoServerTest, WithoutAnXServerNothingIsGrabbed) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    ::setenv("DISPLAY", ":9999", 1);
    EXPECT_EQ(OpenX11Hotkeys([](int) {}), nullptr);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // A Wayland session named in the environment does not change the result.
    EXPECT_EQ(OpenX11Hotkeys([](int) {}), nullptr);
    ::unsetenv("WAYLAND_DISPLAY");
    if (saved.empty()) {
        ::unsetenv("DISPLAY");
    } else {
        ::setenv("DISPLAY", saved.c_str(), 1);
    }
}

} // namespace

} // namespace ondavera
