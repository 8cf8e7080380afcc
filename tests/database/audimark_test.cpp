/*
 * The tests run the audimark database connector against a fake service library, whose control
 * functions TFake calls to script radios, blocks, login results and events. A typical test scripts
 * the fake, connects, fires an event and waits until both the library and the instance are idle.
 * It then compares the recorded messages, tree nodes, items and captured streams with what was
 * scripted. The scripted state lives in the loaded library, not in TFake, so it has to be in place
 * before the event that makes the connector read it. The library's counts of live sessions and
 * blocks show whether the connector gave back what it took.
 */
#include "database/audimark_database.h"

#include "core/instance/database_list.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/log/file_manager.h"
#include "core/services/audio_device_intf.h"
#include "core/settings/configuration.h"
#include "database_fixtures.h"
#include "database_lifetime.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/silence_source.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace ondavera {

namespace {

using test::TDatabaseInstance;

// The test's view of the fake library: its control functions, from the same loaded copy the
// connector binds.
struct TFake {
    // Resolves each control function up front, so a missing one fails the test by name here and
    // not as a call through a bad pointer later. The reset at the end clears what an earlier test
    // may have left in the library.
    TFake() {
        handle = dlopen(FAKE_AUDIMARK_PATH, RTLD_NOW);
        if (!handle) {
            throw std::runtime_error(dlerror());
        }
        Get(reset, "fake_reset");
        Get(setVersionSupported, "fake_set_version_supported");
        Get(setLogin, "fake_set_login");
        Get(setRadios, "fake_set_radios");
        Get(setBlock, "fake_set_block");
        Get(fire, "fake_fire");
        Get(waitIdle, "fake_wait_idle");
        Get(liveSessions, "fake_live_sessions");
        Get(liveBlocks, "fake_live_blocks");
        Get(registered, "fake_registered");
        Get(credentials, "fake_credentials");
        reset();
    }
    ~TFake() { dlclose(handle); }
    // T is deduced from the field passed in, so the cast follows that field's declaration. dlsym
    // carries no type information: if a declaration below differs from the library's function, it
    // still compiles and goes wrong at the call.
    template <class T> void Get(T& f, const char* name) {
        f = reinterpret_cast<T>(dlsym(handle, name));
        if (!f) {
            throw std::runtime_error(name);
        }
    }
    // ids and names are parallel arrays. The name pointers refer to the strings of the argument,
    // often a temporary list, so they are good for the duration of the setRadios call and no
    // longer.
    void Radios(const std::vector<std::pair<std::int32_t, std::string>>& radios) {
        std::vector<std::int32_t> ids;
        std::vector<const char*> names;
        for (const auto& [id, name] : radios) {
            ids.push_back(id);
            names.push_back(name.c_str());
        }
        setRadios(static_cast<int>(ids.size()), ids.data(), names.data());
    }
    // The size travels separately, so the bytes may contain zeros. The tests use status 1 for a
    // block that is ready, 3 for one the service does not have yet and 4 for one that failed.
    void Block(std::int32_t radio, const std::string& bytes, std::int32_t ms, int polls = 2, std::int32_t status = 1) {
        setBlock(radio, bytes.data(), static_cast<std::int32_t>(bytes.size()), ms, polls, status);
    }
    std::string Registered() {
        char buffer[512];
        registered(buffer, sizeof buffer);
        return buffer;
    }

    void* handle = nullptr;
    void (*reset)();
    void (*setVersionSupported)(int);
    void (*setLogin)(int, std::int32_t);
    void (*setRadios)(int, const std::int32_t*, const char* const*);
    void (*setBlock)(std::int32_t, const void*, std::int32_t, std::int32_t, int, std::int32_t);
    void (*fire)(std::int32_t);
    void (*waitIdle)();
    int (*liveSessions)();
    int (*liveBlocks)();
    int (*registered)(char*, int);
    int (*credentials)(char*, int);
};

// An instance whose database list the block items find their account in.
class TAudimarkInstance : public TDatabaseInstance {
public:
    // Registering the item class lets the factory rebuild a block item from its saved XML, which
    // needs the class to be known by then.
    TAudimarkInstance() {
        Factory().RegisterClass(FactoryCategory::IPlaylistItem,
                                TInstanceObject::GetFactoryClass<TAudimarkPlaylistItem>());
        list = MakeRef<TDatabaseList>(this);
    }
    // The list was created with a pointer to this instance, so it is let go while the instance is
    // still whole.
    ~TAudimarkInstance() { list = nullptr; }
    Ref<IDatabaseList> GetDatabases() override { return Ref<IDatabaseList>(list); }

