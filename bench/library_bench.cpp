// One side of bench/compare-libraries: the iTunes library and the folder library as the program
// connects them.
//   library_bench itunes FILE OUT   loads the library file and writes every song of the
//                                   "Songs" node (name and Track ID, by name) to OUT
//   library_bench folder DIR OUT    connects the folder library (cache file on, rescan on) and
//                                   writes every item's file name to OUT
//   library_bench rescan DIR N      connects the folder library from its cache file, then
//                                   rescans the unchanged tree N times more
// Prints "seconds", "lines" and, for the folder library, "connect_seconds" (the connect alone:
// cache file read, rescan, cache file written) and "connect_cpu_seconds" (the process's CPU time
// in it, which a busy machine inflates less than the wall time). "rescan" prints
// "rescan_seconds" and "rescan_cpu_seconds" (the N rescans together, nothing else) and
// "rescans_changed" (how many of them changed the store: 0 for an unchanged tree).
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "database/itunes_database.h"
#include "database/playlist_database.h"
#include "database_fixtures.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <time.h>

namespace {

double CpuSeconds() {
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The connect without its rescan is mostly the cache file: the rescan is timed on its own.
class TRescanProbe final : public ondavera::TOnTheFlyDatabase {
public:
    using TOnTheFlyDatabase::TOnTheFlyDatabase;

    bool RescanOnce() {
        ondavera::UpdateScope update(*this);
        const bool changed = Rescan();
        update.End();
        return changed;
    }
};

int RescanMany(const char* directory, int rounds) {
    using namespace ondavera;
    test::TDatabaseInstance instance;
    instance.GetSupportedFileExtensions()->Add(".mp3");
    Ref<TRescanProbe> database = MakeRef<TRescanProbe>(&instance);
    database->SetDirectory(directory);
    database->Connect();
    if (database->GetState() != dsConnected) {
        std::fprintf(stderr, "connect failed: %s\n", database->GetErrorMessage().c_str());
        return 1;
    }
    int changed = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    for (int i = 0; i < rounds; ++i) {
        changed += database->RescanOnce() ? 1 : 0;
    }
    const double cpu = CpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Ref<IPlaylist> all = instance.GetFactory()->CreatePlaylist();
    database->SearchItems("", all);
    std::printf("rescan_seconds: %.4f\nrescan_cpu_seconds: %.4f\nrescans_changed: %d\nlines: %d\n", seconds, cpu,
                changed, all->GetCount());
    database->Disconnect();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace ondavera;
    if (argc == 4 && std::string(argv[1]) == "rescan") {
        const int rounds = std::atoi(argv[3]);
        if (rounds > 0) {
            return RescanMany(argv[2], rounds);
        }
    }
    const std::string kind = argc == 4 ? argv[1] : "";
    if (kind != "itunes" && kind != "folder") {
        std::fprintf(stderr, "usage: library_bench itunes FILE OUT | folder DIR OUT | rescan DIR N\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t lines = 0;
    double connectSeconds = -1;
    double connectCpuSeconds = -1;
    {
        test::TDatabaseInstance instance;
        std::ofstream out(argv[3], std::ios::binary);
        if (kind == "itunes") {
            Ref<TiTunesDatabase> database = MakeRef<TiTunesDatabase>(&instance);
            database->SetMusicLibrary(argv[2]);
            database->Connect();
            test::TRecordingTree tree;
            TDatabaseNodeData songs;
            songs.NodeType = TiTunesDatabase::ntSongs;
            database->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 0, songs);
            for (const auto& node : tree.nodes) {
                out << node.caption << '\t' << node.data << '\n';
            }
            lines = tree.nodes.size();
        } else {
            instance.GetSupportedFileExtensions()->Add(".mp3");
            Ref<TOnTheFlyDatabase> database = MakeRef<TOnTheFlyDatabase>(&instance);
            database->SetDirectory(argv[2]);
            const auto connectStart = std::chrono::steady_clock::now();
            const double cpuStart = CpuSeconds();
            database->Connect();
            connectCpuSeconds = CpuSeconds() - cpuStart;
            connectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - connectStart).count();
            Ref<IPlaylist> all = instance.GetFactory()->CreatePlaylist();
            database->SearchItems("", all);
            for (int i = 0; i < all->GetCount(); ++i) {
                out << Query<IFilePlaylistItem>(all->GetItem(i))->GetFilename() << '\n';
            }
            lines = static_cast<std::size_t>(all->GetCount());
            database->Disconnect();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds: %.3f\nlines: %zu\n", seconds, lines);
    if (connectSeconds >= 0) {
        std::printf("connect_seconds: %.3f\nconnect_cpu_seconds: %.3f\n", connectSeconds, connectCpuSeconds);
    }
    return 0;
}
