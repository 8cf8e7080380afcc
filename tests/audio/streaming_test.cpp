#include "audio/audio_fixtures.h"

#include "audio/layer/encoder_process.h"
#include "audio/layer/mixer.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "playlist/sources/audio_source.h"
#include "audio/streaming/encoder_actions.h"
#include "audio/streaming/streaming_module.h"
#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "playlist/files/file_import.h"
#include "playlist/items/file_item.h"
#include "playlist/items/stream_item.h"
#include "support/http_test_server.h"

#include <sndfile.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

// libshout 2.4.6 keeps small parts of every connection it made or tried; not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libshout.so\n";
}

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

// Waits for `done`, looking again every 20 ms, at most `limit`: a condition, not an order of
// threads.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A server on loopback that takes connections and says nothing until told; -1 when it cannot
// listen.
int QuietServer(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(listener);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listener, 4);
    port = ntohs(a.sin_port);
    return listener;
}

// Holds a loopback port (0: a free one) without listening on it: connections to it are
// refused, and no other program is given it, while a server may still bind it (it sets
// SO_REUSEADDR too). Answers the socket, -1 when the port is taken.
int HoldPort(int& port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

int ConnectTo(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A GET on loopback: the response as it came, read for at most `seconds` of wall time, or until
// `enough` holds for what came so far. A pause in the response does not end it early.
std::string Get(int port, const std::string& path, double seconds = 5.0,
                const std::function<bool(const std::string&)>& enough = nullptr) {
    const int s = ConnectTo(port);
    if (s < 0) {
        return {};
    }
    timeval tv{0, 200000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !(enough && enough(out))) {
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(s);
    return out;
}

// icecast2 on a free loopback port with a generated configuration, started and stopped by its
// process id. It drops to "nobody" when started as root, so its folder is open to all.
// The port stays held while the server is not running: a server started again must come back
// where its clients reconnect, not find the port given to another test's server or client.
class TIcecast {
public:
    explicit TIcecast(const std::filesystem::path& folder) : folder_(folder), held_(HoldPort(port_)) {
        std::filesystem::create_directories(folder_ / "log");
        std::filesystem::permissions(folder_, std::filesystem::perms::all);
        std::filesystem::permissions(folder_ / "log", std::filesystem::perms::all);
        std::ofstream(folder_ / "icecast.xml")
            << "<icecast><limits><sources>2</sources><burst-size>0</burst-size></limits>"
               "<authentication><source-password>hackme</source-password><admin-user>admin</admin-user>"
               "<admin-password>adminpw</admin-password></authentication><hostname>127.0.0.1</hostname>"
               "<location>"
            << folder_.string() << "</location><listen-socket><port>" << port_
            << "</port><bind-address>127.0.0.1</bind-address></listen-socket><fileserve>0</fileserve>"
               "<paths><logdir>"
            << (folder_ / "log").string()
            << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</"
               "adminroot>"
               "</paths><logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
               "<loglevel>3</loglevel></logging><security><chroot>0</chroot>"
            << (getuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
            << "</security></icecast>";
    }
    ~TIcecast() {
        Stop();
        Release();
    }
    ::testing::AssertionResult Start() {
        if (held_ < 0) {
            return ::testing::AssertionFailure()
                   << "port " << port_ << " was taken while the server was down";
        }
        Release();
        auto p = oa::EncoderProcess::start({"icecast2", "-c", (folder_ / "icecast.xml").string()}, {});
        if (!p) {
            return ::testing::AssertionFailure() << "icecast2 did not start";
        }
        process_ = std::move(*p);
        // The server that answers must be this one (its location is its folder).
        const std::string location = "\"location\":\"" + folder_.string() + "\"";
        std::string status;
        if (WaitFor([&] { return (status = Status()).find(location) != std::string::npos; })) {
            return ::testing::AssertionSuccess();
        }
        std::ifstream log(folder_ / "log" / "error.log");
        const std::string errors{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
        return ::testing::AssertionFailure()
               << "icecast2 on port " << port_ << (process_->running() ? " runs" : " ended") << "; status: \""
               << status.substr(0, 2000) << "\"; output: \"" << process_->errorTail() << "\"; error.log: \""
               << errors.substr(errors.size() > 4000 ? errors.size() - 4000 : 0) << "\"";
    }
    void Stop() {
        if (process_) {
            process_->kill();
            process_.reset();
            held_ = HoldPort(port_);
        }
    }
    int Port() const { return port_; }
    std::string Status() { return Get(port_, "/status-json.xsl", 2.0); }

private:
    void Release() {
        if (held_ >= 0) {
            close(held_);
            held_ = -1;
        }
    }

    std::filesystem::path folder_;
    int port_ = 0;
    int held_ = -1;
    std::unique_ptr<oa::EncoderProcess> process_;
};

constexpr int DeviceRate = 48000;

class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/icecast2") || !std::filesystem::exists("/usr/bin/lame")) {
            GTEST_SKIP() << "icecast2 and lame are needed";
        }
        logger = MakeRef<TLogger>(&audio.Instance());
        audio.Instance().SetLogger(Ref<ILogger>(logger.get()));
        RegisterFileItemClass(audio.Instance().Factory());
        InstallModelObjects();
        module = audio.LoadModule(
            std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card", 2}}, feed));
        // No local output: the mix is pulled by the clock at the device rate of 48 kHz, and the
        // encoder is told 44.1 kHz.
        module->SetSampleRate(0, DeviceRate);
        IConfiguration& config = audio.Config();
        config.WriteInteger("encoder", "Playback", "Device", 0);
        config.WriteString("encoder", "Server", "Hostname", "127.0.0.1");
        config.WriteInteger("encoder", "Server", "Port", icecast.Port());
        config.WriteString("encoder", "Server", "Mount", "live");
        config.WritePassword("encoder", "Server", "Password", "hackme");
        config.WriteString("encoder", "Stream", "LogFormat", "%b");
        config.WriteInteger("encoder", "Options", "ConnectDelay", 1);
        config.WriteInteger("encoder", "Options", "ReconnectDelay", 1);
        streaming = MakeRef<TBassStreamingModule>(&audio.Instance());
        streaming->Initialize();
        encoder = streaming->GetEncoder();
    }
    void TearDown() override {
        if (source) {
            source->Stop();
            source = nullptr;
        }
        encoder = nullptr;
        if (streaming) {
            streaming->Finalize();
            streaming = nullptr;
        }
        audio.Instance().WaitUntilIdle();
        audio.Instance().SetLogger(nullptr);
    }

    std::vector<std::string> LogTexts(TLogCategory category) {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = logger->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetCategory() == category) {
                texts.push_back(entries->GetItem(i)->GetMessage());
            }
        }
        return texts;
    }
    bool Logged(TLogCategory category, const std::string& start) {
        for (const std::string& t : LogTexts(category)) {
            if (t.rfind(start, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // Seconds of audio the encoder's clock has pulled from its mix so far.
    double Pulled() {
        const auto clock = Query<TBassStreamingEncoder>(encoder)->GetHandle()->clock();
        return clock ? static_cast<double>(clock->rendered.load()) / DeviceRate : 0.0;
    }
    // `seconds` of the stream as a listener gets it, decoded to mono. A busy machine holds the
    // encoder's clock back now and then, and the clock drops what it missed (as a card plays
    // silence), and the encoder process may lag behind the clock: the listener stays until the
    // clock has pulled that much audio and that much has reached the listener (at the stream's
    // bit rate), not that much wall time. `pulled` is what the clock pulled meanwhile.
    std::vector<float> Listen(double seconds, double& pulled) {
        const double before = Pulled();
        const std::size_t bytes = static_cast<std::size_t>(seconds * encoder->GetBitrate() * 1000 / 8);
        // Far above the time it takes: a hang guard.
        const std::string received = Get(icecast.Port(), "/live", 10 * seconds, [&](const std::string& got) {
            const std::size_t body = got.find("\r\n\r\n");
            return Pulled() - before >= seconds && body != std::string::npos &&
                   got.size() - body - 4 >= bytes;
        });
        pulled = Pulled() - before;
        const std::size_t body = received.find("\r\n\r\n");
        EXPECT_NE(body, std::string::npos) << received;
        if (body == std::string::npos) {
            return {};
        }
        EXPECT_GE(received.size() - body - 4, bytes) << received.substr(0, body);
        const auto mp3 = dir.Path() / "received.mp3";
        std::ofstream(mp3, std::ios::binary) << received.substr(body + 4);
        const auto wav = dir.Path() / "received.wav";
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -i '" + mp3.string() + "' -ac 1 '" + wav.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        SF_INFO info{};
        SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) {
            return {};
        }
        std::vector<float> s(static_cast<std::size_t>(info.frames));
        sf_readf_float(f, s.data(), info.frames);
        sf_close(f);
        EXPECT_EQ(info.samplerate, 44100);
        return s;
    }
    std::vector<float> Listen(double seconds) {
        double pulled = 0.0;
        return Listen(seconds, pulled);
    }

    // The strongest whole frequency between 100 Hz and 2 kHz in the second from `from`: a
    // short gap or codec noise in the window does not move the peak, as it moves a count of
    // zero crossings.
    static double Frequency(const std::vector<float>& s, std::size_t from) {
        const std::size_t end = std::min(s.size(), from + 44100);
        double best = 0.0;
        int bestHz = 0;
        for (int hz = 100; hz <= 2000; ++hz) {
            // Goertzel over the window.
            const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 44100.0);
            double s1 = 0.0;
            double s2 = 0.0;
            for (std::size_t i = from; i < end; ++i) {
                const double s0 = s[i] + k * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
            if (power > best) {
                best = power;
                bestHz = hz;
            }
        }
        return bestHz;
    }

    // `seconds` of a stereo tone at the device rate.
    static std::vector<float> Tone(double hz, int seconds) {
        std::vector<float> s(static_cast<std::size_t>(DeviceRate) * seconds * 2);
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i / 2) /
                                                      DeviceRate));
        }
        return s;
    }

    // A 1 kHz tone at the device rate, playing into the encoder's mixer.
    void PlayTone(int seconds) {
        const auto path = dir.Path() / "tone.wav";
        SF_INFO info{};
        info.samplerate = DeviceRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        const std::vector<float> s = Tone(1000.0, seconds);
        sf_writef_float(f, s.data(), DeviceRate * seconds);
        sf_close(f);
        item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
        item->SetFilename(path.string());
        Ref<IAudioDevice> device = Query<IAudioDevice>(encoder);
        source = device->BuildFileSource(Ref<IPlaylistItem>(item), path.string());
        source->Start();
    }

    TTempDir dir;
    TTempDir iceDir;
    std::shared_ptr<oa::InputFeed> feed = std::make_shared<oa::InputFeed>();
    TIcecast icecast{iceDir.Path()};
    TAudioInstance audio;
    Ref<TLogger> logger;
    Ref<TBassAudioModule> module;
    Ref<TBassStreamingModule> streaming;
    Ref<IBassStreamingEncoder> encoder;
    Ref<IFilePlaylistItem> item;
    Ref<IAudioSource> source;
};