    Ref<TDatabaseList> list;
};

// A sound output that keeps the bytes of the streams it is handed.
class TStreamRecordingDevice final : public TInstanceObject, public virtual IAudioDevice {
public:
    using TInstanceObject::TInstanceObject;
    std::string GetID() override { return "Test:0"; }
    std::string GetDisplayName() override { return "Test output"; }
    // Blocks are expected to arrive as streams from memory. If an item took one of these three
    // routes instead, it would get no source and leave no entry in streams.
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>&, const std::string&) override { return nullptr; }
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>&, const std::string&) override { return nullptr; }
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) override { return nullptr; }
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem, const Ref<IOndaveraStream>& iStream) override {
        // The buffer is sized first and the stream rewound, so the whole content is recorded
        // wherever the stream stood on arrival.
        std::string bytes(static_cast<std::size_t>(iStream->GetSize()), '\0');
        iStream->Seek(0, TSeekOrigin::soBeginning);
        iStream->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        streams.push_back(bytes);
        return Ref<IAudioSource>(MakeRef<TSilenceAudioSource>(Instance(), iItem, TTimeValue(10000000)));
    }
    // One entry per BuildStreamSource call, in call order. An empty stream adds an empty string,
    // so the size also tells how often the device was asked.
    std::vector<std::string> streams;
};

class AudimarkTest : public ::testing::Test {
protected:
    // The library path and the time-out are in the configuration before any test connects. The
    // recorder is attached before the first Connect, so the messages of the first event are caught
    // too.
    AudimarkTest() {
        Ref<IConfiguration> config = instance_.GetConfig();
        config->WriteString(ccMain, AudimarkSection, "Library", FAKE_AUDIMARK_PATH);
        config->WriteInteger(ccMain, AudimarkSection, "StatusTimeout", 300);
        db_ = databases_.New<TaudimarkDatabase>(&instance_);
        db_->SetUser("alice");
        db_->SetPassword("secret");
        recorder_ = test::Observe(&instance_, *db_);
        instance_.list->Add(Ref<IInterface>(Ref<IDatabase>(db_)));
    }
    // The fixture's references go first, then the events and messages still under way are drained
    // while the library and the instance are both alive.
    ~AudimarkTest() override {
        instance_.list->Clear();
        db_ = nullptr;
        fake_.waitIdle();
        instance_.WaitUntilIdle();
    }
    // Delivers the event and every message that follows from it.
    void Fire(std::int32_t event) {
        fake_.fire(event);
        // The library is waited for first because its events cause the instance's messages. The
        // other way round, the instance could look idle while an event was still being delivered.
        fake_.waitIdle();
        instance_.WaitUntilIdle();
    }
    // The messages since the last call: "DATABASE_RESET" or the radio of a block change.
    std::vector<std::string> Fresh() {
        instance_.WaitUntilIdle();
        std::vector<std::string> found;
        const auto records = recorder_->Records();
        for (std::size_t i = seen_; i < records.size(); ++i) {
            const Ref<IBaseMessage>& m = records[i].message;
            if (m->GetMessageType() == "AUDIMARK_BLOCKCHANGE") {
                found.push_back(std::to_string(m->GetData(0).AsInt64()));
            } else if (m->GetMessageType() == "DATABASE_RESET") {
                found.push_back("reset");
            }
        }
        // Moves past all records, including those of other message types that were skipped. With 5
        // records read, the next call starts at index 5.
        seen_ = records.size();
        return found;
    }
    // Event 1 makes the database take over the radio list. The closing Fresh discards the reset
    // and the block changes this causes, so a test sees just the messages of its own steps.
    void ThreeRadios() {
        fake_.Radios({{7, "Seven FM"}, {8, "Eight"}, {9, "Nine"}});
        fake_.Block(7, "block seven", 30000);
        fake_.Block(8, "block eight", 45500);
        fake_.Block(9, "block nine", 15000);
        db_->Connect();
        Fire(1);
        Fresh();
    }
    Ref<IPlaylistItem> Item(const std::string& id) { return db_->CreatePlaylistItem(id); }
    // Returns the exception's text, or a fixed text when nothing was thrown, so a missing
    // exception shows up as a plain mismatch in the comparison.
    std::string Message(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }

