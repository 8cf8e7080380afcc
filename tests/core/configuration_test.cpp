/*
 * Exercises the settings store that keeps each category in an ini file of its own, using a
 * temporary folder per test. A test typically writes a file or some values, drops the store so
 * that its changes reach the disk, and then compares the bytes or reads them back through a new
 * store. While a store lives it answers from memory, so the order of dropping, checking and
 * reopening matters. Later tests add threads, child processes and failing writes to check that
 * changes of several writers are merged and none is lost.
 */
#include "core/settings/ini_configuration.h"

#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/lists/xml_storage.h"
#include "core/object/exceptions.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives each test a folder of its own and helpers that go to the files directly, past the store.
// Stores are locals of the test bodies, so they are gone, with their changes written, before the
// folder member is destroyed.
class ConfigurationTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return dir.Folder() + name; }
    // Binary mode keeps the line ends exactly as given. The stream is a temporary, so the file is
    // closed and complete when the statement ends and a store may open it next.
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(PathOf(name), std::ios::binary) << bytes;
    }
    // A missing file gives an empty string, not an error; the test that waits for files to appear
    // depends on that.
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(PathOf(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Without a trailing delimiter: the store adds it.
    Ref<TIniFileConfiguration> Store() const { return MakeRef<TIniFileConfiguration>(dir.Path().string()); }
    // The order of a directory iteration is unspecified, so the names are sorted to be comparable.
    // Names starting with a dot are included and sort before letters, which the test on
    // interrupted saves uses.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The text of the error that reading the category raises; empty when it raises none.
    static std::string ReadError(const Ref<TIniFileConfiguration>& store, const std::string& category) {
        try {
            store->ReadString(category, "S", "k", "");
        } catch (const EOndavera& e) {
            return e.what();
        }
        return "";
    }
    static std::vector<std::string> Lines(const Ref<IStrings>& strings) {
        std::vector<std::string> lines;
        for (int i = 0; i < strings->GetCount(); ++i) {
            lines.push_back(strings->GetItem(i));
        }
        return lines;
    }

    test::TTempDir dir;
};

TEST_F(ConfigurationTest, ValuesThatTrimmingWouldChangeAreQuoted) {
    struct Case {
        std::string value;
        std::string onDisk;
    };
    // A value is wrapped in quotes when it has blanks at an end or already starts and ends with a
    // quote, as reading trims the blanks and drops one outer pair. So "x" with its quotes is
    // stored with two on each side and comes back with one. A lone quote is no pair and is stored
    // as it is.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {" lead", "\" lead\""},
        {"trail\t", "\"trail\t\""},
        {"\"x\"", "\"\"x\"\""},
        {"\"", "\""},
        {"a \"b\" c", "a \"b\" c"},
        {"", ""},
    };
    auto store = Store();
    EXPECT_EQ(store->GetFolder(), dir.Folder());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        store->WriteString("custom", "S", "k" + std::to_string(i), cases[i].value);
        EXPECT_EQ(store->ReadString("custom", "S", "k" + std::to_string(i), "?"), cases[i].value) << i;
    }
    // Dropping the last reference destroys the store, which writes its changes. The reads above
    // were answered from memory; those of the new store below prove that the quoting survives the
    // way through the file.
    store = nullptr;

    std::string expected = "[S]\r\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        expected += "k" + std::to_string(i) + "=" + cases[i].onDisk + "\r\n";
    }
    EXPECT_EQ(ReadFile("custom.ini"), expected + "\r\n");

    store = Store();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(store->ReadString("custom", "S", "k" + std::to_string(i), "?"), cases[i].value) << i;
    }
}

TEST_F(ConfigurationTest, QuotesOfAStoredValueAgainstTheDefault) {
    WriteFile("gui.ini", "[S]\r\nq=\"x\"\r\nempty=\r\nmarker=kronenexport\r\n");
    auto store = Store();
    // A default equal to the stored text keeps the quotes; the safe read always drops them.
    EXPECT_EQ(store->ReadString("gui", "S", "q", "\"x\""), "\"x\"");
    // With a default that differs from the stored text, the outer quotes are dropped and x comes
    // back.
    EXPECT_EQ(store->ReadString("gui", "S", "q", "d"), "x");
    EXPECT_EQ(store->ReadStringSafe("gui", "S", "q", "\"x\""), "x");
    // An empty stored value counts as present and is returned, while the stored text of the key
    // "marker" makes ReadStringSafe answer the default although the key exists.
    EXPECT_EQ(store->ReadStringSafe("gui", "S", "empty", "d"), "");
    EXPECT_EQ(store->ReadStringSafe("gui", "S", "missing", "d"), "d");
    EXPECT_EQ(store->ReadStringSafe("gui", "S", "marker", "d"), "d");
    EXPECT_EQ(store->ReadString("gui", "Missing", "q", "d"), "d");
}

