/*
 * Tests the playlist item that stands for an audio file: its XML form, the handler chosen for it,
 * cue positions read from its name, metadata files, the error check and the building of an audio
 * source. Each test gets a new instance and a temporary directory, makes items through the
 * fixture, then changes the instance (registered classes, options, folders, file manager) and
 * checks how the items react. The scores and the recorded cue calls are globals that outlive a
 * test, so a test that depends on them sets or clears them first. Order matters within the tests,
 * since later steps build on files, registrations and settings left by earlier ones.
 */
#include "file_fixtures.h"
#include "item_fixtures.h"

#include "core/log/file_manager.h"
#include "core/settings/ini_configuration.h"
#include "playlist/files/auto_cue_engine.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/metadata_file.h"
#include "playlist/items/silence_item.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

// Turns an expected exception into text that can be compared. If f returns normally, the result is
// "no failure", so a missing exception shows up as a mismatch. Only types derived from
// std::exception are caught; anything else passes through to the caller.
std::string Failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// Handler classes that score as the test says, and tell which one made a handler.
class TScoredHandler : public TBaseFileTypeHandler {
public:
    using TBaseFileTypeHandler::TBaseFileTypeHandler;
    // Announces tag reading alone, as GetTagData is the one file operation these handlers
    // override.
    TFileTypeHandlerCapabilities GetCapabilities() override {
        TFileTypeHandlerCapabilities c;
        c.Include(fthcGetTagData);
        return c;
    }
    // The answer joins the handler's name and the requested tag, so "second TIT2" proves both
    // which class won and that the tag name arrived unchanged.
    std::string GetTagData(const std::string& iTag) override { return Name() + " " + iTag; }
    virtual std::string Name() = 0;
};

// The scores are globals because SupportsItem is static and has no object to read them from. They
// are read at each call, so a test can change them after the classes are registered.
inline int firstScore = 1;
inline int secondScore = 1;

class TFirstHandler final : public TScoredHandler {
public:
    using TScoredHandler::TScoredHandler;
    static int SupportsItem(const Ref<IFilePlaylistItem>&) { return firstScore; }
    std::string Name() override { return "first"; }
};

class TSecondHandler final : public TScoredHandler {
public:
    using TScoredHandler::TScoredHandler;
    static int SupportsItem(const Ref<IFilePlaylistItem>&) { return secondScore; }
    std::string Name() override { return "second"; }
};

// Records what automatic cue detection is asked.
inline std::vector<std::string> autoCueCalls;

// The test registers this class rather than an object, so it has no instance to inspect; calls go
// to the global list instead. A full detection is recorded as "all" and the file name, a selective
// one as the file name and the requested types as a decimal bit mask.
class TRecordingAutoCue final : public TInstanceObject, public virtual IAutoCueEngine {
public:
    explicit TRecordingAutoCue(IInstanceData* instance) : TInstanceObject(instance) {}
    void PerformAutoCue(const Ref<IFilePlaylistItem>& iItem) override {
        autoCueCalls.push_back("all " + iItem->GetFilename());
    }
    void PerformAutoCueSelective(const Ref<IFilePlaylistItem>& iItem, TCuePositionTypes iTypes) override {
        autoCueCalls.push_back(iItem->GetFilename() + " " + std::to_string(iTypes.Bits()));
    }
};

class FileItemTest : public ::testing::Test {
protected:
    // The item is given the address of the fixture's instance, so it must not be used after the
    // fixture is gone. Tests keep their items in locals, which end before the fixture's members
    // do.
    Ref<IFilePlaylistItem> Item(const std::string& name) { return NewFileItem(&instance_, name); }

    TFileItemInstance instance_;
    TTempDir dir_;
};

