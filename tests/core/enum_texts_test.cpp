/*
 * Checks the conversions between enumeration values, option sets and byte sets and their texts.
 * Two kinds of text are kept apart: the storage form, which names settings keys and values and
 * stays the same in every language, and the display form, which goes through translation. The
 * first tests call the conversion functions directly. The translation test compiles a small
 * message catalogue and switches the language for the calls that follow it. The OptionSetTest
 * cases pass whole sets through an ini store in a temporary folder and read them back by option
 * name.
 */
#include "core/text/enum_texts.h"

#include "core/object/exceptions.h"
#include "core/settings/ini_configuration.h"
#include "core/text/range_errors.h"
#include "core/platform/translate.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <initializer_list>

namespace ondavera {
namespace {

// Builds the expected sets for the byte set test. Numbers have to lie between 0 and 255: a
// negative one would turn into a huge index in the cast.
TSetOfByte Bytes(std::initializer_list<int> numbers) {
    TSetOfByte set;
    for (const int n : numbers) {
        set.set(static_cast<std::size_t>(n));
    }
    return set;
}

TEST(EnumTexts, StorageFormsKeepTheStoredSpelling) {
    EXPECT_EQ(GlobalOptionToStr(goStartNextEffectiveEnd), "StartNextEffectiveEnd");
    EXPECT_EQ(GlobalOptionToStr(goSplashScreen), "SplashScreen");
    EXPECT_EQ(FileImportOptionToStr(fioMP2OutroAsFadeOut), "MP2OutroAsFadeOut");
    EXPECT_EQ(PlayerControlOptionToStr(poAutoUnloadSTOP), "AutoUnloadSTOP");
    EXPECT_EQ(PlayerControlOptionToStr(poResetHook), "ResetHook");
    EXPECT_EQ(PlaybackControlOptionToStr(plcoLiveBacktiming), "LiveBacktiming");
    EXPECT_EQ(CartwallControlOptionToStr(cwcoIndependentPFLEndMon), "IndependentPFLEndMon");
    EXPECT_EQ(PlaylistItemOptionToStr(pioDontMoveToHistory), "DontMoveToHistory");
    EXPECT_EQ(LogCategoryToStr(lcInfo), "Info");
    // The storage form follows the enumerator letter for letter, while the display text is
    // "Sponsorship". That second spelling does not read back as this type, so the two must not be
    // swapped.
    EXPECT_EQ(PlaylistItemTypeToStr(pitSponsorhip), "Sponsorhip");
    EXPECT_EQ(PlayerCommandToStr(pcPFLOnOff), "PFLOnOff");
    EXPECT_EQ(PlayerStateToStr(psFlashEOF), "FlashEOF");
    EXPECT_EQ(PlaylistItemCategoryToStr(picContainer), "Container");
    EXPECT_EQ(RepositoryItemToStr(riHookCloser), "HookCloser");
    EXPECT_EQ(StandardActionListToStr(salStartup), "Startup");
    EXPECT_EQ(EngineOptionToStr(eoDummy), "Dummy");
    EXPECT_EQ(FileManagementOptionToStr(fmoCacheNetworkFiles), "CacheNetworkFiles");
    EXPECT_EQ(GlobalOptionToStr(static_cast<TGlobalOption>(7)), "");

    // Every item type reads back from its storage form; other spellings do not.
    for (int t = pitUnknown; t <= pitCustom4; ++t) {
        // The loop counts through the integers from pitUnknown to pitCustom4, so a type added
        // after pitCustom4 is covered only when the loop's end moves with it.
        const auto type = static_cast<TPlaylistItemType>(t);
        EXPECT_EQ(StrToPlaylistItemType(PlaylistItemTypeToStr(type)), type) << t;
    }
    // A text that matches no storage form is no error. It yields pitUnknown, so a caller cannot
    // tell an unreadable type from one stored as unknown.
    EXPECT_EQ(StrToPlaylistItemType("music"), pitUnknown);
    EXPECT_EQ(StrToPlaylistItemType("Sponsorship"), pitUnknown);
    EXPECT_EQ(StrToPlaylistItemType(""), pitUnknown);
}

TEST(EnumTexts, DisplayTexts) {
    EXPECT_EQ(GlobalOptionToText(goOnlyOneInstance),
              "Allow only one instance of Ondavera to run at the same time");
    EXPECT_EQ(PlayerControlOptionToText(poAutoLoadSpecial), "Only auto-load items marked as 'special'");
    EXPECT_EQ(PlaybackControlOptionToText(plcoSaveEvents),
              "Save event list within desktop files and templates (.vqd/.vqt)");
    EXPECT_EQ(CartwallControlOptionToText(cwcoAutoFadeOut), "Auto fadeout at Fade Out marker");
    EXPECT_EQ(PlaylistItemOptionToText(pioDontMoveToHistory), "Don't move to history");
    EXPECT_EQ(LogCategoryToText(lcInfo), "Information");
    EXPECT_EQ(RepositoryItemToText(riHookSweeper), "Hook Sweeper");
    EXPECT_EQ(StandardActionListToText(salMenu), "Action Menu");
    EXPECT_EQ(CuePositionTypeToText(ptStartNext), "Start Next");

    // Outside the enumeration: "???" for the options, empty for the others.
    EXPECT_EQ(GlobalOptionToText(static_cast<TGlobalOption>(7)), "???");
    // 22 is the first value past the options: the full set used further down, 0x3FFFFF, has bits 0
    // to 21. In the same way 0x7F covers log categories 0 to 6, which makes 7 the first one
    // outside.
    EXPECT_EQ(PlayerControlOptionToText(static_cast<TPlayerControlOption>(22)), "???");
    EXPECT_EQ(EngineOptionToText(static_cast<TEngineOption>(1)), "???");
    EXPECT_EQ(LogCategoryToText(static_cast<TLogCategory>(7)), "");

    struct TypeCase {
        TPlaylistItemType type;
        const char* text;
    };
    // The custom types share one translatable message with a number filled in, "Custom %d", so
    // several of them are checked for the right digit. Both pitUnknown and a value past the last
    // type show as empty text.
    const TypeCase types[] = {
        {pitUnknown, ""},
        {pitVoice, "Voice Track"},
        {pitEffect, "Sound Effect"},
        {pitSponsorhip, "Sponsorship"},
        {pitStationID, "Station ID"},
        {pitOther, "Other"},
        {pitCustom1, "Custom 1"},
        {pitCustom3, "Custom 3"},
        {pitCustom4, "Custom 4"},
        {static_cast<TPlaylistItemType>(23), ""},
    };
    for (const TypeCase& c : types) {
        EXPECT_EQ(PlaylistItemTypeToText(c.type), c.text) << c.type;
    }
}

TEST(EnumTexts, DisplayTextsAreTranslatedButCommandWordsAreNot) {
    test::TTempDir dir;
    // gettext looks for a catalogue under folder/language/LC_MESSAGES/domain.mo, so the folders
    // and the file name below have to keep this layout.
    const auto folder = dir.Path() / "de" / "LC_MESSAGES";
    std::filesystem::create_directories(folder);
    const std::string po = (dir.Path() / "de.po").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before msgfmt reads it. The entry with the empty msgid is the catalogue header and
    // names the character set. START gets a translation on purpose, so that the check below can
    // show it is not used.
    std::ofstream(po) << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                      << "msgid \"Custom %d\"\nmsgstr \"Eigene %d\"\n\n"
                      << "msgid \"Voice Track\"\nmsgstr \"Sprache\"\n\n"
                      << "msgid \"Show splash screen\"\nmsgstr \"Startbild zeigen\"\n\n"
                      << "msgid \"(none)\"\nmsgstr \"(keiner)\"\n\n"
                      << "msgid \"START\"\nmsgstr \"LOS\"\n";
    const std::string mo = (folder / "ondavera.mo").string();
    // The array needs its closing null pointer, and both strings must outlive the spawn call
    // because only their pointers are passed.
    const char* argv[] = {"msgfmt", "-o", mo.c_str(), po.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns an error number directly instead of setting errno, so 0 means started.
    // It searches PATH, so the test needs msgfmt installed.
    ASSERT_EQ(posix_spawnp(&pid, "msgfmt", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    int status = 0;
    // The catalogue is complete only once msgfmt has ended, so the language must not be switched
    // before this wait and the exit check.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    SetTranslationLanguage("de", dir.Path().string());
    EXPECT_EQ(PlaylistItemTypeToText(pitCustom3), "Eigene 3");
    EXPECT_EQ(PlaylistItemTypeToText(pitVoice), "Sprache");
    EXPECT_EQ(GlobalOptionToText(goSplashScreen), "Startbild zeigen");
    // pcNone is the exception among the commands: its text is translated, while START keeps its
    // word although the catalogue holds an entry for it.
    EXPECT_EQ(PlayerCommandToText(pcNone), "(keiner)");
    EXPECT_EQ(PlayerCommandToText(pcStart), "START");
    // Storage forms never change with the language.
    EXPECT_EQ(PlaylistItemTypeToStr(pitVoice), "Voice");
    // The language stays in force beyond this test, and other tests expect the English texts. The
    // checks since the switch are all EXPECT, so a failed one does not skip this line.
    SetTranslationLanguage("");
}

TEST(EnumTexts, CuePositionsCommandsAndDevices) {
    EXPECT_EQ(CuePositionTypeToStr(ptHookFade), "HookFade");
    // The upper-case form is the storage form in capitals, with no separator between the words.
    EXPECT_EQ(CuePositionTypeToUpperStr(ptHookFade), "HOOKFADE");
    EXPECT_EQ(CuePositionTypeToUpperStr(ptAnchor), "ANCHOR");
    EXPECT_EQ(GetCuePositionCategory(ptCueIn), cpcCueIn);
    EXPECT_EQ(GetCuePositionCategory(ptRamp3), cpcRamp);
    EXPECT_EQ(GetCuePositionCategory(ptHookOut), cpcHook);
    EXPECT_EQ(GetCuePositionCategory(ptCueOut), cpcCueOut);
    EXPECT_EQ(GetCuePositionCategory(ptAnchor), cpcMisc);

    // Colours are (red, green, blue).
    EXPECT_EQ(ColorToHexStr(GetCuePositionCategoryColor(cpcRamp)), "#FFFF00");
    EXPECT_EQ(ColorToHexStr(GetCuePositionCategoryColor(cpcOutro)), "#808000");
    EXPECT_EQ(ColorToHexStr(GetCuePositionCategoryColor(cpcStartNext)), "#C0DCC0");
    EXPECT_EQ(ColorToHexStr(GetCuePositionCategoryColor(cpcFadeOut)), "#A6CAF0");
    EXPECT_EQ(ColorToHexStr(GetCuePositionCategoryColor(cpcCueOut)), "#FF0000");
    // A category past the last one gets colour 0 instead of an error.
    EXPECT_EQ(GetCuePositionCategoryColor(static_cast<TCuePositionCategory>(8)), 0);

    EXPECT_EQ(PlayerCommandToText(pcNone), "(none)");
    EXPECT_EQ(PlayerCommandToText(pcStartPauseStop), "START/PAUSE/STOP");
    EXPECT_EQ(PlayerCommandToText(pcPFLOnOff), "PFL ON/OFF");
    EXPECT_EQ(PlayerCommandToText(pcPrevious), "PREVIOUS");

    EXPECT_EQ(PlayerTypeToDeviceName(ptOrdinaryPlayer), "Player");
    EXPECT_EQ(PlayerTypeToDeviceName(ptCartPlayer), "Cartwall");
    EXPECT_EQ(PlayerTypeToDeviceName(ptErrorCheck), "ErrorCheck");
    EXPECT_EQ(PlayerTypeToDeviceName(static_cast<TPlayerType>(4)), "");
    EXPECT_EQ(OnOffToStr(true), "on");
    EXPECT_EQ(OnOffToStr(false), "off");
}

TEST(EnumTexts, ByteSetTexts) {
    struct Case {
        TSetOfByte set;
        const char* text;
    };
    // Neighbouring numbers join into a range from two upwards, and parts are listed in rising
    // order. For 0, 2, 3, 10, 11, 12, 255 the 0 stands alone, 2 and 3 become "2-3", 10 to 12
    // become "10-12" and 255 stands alone. Each row is checked in both directions.
    const Case cases[] = {
        {Bytes({1, 2, 3, 5}), "1-3, 5"},
        {Bytes({7}), "7"},
        {Bytes({254, 255}), "254-255"},
        {Bytes({}), ""},
        {Bytes({0, 2, 3, 10, 11, 12, 255}), "0, 2-3, 10-12, 255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteSetToStr(c.set), c.text);
        EXPECT_EQ(ParseByteSet(c.text), c.set) << c.text;
    }
    // The range runs up to the last possible number, so it has to be closed without a gap
    // following it.
    EXPECT_EQ(ByteSetToStr(TSetOfByte().set()), "0-255");

    // Reading is more tolerant than writing: blanks around numbers, one trailing comma, any order
    // and repeated numbers are accepted.
    EXPECT_EQ(ParseByteSet(" 1 - 3 ,5"), Bytes({1, 2, 3, 5}));
    EXPECT_EQ(ParseByteSet("1,"), Bytes({1}));
    EXPECT_EQ(ParseByteSet("3,1,3"), Bytes({1, 3}));
    EXPECT_EQ(ParseByteSet("0-255"), TSetOfByte().set());

    // A range must rise, so "5-5" fails as well as "3-1". A bound past 255 inside a range, as in
    // "250-256", is reported as a format error, whereas 256 on its own raises ERangeError.
    for (const char* bad : {"5-5", "3-1", "1,,2", ",", "a", "1-", "-3", "1-2-3", "250-256", "1;2", "+1"}) {
        try {
            ParseByteSet(bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), "Invalid ByteSet Format") << bad;
        }
    }
    EXPECT_THROW(ParseByteSet("256"), ERangeError);
    // This number does not fit into 64 bits either; it must be reported as out of range and not
    // wrap round to a small value.
    EXPECT_THROW(ParseByteSet("1, 99999999999999999999"), ERangeError);
}

class OptionSetTest : public ::testing::Test {
protected:
    // Each call makes a new configuration object on the same folder, so a second store can show
    // what really reached the file.
    Ref<TIniFileConfiguration> Store() const { return MakeRef<TIniFileConfiguration>(dir.Path().string()); }
    std::string ReadFile(const std::string& name) const {
        // Binary mode leaves line ends untouched, since the tests look for "\r\n".
        std::ifstream in(dir.Path() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    test::TTempDir dir;
};

TEST_F(OptionSetTest, MissingKeysTakeTheDefault) {
    const auto store = Store();
    TGlobalOptions onAir;
    onAir.Include(goStartOnAir);
    EXPECT_TRUE(ReadGlobalOptions(*store, ccMain, "Options", onAir).Contains(goStartOnAir));
    EXPECT_EQ(ReadGlobalOptions(*store, ccMain, "Options", DefaultGlobalOptions), DefaultGlobalOptions);
    EXPECT_EQ(ReadFileImportOptions(*store, ccMain, "Import", DefaultFileImportOptions),
              DefaultFileImportOptions);

    // A stored key wins over the default, each option by its own key.
    store->WriteString(ccMain, "Options", "StartOnAir", "off");
    store->WriteString(ccMain, "Options", "OnlyOneInstance", "on");
    // Keys are the storage forms of the options. SplashScreen has no key here, so its presence in
    // the result comes from the default set.
    const TGlobalOptions read = ReadGlobalOptions(*store, ccMain, "Options", DefaultGlobalOptions);
    EXPECT_FALSE(read.Contains(goStartOnAir));
    EXPECT_TRUE(read.Contains(goOnlyOneInstance));
    EXPECT_TRUE(read.Contains(goSplashScreen));
}

TEST_F(OptionSetTest, WrittenSetsReadBackFromTheFile) {
    TPlayerControlOptions player;
    player.Include(poAutoLoad);
    player.Include(poAutoUnloadSTOP);
    player.Include(poResetHook);
    TLogCategories categories;
    categories.Include(lcError);
    categories.Include(lcUnknown);
    {
        // The store lives only inside this block. It is released before the file is read, so the
        // checks do not depend on when it writes to disk.
        const auto store = Store();
        WritePlayerControlOptions(*store, ccMain, "Player1", player);
        WriteLogCategories(*store, ccLogging, "File", categories);
        WritePlayerCommand(*store, ccMain, "Player1", pcStartStop, "Command");
    }
    const std::string text = ReadFile("Ondavera.ini");
    EXPECT_NE(text.find("AutoUnloadSTOP=on\r\n"), std::string::npos) << text;
    // Options outside the set are written as "off" and not left out. Without these keys a later
    // read would fill them in from its default.
    EXPECT_NE(text.find("AutoLoadOnDemand=off\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Command=StartStop\r\n"), std::string::npos) << text;

    const auto store = Store();
    // The default holds all 22 options, so a key missing from the file would show up as an extra
    // option in the result.
    EXPECT_EQ(ReadPlayerControlOptions(*store, ccMain, "Player1", TPlayerControlOptions(0x3FFFFF)), player);
    EXPECT_EQ(ReadLogCategories(*store, ccLogging, "File", TLogCategories(0x7F)), categories);
    EXPECT_EQ(ReadPlayerCommand(*store, ccMain, "Player1", pcNone, "Command"), pcStartStop);
}

TEST_F(OptionSetTest, PlayerCommandMatchesTheStorageFormOnly) {
    const auto store = Store();
    EXPECT_EQ(ReadPlayerCommand(*store, ccMain, "S", pcPause, "Missing"), pcPause);
    store->WriteString(ccMain, "S", "Word", "START");
    // "START" is the display word; only the storage form "Start" is recognised, letter case
    // included. Anything else gives the caller's default, just as a missing key does.
    EXPECT_EQ(ReadPlayerCommand(*store, ccMain, "S", pcPause, "Word"), pcPause);
    store->WriteString(ccMain, "S", "Lower", "start");
    EXPECT_EQ(ReadPlayerCommand(*store, ccMain, "S", pcPause, "Lower"), pcPause);
    store->WriteString(ccMain, "S", "Exact", "Start");
    EXPECT_EQ(ReadPlayerCommand(*store, ccMain, "S", pcPause, "Exact"), pcStart);
    store->WriteString(ccMain, "S", "None", "None");
    // A stored "None" is a valid command and overrides the default, unlike a word that is not
    // recognised.
    EXPECT_EQ(ReadPlayerCommand(*store, ccMain, "S", pcPause, "None"), pcNone);
}

} // namespace
} // namespace ondavera
