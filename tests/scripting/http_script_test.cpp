// The scripts' HTTP functions against servers on loopback.
#include "script_instance.h"

#include "core/lists/factory.h"
#include "scripting/logging/http_script_plugin.h"
#include "scripting/logging/http_thread.h"
#include "support/http_test_server.h"
#include "support/recording_http_server.h"

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

class HTTPScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        instance_->GetFactory()->RegisterClass(FactoryCategory::IScriptPlugin,
                                               TInstanceObject::GetFactoryClass<THTTPScriptPlugin>());
    }
    void TearDown() override {
        THTTPRequestThreads::Global().WaitUntilIdle();
        ScriptTest::TearDown();
    }
    TRecordingHttpServer server_;
};

TEST_F(HTTPScriptTest, PostSendsOneFormFieldPerLineAndGetEncodesTheAddress) {
    Run("begin SystemLog(HTTPPost('" + server_.Url("/form") + "', 'artist=Nina Simone' + #13#10 + 'title=Feeling & Good'));\n"
        "  SystemLog(HTTPGet('" + server_.Url("/now playing/") + "?q=a b&x=\"1\"'));\nend.");
    EXPECT_EQ(InfoLines(), (Lines{"OK", "OK"}));
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, "artist=Nina%20Simone&title=Feeling%20%26%20Good");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/now%20playing/?q=a%20b&x=%221%22");
}

TEST_F(HTTPScriptTest, CredentialsOfTheAddressAnswerTheChallengeAndStayOutOfTheRequest) {
    server_.SetAnswer(TRecordingHttpServer::TAnswer::Challenge);
    server_.SetCredentials("dj:se cret");
    const std::string url = "http://dj:se%20cret@127.0.0.1:" + std::to_string(server_.Port()) + "/secure";
    Run("begin SystemLog(HTTPGet('" + url + "')); end.");
    EXPECT_EQ(InfoLines(), (Lines{"OK"}));
    const auto requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(DecodeBasicAuthorization(requests.back().authorization), "dj:se cret");
    EXPECT_EQ(requests.back().target, "/secure");
}

TEST_F(HTTPScriptTest, FailuresRaiseInTheScript) {
    server_.SetAnswer(TRecordingHttpServer::TAnswer::NotFound);
    EXPECT_NE(Failure([&] { Run("begin HTTPGet('" + server_.Url("/gone") + "'); end."); }).find("HTTP status 404"),
              std::string::npos);
    EXPECT_NE(Failure([&] { Run("begin HTTPGet('no address'); end."); }).find("Protocol field is empty"),
              std::string::npos);
    // An answer without end stops at the limit instead of filling the memory.
    THttpTestServer::TOptions options;
    options.body = std::string(1 << 20, 'x');
    options.contentType = "text/plain";
    options.burstBytes = 1 << 30;
    options.bytesPerSecond = 1 << 30;
    THttpTestServer endless(options);
    const std::string failure = Failure([&] { Run("begin HTTPGet('" + endless.Url() + "'); end."); });
    EXPECT_NE(failure.find("the answer is larger than 16777216 bytes"), std::string::npos) << failure;
}

TEST_F(HTTPScriptTest, AsynchronousRequestsReturnAtOnceAndFailuresGoToTheLog) {
    server_.SetAnswer(TRecordingHttpServer::TAnswer::Never);
    Run("begin HTTPGetAsync('" + server_.Url("/async") + "'); HTTPPostAsync('" + server_.Url("/async") +
        "', 'a=1'); SystemLog('returned'); end.");
    EXPECT_EQ(InfoLines(), (Lines{"returned"}));
    ASSERT_TRUE(server_.WaitForRequests(2));
    server_.Release();
    THTTPRequestThreads::Global().WaitUntilIdle();

    TRecordingHttpServer missing;
    missing.SetAnswer(TRecordingHttpServer::TAnswer::NotFound);
    Run("begin HTTPGetAsync('" + missing.Url("/none") + "'); end.");
    THTTPRequestThreads::Global().WaitUntilIdle();
    bool logged = false;
    for (const std::string& line : Log()) {
        logged = logged || line.find("HTTP call failed: ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST(HTTPScriptForm, LinesOfTheData) {
    EXPECT_EQ(SplitFormLines("a=1\r\nb=2\nc=3\r"), (Lines{"a=1", "b=2", "c=3"}));
    EXPECT_EQ(SplitFormLines(""), Lines{});
    EXPECT_EQ(SplitFormLines("a=1\n\nb"), (Lines{"a=1", "", "b"}));
}

} // namespace
} // namespace ondavera::test