TEST_F(FileItemTest, TheKindAndItsXML) {
    Ref<IFilePlaylistItem> item = Item("/music/Song.mp3");
    EXPECT_EQ(item->GetSummary(), "/music/Song.mp3");
    EXPECT_EQ(item->GetEffectiveFilename(), "/music/Song.mp3");
    EXPECT_TRUE(item->GetCapabilities().Contains(picAutoCue));
    EXPECT_TRUE(item->IsCueable());
    EXPECT_FALSE(item->GetCapabilities().Contains(picEditDuration));
    // Registered as an item kind only (files are not added from the Insert menu); its class
    // takes every extension.
    const TFactoryClassList kinds = instance_.Factory().GetClasses(FactoryCategory::IPlaylistItem);
    const auto file =
        std::find_if(kinds.begin(), kinds.end(), [](auto& c) { return c->GetClassID() == "File"; });
    // An ASSERT, because the lines below dereference the iterator.
    ASSERT_NE(file, kinds.end());
    EXPECT_EQ((*file)->GetClassDescription(), "File");
    ASSERT_TRUE(Query<IFilePlaylistItemClass>(*file));
    EXPECT_TRUE(Query<IFilePlaylistItemClass>(*file)->SupportsExtension(".xyz"));
    for (auto& c : instance_.Factory().GetClasses(FactoryCategory::IAddablePlaylistItem)) {
        EXPECT_NE(c->GetClassID(), "File");
    }

    // The name is written whatever it is, unless the filter leaves it out.
    EXPECT_EQ(SavedXML(*Item("")), "<PlaylistItem Class=\"File\"><Filename/></PlaylistItem>");
    // The filter lists what to leave out: including pidFilename removes the element altogether,
    // whereas an empty name still gives an empty element.
    TPlaylistItemDataFilter noName;
    noName.Include(pidFilename);
    EXPECT_EQ(SavedXML(*item, noName), "<PlaylistItem Class=\"File\"/>");

    // The last "Filename" wins; without one the name stays.
    Ref<IFilePlaylistItem> loaded =
        Query<IFilePlaylistItem>(instance_.Factory().CreatePlaylistItemFromXMLString(
            "<MP3File><Filename>/a.mp3</Filename><Filename>/b.mp3</Filename></MP3File>"));
    // The root element here is MP3File with no Class attribute, and it must still produce a file
    // item.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetFilename(), "/b.mp3");
    loaded->LoadFromXML(
        Ref<IXMLNode>(ParseElement("<PlaylistItem Class=\"File\"><Title>T</Title></PlaylistItem>")));
    EXPECT_EQ(loaded->GetFilename(), "/b.mp3");

    // Copying takes the name; from an item of another kind nothing is copied.
    Ref<IFilePlaylistItem> copy = Item("/x.mp3");
    copy->Assign(Ref<IPersistentListItem>(item));
    EXPECT_EQ(copy->GetFilename(), "/music/Song.mp3");
    Ref<IPlaylistItem> silence(instance_.Factory().CreateSilencePlaylistItem());
    // The title is set so that a partial copy would be noticed: Assign must fail before it has
    // changed anything, leaving the title of the copy empty.
    silence->SetTitle("Quiet");
    EXPECT_EQ(Failure([&] { copy->Assign(Ref<IPersistentListItem>(silence)); }), "Interface not supported");
    EXPECT_EQ(copy->GetTitle(), "");
}

