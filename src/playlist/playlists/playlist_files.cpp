#include "playlist/playlists/playlist.h"

#include "core/lists/strings.h"
#include "core/platform/slow_paths.h"
#include "playlist/storage/playlist_storage.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace ondavera {

namespace {

// ASCII letters folded, as file names compare on the platform this program came from.
int CompareFolded(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') {
            x = static_cast<unsigned char>(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<unsigned char>(y - 'a' + 'A');
        }
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string UpperExtension(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return extension;
}

// The extensions the audio modules play, upper-cased; empty when none says.
std::vector<std::string> PlayableExtensions(IInstanceData* instance) {
    std::vector<std::string> extensions;
    Ref<IStrings> list = instance ? instance->GetSupportedFileExtensions() : nullptr;
    if (!list) {
        return extensions;
    }
    list->BeginRead();
    for (int i = 0; i < list->GetCount(); ++i) {
        extensions.push_back(UpperExtension(list->GetItem(i)));
    }
    list->EndRead();
    return extensions;
}

} // namespace

// What a folder holds besides sound (hidden files, cover pictures, the program's own metadata
// files) would become items that fail; only what can be played, describes an item or opens
// as a playlist is taken.
bool TPlaylist::IsInsertableEntry(const std::string& name, const std::vector<std::string>& playable) {
    const std::size_t slash = name.rfind('/');
    if (name.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0) {
        return false;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
        return true;
    }
    const std::string extension = UpperExtension(name);
    if (extension == ".VQM") {
        return false;
    }
    if (playable.empty() || extension == ".TXT" || extension == ".LNK" ||
        std::find(playable.begin(), playable.end(), extension) != playable.end()) {
        return true;
    }
    return FindPlaylistStorageClass(Instance(), InterfaceTraits<IPlaylistImporter>::iid, name) != nullptr;
}

template <class F> int TPlaylist::InsertCollected(int index, F&& collect) {
    std::vector<Ref<IPlaylistItem>> items;
    std::exception_ptr failure;
    try {
        collect(items);
    } catch (const ECancelled&) {
        // Called off: what was read so far is dropped, not inserted.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!items.empty()) {
        UpdateScope update(*this);
        int at = index;
        for (const Ref<IPlaylistItem>& item : items) {
            Insert(at++, Ref<IInterface>(item));
        }
        update.End();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return static_cast<int>(items.size());
}

int TPlaylist::InsertFile(int iIndex, const std::string& iFilename) {
    return InsertCollected(iIndex,
                           [&](std::vector<Ref<IPlaylistItem>>& items) { CollectFile(iFilename, items); });
}

int TPlaylist::InsertDirectory(int iIndex, const std::string& iDirectory) {
    return InsertCollected(iIndex, [&](std::vector<Ref<IPlaylistItem>>& items) {
        std::vector<TFolderID> path;
        CollectDirectory(iDirectory, path, items);
    });
}

int TPlaylist::InsertFiles(int iIndex, const Ref<IStrings>& iFiles) {
    std::vector<std::string> names;
    iFiles->BeginRead();
    try {
        const int count = iFiles->GetCount();
        for (int i = 0; i < count; ++i) {
            names.push_back(iFiles->GetItem(i));
        }
    } catch (...) {
        iFiles->EndRead();
        throw;
    }
    iFiles->EndRead();
    return InsertCollected(iIndex, [&](std::vector<Ref<IPlaylistItem>>& items) {
        std::vector<TFolderID> path;
        CollectNames(names, path, items);
    });
}

void TPlaylist::CollectNames(const std::vector<std::string>& names, std::vector<TFolderID>& path,
                             std::vector<Ref<IPlaylistItem>>& items) {
    for (const std::string& name : names) {
        std::error_code ec;
        if (std::filesystem::is_directory(name, ec)) {
            CollectDirectory(name, path, items);
        } else {
            CollectFile(name, items);
        }
    }
}

void TPlaylist::CollectDirectory(const std::string& folder, std::vector<TFolderID>& path,
                                 std::vector<Ref<IPlaylistItem>>& items) {
    // A folder already on the walk is a loop made by a link: it is expanded once.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return;
    }
    const TFolderID id{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    if (std::find(path.begin(), path.end(), id) != path.end()) {
        return;
    }
    std::vector<std::string> names;
    std::error_code ec;
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        names.push_back(prefix + it->path().filename().string());
    }
    const std::vector<std::string> playable = PlayableExtensions(Instance());
    std::erase_if(names, [&](const std::string& name) { return !IsInsertableEntry(name, playable); });
    // Letter case decides only between names that differ in nothing else, so names that
    // differ only in case are all kept.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int folded = CompareFolded(a, b);
        return folded != 0 ? folded < 0 : a < b;
    });
    path.push_back(id);
    try {
        CollectNames(names, path, items);
    } catch (...) {
        path.pop_back();
        throw;
    }
    path.pop_back();
}

void TPlaylist::CollectFile(const std::string& name, std::vector<Ref<IPlaylistItem>>& items) {
    // A file that no playlist storage takes becomes an item of its own.
    if (!FindPlaylistStorageClass(Instance(), InterfaceTraits<IPlaylistImporter>::iid, name)) {
        items.push_back(ItemFromFile(Instance(), name));
        return;
    }
    Ref<IPlaylist> loaded = NewPlaylist(Instance());
    loaded->LoadFromFile(name);
    const std::vector<Ref<IInterface>> entries = ItemsOfPlaylist(loaded);
    // The loaded playlist goes before its items join this one.
    loaded = nullptr;
    for (const Ref<IInterface>& entry : entries) {
        if (Ref<IPlaylistItem> item = Query<IPlaylistItem>(entry)) {
            items.push_back(item);
        }
    }
}

} // namespace ondavera
