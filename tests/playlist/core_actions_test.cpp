/*
 * Checks playlist actions from registration through XML storage to their effect on serial ports,
 * databases and the on-air list. Actions are created by class ID through an instance's factory,
 * run with Execute, and judged by what the recording doubles below have noted. TActionInstance
 * supplies the ports, while TDeedInstance supplies an engine with one playback control and a
 * database list. Both register the core classes in their constructors, so an action can be created
 * as soon as the instance exists. Whatever steers a result, such as playing, nextIndex or the
 * clock, has to be set before Execute.
 */
#include "playlist/actions/core_actions.h"

#include "support/fake_database.h"
#include "core/instance/core_module.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/services/serial_port_intf.h"
#include "playlist/actions/action_list.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "core/instance/database_list.h"
#include "core/instance/instance_routines.h"
#include "core/services/engine_intf.h"
#include "core/text/datetime.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/region_container.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playback_control_intf.h"
#include "support/manual_clock.h"
#include "support/service_instance.h"
#include "support/stub_engine.h"
#include "support/stub_playback_control.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

namespace ondavera {
namespace {

// A port manager that offers a fixed set of ports and records what each port was sent.
class TRecordingPorts final : public TInterfacedObject, public virtual ISerialPortManager {
public:
    // A port keeps no log of its own. It writes into its manager's list under the manager's mutex,
    // so the sends of different ports stay in one order. The reference to the manager is not
    // counted, so the manager must outlive its ports.
    class TPort final : public TInterfacedObject, public virtual IComPort {
    public:
        explicit TPort(TRecordingPorts& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
        // An empty string is recorded too, which lets a test tell an empty send from no send.
        void SendStr(const std::string& Tx) override {
            std::lock_guard lock(owner_.mutex_);
            owner_.sent_.push_back({name_, Tx});
        }
        void AddObserver(TMessageHandle) override {}
        void RemoveObserver(TMessageHandle) override {}
        void SetParameters(int, std::uint8_t, char, float) override {}
        void SetRxBuffer(int) override {}
        void SetTxBuffer(int) override {}
        void Open() override {}
        void Close() override {}
        std::string ReceiveStr() override { return {}; }
        int GetPort() override { return 0; }
        void SetDTR(bool) override {}

    private:
        TRecordingPorts& owner_;
        std::string name_;
    };

    // These two names are the configured ports an action may open. The list is built anew on each
    // call, so a caller that changes it does not affect the next one.
    Ref<IStrings> GetPortList() override {
        Ref<IStrings> list = TStringsAdapter::Create();
        list->Add("COM1");
        list->Add("COM3");
        return list;
    }
    // Hands out a port for whatever name it is given, even one that GetPortList does not offer. A
    // refusal of an unknown name therefore has to come from the action, and the lookup count shows
    // whether it came early enough.
    Ref<IComPort> GetPort(const std::string& iName) override {
        std::lock_guard lock(mutex_);
        ++lookups_;
        return Ref<IComPort>(MakeRef<TPort>(*this, iName));
    }

    // Returns a copy made under the lock, so a test can look through it without holding the mutex.
    std::vector<std::pair<std::string, std::string>> Sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    int Lookups() {
        std::lock_guard lock(mutex_);
        return lookups_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> sent_;
    // Counts calls to GetPort, not sends: 0 proves that an action stopped before it reached for a
    // port, which an empty send log alone would not.
    int lookups_ = 0;
};

// An instance for actions that need the factory and serial ports but no playback control.
class TActionInstance final : public test::TServiceInstance {
public:
    TActionInstance() : ports_(MakeRef<TRecordingPorts>()) {
        InstallModelObjects();
        RegisterCoreClasses(Factory());
    }
    Ref<ISerialPortManager> GetSerialPortManager() override { return Ref<ISerialPortManager>(ports_); }
    TRecordingPorts& Ports() { return *ports_; }

private:
    // Held by its concrete type so that Ports() can reach the log. GetSerialPortManager hands out
    // the same object through its interface.
    Ref<TRecordingPorts> ports_;
};

// A real playlist that records the automation calls made on it.
class TRecordingControl final : public test::TStubPlaybackControl {
public:
    explicit TRecordingControl(IInstanceData* instance) : TStubPlaybackControl(instance) {}
    bool IsPlaying() override { return playing; }
    int GetNextIndex() override { return nextIndex; }
    // The counter goes up after the base call and down before the base EndUpdate, so it changes
    // only while the base update is open. Two nested updates read as 2, and 0 means that none is
    // open.
    void BeginUpdate() override {
        TPlaylist::BeginUpdate();
        ++updates;
    }
    void EndUpdate() override {
        --updates;
        TPlaylist::EndUpdate();
    }
    // The automation calls are only logged and not passed to the base class, so `playing` keeps
    // the value the test gave it and the order of `calls` is the order of the requests.
    void AutomationPlay() override { calls.push_back("play"); }
    void AutomationNext() override { calls.push_back("next"); }
    void AutomationStop() override { calls.push_back("stop"); }
    void SetAutomation(bool iValue) override { calls.push_back(iValue ? "on" : "off"); }

