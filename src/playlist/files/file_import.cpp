/*
 * Turns file names into playlist items, and warms the analysis caches for a list of files before
 * their import. A name goes through CreatePlaylistItemFromFile, which sends text files to
 * CreateDummyFromText and the rest to CreateFilePlaylistItem; there a database may supply the
 * item, or else a new one is filled by RunImportSteps inside an update. Cue detection is held back
 * as a TPendingAutoCue and runs in RunAutoCue after that update has ended. TFilesAnalysedAhead
 * runs helper threads that share an index counter, a stop flag and, under a mutex, the counts that
 * Wait looks at.
 */
#include "playlist/files/file_import.h"

#include "core/instance/database_list.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/platform/slow_paths.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "core/text/text.h"
#include "core/text/utils.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/event_list.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/region_container.h"
#include "playlist/files/auto_cue_engine.h"
#include "playlist/files/file_analysis_cache.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/files/mpeg_audio.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/items/metadata_file.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playlist.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <pthread.h>

namespace ondavera {

namespace {

// A text file that describes an item is a few lines; anything much larger is no such file.
constexpr std::int64_t MaxItemTextFile = 1 << 20;

std::string WithoutFolder(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// The databases of the instance that can name the item of a file, taken under the list's lock.
std::vector<Ref<IDatabase>> LookupDatabases(IInstanceData* instance) {
    // References are collected so that the lookups themselves can run after the lock is released;
    // a null instance or a missing list gives an empty result.
    std::vector<Ref<IDatabase>> found;
    Ref<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
    if (!databases) {
        return found;
    }
    databases->BeginRead();
    try {
        for (int i = 0; i < databases->GetCount(); ++i) {
            found.push_back(databases->GetItem(i));
        }
    } catch (...) {
        databases->EndRead();
        throw;
    }
    databases->EndRead();
    return found;
}

// What is left to do once the item's update has ended.
struct TPendingAutoCue {
    bool run = false;
    // A fade-out the user put in the file name wins over detection.
    bool keepFadeOut = false;
};

// Runs the steps from the most complete source to the least: a metadata file or a private tag that
// loads ends the import at once, as the later steps could overwrite what it restored. Those early
// returns leave `run` false, so no detection follows either.
TPendingAutoCue RunImportSteps(IInstanceData* instance, const Ref<TFilePlaylistItem>& item, TFileImportTasks tasks) {
    TPendingAutoCue pending;
    if (tasks.Contains(fitVQM) && item->LoadVQM()) {
        return pending;
    }
    Ref<IFileTypeHandler> handler = item->GetFileTypeHandler();
    const TFileTypeHandlerCapabilities capabilities = handler->GetCapabilities();
    // The steps share one reading of the file.
    struct TSharedReading {
        Ref<IFileReadAhead> handler;
        // A handler that can't share readings comes in as null and the scope then does nothing.
        // Being a scope, it switches sharing off on the early return after ReadTags and when a
        // step throws.
        explicit TSharedReading(Ref<IFileReadAhead> h) : handler(std::move(h)) {
            if (handler) {
                handler->ShareOneReading(true);
            }
        }
        ~TSharedReading() {
            if (handler) {
                handler->ShareOneReading(false);
            }
        }
        TSharedReading(const TSharedReading&) = delete;
        TSharedReading& operator=(const TSharedReading&) = delete;
    } shared(Query<IFileReadAhead>(handler));
    // The capability is tested before the call because the base handler raises "Not supported" for
    // operations it lacks, and that would end the import.
    if (tasks.Contains(fitTags) && capabilities.Contains(fthcReadTags) && handler->ReadTags()) {
        return pending;
    }
    if (tasks.Contains(fitDuration) && capabilities.Contains(fthcReadDuration)) {
        handler->ReadDuration();
    }
    if (tasks.Contains(fitNativeTags) && capabilities.Contains(fthcReadNativeTags)) {
        handler->ReadNativeTags();
    }
    if (tasks.Contains(fitTilde)) {
        // UpdateTilde goes first, since the fade-out tested below is the one it may have set.
        // keepFadeOut needs the option, a tilde value in the name and a fade-out position above
        // zero; with one of them missing, full detection runs.
        item->UpdateTilde();
        const TFileImportOptions options = instance ? instance->GetFileImportOptions() : DefaultFileImportOptions;
        pending.keepFadeOut = options.Contains(fioTildeAsFadeOut) && TildeValue(item->GetFilename()) &&
                              item->GetCuePosition(ptFadeOut).count() > 0;
    }
    pending.run = tasks.Contains(fitAutoCue) && item->GetCapabilities().Contains(picAutoCue);
    return pending;
}

// The engine that detects cue points, if a module offers one.
Ref<IAutoCueEngine> AutoCueEngine(IInstanceData* instance) {
    // The first registered class is taken and a new engine is made for each call. A null result
    // means no instance, no factory, no class or an object without the interface, and the callers
    // then skip detection.
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    const TFactoryClassList classes = factory ? factory->GetClasses(FactoryCategory::IAutoCueEngine) : TFactoryClassList{};
    return classes.empty() ? nullptr : Query<IAutoCueEngine>(classes.front()->CreateInstance(instance));
}

// Detection reads the whole file and the module's settings (whose lock ranks outside every
// item's): it runs once the item's update has ended. The item is no one else's yet.
void RunAutoCue(IInstanceData* instance, const Ref<TFilePlaylistItem>& item, const TPendingAutoCue& pending) {
    if (pending.run) {
        try {
            if (Ref<IAutoCueEngine> engine = AutoCueEngine(instance)) {
                // The fade-out is left out of the requested types, so the request covers the two
                // cue points and not the value from the file name.
                if (pending.keepFadeOut) {
                    TCuePositionTypes types;
                    types.Include(ptCueIn);
                    types.Include(ptCueOut);
                    engine->PerformAutoCueSelective(Ref<IFilePlaylistItem>(item), types);
                } else {
                    engine->PerformAutoCue(Ref<IFilePlaylistItem>(item));
                }
            }
        } catch (...) {
            // An item without the cue points detection would have found is still an item.
        }
    }
}

// The lines of a text file that describes an item: UTF-8, else Windows-1252.
std::vector<std::string> ReadItemText(const std::string& fileName) {
    TRegularFileReader file(fileName);
    if (file.Size() > MaxItemTextFile) {
        throw EOndavera(
            Format("Cannot read %s: the file is larger than %d bytes", fileName, MaxItemTextFile));
    }
    std::string text = file.Read(0, file.Size());
    // A byte order mark left in place would stand before the first line's "#TITLE", and the
    // patterns anchored with "^" would miss it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    // The text is judged as a whole: one invalid sequence anywhere makes the entire file count as
    // Windows-1252.
    if (!IsValidUtf8(text)) {
        text = Windows1252ToUtf8(text);
    }
    TStringList lines;
    lines.SetText(text);
    std::vector<std::string> result;
    for (int i = 0; i < lines.GetCount(); ++i) {
        result.push_back(lines.GetItem(i));
    }
    return result;
}

Ref<IPlaylistItem> CreateDummyFromText(IInstanceData* instance, const std::string& fileName) {
    const std::vector<std::string> lines = ReadItemText(fileName);
    Ref<TDummyPlaylistItem> item = MakeRef<TDummyPlaylistItem>(instance);
    UpdateScope update(*item);
    item->SetTitle(RemoveFileExtension(WithoutFolder(fileName)));
    // White space is required after the keyword, so a line that is just "#TITLE" matches none of
    // the patterns and ends up in the comment.
    TOndaveraRegExpr title("^#TITLE\\s+(.*)");
    TOndaveraRegExpr artist("^#ARTIST\\s+(.*)");
    TOndaveraRegExpr duration("^#DURATION\\s+(.*)");
    TStringList comment;
    for (const std::string& line : lines) {
        if (title.Exec(line)) {
            item->SetTitle(title.GetMatch(1));
        } else if (artist.Exec(line)) {
            Ref<IStrings> artists = item->GetArtists();
            artists->Clear();
            artists->Add(artist.GetMatch(1));
        } else if (duration.Exec(line)) {
            item->SetDuration(ParseDuration(duration.GetMatch(1)));
        } else {
            comment.Add(line);
        }
    }
    item->SetComment(comment.GetText());
    update.End();
    return Ref<IPlaylistItem>(item);
}

// The playlist model's side of the factory's model-object creators.
class TPlaylistModelObjects final : public IModelObjectBuilder {
public:
    Ref<IPlaylist> CreatePlaylist(IInstanceData* instance) override { return NewPlaylist(instance); }
    Ref<IPlaylist> CreateTemporaryPlaylist(IInstanceData* instance) override {
        return NewTemporaryPlaylist(instance);
    }
    Ref<IPlaylist> CreatePlaylistFromFile(IInstanceData* instance, const std::string& filename) override {
        Ref<IPlaylist> playlist = NewPlaylist(instance);
        playlist->LoadFromFile(filename);
        return playlist;
    }
    Ref<IContainerPlaylistItem> CreateContainerPlaylistItem(IInstanceData* instance) override {
        return NewContainerPlaylistItem(instance);
    }
    Ref<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem(IInstanceData* instance) override {
        return NewRegionContainerPlaylistItem(instance);
    }
    Ref<IActionList> CreateActionList(IInstanceData* instance) override {
        return Ref<IActionList>(MakeRef<TActionList>(instance));
    }
    Ref<IEventList> CreateEventList(IInstanceData* instance) override {
        return Ref<IEventList>(MakeRef<TEventList>(instance));
    }
    Ref<IEventListItem> CreateEventListItem(IInstanceData* instance) override {
        return Ref<IEventListItem>(MakeRef<TEventListItem>(instance));
    }
    Ref<IFilePlaylistItem> CreateFilePlaylistItem(IInstanceData* instance, const std::string& filename,
                                                  TFileImportTasks tasks) override {
        // The qualification is needed: the bare name would find this member and call itself
        // without end.
        return ondavera::CreateFilePlaylistItem(instance, filename, tasks);
    }
    Ref<IPlaylistItem> CreatePlaylistItemFromFile(IInstanceData* instance, const std::string& filename,
                                                  TFileImportTasks tasks) override {
        return ondavera::CreatePlaylistItemFromFile(instance, filename, tasks);
    }
    Ref<IPlaylistItem> CreatePlaylistItemFromXML(IInstanceData* instance,
                                                 const Ref<IXMLNode>& node) override {
        Ref<IXMLElement> element = Query<IXMLElement>(node);
        if (!element) {
            throw EOndavera("Not a valid XML file.");
        }
        return ondavera::CreatePlaylistItemFromXML(instance, element);
    }
    Ref<IBreakPlaylistItem> CreateBreakPlaylistItem(IInstanceData* instance) override {
        return Ref<IBreakPlaylistItem>(MakeRef<TBreakPlaylistItem>(instance));
    }
    Ref<ICommandPlaylistItem> CreateCommandPlaylistItem(IInstanceData* instance) override {
        return Ref<ICommandPlaylistItem>(MakeRef<TCommandPlaylistItem>(instance));
    }
    Ref<IDummyPlaylistItem> CreateDummyPlaylistItem(IInstanceData* instance) override {
        return Ref<IDummyPlaylistItem>(MakeRef<TDummyPlaylistItem>(instance));
    }
    Ref<ISilencePlaylistItem> CreateSilencePlaylistItem(IInstanceData* instance) override {
        return Ref<ISilencePlaylistItem>(MakeRef<TSilencePlaylistItem>(instance));
    }
    Ref<IStreamPlaylistItem> CreateStreamPlaylistItem(IInstanceData* instance) override {
        return Ref<IStreamPlaylistItem>(MakeRef<TStreamPlaylistItem>(instance));
    }
};

} // namespace

Ref<IFilePlaylistItem> CreateFilePlaylistItem(IInstanceData* instance, const std::string& fileName,
                                              TFileImportTasks tasks) {
    std::string name = fileName;
    // A shortcut is resolved before anything else, so that the database lookup, the stored file
    // name and the title refer to its target.
    if (UpperCase(FileExtension(name)) == ".LNK") {
        name = ResolveShortcut(name);
    }
    if (tasks.Contains(fitDatabaseLookup)) {
        // The databases are asked in list order and the first that returns a file item wins. That
        // item is handed back as it is: none of the other import tasks run on it. A result of
        // another kind counts as not found and the search goes on.
        for (const Ref<IDatabase>& database : LookupDatabases(instance)) {
            if (database->GetCapabilities().Contains(dcReverseLookup)) {
                if (Ref<IFilePlaylistItem> found = Query<IFilePlaylistItem>(database->ReverseLookup(name))) {
                    return found;
                }
            }
        }
    }
    Ref<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(instance);
    UpdateScope update(*item);
    item->SetFilename(name);
    const std::string title = RemoveFileExtension(WithoutFolder(name));
    item->SetTitle(title);
    // "Artist -- Title" names; the patterns are compiled once per thread (an expression is
    // not for sharing), and a name without "--" cannot match either of them.
    if (title.find("--") != std::string::npos) {
        // The pattern with the suffix is tried first, because the plain one matches such names too
        // and would keep the suffix in the title: "Artist -- Title~5" gives "Artist" and "Title"
        // here, but "Title~5" with the plain one. When neither matches, the title set above stays.
        thread_local TOndaveraRegExpr withSuffix("(.*)\\s+--\\s+(.*)~.*");
        thread_local TOndaveraRegExpr plain("(.*)\\s+--\\s+(.*)");
        TOndaveraRegExpr* named = withSuffix.Exec(title) ? &withSuffix : plain.Exec(title) ? &plain : nullptr;
        if (named) {
            item->GetArtists()->Add(named->GetMatch(1));
            item->SetTitle(named->GetMatch(2));
        }
    }
    const TPendingAutoCue pending = RunImportSteps(instance, item, tasks);
    update.End();
    RunAutoCue(instance, item, pending);
    return Ref<IFilePlaylistItem>(item);
}

Ref<IPlaylistItem> CreatePlaylistItemFromFile(IInstanceData* instance, const std::string& fileName,
                                              TFileImportTasks tasks) {
    WaitIfSlowPath(fileName);
    if (UpperCase(FileExtension(fileName)) != ".TXT") {
        return Ref<IPlaylistItem>(CreateFilePlaylistItem(instance, fileName, tasks));
    }
    return CreateDummyFromText(instance, fileName);
}

namespace {

void AnalyseFileAhead(IInstanceData* instance, const std::string& name) {
    const std::string extension = UpperCase(FileExtension(name));
    // Missing and special files are reported by the import itself, and a FIFO would block.
    if (extension == ".TXT" || extension == ".LNK" || !StampOf(name)) {
        return;
    }
    try {
        // A throw-away item, in no list: binding its handler, its read-ahead and detecting
        // its cue points fill the caches the import reads.
        Ref<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(instance);
        item->SetFilename(name);
        if (Ref<IFileReadAhead> ahead = Query<IFileReadAhead>(item->GetFileTypeHandler())) {
            ahead->ReadAhead();
        }
        if (item->GetCapabilities().Contains(picAutoCue)) {
            if (Ref<IAutoCueEngine> engine = AutoCueEngine(instance)) {
                engine->PerformAutoCue(Ref<IFilePlaylistItem>(item));
            }
        }
    } catch (...) {
        // The import meets the same failure and reports it.
    }
}

// Nothing to share out: the import analyses each file itself.
bool AnalysedByTheImport(std::size_t files) {
    // One file or one worker leaves nothing to run side by side. The constructor of
    // TFilesAnalysedAhead then starts no thread, and Wait returns at once since zero ended threads
    // equal zero running ones.
    return files < 2 || AnalysisWorkers() < 2;
}

} // namespace

void AnalyseFilesAhead(IInstanceData* instance, const std::vector<std::string>& fileNames) {
    if (AnalysedByTheImport(fileNames.size())) {
        return;
    }
    ForEachInParallel(fileNames.size(), [&](std::size_t i) { AnalyseFileAhead(instance, fileNames[i]); });
}

TFilesAnalysedAhead::TFilesAnalysedAhead(IInstanceData* instance, const std::vector<std::string>& fileNames)
    : instance_(instance), names_(fileNames), done_(fileNames.size(), 0) {
    if (AnalysedByTheImport(fileNames.size())) {
        return;
    }
    const std::atomic<int>* flag = LookupFlag();
    // No more helpers than files: 8 workers and 3 files give 3 threads.
    const unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(AnalysisWorkers(), fileNames.size()));
    // Room is made before the first thread starts, so a growing vector can't throw while helpers
    // run; destroying a joinable std::thread would end the program.
    threads_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            threads_.emplace_back([this, flag] {
                ::pthread_setname_np(::pthread_self(), "file-analysis");
                SetLookupFlag(flag);
                Run(flag);
            });
            // Counted after the start has succeeded: a thread that was counted but never created
            // could keep Wait waiting forever.
            std::lock_guard<std::mutex> lock(mutex_);
            ++running_;
        } catch (const std::system_error&) {
            break; // no more threads: the ones there (and the import) do the rest
        }
    }
}

