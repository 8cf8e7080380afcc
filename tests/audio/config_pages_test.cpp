/*
 * Checks the models behind the audio settings pages: the BASS performance page, the version and
 * device information texts, and the device pages of the BASS and ASIO modules. The fixture puts
 * the modules into a module list on the instance and the page models find them there, so Load has
 * to come before a page can be built and before LoadASIO. The tests then act on a page and compare
 * three places: what the page shows, what the module or fake library behind it holds, and what is
 * stored in the settings.
 */
#include "audio/audio_fixtures.h"

#include "audio/config/asio_page.h"
#include "audio/config/bass_pages.h"
#include "audio_layer/jack_peer.h"

#include <cstdio>
#include <functional>

namespace ondavera::test {
namespace {

// The library side of the performance page: it keeps what it is given, except that it runs
// with a playback buffer of at least 10 ms, and it records the order of the calls.
class TFakeLibrary final : public IBassLibraryConfig {
public:
    int GetConfig(TBassConfigValue iValue) override { return values[iValue]; }
    void SetConfig(TBassConfigValue iValue, int iSetting) override {
        values[iValue] = iValue == bcvPlaybackBuffer ? std::max(iSetting, 10) : iSetting;
        // The log takes the value asked for, not the one kept: a playback buffer of 0 is logged as
        // 0 while GetConfig then gives 10.
        calls.push_back(TBassAudioConfigPageModel::Key(iValue) + "=" + std::to_string(iSetting));
    }
    // The first two start below the page's ranges, so the page has to bring -5 up to 0 and 1 up to
    // 5; the other two pass unchanged.
    std::array<int, BassConfigValueCount> values{-5, 1, 5000, 75};
    std::vector<std::string> calls;
};

// An instance with the BASS module on two fake cards (and the ASIO module when asked for) in its
// module list.
class ConfigPagesTest : public ::testing::Test {
protected:
    void Load(std::vector<TFakeOutputHost::TSpec> cards) {
        bass = audio.LoadModule(std::make_unique<TFakeOutputHost>(std::move(cards)));
        modules = MakeRef<TModuleList>();
        modules->Add(Ref<IModule>(bass.get()));
        audio.Instance().SetModules(Ref<IModuleList>(modules));
    }
    void LoadASIO(std::vector<std::string> servers) {
        asio = MakeRef<TBassASIOModule>(&audio.Instance(), oa::JackConfig{false, std::move(servers)});
        asio->Initialize();
        modules->Add(Ref<IModule>(asio.get()));
    }
    void TearDown() override {
        if (asio) {
            asio->Finalize();
        }
        audio.Instance().SetModules(nullptr);
    }
    std::string Stored(const std::string& section, const std::string& key) {
        // The default stands for a key that was never written, so a test can tell a missing value
        // from a stored one.
        return audio.Config().ReadString(ccBASS, section, key, "(none)");
    }