TEST(StreamingCommand, CommandLinesAndServers) {
    EXPECT_EQ(EncoderCommand(0, 128, 44100).argv,
              (std::vector<std::string>{"lame", "-r", "-s", "44100", "-b", "128", "-"}));
    EXPECT_EQ(EncoderCommand(0, 128, 44100).contentType, "audio/mpeg");
    // Ogg is told 44100 whatever the sample rate setting, and the mix is resampled to it.
    const TEncoderCommand ogg = EncoderCommand(1, 96, 22050);
    EXPECT_EQ(ogg.argv, (std::vector<std::string>{"oggenc", "-r", "-R", "44100", "-b", "96", "-m", "16", "-"}));
    EXPECT_EQ(ogg.rate, 44100);
    EXPECT_EQ(ogg.contentType, "application/ogg");
    EXPECT_EQ(EncoderServer("host", 8000, "live"), "host:8000/live");
    EXPECT_EQ(EncoderServer("host", 8000, ""), "host:8000");
    EXPECT_EQ(oa::headerSafe("a\r\nX-Injected: 1\nb"), "a  X-Injected: 1 b");
}

TEST_F(StreamingTest, SettingsAreReadAsStored) {
    // OGG in capitals is not "ogg": the stream is MP3.
    audio.Config().WriteString("encoder", "Format", "Format", "OGG");
    audio.Config().WriteString("encoder", "Format", "Mode", "mono");
    audio.Config().WriteOnOff("encoder", "Options", "LinkOnAir", true);
    auto other = MakeRef<TBassStreamingEncoder>(&audio.Instance());
    EXPECT_EQ(other->GetFormat(), 0);
    EXPECT_EQ(other->GetMode(), 0);
    EXPECT_EQ(other->GetPassword(), "hackme");
    EXPECT_EQ(other->GetLogFormat(), "%b");
    EXPECT_EQ(other->GetBitrate(), 128);
    EXPECT_TRUE(other->GetOptions().Contains(eoLinkOnAir));
    EXPECT_EQ(other->GetState(), esDisconnected);
    EXPECT_TRUE(other->GetLocalOutput());
    EXPECT_EQ(Query<IAudioDevice>(Ref<IBassStreamingEncoder>(other.get()))->GetID(), "Encoder");
}