TFilesAnalysedAhead::~TFilesAnalysedAhead() {
    // Helpers look at the flag between files, so the join lasts as long as the files now being
    // analysed. It must come before the members go, since the helpers use them through `this`.
    stop_.store(true);
    for (std::thread& t : threads_) {
        t.join();
    }
}

// fetch_add hands an index to a single helper. A helper that stops on the flag may leave its index
// with done_ still 0; ended_ exists so that Wait doesn't hang on such a file.
void TFilesAnalysedAhead::Run(const std::atomic<int>* flag) {
    // The files are taken in the list's order, the order the import waits for them in.
    for (std::size_t i = next_.fetch_add(1); i < names_.size() && !stop_.load(); i = next_.fetch_add(1)) {
        if (flag && flag->load(std::memory_order_acquire) != LookupGoOn) {
            break;
        }
        AnalyseFileAhead(instance_, names_[i]);
        // Taken after the analysis, so that helpers don't hold each other up. The mark is set for
        // failed files as well, since AnalyseFileAhead swallows exceptions.
        std::lock_guard<std::mutex> lock(mutex_);
        done_[i] = 1;
        analysed_.notify_all();
    }
    // Its creator may count it only after this: Wait is called once all are counted.
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    analysed_.notify_all();
}

void TFilesAnalysedAhead::Wait(std::size_t index) {
    if (index >= done_.size()) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // With two helpers, Wait(5) returns when done_[5] is set or when ended_ has reached 2,
    // whichever comes first. The caller isn't told which, so a return is no promise that the file
    // was analysed.
    analysed_.wait(lock, [&] { return done_[index] != 0 || ended_ >= running_; });
}

void RegisterFileItemClass(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IPlaylistItem,
                          TFilePlaylistItem::GetFactoryClass<TFilePlaylistItem>());
}

void InstallModelObjects() {
    // The builder is handed over by address, so it is static and lives until the program ends; a
    // second call installs the same object again.
    static TPlaylistModelObjects builder;
    InstallModelObjectBuilder(&builder);
}

} // namespace ondavera
