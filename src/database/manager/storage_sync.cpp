/*
 * Compares the files below a storage's folder with the names the database knows, and lets the
 * difference be imported, deleted or paired. ReadKnown loads the known names; Scan, normally on
 * the worker thread, cuts them down to the missing ones and lists the new files. Import,
 * DeleteMissing and FixRenamed then work on the selected rows and remove those they have dealt
 * with. Where mounts or emptied folders suggest an absent disk, files are held back until
 * ReportSkipped gets the change accepted; ReadKnown and a scan must follow. Vectors describing one
 * list share their index and change together.
 */
#include "database/manager/storage_sync.h"

#include "audio/files/file_open_failure.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/retry_notice.h"
#include "core/platform/clock.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "database/manager/manager_common.h"
#include "database/manager/storage_mounts.h"
#include "database/ondavera_db_forms.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/files/mpeg_audio.h"
#include "playlist/items/file_item.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

namespace ondavera {

namespace {

// Folds A to Z only, byte by byte; all other bytes stay, so accented letters in UTF-8 still differ
// by case.
void FoldInPlace(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

std::string Folded(std::string text) {
    FoldInPlace(text);
    return text;
}

// Names from other systems may carry "\"; they compare as "/".
std::string Slashed(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string LastPart(const std::string& name) {
    const std::size_t at = name.find_last_of('/');
    return at == std::string::npos ? name : name.substr(at + 1);
}

// A file in which no audio can be decoded is no library item: it would play as nothing. Only
// a handler that reads lengths, or one that opens the file through the audio engine, can tell;
// with neither, the file is taken as it is.
void RequireAudio(const Ref<IFilePlaylistItem>& item) {
    // A length above zero proves that there is audio, so the checks below only see items whose
    // length came out as zero.
    if (item->GetDuration().count() > 0) {
        return;
    }
    Ref<IFileTypeHandler> handler = item->GetFileTypeHandler();
    // Asked before the capability test, because a handler that reads no lengths may still know why
    // the engine failed, and that reason says more than the general messages below.
    if (Ref<IFileOpenFailure> engine = Query<IFileOpenFailure>(handler)) {
        const std::string failure = engine->GetOpenFailure();
        if (!failure.empty()) {
            throw EOndavera(Format(Translate("The audio engine cannot open the file: %s"), failure));
        }
    }
    if (!handler || !handler->GetCapabilities().Contains(fthcReadDuration)) {
        return;
    }
    const std::string fileName = item->GetFilename();
    // Looking for a dot or a slash in one search keeps a dot in a folder name from passing as an
    // extension: in "a.b/c" it stops at the slash.
    const std::size_t dot = fileName.find_last_of("./");
    if (dot != std::string::npos && fileName[dot] == '.' && Folded(fileName.substr(dot)) == ".mp3") {
        // The length is read in whole seconds: a shorter file still has its frames.
        TRegularFileReader file(fileName);
        if (MpegPlayingLength(file, LocateMpegParts(file)).count() > 0) {
            return;
        }
        throw EOndavera(Translate("No MPEG audio frame can be decoded in the file."));
    }
    throw EOndavera(Translate("No audio can be decoded in the file."));
}

// The program's settings remember, per database and storage, the storage's mounts as its last
// good scan on this computer found them.
constexpr const char* MountSection = "StorageMounts";

// Storages are numbered within one database, so the database's id goes first: storage 3 gives that
// id followed by ":3".
std::string MountKey(IOndaveraDB& database, int storage) {
    return database.GetUniqueID() + ":" + std::to_string(storage);
}

// "b/c/" of "b/c/x.wav"; "" of a file in the storage folder itself.
std::string FolderOf(const std::string& name) {
    const std::size_t at = name.find_last_of('/');
    return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

// "b/" of "b/c/"; "" of "b/".
std::string ParentOf(const std::string& folder) {
    // Expects a folder with its closing slash. That slash is cut first, as FolderOf would
    // otherwise find it and return the same folder: "b/c/" becomes "b/c", which gives "b/".
    return FolderOf(folder.substr(0, folder.size() - 1));
}

// The folder must be empty or end in a slash: "b/" then covers "b/x.wav" but not "bc/x.wav". The
// empty folder covers every name, and a folder lies under itself.
bool Under(const std::string& name, const std::string& folder) {
    return name.compare(0, folder.size(), folder) == 0;
}

} // namespace

TDBStorageSync::TDBStorageSync(IInstanceData* instance, Ref<IOndaveraDB> database, int storage,
                               IDBManagerPrompts& prompts)
    : instance_(instance), database_(std::move(database)), storage_(storage), prompts_(prompts) {
    // A closing slash lets relative names be appended directly. An empty location stays empty
    // rather than becoming "/", which would make a scan walk the whole file system; Scan reports
    // it as a missing folder.
    root_ = database_->GetStorageLocation(storage_);
    if (!root_.empty() && root_.back() != '/') {
        root_ += '/';
    }
}

// The worker uses this object's members, so it has to end before they are destroyed. The stop flag
// is raised first, so the join waits only until the scan reaches its next check.
TDBStorageSync::~TDBStorageSync() {
    stop_.store(true, std::memory_order_release);
    WaitScan();
}

std::string TDBStorageSync::Caption() {
    return Translate("Synchronize Storage") + " - " +
           database_->GetStorages()->GetValue(std::to_string(storage_));
}

// Needed before each scan: a scan leaves only the missing files in known_, and a second one on
// that remainder would take the files found earlier for new. It takes no lock, so no scan may be
// running. The names stay as stored, backslashes included.
void TDBStorageSync::ReadKnown() {
    known_.clear();
    Ref<IZPreparedStatement> read =
        PrepareOn(*database_, "SELECT item, filename FROM item_filenames WHERE storage=? ORDER BY filename");
    read->SetInt(1, storage_);
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    while (rows->Next()) {
        known_.push_back({rows->GetString(2), rows->GetInt(1)});
    }
    rows->Close();
    missingSelected_.assign(known_.size(), true);
}

void TDBStorageSync::StartScan(std::function<void(const std::string&, int)> progress,
                               std::function<void()> finished) {
    // An earlier worker must be joined first, since assigning to a std::thread that is still
    // joinable terminates the program.
    WaitScan();
    // Raised before the thread starts, so there is no moment in which a started scan looks idle.
    scanning_.store(true, std::memory_order_release);
    worker_ = std::thread([this, progress = std::move(progress), finished = std::move(finished)] {
        try {
            Scan(stop_, progress);
        } catch (const std::exception&) {
            // The scan kept the reason for its status and left nothing listed.
        }
        // Lowered before the callback, so that the callback already sees the scan as ended. The
        // callback runs on the worker thread, so it must not call WaitScan: the thread would be
        // joining itself.
        scanning_.store(false, std::memory_order_release);
        if (finished) {
            finished();
        }
    });
}

// Does nothing when no scan was started or the last one has been joined already.
void TDBStorageSync::WaitScan() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

// Walks the tree, matches names exactly, then through the file system, then by letter case; checks
// the mounts against the last good scan; and sorts what is left into new, missing and held back.
// known_ is input until the results replace it at the end. Every failure leaves through an
// exception with the lists empty, while a stop returns normally, also with empty lists. The lock
// is held only for short writes, so that another thread can follow the progress.
void TDBStorageSync::Scan(const std::atomic<bool>& stop,
                          const std::function<void(const std::string&, int)>& progress) {
    {
        // Drops the outcome of the previous scan. With layout_ empty, AcceptFolders cannot store
        // mounts that an earlier scan saw if this one ends before it has seen them all.
        std::lock_guard<std::mutex> lock(listLock_);
        scanError_.clear();
        skipped_.clear();
        canAccept_ = false;
        mountsChanged_ = false;
        emptied_.clear();
        layout_.clear();
    }
    // The caller must hold listLock_; it is not taken here because one thread cannot lock a
    // std::mutex twice.
    const auto clearLists = [&] {
        known_.clear();
        newFiles_.clear();
        errors_.clear();
        newSelected_.clear();
        missingSelected_.clear();
        newCount_ = 0;
    };
    // A folder that cannot be listed (an unmounted share, a missing root, no permission) makes
    // the whole scan fail: its files would otherwise all look missing, ready for deletion.
    const auto failWith = [&](const std::string& reason, bool acceptable) {
        // With acceptable set, the reason is also entered as a skipped folder with the empty name,
        // the storage folder itself, which lets ReportSkipped show it and offer to accept the
        // mounts as they are.
        std::lock_guard<std::mutex> lock(listLock_);
        scanError_ = reason;
        clearLists();
        if (acceptable) {
            skipped_ = {{std::string(), reason}};
            canAccept_ = true;
            mountsChanged_ = true;
        }
        throw EOndavera(reason);
    };
    // An unreadable folder is not acceptable: the walk is incomplete, so there is no full layout
    // that could be accepted.
    const auto fail = [&](const std::string& folder, const std::error_code& error) {
        failWith(Format(Translate("Cannot read folder %s: %s"), root_ + folder, error.message()), false);
    };
    Ref<IConfiguration> config = instance_->GetConfig();
    const std::string mountKey = MountKey(*database_, storage_);
    // Empty means that no good scan is remembered here, a case treated apart below. A text that
    // does not decode is different: remembered is filled but before is empty, so the storage
    // folder itself counts as changed and the scan asks for acceptance.
    const std::string remembered = config ? config->ReadString(ccDatabase, MountSection, mountKey, "") : "";
    const TMountLayout before = DecodeMountLayout(remembered);
    std::set<std::string> extensions;
    // The entries are compared with the dot included. Without a list the set stays empty and no
    // file on the disk is picked up as new.
    if (Ref<IStrings> supported = instance_->GetSupportedFileExtensions()) {
        for (int i = 0; i < supported->GetCount(); ++i) {
            extensions.insert(Folded(supported->GetItem(i)));
        }
    }
    // Names compare as the file system compares them: exactly, here, and through the file
    // system itself for a known name not listed (a folder that ignores letter case). Several
    // items of one file are each found.
    std::unordered_multimap<std::string, std::size_t> byName;
    byName.reserve(known_.size());
    for (std::size_t i = 0; i < known_.size(); ++i) {
        byName.emplace(Slashed(known_[i].Name), i);
    }
    // Runs parallel to known_ by index, as paired does further down; known_ must not be reordered
    // or shortened until both have been used.
    std::vector<bool> found(known_.size(), false);
    std::vector<std::string> fresh;
    // Folders already read, by device and inode: a link back up the tree is not followed
    // around again.
    std::set<std::pair<dev_t, ino_t>> visited;
    // Lives for one scan, so each scan reads the mount table afresh.
    TMountTable mounts;
    TMountLayout layout;
    // Each folder with the mount of the folder it was found in.
    std::deque<std::pair<std::string, std::uint64_t>> queue{{std::string(), 0}};
    std::string relative;
    // A queue instead of recursion: depth costs no stack, and the stop flag is checked between
    // folders. Names are relative to the storage folder and end in a slash, except the empty name
    // of the storage folder itself.
    while (!queue.empty() && !stop.load(std::memory_order_acquire)) {
        // A copy on purpose, since pop_front destroys the element right after.
        const auto [folder, outerMount] = queue.front();
        queue.pop_front();
        TMountTable::TFolder info;
        if (root_.empty() || !mounts.Stat(root_ + folder, info)) {
            // With an empty root Stat is never called and errno would be left over from something
            // else, so ENOENT is given instead.
            fail(folder, std::error_code(root_.empty() ? ENOENT : errno, std::generic_category()));
        }
        // A folder reachable by two paths is listed only under the one met first. Known names
        // stored with the other path are still found by the stat pass after the walk.
        if (!visited.insert({info.Device, info.Inode}).second) {
            continue;
        }
        // Only changes of mount are recorded, which keeps the remembered text short. With the
        // storage on mount 30 and "b/" and "b/c/" on 41, the layout holds "" and "b/" but not
        // "b/c/".
        if (folder.empty() || info.Mount != outerMount) {
            layout[folder] = mounts.Place(root_ + folder, info.Mount);
        }
        {
            // CurrentFolder reads this text from another thread; the callback below is called
            // after the lock is released, so it may ask for it.
            std::lock_guard<std::mutex> lock(listLock_);
            currentFolder_ = folder;
            newCount_ = static_cast<int>(fresh.size());
        }
        if (progress) {
            progress(folder, static_cast<int>(fresh.size()));
        }
        std::error_code error;
        std::filesystem::directory_iterator it(root_ + folder, error);
        // The increment that takes an error code does not throw. A listing that breaks off half
        // way ends the loop and fails the scan below, just like a folder that cannot be opened;
        // otherwise the unlisted files would look missing.
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (stop.load(std::memory_order_acquire)) {
                break;
            }
            const std::string& path = it->path().native();
            const std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
            std::error_code kindError;
            if (it->is_directory(kindError)) {
                // These side folders are left out in any letter case, together with everything
                // below them.
                if (Folded(std::string(name)) != ".appledouble") {
                    queue.emplace_back(folder + std::string(name) + "/", info.Mount);
                }
                continue;
            }
            // A name whose only dot comes first, such as ".wav", is a hidden file without an
            // extension. The file type is asked last because it can cost a disk access, which the
            // extension test spares for most other files.
            const std::size_t dot = name.find_last_of('.');
            if (dot == std::string_view::npos || dot == 0 ||
                extensions.count(Folded(std::string(name.substr(dot)))) == 0 ||
                !it->is_regular_file(kindError)) {
                continue;
            }
            // One string is reused for all files, so its buffer is not allocated again for each
            // name.
            relative.assign(folder).append(name);
            const auto [first, last] = byName.equal_range(relative);
            // Several items may share one file, and each of them has to be marked, or the rest
            // would be listed as missing.
            for (auto known = first; known != last; ++known) {
                found[known->second] = true;
            }
            if (first == last) {
                fresh.push_back(relative);
            }
        }
        if (error) {
            fail(folder, error);
        }
    }
    if (stop.load(std::memory_order_acquire)) {
        // A scan stopped part way has not seen every folder: nothing it found is missing.
        std::lock_guard<std::mutex> lock(listLock_);
        clearLists();
        return;
    }
    // A known name the listing did not give that the file system still opens (it ignores
    // letter case there) is found; the listed name of that file is then not new.
    std::set<std::pair<dev_t, ino_t>> foundAnother;
    for (std::size_t i = 0; i < known_.size(); ++i) {
        struct stat there {};
        // This also keeps known files that the walk passed over, for instance one whose extension
        // is not in the supported list: as long as it opens as a regular file it is not missing.
        if (!found[i] && ::stat((root_ + Slashed(known_[i].Name)).c_str(), &there) == 0 && S_ISREG(there.st_mode)) {
            found[i] = true;
            foundAnother.insert({there.st_dev, there.st_ino});
        }
    }
    if (!foundAnother.empty()) {
        // Compared by device and inode because the names differ: if "A.wav" is known and "a.wav"
        // was listed, both lead to the same file, and "a.wav" leaves the new files.
        fresh.erase(std::remove_if(fresh.begin(), fresh.end(),
                                   [&](const std::string& name) {
                                       struct stat there {};
                                       return ::stat((root_ + name).c_str(), &there) == 0 &&
                                              foundAnother.count({there.st_dev, there.st_ino}) != 0;
                                   }),
                    fresh.end());
    }
    // A stored name the disk holds only in another letter case (a database moved from a studio
    // whose file system ignores case), in its folder or in a folder named so, is that file
    // renamed: the two are offered as a pair for "Fix Renamed File", not as a new file beside a
    // missing item, where pressing both would lose the item. Only a name that matches one way.
    std::vector<bool> paired(known_.size(), false);
    std::vector<std::pair<std::string, int>> casePairs;
    {
        std::unordered_map<std::string, std::vector<std::size_t>> freshByFolded;
        for (std::size_t j = 0; j < fresh.size(); ++j) {
            // Indices are collected instead of names, so that a folded name shared by several
            // files shows as more than one candidate.
            freshByFolded[Folded(fresh[j])].push_back(j);
        }
        std::unordered_map<std::string, std::vector<std::size_t>> knownByFolded;
        for (std::size_t i = 0; i < known_.size(); ++i) {
            if (!found[i]) {
                knownByFolded[Folded(Slashed(known_[i].Name))].push_back(i);
            }
        }
        for (const auto& [folded, items] : knownByFolded) {
            const auto candidates = freshByFolded.find(folded);
            // Both sides must be unique. A stored "Jingles/A.mp3" pairs with "jingles/a.mp3" on
            // the disk; if "jingles/A.mp3" lies there too, there are two candidates and no pair is
            // made.
            if (items.size() == 1 && candidates != freshByFolded.end() && candidates->second.size() == 1) {
                paired[items.front()] = true;
                casePairs.emplace_back(fresh[candidates->second.front()], known_[items.front()].Item);
            }
        }
    }
    const std::string seen = EncodeMountLayout(layout);
    {
        // Published before the checks that can still end the scan, because AcceptFolders stores
        // this very layout after such a failure.
        std::lock_guard<std::mutex> lock(listLock_);
        layout_ = seen;
    }
    // A folder on another mount than at the last good scan here shows another disk, or what
    // lies under a mount point: none of its files is missing, none new.
    std::vector<TSkippedFolder> moved;
    if (!remembered.empty()) {
        // Names from both layouts are needed: a mount that has vanished is only in the old one,
        // and one that has appeared only in the new one.
        std::set<std::string> folders;
        for (const auto& entry : before) {
            folders.insert(entry.first);
        }
        for (const auto& entry : layout) {
            folders.insert(entry.first);
        }
        // In order, a folder comes before the folders under it.
        for (const std::string& folder : folders) {
            // Names with a common beginning stand together in a sorted set, so comparing with the
            // last moved folder is enough to skip all that lies under it.
            if (!moved.empty() && Under(folder, moved.back().Folder)) {
                continue;
            }
            const auto was = before.find(folder);
            const auto now = layout.find(folder);
            // A folder absent from a layout counts as no mount point there, whether it is gone or
            // lies on the same mount as its parent.
            const bool wasOwn = was != before.end() && was->second.Own;
            const bool nowOwn = now != layout.end() && now->second.Own;
            // Unchanged means present in both with the same identity and the same own flag; a
            // folder listed in only one of them has changed.
            if (was != before.end() && now != layout.end() && was->second == now->second) {
                continue;
            }
            const std::string name = root_ + folder;
            moved.push_back({folder, wasOwn && !nowOwn
                                         ? Format(Translate("Folder %s is no longer a mount point: is the disk or "
                                                            "share mounted?"),
                                                  name)
                                     : nowOwn && !wasOwn
                                         ? Format(Translate("Folder %s is a mount point that it was not at the last "
                                                            "scan on this computer."),
                                                  name)
                                         : Format(Translate("Folder %s is on another mount than at the last scan on "
                                                            "this computer."),
                                                  name)});
        }
        // The empty name sorts first, so a change of the storage folder itself is always the front
        // entry. It covers every file, which leaves nothing to compare, so the scan fails, but in
        // the way that can be accepted.
        if (!moved.empty() && moved.front().Folder.empty()) {
            failWith(moved.front().Reason, true);
        }
    }
    // A storage without known files passes, so a new one can be filled. This failure cannot be
    // accepted, unlike a changed mount.
    if (!known_.empty() && std::find(found.begin(), found.end(), true) == found.end()) {
        failWith(Format(Translate("Folder %s holds none of the storage's files: is the disk or share mounted?"),
                        root_),
                 false);
    }
    // Expects a name with forward slashes. It filters both lists, so a moved folder yields neither
    // missing nor new files.
    const auto movedAway = [&](const std::string& name) {
        for (const TSkippedFolder& skip : moved) {
            if (Under(name, skip.Folder)) {
                return true;
            }
        }
        return false;
    };
    // A missing file is offered only where its folder still holds other files of the storage:
    // a folder with none of its files left is an unmounted disk as likely as a cleared one.
    std::unordered_map<std::string, int> foundIn;
    std::set<std::string> holding;
    for (std::size_t i = 0; i < known_.size(); ++i) {
        // A file paired by letter case counts as present here, so its folder does not look
        // emptied.
        if (!found[i] && !paired[i]) {
            continue;
        }
        std::string folder = FolderOf(Slashed(known_[i].Name));
        ++foundIn[folder];
        // Enters the folder and those above it, up to but without the storage folder: "b/c/x.wav"
        // adds "b/c/" and "b/". It stops at the first one already entered, since its parents went
        // in with it.
        for (; !folder.empty() && holding.insert(folder).second; folder = ParentOf(folder)) {
        }
    }
    std::vector<TSkippedFolder> emptied;
    std::set<std::string> reported;
    std::vector<TKnownFile> missing;
    for (std::size_t i = 0; i < known_.size(); ++i) {
        if (found[i] || movedAway(Slashed(known_[i].Name))) {
            continue;
        }
        const std::string name = Slashed(known_[i].Name);
        std::string folder = FolderOf(name);
        // Folders accepted earlier through AcceptFolders count for everything below them, so their
        // files are offered although none is left there.
        const bool accepted = std::any_of(acceptedEmptied_.begin(), acceptedEmptied_.end(),
                                          [&](const std::string& emptiedFolder) { return Under(name, emptiedFolder); });
        // If "b/c/" has lost x.wav but still holds y.wav, x.wav is offered as missing. If nothing
        // known is left in "b/c/", x.wav is held back and the folder is reported.
        if (paired[i] || foundIn.count(folder) != 0 || accepted) {
            // Moves the entry out of known_, which is no longer usable as a list from here on; it
            // is either replaced at the end or cleared by failWith.
            missing.push_back(std::move(known_[i]));
            continue;
        }
        // Named by the outermost folder that holds none of the storage's files.
        while (!folder.empty() && !ParentOf(folder).empty() && holding.count(ParentOf(folder)) == 0) {
            // If neither "b/c/" nor "b/" holds a known file, this climbs from "b/c/" to "b/" and
            // stops there, because the next parent is the storage folder.
            folder = ParentOf(folder);
        }
        // Many files can lead to the same outermost folder; it is reported once.
        if (reported.insert(folder).second) {
            emptied.push_back({folder, Format(Translate("Folder %s holds none of its known files: is the disk or "
                                                        "share mounted?"),
                                              root_ + folder)});
        }
    }
    // Without a good scan here, nothing tells an unmounted disk from files deleted on purpose.
    if (remembered.empty() && !missing.empty()) {
        // Reached only when something would be offered as missing. A first scan without missing
        // files goes on and becomes the reference for later ones.
        failWith(Format(Translate("Folder %s has not been scanned on this computer before: are its disks and "
                                  "shares mounted?"),
                        root_),
                 true);
    }
    // A changed mount must not replace the remembered one until it is accepted, or the next scan
    // would take it as normal. Emptied folders do not prevent storing, since their mounts are as
    // remembered.
    if (config && moved.empty() && seen != remembered) {
        config->WriteString(ccDatabase, MountSection, mountKey, seen);
    }
    fresh.erase(std::remove_if(fresh.begin(), fresh.end(), movedAway), fresh.end());
    std::sort(fresh.begin(), fresh.end());
    std::sort(emptied.begin(), emptied.end(),
              [](const TSkippedFolder& a, const TSkippedFolder& b) { return a.Folder < b.Folder; });
    // From here the results replace the input in one locked step. newFiles_, errors_ and
    // newSelected_ share one index, known_ and missingSelected_ another; everything starts
    // selected and without an error.
    std::lock_guard<std::mutex> lock(listLock_);
    known_ = std::move(missing);
    newFiles_ = std::move(fresh);
    newCount_ = static_cast<int>(newFiles_.size());
    errors_.assign(newFiles_.size(), std::string());
    newSelected_.assign(newFiles_.size(), true);
    missingSelected_.assign(known_.size(), true);
    casePairs_.clear();
    for (const auto& pair : casePairs) {
        // The new file of a pair may have been taken out above with a moved folder; the pair is
        // then dropped as well.
        if (std::find(newFiles_.begin(), newFiles_.end(), pair.first) != newFiles_.end()) {
            casePairs_.push_back(pair);
        }
    }
    // Sorted by name, which is the order in which SelectNextCasePair offers them.
    std::sort(casePairs_.begin(), casePairs_.end());
    if (!casePairs_.empty()) {
        // Nothing for import or deletion before the station has seen the pairs.
        SelectNextCasePair();
    }
    // Its mount as remembered, a folder left without its files may have been renamed, emptied
    // or deleted on purpose: the station may accept that, and its files are offered then.
    canAccept_ = !moved.empty() || !emptied.empty();
    // Chooses the wording of the question in ReportSkipped, together with whether emptied_ holds
    // anything.
    mountsChanged_ = !moved.empty();
    emptied_.clear();
    for (const TSkippedFolder& skip : emptied) {
        emptied_.push_back(skip.Folder);
    }
    skipped_ = std::move(moved);
    // Moved folders come first, so the one reason that ScanStatus shows is about a mount whenever
    // a mount has changed.
    skipped_.insert(skipped_.end(), emptied.begin(), emptied.end());
}

// A failed scan gives its reason alone. Otherwise the counts come from the lists themselves, which
// are read here without the lock, so call this after the scan has ended.
std::string TDBStorageSync::ScanStatus() const {
    {
        std::lock_guard<std::mutex> lock(listLock_);
        if (!scanError_.empty()) {
            return scanError_;
        }
    }
    // One text per reading in English: the catalogue has no plural forms.
    static constexpr const char* Complete[2][2] = {
        {"Scan complete, %d files are new, %d are missing.", "Scan complete, %d files are new, %d is missing."},
        {"Scan complete, %d file is new, %d are missing.", "Scan complete, %d file is new, %d is missing."}};
    const int found = static_cast<int>(newFiles_.size());
    const int missing = static_cast<int>(known_.size());
    // The first index is 1 for exactly one new file, the second for exactly one missing: 1 new and
    // 3 missing pick [1][0], "1 file is new, 3 are missing".
    std::string status = Format(Translate(Complete[found == 1 ? 1 : 0][missing == 1 ? 1 : 0]), found, missing);
    if (!skipped_.empty()) {
        status += " " + Format(Translate("Skipped folders: %d."), static_cast<int>(skipped_.size())) + " " +
                  skipped_.front().Reason;
    }
    return status;
}

// Keeps the two kinds of acceptance in different places: emptied folders only in this object, for
// its next scans, and the mounts in the settings, where later runs of the program find them. Once
// stored, the next scan finds the mounts equal and no longer skips those folders.
void TDBStorageSync::AcceptFolders() {
    acceptedEmptied_.insert(emptied_.begin(), emptied_.end());
    Ref<IConfiguration> config = instance_->GetConfig();
    if (config && !layout_.empty()) {
        config->WriteString(ccDatabase, MountSection, MountKey(*database_, storage_), layout_);
    }
}

// Returns true only when the question was confirmed. The caller must then read the known names and
// scan again, because the held back files are in neither list.
bool TDBStorageSync::ReportSkipped() {
    if (skipped_.empty()) {
        return false;
    }
    std::string text = Translate("No file of these folders is offered for deletion:");
    for (const TSkippedFolder& skip : skipped_) {
        text += "\n" + skip.Reason;
    }
    if (!canAccept_) {
        prompts_.ShowMessage(text);
        return false;
    }
    // Three wordings: mounts and emptied folders together, mounts alone, emptied folders alone.
    // They differ because accepting puts different files up for deletion.
    text += "\n\n" +
            (mountsChanged_ && !emptied_.empty()
                 ? Translate("Accept the storage's folders and mounts as they are now and scan again? Do so only "
                             "when its disks and shares are mounted as they should be or the storage was moved on "
                             "purpose, and the folders left without their files were renamed, emptied or deleted "
                             "on purpose: files missing from the folders on changed mounts will then be offered for "
                             "deletion, and so will the files of the folders left without them, which \"Fix "
                             "Renamed File\" can pair each with its new name.")
             : mountsChanged_
                 ? Translate("Accept the storage's folders and mounts as they are now and scan again? Do so only "
                             "when its disks and shares are mounted as they should be, or the storage was moved "
                             "on purpose: files missing from them will then be offered for deletion.")
                 : Translate("Accept these folders as they are now and scan again? Do so only when their disks and "
                             "shares are mounted and the folders were renamed, emptied or deleted on purpose: files "
                             "missing from them will then be offered for deletion, and \"Fix Renamed File\" can "
                             "pair each with its new name."));
    if (!prompts_.Confirm(text)) {
        return false;
    }
    AcceptFolders();
    return true;
}

// An empty text has the same effect as no entry: the next scan is treated as the first on this
// computer and asks before it offers missing files.
void TDBStorageSync::ForgetFolders(IInstanceData* instance, IOndaveraDB& database, int storage) {
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        config->WriteString(ccDatabase, MountSection, MountKey(database, storage), std::string());
    }
}

std::string TDBStorageSync::CurrentFolder() const {
    std::lock_guard<std::mutex> lock(listLock_);
    return currentFolder_;
}

// The checked access throws std::out_of_range for an index outside the list.
void TDBStorageSync::Select(TList list, int index, bool selected) {
    Selection(list).at(static_cast<std::size_t>(index)) = selected;
}

bool TDBStorageSync::IsSelected(TList list, int index) const {
    return Selection(list).at(static_cast<std::size_t>(index));
}

int TDBStorageSync::SelectedCount(TList list) const {
    const std::vector<bool>& selection = Selection(list);
    return static_cast<int>(std::count(selection.begin(), selection.end(), true));
}

// An empty list gives csUnchecked, as the test for zero comes before the comparison with the size.
TDBStorageSync::TCheck TDBStorageSync::SelectAllState(TList list) const {
    const int selected = SelectedCount(list);
    if (selected == 0) {
        return csUnchecked;
    }
    return selected == static_cast<int>(Selection(list).size()) ? csChecked : csGrayed;
}

// Any state other than csUnchecked, csGrayed included, selects the whole list.
void TDBStorageSync::SelectAll(TList list, TCheck state) {
    std::vector<bool>& selection = Selection(list);
    std::fill(selection.begin(), selection.end(), state != csUnchecked);
}

bool TDBStorageSync::Busy() const {
    return Scanning() || importing_ || deleting_;
}

// A selected case pair blocks this button and the delete button, leaving "Fix Renamed File":
// importing would add a second item for a file that already has one, and deleting would lose the
// existing item.
bool TDBStorageSync::ImportEnabled() const {
    return !Busy() && SelectedCount(slNew) > 0 && !CasePairSelected();
}

bool TDBStorageSync::DeleteEnabled() const {
    return !Busy() && SelectedCount(slMissing) > 0 && !CasePairSelected();
}

// True only when exactly one row is selected in each list and the two belong together. The counts
// are checked first, so both searches below are sure to hit a row.
bool TDBStorageSync::CasePairSelected() const {
    if (SelectedCount(slNew) != 1 || SelectedCount(slMissing) != 1) {
        return false;
    }
    const std::string& name = newFiles_[static_cast<std::size_t>(
        std::find(newSelected_.begin(), newSelected_.end(), true) - newSelected_.begin())];
    const int item = known_[static_cast<std::size_t>(
                                std::find(missingSelected_.begin(), missingSelected_.end(), true) -
                                missingSelected_.begin())]
                         .Item;
    return std::find(casePairs_.begin(), casePairs_.end(), std::make_pair(name, item)) != casePairs_.end();
}

// Any single new file may be joined to any single missing one, not just a pair found by letter
// case; this covers files that were renamed altogether.
bool TDBStorageSync::FixEnabled() const {
    return !Busy() && SelectedCount(slNew) == 1 && SelectedCount(slMissing) == 1;
}

void TDBStorageSync::EraseNew(std::size_t index) {
    newFiles_.erase(newFiles_.begin() + static_cast<std::ptrdiff_t>(index));
    errors_.erase(errors_.begin() + static_cast<std::ptrdiff_t>(index));
    newSelected_.erase(newSelected_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The indices must be ascending and without duplicates, as they are matched in one forward walk.
// With five files and {1, 3}, file 0 stays, 2 moves to 1 and 4 to 2, and the lists are cut to 3.
void TDBStorageSync::EraseNew(const std::vector<std::size_t>& ascending) {
    // One pass for all: erasing one at a time moves the rest of the lists each time.
    std::size_t kept = 0;
    std::size_t skip = 0;
    for (std::size_t i = 0; i < newFiles_.size(); ++i) {
        if (skip < ascending.size() && ascending[skip] == i) {
            ++skip;
            continue;
        }
        // Before the first gap both indices are equal, and moving a string onto itself could lose
        // its text.
        if (kept != i) {
            newFiles_[kept] = std::move(newFiles_[i]);
            errors_[kept] = std::move(errors_[i]);
            newSelected_[kept] = newSelected_[i];
        }
        ++kept;
    }
    newFiles_.resize(kept);
    errors_.resize(kept);
    newSelected_.resize(kept);
}

// Takes the selected new files one by one on the calling thread. A file that fails keeps its row
// with the error text, and the import goes on; a stored file leaves the list, at once or when its
// batch is committed. The callbacks run between files, which is where a cancel can come in, so the
// file in work is always finished. Counts are corrected when a commit fails, and the closing text
// is built from them only after the last commit.
std::string TDBStorageSync::Import(const TImportOptions& options, const TCallbacks& callbacks) {
    importing_ = true;
    cancel_.store(false, std::memory_order_release);
    int imported = 0;
    int errors = 0;
    const TDateTime start = GetClock().Now();
    TFileImportTasks tasks = SetOf({fitVQM, fitTags, fitNativeTags, fitDuration, fitTilde, fitAutoCue});
    if (options.NoAutoCue) {
        tasks.Exclude(fitAutoCue);
    }
    // Taken once at the start, because the number of selected rows shrinks as imported files leave
    // the list.
    const int total = SelectedCount(slNew);
    callbacks.Progress(0, total);
    int taken = 0;
    // The local form's file commits a batch of files at once; each commit waits for the disk.
    // A batch is short, so that the studio on the same file waits little for its own writes,
    // and what a crash loses is at most the open batch.
    TOndaveraDB* batches =
        Query<IOndaveraDBLite>(database_) ? dynamic_cast<TOndaveraDB*>(database_.get()) : nullptr;
    // The server form waits out a lost connection and checks what a lost commit stored.
    TOndaveraDBPro* server = dynamic_cast<TOndaveraDBPro*>(database_.get());
    bool batchOpen = false;
    std::vector<std::size_t> saved; // of the open batch, ascending
    TDateTime batchStart;
    // Takes the loop's index by reference, because erasing the saved rows shifts it. All of them
    // lie before it: with rows 2 and 3 saved and the index at 5, it goes back to 3, which is the
    // same file.
    const auto commit = [&](std::size_t& next) {
        if (!batchOpen) {
            return;
        }
        // Lowered whatever the outcome: a failed commit is not tried again here, and the next file
        // opens a new batch.
        batchOpen = false;
        // A commit another program's read holds back is written again: the window answers
        // between the runs, as it does between files, besides showing the retry notice.
        struct TAnswering {
            // The destructor puts the previous listener back on each way out. The struct stands
            // outside the try block, so the listener also serves the rollback.
            TRetryNoticeListener outer;
            ~TAnswering() { SetRetryNoticeListener(std::move(outer)); }
        } answering;
        // The previous listener is still called first, so the notice it shows is not lost while
        // this one is in place.
        answering.outer = SetRetryNoticeListener([&](const TRetryNotice& notice) {
            if (answering.outer) {
                answering.outer(notice);
            }
            if (!notice.Ended && callbacks.ProcessMessages) {
                callbacks.ProcessMessages();
            }
        });
        try {
            batches->CommitBatch();
        } catch (const std::exception& e) {
            // Another write may have committed the batch's first files before it ran; those
            // are stored.
            std::size_t undone = saved.size();
            try {
                // Bounded by the rows of this batch, so the subtraction below cannot wrap. If the
                // rollback itself throws, the whole batch counts as undone.
                undone = std::min(undone, static_cast<std::size_t>(batches->RollbackBatch()));
            } catch (const std::exception&) {
            }
            // Files are saved in list order, so those undone are the last ones. With rows 2, 3 and
            // 5 saved and 2 undone, rows 3 and 5 get the error and stay, while row 2 was stored
            // and is erased.
            for (std::size_t k = saved.size() - undone; k < saved.size(); ++k) {
                errors_[saved[k]] = e.what();
            }
            imported -= static_cast<int>(undone);
            errors += static_cast<int>(undone);
            saved.resize(saved.size() - undone);
        }
        EraseNew(saved);
        next -= saved.size();
        saved.clear();
    };
    std::size_t i = 0;
    // Cancel is checked only here, between two files; the open batch is still committed after the
    // loop.
    while (i < newFiles_.size() && !cancel_.load(std::memory_order_acquire)) {
        if (!newSelected_[i]) {
            ++i;
            continue;
        }
        ++taken;
        const double elapsed = GetClock().Now().Value - start.Value;
        // The average time so far times the files left: at file 10 of 40 after 20 seconds, 2 * 30
        // gives 60 seconds. taken is already raised, so it is never zero.
        const TDateTime remaining(elapsed / taken * (total - taken));
        callbacks.Status(
            Format(Translate(errors == 1 ? "Importing file %d of %d (%d error). Estimated time remaining: %s"
                                         : "Importing file %d of %d (%d errors). Estimated time remaining: %s"),
                   taken, total, errors, FormatDateTime("hh:nn:ss", remaining)),
            LastPart(newFiles_[i]));
        callbacks.ProcessMessages();
        bool done = false;
        try {
            Ref<IFilePlaylistItem> file = instance_->GetFactory()->CreateFilePlaylistItem(root_ + newFiles_[i], tasks);
            RequireAudio(file);
            Ref<IPlaylistItem> item = Ref<IPlaylistItem>(file);
            item->SetDatabase(std::string());
            item->SetDatabaseID(std::string());
            // With pitUnknown the item keeps the type it was created with.
            if (options.Type != pitUnknown) {
                item->SetItemType(options.Type);
            }
            // Opened only when a file has passed its checks, so reading a slow or broken file does
            // not hold a new batch open.
            if (batches && !batchOpen) {
                batches->BeginBatch();
                batchOpen = true;
                batchStart = GetClock().Now();
            }
            if (batches) {
                batches->SaveBatchItem(item, SetOf({soAddItem}), options.Folder);
            } else if (server) {
                server->SaveImportedItem(item, SetOf({soAddItem}), options.Folder);
            } else {
                database_->SavePlaylistItemEx(item, SetOf({soAddItem}), options.Folder);
            }
            done = true;
        } catch (const std::exception& e) {
            // Stored at the file's own row, where ErrorText finds it. The exception ends this file
            // only.
            errors_[i] = e.what();
            ++errors;
        }
        if (done) {
            ++imported;
            // In a batch the row must stay until the commit has succeeded, so the index moves on.
            // Without one the row goes at once and the same index already names the next file.
            if (batches) {
                saved.push_back(i++);
            } else {
                EraseNew(i);
            }
        } else {
            ++i;
        }
        // A batch closes by number of files or by age, whichever comes first. Date values count
        // days, hence the division by 86400. The test also runs after a failed file, so a row of
        // failures cannot keep a batch open past its time.
        if (batchOpen && (static_cast<int>(saved.size()) >= ImportBatchFiles ||
                          GetClock().Now().Value - batchStart.Value >= ImportBatchSeconds / 86400.0)) {
            commit(i);
        }
        callbacks.Progress(taken, total);
        callbacks.ProcessMessages();
    }
    // Commits the rest, after a cancel too. It must come before the texts below, since a failure
    // here still moves files from imported to errors.
    commit(i);
    importing_ = false;
    const std::string took = FormatDateTime("hh:nn:ss", TDateTime(GetClock().Now().Value - start.Value));
    // One text per reading in English, "1 file" and "1 error" included: the catalogue has no
    // plural forms.
    static constexpr const char* Canceled[2][2] = {
        {"Import canceled. %d files were imported (%d errors) in %s.",
         "Import canceled. %d files were imported (%d error) in %s."},
        {"Import canceled. %d file was imported (%d errors) in %s.",
         "Import canceled. %d file was imported (%d error) in %s."}};
    static constexpr const char* Complete[2][2] = {
        {"Import complete. %d files were imported (%d errors) in %s.",
         "Import complete. %d files were imported (%d error) in %s."},
        {"Import complete. %d file was imported (%d errors) in %s.",
         "Import complete. %d file was imported (%d error) in %s."}};
    // The flag is read for the choice of text before it is cleared below.
    const auto& texts = cancel_.load(std::memory_order_acquire) ? Canceled : Complete;
    const std::string status =
        Format(Translate(texts[imported == 1 ? 1 : 0][errors == 1 ? 1 : 0]), imported, errors, took);
    cancel_.store(false, std::memory_order_release);
    callbacks.Status(status, std::string());
    if (errors > 0) {
        prompts_.ShowMessage(errors == 1 ? Translate("1 error was found during import. Double-click the file which "
                                                     "caused it to see the error message.")
                                         : Format(Translate("%d errors were found during import. Double-click a "
                                                            "file which caused errors to see the error message."),
                                                  errors));
    }
    return status;
}

// Returns an empty text when the question is declined. Each item is deleted on its own, so a
// cancel or a failure keeps the deletions made so far, and their rows have already left the list.
std::string TDBStorageSync::DeleteMissing(const TCallbacks& callbacks) {
    if (!prompts_.Confirm(Translate("Delete selected items? This cannot be undone."))) {
        return std::string();
    }
    deleting_ = true;
    cancel_.store(false, std::memory_order_release);
    callbacks.Status(Translate("Deleting..."), std::string());
    const int total = SelectedCount(slMissing);
    callbacks.Progress(0, total);
    int deleted = 0;
    std::size_t i = 0;
    try {
        while (i < known_.size() && !cancel_.load(std::memory_order_acquire)) {
            if (!missingSelected_[i]) {
                ++i;
                continue;
            }
            // The database goes first: if it throws, the row is still listed. After the erase the
            // index stays, as the next row has moved into its place.
            database_->DeleteItemByID(known_[i].Item);
            known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(i));
            missingSelected_.erase(missingSelected_.begin() + static_cast<std::ptrdiff_t>(i));
            ++deleted;
            callbacks.Progress(deleted, total);
            callbacks.ProcessMessages();
        }
    } catch (...) {
        // Without this, Busy would stay true after a failure and keep the import, delete and fix
        // buttons disabled.
        deleting_ = false;
        throw;
    }
    deleting_ = false;
    cancel_.store(false, std::memory_order_release);
    const std::string status = Format("%d items deleted", deleted);
    callbacks.Status(status, std::string());
    return status;
}

// Points the existing item at the new file, so the item keeps its number. Both rows then leave
// their lists. Without exactly one row selected on each side it does nothing.
void TDBStorageSync::FixRenamed() {
    if (!FixEnabled()) {
        return;
    }
    const auto n = static_cast<std::size_t>(std::find(newSelected_.begin(), newSelected_.end(), true) -
                                            newSelected_.begin());
    const auto m = static_cast<std::size_t>(
        std::find(missingSelected_.begin(), missingSelected_.end(), true) - missingSelected_.begin());
    Ref<IZPreparedStatement> update =
        PrepareOn(*database_, "UPDATE item_filenames SET filename=? WHERE item=?");
    // The scanned name is relative to the storage folder and uses forward slashes, so the next
    // scan matches it exactly.
    update->SetString(1, newFiles_[n]);
    update->SetInt(2, known_[m].Item);
    update->ExecuteUpdatePrepared();
    EraseNew(n);
    known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(m));
    missingSelected_.erase(missingSelected_.begin() + static_cast<std::ptrdiff_t>(m));
    // The next pair is offered only when nothing else is selected, so it does not replace another
    // selection.
    if (SelectedCount(slNew) == 0 && SelectedCount(slMissing) == 0) {
        SelectNextCasePair();
    }
}

// Selects the first pair whose two rows are both still listed and clears every other selection.
// Pairs already fixed are passed over because their rows are gone, so casePairs_ need not be
// trimmed. With no pair left, the selection stays as it is.
void TDBStorageSync::SelectNextCasePair() {
    for (const auto& [name, item] : casePairs_) {
        const auto n = std::find(newFiles_.begin(), newFiles_.end(), name);
        const auto m = std::find_if(known_.begin(), known_.end(), [&](const TKnownFile& f) { return f.Item == item; });
        if (n != newFiles_.end() && m != known_.end()) {
            std::fill(newSelected_.begin(), newSelected_.end(), false);
            std::fill(missingSelected_.begin(), missingSelected_.end(), false);
            newSelected_[static_cast<std::size_t>(n - newFiles_.begin())] = true;
            missingSelected_[static_cast<std::size_t>(m - known_.begin())] = true;
            return;
        }
    }
}

// Gives an empty text for a row without an error; otherwise the file's relative name comes before
// the reason.
std::string TDBStorageSync::ErrorText(int index) const {
    const std::string& error = errors_.at(static_cast<std::size_t>(index));
    return error.empty() ? std::string() : newFiles_.at(static_cast<std::size_t>(index)) + ": " + error;
}

} // namespace ondavera
