// One side of the storage import comparison (bench/compare-storage-import).
//   storage_import_bench fill FOLDER FILE [COUNT]
//   storage_import_bench import FOLDER FILE
// fill: COUNT (10,000) short WAV files in 100 folders, "Artist N - Title N.wav", and an empty
// local-form database whose storage 1 is the folder.
// import: the synchronisation of storage 1 as the manager runs it, every new file imported;
// prints "seconds" (the import alone), "imported" and "errors".
#include "core/lists/strings.h"
#include "database/manager/storage_sync.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_schema.h"
#include "database_fixtures.h"
#include "own_db_bench_data.h"
#include "silent_prompts.h"
#include "support/stereo_wav.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace ondavera;
namespace fs = std::filesystem;

void Fill(const std::string& folder, const std::string& file, int count) {
    fs::remove_all(folder);
    fs::remove(file);
    for (int i = 0; i < count; ++i) {
        const std::string sub = folder + "/" + std::to_string(i % 100);
        fs::create_directories(sub);
        test::WriteMonoSineWav16(sub + "/Artist " + std::to_string(i % 700) + " - Title " + std::to_string(i) + ".wav",
                                 8000, 800 + i % 100, 440.0, 0.5);
    }
    Ref<IZConnection> c = DriverManager().GetConnection("zdbc:sqlite-3:" + file);
    RunScript(c, OndaveraDBResource("sql_schema_lite"));
    Ref<IZStatement> s = c->CreateStatement();
    s->Execute("INSERT INTO config VALUES ('dbid', 'BENCH'), ('schemaversion', '11')");
    s->Execute("INSERT INTO storages VALUES (1, 'Music', '', " + bench::Quoted(folder) + ")");
}

int Import(const std::string& file) {
    test::TDatabaseInstance instance;
    Ref<IStrings> extensions = TStringsAdapter::Create();
    extensions->Add(".wav");
    instance.SetSupportedFileExtensions(extensions);
    Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
    // As the program opens it: from its settings.
    instance.GetConfig()->WriteString(ccDatabase, "Database0", "Filename", file);
    instance.GetConfig()->WriteString(ccDatabase, "Database0", "DatabaseID", "BENCH");
    db->LoadConfig("Database0");
    db->Connect();
    bench::TSilentPrompts prompts;
    std::string status;
    double seconds = 0;
    int left = 0;
    {
        TDBStorageSync sync(&instance, Ref<IOndaveraDB>(db), 1, prompts);
        sync.ReadKnown();
        sync.StartScan(nullptr, nullptr);
        sync.WaitScan();
        const auto start = std::chrono::steady_clock::now();
        status = sync.Import({}, {[](const std::string&, const std::string&) {}, [](int, int) {}, [] {}});
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        left = static_cast<int>(sync.NewFiles().size());
    }
    std::printf("seconds: %.4f\nleft: %d\nstatus: %s\n", seconds, left, status.c_str());
    db->Disconnect();
    return left == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if ((argc == 4 || argc == 5) && command == "fill") {
        Fill(argv[2], argv[3], argc == 5 ? std::stoi(argv[4]) : 10000);
        return 0;
    }
    if (argc == 4 && command == "import") {
        return Import(argv[3]);
    }
    std::fprintf(stderr, "usage: storage_import_bench fill FOLDER FILE [COUNT] | import FOLDER FILE\n");
    return 2;
}
