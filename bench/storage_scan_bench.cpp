// One side of the storage scan comparison (bench/compare-storage-scan).
//   storage_scan_bench fill FOLDER FILE
//   storage_scan_bench scan FOLDER FILE
// fill: a music tree of 20,000 audio files (artist / album / "NN - title.ext", names with
// non-ASCII letters, covers and notes beside them, one ".AppleDouble" folder per artist) and
// a local-form database whose storage 1 is the folder and knows 19,000 of the files (every
// twentieth under another letter case) and 200 files that are gone.
// scan: the synchronisation of storage 1 as the manager runs it (file names read from the
// database, then the scan); prints "seconds", "new" and "missing".
#include "core/lists/strings.h"
#include "database/manager/storage_sync.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_schema.h"
#include "database_fixtures.h"
#include "own_db_bench_data.h"
#include "silent_prompts.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace ondavera;
namespace fs = std::filesystem;

// 400 artists with 5 albums of 10 tracks make the 20,000 files; the id rules in Fill then leave
// 1,000 of them without a row.
constexpr int Artists = 400;
constexpr int Albums = 5;
constexpr int Tracks = 10;

// Changes ASCII letters only, so the bytes of a UTF-8 letter stay intact: "Björk" becomes "BJöRK".
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Deletes the folder and the database file first, then builds both side by side, so that each
// stored name matches a file written in the same pass, apart from the deliberate differences.
void Fill(const std::string& folder, const std::string& file) {
    fs::remove_all(folder);
    fs::remove(file);
    Ref<IZConnection> c = DriverManager().GetConnection("zdbc:sqlite-3:" + file);
    RunScript(c, OndaveraDBResource("sql_schema_lite"));
    Ref<IZStatement> s = c->CreateStatement();
    // One transaction spans all the inserts up to the COMMIT at the end; without it each of the
    // roughly 38,000 prepared inserts would be committed on its own.
    s->Execute("BEGIN");
    s->Execute("INSERT INTO config VALUES ('dbid', 'BENCH'), ('schemaversion', '11')");
    s->Execute("INSERT INTO storages VALUES (1, 'Music', '', " + bench::Quoted(folder) + ")");
    Ref<IZPreparedStatement> item =
        c->PrepareStatement("INSERT INTO items (idx, title, artists, xmltype) VALUES (?, ?, ?, 'Dummy')");
    Ref<IZPreparedStatement> name =
        c->PrepareStatement("INSERT INTO item_filenames (item, storage, filename) VALUES (?, 1, ?)");
    // Counts files, not rows: it also advances for files that get no row, so the stored ids have
    // gaps at 7, 27, 47 and so on.
    long long id = 0;
    for (int a = 0; a < Artists; ++a) {
        // The number keeps artist folders distinct even where bench::Artist gives the same name
        // twice.
        const std::string artist = std::string(bench::Artist(a, a % 2)) + " " + std::to_string(a);
        fs::create_directories(folder + "/" + artist + "/.AppleDouble");
        // This file ends in .mp3, which Scan lists as supported, so its extension alone does not
        // tell it from music.
        std::ofstream(folder + "/" + artist + "/.AppleDouble/._01.mp3").put('x');
        for (int b = 0; b < Albums; ++b) {
            // The years are 1970, 1979, 1988, 1997 and 2006, which keeps an artist's five albums
            // apart even if titles repeat.
            const std::string album =
                artist + "/" + bench::Title(a * Albums + b) + " (" + std::to_string(1970 + b * 9) + ")";
            fs::create_directories(folder + "/" + album);
            // Neither .jpg nor .txt is among the extensions Scan sets.
            std::ofstream(folder + "/" + album + "/cover.jpg").put('x');
            std::ofstream(folder + "/" + album + "/notes.txt").put('x');
            for (int t = 1; t <= Tracks; ++t) {
                ++id;
                char number[4];
                std::snprintf(number, sizeof number, "%02d", t);
                const std::string title = bench::Title(id);
                // The path is relative to the storage folder, the form the database stores. Ids
                // divisible by 3 become .flac, the others .mp3.
                const std::string relative =
                    album + "/" + number + " - " + title + (id % 3 ? ".mp3" : ".flac");
                std::ofstream(folder + "/" + relative).put('x');
                // Every twentieth file is new on disk; the rest are known.
                if (id % 20 == 7) {
                    continue;
                }
                item->SetInt(1, static_cast<int>(id));
                item->SetString(2, title);
                item->SetString(3, artist);
                item->ExecuteUpdatePrepared();
                name->SetInt(1, static_cast<int>(id));
                // Id 23 is track 3 of the first artist's third album; 23 % 20 is 3, so its whole
                // path is stored in capitals, folders and extension included, while the file on
                // disk keeps its own case.
                name->SetString(2, id % 20 == 3 ? Upper(relative) : relative);
                name->ExecuteUpdatePrepared();
            }
        }
    }
    // Rows with no file behind them, ids 20,001 to 20,200.
    for (int gone = 0; gone < 200; ++gone) {
        ++id;
        item->SetInt(1, static_cast<int>(id));
        item->SetString(2, "gone");
        item->SetString(3, "");
        item->ExecuteUpdatePrepared();
        name->SetInt(1, static_cast<int>(id));
        name->SetString(2, "Lost/track " + std::to_string(gone) + ".mp3");
        name->ExecuteUpdatePrepared();
    }
    s->Execute("COMMIT");
}

// After Fill, 1,000 files have no row and 200 rows have no file. A comparison that minded letter
// case would add 1,000 to both counts.
int Scan(const std::string& file) {
    test::TDatabaseInstance instance;
    Ref<IStrings> extensions = TStringsAdapter::Create();
    for (const char* e : {".mp3", ".mp2", ".ogg", ".wav", ".flac", ".aif", ".m4a"}) {
        extensions->Add(e);
    }
    instance.SetSupportedFileExtensions(extensions);
    Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
    db->SetFilename(file);
    // The same text Fill stores as dbid in the config table.
    db->SetDatabaseID("BENCH");
    db->Connect();
    bench::TSilentPrompts prompts;
    // Taken after Connect, so opening the database is not part of the time.
    const auto start = std::chrono::steady_clock::now();
    auto read = start;
    int found = 0;
    int missing = 0;
    {
        // The block ends the sync's life before the clock is read for "seconds" and before
        // Disconnect, so its destruction is timed and happens while the database is still
        // connected.
        TDBStorageSync sync(&instance, Ref<IOndaveraDB>(db), 1, prompts);
        sync.ReadKnown();
        read = std::chrono::steady_clock::now();
        sync.StartScan(nullptr, nullptr);
        sync.WaitScan();
        // Both counts are read only once WaitScan has returned.
        found = static_cast<int>(sync.NewFiles().size());
        missing = static_cast<int>(sync.Missing().size());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // read_seconds is the share of seconds spent in ReadKnown, including the construction of sync.
    std::printf("seconds: %.4f\nread_seconds: %.4f\nnew: %d\nmissing: %d\n", seconds,
                std::chrono::duration<double>(read - start).count(), found, missing);
    db->Disconnect();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 4 && command == "fill") {
        Fill(argv[2], argv[3]);
        return 0;
    }
    // Scan receives only the database file; the folder it concerns is the one Fill wrote into the
    // storages row.
    if (argc == 4 && command == "scan") {
        return Scan(argv[3]);
    }
    std::fprintf(stderr, "usage: storage_scan_bench fill|scan FOLDER FILE\n");
    return 2;
}