TEST_F(FileItemTest, TheHandlerIsChosenByScoreAndKeptUntilTheNameChanges) {
    TFactory& factory = instance_.Factory();
    // The order of these two registrations decides ties, so the first class has to be registered
    // first for the 1 and 1 case below.
    factory.RegisterClass(FactoryCategory::IFileTypeHandler, TFirstHandler::GetFactoryClass<TFirstHandler>());
    factory.RegisterClass(FactoryCategory::IFileTypeHandler,
                          TSecondHandler::GetFactoryClass<TSecondHandler>());
    // Scores of 1 and 1 give the first class, 1 and 3 give the second. With -1 and 0 no score is
    // above zero, so nobody wins and the tag comes back empty.
    struct Case {
        int first, second;
        const char* answer;
    };
    // The MPEG handler scores 0 for these names; equal scores go to the earlier class.
    for (const Case& c : {Case{1, 1, "first TIT2"}, Case{1, 3, "second TIT2"}, Case{-1, 0, ""}}) {
        firstScore = c.first;
        secondScore = c.second;
        // Each case needs a new item, because an item keeps the handler it has chosen and would
        // not look at the changed scores.
        EXPECT_EQ(Item("/a.wav")->GetFileTagData("TIT2"), c.answer) << c.first << " " << c.second;
    }

    firstScore = 1;
    secondScore = 0;
    Ref<IFilePlaylistItem> item = Item("/a.wav");
    Ref<IFileTypeHandler> handler = item->GetFileTypeHandler();
    EXPECT_TRUE(item->GetFileTypeHandler() == handler);
    // Setting the name it already has must not drop the kept handler.
    item->SetFilename("/a.wav");
    EXPECT_TRUE(item->GetFileTypeHandler() == handler);
    // A name that differs only in letter case is another file.
    item->SetFilename("/A.wav");
    // The local reference keeps the old handler alive, so a new one cannot be given the same
    // address and pass for it.
    EXPECT_FALSE(item->GetFileTypeHandler() == handler);

    // Without a winner: a plain handler each time, which supports nothing.
    firstScore = 0;
    // A new item again: the one above already holds a handler and would not show the effect of the
    // zero score.
    Ref<IFilePlaylistItem> plain = Item("/b.wav");
    Ref<IFileTypeHandler> none = plain->GetFileTypeHandler();
    EXPECT_FALSE(plain->GetFileTypeHandler() == none);
    EXPECT_EQ(none->GetCapabilities().Bits(), 0u);
    // The plain handler throws, naming the operation, while the item's own GetFileTagData gives an
    // empty string in the same situation.
    EXPECT_EQ(Failure([&] { none->ReadDuration(); }), "ReadDuration: Not supported");
    EXPECT_EQ(Failure([&] { none->WriteTags(); }), "WriteTags: Not supported");
    EXPECT_EQ(plain->GetFileTagData("TIT2"), "");
}

TEST_F(FileItemTest, TildeTable) {
    struct Case {
        const char* name;
        int options; // 1 start next, 2 outro, 4 fade out
        double duration;
        double expected; // 0: nothing set
    };
    // The number between the tilde and the extension counts seconds back from the end: 30 - 5 =
    // 25, and 30 - 2.25 = 27.75. A position is set only if it lies after the start, so 30 - 30 = 0
    // and 30 - 45 = -15 set nothing. Missing digits, other text after the number, a number too
    // large and a tilde in a folder name also set nothing.
    const Case cases[] = {
        {"/j/Jingle~5.mp3", 1, 30, 25},
        {"/j/Jingle~5.mp3", 7, 30, 25},
        {"/j/Jingle~2.25.wav", 2, 30, 27.75},
        {"/j/Jingle~2.3.mp3", 1, 30, 27.7}, // exactly 23,000,000 units back
        {"/j/Jingle~.mp3", 7, 30, 0},
        {"/j/Jingle~x.mp3", 7, 30, 0},
        {"/j/Jingle~5 (edit).mp3", 7, 30, 0},
        {"/j/Jingle~5.2", 1, 30, 25}, // ".2" is the extension
        {"/j.v~1/Jingle.mp3", 1, 30, 0},
        {"/j/Jingle~45.mp3", 1, 30, 0}, // beyond the item: no position before the start
        {"/j/Jingle~30.mp3", 1, 30, 0}, // at the very start
        {"/j/Jingle~5.mp3", 1, 0, 0},   // no duration read yet
        {"/j/Jingle~99999999999999999999.mp3", 1, 30, 0},
    };
    // The number reads the same under a comma locale.
    TRegionalFormatScope comma(CommaFormat());
    for (const Case& c : cases) {
        TFileImportOptions options;
        if (c.options & 1) {
            options.Include(fioTildeAsStartNext);
        }
        if (c.options & 2) {
            options.Include(fioTildeAsOutro);
        }
        if (c.options & 4) {
            options.Include(fioTildeAsFadeOut);
        }
        instance_.importOptions = options;
        Ref<IFilePlaylistItem> item = Item(c.name);
        // The duration has to be there before UpdateTilde, since the position is counted back from
        // it; the row with duration 0 shows that nothing is set otherwise.
        item->SetDuration(Seconds(c.duration));
        item->UpdateTilde();
        const TTimeValue expected = c.expected > 0 ? Seconds(c.expected) : TTimeValue{0};
        // A position whose option is off must stay 0, so a row with option 1 also proves that
        // outro and fade out are left alone. The comparison is exact, to the unit.
        EXPECT_EQ(item->GetCuePosition(ptStartNext), c.options & 1 ? expected : TTimeValue{0}) << c.name;
        EXPECT_EQ(item->GetCuePosition(ptOutro), c.options & 2 ? expected : TTimeValue{0}) << c.name;
        EXPECT_EQ(item->GetCuePosition(ptFadeOut), c.options & 4 ? expected : TTimeValue{0}) << c.name;
    }
}

