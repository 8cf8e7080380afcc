/*
 * Checks what the factory's import makes of a file: which source of title, length and cue points
 * wins for a given set of tasks, and what happens when a step fails. Cue engines are registered as
 * classes and created by the factory, so the tests cannot reach the objects; two of the engines
 * therefore write to journals at namespace scope, which a test clears before it counts. Each test
 * has its own instance and temporary folder, while the encoded audio is shared and is copied
 * before a test changes it. The last tests cover analysis on helper threads and descriptors left
 * open.
 */
#include "file_fixtures.h"
#include "item_fixtures.h"

#include "support/fake_database.h"
#include "core/instance/database_list.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/event_list.h"
#include "core/platform/slow_paths.h"
#include "playlist/files/auto_cue_engine.h"
#include "playlist/files/file_analysis_cache.h"
#include "playlist/files/file_import.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <filesystem>
#include <functional>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

// Returns text in both cases, so a call that should have failed shows up as "no failure" in the
// comparison. Exceptions not derived from std::exception pass through.
std::string Failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

TFileImportTasks Tasks(std::initializer_list<TFileImportTask> tasks) {
    TFileImportTasks set;
    for (TFileImportTask t : tasks) {
        set.Include(t);
    }
    return set;
}

inline std::vector<std::string> cueJournal;

// An automatic cue engine that fails after it was asked.
class TFailingAutoCue final : public TInstanceObject, public virtual IAutoCueEngine {
public:
    explicit TFailingAutoCue(IInstanceData* instance) : TInstanceObject(instance) {}
    void PerformAutoCue(const Ref<IFilePlaylistItem>& iItem) override {
        // Noted before the throw: the import drops the failure, so this entry is the only trace
        // that the engine was asked.
        cueJournal.push_back(iItem->GetTitle());
        throw EOndavera("no audio engine");
    }
    void PerformAutoCueSelective(const Ref<IFilePlaylistItem>&, TCuePositionTypes) override {}
};

// An automatic cue engine that finds cue in and cue out, and no fade-out, in every file.
class TFixedAutoCue final : public TInstanceObject, public virtual IAutoCueEngine {
public:
    explicit TFixedAutoCue(IInstanceData* instance) : TInstanceObject(instance) {}
    void PerformAutoCue(const Ref<IFilePlaylistItem>& iItem) override {
        TCuePositionTypes all;
        for (TCuePositionType type : {ptCueIn, ptFadeOut, ptCueOut}) {
            all.Include(type);
        }
        PerformAutoCueSelective(iItem, all);
    }
    void PerformAutoCueSelective(const Ref<IFilePlaylistItem>& iItem, TCuePositionTypes iTypes) override {
        // There are 10,000,000 units in a second, so these are 0.25 s, 0 and 3.25 s. The zero for
        // the fade-out is written like the others and would overwrite a value set earlier, if that
        // type is asked for.
        const std::pair<TCuePositionType, std::int64_t> found[] = {
            {ptCueIn, 2'500'000}, {ptFadeOut, 0}, {ptCueOut, 32'500'000}};
        for (const auto& [type, position] : found) {
            if (iTypes.Contains(type)) {
                iItem->SetCuePosition(type, TTimeValue{position});
            }
        }
    }
};

// An automatic cue engine that notes the files it was asked about, from any thread.
inline std::mutex cuedMutex;
inline std::vector<std::string> cuedFiles;

class TNotingAutoCue final : public TInstanceObject, public virtual IAutoCueEngine {
public:
    explicit TNotingAutoCue(IInstanceData* instance) : TInstanceObject(instance) {}
    void PerformAutoCue(const Ref<IFilePlaylistItem>& iItem) override {
        std::lock_guard<std::mutex> lock(cuedMutex);
        // One entry for each call, under the full file name, so that a file analysed twice is
        // counted twice.
        cuedFiles.push_back(iItem->GetFilename());
    }
    void PerformAutoCueSelective(const Ref<IFilePlaylistItem>&, TCuePositionTypes) override {}
};

