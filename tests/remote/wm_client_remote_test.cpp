// The window-message client against a server window of the test's own: a datagram socket
// in a private runtime folder.
#include "remote/wm_client_remote.h"
#include "wm_server_window.h"

#include "core/lists/strings.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ondavera {

namespace {

using test::SerialFixture;
using test::TServerWindow;
using test::TMessageRecorder;

class WMClientRemoteTest : public SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copied before setenv, which may invalidate the pointer from getenv.
        oldRuntime_ = old ? old : "";
        ::setenv("XDG_RUNTIME_DIR", (dir_.Path() / "run").c_str(), 1);
    }
    void TearDown() override {
        // The base class cleans up first, while XDG_RUNTIME_DIR still names the private folder.
        SerialFixture::TearDown();
        if (oldRuntime_.empty()) {
            ::unsetenv("XDG_RUNTIME_DIR");
        } else {
            ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        }
    }
    // Builds a client remote from the fixed settings plus `lines`, which holds key=value pairs
    // separated by newlines, and adds it to the controller without starting it. Keys in `lines`
    // are written last, so they can replace a fixed setting.
    Ref<TWMClientRemote> Configure(const std::string& lines) {
        config_->WriteString(ccRemote, "Remote0", "Type", "WMClient");
        auto remote = MakeRef<TWMClientRemote>(&instance_);
        config_->WriteString(ccRemote, "Remote0", "WindowName", "Studio Server");
        config_->WriteString(ccRemote, "Remote0", "RegisterMessage", "WM_STUDIO_REGISTER");
        config_->WriteString(ccRemote, "Remote0", "UnregisterMessage", "WM_STUDIO_UNREGISTER");
        config_->WriteString(ccRemote, "Remote0", "SetOutputMessage", "WM_STUDIO_OUTPUT");
        // "A=1\nB=2" gives "A=1" with at moving to 4, then "B=2", where find returns npos, substr
        // stops at the end of the text and at becomes 7. An empty text skips the loop.
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = lines.find('\n', at);
            const std::string line = lines.substr(at, end - at);
            // Splits at the first '=', so a value may contain more of them. Each line needs one,
            // because npos + 1 wraps to 0.
            const std::size_t eq = line.find('=');
            config_->WriteString(ccRemote, "Remote0", line.substr(0, eq), line.substr(eq + 1));
            at = end == std::string::npos ? lines.size() : end + 1;
        }
        remote->LoadConfig("Remote0");
        controller_->Add(Ref<IRemote>(remote));
        fired_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        // Subscribed before a test can call Start, so the recorder misses no command.
        fired_->MessageQueue()->Subscribe(remote.get());
        return remote;
    }
    // Waits until `count` commands were fired (a minute at most) and returns them.
    std::vector<std::string> FiredWhen(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            instance_.WaitUntilIdle();
            // Built anew from all records in each round, so `count` is the total since Configure,
            // not the number of new commands.
            std::vector<std::string> texts;
            for (const TMessageRecorder::TRecord& r : fired_->Records()) {
                if (r.message->GetMessageType() == "REMOTE_COMMAND") {
                    texts.push_back(r.message->GetData(0).As<std::string>());
                }
            }
            // After the deadline the commands seen so far are returned, and the caller's
            // comparison fails showing them.
            if (texts.size() >= count || std::chrono::steady_clock::now() > deadline) {
                return texts;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Ref<TMessageRecorder> fired_;
    std::string oldRuntime_;
};

TEST_F(WMClientRemoteTest, InputEventsFireTheirMappedCommandsBetweenRegisterAndUnregister) {
    TServerWindow server("Studio Server");
    // Five mappings, of which the two with a negative number are dropped on loading.
    auto remote = Configure("Input3_1=PLAYER 1-1 START\nInput-1_2=BAD\nInput03_1=PADDED\nInput7_-1=NEG\nInput9_9=NINE");
    Ref<IStrings> messages = remote->GetMessages();
    EXPECT_EQ(messages->IndexOfName("-1_2"), -1);
    EXPECT_EQ(messages->IndexOfName("7_-1"), -1);
    // Kept under its own spelling, but an event 3, 1 is looked up as "3_1", so PADDED does not
    // fire below.
    EXPECT_EQ(messages->GetValue("03_1"), "PADDED");
    EXPECT_EQ(remote->GetCaption(), "Window Message Client (Studio Server)");
    // Before Start there is no server to post to, and the call throws.
    EXPECT_THROW(remote->SetOutput(5, 1), EOndavera);

    remote->Start();
    ASSERT_TRUE(remote->GetStarted()) << (Errors().empty() ? "" : Errors()[0]);
    const std::string handle = std::to_string(remote->GetOwnWindow());
    // The registration carries the client's window handle and 1024, the message number the server
    // has to use for its events. Next() also stores the sender's address, which ClientPath and
    // PostBack depend on, so it has to come before them.
    EXPECT_EQ(server.Next(), "WM_STUDIO_REGISTER\n" + handle + "\n1024");
    struct stat info{};
    ASSERT_EQ(::stat(server.ClientPath().c_str(), &info), 0);
    // The client's socket is open to its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Only the events the server sends as message 1024, formatted without leading zeros.
    server.PostBack("1024\n3\n2");
    server.PostBack("1024\n-1\n2");
    // 9_9 is mapped, so NINE would fire here if the message number were ignored.
    server.PostBack("1025\n9\n9");
    server.PostBack("1024\nx\n9");
    // The one valid event is posted last: datagrams on a local socket arrive in order, so once its
    // command is there, the four before it have been handled and fired nothing.
    server.PostBack("1024\n3\n1");
    EXPECT_EQ(FiredWhen(1), std::vector<std::string>{"PLAYER 1-1 START"});
    server.PostBack("1024\n9\n9");
    EXPECT_EQ(FiredWhen(2), (std::vector<std::string>{"PLAYER 1-1 START", "NINE"}));

    remote->SetOutput(5, 1);
    EXPECT_EQ(server.Next(), "WM_STUDIO_OUTPUT\n5\n1");
    remote->Stop();
    // The same handle as in the registration, with 0 in the place of the message number.
    EXPECT_EQ(server.Next(), "WM_STUDIO_UNREGISTER\n" + handle + "\n0");
    // Stop has removed the client's socket file.
    EXPECT_EQ(::stat(server.ClientPath().c_str(), &info), -1);
    try {
        remote->SetOutput(5, 1);
        // Reached only if SetOutput did not throw. The try block is used because the text of the
        // exception is checked too.
        ADD_FAILURE() << "SetOutput after a stop posted";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "WMClient interface not enabled.");
    }
    EXPECT_TRUE(server.NothingPosted());
    EXPECT_TRUE(Errors().empty());

    // Saved back as loaded, the rejected keys gone.
    remote->SaveConfig("Saved");
    EXPECT_EQ(config_->ReadString(ccRemote, "Saved", "Input3_1", ""), "PLAYER 1-1 START");
    // The default "none" comes back only when the key is absent from the saved section.
    EXPECT_EQ(config_->ReadString(ccRemote, "Saved", "Input-1_2", "none"), "none");
    EXPECT_EQ(config_->ReadString(ccRemote, "Saved", "RegisterMessage", ""), "WM_STUDIO_REGISTER");
}