TEST_F(StreamingTest, StreamsToIcecastWithTitlesAndReconnects) {
    ASSERT_TRUE(icecast.Start());
    // Line breaks in a header setting stay inside their own header.
    encoder->SetTitle("Ondavera\r\nX-Injected: yes");
    encoder->SetGenre("Talk\nicy-pub: 1");
    PlayTone(30);
    // An item started before the connection: its title is sent once connected.
    auto onAir = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
    onAir->SetTitle("Tom &'\";ä Jerry");
    logger->StartLog(Ref<IPlaylistItem>(onAir));
    audio.Instance().WaitUntilIdle();
    EXPECT_EQ(Query<TBassStreamingEncoder>(encoder)->CurrentTitle(), "Tom &'\";ä Jerry")
        << ::testing::PrintToString(LogTexts(lcError));
    encoder->Connect();
    ASSERT_TRUE(WaitFor([&] { return encoder->GetState() == esConnected; })) << ::testing::PrintToString(LogTexts(lcError));
    EXPECT_TRUE(Logged(lcInfo, "Encoder connecting..."));
    EXPECT_TRUE(Logged(lcInfo, "Encoder connected"));
    std::string status;
    EXPECT_TRUE(WaitFor([&] {
        status = icecast.Status();
        return status.find("Tom &'\\\";ä Jerry") != std::string::npos;
    })) << status;
    EXPECT_NE(status.find("Ondavera  X-Injected: yes"), std::string::npos) << status;
    EXPECT_NE(status.find("Talk icy-pub: 1"), std::string::npos) << status;

    // Three seconds of the stream as a listener gets it: duration and pitch as played.
    // What the encoder process and the server hold when the listener joins and when it leaves
    // swings by up to a second on a busy machine; a block written twice or dropped moves the
    // length by the whole window.
    double pulled = 0.0;
    const std::vector<float> s = Listen(5.0, pulled);
    const double seconds = static_cast<double>(s.size()) / 44100;
    EXPECT_NEAR(seconds, pulled, 1.25);
    EXPECT_NEAR(Frequency(s, s.size() / 4), 1000.0, 5.0);

    // The server goes away and comes back: the connection is lost, then made again.
    icecast.Stop();
    EXPECT_TRUE(WaitFor([&] { return Logged(lcError, "Lost encoder connection: error code"); }));
    ASSERT_TRUE(icecast.Start());
    EXPECT_TRUE(WaitFor([&] { return encoder->GetState() == esConnected; }))
        << ::testing::PrintToString(LogTexts(lcError));
    EXPECT_EQ(Query<TBassStreamingEncoder>(encoder)->DroppedFrames(), 0u);

    // A wrong password: an error, never with the password in it.
    encoder->Disconnect();
    EXPECT_EQ(encoder->GetState(), esDisconnected);
    encoder->SetPassword("wrong-secret-pw");
    encoder->Connect();
    EXPECT_TRUE(WaitFor([&] { return Logged(lcError, "Error connecting to streaming server: "); }));
    encoder->Disconnect();
    for (TLogCategory c : {lcInfo, lcError, lcWarning, lcStatus, lcDebug}) {
        for (const std::string& text : LogTexts(c)) {
            EXPECT_EQ(text.find("wrong-secret-pw"), std::string::npos) << text;
            EXPECT_EQ(text.find("hackme"), std::string::npos) << text;
        }
    }
}