// A database that knows one file, or none when it cannot look files up.
class TLookupDatabase final : public test::TFakeDatabase {
public:
    TLookupDatabase(IInstanceData* instance, bool canLookUp)
        : TFakeDatabase(instance), canLookUp_(canLookUp) {}
    void LoadConfig(const std::string&) override {}
    void Connect() override {}
    void ConnectAsync() override {}
    void Disconnect() override {}
    std::string GetCaption() override { return "Lookup"; }
    std::string GetUniqueID() override { return "Lookup"; }
    TDatabaseCapabilities GetCapabilities() override {
        TDatabaseCapabilities capabilities;
        if (canLookUp_) {
            // Whether the importer asks this database at all hangs on this capability.
            capabilities.Include(dcReverseLookup);
        }
        return capabilities;
    }
    Ref<IPlaylistItem> ReverseLookup(const std::string& iFilename) override {
        // Noted whether or not the file is known, so misses can be checked too. A hit returns the
        // very object in `known` and not a copy, which lets a test compare identity.
        asked.push_back(iFilename);
        return iFilename == "/m/known.mp3" ? Ref<IPlaylistItem>(known) : nullptr;
    }

    std::vector<std::string> asked;
    Ref<IFilePlaylistItem> known;

private:
    bool canLookUp_;
};

class FileImportTest : public ::testing::Test {
protected:
    IFactory& Factory() { return instance_.Factory(); }
    // An item without artists gives an empty vector, not one empty string.
    std::vector<std::string> Artists(const Ref<IPlaylistItem>& item) {
        std::vector<std::string> artists;
        Ref<IStrings> list = item->GetArtists();
        for (int i = 0; i < list->GetCount(); ++i) {
            artists.push_back(list->GetItem(i));
        }
        return artists;
    }

    TFileItemInstance instance_;
    TTempDir dir_;
};

TEST_F(FileImportTest, TitleAndArtistComeFromTheFileName) {
    struct Case {
        const char* file;
        const char* artist;
        const char* title;
    };
    // The artist ends at the last " -- " with its spaces, so "A -- B -- C" gives "A -- B" and "C",
    // and "Ann--Song" stays whole. "Song~5 (edit)" loses everything from the tilde on. The last
    // path has a dot in its folder but no extension, and there the "~5" stays in the title.
    const Case cases[] = {
        {"/m/Ann -- Song~5 (edit).mp3", "Ann", "Song"}, {"/m/Ann -- Song.mp3", "Ann", "Song"},
        {"/m/A -- B -- C.wav", "A -- B", "C"},          {"/m/Plain Name.mp3", "", "Plain Name"},
        {"/m/Ann--Song.mp3", "", "Ann--Song"},          {"/m.d/Jingle~5", "", "Jingle~5"},
    };
    for (const Case& c : cases) {
        Ref<IFilePlaylistItem> item = Factory().CreateFilePlaylistItem(c.file, {});
        EXPECT_EQ(item->GetFilename(), c.file);
        EXPECT_EQ(item->GetTitle(), c.title) << c.file;
        EXPECT_EQ(Artists(item), *c.artist ? std::vector<std::string>{c.artist} : std::vector<std::string>{})
            << c.file;
    }
}