    // Members are destroyed in reverse order, so instance_ stands first to outlive the database,
    // the recorder and the library handle.
    TAudimarkInstance instance_;
    test::TDatabaseLifetimes databases_;
    TFake fake_;
    Ref<TaudimarkDatabase> db_;
    Ref<test::TMessageRecorder> recorder_;
    std::size_t seen_ = 0;
};

// With no radios scripted, the tree holds one text node as a placeholder, and a search that would
// otherwise match finds nothing. Caption and unique ID are built from the user name, and a custom
// caption does not replace it.
TEST_F(AudimarkTest, AnAccountWithoutRadiosShowsNoRadios) {
    db_->Connect();
    char credentials[64];
    fake_.credentials(credentials, sizeof credentials);
    EXPECT_STREQ(credentials, "alice/secret");
    Fire(1);
    EXPECT_EQ(Fresh(), std::vector<std::string>{"reset"});
    test::TRecordingTree tree;
    db_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 0, TDatabaseNodeData{});
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].type, ntText);
    EXPECT_EQ(tree.nodes[0].caption, "No radios");
    Ref<IPlaylist> found = instance_.GetFactory()->CreatePlaylist();
    db_->SearchItems("audimark", found);
    EXPECT_EQ(found->GetCount(), 0);
    EXPECT_EQ(db_->GetCaption(), "audimark (alice)");
    db_->SetCustomCaption("Spots");
    EXPECT_EQ(db_->GetCaption(), "audimark (alice)");
    EXPECT_EQ(db_->GetUniqueID(), "audimark:alice");
}

TEST_F(AudimarkTest, RadiosBecomeNodesSearchResultsAndItems) {
    ThreeRadios();
    test::TRecordingTree tree;
    db_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 0, TDatabaseNodeData{});
    std::vector<std::string> nodes;
    for (const auto& n : tree.nodes) {
        // Type, caption and data are joined into one string, so a single comparison checks content
        // and order, as in "1:Eight:8".
        nodes.push_back(std::to_string(n.type) + ":" + n.caption + ":" + n.data);
    }
    EXPECT_EQ(nodes, (std::vector<std::string>{"1:Seven FM:7", "1:Eight:8", "1:Nine:9"}));
    // Radios are leaves: filling below an item node adds nothing, so the count stays at 3.
    TDatabaseNodeData child;
    child.NodeType = ntItem;
    db_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 1, child);
    EXPECT_EQ(tree.nodes.size(), 3u);

    // The text has to contain the whole word audimark, in any case, and a match returns all the
    // radios. "AUDIMARKS" contains it; "audi", "mark" and the empty text do not.
    for (const auto& [text, count] : std::vector<std::pair<std::string, int>>{
             {"AudiMark", 3}, {"the audimark spots", 3}, {"AUDIMARKS", 3}, {"audi", 0}, {"mark", 0}, {"", 0}}) {
        Ref<IPlaylist> found = instance_.GetFactory()->CreatePlaylist();
        db_->SearchItems(text, found);
        EXPECT_EQ(found->GetCount(), count) << text;
    }
    Ref<IPlaylistItem> eight = Item("8");
    EXPECT_EQ(eight->GetTitle(), "Eight");
    EXPECT_EQ(eight->GetArtistsString(), "audimark");
    // 45500 ms times 10000 units gives 455000000.
    EXPECT_EQ(eight->GetDuration(), TTimeValue(455000000));
    EXPECT_EQ(eight->GetItemType(), pitAdvertising);
    EXPECT_EQ(eight->GetDatabase(), "audimark:alice");
    EXPECT_EQ(eight->GetPersistentDatabaseID(), "8");
    EXPECT_EQ(Message([&] { Item("10"); }), "audimark: Invalid radio ID.");
}