// A stream item on the Encoder output: the station's audio plays into the encoder's mix (at the
// mix's 48 kHz) and reaches the listeners at its pitch, level and length.
TEST_F(StreamingTest, AStreamItemPlaysIntoTheEncoder) {
    THttpTestServer::TOptions o;
    o.body = ToneMp3(dir.Path(), 44100, 2);
    ASSERT_FALSE(o.body.empty());
    o.metaInt = 4000;
    THttpTestServer station(o);
    ASSERT_TRUE(icecast.Start());
    auto stream = MakeRef<TInfiniteStreamPlaylistItem>(&audio.Instance());
    stream->SetURL(station.Url());
    source = stream->BuildSource(Query<IAudioDevice>(encoder), nullptr);
    ASSERT_TRUE(source);
    EXPECT_EQ(station.Connections(), 1);
    encoder->Connect();
    ASSERT_TRUE(WaitFor([&] { return encoder->GetState() == esConnected; }))
        << ::testing::PrintToString(LogTexts(lcError));
    source->Start();
    ASSERT_TRUE(WaitFor([&] { return encoder->GetLevel() > 0; }));

    // As above: the window is long enough that what is in flight at either end stays small
    // beside a doubled or dropped block.
    double pulled = 0.0;
    const std::vector<float> s = Listen(5.0, pulled);
    const double seconds = static_cast<double>(s.size()) / 44100;
    EXPECT_NEAR(seconds, pulled, 1.25);
    ASSERT_GT(s.size(), 44100u * 2);
    EXPECT_NEAR(Frequency(s, s.size() / 3), 441.0, 5.0);
    float peak = 0.0f;
    for (std::size_t i = s.size() / 3; i < s.size() / 3 + 44100; ++i) {
        peak = std::max(peak, std::abs(s[i]));
    }
    EXPECT_NEAR(peak, 0.5f, 0.1f);
    EXPECT_EQ(Query<TBassStreamingEncoder>(encoder)->DroppedFrames(), 0u);
}

