/*
 * Tests the settings pages for auto cue, mixdown and the streaming encoder, and the encoder's
 * status window, through their models without a visible window. Settings are written to the test
 * instance's configuration, a module is loaded on them, and a page or window model built on the
 * instance must show them. Edits stay in the page until ApplySettings; the auto cue and encoder
 * pages pass them to their module and write the configuration in SaveSettings, while the mixdown
 * page writes it in ApplySettings itself. The window tests also pump a queue by hand, because
 * encoder changes reach the display through it. One test streams a tone to a local icecast2 to see
 * the level bars move.
 */
#include "audio/audio_fixtures.h"

#include "audio/config/auto_cue_page.h"
#include "audio/config/mixdown_page.h"
#include "audio/config/streaming_page.h"
#include "audio/config/streaming_status.h"
#include "audio/layer/encoder_process.h"
#include "audio/streaming/streaming_module.h"
#include "core/instance/module.h"
#include "core/object/ui_executor.h"
#include "playlist/files/file_import.h"
#include "playlist/items/file_item.h"
#include "playlist/sources/audio_source.h"

#include <sndfile.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

// TTimeValue counts in steps of 100 ns, so 5 * Second is a time of five seconds.
constexpr std::int64_t Second = 10'000'000;

// Makes one TCP connection to the loopback port and closes it without sending anything. True means
// that a server is listening there, which is how TIcecastPeer::Start sees that its server is up.
bool CanConnect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// icecast2 on a free loopback port, started and stopped by its process id. It drops to "nobody"
// when started as root, so its folder is open to all.
class TIcecastPeer {
public:
    // Picks the port and writes the server's configuration, but starts nothing; that is left to
    // Start. The port in the address is zero at the bind, so the system picks a free one and
    // getsockname reads it back. The socket is closed again because the server has to bind that
    // port itself.
    explicit TIcecastPeer(const std::filesystem::path& folder) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        port_ = ntohs(a.sin_port);
        std::filesystem::create_directories(folder / "log");
        // The permissions are set after the folders exist, since the rights they are created with
        // depend on the umask. Both need them: the server reads its configuration from one and
        // writes its log in the other.
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        std::filesystem::permissions(folder / "log", std::filesystem::perms::all);
        config_ = folder / "icecast.xml";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Start can hand its path to the server. The changeowner element is
        // written only when running as root, as only root can switch to another user.
        std::ofstream(config_)
            << "<icecast><limits><sources>2</sources></limits><authentication><source-password>hackme"
               "</source-password><admin-password>adminpw</admin-password></authentication>"
               "<hostname>127.0.0.1</hostname><listen-socket><port>"
            << port_ << "</port><bind-address>127.0.0.1</bind-address></listen-socket><paths><logdir>"
            << (folder / "log").string()
            << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin"
               "</adminroot></paths><logging><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>"
               "<security><chroot>0</chroot>"
            << (getuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
            << "</security></icecast>";
    }
    // The process is null when Start was not called or could not launch the program, hence the
    // check.
    ~TIcecastPeer() {
        if (process_) {
            process_->kill();
        }
    }
    // Answers once the server takes connections, at most 20 s.
    bool Start() {
        auto p = oa::EncoderProcess::start({"icecast2", "-c", config_.string()}, {});
        if (!p) {
            return false;
        }
        // Stored before the wait for the port, so that the destructor also ends a server that was
        // launched but never took a connection.
        process_ = std::move(*p);
        for (int i = 0; i < 1000; ++i) {
            if (CanConnect(port_)) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    int Port() const { return port_; }

private:
    int port_ = 0;
    std::filesystem::path config_;
    std::unique_ptr<oa::EncoderProcess> process_;
};

// An instance whose module list holds the modules a test loads.
class ModulePagesTest : public ::testing::Test {
protected:
    // The list starts empty and the tests add the modules they need. The auto cue page, the
    // encoder page and the tool window look for their module through the instance and throw
    // EOndavera when it is not there.
    void SetUp() override {
        modules = MakeRef<TModuleList>();
        audio.Instance().SetModules(Ref<IModuleList>(modules));
    }
    // The streaming module is finalized while the instance still has its module list; only then is
    // the list taken away. Tests that did not call LoadStreaming have nothing to finalize.
    void TearDown() override {
        if (streaming) {
            streaming->Finalize();
        }
        audio.Instance().SetModules(nullptr);
    }
    // Returns the module initialized but not in the list, so the caller decides whether pages can
    // find it. A test can thus load a second one on the saved settings while the pages go on using
    // the first.
    Ref<TAutoCueModule> LoadAutoCue() {
        auto module = MakeRef<TAutoCueModule>(&audio.Instance());
        module->Initialize();
        return module;
    }
    // The BASS module on two cards, then the streaming module.
    void LoadStreaming() {
        bass = audio.LoadModule(std::make_unique<TFakeOutputHost>(
            std::vector<TFakeOutputHost::TSpec>{{"Card A", 2}, {"Card B", 4}}));
        streaming = MakeRef<TBassStreamingModule>(&audio.Instance());
        streaming->Initialize();
        // Without this entry in the list the encoder page and the tool window would not find the
        // module. Tests write the encoder's settings to the configuration before they call
        // LoadStreaming.
        modules->Add(Ref<IModule>(static_cast<IModule*>(streaming.get())));
    }
    // Reads the raw text of a setting. The default "(none)" tells a key that was erased or never
    // written from one that holds an empty string.
    std::string Stored(const std::string& category, const std::string& section, const std::string& key) {
        return audio.Config().ReadString(category, section, key, "(none)");
    }

    // Declared first and so destroyed last: the references below are released while the instance
    // they were made on still exists.
    TAudioInstance audio;
    Ref<TModuleList> modules;
    Ref<TBassAudioModule> bass;
    // Null unless LoadStreaming ran; TearDown relies on that.
    Ref<TBassStreamingModule> streaming;
};

// Follows the settings in a full circle: out-of-range values in the configuration, the module, the
// page, edits, apply, save, and at last a second module that must come up equal to the first.
TEST_F(ModulePagesTest, AutoCuePageShowsTheModuleAppliesOnSaveAndIsReadBack) {
    // The fixture's list is still empty here, so there is no module for the page to show.
    EXPECT_THROW(TAutoCueConfigPageModel{audio.Instance()}, EOndavera);
    IConfiguration& config = audio.Config();
    config.WriteString("autocue", "Threshold", "CueIn", "-999");
    config.WriteString("autocue", "Threshold", "FadeOut", "-30.7");
    config.WriteOnOff("autocue", "Enabled", "CueOut", false);
    config.WriteInteger("autocue", "Options", "MaxFadeLength", 40000);
    Ref<TAutoCueModule> module = LoadAutoCue();
    modules->Add(Ref<IModule>(static_cast<IModule*>(module.get())));

    TAutoCueConfigPageModel page(audio.Instance());
    EXPECT_EQ(page.GetPagePath(), "Modules\\Auto Cue");
    const TAutoCueRowInfo cueIn = TAutoCueConfigPageModel::Row(acrCueIn);
    EXPECT_EQ(cueIn.caption, "Automatically determine Cue In for new items");
    EXPECT_EQ(cueIn.unit, "dB");
    EXPECT_EQ(TAutoCueConfigPageModel::Row(acrCueOut).caption,
              "Automatically determine Cue Out for new items");
    const TAutoCueRowInfo limit = TAutoCueConfigPageModel::Row(acrMaxFadeLength);
    EXPECT_EQ(limit.caption, "Limit time between Fade Out and Cue Out");
    EXPECT_EQ(limit.unit, "sec");
    EXPECT_EQ(limit.range.max, 32767);
    // The up-downs keep their ranges: -999 dB shows as -255, 40000 s as 32767.
    EXPECT_TRUE(page.GetChecked(acrCueIn));
    EXPECT_EQ(page.GetPosition(acrCueIn), -255);
    // The stored "-30.7" is cut toward zero, not rounded to -31. The module itself already holds
    // -30, as the check before ApplySettings shows.
    EXPECT_EQ(page.GetPosition(acrFadeOut), -30);
    EXPECT_FALSE(page.GetChecked(acrCueOut));
    // No CueOut threshold was written, so this is the default. It is shown even though the box is
    // unticked.
    EXPECT_EQ(page.GetPosition(acrCueOut), -200);
    EXPECT_TRUE(page.GetChecked(acrMaxFadeLength));
    EXPECT_EQ(page.GetPosition(acrMaxFadeLength), 32767);

    page.SetPosition(acrFadeOut, 10);
    // The range of this row ends at 0, so 10 is cut down to it as soon as it is set.
    EXPECT_EQ(page.GetPosition(acrFadeOut), 0);
    page.SetPosition(acrFadeOut, -24);
    page.SetChecked(acrCueOut, true);
    page.SetPosition(acrMaxFadeLength, 5);
    page.SetChecked(acrMaxFadeLength, false);
    // Nothing reaches the module before the dialog saves.
    EXPECT_EQ(module->GetThreshold(ptFadeOut), -30);
    EXPECT_FALSE(module->GetEnabled(ptCueOut));
    page.ApplySettings();
    EXPECT_EQ(module->GetThreshold(ptFadeOut), -24);
    // The CueIn row was not edited, yet it is applied as well: the module gets the limited -255
    // that the page showed, not the -999 from the configuration.
    EXPECT_EQ(module->GetThreshold(ptCueIn), -255);
    EXPECT_TRUE(module->GetEnabled(ptCueOut));
    // An unticked limit is no limit, whatever the up-down shows.
    EXPECT_EQ(module->GetMaxFadeLength().count(), 0);
    // The 5 entered earlier stayed in the up-down while the box was unticked, so ticking the box
    // is enough to bring the limit back as five seconds.
    page.SetChecked(acrMaxFadeLength, true);
    page.ApplySettings();
    EXPECT_EQ(module->GetMaxFadeLength().count(), 5 * Second);

    page.SaveSettings();
    EXPECT_EQ(Stored("autocue", "Enabled", "CueOut"), "on");
    EXPECT_EQ(Stored("autocue", "Threshold", "FadeOut"), "-24");
    EXPECT_EQ(Stored("autocue", "Threshold", "CueIn"), "-255");
    EXPECT_EQ(Stored("autocue", "Options", "MaxFadeLength"), "5");
    // A module started on the saved settings holds what the page applied.
    Ref<TAutoCueModule> again = LoadAutoCue();
    for (TCuePositionType type : {ptCueIn, ptFadeOut, ptCueOut}) {
        EXPECT_EQ(again->GetEnabled(type), module->GetEnabled(type)) << type;
        EXPECT_EQ(again->GetThreshold(type), module->GetThreshold(type)) << type;
    }
    EXPECT_EQ(again->GetMaxFadeLength(), module->GetMaxFadeLength());

    // A limit is shown in whole seconds, cut; no limit leaves the box unticked.
    module->SetMaxFadeLength(TTimeValue{59 * Second / 10});
    // 59 * Second / 10 is 5.9 s and must show as 5. The new page reads the first module, because
    // the second one was never added to the list.
    EXPECT_EQ(TAutoCueConfigPageModel(audio.Instance()).GetPosition(acrMaxFadeLength), 5);
    module->SetMaxFadeLength(TTimeValue{0});
    EXPECT_FALSE(TAutoCueConfigPageModel(audio.Instance()).GetChecked(acrMaxFadeLength));
}

// OK depends on each of the three texts being non-empty and on nothing more: a single space counts
// as a value, as the last case shows.
TEST_F(ModulePagesTest, MixdownProfileDialogAcceptsOnlyAllThreeValues) {
    TMixdownProfileFormModel form;
    EXPECT_EQ(form.GetCaption(), "Edit Mixdown Settings");
    struct TCase {
        TMixdownProfile values;
        bool ok;
    };
    for (const TCase& c :
         {TCase{{"", "", ""}, false}, TCase{{"MP3", "", ""}, false}, TCase{{"MP3", "mp3", ""}, false},
          TCase{{"", "mp3", "lame - $FILENAME"}, false}, TCase{{"MP3", "", "lame - $FILENAME"}, false},
          TCase{{"MP3", "mp3", "lame - $FILENAME"}, true}, TCase{{" ", " ", " "}, true}}) {
        form.SetValues(c.values);
        EXPECT_EQ(form.GetOKEnabled(), c.ok)
            << c.values.name << "|" << c.values.extension << "|" << c.values.commandLine;
    }
    // The last case left a space in each field, so clearing this one must be what turns OK off. It
    // also shows that a single setter updates the state, not just SetValues.
    form.SetCommandLine("");
    EXPECT_FALSE(form.GetOKEnabled());
}

// The page works on its own copy of the rows. ApplySettings numbers them anew from Profile0 and
// erases what is left over from a longer list, since a stale section right behind the last row
// would be read as one more profile.
TEST_F(ModulePagesTest, MixdownPageEditsTheProfilesAndWritesThemBackWithoutGaps) {
    IConfiguration& config = audio.Config();
    // Writes a section directly, past the page, so that the test can leave a gap in the numbering.
    auto write = [&](int n, const std::string& name, const std::string& ext, const std::string& cmd) {
        const std::string section = "Profile" + std::to_string(n);
        config.WriteString("mixdown", section, "Name", name);
        config.WriteString("mixdown", section, "Extension", ext);
        config.WriteString("mixdown", section, "Commandline", cmd);
    };
    write(0, "MP3", "mp3", "lame --quiet - $FILENAME");
    write(1, "", "x", "x");
    // Complete in itself, but it stands behind the nameless Profile1 and is therefore not read.
    // Applying three rows later overwrites both sections.
    write(2, "Ogg", "ogg", "oggenc -o $FILENAME -");
    // The list ends at the first profile without a name.
    const std::vector<TMixdownProfile> mp3 = {{"MP3", "mp3", "lame --quiet - $FILENAME"}};
    EXPECT_EQ(ReadMixdownProfiles(config), mp3);
    TMixdownConfigPageModel page(audio.Instance());
    EXPECT_EQ(page.GetPagePath(), "Modules\\Mixdown");
    EXPECT_EQ(page.GetColumns(), (std::vector<std::string>{"Name", "Ext.", "Command line"}));
    EXPECT_EQ(page.GetRows(), mp3);

    // Edit, copy and delete need a selected row.
    EXPECT_FALSE(page.GetEditEnabled());
    // A refused call must not touch the rows: after the one accepted copy below there are exactly
    // two.
    EXPECT_FALSE(page.Copy());
    EXPECT_FALSE(page.Edit(page.EditForm()));
    page.SelectRow(0, true);
    EXPECT_TRUE(page.GetEditEnabled());
    EXPECT_TRUE(page.Copy());
    ASSERT_EQ(page.GetRows().size(), 2u);
    EXPECT_EQ(page.GetRows()[1], (TMixdownProfile{"Copy of MP3", "mp3", "lame --quiet - $FILENAME"}));

    TMixdownProfileFormModel form = page.AddForm();
    EXPECT_FALSE(form.GetOKEnabled());
    // The page checks the form again itself, so an incomplete one adds no row even if the caller
    // did not look at GetOKEnabled.
    EXPECT_FALSE(page.Add(form));
    form.SetValues({"FLAC", "flac", "flac -o $FILENAME -"});
    EXPECT_TRUE(page.Add(form));
    form = page.EditForm();
    // Row 0 is still the selected one after Copy and Add, so the form holds the original profile
    // and not one of the new rows.
    EXPECT_EQ(form.GetValues(), mp3[0]);
    form.SetCommandLine("lame -b 320 - $FILENAME");
    EXPECT_TRUE(page.Edit(form));
    form.SetName("");
    // Refused for the empty name. The row keeps the command line from the edit before, as the
    // comparison with the three expected rows shows.
    EXPECT_FALSE(page.Edit(form));
    const std::vector<TMixdownProfile> three = {{"MP3", "mp3", "lame -b 320 - $FILENAME"},
                                                {"Copy of MP3", "mp3", "lame --quiet - $FILENAME"},
                                                {"FLAC", "flac", "flac -o $FILENAME -"}};
    EXPECT_EQ(page.GetRows(), three);

    // Nothing is written before the dialog saves; then the rows, and the list ends after them.
    EXPECT_EQ(ReadMixdownProfiles(config), mp3);
    page.ApplySettings();
    EXPECT_EQ(ReadMixdownProfiles(config), three);
    EXPECT_EQ(Stored("mixdown", "Profile3", "Name"), "(none)");

    // Deleting the last of three: Profile0 and Profile1 are written, Profile2 is erased.
    page.SelectRow(0, false);
    page.SelectRow(2, true);
    page.Delete();
    // Delete leaves nothing selected, so no row that moved up into the freed place can be edited
    // or deleted by accident.
    EXPECT_FALSE(page.GetEditEnabled());
    page.ApplySettings();
    EXPECT_EQ(ReadMixdownProfiles(config), (std::vector<TMixdownProfile>{three[0], three[1]}));
    EXPECT_EQ(Stored("mixdown", "Profile2", "Name"), "(none)");
    EXPECT_EQ(Stored("mixdown", "Profile2", "Commandline"), "(none)");

    // Several rows at once.
    page.SelectRow(0, true);
    page.SelectRow(1, true);
    page.Delete();
    EXPECT_TRUE(page.GetRows().empty());
    page.ApplySettings();
    EXPECT_TRUE(ReadMixdownProfiles(config).empty());
}

// Stored values that do not fit the controls are limited or replaced by a default when shown. An
// apply must then either convert each number and set the whole encoder, or throw and leave the
// encoder as it was.
TEST_F(ModulePagesTest, EncoderPageShowsConvertsAndAppliesAllOrNothing) {
    EXPECT_THROW(TBassStreamingConfigPageModel(audio.Instance(), {}), EOndavera);
    IConfiguration& config = audio.Config();
    config.WriteString("encoder", "Server", "Hostname", "stream.example");
    config.WritePassword("encoder", "Server", "Password", "hackme");
    config.WriteString("encoder", "Format", "Format", "OGG");
    config.WriteInteger("encoder", "Format", "Bitrate", 100);
    config.WriteString("encoder", "Format", "Mode", "mono");
    config.WriteInteger("encoder", "Playback", "Device", 2);
    config.WriteInteger("encoder", "Playback", "Speakers", 1);
    config.WriteInteger("encoder", "Record", "Device", 5);
    config.WriteInteger("encoder", "Options", "ConnectDelay", 0);
    config.WriteInteger("encoder", "Options", "ReconnectDelay", 500);
    config.WriteOnOff("encoder", "Options", "LinkOnAir", true);
    LoadStreaming();

    TBassStreamingConfigPageModel page(audio.Instance(), {"Line in", "Microphone"});
    EXPECT_EQ(page.GetPagePath(), "Modules\\Encoder");
    EXPECT_EQ(page.GetFormatEntries(), (std::vector<std::string>{"MP3", "Ogg Vorbis"}));
    EXPECT_EQ(page.GetModeEntries(), (std::vector<std::string>{"mono", "stereo"}));
    EXPECT_EQ(page.GetBitrateEntries().size(), 14u);
    EXPECT_EQ(page.GetOptionEntries(), std::vector<std::string>{"Link connection to on-air status"});
    const std::vector<TValueEntry>& outputs = page.GetPlaybackDeviceEntries();
    ASSERT_GE(outputs.size(), 3u);
    EXPECT_EQ(outputs[0], (TValueEntry{"No local output", 0}));
    // An entry's value holds the device in the upper 16 bits and the speakers in the lower 16.
    // Device 1 with speakers 0 gives 65536; the stored device 2 with speakers 1 gives 2 * 65536 +
    // 1 = 131073, the entry expected to be selected below.
    EXPECT_EQ(outputs[1].value, 65536u);

    const TStreamingPageControls& shown = page.Controls();
    EXPECT_EQ(shown.hostname, "stream.example");
    EXPECT_EQ(shown.port, "8000");
    EXPECT_EQ(shown.password, "hackme");
    EXPECT_EQ(shown.format, 0);     // only exactly "ogg" is Ogg Vorbis
    EXPECT_EQ(shown.bitrate, "32"); // 100 is not in the list
    EXPECT_EQ(shown.sampleRate, "44100");
    EXPECT_EQ(shown.mode, 0);
    EXPECT_EQ(shown.logFormat, "%a - %b");
    EXPECT_EQ(shown.recordDevice, 1); // limited to the last entry
    // Checked with ASSERT because the value is used as an index on the next line, and -1 stands
    // for no selection.
    ASSERT_GE(shown.playbackDevice, 0);
    EXPECT_EQ(outputs[static_cast<std::size_t>(shown.playbackDevice)].value, 131073u);
    // The stored 0 and 500 lie outside the range of 1 to 240 and are shown as its nearest end.
    EXPECT_EQ(shown.connectDelay, 1);
    EXPECT_EQ(shown.reconnectDelay, 240);
    EXPECT_EQ(shown.options, std::vector<bool>{true});

    Ref<IBassStreamingEncoder> encoder = page.Encoder();
    // A reference to the page's own controls, so the assignments below are the user's edits. The
    // reference `shown` sees them too.
    TStreamingPageControls& c = page.Controls();
    c.hostname = "127.0.0.1";
    c.mount = "live";
    c.title = "Station";
    c.format = 1;
    c.mode = 1;
    c.playbackDevice = 0;
    c.recordDevice = 0;
    c.options = {false};
    // A number that does not convert stops the apply before anything is set.
    struct TBad {
        // A pointer to a member lets one loop spoil a different text field in each round.
        std::string TStreamingPageControls::*field;
        const char* text;
    };
    for (const TBad& bad :
         {TBad{&TStreamingPageControls::port, "80x"}, TBad{&TStreamingPageControls::bitrate, ""},
          TBad{&TStreamingPageControls::sampleRate, "44.1"}, TBad{&TStreamingPageControls::sampleRate, "0"},
          TBad{&TStreamingPageControls::sampleRate, "-8000"}}) {
        // The good text is put back after the attempt, so each round has exactly one bad field and
        // the message can only be about that one.
        const std::string kept = c.*bad.field;
        c.*bad.field = bad.text;
        // "0" and "-8000" do convert to integers but are no usable rate, so they get their own
        // message. "44.1" already fails as an integer.
        const bool rate = bad.field == &TStreamingPageControls::sampleRate && std::string(bad.text) != "44.1";
        try {
            page.ApplySettings();
            ADD_FAILURE() << "applied " << bad.text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad.text) +
                                                 (rate ? "' is not a valid sample rate" : "' is not a valid integer value"));
        }
        c.*bad.field = kept;
        // The controls already hold another host, format and device. If the apply had set anything
        // before it met the bad number, one of these old values would be gone.
        EXPECT_EQ(encoder->GetHostname(), "stream.example");
        EXPECT_EQ(encoder->GetFormat(), 0);
        EXPECT_EQ(encoder->GetPlaybackDevice(), 2);
    }
    c.port = "8010";
    page.ApplySettings();
    EXPECT_EQ(encoder->GetHostname(), "127.0.0.1");
    EXPECT_EQ(encoder->GetPort(), 8010);
    EXPECT_EQ(encoder->GetMount(), "live");
    EXPECT_EQ(encoder->GetTitle(), "Station");
    // The page could not show the stored 100 and fell back to 32, and that is now applied although
    // the field was not edited.
    EXPECT_EQ(encoder->GetBitrate(), 32);
    EXPECT_EQ(encoder->GetFormat(), 1);
    EXPECT_EQ(encoder->GetMode(), 1);
    EXPECT_EQ(encoder->GetPlaybackDevice(), 0);
    // The entry for no local output has the value 0, which resets the speakers along with the
    // device; the stored 1 does not survive.
    EXPECT_EQ(encoder->GetPlaybackSpeakers(), 0);
    EXPECT_EQ(encoder->GetRecordDevice(), 0);
    EXPECT_EQ(encoder->GetConnectDelay(), 1);
    EXPECT_EQ(encoder->GetReconnectDelay(), 240);
    EXPECT_FALSE(encoder->GetOptions().Contains(eoLinkOnAir));