// The number fired is an event code, not a radio: event 6 announces radio 8, whose block changed,
// and radio 9, which still has none. Radio 7 keeps its block and stays silent.
TEST_F(AudimarkTest, ABlockChangeReloadsThatRadioOnly) {
    fake_.Block(9, "", 0, 0, 3); // the service has nothing for this radio yet
    fake_.Radios({{7, "Seven FM"}, {8, "Eight"}, {9, "Nine"}});
    fake_.Block(7, "block seven", 30000);
    fake_.Block(8, "block eight", 45500);
    db_->Connect();
    Fire(1);
    EXPECT_EQ(Fresh(), (std::vector<std::string>{"reset", "7", "8", "9"}));
    Ref<IPlaylistItem> eight = Item("8");
    TStreamRecordingDevice device(&instance_);
    eight->BuildSource(Ref<IAudioDevice>(&device), nullptr);

    fake_.Block(8, "next block of eight", 20000);
    Fire(6);
    // The radio that still has no block is tried, and announced, again.
    EXPECT_EQ(Fresh(), (std::vector<std::string>{"8", "9"}));
    EXPECT_EQ(eight->GetDuration(), TTimeValue(200000000));
    // The same item must now deliver the new block, so the one it used for its first source may
    // not be kept across the change.
    eight->BuildSource(Ref<IAudioDevice>(&device), nullptr);
    EXPECT_EQ(device.streams, (std::vector<std::string>{"block eight", "next block of eight"}));

    fake_.Block(9, "block nine", 15000);
    Fire(9);
    EXPECT_EQ(Fresh(), std::vector<std::string>{"9"});
    // All three blocks are held and none has changed, so this event announces nothing.
    Fire(3);
    EXPECT_EQ(Fresh(), std::vector<std::string>{});
    // One block per radio: the replaced block of radio 8 went back to the library although an item
    // had played from it.
    EXPECT_EQ(fake_.liveBlocks(), 3);
}

// The radios that stay are announced first and the one that left comes last. Its item object lives
// on, but shows an invalid title and zero duration, and throws when asked for a source instead of
// passing in silence.
TEST_F(AudimarkTest, ARadioThatLeavesTheListInvalidatesItsItems) {
    ThreeRadios();
    Ref<IPlaylistItem> eight = Item("8");
    fake_.Radios({{7, "Seven FM"}, {9, "Nine"}});
    Fire(1);
    EXPECT_EQ(Fresh(), (std::vector<std::string>{"reset", "7", "9", "8"}));
    EXPECT_EQ(eight->GetTitle(), "(invalid id)");
    EXPECT_EQ(eight->GetDuration(), TTimeValue(0));
    TStreamRecordingDevice device(&instance_);
    EXPECT_EQ(Message([&] { eight->BuildSource(Ref<IAudioDevice>(&device), nullptr); }), "audimark: Invalid radio ID.");
    // The block of the radio that left was given back; those of 7 and 9 remain.
    EXPECT_EQ(fake_.liveBlocks(), 2);
}

TEST_F(AudimarkTest, ItemsPlayTheBlockFromMemoryOrPassInSilence) {
    fake_.Radios({{7, "Seven FM"}, {8, "Eight"}, {9, "Nine"}});
    fake_.Block(7, "RIFF block bytes", 30000);
    fake_.Block(8, "", 0, 0, 4); // failed
    fake_.Block(9, "", 0);      // ready, but empty and of length 0
    db_->Connect();
    Fire(1);
    TStreamRecordingDevice device(&instance_);
    Ref<IPlaylistItem> seven = Item("7");
    Ref<IAudioSource> source = seven->BuildSource(Ref<IAudioDevice>(&device), nullptr);
    EXPECT_EQ(device.streams, std::vector<std::string>{"RIFF block bytes"});
    // A copy shares the block.
    Ref<IInlinePlaylistItem> copy = Query<IInlinePlaylistItem>(seven->Clone());
    // Compares the references, not the bytes: the clone must point to the same memory.
    EXPECT_EQ(copy->GetData(), Query<IInlinePlaylistItem>(seven)->GetData());

    // Starting an item reports the block's use to the service, under the radio's ID.
    Query<INotifyItemStarted>(seven)->ItemStarted(source);
    EXPECT_EQ(fake_.Registered(), "7:Ondavera native;");

    for (const char* id : {"8", "9"}) {
        Ref<IPlaylistItem> item = Item(id);
        Ref<IAudioSource> silence = item->BuildSource(Ref<IAudioDevice>(&device), nullptr);
        ASSERT_TRUE(Query<ICueableAudioSource>(silence));
        // 700000 units are 70 ms, a short but nonzero length that lets the playlist move on past a
        // block that failed or is empty.
        EXPECT_EQ(Query<ICueableAudioSource>(silence)->GetDuration(), TTimeValue(700000)) << id;
    }
    // Still the one stream of radio 7: the silent sources were made without asking the device for
    // a stream.
    EXPECT_EQ(device.streams.size(), 1u);
    // Takes the warnings logged so far, so that the exact comparison below sees just the one from
    // the failed registration. That failure is logged, not thrown.
    instance_.NewLog(lcWarning);
    Query<INotifyItemStarted>(Item("8"))->ItemStarted(source);
    EXPECT_EQ(instance_.NewLog(lcWarning), std::vector<std::string>{"audimark: cannot register block, status 4"});

    // An item with no account falls back to a fixed title, and building a source from it throws.
    Ref<TAudimarkPlaylistItem> loose = MakeRef<TAudimarkPlaylistItem>(&instance_);
    EXPECT_EQ(loose->GetTitle(), "audimark");
    EXPECT_EQ(Message([&] { loose->BuildSource(Ref<IAudioDevice>(&device), nullptr); }), "audimark: Database not set.");
}

