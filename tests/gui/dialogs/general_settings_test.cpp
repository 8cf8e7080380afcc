/*
 * Checks the reading and writing of the general settings as plain data, with no dialog involved,
 * on an INI configuration in a temporary folder. Tests put raw strings into the configuration,
 * turn them into a TGeneralConfigData with ReadGeneralConfig, and hand it back to
 * WriteGeneralConfig. The results are then read with the configuration's own calls as well, so an
 * error made alike in reading and writing would not cancel out. Covered are the defaults for
 * missing keys, lists with gaps, and numbers outside their range.
 */
#include "core/instance/instance.h"
#include "core/lists/strings.h"
#include "core/settings/ini_configuration.h"
#include "core/text/enum_texts.h"
#include "dialogs/config/pages/general_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary folder
// and nothing stored.
class GeneralSettingsTest : public ::testing::Test {
protected:
    Ref<IConfiguration> Open() { return Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())); }
    // Gives the keys of a section in stored order; a section without entries gives an empty list,
    // which is how the tests recognise one that was not written.
    static std::vector<std::string> Names(IConfiguration& config, const char* category, const char* section) {
        std::vector<std::string> names;
        Ref<IStrings> lines = config.ReadSectionValues(category, section);
        for (int i = 0; i < lines->GetCount(); ++i) {
            names.push_back(lines->GetName(i));
        }
        return names;
    }
    test::TTempDir dir;
};

TEST_F(GeneralSettingsTest, MissingKeysShowWhatTheProgramReadsAndSavingThemChangesNothingItRuns) {
    Ref<IConfiguration> config = Open();
    // Nothing is stored yet, so all that is read here comes from the defaults.
    const TGeneralConfigData shown = ReadGeneralConfig(*config);
    EXPECT_EQ(shown.PriorityClass, 3);
    EXPECT_TRUE(shown.FileManagementEnabled);
    EXPECT_EQ(shown.RecycleBinSize, 100);
    EXPECT_FALSE(shown.Features.Contains(rfDirectoryContextMenu));
    EXPECT_TRUE(shown.Features.Contains(rfSaveDefaultDesktop));
    WriteGeneralConfig(*config, shown);

    // What the running program reads, before and after: the same.
    EXPECT_EQ(ReadOndaveraFeatures(*config, ccMain, "EnabledFeatures", TOndaveraFeatures{}).Bits(),
              DefaultOndaveraFeatures.Bits());
    // One key per feature, whether on or off. That is why the next line can expect a stored "off"
    // for a feature outside the default set.
    EXPECT_EQ(Names(*config, ccMain, "EnabledFeatures").size(), 11u);
    EXPECT_EQ(config->ReadString(ccMain, "EnabledFeatures", "DirectoryContextMenu", ""), "off");
    // The fallback passed in is an empty set, so the default bits can come only from what was
    // written. The same goes for the features above and the import options below.
    EXPECT_EQ(ReadGlobalOptions(*config, ccMain, "Options", TGlobalOptions{}).Bits(), DefaultGlobalOptions.Bits());
    EXPECT_EQ(ReadFileImportOptions(*config, ccMain, "FileImport", TFileImportOptions{}).Bits(),
              DefaultFileImportOptions.Bits());
    // -1 is the fallback for a missing key, so each of these numbers proves that its key was
    // written and not just assumed.
    EXPECT_EQ(config->ReadInteger(ccMain, "Options", "FadeOutDuration", -1), 5000);
    EXPECT_EQ(config->ReadInteger(ccMain, "Options", "EndMonDuration", -1), 10000);
    EXPECT_EQ(config->ReadInteger(ccMain, "Options", "RecycleBinSize", -1), 100);
    EXPECT_EQ(config->ReadInteger(ccGUI, "ProgressBar", "UpdateInterval", -1), 100);
    EXPECT_EQ(config->ReadString(ccMain, "FileManagement", "Enabled", ""), "on");
    EXPECT_EQ(config->ReadString(ccMain, "FileManagement", "CacheNetworkFiles", ""), "on");
    // The fallback "missing" tells a key stored with an empty value from one that is absent: the
    // locale is written even though it is empty.
    EXPECT_EQ(config->ReadString(ccGUI, "General", "Locale", "missing"), "");
    // Empty lists leave no sections behind.
    EXPECT_TRUE(Names(*config, ccGUI, "HotDirs").empty());
    EXPECT_TRUE(Names(*config, ccGUI, "Attributes").empty());
    // Writing the defaults and reading them back must give an equal value, or opening and saving
    // the dialog would alter settings.
    EXPECT_EQ(ReadGeneralConfig(*config), shown);
}

