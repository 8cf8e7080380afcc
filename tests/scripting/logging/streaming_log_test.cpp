/*
 * Runs the streaming log interfaces against a real icecast2 that is fed a generated tone, and
 * checks which title the server then shows. Each test configures an interface, loads it, starts a
 * log for a song and settles; the outcome is read from the server's status text and from the error
 * entries of the log. Without icecast2 the tests are skipped.
 */
#include "log_fixture.h"

#include "support/child_process.h"
#include "support/icecast_server.h"
#include "support/threads.h"


namespace ondavera::test {
namespace {

// icecast2 with an Icecast mount "live.mp3" and a Shoutcast-compatible socket for mount
// "/sc", both fed with an MP3 of tone.
class StreamingLogTest : public LogFixture {
protected:
    // A skip or a failed assertion here leaves SetUp at once and the test body does not run, but
    // TearDown still does, possibly with no server made yet.
    void SetUp() override {
        if (!TIcecastServer::Installed()) {
            GTEST_SKIP() << "icecast2 is not installed";
        }
        const std::string mp3 = (dir_.Path() / "tone.mp3").string();
        ASSERT_EQ(RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "sine=frequency=441:duration=4", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k", mp3}),
                  0);
        server_ = std::make_unique<TIcecastServer>("/sc");
        ASSERT_TRUE(server_->Start());
        ASSERT_TRUE(server_->FeedIcecast(mp3, "live.mp3"));
        ASSERT_TRUE(server_->FeedShoutcast(mp3));
    }
    void TearDown() override {
        // Requests under way end while the server can still answer them.
        Settle();
        server_.reset();
    }
    // The title the server shows for a mount.
    std::string TitleOf(const std::string& mount) {
        const std::string status = server_->Status();
        // The closing quote is part of the search text, so "/sc" does not match a longer mount
        // name that starts the same way.
        const std::size_t at = status.find("\"listenurl\":\"http://127.0.0.1:" + std::to_string(server_->Port()) + mount + "\"");
        // Cuts out the braces around the address found. With an unknown mount these searches run
        // from npos, which is harmless, and the check below returns an empty title.
        const std::size_t source = status.rfind("{", at);
        const std::size_t end = status.find("}", at);
        if (at == std::string::npos || source == std::string::npos || end == std::string::npos) {
            return {};
        }
        const std::string entry = status.substr(source, end - source);
        const std::size_t title = entry.find("\"title\":\"");
        if (title == std::string::npos) {
            return {};
        }
        // 9 is the length of the key with its quotes and colon, so the result starts at the
        // title's first character and ends before the next quote.
        return entry.substr(title + 9, entry.find('"', title + 9) - title - 9);
    }

    std::unique_ptr<TIcecastServer> server_;
};

// Both spellings must reach the same mount. The titles hold a space, '&', '+' and a non-ASCII
// letter, which arrive intact only if they are encoded for the request.
TEST_F(StreamingLogTest, IcecastShowsEachTitleWhateverTheMountsLeadingSlash) {
    struct Case {
        const char* mount;
        const char* title;
    } const cases[] = {
        {"live.mp3", "Art & Title+1"},
        {"/live.mp3", "ä"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mount);
        Configure(0, "Icecast2",
                  {{"URL", server_->Url()}, {"Mount", c.mount}, {"User", "admin"}, {"Password", "adminpw"},
                   {"LogFormat", "%b"}});
        Load();
        logger_->StartLog(Song(c.title));
        Settle();
        // Polls, as the server may show the new title a moment after it answered the request.
        EXPECT_TRUE(WaitUntil([&] {
            return TitleOf("/live.mp3") == c.title;
        })) << server_->Status();
    }
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(StreamingLogTest, AWrongPasswordIsLoggedOnceWithoutThePassword) {
    // The password holds '@' and '/', which have a meaning of their own inside a URL.
    Configure(0, "Icecast2",
              {{"URL", server_->Url()}, {"Mount", "live.mp3"}, {"User", "admin"}, {"Password", "wr@ng/pw"},
               {"LogFormat", "%b"}});
    Configure(1, "Icecast2", {{"URL", server_->Url()}, {"Mount", "live.mp3"}, {"LogFormat", "%b"}});
    Load();

    logger_->StartLog(Song("Refused"));
    Settle();

    // Refused with the wrong password, and without a user the challenge goes unanswered.
    const std::string expected =
        "HTTP call failed: " + server_->Url() + "/admin/metadata answered HTTP status 401";
    // The whole text is compared, so a user, password or query in the message would fail the test.
    // One entry is due from each of the two interfaces, and both read the same, so their order
    // does not matter.
    EXPECT_EQ(Errors(), (std::vector<std::string>{expected, expected}));
    EXPECT_NE(TitleOf("/live.mp3"), "Refused");
}

TEST_F(StreamingLogTest, ShoutcastUpdatesWithTheRightPasswordAndIsRefusedWithAWrongOne) {
    const std::string url = "http://127.0.0.1:" + std::to_string(server_->ShoutcastPort()) + "/stream";
    // The URL given ends in "/stream", yet the update goes to "/admin.cgi" on the same host and
    // port, as the error text below shows.
    Configure(0, "Shoutcast", {{"URL", url}, {"Password", "srcpw"}, {"LogFormat", "%a - %b"}});
    Load();
    logger_->StartLog(Song("Night & Day", "Band"));
    Settle();
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_TRUE(WaitUntil([&] { return TitleOf("/sc") == "Band - Night & Day"; })) << server_->Status();

    // Overwrites the same section, so the reload leaves one interface, now with the wrong
    // password.
    Configure(0, "Shoutcast", {{"URL", url}, {"Password", "wrong"}, {"LogFormat", "%b"}});
    Load();
    logger_->StartLog(Song("Refused"));
    Settle();
    const std::vector<std::string> errors = Errors();
    // The first half logged no error, so the refusal is the single entry of the whole test.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "HTTP call failed: http://127.0.0.1:" + std::to_string(server_->ShoutcastPort()) +
                             "/admin.cgi answered HTTP status 401");
    // The refused update leaves the title of the accepted one in place.
    EXPECT_EQ(TitleOf("/sc"), "Band - Night & Day");
}

} // namespace
} // namespace ondavera::test
