#include "database/playlist_database.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/cached_cast.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "database/configurable_database.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

bool ContainsText(const std::string& text, const std::string& lowerNeedle) {
    return LowerCase(text).find(lowerNeedle) != std::string::npos;
}

std::string ArtistText(const Ref<IPlaylistItem>& item) {
    Ref<IStrings> artists = item->GetArtists();
    return artists ? artists->GetText() : std::string();
}

bool CaseLess(std::string_view a, std::string_view b) {
    return CompareText(a, b) < 0;
}

// Sorted without regard to case; of entries equal without case the first met stays.
template <class T, class Key> void SortUnique(std::vector<T>& entries, Key key) {
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const T& a, const T& b) { return CaseLess(key(a), key(b)); });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [&](const T& a, const T& b) { return SameText(key(a), key(b)); }),
                  entries.end());
}

// The entries of one folder, their names back to back in one buffer: a scan of a large tree
// costs no allocation per entry.
struct TFolderEntries {
    struct TEntry {
        std::uint32_t offset;
        std::uint32_t size;
        bool folder;
    };
    std::string names;
    std::vector<TEntry> entries; // as listed
    // The folders and new files, walked in name order once the known files are settled.
    std::vector<TEntry> ordered;

    std::string_view Name(const TEntry& entry) const { return {names.data() + entry.offset, entry.size}; }

    // Name order without regard to case (the order CompareText gives); of names equal in it,
    // the one listed first comes first.
    void SortOrdered() {
        std::sort(ordered.begin(), ordered.end(), [&](const TEntry& a, const TEntry& b) {
            const int order = CompareText(Name(a), Name(b));
            return order != 0 ? order < 0 : a.offset < b.offset;
        });
    }
};

// Lists folders for a walk. The records buffer and the entry lists (one per depth) are kept
// from folder to folder, so a walk allocates only while they grow.
class TFolderReader {
public:
    // The entries of `folder` (hidden ones too) into the list for `depth`, as listed; null when
    // the folder was walked before. Only entries whose kind the folder does not tell (links,
    // some file systems) cost a stat.
    TFolderEntries* Read(const std::string& folder, std::size_t depth) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            Fail(folder);
        }
        struct stat self {};
        if (fstat(fd, &self) != 0 || !visited_.emplace(self.st_dev, self.st_ino).second) {
            close(fd);
            return nullptr;
        }
        while (lists_.size() <= depth) {
            lists_.push_back(std::make_unique<TFolderEntries>());
        }
        TFolderEntries& list = *lists_[depth];
        list.names.clear();
        list.entries.clear();
        list.ordered.clear();
        for (;;) {
            const ssize_t got = getdents64(fd, records_.data(), records_.size() * sizeof records_[0]);
            if (got < 0) {
                // A folder read in part would drop the cached items of the files not read.
                const int error = errno;
                close(fd);
                errno = error;
                Fail(folder);
            }
            if (got == 0) {
                break;
            }
            const char* records = reinterpret_cast<const char*>(records_.data());
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(records + at);
                at += entry->d_reclen;
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                bool isFolder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                    struct stat target {};
                    isFolder = fstatat(fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
                }
                list.entries.push_back({static_cast<std::uint32_t>(list.names.size()),
                                        static_cast<std::uint32_t>(name.size()), isFolder});
                list.names.append(name);
            }
        }
        close(fd);
        return &list;
    }

private:
    [[noreturn]] static void Fail(const std::string& folder) {
        throw EOndavera(Format("Cannot list folder %s: %s", folder, std::strerror(errno)));
    }

    std::vector<std::uint64_t> records_ = std::vector<std::uint64_t>(4096);
    std::vector<std::unique_ptr<TFolderEntries>> lists_;
    // Folders already walked, by device and inode: a link back up the tree ends there.
    std::set<std::pair<dev_t, ino_t>> visited_;
};

// The file items of the store by name, looked up without regard to ASCII case and without a
// copy of the looked-up name: an open-addressed table of positions in `files`. The names lie
// back to back in one buffer, so a store of many items costs no allocation per name.
class TKnownFiles {
public:
    struct TFile {
        Ref<IFilePlaylistItem> file;
        std::uint32_t offset = 0; // the name as spelt in the item, to tell a rename in case only
        std::uint32_t size = 0;
        bool met = false;
    };

