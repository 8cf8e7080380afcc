/*
 * Checks how the program picks a translation and when it falls back to the text as written. The
 * fixture compiles small catalogues with msgfmt into a temporary folder laid out as
 * language/LC_MESSAGES/ondavera.mo. The tests then pass that folder to SetTranslationLanguage and
 * look texts up through Translate. The chosen language outlives a single call, so the teardown
 * clears it before another test can see it.
 */
#include "core/platform/translate.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>

#include "support/temp_dir.h"

namespace ondavera {
namespace {

class TranslateTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddCatalogue("de", "Stop", "Halt");
        AddCatalogue("de_AT", "Stop", "Stopp");
    }
    void TearDown() override { SetTranslationLanguage(""); }

    // Returns void because the ASSERT macros leave the function with a plain return. The .po
    // source lies beside the language folders, and only the compiled .mo goes inside one.
    void AddCatalogue(const std::string& language, const std::string& id, const std::string& text) {
        const auto folder = dir_.Path() / language / "LC_MESSAGES";
        std::filesystem::create_directories(folder);
        const auto po = dir_.Path() / (language + ".po");
        // The entry with the empty msgid is the catalogue header, which tells gettext the charset
        // of the texts.
        std::ofstream(po) << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                          << "msgid \"" << id << "\"\nmsgstr \"" << text << "\"\n";
        const std::string poText = po.string();
        const std::string moText = (folder / "ondavera.mo").string();
        const char* argv[] = {"msgfmt", "-o", moText.c_str(), poText.c_str(), nullptr};
        pid_t pid = 0;
        // posix_spawnp looks msgfmt up in PATH and returns the error number itself, so 0 means the
        // process was started.
        ASSERT_EQ(posix_spawnp(&pid, "msgfmt", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string Folder() const { return dir_.Path().string(); }

    test::TTempDir dir_;
};

TEST_F(TranslateTest, UsesChosenLanguageOnly) {
    // The environment asks for German; without a chosen language the texts stay as written.
    setenv("LANGUAGE", "de", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(Translate("Stop"), "Stop");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");

    SetTranslationLanguage("de", Folder());
    EXPECT_EQ(Translate("Stop"), "Halt");
    EXPECT_EQ(Translate("Pause"), "Pause");
    // The empty msgid names the header in a gettext catalogue, so an empty text must not bring
    // that header back.
    EXPECT_EQ(Translate(""), "");

    SetTranslationLanguage("de_AT", Folder());
    EXPECT_EQ(Translate("Stop"), "Stopp");
    // A country without its own catalogue uses the language's.
    SetTranslationLanguage("de_CH.UTF-8", Folder());
    EXPECT_EQ(Translate("Stop"), "Halt");

    SetTranslationLanguage("fr", Folder());
    EXPECT_EQ(Translate("Stop"), "Stop");
    SetTranslationLanguage("", Folder());
    EXPECT_EQ(Translate("Stop"), "Stop");
}

TEST_F(TranslateTest, DamagedOrMissingCatalogueKeepsOriginalTexts) {
    const auto folder = dir_.Path() / "nl" / "LC_MESSAGES";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "ondavera.mo") << "this is not a catalogue";
    SetTranslationLanguage("nl", Folder());
    EXPECT_EQ(Translate("Stop"), "Stop");

    SetTranslationLanguage("de", (dir_.Path() / "missing").string());
    EXPECT_EQ(Translate("Stop"), "Stop");
}

TEST_F(TranslateTest, LanguagesAreTheFoldersWithACompiledCatalogue) {
    // "fr" gets the folder but no .mo, so it must be missing from the list.
    std::filesystem::create_directories(dir_.Path() / "fr" / "LC_MESSAGES");
    EXPECT_EQ(TranslationLanguages(Folder()), (std::vector<std::string>{"de", "de_AT"}));
    EXPECT_TRUE(TranslationLanguages(Folder() + "/missing").empty());
}

} // namespace
} // namespace ondavera
