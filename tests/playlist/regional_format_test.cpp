/*
 * Checks that dates, times and the decimal separator keep one written form on disk from run to
 * run, whatever locale a run starts under. A run is played in two layers: a locale scope prepares
 * the environment, then a run object opens the settings folder. They must nest in that order,
 * because the settings have to be read while the wanted LANG is in force. Item XML and event lists
 * saved by a first run are handed to runs under other locales, and a closing table tries the text
 * parser alone.
 */
#include "playlist/storage/regional_format.h"

#include "core/settings/ini_configuration.h"
#include "core/text/datetime.h"
#include "item_fixtures.h"
#include "playlist/actions/event_list.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ondavera::test {
namespace {

// Real locales of the C library, built at build time from the sources Debian ships (package
// "locales"), so that the program reads LANG as a station's service hands it over.
class RegionalFormatSettingTest : public ::testing::Test {
protected:
    // The environment of a run started under `lang` (none: no LANG at all).
    class TLocaleScope {
    public:
        // Clears the listed variables before setting LANG, since an LC_ALL or LC_TIME inherited
        // from the shell would take precedence over it.
        explicit TLocaleScope(const char* lang) {
            for (const char* name : kVariables) {
                const char* value = std::getenv(name);
                // The text is copied because getenv's pointer may not survive the unsetenv below.
                // An unset variable becomes nullopt, which keeps it apart from one set to an empty
                // string.
                saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
                ::unsetenv(name);
            }
            ::setenv("LOCPATH", ONDAVERA_TEST_LOCALES, 1);
            if (lang) {
                ::setenv("LANG", lang, 1);
            }
        }
        ~TLocaleScope() {
            for (const auto& [name, value] : saved_) {
                if (value) {
                    ::setenv(name, value->c_str(), 1);
                } else {
                    ::unsetenv(name);
                }
            }
        }

    private:
#if defined(__SANITIZE_ADDRESS__)
        // The C library's newlocale keeps its copy of LOCPATH, which only these tests set.
        __lsan::ScopedDisabler leaksOfLocpath_;
#endif
        // LOCPATH belongs to the list so that the value set by the constructor is undone with the
        // rest.
        static constexpr const char* kVariables[] = {"LOCPATH",    "LANG",        "LC_ALL",
                                                     "LC_TIME",    "LC_NUMERIC",  "LC_CTYPE",
                                                     "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES"};
        // The names point to string literals and need no copy; the values do.
        std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    };

    // One run of the program on the configuration folder: its settings are read from the
    // folder and written back when the run ends.
    struct TRun {
        // Runs given the same folder share its settings file, which is how the form chosen by one
        // run reaches the next.
        explicit TRun(const TTempDir& folder) {
            instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(folder.Folder())));
        }
        // The destructor body runs before the member is destroyed, so the instance still exists
        // while it gives up its configuration.
        ~TRun() { instance.SetConfig(nullptr); }
        TItemInstance instance;
    };

    // A file that cannot be opened yields an empty string, so it shows up as a failed search in
    // the test. Line ends are kept as they are, and the settings checks look for "\r\n".
    static std::string ReadFile(const std::string& name) {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The settings shared by the runs of one test; the event lists go to the other folder.
    TTempDir config_;
    TTempDir files_;
};

// 4 March: only the stored form tells its day from its month.
const TDateTime LastPlayed = EncodeDateTime(2024, 3, 4, 15, 30, 0, 0);
// Midnight, so the saved list is expected to hold the date alone, "05/06/2031".
const TDateTime Expiration = EncodeDateTime(2031, 5, 6, 0, 0, 0, 0);
// An afternoon time: 13:00:05 must come out as "01:00:05 PM" in the American form, so a lost PM
// would show.
const TDateTime LastExecution = EncodeDateTime(2024, 7, 8, 13, 0, 5, 0);

TEST_F(RegionalFormatSettingTest, TheFirstRunStoresTheFormOfItsLocale) {
    struct Case {
        const char* lang;
        const char* date;
        const char* time;
        const char* separator;
        const char* lastPlayed;
    };
    for (const Case& c : {Case{"en_US.UTF-8", "mm/dd/yyyy", "hh:nn:ss AM/PM", ".", "03/04/2024 03:30:00 PM"},
                          Case{"de_DE.UTF-8", "dd.mm.yyyy", "hh:nn:ss", ",", "04.03.2024 15:30:00"},
                          Case{nullptr, "yyyy-mm-dd", "hh:nn:ss", ".", "2024-03-04 15:30:00"}}) {
        SCOPED_TRACE(c.lang ? c.lang : "no LANG");
        // A new folder for each row, so that no stored form exists yet and the locale has to
        // decide.
        TTempDir folder;
        {
            // Destruction goes backwards: item, run, then locale, so the settings are written
            // before the environment is restored.
            TLocaleScope locale(c.lang);
            TRun run(folder);
            auto item = MakeRef<TTestItem>(&run.instance);
            item->SetStartTime(sttReal, LastPlayed);
            EXPECT_NE(SavedXML(*item).find(std::string("<LastPlayed>") + c.lastPlayed + "</LastPlayed>"),
                      std::string::npos)
                << SavedXML(*item);
        }
        // Read only after the block above, because the file is complete once the run has ended.
        const std::string settings = ReadFile(folder.Folder() + "Ondavera.ini");
        EXPECT_NE(settings.find(std::string("ShortDateFormat=") + c.date + "\r\n"), std::string::npos)
            << settings;
        // The line end matters here: without it the search for "hh:nn:ss" would also accept
        // "hh:nn:ss AM/PM".
        EXPECT_NE(settings.find(std::string("LongTimeFormat=") + c.time + "\r\n"), std::string::npos);
        EXPECT_NE(settings.find(std::string("DecimalSeparator=") + c.separator + "\r\n"), std::string::npos);
    }
}

