/*
 * Runs the CSV export against real databases in both the Lite and the Pro form and compares the
 * written file byte for byte. The fixture inserts rows with plain SQL through its own database,
 * then exports through a connected handle to the same database. A recording progress stands in for
 * the user interface: it notes what the export reports and decides when to cancel. The last two
 * tests need no rows, since they check field quoting and the interactive entry point directly.
 */
#include "database/csv_exporter.h"

#include "core/lists/factory.h"
#include "database/ondavera_db_forms.h"
#include "own_database.h"
#include "playlist/items/file_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ondavera {

namespace {

using test::TDatabaseInstance;
using test::TForm;
using test::TOwnDatabase;

// Records what the export reports and cancels after a number of steps.
class TRecordingProgress final : public IExportProgress {
public:
    // With the default of -1 the export is never cancelled; 0 would cancel before the first step.
    explicit TRecordingProgress(int cancelAfter = -1) : cancelAfter_(cancelAfter) {}
    void SetMaximum(int maximum) override { this->maximum = maximum; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void Step() override { ++steps; }
    bool Cancelled() override { return cancelAfter_ >= 0 && steps >= cancelAfter_; }

    // Starts at -1 so that a reported maximum of 0 can be told from no report.
    int maximum = -1;
    int steps = 0;
    std::vector<std::string> statuses;

private:
    int cancelAfter_;
};

// Binary mode keeps "\r\n" intact on every platform. A file that cannot be opened also reads as an
// empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CSVExportTest : public ::testing::TestWithParam<TForm> {
protected:
    void SetUp() override {
        own_ = std::make_unique<TOwnDatabase>(instance_, GetParam());
        own_->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', "
                   "'/srv/m')");
        db_ = own_->Connected();
        target_ = instance_.dir.Folder() + "export.csv";
    }
    // The connection is closed and its reference dropped before the database that handed it out is
    // destroyed.
    void TearDown() override {
        db_->Disconnect();
        db_ = nullptr;
        own_.reset();
    }
    // Values go into the SQL unescaped, so a single quote in a text would break the statement. The
    // seconds are raw SQL, which lets a test pass "NULL". An empty artist or file adds no row to
    // its side table.
    void Item(int idx, const std::string& title, const std::string& artist, const std::string& xmltype,
              const std::string& seconds, const std::string& file = "") {
        own_->Exec("INSERT INTO items (idx, title, artists, xmltype, totalduration) VALUES (" +
                   std::to_string(idx) + ", '" + title + "', '" + artist + "', '" + xmltype + "', " +
                   seconds + ")");
        if (!artist.empty()) {
            own_->Exec("INSERT INTO item_artists (item, pos, artist) VALUES (" + std::to_string(idx) +
                       ", 0, '" + artist + "')");
        }
        if (!file.empty()) {
            own_->Exec("INSERT INTO item_filenames VALUES (" + std::to_string(idx) + ", 1, '" + file + "')");
        }
    }

    // Declared first, so it outlives the members built on it.
    TDatabaseInstance instance_;
    std::unique_ptr<TOwnDatabase> own_;
    Ref<TOndaveraDB> db_;
    std::string target_;
};

