/*
 * Checks how the player assignment maps a player to an output device, in memory and through its
 * settings. The fixture registers three fake outputs in a fixed order, and the tests compare the
 * pointers that come back with its own list; devices[0] is the first output and so the one the
 * fallback gives. Changes go in through SetDevice, while SaveConfig and LoadConfig move the table
 * to and from one settings section per player. The last test reloads the table on one thread while
 * another keeps asking it for a device.
 */
#include "audio/audio_fixtures.h"

#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "playlist/sources/audio_source.h"

#include <atomic>
#include <thread>

namespace ondavera::test {
namespace {

// Carries an ID and nothing more. The tests compare devices and never play on them, so the source
// builders can return null.
class TFakeDevice final : public TInterfacedObject, public virtual IAudioDevice {
public:
    explicit TFakeDevice(std::string id) : id_(std::move(id)) {}
    std::string GetID() override { return id_; }
    std::string GetDisplayName() override { return id_; }
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>&, const std::string&) override { return nullptr; }
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>&, const std::string&) override {
        return nullptr;
    }
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) override { return nullptr; }
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>&, const Ref<IOndaveraStream>&) override {
        return nullptr;
    }

private:
    std::string id_;
};

class DeviceConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* id : {"BASS:1:0", "BASS:1:1", "BASS:2:0"}) {
            Ref<IAudioDevice> device(MakeRef<TFakeDevice>(id));
            devices.push_back(device);
            audio.Devices()->Add(Ref<IInterface>(device));
        }
    }
    std::vector<std::string> Sections() {
        std::vector<std::string> names;
        Ref<IStrings> sections = audio.Config().GetSections(ccDevices);
        for (int i = 0; i < sections->GetCount(); ++i) {
            names.push_back(sections->GetItem(i));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TAudioInstance audio;
    std::vector<Ref<IAudioDevice>> devices;
};

TEST_F(DeviceConfigTest, UnassignedPlayersFallBackToTheFirstOutputPerRegion) {
    auto& config = *audio.Assignment();
    EXPECT_EQ(config.BuildDevice(ptOrdinaryPlayer, 0, 1, -1, false).get(), devices[0].get());
    EXPECT_EQ(config.BuildDevice(ptPFLPlayer, -1, -1, -1, true).get(), devices[0].get());
    EXPECT_EQ(config.BuildRegionDevices(ptOrdinaryPlayer, 0, 0, false)->GetCount(), 0);

    Ref<IStrings> regions = TStringsAdapter::Create();
    regions->Add("North");
    regions->Add("South");
    audio.Instance().SetRegions(regions);
    // Only region 1 is assigned. Region 0 falls back to the first output, and the list keeps one
    // entry per region in region order.
    config.SetDevice(ptOrdinaryPlayer, 0, 0, 1, false, devices[2]);
    Ref<IAudioDeviceList> perRegion = config.BuildRegionDevices(ptOrdinaryPlayer, 0, 0, false);
    ASSERT_EQ(perRegion->GetCount(), 2);
    EXPECT_EQ(perRegion->GetItem(0).get(), devices[0].get());
    EXPECT_EQ(perRegion->GetItem(1).get(), devices[2].get());
    EXPECT_THROW(perRegion->GetItem(2), EListError);
}

TEST_F(DeviceConfigTest, EmptyDeviceListRaisesTheIndexError) {
    audio.Devices()->Clear();
    // The fallback takes the first output, and with none left that look-up raises the list's index
    // error and does not return null.
    EXPECT_THROW(audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false), EListError);
}

