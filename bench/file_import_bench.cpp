// Importing a folder of 10,000 MP3 files as file items, in files per second: with every
// import step (metadata file, private tag, length, standard tags, tilde), with the steps that
// read no tags (metadata file, length, tilde), and a folder whose files carry the private tag
// (the import stops there). The files are small and have just been written, so they come
// from the page cache: the figures are the program's own work, not the disk's.
#include "core/lists/factory.h"
#include "list_load_support.h"
#include "playlist/files/file_import.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/files/mp3_file_type_handler.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/file_item.h"
#include "playlist/items/item_classes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
// Each of the two folders gets this many copies, and one pass of a benchmark loop imports one
// whole folder.
constexpr int kFiles = 10000;

// Built on the first call and never deleted, so its destructor never runs at exit. The classes are
// registered before the reference is handed out, so every caller gets a factory that already knows
// them.
bench::TBenchInstance& Instance() {
    static bench::TBenchInstance* instance = [] {
        auto* i = new bench::TBenchInstance;
        RegisterCueDataClasses(i->Factory());
        RegisterNonFileItemClasses(i->Factory());
        RegisterFileItemClass(i->Factory());
        i->Factory().RegisterClass(FactoryCategory::IFileTypeHandler,
                                   TMP3FileTypeHandler::GetFactoryClass<TMP3FileTypeHandler>());
        InstallModelObjects();
        return i;
    }();
    return *instance;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A folder of kFiles copies of `source`.
std::vector<std::string> Folder(const fs::path& folder, const std::string& source) {
    fs::create_directories(folder);
    // The source is read once, so later changes to it do not reach this folder's copies.
    const std::string bytes = ReadAll(source);
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        // The index keeps the names unique: i = 17 gives "Artist -- Track 17~2.mp3". Every name
        // contains a tilde, so the tilde step meets one in each file.
        names.push_back((folder / ("Artist -- Track " + std::to_string(i) + "~2.mp3")).string());
        // The temporary stream closes at the end of the statement, so the file is written out
        // before the next one is opened.
        std::ofstream(names.back(), std::ios::binary) << bytes;
    }
    return names;
}

struct TFolders {
    fs::path root;
    std::vector<std::string> tagged;
    std::vector<std::string> withPrivateTag;
};

// The first call does all the slow preparation and later calls only return the result. It uses
// Instance(), whose classes are needed to create the item below.
const TFolders& Folders() {
    static const TFolders folders = [] {
        TFolders f;
        // The process id keeps two runs at the same time out of each other's folder.
        f.root = fs::temp_directory_path() / ("file_import_bench_" + std::to_string(::getpid()));
        fs::create_directories(f.root);
        const std::string wav = (f.root / "tone.wav").string();
        const std::string mp3 = (f.root / "tone.mp3").string();
        // The && starts lame only when sox has made the tone, so a failure of either gives a
        // non-zero status. The quotes keep a path with spaces in one piece.
        const std::string command =
            "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 3.5 sine 440 vol 0.5 && " +
            "lame --quiet -b 128 --id3v2-only --tt Title --ta Artist --tl Album --ty 2020 " +
            "--tc Comment --tg Rock '" + wav + "' '" + mp3 + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "sox and lame are needed (scripts/setup installs them)\n");
            std::exit(1);
        }
        // These copies must be made before WriteTags below changes tone.mp3, or both folders would
        // hold the private tag.
        f.tagged = Folder(f.root / "tagged", mp3);
        Ref<IFilePlaylistItem> item = CreateFilePlaylistItem(&Instance(), mp3, AllFileImportTasks);
        item->SetCuePosition(ptStartNext, TTimeValue{30'000'000});
        // The tags go into tone.mp3 itself, which is the source of the second folder's copies.
        item->GetFileTypeHandler()->WriteTags();
        f.withPrivateTag = Folder(f.root / "private", mp3);
        return f;
    }();
    return folders;
}

void Import(benchmark::State& state, const std::vector<std::string>& names, TFileImportTasks tasks) {
    for (auto _ : state) {
        for (const std::string& name : names) {
            // The created item is a temporary, so the measured time includes releasing it as well
            // as creating it.
            benchmark::DoNotOptimize(CreatePlaylistItemFromFile(&Instance(), name, tasks));
        }
    }
    // The rate counts files, not passes: 2 iterations over 10,000 names are 20,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}

void BM_ImportWithTags(benchmark::State& state) {
    TFileImportTasks tasks = AllFileImportTasks;
    // The lookup is taken out because the bench instance has no database list to offer: its
    // GetDatabases answers null.
    tasks.Exclude(fitDatabaseLookup);
    Import(state, Folders().tagged, tasks);
}
BENCHMARK(BM_ImportWithTags)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ImportWithoutTags(benchmark::State& state) {
    TFileImportTasks tasks;
    for (TFileImportTask t : {fitVQM, fitDuration, fitTilde}) {
        tasks.Include(t);
    }
    // The same folder as in BM_ImportWithTags, so the two figures differ only by the chosen steps.
    Import(state, Folders().tagged, tasks);
}
BENCHMARK(BM_ImportWithoutTags)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The tasks equal those of BM_ImportWithTags and only the files differ, which shows what the
// private tag changes.
void BM_ImportPrivateTags(benchmark::State& state) {
    TFileImportTasks tasks = AllFileImportTasks;
    tasks.Exclude(fitDatabaseLookup);
    Import(state, Folders().withPrivateTag, tasks);
}
BENCHMARK(BM_ImportPrivateTags)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Prepares the folders before any benchmark runs; otherwise the first one would carry that
    // cost in its own call.
    ondavera::Folders();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must come after the last benchmark. It removes both folders and the two tone files with the
    // root.
    std::filesystem::remove_all(ondavera::Folders().root);
    return 0;
}
