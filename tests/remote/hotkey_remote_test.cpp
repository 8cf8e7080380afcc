// Hotkey remotes without a window system: the key table, its settings, the local hook and
// the system-wide keys over a recording backend.
#include "remote/hotkey_remote.h"

#include "core/instance/module.h"
#include "remote/core_remote_module.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ondavera {

namespace {

constexpr int kF5 = 116;
// The key value with the Ctrl bit added: 16384 + 116 = 16500.
constexpr int kCtrlF5 = 16500;

TEST(HotkeyRulesTest, BindingsFireByKeyModifiersAndPreListen) {
    const THotkeyList keys = {
        {"PLAYLIST 1 NEXT", kF5},
        {"PFL PLAY", kF5},
        {"PFL", kF5},
        {"PLAYLIST 1 STOP", kCtrlF5},
    };
    struct TCase {
        int key;
        int modifiers;
        bool pfl;
        std::vector<std::string> fired;
    };
    // Modifiers must match exactly: Ctrl+Shift+F5 does not fire the Ctrl+F5 binding, and Alt+F5
    // does not fire plain F5. Several bindings of one key all fire, in the order of the table, and
    // those with the "PFL " prefix only during a pre-listen.
    const TCase cases[] = {
        // "PFL" without a blank is an ordinary command.
        {kF5, 0, false, {"PLAYLIST 1 NEXT", "PFL"}},
        {kF5, 0, true, {"PLAYLIST 1 NEXT", "PFL PLAY", "PFL"}},
        {kF5, kShortCutCtrl, false, {"PLAYLIST 1 STOP"}},
        {kF5, kShortCutCtrl | kShortCutShift, false, {}},
        {kF5, kShortCutAlt, true, {}},
        {kF5 + 1, 0, true, {}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(MatchHotkeys(keys, c.key, c.modifiers, c.pfl), c.fired)
            << c.key << " " << c.modifiers << " " << c.pfl;
    }
    // Out of the 16-bit range is an error, not a quiet miss.
    EXPECT_THROW(MatchHotkeys({{"X", 0x10000}}, 0, 0, false), EOndavera);
    // The pressed key is 0 in both calls, which is what 0x10000 would become if it were cut to 16
    // bits; the range check has to come before such a cut.
    EXPECT_THROW(MatchHotkeys({{"X", -1}}, 0, 0, false), EOndavera);
    EXPECT_TRUE(IsPFLCommand("PFL CUE"));
    EXPECT_FALSE(IsPFLCommand("pfl CUE"));
    EXPECT_FALSE(IsPFLCommand("PFL"));
}

// Records what the components register, as the window system would: a key belongs to the
// first that holds it; keys listed in `taken` belong to another program.
struct TRecordingDesktop {
    struct TBackend final : TSysHotKey::IBackend {
        TBackend(TRecordingDesktop& desktop, TSysHotKey::THandler handler)
            : desktop(desktop), handler(std::move(handler)) {}
        // Leaves the set, so that Press, Holder and Grabs do not follow a pointer to a dead
        // backend.
        ~TBackend() override { desktop.backends.erase(this); }
        bool Register(int id, unsigned modifiers, unsigned key) override {
            // Held by another program or by another component.
            if (desktop.taken.count({modifiers, key}) || desktop.Holder(modifiers, key)) {
                return false;
            }
            // The id is what the handler gets back on a key press, so the component can tell which
            // of its keys was hit.
            grabs[id] = {modifiers, key};
            return true;
        }
        void Unregister(int id) override { grabs.erase(id); }
        // The user presses a key: the component that grabbed it hears it.
        TRecordingDesktop& desktop;
        TSysHotKey::THandler handler;
        std::map<int, std::pair<unsigned, unsigned>> grabs;
    };

    TRecordingDesktop() {
        // The factory captures this object, so the destructor has to take it out again before the
        // object is gone. Each backend is noted by raw pointer while its ownership passes to the
        // component that asked for it.
        TSysHotKey::SetBackendFactory([this](TSysHotKey::THandler handler) {
            auto backend = std::make_unique<TBackend>(*this, std::move(handler));
            backends.insert(backend.get());
            return std::unique_ptr<TSysHotKey::IBackend>(std::move(backend));
        });
    }
    ~TRecordingDesktop() { TSysHotKey::SetBackendFactory(nullptr); }

    // At most one grab matches, since Register refuses a combination that is already held. The
    // handler is called inside both loops, so it must not release the visited grab or destroy its
    // backend.
    void Press(unsigned modifiers, unsigned key) {
        for (TBackend* backend : backends) {
            for (const auto& [id, grab] : backend->grabs) {
                if (grab == std::make_pair(modifiers, key)) {
                    backend->handler(id);
                }
            }
        }
    }
    TBackend* Holder(unsigned modifiers, unsigned key) {
        for (TBackend* backend : backends) {
            for (const auto& [id, grab] : backend->grabs) {
                if (grab == std::make_pair(modifiers, key)) {
                    return backend;
                }
            }
        }
        return nullptr;
    }
    std::size_t Grabs() {
        std::size_t count = 0;
        for (TBackend* backend : backends) {
            count += backend->grabs.size();
        }
        return count;
    }

    // Pairs are in the order modifiers, key, as in the grabs; a test fills this before the remote
    // starts.
    std::set<std::pair<unsigned, unsigned>> taken;
    // Not owned: backends enter in the factory and leave in their own destructor.
    std::set<TBackend*> backends;
};

class HotkeyRemoteTest : public test::SerialFixture {
protected:
    // Initializes the module before the settings are loaded and finalizes it afterwards, so the
    // remote returned has to work on without it. Answers null when the settings produced no
    // remote, for example because a key could not be read.
    Ref<IRemote> Load() {
        Ref<IModule> module(MakeRef<TCoreRemoteModule>(&instance_));
        module->Initialize();
        controller_->LoadConfig();
        module->Finalize();
        return controller_->GetCount() > 0 ? controller_->GetItem(0) : nullptr;
    }
    void Bind(const std::string& type, const std::vector<std::pair<std::string, std::string>>& keys) {
        config_->WriteString(ccRemote, "Remote0", "Type", type);
        for (const auto& [key, value] : keys) {
            config_->WriteString(ccRemote, "Remote0", key, value);
        }
    }
};

TEST_F(HotkeyRemoteTest, SettingsAreReadUpToTheFirstMissingKeyAndWrittenBack) {
    // Key1 is missing, so reading stops after index 0 and the pair at index 2 is not loaded.
    Bind("Hotkeys", {{"Key0", "116"}, {"Action0", "PLAYLIST 1 NEXT"}, {"Key2", "117"}, {"Action2", "X"}});
    Ref<IRemote> remote = Load();
    ASSERT_TRUE(remote);
    THotkeyList& keys = Query<IHotkeyRemote>(remote)->GetKeys();
    EXPECT_EQ(keys, (THotkeyList{{"PLAYLIST 1 NEXT", kF5}}));

    // With two more entries the table has indices 0 to 2. Saving therefore fills the gap at 1 and
    // overwrites the old "117" in Key2 with 24641. The entry with an empty command must survive
    // the round trip as well.
    keys.push_back({"PFL PLAY", kCtrlF5});
    keys.push_back({"", 24641});
    remote->SaveConfig("Remote0");
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote0", "Key2", "-"), "24641");
    EXPECT_EQ(config_->ReadString(ccRemote, "Remote0", "Action1", "-"), "PFL PLAY");
    // Load answers item 0, so the old remote has to leave the controller first.
    controller_->Clear();
    Ref<IRemote> again = Load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetID(), "Hotkeys");
    EXPECT_EQ(Query<IHotkeyRemote>(again)->GetKeys(),
              (THotkeyList{{"PLAYLIST 1 NEXT", kF5}, {"PFL PLAY", kCtrlF5}, {"", 24641}}));
}

TEST_F(HotkeyRemoteTest, AKeyThatIsNoNumberSkipsTheRemote) {
    Bind("SystemHotkeys", {{"Key0", "F5"}, {"Action0", "X"}});
    EXPECT_FALSE(Load());
    const std::vector<std::string> errors = Errors();
    // Exactly one error is logged; it names the index of the remote and quotes the text that is no
    // number.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Error creating remote 0"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("'F5'"), std::string::npos) << errors[0];
}

TEST_F(HotkeyRemoteTest, TheLocalRemoteStartedLastOwnsTheHook) {
    Bind("Hotkeys", {{"Key0", "116"}, {"Action0", "PLAYLIST 1 NEXT"}, {"Key1", "116"}, {"Action1", "PFL PLAY"}});
    Ref<IRemote> remote = Load();
    ASSERT_TRUE(remote);
    EXPECT_FALSE(CallShortCutHook(kF5, 0, true));
    controller_->SetEnabled(true);
    // With false as the last argument the hook still claims a bound key but runs nothing; with
    // true it also executes the commands.
    EXPECT_TRUE(CallShortCutHook(kF5, 0, false));
    EXPECT_TRUE(TakeExecuted().empty());
    EXPECT_TRUE(CallShortCutHook(kF5, 0, true));
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAYLIST 1 NEXT"}));
    // F5 is bound but Ctrl+F5 is not, so the hook leaves this key to others.
    EXPECT_FALSE(CallShortCutHook(kF5, kShortCutCtrl, true));

    controller_->BeginPFL();
    // Lets pending messages finish, since otherwise the key could arrive before the remote has
    // heard of the pre-listen.
    instance_.WaitUntilIdle();
    EXPECT_TRUE(CallShortCutHook(kF5, 0, true));
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAYLIST 1 NEXT", "PFL PLAY"}));
    controller_->EndPFL();
    instance_.WaitUntilIdle();

    // A second local remote takes the hook; stopping either one leaves none.
    auto other = MakeRef<THotkeyRemote>(&instance_);
    other->GetKeys().push_back({"OTHER", kF5});
    other->Start();
    // The new remote's F5 binding claims the key, and the empty list shows that the first remote
    // no longer answers it.
    EXPECT_TRUE(CallShortCutHook(kF5, 0, true));
    EXPECT_TRUE(TakeExecuted().empty());
    remote->Stop();
    EXPECT_FALSE(CallShortCutHook(kF5, 0, true));
    // Dropped before the restart, so that its end cannot disturb the hook that the first remote
    // takes again.
    other = nullptr;
    remote->Start();
    EXPECT_TRUE(CallShortCutHook(kF5, 0, true));
    remote = nullptr;
    controller_->Clear();
    // The last reference may go on the dispatcher's thread.
    instance_.WaitUntilIdle();
    EXPECT_FALSE(CallShortCutHook(kF5, 0, true));
}

TEST_F(HotkeyRemoteTest, WithoutGlobalKeysTheRemoteStartsSaysSoOnceAndFiresNothing) {
    Bind("SystemHotkeys", {{"Key0", "16500"}, {"Action0", "PLAYLIST 1 NEXT"}});
    Ref<IRemote> remote = Load();
    ASSERT_TRUE(remote);
    // Two full rounds of start and stop, to show that the second start does not repeat the
    // message.
    for (int i = 0; i < 2; ++i) {
        controller_->SetEnabled(true);
        controller_->SetEnabled(false);
    }
    EXPECT_EQ(Errors(), (std::vector<std::string>{"System-wide hotkeys are not available on this desktop"}));
    EXPECT_TRUE(TakeExecuted().empty());
}

TEST_F(HotkeyRemoteTest, SystemWideKeysFollowStartStopAndThePreListen) {
    // Stands before Load, so that the factory is in place when the remote's components ask for
    // their backends.
    TRecordingDesktop desktop;
    // The backend gets modifiers and key apart, and Ctrl is 2 here instead of the 16384 inside a
    // settings value: 16500 arrives as {2, 116}.
    constexpr unsigned kCtrl = 2;
    constexpr unsigned kF5Key = 116;
    constexpr unsigned kF6Key = 117;
    desktop.taken.insert({0, kF6Key});
    // Index 0 is grabbed at start, 1 and 3 wait for the pre-listen, and 2 is refused because F6 is
    // taken.
    Bind("SystemHotkeys", {{"Key0", "16500"}, {"Action0", "PLAYLIST 1 NEXT"},
                           {"Key1", "16500"}, {"Action1", "PFL PLAY"},
                           {"Key2", "117"}, {"Action2", "TAKEN"},
                           {"Key3", "116"}, {"Action3", "PFL CUE"}});
    Ref<IRemote> remote = Load();
    ASSERT_TRUE(remote);
    auto* system = dynamic_cast<TSystemHotkeyRemote*>(remote.get());
    ASSERT_NE(system, nullptr);
    controller_->SetEnabled(true);
    // A key held by another program is passed over without an error, and the other keys still
    // work.
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(desktop.Grabs(), 1u);
    EXPECT_FALSE(system->NormalKeys().IsRegistered(1));
    desktop.Press(kCtrl, kF5Key);
    desktop.Press(0, kF6Key);
    desktop.Press(0, kF5Key);
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAYLIST 1 NEXT"}));

    // During a pre-listen the "PFL " keys join; Ctrl+F5 is held by the normal component, so
    // it keeps its normal command.
    controller_->BeginPFL();
    instance_.WaitUntilIdle();
    EXPECT_TRUE(system->PFLKeys().GetActive());
    desktop.Press(kCtrl, kF5Key);
    desktop.Press(0, kF5Key);
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAYLIST 1 NEXT", "PFL CUE"}));
    controller_->EndPFL();
    instance_.WaitUntilIdle();
    // The end of the pre-listen has released plain F5, so nobody hears it.
    desktop.Press(0, kF5Key);
    EXPECT_TRUE(TakeExecuted().empty());

    // Stopping releases every key; starting grabs the table as it is now.
    controller_->SetEnabled(false);
    EXPECT_EQ(desktop.Grabs(), 0u);
    // Replaced while the remote is stopped; the next start grabs plain F5 only, so the Ctrl+F5
    // press below goes unheard.
    Query<IHotkeyRemote>(remote)->GetKeys() = {{"ON AIR", kF5}};
    controller_->SetEnabled(true);
    EXPECT_EQ(desktop.Grabs(), 1u);
    desktop.Press(kCtrl, kF5Key);
    desktop.Press(0, kF5Key);
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"ON AIR"}));
    // The components go before the desktop they hold keys on.
    system = nullptr;
    remote = nullptr;
    controller_->Finalize();
    instance_.WaitUntilIdle();
    // Each backend removes itself when destroyed, so an empty set proves that no component
    // outlives the desktop.
    EXPECT_TRUE(desktop.backends.empty());
}

} // namespace

} // namespace ondavera