TEST_F(FileItemTest, MetadataFilesBesideTheAudioAndInTheCentralFolder) {
    const std::string music = dir_.Folder() + "music/";
    const std::string other = dir_.Folder() + "other/";
    const std::string central = dir_.Folder() + "meta";
    fs::create_directories(music);
    fs::create_directories(other);
    fs::create_directories(central);

    // Without a folder: beside the audio file.
    Ref<IFilePlaylistItem> item = Item(music + "Song.mp3");
    item->SetTitle("Beside");
    item->SetDatabase("DB");
    item->SetDatabaseID("42");
    item->SaveVQM();
    const std::string beside = ReadAll(music + "Song.mp3.vqm");
    EXPECT_NE(beside.find("<Title>Beside</Title>"), std::string::npos);
    // The search is for a bare substring, so "Database" also rules out an element for the database
    // ID set above.
    for (const char* absent : {"Filename", "Database"}) {
        EXPECT_EQ(beside.find(absent), std::string::npos) << absent;
    }

    // With a folder and only the file beside: read beside, write central.
    instance_.vqmFolder = central;
    Ref<IFilePlaylistItem> fresh = Item(music + "Song.mp3");
    EXPECT_TRUE(fresh->LoadVQM());
    EXPECT_EQ(fresh->GetTitle(), "Beside");
    fresh->SetTitle("Central");
    fresh->SaveVQM();
    EXPECT_TRUE(fs::exists(central + "/Song.mp3.vqm"));
    // Saving to the central folder must leave the older file beside the audio as it was.
    EXPECT_NE(ReadAll(music + "Song.mp3.vqm").find("Beside"), std::string::npos);

    // The central file comes first, and serves every audio file of that name.
    Ref<IFilePlaylistItem> twin = Item(other + "Song.mp3");
    EXPECT_TRUE(twin->LoadVQM());
    EXPECT_EQ(twin->GetTitle(), "Central");
    EXPECT_EQ(twin->GetFilename(), other + "Song.mp3");

    // A "Filename" in the file does not rename the item, and its class does not matter.
    WriteAll(
        central + "/Renamed.mp3.vqm",
        "<PlaylistItem Class=\"Dummy\"><Title>R</Title><Filename>/elsewhere.mp3</Filename></PlaylistItem>");
    Ref<IFilePlaylistItem> renamed = Item(music + "Renamed.mp3");
    Ref<IFileTypeHandler> handler = renamed->GetFileTypeHandler();
    EXPECT_TRUE(renamed->LoadVQM());
    EXPECT_EQ(renamed->GetTitle(), "R");
    EXPECT_EQ(renamed->GetFilename(), music + "Renamed.mp3");

    // None in either place: false and nothing logged; a broken one: false and a warning.
    EXPECT_FALSE(Item(music + "Missing.mp3")->LoadVQM());
    WriteAll(central + "/Broken.mp3.vqm", "<PlaylistItem><Title>unclosed");
    Ref<IFilePlaylistItem> broken = Item(music + "Broken.mp3");
    // The title is set first to show that a failed load leaves the item as it was.
    broken->SetTitle("Kept");
    EXPECT_FALSE(broken->LoadVQM());
    EXPECT_EQ(broken->GetTitle(), "Kept");
    const std::vector<std::string> warnings = instance_.SystemLog(lcWarning);
    // Exactly one warning in the whole test also proves that the missing file above logged none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Error loading VQM file " + central + "/Broken.mp3.vqm: XML Error"))
        << warnings[0];
}