TEST_F(GeneralSettingsTest, ListsEndAtTheFirstGapAndTheirSectionsAreRewrittenWhole) {
    Ref<IConfiguration> config = Open();
    for (const char* key : {"Item0", "Item1", "Item2"}) {
        config->WriteString(ccGUI, "HotDirs", key, std::string("/media/") + key);
    }
    config->WriteString(ccMain, "NotificationScripts", "Item0", "/scripts/a.vqs");
    // Item1 is absent, so reading stops after Item0 and never reaches this entry.
    config->WriteString(ccMain, "NotificationScripts", "Item2", "/scripts/c.vqs");
    config->WriteString(ccGUI, "Attributes", "Genre", "Pop;Rock");
    // The spaces around "calm" must survive both reading and writing; the value is neither trimmed
    // nor split here.
    config->WriteString(ccGUI, "Attributes", "Mood", " calm ;loud");
    config->WriteString(ccGUI, "Attributes", "Tempo", "slow");

    TGeneralConfigData d = ReadGeneralConfig(*config);
    EXPECT_EQ(d.HotDirs.size(), 3u);
    EXPECT_EQ(d.NotificationScripts, std::vector<std::string>{"/scripts/a.vqs"});
    ASSERT_EQ(d.Attributes.size(), 3u);
    // Index 1 is "Mood", so attributes keep the order in which they are stored.
    EXPECT_EQ(d.Attributes[1].second, " calm ;loud");

    d.HotDirs.pop_back();
    d.Attributes.erase(d.Attributes.begin());
    // Second in the list, so it is written as Item1 and closes the gap.
    d.NotificationScripts.push_back("/scripts/b.vqs");
    WriteGeneralConfig(*config, d);
    // The removed third folder must lose its key as well; writing just the remaining two over the
    // old section would leave Item2 behind.
    EXPECT_EQ(Names(*config, ccGUI, "HotDirs"), (std::vector<std::string>{"Item0", "Item1"}));
    EXPECT_EQ(Names(*config, ccGUI, "Attributes"), (std::vector<std::string>{"Mood", "Tempo"}));
    EXPECT_EQ(config->ReadString(ccGUI, "Attributes", "Mood", ""), " calm ;loud");
    // The stale Item2 of the gap is gone with the rewrite.
    EXPECT_EQ(Names(*config, ccMain, "NotificationScripts"), (std::vector<std::string>{"Item0", "Item1"}));
    EXPECT_EQ(config->ReadString(ccMain, "NotificationScripts", "Item1", ""), "/scripts/b.vqs");
}

TEST_F(GeneralSettingsTest, StoredNumbersAreShownWithinTheirControlsRanges) {
    Ref<IConfiguration> config = Open();
    struct TCase {
        const char* category;
        const char* section;
        const char* key;
        const char* stored;
        // A pointer to a member lets one loop check different fields; it fits the int fields only.
        int TGeneralConfigData::*field;
        int shown;
    };
    // Values beyond a limit become that limit: priority 9 turns into 5 and -1 into 0, a fade of
    // 40000 into 32000, and an update interval of 0 into 1, its smallest value. Values in range,
    // such as 512, come through unchanged.
    const TCase cases[] = {
        {ccMain, "Options", "PriorityClass", "0", &TGeneralConfigData::PriorityClass, 0},
        {ccMain, "Options", "PriorityClass", "9", &TGeneralConfigData::PriorityClass, 5},
        {ccMain, "Options", "PriorityClass", "-1", &TGeneralConfigData::PriorityClass, 0},
        {ccMain, "Options", "FadeOutDuration", "40000", &TGeneralConfigData::FadeOutDuration, 32000},
        {ccMain, "Options", "RecycleBinSize", "-5", &TGeneralConfigData::RecycleBinSize, 0},
        {ccGUI, "ProgressBar", "UpdateInterval", "0", &TGeneralConfigData::ProgressBarUpdateInterval, 1},
        {ccGUI, "MainWindow", "Monitor", "-3", &TGeneralConfigData::Monitor, 0},
        // Read as the file manager does, in 64 bits: a huge limit is the largest shown, not off.
        {ccMain, "FileManagement", "MemoryFileLimit", "99999999999", &TGeneralConfigData::MemoryFileLimit, 32767},
        {ccMain, "FileManagement", "MemoryFileLimit", "512", &TGeneralConfigData::MemoryFileLimit, 512},
    };
    // The cases share one configuration and earlier values stay stored. That does no harm, as each
    // case writes its own key again and looks at its own field.
    for (const TCase& c : cases) {
        config->WriteString(c.category, c.section, c.key, c.stored);
        EXPECT_EQ(ReadGeneralConfig(*config).*c.field, c.shown) << c.key << "=" << c.stored;
    }
    TGeneralConfigData d;
    // The key still holds "-1" from the cases above, so reading "0" below shows that zero is
    // written out like any other value.
    d.PriorityClass = 0;
    WriteGeneralConfig(*config, d);
    EXPECT_EQ(config->ReadString(ccMain, "Options", "PriorityClass", ""), "0");
}

} // namespace
} // namespace ondavera
