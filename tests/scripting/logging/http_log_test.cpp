#include "log_fixture.h"

#include "scripting/logging/http_log_interface.h"
#include "scripting/logging/streaming_log_interfaces.h"
#include "support/recording_http_server.h"
#include "support/threads.h"

#include <dirent.h>

namespace ondavera::test {
namespace {

using TAnswer = TRecordingHttpServer::TAnswer;

class HttpLogTest : public LogFixture {
protected:
    ~HttpLogTest() override {
        // Held requests end before the server goes.
        server_.Release();
        Settle();
    }
    TRecordingHttpServer::TRequest Only() {
        const auto requests = server_.Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? TRecordingHttpServer::TRequest{} : requests.back();
    }

    TRecordingHttpServer server_;
};

// Threads of this process with that name.
int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        count += text == name ? 1 : 0;
    }
    if (tasks) {
        closedir(tasks);
    }
    return count;
}

TEST_F(HttpLogTest, GetCarriesOnlyTheBuiltQueryWithEncodedValues) {
    Configure(0, "HTTPGET",
              {{"BaseURL", server_.Url("/np.php?old=1&x=2#top")},
               {"Param0", "title"},
               {"Value0", "%b"},
               {"Param1", "by[]"},
               {"Value1", "%a"},
               {"Param2", "gone"},
               {"Value2", ""}});
    Ref<ILogInterfaceList> list = Load();
    EXPECT_EQ(list->GetItem(0)->GetCaption(), "HTTP GET - " + server_.Url("/np.php?old=1&x=2#top"));

    Ref<IPlaylistItem> song = Song("Art & Title+1 ä", "Band/Two");
    logger_->StartLog(song);
    logger_->StopLog(song, TTimeValue(50'000'000));
    Settle();

    // A parameter saved with an empty value is not there; names go as stored; a stop sends
    // nothing by default.
    const auto request = Only();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/np.php?title=Art%20%26%20Title%2B1%20%C3%A4&by[]=Band%2FTwo");
    EXPECT_TRUE(request.authorization.empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(HttpLogTest, StopsOnlyWithTheirDurationAndNoQueryWithoutParameters) {
    Configure(0, "HTTPGET",
              {{"BaseURL", server_.Url("/stop?old=1")},
               {"OnStart", "off"},
               {"OnStop", "on"},
               {"Param0", "secs"},
               {"Value0", "%e"}});
    Configure(1, "HTTPGET", {{"BaseURL", server_.Url("/bare?old=1")}});
    Load();

    Ref<IPlaylistItem> song = Song("Song");
    logger_->StartLog(song);
    Settle();
    logger_->StopLog(song, TTimeValue(52'500'000));
    Settle();

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/bare");
    EXPECT_EQ(requests[1].target.rfind("/stop?secs=5.25", 0), 0u) << requests[1].target;
}

TEST_F(HttpLogTest, CredentialsAnswerTheChallengeAndNeverTravelInTheAddress) {
    struct Case {
        const char* user;
        const char* password;
        const char* baseURL; // "<server>" stands for the server's address
    } const cases[] = {
        {"dj", "", "<server>"},
        {"dj", "p@ss/word:1", "<server>"},
        // Credentials typed into the address are replaced by the settings.
        {"dj", "pw", "http://old:creds@127.0.0.1:<port>/np"},
    };
    server_.SetAnswer(TAnswer::Challenge);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        std::string url = c.baseURL;
        if (url == "<server>") {
            url = server_.Url("/np");
        } else {
            url.replace(url.find("<port>"), 6, std::to_string(server_.Port()));
        }
        const std::string credentials = std::string(c.user) + ":" + c.password;
        server_.SetCredentials(credentials);
        Configure(0, "HTTPGET", {{"BaseURL", url}, {"User", c.user}, {"Password", c.password}});
        Load();
        const std::size_t before = server_.Requests().size();
        logger_->StartLog(Song("Song"));
        Settle();
        const auto requests = server_.Requests();
        ASSERT_EQ(requests.size(), before + 2) << "asked without credentials, then answered the challenge";
        EXPECT_TRUE(requests[before].authorization.empty());
        EXPECT_EQ(DecodeBasicAuthorization(requests[before + 1].authorization), credentials);
        EXPECT_EQ(requests[before + 1].target, "/np");
    }
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(HttpLogTest, AddressesAreAssembledWithoutPort80) {
    auto get = MakeRef<THTTPGetLogInterface>(&instance_);
    get->GetParams()->Add("t=%b");
    auto shoutcast = MakeRef<TShoutcastLogInterface>(&instance_);
    shoutcast->SetPassword("p&w");
    shoutcast->SetLogFormat("%a - %b");
    auto icecast = MakeRef<TIcecast2LogInterface>(&instance_);
    icecast->SetLogFormat("%b");
    const Ref<IPlaylistItem> song = Song("A+B", "C D");
    struct Case {
        const char* url;
        const char* get;
        const char* shoutcast;
        const char* icecast;
    } const cases[] = {
        {"http://radio.example:80/np", "http://radio.example/np?t=A%2BB",
         "http://radio.example/admin.cgi?mode=updinfo&pass=p%26w&song=C%20D%20-%20A%2BB",
         "http://radio.example/np/admin/metadata?mode=updinfo&mount=/live&song=A%2BB&charset=UTF-8"},
        {"https://radio.example:8443/stream/index.html", "https://radio.example:8443/stream/index.html?t=A%2BB",
         "https://radio.example:8443/admin.cgi?mode=updinfo&pass=p%26w&song=C%20D%20-%20A%2BB",
         "https://radio.example:8443/stream/index.html/admin/metadata?mode=updinfo&mount=/live&song=A%2BB&charset=UTF-8"},
        // A trailing slash is kept: the path is appended as typed.
        {"http://radio.example:8000/", "http://radio.example:8000/?t=A%2BB",
         "http://radio.example:8000/admin.cgi?mode=updinfo&pass=p%26w&song=C%20D%20-%20A%2BB",
         "http://radio.example:8000//admin/metadata?mode=updinfo&mount=/live&song=A%2BB&charset=UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        get->SetBaseURL(c.url);
        shoutcast->SetURL(c.url);
        icecast->SetURL(c.url);
        // Entered with its slash or without, the mount arrives once.
        icecast->SetMount(std::string(c.url).find("8443") != std::string::npos ? "/live" : "live");
        get->BeginUpdate();
        EXPECT_EQ(get->BuildURL(song, TTimeValue(0)), c.get);
        get->EndUpdate();
        shoutcast->BeginUpdate();
        EXPECT_EQ(shoutcast->BuildURL(song), c.shoutcast);
        shoutcast->EndUpdate();
        icecast->BeginUpdate();
        EXPECT_EQ(icecast->BuildURL(song), c.icecast);
        icecast->EndUpdate();
    }
}

TEST_F(HttpLogTest, FailuresReachTheSystemLogWithoutCredentials) {
    Configure(0, "HTTPGET", {{"BaseURL", "radio.example/np"}});
    Configure(1, "HTTPGET", {{"BaseURL", "http://:8000/np"}});
    Configure(2, "HTTPGET", {{"BaseURL", server_.Url("/missing")}, {"Param0", "pass"}, {"Value0", "s3cret"}});
    Configure(3, "Shoutcast", {{"URL", "http://127.0.0.1:1"}, {"Password", "s3cret"}, {"LogFormat", "%b"}});
    Load();
    server_.SetAnswer(TAnswer::NotFound);

    logger_->StartLog(Song("Song"));
    Settle();

    std::vector<std::string> errors = Errors();
    std::sort(errors.begin(), errors.end());
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].rfind("HTTP call failed: http://127.0.0.1:1/admin.cgi: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "HTTP call failed: " + server_.Url("/missing") + " answered HTTP status 404");
    EXPECT_EQ(errors[2], "Logging error (HTTP GET - http://:8000/np): Host field is empty");
    EXPECT_EQ(errors[3], "Logging error (HTTP GET - radio.example/np): Protocol field is empty");
    for (const std::string& error : errors) {
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
}

TEST_F(HttpLogTest, AHangingServerHoldsAtMostSixteenThreadsAndABoundedQueue) {
    server_.SetAnswer(TAnswer::Never);
    Configure(0, "HTTPGET", {{"BaseURL", server_.Url("/np")}, {"Param0", "t"}, {"Value0", "%b"}});
    Load();
    THTTPRequestThreads& threads = THTTPRequestThreads::Global();
    const std::uint64_t droppedBefore = threads.Dropped();

    Ref<IPlaylistItem> song = Song("Song");
    for (int i = 0; i < 1000; ++i) {
        logger_->StartLog(song);
    }
    // Every report has been handed over; none of the requests has been answered.
    instance_.WaitUntilIdle();
    EXPECT_EQ(threads.Running(), THTTPRequestThreads::MaxThreads);
    EXPECT_LE(ThreadsNamed("THTTPGetThread"), THTTPRequestThreads::MaxThreads);
    EXPECT_EQ(threads.Waiting(), THTTPRequestThreads::MaxWaiting);
    const std::uint64_t dropped = 1000 - THTTPRequestThreads::MaxThreads - THTTPRequestThreads::MaxWaiting;
    EXPECT_EQ(threads.Dropped() - droppedBefore, dropped);

    // Once the server answers, the waiting requests go and the loss is reported once.
    server_.Release();
    Settle();
    EXPECT_EQ(server_.Requests().size(), 1000 - dropped);
    EXPECT_EQ(Errors(), std::vector<std::string>{"HTTP call failed: " + std::to_string(dropped) +
                                                 " requests dropped while the servers did not answer"});
    EXPECT_EQ(ThreadsNamed("THTTPGetThread"), 0);
}

TEST_F(HttpLogTest, EndingTheModuleGivesUpTheInstancesRequestsSilently) {
    server_.SetAnswer(TAnswer::Never);
    Configure(0, "HTTPGET", {{"BaseURL", server_.Url("/np")}});
    Load();
    logger_->StartLog(Song("Song"));
    ASSERT_TRUE(WaitUntil([&] { return server_.Held() == 1; }));

    // Returns without the server answering: the running request is given up.
    http_->Finalize();
    EXPECT_EQ(THTTPRequestThreads::Global().Running(), 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(HttpLogTest, PostSendsEachLineAsAFormField) {
    THTTPRequestThreads::Global().Start(std::make_unique<THTTPPostThread>(
        &instance_, std::vector<std::string>{"title=Art & Title", "note=a=b ä"}, server_.Url("/form")));
    Settle();
    const auto request = Only();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, "title=Art%20%26%20Title&note=a%3Db%20%C3%A4");
}

TEST_F(HttpLogTest, TitleUpdatesGoOnStartsOnly) {
    Configure(0, "Shoutcast", {{"URL", server_.Url("")}, {"Password", "pw"}, {"LogFormat", "%b"}});
    Configure(1, "Icecast2", {{"URL", server_.Url("")}, {"Mount", "live"}, {"LogFormat", "%b"}});
    Load();
    Ref<IPlaylistItem> song = Song("Song");

    logger_->StopLog(song, TTimeValue(10'000'000));
    Settle();
    EXPECT_TRUE(server_.Requests().empty());

    logger_->StartLog(song);
    Settle();
    std::vector<std::string> paths;
    for (const auto& request : server_.Requests()) {
        paths.push_back(request.path);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/admin.cgi", "/admin/metadata"}));
}

} // namespace
} // namespace ondavera::test