TEST_F(FileImportTest, TheStepsStopAtTheMetadataFileOrThePrivateTag) {
    const std::string file = dir_.Folder() + "Ann -- Jingle~1.mp3";
    // A copy, because WriteTags below changes the file.
    fs::copy_file(AudioFiles().withID3v1, file);
    Ref<IFilePlaylistItem> writer = NewFileItem(&instance_, file);
    writer->SetTitle("From Tag");
    // The audio reads as 3 s, so a length of 99 can only have come from the private tag.
    writer->SetDuration(Seconds(99));
    writer->GetFileTypeHandler()->WriteTags();
    // The metadata file gives a title and nothing else, so a length or start-next position other
    // than 0 would show that a later step ran.
    WriteAll(file + ".vqm", "<PlaylistItem Class=\"File\"><Title>From VQM</Title></PlaylistItem>");
    // The default options are cleared, so the tilde value has one meaning here: "~1" puts
    // start-next one second before the end, at 3 - 1 = 2.
    instance_.importOptions = {};
    instance_.importOptions.Include(fioTildeAsStartNext);

    struct Case {
        const char* name;
        bool vqm;
        TFileImportTasks tasks;
        const char* title;
        double duration;
        double startNext;
    };
    // Each row takes away the source that answered before it. With all tasks the metadata file
    // wins, then the private tag, and the tilde is not applied in either case. Without fitVQM the
    // private tag is passed over: the title still comes from the standard tags, but the length is
    // the measured 3. Without fitNativeTags the title falls back to the file name.
    const Case cases[] = {
        {"metadata file", true, AllFileImportTasks, "From VQM", 0, 0},
        {"private tag", false, AllFileImportTasks, "From Tag", 99, 0},
        {"standard tags", false, Tasks({fitDuration, fitNativeTags, fitTilde}), "From Tag", 3, 2},
        {"name and length", false, Tasks({fitVQM, fitDuration, fitTilde}), "Jingle", 3, 2},
    };
    for (const Case& c : cases) {
        // The metadata file is not written again once removed, so rows that need it must come
        // first. Removing it a second time is no error.
        if (!c.vqm) {
            fs::remove(file + ".vqm");
        }
        Ref<IPlaylistItem> item = Factory().CreatePlaylistItemFromFile(file, c.tasks);
        EXPECT_EQ(item->GetTitle(), c.title) << c.name;
        EXPECT_EQ(item->GetDuration(), Seconds(c.duration)) << c.name;
        EXPECT_EQ(item->GetCuePosition(ptStartNext), Seconds(c.startNext)) << c.name;
    }
}

TEST_F(FileImportTest, AutomaticCueDetectionRunsLastAndItsFailuresAreDropped) {
    const std::string file = AudioFiles().cbr;
    // No cue engine is registered yet, and the import has to succeed without one.
    EXPECT_TRUE(Factory().CreateFilePlaylistItem(file, AllFileImportTasks));
    Factory().RegisterClass(FactoryCategory::IAutoCueEngine,
                            TInstanceObject::GetFactoryClass<TFailingAutoCue>());
    cueJournal.clear();
    Ref<IFilePlaylistItem> item = Factory().CreateFilePlaylistItem(file, AllFileImportTasks);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetDuration(), Seconds(3));
    Factory().CreateFilePlaylistItem(file, Tasks({fitDuration}));
    // One entry for two imports: the second did not ask for cue detection. The entry is the title
    // taken from the file name, so the title was set before the engine ran.
    EXPECT_EQ(cueJournal, (std::vector<std::string>{"cbr"}));
}

TEST_F(FileImportTest, AFadeOutInTheFileNameWinsOverDetection) {
    const std::string tilde = dir_.Folder() + "Song~1.mp3";
    const std::string plain = dir_.Folder() + "Song.mp3";
    fs::copy_file(AudioFiles().cbr, tilde);
    fs::copy_file(AudioFiles().cbr, plain);
    instance_.importOptions.Include(fioTildeAsFadeOut);
    Factory().RegisterClass(FactoryCategory::IAutoCueEngine, TInstanceObject::GetFactoryClass<TFixedAutoCue>());
    Ref<IPlaylistItem> named = Factory().CreatePlaylistItemFromFile(tilde, AllFileImportTasks);
    // "~1" on a file of 3 s gives 3 - 1 = 2. The engine writes 0 for any fade-out it is asked for,
    // so the 2 shows that its value did not replace the one from the name. Cue in and cue out
    // still come from the engine.
    EXPECT_EQ(named->GetCuePosition(ptFadeOut), Seconds(2));
    EXPECT_EQ(named->GetCuePosition(ptCueIn), Seconds(0.25));
    EXPECT_EQ(named->GetCuePosition(ptCueOut), Seconds(3.25));
    // Without a value in the name, detection decides.
    Ref<IPlaylistItem> detected = Factory().CreatePlaylistItemFromFile(plain, AllFileImportTasks);
    EXPECT_EQ(detected->GetCuePosition(ptFadeOut), Seconds(0));
    EXPECT_EQ(detected->GetCuePosition(ptCueOut), Seconds(3.25));
}