    page.SaveSettings();
    EXPECT_EQ(Stored("encoder", "Server", "Hostname"), "127.0.0.1");
    EXPECT_EQ(Stored("encoder", "Server", "Port"), "8010");
    EXPECT_EQ(audio.Config().ReadPassword("encoder", "Server", "Password", ""), "hackme");
    // WritePassword does not store the plain text: ReadPassword gives the password back, but the
    // raw setting differs from it.
    EXPECT_NE(Stored("encoder", "Server", "Password"), "hackme");
    EXPECT_EQ(Stored("encoder", "Stream", "Title"), "Station");
    EXPECT_EQ(Stored("encoder", "Stream", "LogFormat"), "%a - %b");
    EXPECT_EQ(Stored("encoder", "Format", "Format"), "ogg");
    EXPECT_EQ(Stored("encoder", "Format", "Bitrate"), "32");
    EXPECT_EQ(Stored("encoder", "Format", "SampleRate"), "44100");
    EXPECT_EQ(Stored("encoder", "Format", "Mode"), "stereo");
    EXPECT_EQ(Stored("encoder", "Playback", "Device"), "0");
    EXPECT_EQ(Stored("encoder", "Playback", "Speakers"), "0");
    EXPECT_EQ(Stored("encoder", "Record", "Device"), "0");
    EXPECT_EQ(Stored("encoder", "Options", "ConnectDelay"), "1");
    EXPECT_EQ(Stored("encoder", "Options", "ReconnectDelay"), "240");
    EXPECT_EQ(Stored("encoder", "Options", "LinkOnAir"), "off");