    void Add(Ref<IFilePlaylistItem> file, std::string_view name) {
        files_.push_back({std::move(file), static_cast<std::uint32_t>(names_.size()),
                          static_cast<std::uint32_t>(name.size())});
        names_.append(name);
    }

    void Reserve(std::size_t count) { files_.reserve(count); }

    // Call once every file is added, before the first look-up.
    void Index() {
        std::size_t size = 16;
        while (size < files_.size() * 4 / 3) {
            size *= 2;
        }
        slots_.assign(size, TSlot{});
        for (std::size_t i = 0; i < files_.size(); ++i) {
            // Of names equal without case the first stays; the others are never looked up.
            const std::string_view name = Name(files_[i]);
            const std::uint64_t hash = Hash(name);
            std::size_t slot = Slot(hash);
            while (slots_[slot].file != 0 &&
                   !(slots_[slot].check == Check(hash) && SameText(Name(files_[slots_[slot].file - 1]), name))) {
                slot = (slot + 1) & (slots_.size() - 1);
            }
            if (slots_[slot].file == 0) {
                slots_[slot] = {static_cast<std::uint32_t>(i + 1), Check(hash)};
                ++count_;
            }
        }
    }

    std::string_view Name(const TFile& file) const { return {names_.data() + file.offset, file.size}; }

    // The file of that name without regard to ASCII case; `exact` tells whether it is spelt
    // the same.
    TFile* Find(std::string_view name, bool& exact) {
        const std::uint64_t hash = Hash(name);
        for (std::size_t slot = Slot(hash); slots_[slot].file != 0; slot = (slot + 1) & (slots_.size() - 1)) {
            if (slots_[slot].check != Check(hash)) {
                continue;
            }
            TFile& file = files_[slots_[slot].file - 1];
            // Most names are met spelt as they were cached: the byte compare settles those.
            const std::string_view known = Name(file);
            exact = known == name;
            if (exact || SameText(known, name)) {
                return &file;
            }
        }
        return nullptr;
    }

    TFile* Find(std::string_view name) {
        bool exact = false;
        return Find(name, exact);
    }

    // Marks the name met; false when it was met already.
    bool Meet(TFile& file) {
        if (file.met) {
            return false;
        }
        file.met = true;
        --count_;
        return true;
    }

    // Names not met yet.
    std::size_t Unmet() const { return count_; }

private:
    struct TSlot {
        std::uint32_t file = 0; // position in files_ plus one; 0 for none
        std::uint32_t check = 0; // more bits of the hash: most other names fail on this alone
    };

    // Eight bytes at a time, A to Z folded to lower case on the way; paths share long
    // beginnings, so a hash by the byte would cost more than the look-up it serves.
    static std::uint64_t Hash(std::string_view text) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        std::uint64_t hash = text.size() * 0x9E3779B97F4A7C15ull;
        const auto mix = [&](std::uint64_t word) {
            const std::uint64_t low = word & (0x7F * ones);
            const std::uint64_t upper =
                ((low + (0x80 - 'A') * ones) ^ (low + (0x80 - 'Z' - 1) * ones)) & ~word & (0x80 * ones);
            hash = (hash ^ (word | upper >> 2)) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 32;
        };
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            mix(word);
        }
        if (at < text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, text.size() - at);
            mix(word);
        }
        hash *= 0xC4CEB9FE1A85EC53ull;
        return hash ^ (hash >> 29);
    }
    std::size_t Slot(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & (slots_.size() - 1); }
    static std::uint32_t Check(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    std::vector<TFile> files_;
    std::string names_;
    std::vector<TSlot> slots_;
    std::size_t count_ = 0;
};

// The supported extensions in lower case and sorted: a file's extension is found with a few
// compares however many file types the program plays.
class TExtensions {
public:
    explicit TExtensions(const Ref<IStrings>& supported) {
        if (supported) {
            supported->BeginRead();
            for (int i = 0; i < supported->GetCount(); ++i) {
                extensions_.push_back(LowerCase(supported->GetItem(i)));
            }
            supported->EndRead();
        }
        std::sort(extensions_.begin(), extensions_.end());
    }

