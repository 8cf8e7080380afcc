// The folder page opening a folder of 20,000 files (the audio files of a music archive with
// some covers and notes beside them) until its first page of rows is painted, against a bare
// listing of the same folder: read, keep the playable names, sort. Offscreen platform; the
// rounds alternate; prints the medians and "ratio: X" (page over listing; goal at most 1.5),
// then the time until every row is in the view.
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/settings/ini_configuration.h"
#include "dialogs/browsers/core_browsers.h"
#include "dialogs/browsers/folder_browsers.h"
#include "gui/framework/gui_session.h"
#include "playlist/core_classes.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ondavera;
using TClock = std::chrono::steady_clock;

constexpr int FileCount = 20000;

const char* const Artists[] = {"Nina Hale", "The Morning Lines", "Oskar Brandt", "Delia & The Tides",
                               "Paolo Verde", "Sunset Radio Orchestra", "Cesária Évora"};
const char* const Words[] = {"Harbour", "Lights", "Running", "Home", "Blue", "Summer", "Midnight", "Echo", "River"};
const char* const Extensions[] = {".mp3", ".mp3", ".mp3", ".wav", ".ogg", ".flac", ".mp3", ".m4a", ".jpg", ".txt"};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Ms(TClock::time_point from) {
    return std::chrono::duration<double, std::milli>(TClock::now() - from).count();
}

// What a plain file manager does: every entry, the playable ones kept, sorted by name.
std::size_t BareListing(const std::string& folder, const std::vector<std::string>& extensions) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos) {
            continue;
        }
        std::string ext = name.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names.size();
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    TGuiSession session(argc, argv);
    test::TTempDir dir;
    const std::filesystem::path folder = dir.Path() / "archive";
    std::filesystem::create_directories(folder);
    // Small files: the page reads names and, for painted rows, durations on its worker.
    for (int i = 0; i < FileCount; ++i) {
        const std::string name = std::string(Artists[i % 7]) + " - " + Words[i % 9] + " " + Words[(i / 9) % 9] +
                                 " (" + std::to_string(i) + ")" + Extensions[i % 10];
        std::ofstream(folder / name) << "ID3 " << i;
    }
    const std::vector<std::string> extensions = {".mp3", ".wav", ".ogg", ".flac", ".m4a"};
    {
        test::TServiceInstance instance;
        InstallPlaylistModel();
        RegisterCoreClasses(instance.Factory());
        RegisterCoreBrowsers(instance.Factory());
        for (const std::string& ext : extensions) {
            instance.GetSupportedFileExtensions()->Add(ext);
        }
        std::filesystem::create_directories(dir.Path() / "config");
        instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder() + "config/")));

        std::vector<double> bare;
        std::vector<double> page;
        std::vector<double> all;
        std::size_t listed = 0;
        for (int r = 0; r < rounds; ++r) {
            auto t0 = TClock::now();
            listed = BareListing(folder.string(), extensions);
            bare.push_back(Ms(t0));

            t0 = TClock::now();
            auto form = std::make_unique<TDirectoryBrowserForm>(nullptr, folder.string(), std::string{}, &instance);
            form->resize(360, 700);
            form->show();
            QTreeView& view = *form->View();
            // The first page: as many rows as the viewport holds, painted.
            const int firstPage = 700 / 18;
            while (view.model()->rowCount(view.rootIndex()) < firstPage) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            view.viewport()->repaint();
            page.push_back(Ms(t0));
            while (view.model()->rowCount(view.rootIndex()) < static_cast<int>(listed)) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            all.push_back(Ms(t0));
            form.reset();
            QCoreApplication::processEvents();
        }
        std::printf("folder of %d files (%zu playable), %d rounds\n", FileCount, listed, rounds);
        std::printf("bare listing (read, filter, sort): %10.1f ms (median)\n", Median(bare));
        std::printf("folder page, first page painted:   %10.1f ms (median)\n", Median(page));
        std::printf("folder page, every row in view:    %10.1f ms (median)\n", Median(all));
        std::printf("ratio: %.2f\n", Median(page) / Median(bare));
    }
    return 0;
}