TEST_F(FileItemTest, NamesWrittenOnAnotherSystemHaveNoFileBeside) {
    const fs::path here = fs::current_path();
    // The name has no leading slash, so it counts as relative and its backslashes are ordinary
    // characters. Working inside the temporary directory puts a file of exactly that name where a
    // relative lookup would find it; LoadVQM must still refuse it.
    fs::current_path(dir_.Path());
    Ref<IFilePlaylistItem> item = Item("D:\\Music\\Song.mp3");
    WriteAll("D:\\Music\\Song.mp3.vqm", "<PlaylistItem><Title>Odd</Title></PlaylistItem>");
    EXPECT_FALSE(item->LoadVQM());
    EXPECT_EQ(Failure([&] { item->SaveVQM(); }),
              "Cannot write the metadata file of D:\\Music\\Song.mp3: not a full file name");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(here);
    // The central folder takes it by its whole name.
    instance_.vqmFolder = dir_.Folder();
    item->SaveVQM();
    EXPECT_TRUE(fs::exists(dir_.Folder() + "D:\\Music\\Song.mp3.vqm"));
}

TEST_F(FileItemTest, ErrorCheckOpensTheFileAndTakesItsDuration) {
    Ref<TCheckDevice> device = MakeRef<TCheckDevice>(&instance_);
    Ref<TCheckDeviceConfig> config = MakeRef<TCheckDeviceConfig>(&instance_, device);
    device->duration = Seconds(3.25);
    const std::string present = AudioFiles().cbr;

    // Without a device assignment nothing can be checked.
    Ref<IFilePlaylistItem> item = Item(present);
    // A failed check also disables the item; a successful one enables it again, as the loop below
    // shows.
    EXPECT_FALSE(item->ErrorCheck());
    EXPECT_TRUE(item->GetDisabled());

    instance_.deviceConfig = Ref<IAudioDeviceConfig>(config);
    for (bool fileManager : {false, true}) {
        instance_.SetFileManager(fileManager ? Ref<IFileManager>(MakeRef<TFileManager>(&instance_))
                                             : nullptr);
        device->calls.clear();
        // Counted before the items are made and compared while both are still alive, so the file
        // must be closed by the check itself and not by the item's release.
        const int files = OpenFileCount();
        Ref<IFilePlaylistItem> good = Item(present);
        // Starts disabled, so that the enabled state afterwards can only come from the check.
        good->SetDisabled(true);
        EXPECT_TRUE(good->ErrorCheck());
        EXPECT_FALSE(good->GetDisabled());
        EXPECT_EQ(good->GetDuration(), Seconds(3.25));
        Ref<IFilePlaylistItem> missing = Item(dir_.Folder() + "gone.mp3");
        EXPECT_FALSE(missing->ErrorCheck());
        EXPECT_TRUE(missing->GetDisabled());
        // The source, and the file it opened, went with the check.
        EXPECT_EQ(OpenFileCount(), files);
        // With a manager the device sees a single stream although two items are checked: the
        // missing file fails before it reaches the device. Without one, the device is asked to
        // open both names.
        const std::vector<std::string> expected =
            fileManager ? std::vector<std::string>{"stream"}
                        : std::vector<std::string>{"file " + present, "file " + dir_.Folder() + "gone.mp3"};
        EXPECT_EQ(device->calls, expected);
    }
    EXPECT_EQ(config->keys.back(), "3 -1 -1 -1 normal");
}