TEST_F(AudimarkTest, AnItemKeepsItsBlockUntilItIsCleared) {
    ThreeRadios();
    Ref<IPlaylistItem> seven = Item("7");
    Ref<IInlinePlaylistItem> inlineItem = Query<IInlinePlaylistItem>(seven);
    TStreamRecordingDevice device(&instance_);
    seven->BuildSource(Ref<IAudioDevice>(&device), nullptr);
    // Holding this reference keeps the memory alive, so an equal pointer further down means the
    // same block and not a new one at a reused address.
    const Ref<ISharedMemory> first = inlineItem->GetData();
    ASSERT_TRUE(first);
    seven->BuildSource(Ref<IAudioDevice>(&device), nullptr);
    EXPECT_EQ(inlineItem->GetData(), first);
    // An empty block is handed over as an empty stream; no block at all is fetched again.
    inlineItem->SetData(Ref<ISharedMemory>(MakeRef<TSharedMemory>(0)));
    seven->BuildSource(Ref<IAudioDevice>(&device), nullptr);
    inlineItem->SetData(nullptr);
    seven->BuildSource(Ref<IAudioDevice>(&device), nullptr);
    EXPECT_EQ(device.streams, (std::vector<std::string>{"block seven", "block seven", "", "block seven"}));
}

// No reset is announced here, just each radio, which is how items learn that their radio is gone.
// Session and blocks must both be back with the library afterwards.
TEST_F(AudimarkTest, DisconnectAnnouncesEveryRadioAndEndsTheSession) {
    ThreeRadios();
    Ref<IPlaylistItem> nine = Item("9");
    db_->Disconnect();
    EXPECT_EQ(Fresh(), (std::vector<std::string>{"7", "8", "9"}));
    EXPECT_EQ(nine->GetTitle(), "(invalid id)");
    EXPECT_EQ(fake_.liveSessions(), 0);
    EXPECT_EQ(fake_.liveBlocks(), 0);
    // An event that was on its way finds no session.
    Fire(1);
    EXPECT_EQ(Fresh(), std::vector<std::string>{});
}

// The XML is taken while the item is bound. With the list empty, the loaded item still has its
// saved title but cannot build a source. The fixture's own reference keeps the account connected
// meanwhile, so once it is listed again the block can be fetched without a new login.
TEST_F(AudimarkTest, ASavedItemBindsOnceTheListKnowsItsAccount) {
    ThreeRadios();
    const std::string xml = Item("7")->GetXML();
    instance_.list->Clear();
    Ref<IPlaylistItem> loaded = instance_.GetFactory()->CreatePlaylistItemFromXMLString(xml);
    EXPECT_EQ(loaded->GetTitle(), "Seven FM");
    TStreamRecordingDevice device(&instance_);
    EXPECT_EQ(Message([&] { loaded->BuildSource(Ref<IAudioDevice>(&device), nullptr); }), "audimark: Database not set.");
    instance_.list->Add(Ref<IInterface>(Ref<IDatabase>(db_)));
    // The item looks for its account when it changes, so any setter would do; the comment itself
    // does not matter.
    loaded->SetComment("next change binds");
    loaded->BuildSource(Ref<IAudioDevice>(&device), nullptr);
    EXPECT_EQ(device.streams, std::vector<std::string>{"block seven"});
}