    bool playing = false;
    int nextIndex = 0;
    std::vector<std::string> calls;
    // Updates open on the control (its lock held).
    int updates = 0;
};

// A database asked for every file imported: it notes whether the control was locked meanwhile.
class TWatchingDatabase final : public test::TFakeDatabase {
public:
    TWatchingDatabase(IInstanceData* instance, TRecordingControl& control) : TFakeDatabase(instance), control_(control) {}
    std::string GetCaption() override { return "Watching"; }
    std::string GetUniqueID() override { return "watching"; }
    // Announces that this database can find an item by file name, the one ability the import test
    // relies on.
    TDatabaseCapabilities GetCapabilities() override {
        TDatabaseCapabilities capabilities;
        capabilities.Include(dcReverseLookup);
        return capabilities;
    }
    // Notes the control's open updates at the moment of the call. Returning null means that no
    // item was found, so the import has to make its item from the file itself.
    Ref<IPlaylistItem> ReverseLookup(const std::string&) override {
        updatesDuringImport.push_back(control_.updates);
        return nullptr;
    }
    std::vector<int> updatesDuringImport;

private:
    // Not counted, so the control must live as long as this database is used.
    TRecordingControl& control_;
};

// Has exactly one control and returns it for whatever index is asked, so the playlist number of an
// action does not decide where it lands in these tests.
class TOneControlEngine final : public test::TStubEngine {
public:
    explicit TOneControlEngine(Ref<IPlaybackControl> control) : control_(std::move(control)) {}
    void Initialize() override {}
    void Finalize() override {}
    int GetPlaybackControlCount() override { return 1; }
    Ref<IPlaybackControl> GetPlaybackControl(int) override { return control_; }

private:
    Ref<IPlaybackControl> control_;
};

// A database whose hour playlists hold `items` dummies; it remembers the hour asked for.
class THourDatabase final : public test::TFakeDatabase {
public:
    // The instance pointer is not owned. It is kept here for GetPlaylist, which needs the
    // instance's factory to make the dummies.
    THourDatabase(IInstanceData* instance, int items) : TFakeDatabase(instance), instance_(instance), items_(items) {}
    void LoadConfig(const std::string&) override {}
    void Connect() override {}
    void ConnectAsync() override {}
    void Disconnect() override {}
    std::string GetCaption() override { return "Hours"; }
    std::string GetUniqueID() override { return "hours"; }
    // The hour is stored before the list is built, so a test can check it even when the action
    // goes on to throw. With `items` 0 the result is an empty list, not null.
    Ref<IPlaylist> GetPlaylist(TDateTime iSlot) override {
        slot = iSlot;
        Ref<IPlaylist> playlist = NewPlaylist(instance_);
        for (int i = 0; i < items_; ++i) {
            Ref<IPlaylistItem> item = Query<IPlaylistItem>(instance_->GetFactory()->CreateDummyPlaylistItem());
            item->SetTitle("song");
            playlist->Add(Ref<IInterface>(item));
        }
        return playlist;
    }
    // Stays 0.0 until the first GetPlaylist, and then holds the hour of the latest call only.
    TDateTime slot{0.0};

private:
    IInstanceData* instance_;
    int items_;
};

// An instance on which actions can really change a list. Engine and control are joined here, so
// what an action does through GetEngine shows up in Control().
class TDeedInstance final : public test::TServiceInstance {
public:
    // Members are built in the order of their declaration, and the engine takes control_, so
    // control_ has to stay declared before engine_.
    TDeedInstance()
        : control_(MakeRef<TRecordingControl>(this)), engine_(MakeRef<TOneControlEngine>(Ref<IPlaybackControl>(control_))),
          databases_(MakeRef<TDatabaseList>(this)) {
        InstallModelObjects();
        RegisterCoreClasses(Factory());
    }
    // Emptied in the destructor body, while the control and the instance are still whole, because
    // the databases here point back to one or the other.
    ~TDeedInstance() override { databases_->Clear(); }
    Ref<IEngine> GetEngine() override { return Ref<IEngine>(engine_); }
    Ref<IDatabaseList> GetDatabases() override { return Ref<IDatabaseList>(databases_); }
    TRecordingControl& Control() { return *control_; }
    void AddDatabase(const Ref<IDatabase>& database) { databases_->Add(Ref<IInterface>(database)); }

private:
    Ref<TRecordingControl> control_;
    Ref<TOneControlEngine> engine_;
    Ref<TDatabaseList> databases_;
};

// Keeps the factory's order and any duplicates, so a comparison with a fixed vector checks order
// and count as well as names.
std::vector<std::string> ClassIDs(IFactory& factory, const TGUID& category) {
    std::vector<std::string> ids;
    for (const Ref<IFactoryClass>& cls : factory.GetClasses(category)) {
        ids.push_back(cls->GetClassID());
    }
    return ids;
}

// Searches only the IAction category, so the class ID has to be one registered as an action.
Ref<IAction> NewAction(IInstanceData& instance, const std::string& classID) {
    return Query<IAction>(CreateObjectByClassID(&instance, instance.GetFactory()->GetClasses(FactoryCategory::IAction),
                                                classID));
}

// Takes the class from the root's Class attribute, creates an empty action of it and lets that
// action read the same element. The XML therefore needs a Class that is registered as an action.
Ref<IAction> Reload(IInstanceData& instance, const std::string& xml) {
    Ref<IXMLDocument> document = ParseXMLDocument(xml);
    Ref<IXMLElement> element = document->GetDocumentElement();
    Ref<IAction> action = NewAction(instance, element->GetAttribute("Class"));
    action->LoadFromXML(Ref<IXMLNode>(element));
    return action;
}

TEST(CoreModule, RegistersThePlaylistModelInMenuOrder) {
    // The factory is filled through the module itself, as the program does.
    test::TServiceInstance programInstance;
    InstallModelObjects();
    // The registrar has to be in place before Initialize, since nothing else in this test fills
    // the factory with the core classes.
    SetCoreClassRegistrar(&RegisterCoreClasses);
    Ref<TCoreModule> module = MakeRef<TCoreModule>(&programInstance);
    module->Initialize();
    // The registrar is set through a free function and not on the instance, so it is cleared here
    // to keep it from reaching tests that run later.
    SetCoreClassRegistrar(nullptr);
    IFactory& factory = programInstance.Factory();

    EXPECT_EQ(ClassIDs(factory, FactoryCategory::IPlaylistItem),
              (std::vector<std::string>{"Break", "Command", "Container", "Dummy", "Silence", "Stream",
                                        "InfiniteStream", "NetworkFile", "File"}));
    // This list has its own order and leaves out File, which is registered as a playlist item but
    // not offered for adding. The database variant below leaves out Container as well.
    EXPECT_EQ(ClassIDs(factory, FactoryCategory::IAddablePlaylistItem),
              (std::vector<std::string>{"Stream", "InfiniteStream", "NetworkFile", "Break", "Dummy", "Command",
                                        "Silence", "Container"}));
    EXPECT_EQ(ClassIDs(factory, FactoryCategory::IDBAddablePlaylistItem),
              (std::vector<std::string>{"Stream", "InfiniteStream", "NetworkFile", "Break", "Dummy", "Command",
                                        "Silence"}));
    EXPECT_EQ(ClassIDs(factory, FactoryCategory::IPlaylistImporter),
              (std::vector<std::string>{"VQPImport", "VQDImport", "M3UImport"}));
    EXPECT_EQ(ClassIDs(factory, FactoryCategory::IPlaylistExporter),
              (std::vector<std::string>{"VQPExport", "M3UExport"}));
    EXPECT_EQ(ClassIDs(factory, FactoryCategory::IAction),
              (std::vector<std::string>{
                  "ComPortSend", "ExecuteCommand", "ActionContainer", "EmergencyActionContainer", "DummyAction",
                  "PlayFile", "InsertFile", "PlayNetworkFile", "InsertNetworkFile", "PlayStream", "InsertStream",
                  "LoadPlaylist", "LoadAndPlayPlaylist", "InsertPlaylist", "InsertAndPlayPlaylist",
                  "AppendPlaylist", "AutomationOn", "AutomationOff", "AutomationPlay", "AutomationNext",
                  "AutomationStop", "DatabaseLoadPlaylist", "DatabaseLoadAndPlayPlaylist",
                  "DatabaseInsertPlaylist", "DatabaseInsertAndPlayPlaylist", "DatabaseAppendPlaylist"}));
    EXPECT_EQ(ClassIDs(factory, FactoryCategory::ICueDataItem),
              (std::vector<std::string>{"Marker", "AlternativeMarker", "Track"}));
    EXPECT_EQ(ClassIDs(factory, FactoryCategory::IAddableCueDataItem), (std::vector<std::string>{"Track"}));

    // Positions count from 0 in the order checked above: action 2 is ActionContainer, action 0 is
    // ComPortSend and playlist item 6 is InfiniteStream. A new class placed before them shifts
    // these numbers.
    EXPECT_TRUE(Query<IActionListAction>(factory.CreateObject(FactoryCategory::IAction, 2)));
    EXPECT_EQ(factory.GetClasses(FactoryCategory::IAction)[0]->GetClassDescription(), "Send data to serial port");
    EXPECT_EQ(factory.GetClasses(FactoryCategory::IPlaylistItem)[6]->GetClassDescription(), "Stream (infinite)");
    module->Finalize();
}

TEST(CoreActions, EveryClassRoundTripsItsXML) {
    TActionInstance instance;
    // Walks the registered classes instead of a fixed list, so an action added later is tested
    // without a change here. The trace names the class in a failure message.
    for (const Ref<IFactoryClass>& cls : instance.Factory().GetClasses(FactoryCategory::IAction)) {
        SCOPED_TRACE(cls->GetClassID());
        Ref<IAction> action = NewAction(instance, cls->GetClassID());
        // The characters < and & have to be escaped in XML, so a writer that puts the title out
        // raw would fail on reading it back. The quotes and the & in the values below do the same
        // for their fields.
        action->SetTitle("Morning <show> & news");
        action->SetTimeOffset(-30);
        action->SetUseVariables(true);
        action->SetPlaylist(2);
        // Each optional interface is queried, and the result is null where the class lacks it. An
        // action gets values only for the fields it has, which lets one loop serve different
        // classes.
        if (Ref<IStringAction> text = Query<IStringAction>(action)) {
            text->SetData("/srv/audio/jingle \"1\".mp3");
        }
        if (Ref<IComPortAction> port = Query<IComPortAction>(action)) {
            port->SetPort("COM3");
        }
        if (Ref<IURLAction> url = Query<IURLAction>(action)) {
            url->SetURL("http://stream.example:8000/live?a=1&b=2");
            url->SetItemTitle("Live");
        }
        if (Ref<IStreamAction> stream = Query<IStreamAction>(action)) {
            // Time values count 100 ns, so 36,000,000,000 of them are 3,600 s, one hour.
            stream->SetDuration(TTimeValue(36'000'000'000LL));
        }
        if (Ref<IDatabaseAction> database = Query<IDatabaseAction>(action)) {
            database->SetDatabaseID("music-1");
        }
        if (Ref<IDatabasePlaylistAction> options = Query<IDatabasePlaylistAction>(action)) {
            TPlaylistActionOptions set;
            set.Include(paoFixedTime);
            set.Include(paoErrorIfEmpty);
            options->SetPlaylistOptions(set);
        }
        if (Ref<IActionListAction> nested = Query<IActionListAction>(action)) {
            Ref<IAction> inner = NewAction(instance, "DummyAction");
            inner->SetTitle("inner");
            nested->GetActions()->Add(Ref<IInterface>(inner));
        }
        const std::string xml = action->GetXML();
        Ref<IAction> back = Reload(instance, xml);
        // Comparing the two texts covers the written fields at once, whichever interfaces the
        // class has.
        EXPECT_EQ(back->GetXML(), xml);
        // Equal XML would not reveal a field that is missing from both texts, so the common values
        // are also read back directly.
        EXPECT_EQ(back->GetTitle(), "Morning <show> & news");
        EXPECT_EQ(back->GetPlaylist(), 2);
        if (Ref<IActionListAction> nested = Query<IActionListAction>(back)) {
            // Must be an ASSERT, because GetItem(0) on the next line needs an item to be there.
            ASSERT_EQ(nested->GetActions()->GetCount(), 1);
            EXPECT_EQ(nested->GetActions()->GetItem(0)->GetTitle(), "inner");
        }
        // A copy made through Assign writes the same XML.
        Ref<IAction> copy = back->CloneAsAction();
        EXPECT_EQ(copy->GetXML(), xml);
    }
}

TEST(CoreActions, ComPortSendTable) {
    struct TCase {
        std::string data;
        std::string sent;
    };
    // A leading $ marks hexadecimal pairs: $0D0A gives the bytes 13 and 10. A second $ is an
    // escape, so $$1 sends $1 as text. A last digit without a partner is dropped, so $0D0 sends
    // only the carriage return. A lone $ still makes one send, of an empty string. The expected
    // zero byte is built with a length, because a plain literal would end before it.
    const std::vector<TCase> cases = {
        {"$0D0A", std::string("\r\n")}, {"$$1", "$1"}, {"$0D0", "\r"},     {"hello", "hello"},
        {"$", ""},                      {"$ff", "\xff"}, {"$00", std::string(1, '\0')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.data);
        // A new instance for each case starts with an empty log, so the count of 1 below belongs
        // to this case alone.
        TActionInstance instance;
        Ref<IComPortAction> action = Query<IComPortAction>(NewAction(instance, "ComPortSend"));
        action->SetPort("COM1");
        action->SetData(c.data);
        Query<IAction>(action)->Execute(0, 0);
        const auto sent = instance.Ports().Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, "COM1");
        EXPECT_EQ(sent[0].second, c.sent);
    }
}

TEST(CoreActions, ComPortSendRefusesWhatItMustNotSend) {
    TActionInstance instance;
    Ref<IComPortAction> action = Query<IComPortAction>(NewAction(instance, "ComPortSend"));
    action->SetPort("COM1");
    // Empty data does not even look the port up.
    Query<IAction>(action)->Execute(0, 0);
    EXPECT_EQ(instance.Ports().Lookups(), 0);
    // A pair that is not hexadecimal fails the action.
    action->SetData("$0G");
    EXPECT_THROW(Query<IAction>(action)->Execute(0, 0), EConvertError);
    // A port name from a file opens only a configured port, never a device path.
    action->SetData("x");
    action->SetPort("/dev/sda");
    EXPECT_THROW(Query<IAction>(action)->Execute(0, 0), EOndavera);
    // Checked after both failures, so it shows that the bad hexadecimal pair and the refused port
    // name were each found before a port was looked up.
    EXPECT_EQ(instance.Ports().Lookups(), 0);
    EXPECT_TRUE(instance.Ports().Sent().empty());
}

TEST(CoreActions, ReadingStoredFormsOfOlderFiles) {
    TActionInstance instance;
    // A numeric port is a COM port; the last Data wins.
    Ref<IAction> port = Reload(instance,
                               "<Action Class=\"ComPortSend\"><Data>a</Data><Port>3</Port><Data>b</Data></Action>");
    EXPECT_EQ(Query<IComPortAction>(port)->GetPort(), "COM3");
    EXPECT_EQ(Query<IStringAction>(port)->GetData(), "b");
    // An option is set only by the exact value "on".
    Ref<IAction> database = Reload(instance,
                                   "<Action Class=\"DatabaseLoadPlaylist\"><DatabaseID>x</DatabaseID>"
                                   "<PlaylistOptions><PlaylistOption Name=\"FixedTime\" Value=\"On\"/>"
                                   "<PlaylistOption Name=\"NextPlaylist\" Value=\"on\"/></PlaylistOptions></Action>");
    const TPlaylistActionOptions options = Query<IDatabasePlaylistAction>(database)->GetPlaylistOptions();
    // The stored value is "On" with a capital, so FixedTime stays off, while NextPlaylist with
    // "on" is set.
    EXPECT_FALSE(options.Contains(paoFixedTime));
    EXPECT_TRUE(options.Contains(paoNextPlaylist));
    // Loaded into an action whose options are set, the stored ones replace them all.
    TPlaylistActionOptions set;
    set.Include(paoFixedTime);
    set.Include(paoErrorIfEmpty);
    // Sets two options that the XML below does not name. If loading only added to the set, they
    // would still be there afterwards and the comparison would fail.
    Query<IDatabasePlaylistAction>(database)->SetPlaylistOptions(set);
    Ref<IXMLDocument> stored = ParseXMLDocument("<Action Class=\"DatabaseLoadPlaylist\"><PlaylistOptions>"
                                                "<PlaylistOption Name=\"NextPlaylist\" Value=\"on\"/>"
                                                "</PlaylistOptions></Action>");
    database->LoadFromXML(Ref<IXMLNode>(stored->GetDocumentElement()));
    TPlaylistActionOptions next;
    next.Include(paoNextPlaylist);
    EXPECT_EQ(Query<IDatabasePlaylistAction>(database)->GetPlaylistOptions(), next);
    // A stream duration that is no number reads as 0.
    Ref<IAction> stream = Reload(instance, "<Action Class=\"PlayStream\"><URL>u</URL><Duration>x</Duration></Action>");
    EXPECT_EQ(Query<IStreamAction>(stream)->GetDuration().count(), 0);
}

TEST(CoreActions, FactoryBuildsThePlaylistModelObjects) {
    TActionInstance instance;
    test::TTempDir dir;
    IFactory& factory = instance.Factory();
    EXPECT_EQ(factory.CreatePlaylist()->GetCount(), 0);
    EXPECT_EQ(factory.CreateTemporaryPlaylist()->GetCount(), 0);
    EXPECT_EQ(Query<IPlaylistItem>(factory.CreateContainerPlaylistItem())->GetObjectClassID(), "Container");
    EXPECT_EQ(Query<IPlaylistItem>(factory.CreateRegionContainerPlaylistItem())->GetObjectClassID(),
              "RegionContainer");
    const std::string name = (dir.Path() / "list.m3u").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the factory opens it.
    std::ofstream(name) << "#Ondavera BREAK one\n#Ondavera BREAK two\n";
    EXPECT_EQ(factory.CreatePlaylistFromFile(name)->GetCount(), 2);

    // The playlist actions read through it: append puts the file's items after the others.
    TDeedInstance deeds;
    Ref<IStringAction> append = Query<IStringAction>(NewAction(deeds, "AppendPlaylist"));
    append->SetData(name);
    Query<IAction>(append)->Execute(0, 0);
    // Run twice on purpose: two items from the first run plus two from the second make 4. An
    // action that replaced the list would leave 2.
    Query<IAction>(append)->Execute(0, 0);
    EXPECT_EQ(deeds.Control().GetCount(), 4);
    // Appending changes the list but must not start, skip or stop anything.
    EXPECT_TRUE(deeds.Control().calls.empty());
}

TEST(CoreActions, FileDialogFilters) {
    TActionInstance instance;
    // The expected filter comes from the same helper the import code offers, so the test does not
    // repeat its text. The search for *.m3u on the next line makes sure that the two are not
    // merely both empty.
    EXPECT_EQ(Query<IFileAction>(NewAction(instance, "LoadPlaylist"))->GetFileFilter(), GetImportFilter(instance));
    EXPECT_NE(GetImportFilter(instance).find("*.m3u"), std::string::npos);
    EXPECT_EQ(Query<IFileAction>(NewAction(instance, "PlayFile"))->GetFileFilter(), GetAudioFileFilter(instance));
    EXPECT_EQ(Query<IStringAction>(NewAction(instance, "ExecuteCommand"))->GetDataCaption(), "Command:");
}

TEST(CoreActions, HourSlotStaysInItsHour) {
    // hh:00:00 exactly, and a time a hair before, both land where they belong.
    const TDateTime top = EncodeDateTime(2026, 3, 1, 15, 0, 0, 0);
    EXPECT_EQ(HourSlot(top), top);
    // One millisecond before 15:00 still belongs to the slot of 14:00, so the time is cut down to
    // its hour and not rounded to the nearest one.
    EXPECT_EQ(HourSlot(EncodeDateTime(2026, 3, 1, 14, 59, 59, 999)), EncodeDateTime(2026, 3, 1, 14, 0, 0, 0));
    // The fractions of a day add up to 10 s past the hour, so 15:00:10 has to give 15:00. The sum
    // is done in floating point, which makes this a check against small rounding errors too.
    EXPECT_EQ(HourSlot(TDateTime(top.Value + 20.0 / 86400.0 - 10.0 / 86400.0)), top);
}

TEST(CoreActionDeeds, PlayFileInsertsAsNextAndStartsOrFades) {
    test::TTempDir dir;
    std::ofstream(dir.Path() / "spot.txt") << "#TITLE Spot\n";
    // With a silent control the action has to ask for "play", and with a playing one for "next",
    // so that the inserted item follows the current one. Either way exactly one call is expected.
    for (const bool playing : {false, true}) {
        TDeedInstance instance;
        instance.Control().playing = playing;
        instance.Control().nextIndex = 0;
        Ref<IStringAction> action = Query<IStringAction>(NewAction(instance, "PlayFile"));
        action->SetData((dir.Path() / "spot.txt").string());
        Query<IAction>(action)->Execute(0, 0);
        ASSERT_EQ(instance.Control().GetCount(), 1);
        // The title comes from the #TITLE line in the file, which shows that the file was read and
        // not just named.
        EXPECT_EQ(instance.Control().GetItem(0)->GetTitle(), "Spot");
        EXPECT_EQ(instance.Control().calls, (std::vector<std::string>{playing ? "next" : "play"}));
    }
}

// Importing a file reads tags and asks databases: the on-air list is not locked meanwhile.
TEST(CoreActionDeeds, PlayFileImportsBeforeItLocksTheList) {
    test::TTempDir dir;
    // An empty file is enough: the item may lack tags, but the import still has to ask the
    // database about it.
    std::ofstream(dir.Path() / "song.mp3") << "";
    TDeedInstance instance;
    Ref<TWatchingDatabase> database = MakeRef<TWatchingDatabase>(&instance, instance.Control());
    instance.AddDatabase(Ref<IDatabase>(database));
    Ref<IStringAction> action = Query<IStringAction>(NewAction(instance, "PlayFile"));
    action->SetData((dir.Path() / "song.mp3").string());
    Query<IAction>(action)->Execute(0, 0);
    ASSERT_EQ(instance.Control().GetCount(), 1);
    // One entry means that the database was asked once, and its value 0 means that no update was
    // open on the control at that moment. Moving the import inside BeginUpdate would record 1.
    EXPECT_EQ(database->updatesDuringImport, std::vector<int>{0});
}

TEST(CoreActionDeeds, StreamDurationZeroIsTheStreamWithoutEnd) {
    TDeedInstance instance;
    Ref<IStreamAction> action = Query<IStreamAction>(NewAction(instance, "InsertStream"));
    action->SetURL("http://live.example/");
    // No duration has been set yet, so it is 0 and the action makes an InfiniteStream. The second
    // run of the same action, with a duration, makes a plain Stream.
    Query<IAction>(action)->Execute(0, 0);
    action->SetDuration(TTimeValue(600'000'000));
    action->SetItemTitle("Ten minutes");
    Query<IAction>(action)->Execute(0, 0);
    ASSERT_EQ(instance.Control().GetCount(), 2);
    // Each insert lands at the next index (0): the later one comes first.
    EXPECT_EQ(instance.Control().GetItem(1)->GetObjectClassID(), "InfiniteStream");
    EXPECT_EQ(Query<IURLPlaylistItem>(instance.Control().GetItem(1))->GetURL(), "http://live.example/");
    EXPECT_EQ(instance.Control().GetItem(0)->GetObjectClassID(), "Stream");
    EXPECT_EQ(instance.Control().GetItem(0)->GetDuration().count(), 600'000'000);
    EXPECT_EQ(instance.Control().GetItem(0)->GetTitle(), "Ten minutes");
}

TEST(CoreActionDeeds, DatabasePlaylistHourAndFixedTime) {
    test::TManualClockScope clock;
    // The clock reads 14:59:50 and the action's offset is 20 s, so the action works for 15:00:10
    // and asks for the slot of 15:00. Without the offset it would ask for 14:00.
    clock.clock.SetNow(EncodeDateTime(2026, 3, 1, 14, 59, 50, 0));
    TDeedInstance instance;
    // An empty hour, so the item found in the control afterwards can only have come from the
    // action itself.
    Ref<THourDatabase> empty = MakeRef<THourDatabase>(&instance, 0);
    instance.AddDatabase(Ref<IDatabase>(empty));
    Ref<IDatabasePlaylistAction> action = Query<IDatabasePlaylistAction>(NewAction(instance, "DatabaseLoadPlaylist"));
    action->SetDatabaseID("hours");
    action->SetTimeOffset(20);
    TPlaylistActionOptions options;
    options.Include(paoFixedTime);
    action->SetPlaylistOptions(options);
    Query<IAction>(action)->Execute(0, 0);
    EXPECT_EQ(empty->slot, EncodeDateTime(2026, 3, 1, 15, 0, 0, 0));
    ASSERT_EQ(instance.Control().GetCount(), 1);
    // With FixedTime set, the action puts an item of its own with a fixed start at the top of the
    // hour, even when the database has nothing to add.
    EXPECT_EQ(instance.Control().GetItem(0)->GetTitle(), "Top of the hour");
    EXPECT_EQ(instance.Control().GetItem(0)->GetStartTime(sttFixed), EncodeDateTime(2026, 3, 1, 15, 0, 0, 0));

    // NextPlaylist moves the slot one hour further, from 15:00 to 16:00. ErrorIfEmpty turns the
    // empty result into an EMessage, and the slot shows that the database was asked before the
    // error was raised.
    options.Include(paoNextPlaylist);
    options.Include(paoErrorIfEmpty);
    action->SetPlaylistOptions(options);
    EXPECT_THROW(Query<IAction>(action)->Execute(0, 0), EMessage);
    EXPECT_EQ(empty->slot, EncodeDateTime(2026, 3, 1, 16, 0, 0, 0));
    // The error comes first: the loaded list stays as it was.
    EXPECT_EQ(instance.Control().GetCount(), 1);

    // No database here has this ID, so the action fails at finding it.
    action->SetDatabaseID("other");
    EXPECT_THROW(Query<IAction>(action)->Execute(0, 0), EOndavera);
}

TEST(CoreActionDeeds, ActionContainerPassesItsOffsetOn) {
    test::TManualClockScope clock;
    TDeedInstance instance;
    Ref<IActionListAction> container = Query<IActionListAction>(NewAction(instance, "ActionContainer"));
    // The container's own 60 s and the 30 s given to Execute add up to 90 s for the inner action,
    // which has no offset of its own.
    Query<IAction>(container)->SetTimeOffset(60);
    Ref<IStreamAction> inner = Query<IStreamAction>(NewAction(instance, "InsertStream"));
    inner->SetURL("http://x/%h%m%s");
    inner->SetUseVariables(true);
    container->GetActions()->Add(Ref<IInterface>(inner));
    // Set after the inner action got its URL, so the variables can only come out right if they are
    // filled in when the action runs.
    clock.clock.SetNow(EncodeDateTime(2026, 3, 1, 10, 0, 0, 0));
    Query<IAction>(container)->Execute(0, 30);
    ASSERT_EQ(instance.Control().GetCount(), 1);
    // 10:00:00 plus 90 s is 10:01:30, which %h%m%s writes as 100130. Losing either offset would
    // give 100030 or 100100.
    EXPECT_EQ(Query<IURLPlaylistItem>(instance.Control().GetItem(0))->GetURL(), "http://x/100130");
}

} // namespace
} // namespace ondavera