INSTANTIATE_TEST_SUITE_P(Forms, CSVExportTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

// Items are inserted out of order to show that the lines follow idx. Numbers are padded to eight
// digits, and a ninth is kept. 192.5 seconds become 00:03:12.500, while 90000 wraps at a day:
// 90000 - 86400 = 3600, so 01:00:00.000. Both NULL and 0 leave the duration blank.
TEST_P(CSVExportTest, EveryItemIsOneLineInItemOrder) {
    Item(123456789, "Long", "", "Dummy", "NULL");
    Item(7, "Title", "Artist", "Dummy", "192.5");
    Item(9, "Say \"Hi\"", "Ann, Bob", "File", "0", "a b/song.mp3");
    Item(42, "Café", "Ünal", "File", "90000", "x.mp3");
    TRecordingProgress progress;
    TCSVDBExporter::Export(db_, target_, progress);
    EXPECT_EQ(ReadFile(target_), "00000007,Title,Artist,,00:03:12.500\r\n"
                                 "00000009,\"Say \"\"Hi\"\"\",\"Ann, Bob\",\"/srv/m/a b/song.mp3\",\r\n"
                                 "00000042,Café,Ünal,/srv/m/x.mp3,01:00:00.000\r\n"
                                 "123456789,Long,,,\r\n");
    EXPECT_EQ(progress.maximum, 4);
    EXPECT_EQ(progress.steps, 4);
    // Statuses carry the bare titles, without the quoting used in the file.
    EXPECT_EQ(progress.statuses, (std::vector<std::string>{"Title", "Say \"Hi\"", "Café", "Long"}));
}

TEST_P(CSVExportTest, ACancelKeepsTheLinesWrittenSoFar) {
    for (int n = 1; n <= 150; ++n) {
        Item(n, "T" + std::to_string(n), "", "Dummy", "1");
    }
    TRecordingProgress progress(10);
    TCSVDBExporter::Export(db_, target_, progress);
    const std::string text = ReadFile(target_);
    // Each line ends in "\r\n", so counting '\n' counts complete lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
    EXPECT_TRUE(text.ends_with("00000010,T10,,,00:00:01.000\r\n")) << text;

    // An empty database gives an empty file.
    own_->Exec("DELETE FROM items");
    // The first recorder already stands at 10 steps and would cancel at once, so this export gets
    // a new one. It must also replace the ten lines left in the target.
    TRecordingProgress empty;
    TCSVDBExporter::Export(db_, target_, empty);
    EXPECT_EQ(ReadFile(target_), "");
    EXPECT_EQ(empty.maximum, 0);
}

TEST_P(CSVExportTest, AFailingItemLeavesTheOldFileAndNoTemporaryFile) {
    { std::ofstream(target_) << "old"; }
    Item(1, "Fine", "", "Dummy", "1");
    // The class name is unknown, so the export fails on the second item, after a good one.
    Item(2, "Broken", "", "NoSuchClass", "1");
    TRecordingProgress progress;
    EXPECT_THROW(TCSVDBExporter::Export(db_, target_, progress), std::exception);
    EXPECT_EQ(ReadFile(target_), "old");
    int files = 0;
    // Counts every name containing "export", so a leftover such as "export.csv.tmp" would raise
    // the total above 1.
    for (const auto& entry : std::filesystem::directory_iterator(instance_.dir.Folder())) {
        files += entry.path().filename().string().find("export") != std::string::npos;
    }
    EXPECT_EQ(files, 1);
}

TEST(CSVFields, QuotingOfSpecialCharacters) {
    // A comma, space, tab or quote puts the field in quotes, and inner quotes are doubled.
    // Non-ASCII letters and the 0x7f control character do not trigger quoting.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"say \"x\"", "\"say \"\"x\"\"\""},
        {"Ça-va", "Ça-va"},
        {"\x7f", "\x7f"},
    };
    for (const auto& [text, written] : cases) {
        EXPECT_EQ(TCSVDBExporter::Field(text), written) << text;
    }
}

TEST(CSVExporterClass, RunsOnlyWithAWindowSystemAndDescribesItself) {
    TDatabaseInstance instance;
    Ref<TCSVDBExporter> exporter = MakeRef<TCSVDBExporter>(&instance);
    EXPECT_EQ(TCSVDBExporter::GetClassID(), "CSV");
    EXPECT_EQ(TCSVDBExporter::GetClassDescription(), "CSV file");

    // A cancelled file choice does nothing; a chosen one runs the export inside the progress.
    std::vector<std::string> asked;
    bool ran = false;
    // The callbacks are set on the class, not on this exporter, and capture locals by reference,
    // so they must be replaced before the test returns.
    TCSVDBExporter::SetInteraction(
        {[&](const std::string& filter, const std::string& ext) -> std::optional<std::string> {
             asked.push_back(filter + " " + ext);
             return std::nullopt;
         },
         [&](const std::string&, const std::function<void(IExportProgress&)>&) { ran = true; }});
    // A null database is enough here because the declined file choice ends the run before any
    // export.
    exporter->RunInteractively(nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"CSV files (*.csv)|*.csv|All Files|*.* csv"}));
    EXPECT_FALSE(ran);
    // Clears the callbacks; without them an interactive run throws instead of silently doing
    // nothing.
    TCSVDBExporter::SetInteraction({});
    EXPECT_THROW(exporter->RunInteractively(nullptr), EOndavera);
}

} // namespace

} // namespace ondavera