    // A new page shows what was applied; with no record device nothing is selected.
    TBassStreamingConfigPageModel again(audio.Instance(), {});
    EXPECT_EQ(again.Controls().format, 1);
    EXPECT_EQ(again.Controls().playbackDevice, 0);
    // The encoder's record device is 0, but with an empty device list there is no entry to select.
    EXPECT_EQ(again.Controls().recordDevice, -1);
}

// Needs neither an instance nor a module: EncoderStateDisplay maps a state to its texts and
// picture, and TLevelBars is stepped with levels given by hand.
TEST(EncoderStatus, StatesAndLevelBars) {
    struct TState {
        TEncoderState state;
        TEncoderStateDisplay display;
    };
    for (const TState& s : {TState{esConnected, {"Online", "Disconnect", "encoder_state_connected"}},
                            TState{esConnecting, {"Connecting", "Cancel", "encoder_state_connecting"}},
                            TState{esDisconnected, {"Offline", "Connect", "encoder_state_disconnected"}}}) {
        const TEncoderStateDisplay d = EncoderStateDisplay(s.state);
        EXPECT_EQ(d.stateText, s.display.stateText) << s.state;
        EXPECT_EQ(d.connectButton, s.display.connectButton) << s.state;
        EXPECT_EQ(d.picture, s.display.picture) << s.state;
    }

    TLevelBars bars;
    // Up at once, each side from its own half of the level.
    bars.Step(0x8000u << 16 | 0x1000u, 500);
    EXPECT_EQ(bars.left, 0x1000);
    EXPECT_EQ(bars.right, 32768);
    // Down by 500 a tick: a full bar is empty after 66 ticks (0.66 s at 10 ms), never below 0.
    int ticks = 0;
    while (bars.right > 0) {
        bars.Step(0, 500);
        ++ticks;
        // Ends the test if the bar stops falling; the loop would otherwise never finish.
        ASSERT_LE(ticks, 100);
    }
    // 65 steps take 32500 off 32768, and the 66th takes the remaining 268 and stops at 0.
    EXPECT_EQ(ticks, 66);
    EXPECT_EQ(bars.left, 0);
    // A lower level than the falling bar does not pull it down faster.
    bars.Step(10000, 500);
    bars.Step(9000, 500);
    // The bar may fall from 10000 to 9500 at the lowest, and the new level of 9000 is below that,
    // so 9500 stays. The next level, 9800, is above the bar and is taken at once.
    EXPECT_EQ(bars.left, 9500);
    bars.Step(9800, 500);
    EXPECT_EQ(bars.left, 9800);
}