TEST_F(DeviceConfigTest, SetDeviceAddsReplacesAndRemovesOneKey) {
    auto& config = *audio.Assignment();
    // The PFL flag is part of the key, so these two calls make two entries; the two for the
    // ordinary player differ only in the device, and the second replaces the first.
    config.SetDevice(ptCartPlayer, -1, 3, -1, true, devices[1]);
    config.SetDevice(ptCartPlayer, -1, 3, -1, false, devices[2]);
    config.SetDevice(ptOrdinaryPlayer, 1, 2, -1, false, devices[1]);
    config.SetDevice(ptOrdinaryPlayer, 1, 2, -1, false, devices[2]);
    auto entries = config.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // Sorted by type, then the PFL flag false first.
    EXPECT_EQ(entries[0].playerType, ptOrdinaryPlayer);
    EXPECT_EQ(entries[0].device.get(), devices[2].get());
    EXPECT_FALSE(entries[1].pfl);
    EXPECT_TRUE(entries[2].pfl);

    // A null device removes an entry; for a key that has none it does nothing.
    config.SetDevice(ptOrdinaryPlayer, 5, 5, -1, false, nullptr);
    EXPECT_EQ(config.Entries().size(), 3u);
    config.SetDevice(ptCartPlayer, -1, 3, -1, true, nullptr);
    EXPECT_EQ(config.Entries().size(), 2u);
    // GetDevice gives null for a missing key, where BuildDevice would fall back to the first
    // output.
    EXPECT_EQ(config.GetDevice(ptCartPlayer, -1, 3, -1, true).get(), nullptr);
}

TEST_F(DeviceConfigTest, SettingsRoundTripAndUnreadableSectionsAreDropped) {
    auto& config = *audio.Assignment();
    config.SetDevice(ptOrdinaryPlayer, 1, 2, -1, false, devices[1]);
    config.SetDevice(ptCartPlayer, -1, 3, -1, false, devices[2]);
    config.SetDevice(ptCartPlayer, -1, 3, -1, true, devices[0]);
    audio.Config().WriteString(ccDevices, "Player_A_B_C_D", "Playback", "BASS:1:0");
    audio.Config().WriteString(ccDevices, "Nonsense", "Playback", "BASS:1:0");
    audio.Config().WriteString(ccDevices, "Speaker_1_1_x", "Playback", "BASS:1:0");
    config.SaveConfig();
    // An index of -1 is written as x. Both cart player entries share one section, with the PFL
    // output under its own key, and the three unreadable sections are gone.
    EXPECT_EQ(Sections(), (std::vector<std::string>{"Cartwall_x_3_x", "Player_1_2_x"}));
    EXPECT_EQ(audio.Config().ReadString(ccDevices, "Player_1_2_x", "Playback", ""), "BASS:1:1");
    EXPECT_EQ(audio.Config().ReadString(ccDevices, "Cartwall_x_3_x", "PFL", ""), "BASS:1:0");

    // An output that is gone at this start gives no entry; unreadable sections are skipped.
    audio.Config().WriteString(ccDevices, "PFL_x_x_x", "Playback", "BASS:9:0");
    audio.Config().WriteString(ccDevices, "Player_A_B_C_D", "Playback", "BASS:1:0");
    audio.Config().WriteString(ccDevices, "ErrorCheck_x_x_2", "Playback", "BASS:2:0");
    config.LoadConfig();
    EXPECT_EQ(config.GetDevice(ptOrdinaryPlayer, 1, 2, -1, false).get(), devices[1].get());
    EXPECT_EQ(config.GetDevice(ptCartPlayer, -1, 3, -1, true).get(), devices[0].get());
    EXPECT_EQ(config.GetDevice(ptErrorCheck, -1, -1, 2, false).get(), devices[2].get());
    // One ordinary player, the cart player's two outputs and the error check make four; PFL_x_x_x
    // points to an output that does not exist.
    EXPECT_EQ(config.Entries().size(), 4u);

    config.SaveConfig();
    EXPECT_EQ(Sections(), (std::vector<std::string>{"Cartwall_x_3_x", "ErrorCheck_x_x_2", "Player_1_2_x"}));
}

// A player that builds its source while the assignment is reloaded gets its output, never the
// fallback of a half-loaded table.
TEST_F(DeviceConfigTest, ReloadNeverShowsAnEmptyTable) {
    auto& config = *audio.Assignment();
    // Not the first output, so that a fallback in the reader below can be seen.
    config.SetDevice(ptOrdinaryPlayer, 0, 0, -1, false, devices[2]);
    for (int i = 0; i < 20; ++i) {
        audio.Config().WriteString(ccDevices, "Player_0_" + std::to_string(i) + "_x", "Playback", "BASS:2:0");
    }
    config.SaveConfig();
    std::atomic<bool> done{false};
    std::atomic<int> fallbacks{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (config.BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false).get() != devices[2].get()) {
                ++fallbacks;
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        config.LoadConfig();
    }
    // Set before the join, since the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(fallbacks.load(), 0);
}

} // namespace
} // namespace ondavera::test