TEST_F(FileImportTest, ADatabaseThatKnowsTheFileGivesItsItem) {
    Ref<TDatabaseList> databases = MakeRef<TDatabaseList>(&instance_);
    Ref<TLookupDatabase> blind = MakeRef<TLookupDatabase>(&instance_, false);
    Ref<TLookupDatabase> library = MakeRef<TLookupDatabase>(&instance_, true);
    library->known = NewFileItem(&instance_, "/m/known.mp3");
    library->known->SetTitle("From the library");
    // The database that cannot look files up comes first, so the import has to pass over it to
    // reach the other.
    databases->Add(Ref<IInterface>(blind));
    databases->Add(Ref<IInterface>(library));
    instance_.databases = Ref<IDatabaseList>(databases);

    // Compares the objects themselves: the import hands out the database's own item, not a new one
    // with the same file name.
    EXPECT_TRUE(Factory().CreateFilePlaylistItem("/m/known.mp3", Tasks({fitDatabaseLookup})) ==
                library->known);
    Ref<IFilePlaylistItem> other =
        Factory().CreateFilePlaylistItem("/m/other.mp3", Tasks({fitDatabaseLookup}));
    EXPECT_FALSE(other == library->known);
    EXPECT_EQ(other->GetTitle(), "other");
    // Without fitDatabaseLookup even a known file is not looked up, so `asked` below holds just
    // the two earlier requests.
    Factory().CreateFilePlaylistItem("/m/known.mp3", Tasks({fitVQM}));
    EXPECT_EQ(library->asked, (std::vector<std::string>{"/m/known.mp3", "/m/other.mp3"}));
    EXPECT_TRUE(blind->asked.empty());
}

TEST_F(FileImportTest, ATextFileDescribesADummyItem) {
    const std::string file = dir_.Folder() + "News Break.TXT";
    // Mixes both kinds of line end, a Latin-1 byte and an upper-case extension. The directives are
    // taken out wherever they stand, 3:30 becomes 210 s, and the other lines become the comment,
    // each ending in CR LF and converted to UTF-8. The lower-case "#title x" is kept as comment
    // text and does not replace the title.
    WriteAll(file,
             "#TITLE Morning News\r\nFirst line\n#DURATION 3:30\n#ARTIST Desk\nSecond caf\xE9\n#title x\n");
    Ref<IPlaylistItem> item = Factory().CreatePlaylistItemFromFile(file, AllFileImportTasks);
    ASSERT_TRUE(Query<IDummyPlaylistItem>(item));
    EXPECT_EQ(item->GetTitle(), "Morning News");
    EXPECT_EQ(item->GetDuration(), Seconds(210));
    EXPECT_EQ(Artists(item), (std::vector<std::string>{"Desk"}));
    EXPECT_EQ(item->GetComment(), "First line\r\nSecond café\r\n#title x\r\n");

    const std::string plain = dir_.Folder() + "Station ID.txt";
    // With nothing in the file, the title falls back to the file name without its extension.
    WriteAll(plain, "");
    Ref<IPlaylistItem> named = Factory().CreatePlaylistItemFromFile(plain, {});
    EXPECT_EQ(named->GetTitle(), "Station ID");
    EXPECT_EQ(named->GetComment(), "");

    const std::string large = dir_.Folder() + "large.txt";
    // One byte past the limit of 1 << 20 = 1048576, the smallest size that must be refused.
    WriteAll(large, std::string((1 << 20) + 1, 'x'));
    EXPECT_EQ(Failure([&] { Factory().CreatePlaylistItemFromFile(large, {}); }),
              "Cannot read " + large + ": the file is larger than 1048576 bytes");
}