TEST_F(ConfigurationTest, ReadingNormalisesTheFileAndWritingDropsComments) {
    // The text mixes three kinds of line ends, a key before any section, a section name given
    // twice and two encodings. The \xE9 bytes are not valid UTF-8 and are read as Latin-1, while
    // the \xC3\xBC line is already UTF-8 and must not be converted again.
    WriteFile("skin.ini", "; header comment\r\n"
                          "orphan=1\r\n"
                          "[Main]\r\n"
                          "  Key1 = value one  \r\n"
                          "; comment\n"
                          "\n"
                          "plain line\r"
                          "[  Spaced  ]\r\n"
                          "caf\xE9=\xE9t\xE9\r\n"
                          "\xC3\xBC=\xC3\xBC\r\n"
                          "[main]\r\n"
                          "Key2 =two\r\n"
                          "KEY1=dup\r\n");
    auto store = Store();
    EXPECT_EQ(store->ReadString("skin", "MAIN", "key1", ""), "value one");
    EXPECT_EQ(store->ReadString("skin", "main", "key2", ""), "two");
    EXPECT_EQ(store->ReadString("skin", "spaced", "caf\xC3\xA9", ""), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(store->ReadString("skin", "spaced", "\xC3\xBC", ""), "\xC3\xBC");
    // A key that stands before the first section belongs to none and cannot be read, not even with
    // an empty section name.
    EXPECT_EQ(store->ReadString("skin", "", "orphan", "none"), "none");
    EXPECT_EQ(Lines(store->GetSections("skin")), (std::vector<std::string>{"Main", "Spaced"}));

    store->WriteString("skin", "main", "KEY1", "new");
    store = nullptr;
    // The write replaces the first line whose key matches and takes over the caller's spelling,
    // KEY1. The second section "[main]" has been merged into the first, and its duplicate key
    // stays as a later line that reads do not reach. Comments, blank lines and the orphan are
    // gone, while "plain line" is kept.
    EXPECT_EQ(ReadFile("skin.ini"), "[Main]\r\n"
                                    "KEY1=new\r\n"
                                    "plain line\r\n"
                                    "Key2=two\r\n"
                                    "KEY1=dup\r\n"
                                    "\r\n"
                                    "[Spaced]\r\n"
                                    "caf\xC3\xA9=\xC3\xA9t\xC3\xA9\r\n"
                                    "\xC3\xBC=\xC3\xBC\r\n"
                                    "\r\n");
}

TEST_F(ConfigurationTest, UnchangedFilesAreNotWritten) {
    // A rewrite would drop the comment and add a blank line after the section, so identical bytes
    // prove that no write took place. Erasing a section that does not exist is therefore no
    // change.
    const std::string original = "; kept\r\n[A]\r\nx=1\r\n";
    WriteFile("layout.ini", original);
    auto store = Store();
    EXPECT_EQ(store->ReadInteger("layout", "A", "x", 0), 1);
    store->EraseSection("layout", "NoSuchSection");
    // Asking for the sections of a category without a file gives an empty list and must not create
    // the file.
    EXPECT_EQ(store->GetSections("position")->GetCount(), 0);
    store = nullptr;
    EXPECT_EQ(ReadFile("layout.ini"), original);
    EXPECT_FALSE(fs::exists(PathOf("position.ini")));
}

TEST_F(ConfigurationTest, CategoriesIgnoreCaseAndTakeTheFirstSpelling) {
    auto store = Store();
    EXPECT_FALSE(store->ConfigExists("Remote"));
    store->WriteString("Remote", "Remote0", "Type", "serial");
    EXPECT_EQ(store->ReadString("remote", "remote0", "TYPE", ""), "serial");
    store->WriteString("REMOTE", "Remote0", "Port", "1");
    // GetInfo names each category once, one per line, in the spelling that was used first.
    // ConfigExists looks at the disk instead, which is why it still answers false below.
    EXPECT_EQ(store->GetInfo(), "Remote\r\n");
    // Nothing is on disk until the store goes.
    EXPECT_FALSE(store->ConfigExists("Remote"));
    store = nullptr;

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"Remote.ini"});
    EXPECT_EQ(ReadFile("Remote.ini"), "[Remote0]\r\nType=serial\r\nPort=1\r\n\r\n");
    // Masking with all permission bits and comparing exactly means that group and others must have
    // no access at all, not just that the owner has some.
    EXPECT_EQ(fs::status(PathOf("Remote.ini")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(Store()->ConfigExists("Remote"));
}

TEST_F(ConfigurationTest, MultiSectionReadsLetTheLastSectionHoldingTheKeyDecide) {
    WriteFile("Ondavera.ini", "[A]\r\nboth=a\r\nonlyA=a\r\nn=5\r\nbad=7\r\nsw=on\r\nc=#FF0000\r\n"
                              "[B]\r\nboth=b\r\nonlyB=b\r\nn=$10\r\nbad=xyz\r\nsw=off\r\n");
    auto store = Store();
    struct Case {
        std::vector<std::string> sections;
        const char* key;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{"A", "B"}, "both", "b"},       {{"B", "A"}, "both", "a"},      {{"A", "B"}, "onlyA", "a"},
        {{"A", "B"}, "onlyB", "b"},      {{"A", "B"}, "neither", "def"}, {{}, "both", "def"},
        {{"A", "Missing"}, "both", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store->ReadStringEx(ccMain, c.sections, c.key, "def"), c.expected) << c.key;
    }
    // Section B holds $10, which is hexadecimal, so the later section gives 16 and not 10.
    EXPECT_EQ(store->ReadIntegerEx(ccMain, {"A", "B"}, "n", 0), 16);
    // A text that is no number in the later section keeps the earlier section's value.
    EXPECT_EQ(store->ReadIntegerEx(ccMain, {"A", "B"}, "bad", 0), 7);
    EXPECT_FALSE(store->ReadOnOffEx(ccMain, {"A", "B"}, "sw", true));
    EXPECT_TRUE(store->ReadOnOffEx(ccMain, {"B", "A"}, "sw", false));
    EXPECT_TRUE(store->ReadOnOffEx(ccMain, {"A", "B"}, "missing", true));
    // Only A has the colour, so B does not disturb it. The text is in the order red, green, blue,
    // while the number has red in its lowest byte: #FF0000 becomes 0x0000FF.
    EXPECT_EQ(store->ReadColorEx(ccMain, {"A", "B"}, "c", 7), 0x0000FF);
    EXPECT_EQ(store->ReadColorEx(ccMain, {"B"}, "c", 7), 7);
}

TEST_F(ConfigurationTest, IntegersAreDecimalOrHexadecimal) {
    struct Case {
        const char* stored;
        std::int32_t expected;
    };
    // The whole text must be a number, so 12abc and 1.5 give the default of 42. Eight hexadecimal
    // digits fill all 32 bits and wrap to the signed value, so $FFFFFFFF is -1, whereas a decimal
    // text out of range falls back to the default. Outer quotes are dropped before the number is
    // read.
    const std::vector<Case> cases = {
        {"0x1F", 31}, {"$1F", 31}, {"0X1f", 31},  {"-12", -12}, {"$FFFFFFFF", -1}, {"abc", 42},
        {"", 42},     {"0x", 42},  {"12abc", 42}, {"1.5", 42},  {"\"7\"", 7},      {"99999999999", 42},
    };
    std::string file = "[S]\r\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        file += "k" + std::to_string(i) + "=" + cases[i].stored + "\r\n";
    }
    WriteFile("mixdown.ini", file);
    auto store = Store();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(store->ReadInteger(ccMixdown, "S", "k" + std::to_string(i), 42), cases[i].expected)
            << cases[i].stored;
    }
    EXPECT_EQ(store->ReadInteger(ccMixdown, "S", "missing", 42), 42);
    store->WriteInteger(ccMixdown, "S", "k0", -5);
    EXPECT_EQ(store->ReadString(ccMixdown, "S", "k0", ""), "-5");
}