// The live feed: the record device's input mixed into the stream while it is on, and gone from
// it once off; a record device that cannot start reports why and leaves the feed off.
TEST_F(StreamingTest, LiveFeedReachesTheStreamUntilSwitchedOff) {
    ASSERT_TRUE(icecast.Start());
    encoder->SetRecordDevice(3);
    try {
        encoder->SetLiveFeed(true);
        ADD_FAILURE() << "no error";
    } catch (const EBassAudio& e) {
        EXPECT_STREQ(e.what(), "Cannot start the recording device: illegal device number");
    }
    EXPECT_FALSE(encoder->GetLiveFeed());
    encoder->SetRecordDevice(0);

    feed->put(Tone(440.0, 30));
    encoder->Connect();
    ASSERT_TRUE(WaitFor([&] { return encoder->GetState() == esConnected; }))
        << ::testing::PrintToString(LogTexts(lcError));
    encoder->SetLiveFeed(true);
    EXPECT_TRUE(encoder->GetLiveFeed());
    EXPECT_TRUE(WaitFor([&] { return encoder->GetLevel() > 0; }));
    const std::vector<float> live = Listen(3.0);
    ASSERT_GT(live.size(), 44100u * 2);
    EXPECT_NEAR(Frequency(live, live.size() / 3), 440.0, 5.0);

    encoder->SetLiveFeed(false);
    EXPECT_FALSE(encoder->GetLiveFeed());
    EXPECT_GT(feed->queued(), 0u) << "the input is read no more";
    // Once what was encoded before has gone out, the stream carries silence.
    const std::vector<float> off = Listen(3.0);
    ASSERT_GT(off.size(), 44100u * 2);
    float peak = 0.0f;
    for (std::size_t i = off.size() - 44100; i < off.size(); ++i) {
        peak = std::max(peak, std::abs(off[i]));
    }
    EXPECT_LT(peak, 0.01f);
    EXPECT_EQ(Query<TBassStreamingEncoder>(encoder)->DroppedFrames(), 0u);
}