// The test thread is the window thread: it runs what the window queue was given.
class EncoderToolWindowTest : public ModulePagesTest {
protected:
    // The executor is in place before a test loads the streaming module or builds the tool window,
    // so their calls for the window thread land in this queue.
    void SetUp() override {
        ModulePagesTest::SetUp();
        SetUiExecutor(&window);
    }
    // Calls still queued are run while the modules exist. The executor is then unregistered before
    // the module is finalized, and before the `window` member it points to is destroyed.
    void TearDown() override {
        window.ProcessPending();
        SetUiExecutor(nullptr);
        ModulePagesTest::TearDown();
    }
    // Runs the window's calls until `done`, at most 20 s.
    bool WaitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (true) {
            // The queue has to be run in each round: this thread is the window thread, so the
            // display would not change if it only slept. The condition is tested before the time
            // limit, so a change that arrives at the last moment still counts.
            window.ProcessPending();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    THeadlessUiExecutor window;
};

TEST_F(EncoderToolWindowTest, FollowsTheEncoderAndItsButtonConnectsAndCancels) {
    EXPECT_THROW(TBassStreamingToolWindowModel{audio.Instance()}, EOndavera);
    // Nothing listens there: the encoder keeps trying, once a minute.
    audio.Config().WriteString("encoder", "Server", "Hostname", "127.0.0.1");
    audio.Config().WriteInteger("encoder", "Server", "Port", 1);
    audio.Config().WriteInteger("encoder", "Playback", "Device", 0);
    // The long delay keeps the encoder in the connecting state for as long as the test looks at
    // it.
    audio.Config().WriteInteger("encoder", "Options", "ConnectDelay", 60);
    LoadStreaming();
    auto tool = std::make_unique<TBassStreamingToolWindowModel>(audio.Instance());
    EXPECT_EQ(tool->GetClassID(), "BassStreamingStatus");
    EXPECT_EQ(tool->GetClassDescription(), "Streaming encoder status");
    EXPECT_EQ(TBassStreamingToolWindowModel::DefaultHeight, 126);
    int changes = 0;
    tool->SetOnDisplayChanged([&] { ++changes; });
    EXPECT_EQ(tool->GetDisplay().stateText, "Offline");
    EXPECT_EQ(tool->GetDisplay().connectButton, "Connect");
    EXPECT_FALSE(tool->GetLiveDown());
    tool->LevelTimer();
    EXPECT_EQ(tool->GetLevels().left, 0);

    Ref<IBassStreamingEncoder> encoder = tool->Encoder();
    // A change made elsewhere reaches the window through its queue.
    encoder->Connect();
    ASSERT_TRUE(WaitFor([&] { return tool->GetDisplay().stateText == "Connecting"; }));
    EXPECT_EQ(tool->GetDisplay().connectButton, "Cancel");
    EXPECT_EQ(tool->GetDisplay().picture, "encoder_state_connecting");
    EXPECT_GE(changes, 1);
    // While connecting the button cancels the attempts.
    tool->ConnectClick();
    // No queued calls are run between the click and these checks, so the display must be up to
    // date when ConnectClick returns, unlike after a change made elsewhere.
    EXPECT_EQ(encoder->GetState(), esDisconnected);
    EXPECT_EQ(tool->GetDisplay().stateText, "Offline");
    EXPECT_EQ(tool->GetDisplay().connectButton, "Connect");
    tool->LevelTimer();
    EXPECT_EQ(tool->GetLevels().right, 0);
    // And connects when disconnected.
    tool->ConnectClick();
    EXPECT_EQ(encoder->GetState(), esConnecting);
    EXPECT_EQ(tool->GetDisplay().stateText, "Connecting");
    tool->ConnectClick();
    EXPECT_EQ(encoder->GetState(), esDisconnected);

    // Once the window is gone its queue gets nothing more.
    tool.reset();
    // Clears what the earlier state changes left in the queue, so that the count below covers only
    // the connect and disconnect made after the window was destroyed.
    window.ProcessPending();
    encoder->Connect();
    encoder->Disconnect();
    EXPECT_EQ(window.ProcessPending(), 0);
}

// The same tone plays through three phases: before the connection the bars stay at 0, online they
// reach the level of the tone, and after the disconnect they fall although the source is still
// running.
TEST_F(EncoderToolWindowTest, LevelBarsShowTheStreamOnlyWhileOnline) {
    if (!std::filesystem::exists("/usr/bin/icecast2") || !std::filesystem::exists("/usr/bin/lame")) {
        GTEST_SKIP() << "icecast2 and lame are needed";
    }
    // Declared before the server so that it is destroyed after it: the process is killed before
    // its folder is removed.
    TTempDir iceDir;
    TIcecastPeer icecast(iceDir.Path());
    ASSERT_TRUE(icecast.Start());
    IConfiguration& config = audio.Config();
    config.WriteString("encoder", "Server", "Hostname", "127.0.0.1");
    config.WriteInteger("encoder", "Server", "Port", icecast.Port());
    config.WriteString("encoder", "Server", "Mount", "live");
    config.WritePassword("encoder", "Server", "Password", "hackme");
    config.WriteInteger("encoder", "Playback", "Device", 0);
    config.WriteInteger("encoder", "Options", "ConnectDelay", 1);
    RegisterFileItemClass(audio.Instance().Factory());
    InstallModelObjects();
    LoadStreaming();
    auto tool = std::make_unique<TBassStreamingToolWindowModel>(audio.Instance());

    // A 1 kHz tone, half scale on the left and a quarter on the right.
    constexpr int Rate = 44100;
    TTempDir dir;
    const auto path = dir.Path() / "tone.wav";
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(static_cast<std::size_t>(Rate) * 30 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The samples are interleaved, so i / 2 is the frame number: both channels get the same
        // point of the sine and differ only in their scale.
        const double s = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i / 2) / Rate);
        samples[i] = static_cast<float>((i % 2 == 0 ? 0.5 : 0.25) * s);
    }
    sf_writef_float(file, samples.data(), Rate * 30);
    sf_close(file);
    Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()));
    item->SetFilename(path.string());
    // The source is built on the encoder, which serves as an audio device here, so the tone goes
    // into the stream. Playback device 0 means that there is no local output.
    Ref<IAudioSource> source =
        Query<IAudioDevice>(tool->Encoder())->BuildFileSource(Ref<IPlaylistItem>(item), path.string());
    source->Start();

    // The tone plays, but the bars stay down until the stream is online.
    tool->LevelTimer();
    EXPECT_EQ(tool->GetLevels().left, 0);
    tool->ConnectClick();
    ASSERT_TRUE(WaitFor([&] { return tool->GetDisplay().stateText == "Online"; }));
    EXPECT_EQ(tool->GetDisplay().connectButton, "Disconnect");
    EXPECT_EQ(tool->GetDisplay().picture, "encoder_state_connected");
    EXPECT_TRUE(WaitFor([&] {
        // There is no running timer in the test, so each round of the wait makes one timer tick
        // itself.
        tool->LevelTimer();
        return tool->GetLevels().left > 16000 && tool->GetLevels().right > 8000;
    }));
    // Full scale is 32768, so the half-scale left channel peaks at 16384 and the quarter-scale
    // right one at 8192.
    EXPECT_NEAR(tool->GetLevels().left, 16384, 200);
    EXPECT_NEAR(tool->GetLevels().right, 8192, 200);

    // Offline the level no longer counts: the bars fall by 500 a tick.
    tool->ConnectClick();
    EXPECT_EQ(tool->GetDisplay().stateText, "Offline");
    // A copy, so that it keeps the old levels when the next tick changes the bars. Both are far
    // above 500, so a single tick takes off the full step.
    const TLevelBars before = tool->GetLevels();
    tool->LevelTimer();
    EXPECT_EQ(tool->GetLevels().left, before.left - 500);
    EXPECT_EQ(tool->GetLevels().right, before.right - 500);

    // The source was built on the encoder, so it is stopped and released before the window goes
    // and before TearDown finalizes the module.
    source->Stop();
    source = nullptr;
    tool.reset();
}

} // namespace
} // namespace ondavera::test
