// Kept desktops and hours found again at a start: the one kept last is the newest, whatever
// its name says, and the others are put aside under "Older …".

#include "gui/framework/kept_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;
using namespace std::chrono_literals;

struct TKeptCase {
    const char* prefix;
    const char* extension;
    // In the order the runs kept them; the last is the newest.
    std::vector<std::string> names;
};

TEST(KeptFilesTest, TheFileKeptLastIsOpenedAndTheOthersArePutAside) {
    const std::vector<TKeptCase> cases = {
        // An hour's name starts with its slot: the hour kept last belongs to the earliest slot.
        {"Unsaved hour ", ".vqp",
         {"Unsaved hour 2026-12-18 14-00, kept 2026-12-17 09-00-00.vqp",
          "Unsaved hour 2026-12-11 09-00, kept 2026-12-17 10-00-00.vqp"}},
        {"Unsaved hour ", ".vqp",
         {"Unsaved hour 2026-12-11 09-00, kept 2026-12-15 08-00-00.vqp",
          "Unsaved hour 2026-12-18 14-00, kept 2026-12-16 08-00-00.vqp",
          "Unsaved hour 2026-12-12 10-00, kept 2026-12-17 08-00-00.vqp"}},
        // A clock set back between runs: the name's time is no guide either.
        {"Unsaved desktop ", ".vqd",
         {"Unsaved desktop 2026-12-17 10-00-00.vqd", "Unsaved desktop 2026-12-17 09-00-00.vqd"}},
        {"Unsaved desktop ", ".vqd",
         {"Unsaved desktop 2026-12-15 10-00-00.vqd", "Unsaved desktop 2026-12-17 10-00-00.vqd",
          "Unsaved desktop 2026-12-16 10-00-00.vqd"}},
    };
    for (const TKeptCase& c : cases) {
        TTempDir dir;
        const auto now = fs::file_time_type::clock::now();
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const std::string path = dir.Folder() + c.names[i];
            std::ofstream(path) << "run " << i;
            fs::last_write_time(path, now - std::chrono::hours(10 * (c.names.size() - i)));
        }
        std::vector<std::string> older;
        const std::string newest = TakeNewestKeptFile(dir.Folder(), c.prefix, c.extension, older);
        EXPECT_EQ(newest, dir.Folder() + c.names.back());
        ASSERT_EQ(older.size(), c.names.size() - 1);
        for (std::size_t i = 0; i + 1 < c.names.size(); ++i) {
            std::string name = c.names[i];
            name[0] = 'u';
            EXPECT_TRUE(fs::exists(dir.Folder() + "Older " + name)) << name;
            EXPECT_FALSE(fs::exists(dir.Folder() + c.names[i])) << name;
        }
        // The newest stays where it is until its content is safe; a start after a crash opens
        // it again, and never an older one.
        std::vector<std::string> none;
        EXPECT_EQ(TakeNewestKeptFile(dir.Folder(), c.prefix, c.extension, none), newest);
        EXPECT_TRUE(none.empty());
    }
}

TEST(KeptFilesTest, TheAgeIsSaidInWords) {
    const std::pair<std::chrono::seconds, const char*> ages[] = {
        {0s, "kept just now"},          {59s, "kept just now"},       {60s, "kept 1 minute ago"},
        {45min, "kept 45 minutes ago"}, {1h, "kept 1 hour ago"},      {23h + 59min, "kept 23 hours ago"},
        {24h, "kept 1 day ago"},        {72h + 5h, "kept 3 days ago"}, {-5s, "kept just now"},
    };
    for (const auto& [age, text] : ages) {
        EXPECT_EQ(KeptAgeText(age), text) << age.count();
    }
    TTempDir dir;
    const std::string file = dir.Folder() + "Unsaved desktop 2026-12-14 09-00-00.vqd";
    std::ofstream(file) << "<Ondavera/>";
    fs::last_write_time(file, fs::file_time_type::clock::now() - 73h);
    EXPECT_EQ(KeptFileAge(file), "kept 3 days ago");
    EXPECT_EQ(KeptFileAge(dir.Folder() + "gone.vqd"), "");
}

} // namespace
} // namespace ondavera