    bool Contains(std::string_view extension) const {
        char folded[16];
        if (extension.empty()) {
            return false;
        }
        if (extension.size() > sizeof folded) {
            return std::binary_search(extensions_.begin(), extensions_.end(), LowerCase(extension));
        }
        for (std::size_t i = 0; i < extension.size(); ++i) {
            const char c = extension[i];
            folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
        return std::binary_search(extensions_.begin(), extensions_.end(), std::string_view(folded, extension.size()),
                                  std::less<>());
    }

private:
    std::vector<std::string> extensions_;
};

// The name's extension with its dot; none for a name that only starts with a dot.
std::string_view Extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

} // namespace

TPlaylistDatabase::TPlaylistDatabase(IInstanceData* instance) : TBaseDatabase(instance) {
    Store = instance->GetFactory()->CreateTemporaryPlaylist();
}

void TPlaylistDatabase::DoDisconnect() {
    Store->Clear();
}

Ref<IPlaylistItem> TPlaylistDatabase::StoreItem(const std::string& id) {
    return Store->GetItem(ConnectorInt(id));
}

Ref<IDatabaseSearchHandler> TPlaylistDatabase::DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) {
    Ref<IDatabaseSearchHandler> handler(MakeRef<TSyncDatabaseSearchHandler>(Instance()));
    const std::string needle = LowerCase(text);
    std::vector<std::string> found;
    {
        ReadScope<IPlaylist> read(*Store);
        for (int i = 0; i < Store->GetCount(); ++i) {
            Ref<IPlaylistItem> item = Store->GetItem(i);
            bool taken = needle.empty() || ContainsText(item->GetTitle(), needle) ||
                         ContainsText(ArtistText(item), needle);
            if (!taken) {
                Ref<IStrings> attributes = item->GetAttributes();
                for (int a = 0; attributes && a < attributes->GetCount() && !taken; ++a) {
                    taken = ContainsText(attributes->GetValueFromIndex(a), needle);
                }
            }
            if (taken) {
                found.push_back(IntToStr(i));
            }
        }
    }
    UpdateScope update(*result);
    for (const std::string& id : found) {
        result->Add(Ref<IInterface>(DoCreatePlaylistItem(id)));
    }
    update.End();
    return handler;
}

Ref<IPlaylistItem> TPlaylistDatabase::DoCreatePlaylistItem(const std::string& id) {
    // A copy made through the item's XML: a clone would take the new item's lock and then the
    // store's, the reverse of the order a save takes them in.
    Ref<IPlaylistItem> item = Instance()->GetFactory()->CreatePlaylistItemFromXMLString(StoreItem(id)->GetXML());
    item->SetDatabase(GetUniqueID());
    item->SetDatabaseID(id);
    return item;
}

void TPlaylistDatabase::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
    Ref<IPlaylistItem> stored = StoreItem(item->GetDatabaseID());
    stored->Assign(Ref<IPersistentListItem>(item));
    stored->SetHistoryFlag(false);
}

void TPlaylistDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                           const TDatabaseNodeData& parentData) {
    Ref<IDatabase> self(this);
    struct TEntry {
        std::string caption;
        TTimeValue duration;
        std::string id;
    };
    const std::string noArtist = Translate("(no artist)");
    auto addItems = [&](std::vector<TEntry> entries) {
        SortUnique(entries, [](const TEntry& e) -> const std::string& { return e.caption; });
        for (const TEntry& e : entries) {
            tree->AddNode(parent, self, ntItem, e.caption, false, e.duration, e.id);
        }
    };
    switch (parentData.NodeType) {
    case ntRoot:
        tree->AddNode(parent, self, ntArtists, Translate("Artists"), true, TTimeValue(0), "");
        tree->AddNode(parent, self, ntAllFiles, Translate("All Files"), true, TTimeValue(0), "");
        break;
    case ntArtists: {
        std::vector<std::string> keys;
        ReadScope<IPlaylist> read(*Store);
        for (int i = 0; i < Store->GetCount(); ++i) {
            const std::string artist = ArtistText(Store->GetItem(i));
            keys.push_back(artist.empty() ? noArtist : artist);
        }
        SortUnique(keys, [](const std::string& s) -> const std::string& { return s; });
        for (const std::string& key : keys) {
            tree->AddNode(parent, self, ntArtist, key, true, TTimeValue(0), "");
        }
        break;
    }
    case ntAllFiles: {
        std::vector<TEntry> entries;
        ReadScope<IPlaylist> read(*Store);
        for (int i = 0; i < Store->GetCount(); ++i) {
            Ref<IPlaylistItem> item = Store->GetItem(i);
            const std::string artist = ArtistText(item);
            entries.push_back({artist.empty() ? item->GetTitle() : item->GetTitle() + " - " + artist,
                               item->GetDuration(), IntToStr(i)});
        }
        addItems(std::move(entries));
        break;
    }
    case ntArtist: {
        std::vector<TEntry> entries;
        const std::string upperCaption = UpperCase(parentData.Caption);
        ReadScope<IPlaylist> read(*Store);
        for (int i = 0; i < Store->GetCount(); ++i) {
            Ref<IPlaylistItem> item = Store->GetItem(i);
            const std::string artist = ArtistText(item);
            if ((artist.empty() && parentData.Caption == noArtist) ||
                (!artist.empty() && UpperCase(artist) == upperCaption)) {
                entries.push_back({item->GetTitle(), item->GetDuration(), IntToStr(i)});
            }
        }
        addItems(std::move(entries));
        break;
    }
    default:
        break;
    }
}