TEST_F(StreamingTest, DisconnectDuringAHandshakeEndsDisconnectedAndShutDownDoesNotWait) {
    // A server that takes the connection and keeps quiet until told.
    int port = 0;
    const int listener = QuietServer(port);
    ASSERT_GE(listener, 0);
    encoder->SetPort(port);
    encoder->SetConnectDelay(60);
    encoder->SetReconnectDelay(240);
    encoder->Connect();
    EXPECT_EQ(encoder->GetState(), esConnecting);
    timeval tv{20, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    encoder->Disconnect();
    EXPECT_EQ(encoder->GetState(), esDisconnected);
    // The server now says yes; the attempt that was given up takes nothing and closes.
    const std::string yes = "HTTP/1.0 200 OK\r\n\r\n";
    send(peer, yes.data(), yes.size(), MSG_NOSIGNAL);
    char buffer[1024];
    ssize_t n = 0;
    while ((n = recv(peer, buffer, sizeof buffer, 0)) > 0) {
    }
    // Closed in order, or reset when the answer reached a socket already closed.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "the attempt never let go of the connection";
    EXPECT_EQ(encoder->GetState(), esDisconnected);
    close(peer);

    // Connecting again and shutting down in the middle of a handshake and a 60 s delay.
    encoder->Connect();
    const int second = accept(listener, nullptr, nullptr);
    ASSERT_GE(second, 0);
    const auto start = std::chrono::steady_clock::now();
    encoder = nullptr;
    streaming->Finalize();
    streaming = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    close(second);
    close(listener);
}

// A handshake given up before the server answers closes its connection: a socket left open
// would keep the mount busy and, one attempt a minute, run the program out of descriptors.
TEST_F(StreamingTest, AGivenUpHandshakeClosesItsConnection) {
    int port = 0;
    const int listener = QuietServer(port);
    ASSERT_GE(listener, 0);
    encoder->SetPort(port);
    encoder->SetConnectDelay(60);
    encoder->Connect();
    timeval tv{20, 0}; // a hang detector only
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    encoder->Disconnect();
    char buffer[1024];
    ssize_t n = 0;
    while ((n = recv(peer, buffer, sizeof buffer, 0)) > 0) {
    }
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "the connection of the given-up attempt stays open";
    close(peer);
    close(listener);
}

// A server that takes the stream but never answers a title update (a hung or overloaded
// administration page): the update holds up neither the program (its state, Disconnect) nor
// the stream, which goes on reaching the server.
TEST_F(StreamingTest, ATitleUpdateNeverAnsweredHoldsUpNeitherTheProgramNorTheStream) {
    int port = 0;
    const int listener = QuietServer(port);
    ASSERT_GE(listener, 0);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> streamed{0};
    std::atomic<int> titleRequests{0};
    std::mutex requestsMutex;
    std::vector<std::string> requests;
    std::vector<std::thread> peers;
    // Every request is answered with success, except the title updates, which are read and
    // left unanswered; what follows a source's request is counted as the stream.
    std::thread server([&] {
        while (!stop.load()) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int peer = accept(listener, nullptr, nullptr);
            if (peer < 0) {
                continue;
            }
            peers.emplace_back([&, peer] {
                timeval tv{0, 100000};
                setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                std::string head;
                char buffer[4096];
                bool streaming = false;
                while (!stop.load()) {
                    const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        break;
                    }
                    if (n < 0) {
                        continue;
                    }
                    if (streaming) {
                        streamed += static_cast<std::size_t>(n);
                        continue;
                    }
                    head.append(buffer, static_cast<std::size_t>(n));
                    const std::size_t end = head.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        continue;
                    }
                    {
                        std::lock_guard lock(requestsMutex);
                        requests.push_back(head.substr(0, head.find("\r\n")));
                    }
                    if (head.starts_with("GET /admin/metadata")) {
                        ++titleRequests;
                        continue; // read on, never answer
                    }
                    const std::string yes = "HTTP/1.0 200 OK\r\n\r\n";
                    send(peer, yes.data(), yes.size(), MSG_NOSIGNAL);
                    streaming = head.starts_with("SOURCE ") || head.starts_with("PUT ");
                    if (streaming) {
                        streamed += head.size() - end - 4;
                    }
                    head.clear();
                    if (!streaming) {
                        break;
                    }
                }
                close(peer);
            });
        }
    });
    const auto requestLines = [&] {
        std::lock_guard lock(requestsMutex);
        return ::testing::PrintToString(requests);
    };

    encoder->SetPort(port);
    encoder->Connect();
    ASSERT_TRUE(WaitFor([&] { return encoder->GetState() == esConnected; }))
        << ::testing::PrintToString(LogTexts(lcError)) << requestLines();
    auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
    item->SetTitle("Never Answered");
    logger->StartLog(Ref<IPlaylistItem>(item));
    audio.Instance().WaitUntilIdle();
    EXPECT_TRUE(WaitFor([&] { return titleRequests.load() >= 1; })) << requestLines();
    // A second of the stream at 128 kbit/s arrives while the update waits.
    const std::size_t before = streamed.load();
    EXPECT_TRUE(WaitFor([&] { return streamed.load() >= before + 16000; })) << streamed.load() - before;
    EXPECT_EQ(encoder->GetState(), esConnected);
    EXPECT_EQ(Query<TBassStreamingEncoder>(encoder)->CurrentTitle(), "Never Answered");
    // The update still waiting is given up with the connection.
    encoder->Disconnect();
    EXPECT_EQ(encoder->GetState(), esDisconnected);
    {
        std::lock_guard lock(requestsMutex);
        for (const std::string& request : requests) {
            if (request.starts_with("GET /admin/metadata")) {
                EXPECT_TRUE(request.starts_with("GET /admin/metadata?mode=updinfo&mount=%2Flive&song="))
                    << request;
                EXPECT_EQ(request.find("hackme"), std::string::npos) << request;
            }
        }
    }
    stop = true;
    server.join();
    for (std::thread& t : peers) {
        t.join();
    }
    close(listener);
}