TEST_F(WMClientRemoteTest, AStartThatCannotReachTheServerFailsBeforeAnyWindowIsMade) {
    auto remote = Configure("");
    // No server window exists yet, which gives the first error below, 2 (ENOENT).
    remote->Start();
    EXPECT_FALSE(remote->GetStarted());
    remote->SetRegisterMessage("");
    {
        // With a window to be found, only the empty register message can stop this start; it gives
        // the second error, 22 (EINVAL).
        TServerWindow server("Studio Server");
        remote->Start();
        EXPECT_FALSE(remote->GetStarted());
        EXPECT_TRUE(server.NothingPosted());
    }
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "Error starting remote WMClient: Error determining window handle: 2",
                            "Error starting remote WMClient: Error determining Register message: 22"}));
}

TEST_F(WMClientRemoteTest, ARuntimeFolderThatIsALinkIsRefused) {
    // Someone else's link would choose where the client's socket goes.
    std::filesystem::create_directories(dir_.Path() / "elsewhere");
    // The link needs an existing parent and a free name, so it is made before TServerWindow, whose
    // constructor would otherwise create a real folder there.
    std::filesystem::create_directories(WindowMessageFolder().parent_path());
    std::filesystem::create_directory_symlink(dir_.Path() / "elsewhere", WindowMessageFolder());
    auto remote = Configure("");
    // The server binds through the link, so its socket lands in "elsewhere"; a client that
    // followed the link too would add a second entry.
    TServerWindow server("Studio Server");
    remote->Start();
    EXPECT_FALSE(remote->GetStarted());
    EXPECT_TRUE(server.NothingPosted());
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Path() / "elsewhere")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "only the server's socket";
    // ELOOP tells the refused link apart from a window that is merely missing, which gives 2.
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Error starting remote WMClient: Error determining window handle: " +
                                                  std::to_string(ELOOP)}));
}

} // namespace

} // namespace ondavera