std::string TOnTheFlyDatabase::GetDirectory() {
    return GetLocked(directory_);
}

void TOnTheFlyDatabase::SetDirectory(const std::string& iValue) {
    SetLocked(directory_, iValue, AllChanges);
}

bool TOnTheFlyDatabase::GetCached() {
    return GetLocked(cached_);
}

void TOnTheFlyDatabase::SetCached(bool iValue) {
    SetLocked(cached_, iValue, AllChanges);
}

bool TOnTheFlyDatabase::GetAutoRescan() {
    return GetLocked(autoRescan_);
}

void TOnTheFlyDatabase::SetAutoRescan(bool iValue) {
    SetLocked(autoRescan_, iValue, AllChanges);
}

std::string TOnTheFlyDatabase::GetUniqueID() {
    return "OnTheFly: " + GetDirectory();
}

std::string TOnTheFlyDatabase::GetCaption() {
    const std::string custom = GetCustomCaption();
    return custom.empty() ? GetDirectory() + " (on the fly)" : custom;
}

TDatabaseCapabilities TOnTheFlyDatabase::GetCapabilities() {
    TDatabaseCapabilities result;
    if (GetCached()) {
        result.Include(dcUpdateItem);
    }
    return result;
}

void TOnTheFlyDatabase::DoLoadConfig(const std::string& section) {
    TPlaylistDatabase::DoLoadConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    directory_ = config->ReadString(ccDatabase, section, "Directory", "");
    cached_ = config->ReadOnOff(ccDatabase, section, "Cached", true);
    autoRescan_ = config->ReadOnOff(ccDatabase, section, "AutoRescan", true);
    AddChangeFlags(AllChanges);
}

void TOnTheFlyDatabase::DoSaveConfig(const std::string& section) {
    TPlaylistDatabase::DoSaveConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccDatabase, section, "Directory", directory_);
    config->WriteOnOff(ccDatabase, section, "Cached", cached_);
    config->WriteOnOff(ccDatabase, section, "AutoRescan", autoRescan_);
}

std::string TOnTheFlyDatabase::CacheFile() const {
    return directory_ + "/" + CacheFileName;
}

void TOnTheFlyDatabase::DoConnect() {
    Store->Clear();
    if (directory_.empty()) {
        throw EOndavera("Directory not set.");
    }
    if (!cached_) {
        Rescan();
        return;
    }
    if (std::filesystem::exists(CacheFile())) {
        Store->LoadFromFile(CacheFile());
        if (autoRescan_) {
            Rescan();
        }
    } else {
        Rescan();
    }
    Store->SaveToFile(CacheFile());
}

void TOnTheFlyDatabase::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
    // A rescan may have moved another file to the position the item was handed out with:
    // never overwrite that one.
    Ref<IFilePlaylistItem> given = Query<IFilePlaylistItem>(item);
    Ref<IFilePlaylistItem> stored = Query<IFilePlaylistItem>(StoreItem(item->GetDatabaseID()));
    if (given && stored && !SameText(given->GetFilename(), stored->GetFilename())) {
        throw EOndavera(Format("Item %s now names another file: %s", item->GetDatabaseID(), stored->GetFilename()));
    }
    TPlaylistDatabase::DoSavePlaylistItem(item);
    if (cached_) {
        Store->SaveToFile(CacheFile());
    }
}

