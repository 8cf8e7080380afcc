/*
 * Checks that cart wall and extra PFL settings survive the trip between their records and the INI
 * files of a temporary folder. The tests read the records through a configuration opened on that
 * folder, change them, write them back, then look at single keys or compare a second read. The
 * enabled switch and the player grid travel in TConfigCounts and the rest in TCartwallConfigData,
 * so WriteCartwallConfig takes both.
 */
#include "core/settings/ini_configuration.h"
#include "core/text/enum_texts.h"
#include "dialogs/config/config_tree.h"
#include "dialogs/config/pages/cartwall_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

class CartwallSettingsTest : public ::testing::Test {
protected:
    // Builds a new configuration object on the same folder at each call, so a test can drop one
    // object and read its results through another.
    Ref<IConfiguration> Open() { return Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())); }
    test::TTempDir dir;
};

TEST_F(CartwallSettingsTest, MissingKeysShowWhatTheCartWallRunsWith) {
    Ref<IConfiguration> config = Open();
    TConfigCounts counts;
    counts.Read(*config);
    EXPECT_FALSE(counts.cartwallEnabled);
    EXPECT_EQ(counts.CartPlayerCount(), 0);
    const TCartwallConfigData cart = ReadCartwallConfig(*config);
    EXPECT_EQ(cart.EOFWarning, 0);
    EXPECT_TRUE(cart.Favorites.empty());
    EXPECT_EQ(ReadExtraPFLConfig(*config).EOFWarning, 0);
    // A disabled cart wall still has its settings written.
    counts.cartPlayersX = 4;
    WriteCartwallConfig(*config, counts, cart);
    EXPECT_EQ(config->ReadString(ccMain, "Cartwall", "Enabled", ""), "off");
    EXPECT_EQ(config->ReadInteger(ccMain, "Cartwall", "PlayerCountX", 0), 4);
    // The row count was not set here, so 2 is the default that Read put into counts.
    EXPECT_EQ(config->ReadInteger(ccMain, "Cartwall", "PlayerCountY", 0), 2);
}

TEST_F(CartwallSettingsTest, FavoritesEndAtTheFirstGapAndOnlyStaleOnesAreErased) {
    Ref<IConfiguration> config = Open();
    // Favorite2 is empty and forms the gap. Favorite3 lies behind it, so the list read below has
    // two entries although three paths are stored.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Favorite0", "/sets/morning.vqc"}, {"Favorite1", "/sets/ads"}, {"Favorite2", ""},
             {"Favorite3", "/sets/lost.vqc"}, {"NoButtonsInAutomation", "on"}, {"ShowJumpButton", "off"},
             {"Extra", " padded "}}) {
        config->WriteString(ccGUI, "Cartwall", key, value);
    }
    TCartwallConfigData cart = ReadCartwallConfig(*config);
    ASSERT_EQ(cart.Favorites, (std::vector<std::string>{"/sets/morning.vqc", "/sets/ads"}));
    // One favorite remains, so the write has to erase Favorite1 as well as the leftovers at and
    // behind the gap.
    cart.Favorites.pop_back();
    cart.PlayerOptions = TPlayerOptions{};
    cart.Buttons = TPlayerButtons{};
    TConfigCounts counts;
    WriteCartwallConfig(*config, counts, cart);
    EXPECT_EQ(config->ReadString(ccGUI, "Cartwall", "Favorite0", ""), "/sets/morning.vqc");
    for (const char* gone : {"Favorite1", "Favorite2", "Favorite3"}) {
        EXPECT_EQ(config->ReadString(ccGUI, "Cartwall", gone, "missing"), "missing") << gone;
    }
    // Keys the page does not show survive the erase, values as they were.
    EXPECT_EQ(config->ReadString(ccGUI, "Cartwall", "NoButtonsInAutomation", ""), "on");
    EXPECT_EQ(config->ReadString(ccGUI, "Cartwall", "ShowJumpButton", ""), "off");
    EXPECT_EQ(config->ReadStringSafe(ccGUI, "Cartwall", "Extra", ""), " padded ");
    EXPECT_EQ(config->ReadString(ccGUI, "Cartwall", "ShowNextButton", ""), "off");
    // The options were emptied before the write, yet the stored "on" of this unshown key was kept.
    // A new read therefore brings the flag back, and the expected record needs it too.
    cart.PlayerOptions.Include(poNoButtonsInAutomation);
    EXPECT_EQ(ReadCartwallConfig(*config), cart);
}

TEST_F(CartwallSettingsTest, EveryValueRoundTrips) {
    Ref<IConfiguration> config = Open();
    TCartwallConfigData cart = ReadCartwallConfig(*config);
    cart.EOFWarning = 1000;
    cart.DefaultSet = "/sets/default.vqc";
    // XOR flips the low ten bits, so each differs from the value read whatever the defaults are:
    // 0x005 would become 0x3FA.
    cart.ControlOptions = TCartwallControlOptions{cart.ControlOptions.Bits() ^ 0x3FF};
    cart.OwnWindow = true;
    cart.DisplayMode = dmBoth;
    cart.Options = TCartwallOptions{cart.Options.Bits() ^ 0x0F};
    cart.EmbeddedOptions = TCartwallEmbeddedOptions{cart.EmbeddedOptions.Bits() ^ 0x07};
    cart.WindowOptions = TCartwallWindowOptions{cart.WindowOptions.Bits() ^ 0x07};
    // Flips just the bits in the edited mask, because options outside it are not taken over by the
    // write and would not come back changed.
    cart.PlayerOptions = TPlayerOptions{cart.PlayerOptions.Bits() ^ EditedCartPlayerOptions.Bits()};
    cart.Buttons = TPlayerButtons{cart.Buttons.Bits() ^ EditedCartPlayerButtons.Bits()};
    cart.ProgressBarOptions = TProgressBarOptions{cart.ProgressBarOptions.Bits() ^ 0x0F};
    cart.TimeFormatRemain = "ss.u";
    cart.TimeFormatElapsed = "hh:nn:ss";
    cart.TimeFormatRamp = "x";
    cart.ClickCommand = pcPrevious;
    cart.Monitor = 2;
    // The repeated path must survive, as position and duplicates are part of the list.
    cart.Favorites = {"/a.vqc", "/a.vqc", "/folder"};
    TConfigCounts counts;
    counts.cartwallEnabled = true;
    counts.cartPlayersX = 4;
    counts.cartPlayersY = 5;
    WriteCartwallConfig(*config, counts, cart);
    TExtraPFLConfigData pfl = ReadExtraPFLConfig(*config);
    pfl.Color = 0x123456;
    pfl.EOFWarning = 7;
    pfl.DisplayMode = dmElapsed;
    pfl.TimeFormatRemain = "a";
    pfl.TimeFormatElapsed = "b";
    pfl.TimeFormatRamp = "c";
    pfl.PlayerOptions = TPlayerOptions{pfl.PlayerOptions.Bits() ^ EditedExtraPFLOptions.Bits()};
    pfl.ProgressBarOptions = TProgressBarOptions{pfl.ProgressBarOptions.Bits() ^ 0x0F};
    WriteExtraPFLConfig(*config, pfl);
    // The first object is let go before the folder is opened again, so the comparison rests on
    // stored values.
    config = nullptr;
    config = Open();
    EXPECT_EQ(ReadCartwallConfig(*config), cart);
    EXPECT_EQ(ReadExtraPFLConfig(*config), pfl);
    TConfigCounts read;
    read.Read(*config);
    EXPECT_EQ(read.CartPlayerCount(), 20);
}

} // namespace
} // namespace ondavera
