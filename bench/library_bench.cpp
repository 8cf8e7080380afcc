// One side of bench/compare-libraries: the iTunes library and the folder library as the program
// connects them.
//   library_bench itunes FILE OUT   loads the library file and writes every song of the
//                                   "Songs" node (name and Track ID, by name) to OUT
//   library_bench folder DIR OUT    connects the folder library (cache file on, rescan on) and
//                                   writes every item's file name to OUT
// Prints "seconds" and "lines".
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "database/itunes_database.h"
#include "database/playlist_database.h"
#include "database_fixtures.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    using namespace ondavera;
    const std::string kind = argc == 4 ? argv[1] : "";
    if (kind != "itunes" && kind != "folder") {
        std::fprintf(stderr, "usage: library_bench itunes FILE OUT | folder DIR OUT\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t lines = 0;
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
            database->Connect();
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
    return 0;
}