TEST_F(FileImportTest, TheFactoryBuildsTheModelObjects) {
    // An element named MP3File without a Class attribute has to give a file item as well.
    EXPECT_TRUE(Query<IFilePlaylistItem>(Factory().CreatePlaylistItemFromXML(
        Ref<IXMLNode>(ParseElement("<MP3File><Filename>/m/a.mp3</Filename></MP3File>")))));
    EXPECT_EQ(Failure([&] {
                  Factory().CreatePlaylistItemFromXMLString(
                      "<PlaylistItem Class=\"Nope\"><Title>x</Title></PlaylistItem>");
              }),
              "Invalid PlaylistItem Class: Nope");
    Ref<IPlaylistItem> dummy = Factory().CreatePlaylistItemFromXMLString(
        "<PlaylistItem Class=\"Dummy\"><Title>Placeholder</Title></PlaylistItem>");
    EXPECT_EQ(dummy->GetTitle(), "Placeholder");

    EXPECT_TRUE(Factory().CreateBreakPlaylistItem());
    EXPECT_EQ(Factory().CreateCommandPlaylistItem()->GetCommand(), "");
    EXPECT_EQ(Ref<IPlaylistItem>(Factory().CreateDummyPlaylistItem())->GetObjectClassID(), "Dummy");
    EXPECT_EQ(Ref<IPlaylistItem>(Factory().CreateSilencePlaylistItem())->GetObjectClassID(), "Silence");
    EXPECT_EQ(Ref<IPlaylistItem>(Factory().CreateStreamPlaylistItem())->GetObjectClassID(), "Stream");
    EXPECT_EQ(Factory().CreateActionList()->GetCount(), 0);
    EXPECT_EQ(Factory().CreateEventList()->GetCount(), 0);
    EXPECT_TRUE(Factory().CreateEventListItem());

    // Audio of other formats: a file item named after the file; no handler here reads it.
    for (const std::string& file : {AudioFiles().wav, AudioFiles().flac, AudioFiles().ogg}) {
        Ref<IPlaylistItem> item = Factory().CreatePlaylistItemFromFile(file, AllFileImportTasks);
        Ref<IFilePlaylistItem> fileItem = Query<IFilePlaylistItem>(item);
        ASSERT_TRUE(fileItem) << file;
        EXPECT_EQ(item->GetTitle(), "tone");
        // All tasks were asked for, yet the length stays 0, because the instance registers a
        // handler for MP3 only.
        EXPECT_EQ(item->GetDuration(), TTimeValue{0});
        EXPECT_EQ(fileItem->GetFileTagData("TIT2"), "");
    }
}