// The cases follow the steps of connecting: loading the library, finding its functions, checking
// the version, logging in. The second argument of setLogin is the error code that ends up in the
// message. The math library loads but lacks the first function looked up, so that case fails at
// the lookup.
TEST_F(AudimarkTest, FailedConnectsEndTheirSession) {
    struct TCase {
        std::function<void()> setUp;
        std::string message;
    };
    for (const TCase& c : std::vector<TCase>{
             {[&] { fake_.setVersionSupported(0); },
              std::string("amRequestLibVersion failed: the audimark library ") + FAKE_AUDIMARK_PATH +
                  " does not support version 01020802"},
             {[&] { fake_.setLogin(3, 7); }, "Error connecting to audimark: error code 7"},
             // Still connecting when the time-out ends.
             {[&] { fake_.setLogin(0, 1); }, "Error connecting to audimark: error code 1"},
             {[&] { instance_.GetConfig()->WriteString(ccMain, AudimarkSection, "Library", "/nonexistent/audimark.so"); },
              "Error loading /nonexistent/audimark.so"},
             {[&] { instance_.GetConfig()->WriteString(ccMain, AudimarkSection, "Library", "libm.so.6"); },
              "GetProcAddress failed: amGetLibVersion"},
         }) {
        // Each case starts from a working setup, as the fake's state and the library path would
        // otherwise carry over from the case before. setUp therefore has to run after both lines.
        fake_.reset();
        instance_.GetConfig()->WriteString(ccMain, AudimarkSection, "Library", FAKE_AUDIMARK_PATH);
        c.setUp();
        EXPECT_EQ(Message([&] { db_->Connect(); }), c.message);
        EXPECT_EQ(db_->GetState(), dsDisconnected);
        EXPECT_EQ(fake_.liveSessions(), 0) << c.message;
    }
}

// The stored text must differ from the password itself, yet a second account object loading the
// same section must get the original back.
TEST_F(AudimarkTest, AccountSettingsKeepThePasswordInItsForm) {
    db_->SaveConfig("Database3");
    Ref<IConfiguration> config = instance_.GetConfig();
    EXPECT_EQ(config->ReadString(ccDatabase, "Database3", "User", ""), "alice");
    EXPECT_NE(config->ReadString(ccDatabase, "Database3", "Password", ""), "secret");
    Ref<TaudimarkDatabase> other = databases_.New<TaudimarkDatabase>(&instance_);
    other->LoadConfig("Database3");
    EXPECT_EQ(other->GetUser(), "alice");
    EXPECT_EQ(other->GetPassword(), "secret");
}

TEST(AudimarkModule, RegistersTheBlockItemAndTheAccountKind) {
    test::TServiceInstance instance;
    TModuleRegistry registry;
    RegisterAudimarkModule(registry);
    ASSERT_EQ(registry.Modules().size(), 1u);
    // Each entry pairs a value with a function that creates the module for a given instance.
    Ref<IModule> module = registry.Modules().front().second(&instance);
    EXPECT_EQ(module->GetID(), "audimark");
    EXPECT_EQ(module->GetDescription(), "audimark Interface");
    // The classes are looked up after this call, since initializing the module is what registers
    // them with the instance's factory.
    module->Initialize();
    // Lists the classes of a category as "id|description". Comparing the whole list also catches a
    // class registered by mistake.
    const auto ids = [&](const TGUID& category) {
        std::vector<std::string> found;
        for (const Ref<IFactoryClass>& c : instance.GetFactory()->GetClasses(category)) {
            found.push_back(c->GetClassID() + "|" + c->GetClassDescription());
        }
        return found;
    };
    const auto items = ids(FactoryCategory::IPlaylistItem);
    EXPECT_EQ(items, std::vector<std::string>{"AudimarkBlock|audimark block"});
    EXPECT_EQ(ids(FactoryCategory::IDatabase), std::vector<std::string>{"audimark|audimark"});
    module->Finalize();
    // Last of all modules.
    EXPECT_EQ(CanonicalModuleOrder().back(), "audimark");
}

} // namespace

} // namespace ondavera