TEST_F(ConfigurationTest, OnOffIsExactlyOnOrTrue) {
    WriteFile("encoder.ini", "[S]\r\na=on\r\nb=true\r\nc=On\r\nd=TRUE\r\ne=1\r\nf=off\r\n");
    auto store = Store();
    const std::vector<std::pair<const char*, bool>> cases = {
        {"a", true}, {"b", true}, {"c", false}, {"d", false}, {"e", false}, {"f", false},
    };
    // The default passed is the opposite of the expected value, so an answer that merely fell back
    // to the default would fail. It shows that On, TRUE and 1 are read as false and do not count
    // as missing.
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(store->ReadOnOff(ccEncoder, "S", key, !expected), expected) << key;
    }
    EXPECT_TRUE(store->ReadOnOff(ccEncoder, "S", "missing", true));
    EXPECT_FALSE(store->ReadOnOff(ccEncoder, "S", "missing", false));
    store->WriteOnOff(ccEncoder, "S", "a", false);
    store->WriteOnOff(ccEncoder, "S", "g", true);
    EXPECT_EQ(store->ReadString(ccEncoder, "S", "a", ""), "off");
    EXPECT_EQ(store->ReadString(ccEncoder, "S", "g", ""), "on");
}

TEST_F(ConfigurationTest, Colours) {
    // Red and blue change places between text and number: #00ff80 has red 00, green ff and blue
    // 80, which gives 0x80FF00. A plain decimal number is taken as the value itself.
    WriteFile("skin.ini", "[S]\r\nred=#FF0000\r\nmixed=#00ff80\r\nnum=255\r\nname=red\r\nbroken=#GG0000\r\n");
    auto store = Store();
    EXPECT_EQ(store->ReadColor(ccSkin, "S", "red", 1), 0x0000FF);
    EXPECT_EQ(store->ReadColor(ccSkin, "S", "mixed", 1), 0x80FF00);
    EXPECT_EQ(store->ReadColor(ccSkin, "S", "num", 1), 255);
    EXPECT_EQ(store->ReadColor(ccSkin, "S", "name", 1), 1);
    EXPECT_EQ(store->ReadColor(ccSkin, "S", "missing", 1), 1);
    // A text that is no colour at all gives the default, but one that starts with # and has wrong
    // digits raises an error.
    EXPECT_THROW(store->ReadColor(ccSkin, "S", "broken", 1), EConvertError);
    // The lowest byte, 0x11, is red and comes first in the text, so 0x00332211 is stored as
    // #112233.
    store->WriteColor(ccSkin, "S", "out", 0x00332211);
    EXPECT_EQ(store->ReadString(ccSkin, "S", "out", ""), "#112233");
}