// A list's files are analysed on helper threads while it is imported, in the list's order:
// each is analysed, once, by the time the import's wait for it returns. A load called off
// analyses nothing and waits for nothing.
TEST_F(FileImportTest, FilesAreAnalysedAheadWhileTheImportWaitsForEachInTurn) {
    if (AnalysisWorkers() < 2) {
        GTEST_SKIP() << "one core: the import analyses each file itself";
    }
    Factory().RegisterClass(FactoryCategory::IAutoCueEngine, TInstanceObject::GetFactoryClass<TNotingAutoCue>());
    std::vector<std::string> names;
    // Every copy has a name of its own, since the engine's journal tells files apart by name.
    for (int i = 0; i < 24; ++i) {
        names.push_back((dir_.Path() / ("song" + std::to_string(i) + ".mp3")).string());
        fs::copy_file(AudioFiles().cbr, names.back());
    }
    const auto cued = [](const std::string& name) {
        // Helper threads may be adding entries for later files while this counts.
        std::lock_guard<std::mutex> lock(cuedMutex);
        return std::count(cuedFiles.begin(), cuedFiles.end(), name);
    };
    cuedFiles.clear();
    {
        TFilesAnalysedAhead ahead(&instance_, names);
        for (const std::string& name : names) {
            // The index comes from the element's address, so `name` must stay a reference into
            // `names`; a copy would give a meaningless number.
            ahead.Wait(&name - names.data());
            EXPECT_EQ(cued(name), 1) << name;
        }
    }
    // Each name was found once in the loop; the total also rules out a file analysed again after
    // its turn.
    EXPECT_EQ(cuedFiles.size(), names.size());

    cuedFiles.clear();
    // Cancelled before the object exists, so not even the first file may be started.
    std::atomic<int> calledOff{LookupCancel};
    SetLookupFlag(&calledOff);
    {
        TFilesAnalysedAhead ahead(&instance_, names);
        // Nothing will ever analyse the last file, so the test would hang here if Wait did not
        // notice the cancellation.
        ahead.Wait(names.size() - 1);
    }
    // The flag is a local variable, so it has to be unregistered before it goes out of scope.
    SetLookupFlag(nullptr);
    EXPECT_TRUE(cuedFiles.empty());
}

// One descriptor left open per import would show after the first file: a few hundred files
// prove it as well as a whole library, without making the test a load test.
TEST_F(FileImportTest, ImportingManyFilesKeepsNoFileOpen) {
    // Tagged files without a private frame, so that every import reads the length and the
    // standard tags.
    const std::string tag = id3::Tag(4, 0,
                                     id3::Frame24("TIT2", id3::Utf8Text({"Imported"})) +
                                         id3::Frame24("TPE1", id3::Utf8Text({"Band"})));
    // The encoder wrote only an ID3v1 tag to this file, so the new tag is the one ID3v2 tag in
    // front. Its "Imported" must win over the title in the old tag.
    const std::string bytes = tag + ReadAll(AudioFiles().withID3v1);
    const fs::path folder = dir_.Path() / "library";
    fs::create_directories(folder);
    constexpr int Files = 400;
    for (int i = 0; i < Files; ++i) {
        WriteAll((folder / ("track" + std::to_string(i) + ".mp3")).string(), bytes);
    }

    // The folder's listing is taken first: reading it holds a descriptor of its own.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().string());
    }
    const int before = OpenFileCount();
    int most = before;
    // The items are kept alive during the loop, so a descriptor held by an item counts as well as
    // one left behind by the import.
    std::vector<Ref<IPlaylistItem>> items;
    for (const std::string& name : names) {
        items.push_back(Factory().CreatePlaylistItemFromFile(name, AllFileImportTasks));
        // 400 files give eight samples. The tag is read after the count, so a descriptor left open
        // by that read shows in the next sample or in the final count.
        if (items.size() % 50 == 0) {
            most = std::max(most, OpenFileCount());
            EXPECT_EQ(Query<IFilePlaylistItem>(items.back())->GetFileTagData("TPE1"), "Band\r\n");
        }
    }
    ASSERT_EQ(items.size(), static_cast<std::size_t>(Files));
    // `most` starts at `before` and can only grow, so equality means that no sample was higher.
    EXPECT_EQ(most, before);
    EXPECT_EQ(OpenFileCount(), before);
    EXPECT_EQ(items.front()->GetTitle(), "Imported");
    EXPECT_EQ(items.back()->GetDuration(), Seconds(3));
    // Releasing the items must not change the count either.
    items.clear();
    EXPECT_EQ(OpenFileCount(), before);
}

} // namespace
} // namespace ondavera::test