// Disconnect and Connect again while an attempt waits for a quiet server: the old attempt gives
// up its handshake, and a new one follows at once, not after the connect delay.
TEST_F(StreamingTest, ConnectAgainWhileAnAttemptIsUnderWayStartsAFreshAttempt) {
    int port = 0;
    const int listener = QuietServer(port);
    ASSERT_GE(listener, 0);
    encoder->SetPort(port);
    // Far beyond the waits below: a new attempt left to the delay would never come.
    encoder->SetConnectDelay(600);
    encoder->SetReconnectDelay(600);
    // Hang detectors only.
    timeval tv{60, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    encoder->Connect();
    const int first = accept(listener, nullptr, nullptr);
    ASSERT_GE(first, 0);
    encoder->Disconnect();
    encoder->Connect();
    EXPECT_EQ(encoder->GetState(), esConnecting);
    // The first attempt gives up without an answer from the server, and the second one comes.
    const int second = accept(listener, nullptr, nullptr);
    EXPECT_GE(second, 0) << "no second attempt";
    EXPECT_EQ(encoder->GetState(), esConnecting);
    encoder->Disconnect();
    close(first);
    close(second);
    close(listener);
}

TEST_F(StreamingTest, AnEncoderThatCannotStartIsLoggedAndRetriedWhileTheProgramRuns) {
    // Neither a missing encoder program nor a sample rate of 0 may take the program down: each
    // attempt logs why it failed, and the next one follows after the connect delay.
    struct TCase {
        const char* name;
        bool emptyPath;
        int sampleRate;
        const char* logged;
    };
    const TTempDir noPrograms;
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    for (const TCase& c : {TCase{"no lame on PATH", true, 44100, "Error starting encoding process \"lame -r -s 44100 "},
                           TCase{"rate 0", false, 0, "Error starting encoding process \"lame -r -s 0 "}}) {
        SCOPED_TRACE(c.name);
        if (c.emptyPath) {
            setenv("PATH", noPrograms.Path().c_str(), 1);
        }
        encoder->SetSampleRate(c.sampleRate);
        encoder->SetConnectDelay(1);
        encoder->Connect();
        const auto giveUp = std::chrono::steady_clock::now() + 60s; // a hang guard only
        auto failures = [&] {
            int n = 0;
            for (const std::string& t : LogTexts(lcError)) {
                n += t.rfind(c.logged, 0) == 0 ? 1 : 0;
            }
            return n;
        };
        while (failures() < 2 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        setenv("PATH", path.c_str(), 1);
        EXPECT_GE(failures(), 2);
        EXPECT_EQ(encoder->GetState(), esConnecting);
        encoder->Disconnect();
        EXPECT_EQ(encoder->GetState(), esDisconnected);
    }
}

TEST_F(StreamingTest, LinkOnAirAndLocalOutput) {
    encoder->SetOptions(TEncoderOptions{1u << eoLinkOnAir});
    encoder->SetPort(1); // nothing listens: attempts fail, the state stays connecting
    Ref<TBassStreamingEncoder> object = Query<TBassStreamingEncoder>(encoder);
    auto post = [&](bool on) {
        audio.Instance().GetMessageDispatcher()->PostMessage(object->MessageQueue()->GetHandle(),
                                                             MakeMessage("INSTANCE_ONAIRCHANGE", {TVariant(on)}, 0));
        audio.Instance().WaitUntilIdle();
    };
    post(true);
    EXPECT_EQ(encoder->GetState(), esConnecting);
    post(false);
    EXPECT_EQ(encoder->GetState(), esDisconnected);
    encoder->SetOptions(TEncoderOptions{});
    post(true);
    EXPECT_EQ(encoder->GetState(), esDisconnected);

    encoder->SetLocalOutput(false);
    EXPECT_FALSE(encoder->GetLocalOutput());
    EXPECT_EQ(Query<IBassMixer>(encoder)->GetHandle()->outputVolume(), 0.0f);
    encoder->SetLocalOutput(true);
    EXPECT_EQ(Query<IBassMixer>(encoder)->GetHandle()->outputVolume(), 1.0f);
}

// The six actions: registered in order, saved and loaded, and run on the encoder found
// through the module list.
TEST_F(StreamingTest, EncoderActionsRunAndRoundTripTheirXML) {
    IInstanceData& instance = audio.Instance();
    std::vector<std::string> ids;
    for (const Ref<IFactoryClass>& cls : audio.Instance().Factory().GetClasses(FactoryCategory::IAction)) {
        ids.push_back(cls->GetClassID());
        EXPECT_EQ(cls->GetClassCategory(), "Encoder");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"EncoderConnect", "EncoderDisconnect", "EncoderLiveFeedEnable",
                                             "EncoderLiveFeedDisable", "EncoderLocalOutputEnable",
                                             "EncoderLocalOutputDisable"}));
    auto action = [&](const std::string& id) {
        return Query<IAction>(
            CreateObjectByClassID(&instance, audio.Instance().Factory().GetClasses(FactoryCategory::IAction), id));
    };
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        Ref<IAction> a = action(id);
        ASSERT_TRUE(a);
        a->SetTitle("Stream <on> & off");
        a->SetTimeOffset(-5);
        a->SetPlaylist(1);
        const std::string xml = a->GetXML();
        EXPECT_NE(xml.find("Class=\"" + id + "\""), std::string::npos) << xml;
        Ref<IXMLElement> element = ParseXMLDocument(xml)->GetDocumentElement();
        Ref<IAction> back = action(element->GetAttribute("Class"));
        back->LoadFromXML(Ref<IXMLNode>(element));
        EXPECT_EQ(back->GetXML(), xml);
        EXPECT_EQ(back->GetTitle(), "Stream <on> & off");
    }

    // Without the streaming module among the modules.
    try {
        action("EncoderConnect")->Execute(0, 0);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "BassStreaming module not found.");
    }
    auto modules = MakeRef<TModuleList>();
    modules->Add(Ref<IModule>(module.get()));
    modules->Add(Ref<IModule>(streaming.get()));
    audio.Instance().SetModules(Ref<IModuleList>(modules.get()));
    encoder->SetPort(1); // nothing listens there
    action("EncoderConnect")->Execute(0, 0);
    EXPECT_EQ(encoder->GetState(), esConnecting);
    action("EncoderDisconnect")->Execute(0, 0);
    EXPECT_EQ(encoder->GetState(), esDisconnected);
    action("EncoderLocalOutputDisable")->Execute(0, 0);
    EXPECT_FALSE(encoder->GetLocalOutput());
    action("EncoderLocalOutputEnable")->Execute(0, 0);
    EXPECT_TRUE(encoder->GetLocalOutput());
    action("EncoderLiveFeedEnable")->Execute(0, 0);
    EXPECT_TRUE(encoder->GetLiveFeed());
    action("EncoderLiveFeedDisable")->Execute(0, 0);
    EXPECT_FALSE(encoder->GetLiveFeed());
    audio.Instance().SetModules(nullptr);
}

} // namespace
} // namespace ondavera::test