TEST_F(RegionalFormatSettingTest, LaterRunsReadTheStoredFormWhateverTheirLocale) {
    std::string itemXML;
    {
        TLocaleScope locale("en_US.UTF-8");
        TRun run(config_);
        auto item = MakeRef<TTestItem>(&run.instance);
        item->SetStartTime(sttReal, LastPlayed);
        itemXML = SavedXML(*item);
        auto list = MakeRef<TEventList>(&run.instance);
        Ref<IEventListItem> event(MakeRef<TEventListItem>(&run.instance));
        event->SetExpires(true);
        event->SetExpiration(Expiration);
        event->SetLastExecution(LastExecution);
        list->Add(event);
        list->SaveToFile(files_.Folder() + "events.vqe");
    }
    const std::string events = ReadFile(files_.Folder() + "events.vqe");
    EXPECT_NE(events.find("<Expiration>05/06/2031</Expiration>"), std::string::npos) << events;
    EXPECT_NE(events.find("<LastExecution>07/08/2024 01:00:05 PM</LastExecution>"), std::string::npos);

    // A service started under another locale, or without LANG, reads what the first wrote
    // and writes it back in the same form.
    for (const char* lang : {"de_DE.UTF-8", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(lang ? lang : "no LANG");
        TLocaleScope locale(lang);
        TRun run(config_);
        auto item = MakeRef<TTestItem>(&run.instance);
        item->LoadFromXML(Ref<IXMLNode>(ParseElement(itemXML)));
        EXPECT_NEAR(item->GetStartTime(sttReal).Value, LastPlayed.Value, 1e-9);
        // Compares text and not just the value: under de_DE the locale's own form would give
        // 04.03.2024, while the stored form has to give 03/04/2024 again.
        EXPECT_EQ(SavedXML(*item), itemXML);

        auto list = MakeRef<TEventList>(&run.instance);
        list->LoadFromFile(files_.Folder() + "events.vqe");
        // An assertion that ends the test, since the lines below need the first item.
        ASSERT_EQ(list->GetCount(), 1);
        Ref<IEventListItem> event = list->GetItem(0);
        EXPECT_TRUE(event->GetExpires());
        EXPECT_NEAR(event->GetExpiration().Value, Expiration.Value, 1e-9);
        EXPECT_NEAR(event->GetLastExecution().Value, LastExecution.Value, 1e-9);
        // Saved under a second name, so that the next locale still loads the file of the first
        // run.
        list->SaveToFile(files_.Folder() + "again.vqe");
        EXPECT_EQ(ReadFile(files_.Folder() + "again.vqe"), events);
    }
}

TEST(RegionalDates, ReadTheStoredOrderOrIsoAndTwoDigitYearsNearNow) {
    const TRegionalFormat us{"mm/dd/yyyy", "hh:nn:ss AM/PM", '.'};
    const TRegionalFormat german{"dd.mm.yyyy", "hh:nn:ss", ','};
    struct Case {
        const TRegionalFormat& format;
        const char* text;
        std::optional<TDateTime> expected;
    };
    // A missing time means midnight and missing seconds mean zero. Of the two-digit years, 24 and
    // 30 become 2024 and 2030 while 95 becomes 1995. Both formats also take ISO order.
    const Case cases[] = {
        {us, "03/04/2024 03:30:00 PM", EncodeDateTime(2024, 3, 4, 15, 30, 0, 0)},
        {us, "2024-03-04 15:30:00", EncodeDateTime(2024, 3, 4, 15, 30, 0, 0)},
        {us, "2024-03-04T15:30", EncodeDateTime(2024, 3, 4, 15, 30, 0, 0)},
        {us, "3/4/24 3:30 PM", EncodeDateTime(2024, 3, 4, 15, 30, 0, 0)},
        {us, "12/31/30", EncodeDateTime(2030, 12, 31, 0, 0, 0, 0)},
        {us, "1/2/95", EncodeDateTime(1995, 1, 2, 0, 0, 0, 0)},
        {german, "04.03.24 15:30:00", EncodeDateTime(2024, 3, 4, 15, 30, 0, 0)},
        {german, "2024-03-04", EncodeDateTime(2024, 3, 4, 0, 0, 0, 0)},
        // The other order is never tried: day and month do not swap.
        {us, "31.12.2024", std::nullopt},
        {german, "12/31/2024", std::nullopt},
        {german, "31.12.2024 25:00", std::nullopt},
    };
    for (const Case& c : cases) {
        TDateTime value;
        const bool ok = TryRegionalStrToDateTime(c.text, value, c.format);
        EXPECT_EQ(ok, c.expected.has_value()) << c.text;
        // The mismatch itself is reported above; this guard avoids reading an expected value that
        // is absent.
        if (ok && c.expected) {
            EXPECT_NEAR(value.Value, c.expected->Value, 1e-9) << c.text;
        }
    }
}

} // namespace
} // namespace ondavera::test