TEST_F(FileItemTest, BuildSourceGoesThroughTheFileManagerWhenItIsEnabled) {
    Ref<TCheckDevice> device = MakeRef<TCheckDevice>(&instance_);
    const std::string file = AudioFiles().cbr;
    Ref<IFilePlaylistItem> item = Item(file);
    // A null device leads to an exception, not to a null source.
    EXPECT_EQ(Failure([&] { item->BuildSource(nullptr, nullptr); }), "List index out of bounds (0)");

    Ref<IAudioSource> direct = item->BuildSource(Ref<IAudioDevice>(device), nullptr);
    ASSERT_TRUE(direct);
    // The source must lead back to the item it was built from.
    EXPECT_TRUE(SameObject(direct->GetItem(), item));

    // Three builds are compared: without a manager, with one that is switched off, and with one
    // that is switched on. Only the last hands the device a stream; the others hand it the file
    // name.
    auto config = MakeRef<TIniFileConfiguration>(dir_.Folder());
    config->WriteOnOff(ccMain, "FileManagement", "Enabled", false);
    instance_.SetConfig(Ref<IConfiguration>(config));
    instance_.SetFileManager(Ref<IFileManager>(MakeRef<TFileManager>(&instance_)));
    item->BuildSource(Ref<IAudioDevice>(device), nullptr);
    config->WriteOnOff(ccMain, "FileManagement", "Enabled", true);
    // A new manager is made after the setting changes, so the outcome does not depend on when a
    // manager reads it.
    instance_.SetFileManager(Ref<IFileManager>(MakeRef<TFileManager>(&instance_)));
    item->BuildSource(Ref<IAudioDevice>(device), nullptr);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"file " + file, "file " + file, "stream"}));
    instance_.SetFileManager(nullptr);
    instance_.SetConfig(nullptr);
}

TEST_F(FileItemTest, AutoSearchPositionNeedsAnEngine) {
    Ref<IFilePlaylistItem> item = Item("/music/Song.mp3");
    // The engine is looked up at the time of the call: the same item fails here and succeeds once
    // a class is registered.
    EXPECT_EQ(Failure([&] { item->AutoSearchPosition(ptCueIn); }), "Auto Cue is not available.");
    instance_.Factory().RegisterClass(FactoryCategory::IAutoCueEngine,
                                      TInstanceObject::GetFactoryClass<TRecordingAutoCue>());
    autoCueCalls.clear();
    item->AutoSearchPosition(ptFadeOut);
    // Only the one requested type is passed on, as the bit whose number is the value of ptFadeOut.
    EXPECT_EQ(autoCueCalls, (std::vector<std::string>{"/music/Song.mp3 " + std::to_string(1u << ptFadeOut)}));
}

TEST_F(FileItemTest, MetadataNames) {
    EXPECT_EQ(CentralVQMName("/meta", "/music/Song.mp3"), "/meta/Song.mp3.vqm");
    // A folder with or without a trailing slash gives the same name, with a single slash in
    // between.
    EXPECT_EQ(CentralVQMName("/meta/", "/music/Song.mp3"), "/meta/Song.mp3.vqm");
    EXPECT_EQ(BesideVQMName("/music/Song.mp3"), "/music/Song.mp3.vqm");
    // A name that is not a full path has no place beside it, which is reported as an empty string.
    EXPECT_EQ(BesideVQMName("music/Song.mp3"), "");
    // A dot in a folder name does not start an extension, and in "c.d.mp3" only the part from the
    // last dot is removed. The extension keeps its dot and its letter case.
    EXPECT_EQ(RemoveFileExtension("/a.b/c"), "/a.b/c");
    EXPECT_EQ(RemoveFileExtension("/a/c.d.mp3"), "/a/c.d");
    EXPECT_EQ(FileExtension("/a/song.Mp3"), ".Mp3");
}

} // namespace
} // namespace ondavera::test