bool TOnTheFlyDatabase::Rescan() {
    // Names compare without case, so a file renamed only in case keeps its item. Items of
    // files still there are neither rebuilt nor asked for more than their name.
    TKnownFiles known;
    // The store's items under one read lock, without a copy of the list; the cast to the file
    // item is remembered per kind of item.
    TBaseList::ReadItems(Ref<IBaseList>(Store), [&](const std::vector<Ref<IInterface>>& items) {
        known.Reserve(items.size());
        for (const Ref<IInterface>& item : items) {
            if (Ref<IFilePlaylistItem> file = CachedQuery<IFilePlaylistItem>(item)) {
                const std::string name = file->GetFilename();
                known.Add(std::move(file), name);
            }
        }
    });
    known.Index();
    const TExtensions extensions(Instance()->GetSupportedFileExtensions());
    const std::string directory = directory_;

    // The walk and the new items (tags, durations, cue points, lookups in the other
    // databases) take long and take other locks: they run with this database's lock free,
    // and the result is swapped in afterwards.
    const bool release = UpdateDepth() == 1;
    if (release) {
        EndUpdate();
    }
    std::vector<std::pair<Ref<IFilePlaylistItem>, std::string>> respelt;
    std::vector<Ref<IInterface>> added;
    std::vector<std::string> addedNames;
    std::exception_ptr failure;
    try {
        Ref<IFactory> factory = Instance()->GetFactory();
        TFolderReader reader;
        // The folder being walked, and each file's path, in one buffer that grows and shrinks
        // with the walk.
        std::string path = directory;
        // Files still there settle in the order listed, as that order cannot change which
        // ones are met. Folders and new files go in name order: the folders, so that of two
        // ways into one folder the same is taken each time, and the new files, so that they are
        // added in the order of the tree.
        const auto walk = [&](const auto& self, std::size_t depth) -> void {
            TFolderEntries* list = reader.Read(path, depth);
            if (!list) {
                return;
            }
            path.push_back('/');
            const std::size_t folderSize = path.size();
            for (const TFolderEntries::TEntry& entry : list->entries) {
                const std::string_view name = list->Name(entry);
                if (entry.folder) {
                    list->ordered.push_back(entry);
                    continue;
                }
                if (!extensions.Contains(Extension(name))) {
                    continue;
                }
                path.append(name);
                bool exact = false;
                TKnownFiles::TFile* found = known.Find(path, exact);
                if (found && known.Meet(*found)) {
                    // Renamed only in case: the item stays, naming the file as it is spelt now.
                    if (!exact) {
                        respelt.emplace_back(found->file, path);
                    }
                } else {
                    list->ordered.push_back(entry);
                }
                path.resize(folderSize);
            }
            list->SortOrdered();
            for (const TFolderEntries::TEntry& entry : list->ordered) {
                const std::string_view name = list->Name(entry);
                path.append(name);
                if (entry.folder) {
                    self(self, depth + 1);
                } else {
                    try {
                        added.emplace_back(factory->CreateFilePlaylistItem(path, AllFileImportTasks));
                        addedNames.emplace_back(name);
                    } catch (...) {
                        // A file that cannot become an item is left out.
                    }
                }
                path.resize(folderSize);
            }
            path.pop_back();
        };
        walk(walk, 0);
    } catch (...) {
        failure = std::current_exception();
    }
    if (release) {
        BeginUpdate();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }

    if (respelt.empty() && known.Unmet() == 0 && added.empty()) {
        return false;
    }
    UpdateScope update(*Store);
    for (const auto& [file, path] : respelt) {
        file->SetFilename(path);
    }
    for (int i = Store->GetCount() - 1; i >= 0 && known.Unmet() > 0; --i) {
        Ref<IFilePlaylistItem> file = CachedQuery<IFilePlaylistItem>(Store->GetItem(i));
        if (!file) {
            continue;
        }
        if (const TKnownFiles::TFile* gone = known.Find(file->GetFilename()); gone && !gone->met) {
            Store->Delete(i);
        }
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        Store->Add(added[i]);
        Log(lcStatus, FormatTr("Adding to database: %s", addedNames[i]));
    }
    update.End();
    return true;
}

} // namespace ondavera