    // Declared first and so destroyed last: the ASIO module below is given a pointer to this
    // instance, which has to live longer.
    TAudioInstance audio;
    Ref<TBassAudioModule> bass;
    Ref<TModuleList> modules;
    Ref<TBassASIOModule> asio;
};

TEST_F(ConfigPagesTest, PerformanceArrowsApplyAtOnceTypingOnSave) {
    TFakeLibrary library;
    EXPECT_THROW(TBassAudioConfigPageModel(audio.Instance(), library), EOndavera);
    Load({{"Card", 2}});
    TBassAudioConfigPageModel page(audio.Instance(), library);
    EXPECT_EQ(page.GetPagePath(), "Modules\\Audio Engine");
    // The up-downs hold only values in their ranges: nothing negative reaches the library.
    EXPECT_EQ(page.GetPosition(bcvPlaybackBuffer), 0);
    EXPECT_EQ(page.GetPosition(bcvUpdatePeriod), 5);
    EXPECT_EQ(page.GetPosition(bcvNetworkBuffer), 5000);
    EXPECT_EQ(page.GetPosition(bcvNetworkPreBuffer), 75);

    page.SetPosition(bcvNetworkPreBuffer, 80);
    page.SetPosition(bcvUpdatePeriod, 9999);
    EXPECT_EQ(page.GetPosition(bcvUpdatePeriod), 500);
    EXPECT_TRUE(library.calls.empty());
    // One arrow sends all four, in the library's order.
    page.Click(bcvPlaybackBuffer, true);
    // One step up takes the playback buffer from 0 to 100. The typed 80 and the limited 500 go
    // along with it, so an arrow also applies what was typed in the other fields.
    EXPECT_EQ(library.calls, (std::vector<std::string>{"PlaybackBuffer=100", "NetworkBuffer=5000",
                                                       "NetworkPreBuffer=80", "UpdatePeriod=500"}));
    page.Click(bcvPlaybackBuffer, false);
    // The step up was 100, so one step down is enough to reach 0 and this second one has to stop
    // there.
    page.Click(bcvPlaybackBuffer, false);
    EXPECT_EQ(page.GetPosition(bcvPlaybackBuffer), 0);

    // Saved as the library runs, read back from it.
    page.ApplySettings();
    page.SaveSettings();
    // The page shows 0 and sends 0, the fake library keeps 10, and 10 is what gets stored.
    EXPECT_EQ(Stored("General", "PlaybackBuffer"), "10");
    EXPECT_EQ(Stored("General", "UpdatePeriod"), "500");
    EXPECT_EQ(Stored("General", "NetworkBuffer"), "5000");
    EXPECT_EQ(Stored("General", "NetworkPreBuffer"), "80");
}

TEST_F(ConfigPagesTest, InformationLines) {
    // Each byte of the version number is one part of the text, highest byte first: 0x02040A01
    // gives 2.4.10.1.
    const std::vector<TLibraryVersion> libraries = {{"BASS.DLL", 0x02040F00},
                                                    {"BASSMIX.DLL", 0x02040A01},
                                                    {"BASSENC.DLL", 0x02040E00},
                                                    {"BASS_FX.DLL", 0x02040C01}};
    const std::vector<std::string> head = {"BASS.DLL Version 2.4.15.0", "BASSMIX.DLL Version 2.4.10.1",
                                           "BASSENC.DLL Version 2.4.14.0", "BASS_FX.DLL Version 2.4.12.1",
                                           ""};
    EXPECT_EQ(BassInfoLines(libraries, {}), head);
    std::vector<std::string> expected = head;
    // Each plugin gives its name line, one line per format and a closing blank line; basswma.dll
    // has no formats and so goes straight from name to blank.
    for (const char* line : {"Plugins:", "", "* bassflac.dll, Version 2.4.4.0", "  - FLAC (*.flac)",
                             "  - Ogg FLAC (*.oga)", "", "* basswma.dll, Version 2.4.5.0", ""}) {
        expected.emplace_back(line);
    }
    EXPECT_EQ(
        BassInfoLines(libraries, {{"bassflac.dll", 0x02040400, {{"FLAC", "*.flac"}, {"Ogg FLAC", "*.oga"}}},
                                  {"basswma.dll", 0x02040500, {}}}),
        expected);

    TWDMDeviceInfo info;
    info.dsVersion = 9;
    info.speakers = 8;
    info.minRate = 8000;
    info.maxRate = 192000;
    info.continuousRate = true;
    info.minBufferMs = 20;
    info.latencyMs = 12;
    EXPECT_EQ(WDMDeviceInfoLines(info),
              (std::vector<std::string>{"Speakers: 8", "Minimum sample rate: 8000",
                                        "Maximum sample rate: 192000", "Continuous sample rate: yes",
                                        "Minimum recommended buffer size: 20 ms", "Latency: 12 ms"}));
}

TEST_F(ConfigPagesTest, DevicePageShowsTheSelectedDeviceAndAppliesEveryDevice) {
    // Written before Load, so that the module starts with them; device 1 has no settings and shows
    // the defaults.
    audio.Config().WriteInteger(ccBASS, "Device 2", "Samplerate", 96000);
    audio.Config().WriteOnOff(ccBASS, "Device 2", "KeepOpen", true);
    Load({{"Card A", 2}, {"Card B", 4}});
    TBassWDMConfigPageModel page(audio.Instance());
    EXPECT_EQ(page.GetPagePath(), "Modules\\ALSA Audio");
    EXPECT_EQ(page.GetDeviceEntries(), (std::vector<std::string>{"Card A", "Card B"}));
    ASSERT_EQ(page.GetOptionEntries().size(), 9u);
    EXPECT_EQ(page.GetOptionEntries()[8], "Keep device open");
    // The page counts its entries from 0 and the module its devices from 1, so entry 1 is device
    // 2.
    EXPECT_EQ(page.GetSelected(), 0);
    EXPECT_TRUE(page.GetControlsEnabled());
    EXPECT_EQ(page.GetSampleRateText(), "44100");
    std::vector<bool> checks(9, false);
    checks[bdoSampleFloat] = true;
    EXPECT_EQ(page.GetOptionChecks(), checks);
    page.Select(1);
    EXPECT_EQ(page.GetSampleRateText(), "96000");
    EXPECT_TRUE(page.GetOptionChecks()[bdoKeepOpen]);

    // Text that is not a rate the device plays at changes nothing.
    for (const char* text : {"", "48k", "0", "-44100", "12345"}) {
        // The last text, 12345, is a well-formed number and fails only because it is not a rate on
        // offer.
        EXPECT_FALSE(page.SampleRateChanged(text)) << text;
    }
    EXPECT_EQ(bass->GetSampleRate(2), 96000);
    EXPECT_EQ(page.GetSampleRateText(), "96000");
    // A valid rate and a tick reach the module at once, for every device.
    EXPECT_TRUE(page.SampleRateChanged("48000"));
    EXPECT_EQ(bass->GetSampleRate(2), 48000);
    checks.assign(9, false);
    checks[bdoSoftwareMixing] = true;
    page.OptionsChecked(checks);
    // The ticks replace the whole option set: keep open, on since the start, is gone because the
    // new list leaves it out.
    EXPECT_EQ(bass->GetDeviceOptions(2), BassOption(bdoSoftwareMixing));
    EXPECT_EQ(bass->GetDeviceOptions(1), BassOption(bdoSampleFloat));

    // Saving writes what the module holds, devices 1 and up.
    bass->SetSampleRate(1, 22050);
    page.SaveSettings();
    // 22050 went to the module behind the page's back, so finding it here shows that saving does
    // not write the page's own 44100.
    EXPECT_EQ(Stored("Device 1", "Samplerate"), "22050");
    EXPECT_EQ(Stored("Device 1", "SampleFloat"), "on");
    EXPECT_EQ(Stored("Device 2", "Samplerate"), "48000");
    EXPECT_EQ(Stored("Device 2", "SoftwareMixing"), "on");
    // Options that are off are written too; otherwise the "on" from the start of the test would
    // stay in the settings.
    EXPECT_EQ(Stored("Device 2", "KeepOpen"), "off");
    EXPECT_EQ(Stored("Device 0", "Samplerate"), "(none)");
}

TEST_F(ConfigPagesTest, NothingIsAppliedUntilEveryDeviceIsValid) {
    // A rate no device plays at, from an old settings file.
    audio.Config().WriteInteger(ccBASS, "Device 2", "Samplerate", 12345);
    Load({{"Card A", 2}, {"Card B", 2}});
    TBassWDMConfigPageModel page(audio.Instance());
    try {
        // The edit is for the selected device 1 and is valid in itself, yet applying checks the
        // other device too and stops at device 2.
        page.SampleRateChanged("48000");
        FAIL() << "applied";
    } catch (const EOndavera& e) {
        EXPECT_EQ(std::string(e.what()), "Device 2 does not play at a sample rate of 12345 Hz.");
    }
    EXPECT_EQ(bass->GetSampleRate(1), 44100);
    // Once it is set right, both go in.
    page.Select(1);
    EXPECT_TRUE(page.SampleRateChanged("44100"));
    // The 48000 typed before the failure stayed in the page, and the successful change of device 2
    // applied it to device 1 as well.
    EXPECT_EQ(bass->GetSampleRate(1), 48000);
    EXPECT_EQ(bass->GetSampleRate(2), 44100);

    // A device check of its own decides what is offered.
    TBassWDMConfigPageModel narrow(audio.Instance(),
                                   [](int, int rate) { return rate == 44100 || rate == 48000; });
    EXPECT_FALSE(narrow.SampleRateChanged("96000"));
    EXPECT_TRUE(narrow.SampleRateChanged("44100"));
}

TEST_F(ConfigPagesTest, WithoutDevicesTheControlsAreOff) {
    Load({});
    TBassWDMConfigPageModel page(audio.Instance());
    LoadASIO({"oa-nobody-runs-this"});
    TBassASIOConfigPageModel asioPage(audio.Instance());
    for (TDevicePageModel* model :
         {static_cast<TDevicePageModel*>(&page), static_cast<TDevicePageModel*>(&asioPage)}) {
        EXPECT_TRUE(model->GetDeviceEntries().empty());
        EXPECT_EQ(model->GetSelected(), -1);
        EXPECT_FALSE(model->GetControlsEnabled());
        EXPECT_EQ(model->GetSampleRateText(), "");
        EXPECT_FALSE(model->SampleRateChanged("48000"));
        // Applying and saving with a selection of -1 must pass without an exception.
        model->ApplySettings();
        model->SaveSettings();
    }
    EXPECT_EQ(asioPage.GetOptionChecks(), std::vector<bool>(2, false));
    EXPECT_TRUE(asioPage.DeviceInfo().empty());
    EXPECT_EQ(asio->GetMaxDevice(), -1);
}

TEST_F(ConfigPagesTest, ASIOPage) {
    oa::test::JackPeer peer;
    ASSERT_TRUE(peer.up()) << "jackd did not start";
    Load({{"Card", 2}});
    EXPECT_THROW(TBassASIOConfigPageModel{audio.Instance()}, EOndavera);
    audio.Config().WriteOnOff(ccBASS, "ASIO Device 0", "Pitching", true);
    LoadASIO({peer.name()});
    TBassASIOConfigPageModel page(audio.Instance());
    EXPECT_EQ(page.GetPagePath(), "Modules\\JACK Audio");
    int version[4] = {};
    char rest = 0;
    // The trailing %c would catch text after the fourth number and make the result 5, so 4 means
    // that the version ends there.
    EXPECT_EQ(std::sscanf(page.GetVersionText().c_str(), "JACK Version %d.%d.%d.%d%c", &version[0],
                          &version[1], &version[2], &version[3], &rest),
              4)
        << page.GetVersionText();
    EXPECT_EQ(page.GetDeviceEntries(), std::vector<std::string>{peer.name()});
    EXPECT_EQ(page.GetOptionEntries(),
              (std::vector<std::string>{"High precision cueing for VBR files",
                                        "Pitch and tempo adjustment using SoundTouch"}));
    EXPECT_EQ(page.GetSampleRateText(), "44100");
    EXPECT_EQ(page.GetOptionChecks(), (std::vector<bool>{false, true}));

    const std::vector<std::string> info = page.DeviceInfo();
    ASSERT_EQ(info.size(), 6u);
    EXPECT_EQ(info[0], "Device name: " + peer.name());
    EXPECT_EQ(info[2], "Outputs: 8");
    EXPECT_EQ(info[3], "Minimum buffer length: 256 samples");
    EXPECT_EQ(info[4], "Maximum buffer length: 256 samples");
    EXPECT_EQ(info[5], "Default buffer length: 256 samples");
    EXPECT_EQ(page.ControlPanel(), "Error opening control panel: " + BassErrorText(37));
    // Asking for the information must not leave the device open.
    EXPECT_EQ(asio->OpenCount(0), 0);

    EXPECT_FALSE(page.SampleRateChanged("44.1"));
    EXPECT_TRUE(page.SampleRateChanged("48000"));
    // ASIO devices count from 0, unlike the BASS ones above.
    EXPECT_EQ(asio->GetSampleRate(0), 48000);
    page.OptionsChecked({true, false});
    EXPECT_EQ(asio->GetDeviceOptions(0), ASIOOption(badoStreamPrescan));
    page.SaveSettings();
    EXPECT_EQ(Stored("ASIO Device 0", "Samplerate"), "48000");
    EXPECT_EQ(Stored("ASIO Device 0", "StreamPrescan"), "on");
    EXPECT_EQ(Stored("ASIO Device 0", "Pitching"), "off");
}

} // namespace
} // namespace ondavera::test
