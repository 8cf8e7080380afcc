#include "log_fixture.h"

#include "scripting/logging/file_log_interface.h"
#include "scripting/logging/http_log_interface.h"
#include "scripting/logging/streaming_log_interfaces.h"

#include <atomic>
#include <thread>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

class FileLogTest : public LogFixture {
protected:
    FileLogTest() { std::filesystem::create_directories(Logs()); }
    std::filesystem::path Logs() const { return dir_.Path() / "logs"; }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path())) {
            if (entry.is_regular_file() && entry.path().extension() != ".ini") {
                names.push_back(std::filesystem::relative(entry.path(), dir_.Path()).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileLogTest, LoadingStopsAtTheFirstMissingSectionAndSavingRewritesEachSection) {
    Configure(0, "File", {{"Filename", (Logs() / "a.log").string()}, {"StartFormat", "%b"}});
    Configure(2, "HTTPGET", {{"BaseURL", "http://127.0.0.1/"}});
    Ref<ILogInterfaceList> list = Load();
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetItem(0)->GetCaption(), "Log file (" + (Logs() / "a.log").string() + ")");

    // Three interfaces over older sections: each section holds only its own keys, with
    // "Type" first, and the one after the last is gone.
    Configure(0, "File", {{"Stale", "x"}});
    Configure(3, "File", {{"Filename", "old"}});
    auto http = MakeRef<THTTPGetLogInterface>(&instance_);
    http->SetBaseURL("http://radio.example/np");
    http->SetUser("dj");
    http->SetPassword("se@cret/1");
    http->SetOnStop(true);
    http->GetParams()->Add("title=%b");
    http->GetParams()->Add("artist=%a");
    auto icecast = MakeRef<TIcecast2LogInterface>(&instance_);
    icecast->SetURL("http://127.0.0.1:8000");
    icecast->SetMount("live.mp3");
    icecast->SetPassword("adminpw");
    list->Add(Ref<IInterface>(http));
    list->Add(Ref<IInterface>(icecast));
    list->SaveConfig();

    EXPECT_EQ(config_->ReadSectionValues(ccLogging, "LogInterface0")->GetText(),
              "Type=File\r\nFilename=" + (Logs() / "a.log").string() +
                  "\r\nOverwrite=off\r\nStartFormat=%b\r\nStopFormat=\r\n");
    const std::string saved = config_->ReadSectionValues(ccLogging, "LogInterface1")->GetText();
    EXPECT_EQ(saved.rfind("Type=HTTPGET\r\nBaseURL=http://radio.example/np\r\nUser=dj\r\nPassword=", 0), 0u) << saved;
    EXPECT_EQ(saved.find("se@cret"), std::string::npos) << "the password is not kept in the clear";
    EXPECT_NE(saved.find("OnStart=on\r\nOnStop=on\r\nParam0=title\r\nValue0=%b\r\nParam1=artist\r\nValue1=%a\r\n"),
              std::string::npos)
        << saved;
    EXPECT_EQ(config_->ReadString(ccLogging, "LogInterface2", "Type", ""), "Icecast2");
    EXPECT_EQ(config_->ReadSectionValues(ccLogging, "LogInterface3")->GetCount(), 0);

    // What was saved loads back as it was.
    list = Load();
    ASSERT_EQ(list->GetCount(), 3);
    Ref<IHTTPLogInterface> again = Query<IHTTPLogInterface>(list->GetItem(1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetPassword(), "se@cret/1");
    EXPECT_TRUE(again->GetOnStop());
    EXPECT_EQ(again->GetParams()->GetText(), "title=%b\r\nartist=%a\r\n");
    EXPECT_EQ(Query<IIcecast2LogInterface>(list->GetItem(2))->GetMount(), "live.mp3");
}

TEST_F(FileLogTest, DayPatternStartsANewFileAtMidnightAndStopsWithoutFormatWriteNothing) {
    clock_.clock.SetNow(EncodeDateTime(2025, 12, 9, 23, 59, 58, 0));
    Configure(0, "File",
              {{"Filename", (Logs() / "play-%Y%M%D.log").string()},
               {"StartFormat", "%h:%m:%s start %a - %b"},
               {"StopFormat", "%h:%m:%s stop %b"}});
    Configure(1, "File", {{"Filename", (Logs() / "starts.log").string()}, {"StartFormat", "%b"}});
    Load();
    Ref<IPlaylistItem> song = Song("Morning ä", "Band");

    logger_->StartLog(song);
    Settle();
    clock_.clock.Advance(3s);
    logger_->StopLog(song, TTimeValue(30'000'000));
    logger_->StartLog(Song("Next"));
    Settle();

    EXPECT_EQ(ReadFile(Logs() / "play-20251209.log"), "23:59:58 start Band - Morning ä\r\n");
    EXPECT_EQ(ReadFile(Logs() / "play-20251210.log"), "00:00:01 stop Morning ä\r\n00:00:01 start Band - Next\r\n");
    // The file was created by the first entry and appended to by the next; stops left it.
    EXPECT_EQ(ReadFile(Logs() / "starts.log"), "Morning ä\r\nNext\r\n");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(FileLogTest, OverwriteKeepsTheLatestLineAndAReaderNeverFindsTheFileEmpty) {
    Configure(0, "File",
              {{"Filename", (Logs() / "now.txt").string()}, {"Overwrite", "on"}, {"StartFormat", "%a - %b"}});
    Load();
    const std::filesystem::path now = Logs() / "now.txt";
    std::ofstream(now) << "older text that is longer than any title\r\n";

    std::atomic<bool> done{false};
    std::atomic<int> emptyReads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string text = ReadFile(now);
            ++reads;
            if (text.empty() || text.back() != '\n') {
                ++emptyReads;
            }
        }
    });
    for (int i = 1; i <= 100; ++i) {
        logger_->StartLog(Song("Title " + std::to_string(i)));
    }
    Settle();
    done.store(true);
    reader.join();

    EXPECT_EQ(ReadFile(now), "Band - Title 100\r\n");
    EXPECT_EQ(emptyReads.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(Files(), std::vector<std::string>{"logs/now.txt"}) << "no temporary file is left behind";
}

TEST_F(FileLogTest, ItemValuesInTheFileNameStayInTheFolder) {
    Configure(0, "File", {{"Filename", (Logs() / "%b.log").string()}, {"StartFormat", "%b"}});
    Load();
    struct Case {
        const char* title;
        const char* file;
    } const cases[] = {
        {"../../x", "logs/.._.._x.log"},
        {"a/b", "logs/a_b.log"},
        {"/etc/passwd", "logs/_etc_passwd.log"},
    };
    for (const Case& c : cases) {
        logger_->StartLog(Song(c.title));
    }
    Settle();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        expected.push_back(c.file);
        EXPECT_EQ(ReadFile(dir_.Path() / c.file), std::string(c.title) + "\r\n");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(FileLogTest, AFileThatCannotBeWrittenIsReportedOnceAndTheOthersStillLog) {
    Configure(0, "File", {{"Filename", (Logs() / "missing" / "a.log").string()}, {"StartFormat", "%b"}});
    Configure(1, "File", {{"Filename", (Logs() / "b.log").string()}, {"StartFormat", "%b"}});
    Load();

    logger_->StartLog(Song("One"));
    Settle();

    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Logging error (Log file (" + (Logs() / "missing" / "a.log").string() +
                                  ")): Cannot open file",
                              0),
              0u)
        << errors[0];
    EXPECT_EQ(ReadFile(Logs() / "b.log"), "One\r\n");
}

} // namespace
} // namespace ondavera::test