TEST_F(ConfigurationTest, PasswordsOfAnyLengthSurviveOnOneLine) {
    // A hundred bytes make 136 Base64 characters, more than the 76 after which the MIME form
    // breaks a line, so an encoder that wraps would split the value. Every third byte is 0xC3
    // followed by an ASCII letter, which is not valid UTF-8, so the bytes survive only in encoded
    // form.
    std::string longPassword;
    for (int i = 0; i < 100; ++i) {
        longPassword += static_cast<char>(i % 3 == 0 ? 0xC3 : 'a' + i % 26);
    }
    // A value without the base64: prefix is returned as it stands, and a blank within the encoded
    // text is skipped when decoding.
    WriteFile("passwords.ini", "[Passwords]\r\nPlain=secret\r\nSpaced=base64:aGVs bG8=\r\n");
    // The file starts out readable by everyone so that the check below can show that writing it
    // narrows the permissions.
    fs::permissions(PathOf("passwords.ini"), fs::perms(0644));
    auto store = Store();
    EXPECT_EQ(store->ReadPassword(ccPasswords, "Passwords", "Plain", ""), "secret");
    EXPECT_EQ(store->ReadPassword(ccPasswords, "Passwords", "Spaced", ""), "hello");
    EXPECT_EQ(store->ReadPassword(ccPasswords, "Passwords", "Missing", "dflt"), "dflt");
    store->WritePassword(ccPasswords, "Passwords", "Config", longPassword);
    store->WritePassword(ccPasswords, "Passwords", "Empty", "");
    store->WritePassword(ccDatabase, "Database0", "Password", "x");
    EXPECT_EQ(store->ReadPassword(ccPasswords, "Passwords", "Config", ""), longPassword);
    store = nullptr;

    const std::string text = ReadFile("passwords.ini");
    EXPECT_NE(text.find("Config=base64:" + EncodeBase64(longPassword) + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("Empty=base64:\r\n"), std::string::npos);
    // A file holding passwords is readable by its owner only, an older one included.
    for (const char* name : {"passwords.ini", "database.ini"}) {
        EXPECT_EQ(fs::status(PathOf(name)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
    store = Store();
    EXPECT_EQ(store->ReadPassword(ccPasswords, "Passwords", "Config", ""), longPassword);
    // The bare prefix stands for a stored empty password, which differs from a missing one: the
    // default is not used.
    EXPECT_EQ(store->ReadPassword(ccPasswords, "Passwords", "Empty", "d"), "");

    // The MIME form with line breaks, as older writers produced it, still decodes.
    EXPECT_EQ(EncodeBase64("hello"), "aGVsbG8=");
    EXPECT_EQ(EncodeBase64("hell"), "aGVsbA==");
    EXPECT_EQ(DecodeBase64("aGVs\r\nbG8="), "hello");
    EXPECT_EQ(DecodeBase64(EncodeBase64(longPassword)), longPassword);
}

TEST_F(ConfigurationTest, ErasedSectionsAreGoneFromListAndFile) {
    WriteFile("logging.ini", "[LogInterface0]\r\nType=a\r\n[LogInterface1]\r\nType=b\r\n[Other]\r\nx=1\r\n");
    auto store = Store();
    store->EraseSection(ccLogging, "loginterface1");
    EXPECT_EQ(Lines(store->GetSections(ccLogging)), (std::vector<std::string>{"LogInterface0", "Other"}));
    // The erased section is gone for this store at once, whether or not the file has been
    // rewritten yet.
    EXPECT_EQ(store->ReadString(ccLogging, "LogInterface1", "Type", "none"), "none");
    // Writing it again starts an empty section at the end.
    store->EraseSection(ccLogging, "LogInterface0");
    store->WriteString(ccLogging, "LogInterface0", "Type", "c");
    store = nullptr;
    EXPECT_EQ(ReadFile("logging.ini"), "[Other]\r\nx=1\r\n\r\n[LogInterface0]\r\nType=c\r\n\r\n");
}

TEST_F(ConfigurationTest, AChangeThatOnlyErasesASectionIsWrittenBack) {
    WriteFile("database.ini", "[Database0]\r\nType=x\r\n[Database1]\r\nType=y\r\n");
    auto store = Store();
    // No key is written here, so the erasure alone has to mark the category as changed. Erasing a
    // section that is not there does not, as the test on unchanged files shows.
    store->EraseSection(ccDatabase, "Database0");
    store = nullptr;
    EXPECT_EQ(ReadFile("database.ini"), "[Database1]\r\nType=y\r\n\r\n");
}

TEST_F(ConfigurationTest, NamesWithBlanksAtEitherEndAreStoredTrimmed) {
    auto store = Store();
    store->WriteString(ccCustom, " Section\t", "  key ", "v");
    // The same key: its line is replaced, not doubled.
    store->WriteString(ccCustom, "Section", "key", "w");
    store->WriteInteger(ccCustom, "Section ", " count", 2);
    EXPECT_EQ(store->ReadString(ccCustom, " Section ", " key", ""), "w");
    EXPECT_EQ(Lines(store->GetSections(ccCustom)), std::vector<std::string>{"Section"});
    store = nullptr;
    EXPECT_EQ(ReadFile("custom.ini"), "[Section]\r\nkey=w\r\ncount=2\r\n\r\n");

    // The next run finds them under the spelling this one used.
    store = Store();
    EXPECT_EQ(store->ReadString(ccCustom, " Section\t", "  key ", ""), "w");
    EXPECT_EQ(store->ReadInteger(ccCustom, "Section ", " count", 0), 2);
    // Erasing trims the name and ignores its case just as reading does; otherwise the section
    // would stay.
    store->EraseSection(ccCustom, " section ");
    EXPECT_EQ(store->GetSections(ccCustom)->GetCount(), 0);
}

TEST_F(ConfigurationTest, ACategoryIsOneFileWhateverTheSpellingOnDisk) {
    WriteFile("Custom.ini", "[S]\r\nk=from disk\r\n");
    auto store = Store();
    EXPECT_TRUE(store->ConfigExists("custom"));
    EXPECT_TRUE(store->ConfigExists("CUSTOM"));
    EXPECT_FALSE(store->ConfigExists("gui"));
    EXPECT_EQ(store->ReadString(ccCustom, "S", "k", ""), "from disk");
    store->WriteString(ccCustom, "S", "k2", "v");
    store = nullptr;
    // The changes must go into Custom.ini. A second file custom.ini next to it would split the
    // category in two on a file system that tells case apart.
    EXPECT_EQ(Files(), std::vector<std::string>{"Custom.ini"});
    EXPECT_EQ(ReadFile("Custom.ini"), "[S]\r\nk=from disk\r\nk2=v\r\n\r\n");

    // Of several spellings on disk, the one asked for, else always the same one.
    WriteFile("gui.ini", "[S]\r\nk=lower\r\n");
    WriteFile("GUI.ini", "[S]\r\nk=upper\r\n");
    // Each temporary store lives only to the end of its statement, so each line picks its file
    // anew. Within one store the first spelling used would decide for all three.
    EXPECT_EQ(Store()->ReadString("gui", "S", "k", ""), "lower");
    EXPECT_EQ(Store()->ReadString("GUI", "S", "k", ""), "upper");
    EXPECT_EQ(Store()->ReadString("Gui", "S", "k", ""), "upper");
}

TEST_F(ConfigurationTest, UTF16FilesAreReadAndNeverOverwrittenWithLess) {
    // The note lies outside the 16-bit range and takes two units, a surrogate pair, which must be
    // joined into one four-byte UTF-8 character. The loop below writes the two bytes of each unit
    // in either order, after the matching byte order mark.
    const std::u16string text = u"[Main]\r\nName=Caf\u00e9 \U0001F3B5\r\n; comment\r\nCount=3\r\n";
    for (const bool bigEndian : {false, true}) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        WriteFile("gui.ini", bytes);
        auto store = Store();
        EXPECT_EQ(store->ReadString(ccGUI, "Main", "Name", ""), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5") << bigEndian;
        EXPECT_EQ(store->ReadInteger(ccGUI, "Main", "Count", 0), 3) << bigEndian;
        store->WriteString(ccGUI, "Main", "Added", "x");
        store = nullptr;
        // Written back as UTF-8, with everything it held.
        EXPECT_EQ(ReadFile("gui.ini"),
                  "[Main]\r\nName=Caf\xC3\xA9 \xF0\x9F\x8E\xB5\r\nCount=3\r\nAdded=x\r\n\r\n")
            << bigEndian;
    }

    // Broken UTF-16 is an error that names the file, which stays as it is.
    const std::string broken[] = {
        "\xFF\xFE[\0S\0]"s,        // an odd number of bytes
        "\xFF\xFE[\0\x00\xD8"s,    // a high surrogate at the end
        "\xFE\xFF\xD8\x00\0A"s,    // a high surrogate without its low one
        "\xFF\xFE\x00\xDC\x41\0"s, // a low surrogate alone
    };
    for (const auto& bytes : broken) {
        WriteFile("skin.ini", bytes);
        auto store = Store();
        EXPECT_EQ(ReadError(store, ccSkin),
                  "Cannot read settings file " + PathOf("skin.ini") + ": not valid UTF-16");
        // Writing needs the file's present content first, so it fails like reading. Going on
        // without it would replace the whole file by the one new key.
        EXPECT_THROW(store->WriteString(ccSkin, "S", "k", "v"), EOndavera);
        store = nullptr;
        EXPECT_EQ(ReadFile("skin.ini"), bytes);
    }
}

TEST_F(ConfigurationTest, OnlyRegularFilesOfASaneSizeAreRead) {
    // Opening a pipe for reading waits until someone writes to it, and /dev/zero has no end, so
    // reading either of them like a normal file would hang the test.
    ASSERT_EQ(::mkfifo(PathOf("gui.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", PathOf("skin.ini"));
    // Sparse: larger than any settings file, but nothing on disk.
    constexpr std::uintmax_t limit = 16 * 1024 * 1024;
    WriteFile("layout.ini", "");
    fs::resize_file(PathOf("layout.ini"), limit + 1);
    WriteFile("position.ini", "[S]\r\nk=at the limit\r\n");
    // Exactly 16 MiB is still accepted, one byte more is not. The padding consists of zero bytes
    // after the last line end, so it does not touch the value of k.
    fs::resize_file(PathOf("position.ini"), limit);

    auto store = Store();
    EXPECT_EQ(ReadError(store, ccGUI),
              "Cannot read settings file " + PathOf("gui.ini") + ": not a regular file");
    EXPECT_EQ(ReadError(store, ccSkin),
              "Cannot read settings file " + PathOf("skin.ini") + ": not a regular file");
    EXPECT_EQ(ReadError(store, ccLayout),
              "Cannot read settings file " + PathOf("layout.ini") + ": larger than 16 MiB");
    EXPECT_EQ(store->ReadString(ccPosition, "S", "k", ""), "at the limit");
    store = nullptr;
    // The failed reads must leave the entries as they were: no write-back may replace the pipe or
    // the link by a regular file.
    EXPECT_TRUE(fs::is_fifo(PathOf("gui.ini")));
    EXPECT_TRUE(fs::is_symlink(PathOf("skin.ini")));
    EXPECT_EQ(fs::file_size(PathOf("layout.ini")), limit + 1);
}

TEST_F(ConfigurationTest, AFolderThatCannotBeSearchedIsAnErrorNotAnEmptyCategory) {
    const fs::path folder = dir.Path() / "config";
    fs::create_directory(folder);
    std::ofstream(folder / "gui.ini") << "[S]\r\nk=v\r\n";
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
    // Mode 0666 lacks the search permission: the names in the folder can be listed, but gui.ini
    // itself cannot be reached. The 0711 above lets another user pass through to this folder. The
    // mode is set back at the end so that the folder can be removed again.
    ASSERT_EQ(::chmod(folder.c_str(), 0666), 0);
    const std::string expected =
        "Cannot read settings file " + (folder / "gui.ini").string() + ": Permission denied";
    // This runs in a child because root ignores file permissions and the test process itself must
    // keep its rights. The child prints the error it got, as only its exit code comes back: 99
    // means that the rights could not be dropped, 1 that the text differs.
    const int code = test::RunInChild([&] {
        if (!test::DropFilePrivileges()) {
            return 99;
        }
        auto store = MakeRef<TIniFileConfiguration>(folder.string());
        const std::string error = ReadError(store, ccGUI);
        std::fprintf(stderr, "%s\n", error.c_str());
        return error == expected ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    ::chmod(folder.c_str(), 0755);
}

TEST_F(ConfigurationTest, CopiesOfPasswordsThatAnInterruptedSaveLeftAreRemovedAtTheNextStart) {
    auto store = Store();
    store->WritePassword(ccPasswords, "Passwords", "Config", "old secret");
    store = nullptr;
    const std::string old = ReadFile("passwords.ini");

    // Killed half-way through writing the file back.
    const int code = test::RunInChild([&] {
        auto child = Store();
        // 64 KiB grow to about 87,000 characters in Base64, far beyond the limit of 4096 bytes set
        // next, so the write is certain to be cut off.
        child->WritePassword(ccPasswords, "Passwords", "Config", std::string(64 * 1024, 's'));
        test::LimitFileSize(4096);
        // The default action of this signal ends the process. Were it ignored, the write would
        // merely fail with an error and the store could still clean up.
        std::signal(SIGXFSZ, SIG_DFL);
        // Destroying the store starts the write, so the child dies inside this statement and the
        // return below is reached only if the limit had no effect.
        child = nullptr;
        return 1;
    });
    EXPECT_EQ(code, -SIGXFSZ);
    // The new text goes into a separate file first, so the interruption leaves the old file
    // complete.
    EXPECT_EQ(ReadFile("passwords.ini"), old);
    std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 2u);
    // The cut-off copy holds secrets: readable by its owner only.
    const std::string copy = files[0];
    EXPECT_EQ(copy.rfind(".passwords.ini", 0), 0u) << copy;
    struct stat st {};
    ASSERT_EQ(::stat(PathOf(copy).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Creating the store is enough to remove the leftover; nothing has been read or written yet
    // when the files are listed.
    store = Store();
    EXPECT_EQ(Files(), std::vector<std::string>{"passwords.ini"});
    EXPECT_EQ(store->ReadPassword(ccPasswords, "Passwords", "Config", ""), "old secret");
}

TEST_F(ConfigurationTest, NoWriteCanAddLinesOrKeysToTheFile) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each case would read back as something other than what was written. Line breaks in any of
    // the three parts would start new lines, "[Evil]x" with "y]" would form a line that looks like
    // a section header, "Evil=x" would be split at its first equals sign, and " ;hidden" would
    // become a comment once trimmed.
    const std::vector<Case> cases = {
        {"S", "k", "a\r\n[Evil]\r\nx=1"},
        {"S", "k", "a\nb"},
        {"S", "k", "a\rb"},
        {"S", "k\r\n[Evil]", "v"},
        {"S\n[Evil]", "k", "v"},
        {"S", "[Evil]x", "y]"},
        {"S", "Evil=x", "y"},
        {"S", " ;hidden", "v"},
    };
    auto store = Store();
    store->WriteString(ccCustom, "S", "k", "kept");
    for (const auto& c : cases) {
        EXPECT_THROW(store->WriteString(ccCustom, c.section, c.key, c.value), EOndavera) << c.key;
    }
    EXPECT_THROW(store->WritePassword(ccCustom, "S", "k\n", "v"), EOndavera);
    EXPECT_THROW(store->WriteFont(ccCustom, "S\n", "", TFont{}), EOndavera);
    store = nullptr;
    // The key written before the refused calls is the only content, so none of them left anything
    // behind, not even half of a change.
    EXPECT_EQ(ReadFile("custom.ini"), "[S]\r\nk=kept\r\n\r\n");
}

TEST_F(ConfigurationTest, CategoriesThatAreNotPlainNamesAreRefused) {
    auto store = Store();
    // The category becomes part of a file name, so path separators, line breaks, the two dot names
    // and the empty name are refused. Reading, writing and the mere question whether it exists all
    // have to check. Two dots inside a longer name are harmless, as "my..settings" shows.
    for (const char* category : {"../escape", "a/b", "/tmp/x", "..", ".", "", "a\\b", "a\nb"}) {
        EXPECT_THROW(store->ReadString(category, "S", "k", ""), EOndavera) << category;
        EXPECT_THROW(store->WriteString(category, "S", "k", "v"), EOndavera) << category;
        EXPECT_THROW(store->ConfigExists(category), EOndavera) << category;
    }
    store->WriteString("my..settings", "S", "k", "v");
    EXPECT_EQ(store->GetInfo(), "my..settings\r\n");
    store = nullptr;
    EXPECT_TRUE(fs::exists(PathOf("my..settings.ini")));
    EXPECT_FALSE(fs::exists(dir.Path().parent_path() / "escape.ini"));
}

TEST_F(ConfigurationTest, FirstUseFromManyThreadsAtOnce) {
    const std::vector<std::string> categories = {"gui", "skin", "bass", "devices", "encoder", "serial"};
    constexpr int threadCount = 8;
    constexpr int rounds = 50;
    auto store = Store();
    // The latch holds the threads until all eight have started, so that their first accesses
    // overlap. With six categories, some threads open the same one first: threads 0 and 6 both
    // begin with gui.
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                // Each thread walks the categories in another order; the first round opens them.
                const std::string& category = categories[(t + r) % categories.size()];
                const std::string section = "T" + std::to_string(t);
                // Each thread writes to a section named after itself, so it must read back its own
                // value whatever the others do. The read of section T0 below does touch data that
                // another thread may be writing.
                store->WriteInteger(category, section, "k" + std::to_string(r), r);
                EXPECT_EQ(store->ReadInteger(category, section, "k" + std::to_string(r), -1), r);
                store->ReadStringEx(category, {"T0", section}, "k0", "");
                store->GetSections(category);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::string info = store->GetInfo();
    // One line per category shows that threads opening the same category at once ended up sharing
    // it and did not each add an entry.
    EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), static_cast<long>(categories.size()));
    store = nullptr;

    store = Store();
    for (int t = 0; t < threadCount; ++t) {
        for (int r = 0; r < rounds; ++r) {
            const std::string& category = categories[(t + r) % categories.size()];
            // The section and key are spelled in the other case here, so this also checks that
            // names written by many threads are found without regard to case.
            EXPECT_EQ(store->ReadInteger(category, "t" + std::to_string(t), "K" + std::to_string(r), -1), r);
        }
    }
}

TEST_F(ConfigurationTest, AFailedWriteBackIsReportedNotThrown) {
    std::vector<std::string> reports;
    // The handler holds a reference to the local vector and stays set beyond a single store, so it
    // has to be taken away again before the test ends.
    SetSettingsErrorHandler([&](const std::string& message) { reports.push_back(message); });
    const fs::path folder = dir.Path() / "config";
    fs::create_directory(folder);
    auto store = MakeRef<TIniFileConfiguration>(folder.string());
    store->WriteString(ccGUI, "S", "k", "v");
    store->WriteString(ccSkin, "S", "k", "v");
    fs::remove_all(folder);
    ::testing::internal::CaptureStderr();
    // The folder is gone, so both writes fail while the store is being destroyed. An exception
    // leaving a destructor would end the program, hence the report to the handler and to the error
    // stream.
    EXPECT_NO_THROW(store = nullptr);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    SetSettingsErrorHandler(nullptr);
    // Every file is still tried, in the order of first use.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("gui.ini"), std::string::npos);
    EXPECT_NE(reports[1].find("skin.ini"), std::string::npos);
    EXPECT_NE(errors.find(reports[0]), std::string::npos);
}

// Has line breaks in an attribute and in a text, and characters that are markup in XML, so that
// the fragment fits on one ini line only if it is escaped properly. Loading is left empty because
// the test looks at the parsed nodes.
class TFakePicture final : public TInterfacedObject, public virtual IXMLStorage {
public:
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) override {
        Ref<IXMLElement> element = iDocument->CreateElement("Picture");
        element->SetAttribute("Name", "two\nlines");
        AppendTextElement(element, "Caption", "first\nsecond <&>");
        return element;
    }
    void LoadFromXML(const Ref<IXMLNode>&) override {}
};

TEST_F(ConfigurationTest, XMLFragments) {
    auto store = Store();
    store->WriteXMLStorage(ccCustom, "S", "Picture", MakeRef<TFakePicture>());
    store->WriteXMLStorage(ccCustom, "S", "None", nullptr);
    store->WriteString(ccCustom, "S", "Broken", "<a><b></a>");
    store = nullptr;
    const std::string text = ReadFile("custom.ini");
    // Searches for the first line end after the key and expects it right before the next key. A
    // line break inside the fragment would be found earlier.
    EXPECT_EQ(text.find_first_of("\r\n", text.find("Picture=")), text.find("\r\nNone="))
        << "the fragment must stay on one line: " << text;

    store = Store();
    Ref<IXMLNode> node = store->ReadXML(ccCustom, "S", "Picture", "");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetNodeName(), "Picture");
    EXPECT_EQ(GetNodeAttribute(node, "Name"), "two\nlines");
    EXPECT_EQ(FindChildElement(node, "Caption")->GetText(), "first\nsecond <&>");
    EXPECT_EQ(store->ReadString(ccCustom, "S", "None", "?"), "");
    // A null storage is saved as an empty value. ReadXML treats that like a missing key and parses
    // the default, whereas ReadString above returns the empty text itself. With an empty default
    // there is nothing to parse and the result is null.
    EXPECT_EQ(store->ReadXML(ccCustom, "S", "None", "<Default/>")->GetNodeName(), "Default");
    EXPECT_EQ(store->ReadXML(ccCustom, "S", "Missing", "<Default/>")->GetNodeName(), "Default");
    EXPECT_FALSE(store->ReadXML(ccCustom, "S", "Missing", ""));
    try {
        store->ReadXML(ccCustom, "S", "Broken", "");
        ADD_FAILURE() << "no error for a malformed fragment";
    } catch (const EXMLError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("XML Error ", 0), 0u) << e.what();
    }
}

TEST_F(ConfigurationTest, Fonts) {
    auto store = Store();
    const TFont font{"DejaVu Sans", 12, fsBold | fsItalic, 0x00332211};
    store->WriteFont(ccGUI, "Fonts", "Title", font);
    // An empty prefix stores the plain names, so the size is found under FontSize.
    store->WriteFont(ccGUI, "Bare", "", font);
    EXPECT_EQ(Lines(store->ReadSectionValues(ccGUI, "Fonts")),
              (std::vector<std::string>{"TitleFontName=DejaVu Sans", "TitleFontSize=12", "TitleFontStyle=3",
                                        "TitleFontColor=#112233"}));
    EXPECT_EQ(store->ReadString(ccGUI, "Bare", "FontSize", ""), "12");

    TFont read;
    store->ReadFont(ccGUI, "Fonts", "Title", read);
    EXPECT_EQ(read, font);
    // The font passed in serves as its own default: each field whose key is missing keeps its
    // value.
    TFont untouched{"Keep", 9, fsUnderline, 5};
    store->ReadFont(ccGUI, "Fonts", "Other", untouched);
    EXPECT_EQ(untouched, (TFont{"Keep", 9, fsUnderline, 5}));

    // Key by key, the more specific section wins.
    store->WriteString(ccGUI, "General", "FontName", "A");
    store->WriteInteger(ccGUI, "General", "FontSize", 10);
    store->WriteInteger(ccGUI, "Specific", "FontSize", 14);
    store->WriteInteger(ccGUI, "Specific", "FontStyle", 255);
    TFont merged{"Z", 8, 0, 7};
    store->ReadFontEx(ccGUI, {"General", "Specific"}, "", merged);
    // The name comes from General, as Specific has none, and the size of 14 replaces the 10. The
    // stored style 255 is reduced to the styles that exist, and the colour 7 stays because neither
    // section has one.
    EXPECT_EQ(merged, (TFont{"A", 14, AllFontStyles, 7}));
}

TEST_F(ConfigurationTest, SectionValues) {
    WriteFile("bass.ini", "[S]\r\na=\"q\"\r\nb=2\r\nplain\r\n[T]\r\nt=1\r\n");
    auto store = Store();
    // The lines come back as stored, with their quotes and including a line without an equals
    // sign, unlike the value that ReadString gives.
    EXPECT_EQ(Lines(store->ReadSectionValues(ccBASS, "s")),
              (std::vector<std::string>{"a=\"q\"", "b=2", "plain"}));
    EXPECT_EQ(store->ReadSectionValues(ccBASS, "Missing")->GetCount(), 0);
    // The sections are joined in the order asked for, not in that of the file, and a missing one
    // adds nothing.
    EXPECT_EQ(Lines(store->ReadSectionValuesEx(ccBASS, {"T", "Missing", "S"})),
              (std::vector<std::string>{"t=1", "a=\"q\"", "b=2", "plain"}));

    Ref<IStrings> values = TStringsAdapter::Create();
    values->Add("B=3");
    values->Add("c= x");
    values->Add("no equals sign");
    // Writing merges into the section. B=3 takes the place and spelling of the old b, c is added
    // at the end with quotes for its leading blank, the text without an equals sign is skipped,
    // and the keys not named stay.
    store->WriteSectionValues(ccBASS, "S", values);
    EXPECT_EQ(Lines(store->ReadSectionValues(ccBASS, "S")),
              (std::vector<std::string>{"a=\"q\"", "B=3", "plain", "c=\" x\""}));
    EXPECT_EQ(store->ReadString(ccBASS, "S", "c", ""), " x");

    // A line that cannot be stored leaves the whole section as it was.
    values->Clear();
    values->Add("d=1");
    // The bad line follows a good one on purpose: d=1 would already be stored if the lines were
    // checked one by one while writing. "[x=y]" is refused because it would read back as a section
    // header.
    values->Add("[x=y]");
    EXPECT_THROW(store->WriteSectionValues(ccBASS, "S", values), EOndavera);
    EXPECT_EQ(store->ReadString(ccBASS, "S", "d", "none"), "none");
}

// Each body in a forked child of its own, all let go at the same moment; their exit codes
// (minus the signal that ended one). A child ends with _exit.
std::vector<int> RunInChildrenAtOnce(const std::vector<std::function<int()>>& bodies) {
    int gate[2];
    if (::pipe(gate) != 0) {
        return {};
    }
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            // Nobody writes to the pipe, so the read blocks until the last write end is closed and
            // then returns 0. That is why each child first closes its own copy of that end. An
            // interrupted read is simply repeated.
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            int code = 1;
            // An exception must not leave the child's branch, or the child would carry on as a
            // second copy of the test program. It ends with code 2 instead, and _exit keeps it
            // from running the exit handlers inherited from the parent.
            try {
                code = body();
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    // Closing the gate wakes every child at once.
    ::close(gate[1]);
    std::vector<int> codes;
    for (const pid_t pid : children) {
        int status = 0;
        // A failed fork has a negative number here and must not reach waitpid, which would take -1
        // as any child. The value -1000 can be confused neither with an exit code nor with a
        // signal.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
            codes.push_back(-1000);
        } else {
            codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
        }
    }
    return codes;
}

TEST_F(ConfigurationTest, TwoProcessesWritingDifferentKeysOfOneFileKeepEveryLastValueOfBoth) {
    WriteFile("Ondavera.ini", "[General]\r\nPlaylistCount=2\r\n");
    constexpr int rounds = 1000;
    // Each saves its key, and a section of its own, at every round, as a Save does; a third
    // of the time through a store opened anew, as a process that starts, saves and ends.
    const auto writer = [&](const std::string& name) {
        return [this, name] {
            auto store = Store();
            for (int i = 1; i <= rounds; ++i) {
                if (i % 3 == 0) {
                    // The old store has to go before the new one opens, as its destruction saves
                    // what is left and the new one then starts from the file on disk.
                    store = nullptr;
                    store = Store();
                }
                store->WriteInteger(ccMain, "Shared", name, i);
                store->EraseSection(ccMain, "Own" + name);
                store->WriteInteger(ccMain, "Own" + name, "Round", i);
                store->Flush();
            }
            store = nullptr;
            return 0;
        };
    };
    EXPECT_EQ(RunInChildrenAtOnce({writer("A"), writer("B")}), (std::vector<int>{0, 0}));

    auto store = Store();
    // Both processes end at 1000. Had one of them written back its whole copy of the file, it
    // would have put an older value of the other's key over the newer one.
    EXPECT_EQ(store->ReadInteger(ccMain, "Shared", "A", -1), rounds);
    EXPECT_EQ(store->ReadInteger(ccMain, "Shared", "B", -1), rounds);
    EXPECT_EQ(store->ReadInteger(ccMain, "OwnA", "Round", -1), rounds);
    EXPECT_EQ(store->ReadInteger(ccMain, "OwnB", "Round", -1), rounds);
    EXPECT_EQ(store->ReadInteger(ccMain, "General", "PlaylistCount", -1), 2);
    // No temporary copy is left over from the many saves either.
    EXPECT_EQ(Files(), std::vector<std::string>{"Ondavera.ini"});
}

TEST_F(ConfigurationTest, AProcessWritesOnlyWhatItChangedOntoWhatAnotherSavedMeanwhile) {
    WriteFile("Ondavera.ini", "[Cartwall]\r\nEnabled=off\r\nPlayerCountX=3\r\n"
                              "[Regions]\r\nItem0=a\r\n[RegionalFormat]\r\nDecimalSeparator=.\r\n"
                              "[Old]\r\nx=1\r\n");
    // The on-air process reads everything at its start.
    auto onAir = Store();
    // This read loads the file and thereby fixes what the process later compares its writes with.
    EXPECT_FALSE(onAir->ReadOnOff(ccMain, "Cartwall", "Enabled", true));

    // The configuration saves the cart wall, a region list and a new section, and erases one.
    {
        auto config = Store();
        config->WriteOnOff(ccMain, "Cartwall", "Enabled", true);
        config->WriteInteger(ccMain, "Cartwall", "PlayerCountX", 3);
        config->EraseSection(ccMain, "Regions");
        config->WriteString(ccMain, "Regions", "Item0", "b");
        config->WriteString(ccMain, "Regions", "Item1", "c");
        config->WriteString(ccMain, "Hotkeys", "Next", "F5");
        config->EraseSection(ccMain, "Old");
    }

    // What the on-air process derives at start and writes back as it read it is no change:
    // a value set to what it holds, a list erased and written back whole as it was.
    onAir->WriteOnOff(ccMain, "Cartwall", "Enabled", false);
    onAir->WriteString(ccMain, "RegionalFormat", "DecimalSeparator", ".");
    onAir->EraseSection(ccMain, "Regions");
    onAir->WriteString(ccMain, "Regions", "Item0", "a");
    // What it does change goes onto the file as it is now.
    onAir->WriteString(ccMain, "RegionalFormat", "TimeSeparator", ":");
    onAir->WriteInteger(ccMain, "MainWindow", "Left", 10);
    onAir->Flush();
    // Its own view stays as it read it.
    EXPECT_FALSE(onAir->ReadOnOff(ccMain, "Cartwall", "Enabled", true));
    // The flush merges into the file without taking the result over: Hotkeys is on disk by now but
    // unknown here.
    EXPECT_EQ(onAir->ReadString(ccMain, "Hotkeys", "Next", ""), "");
    onAir = nullptr;

    std::string text = ReadFile("Ondavera.ini");
    // Regions stands after RegionalFormat because the configuration erased it and wrote it anew,
    // which puts it at the end of the sections of that time. Hotkeys came next, and MainWindow was
    // added last by the on-air process.
    EXPECT_EQ(text, "[Cartwall]\r\nEnabled=on\r\nPlayerCountX=3\r\n\r\n"
                    "[RegionalFormat]\r\nDecimalSeparator=.\r\nTimeSeparator=:\r\n\r\n"
                    "[Regions]\r\nItem0=b\r\nItem1=c\r\n\r\n"
                    "[Hotkeys]\r\nNext=F5\r\n\r\n"
                    "[MainWindow]\r\nLeft=10\r\n\r\n");

    // A list erased and written anew with other lines replaces the section on disk.
    auto again = Store();
    {
        auto other = Store();
        other->WriteString(ccMain, "Regions", "Item2", "d");
    }
    again->EraseSection(ccMain, "Regions");
    again->WriteString(ccMain, "Regions", "Item0", "z");
    again = nullptr;
    text = ReadFile("Ondavera.ini");
    // The blank line right after Item0 shows that Item1 and Item2 are gone. A merge key by key
    // would have kept them.
    EXPECT_NE(text.find("[Regions]\r\nItem0=z\r\n\r\n"), std::string::npos) << text;
}

TEST_F(ConfigurationTest, AChangeIsOnDiskWithinASecondWithoutAFlush) {
    auto store = Store();
    store->WriteString(ccPosition, "MainWindow", "Left", "12");
    store->WriteString(ccDefaultDirectories, "Folders", "OpenDesktop", "/music");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A hang detector's bound; the flushing thread writes a quarter of a second after a change.
    while ((ReadFile("position.ini").empty() || ReadFile("defaultdirectories.ini").empty()) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ReadFile("position.ini"), "[MainWindow]\r\nLeft=12\r\n\r\n");
    EXPECT_EQ(ReadFile("defaultdirectories.ini"), "[Folders]\r\nOpenDesktop=/music\r\n\r\n");
    // A file that cannot be written is raised by Flush, and the change written once it can
    // (onto the file as it is then: here none).
    fs::remove(PathOf("position.ini"));
    // A folder in the place of the file makes the write fail in a way that does not depend on the
    // user's rights.
    fs::create_directory(PathOf("position.ini"));
    store->WriteString(ccPosition, "MainWindow", "Top", "5");
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(store->Flush(), EOndavera);
    ::testing::internal::GetCapturedStderr();
    fs::remove(PathOf("position.ini"));
    // The same store tries again, so the failed flush must have kept the change. Left was already
    // saved by the earlier write and is not pending any more, so only Top appears in the new file.
    store->Flush();
    EXPECT_EQ(ReadFile("position.ini"), "[MainWindow]\r\nTop=5\r\n\r\n");
}

} // namespace
} // namespace ondavera
