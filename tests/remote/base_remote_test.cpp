#include "remote/base_remote.h"

#include "core/lists/strings.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ondavera {

namespace {

using test::SerialFixture;

// A remote that counts its hooks and can be made to fail its start.
class THookRemote final : public TBaseRemote {
public:
    ONDAVERA_REMOTE_CLASS("HookRemote", "Hook remote")
    using TBaseRemote::TBaseRemote;

    int starts = 0;
    int stops = 0;
    bool failStart = false;
    std::vector<std::string>* journal = nullptr;

    void Fire(const std::string& text) { RemoteCommand(text); }

protected:
    void DoStart() override {
        ++starts;
        if (failStart) {
            throw std::runtime_error("no device");
        }
    }
    void DoStop() override {
        ++stops;
        if (journal) {
            journal->push_back("stop");
        }
    }
    void DoSaveConfig(const std::string& Section) override {
        TBaseRemote::DoSaveConfig(Section);
        Instance()->GetConfig()->WriteString(ccRemote, Section, "Mine", "1");
    }
};

// A remote without a description of its own.
class TPlainRemote final : public TBaseRemote {
public:
    ONDAVERA_CLASS_ID("Plain")
    using TBaseRemote::TBaseRemote;
};

using BaseRemoteTest = SerialFixture;

TEST_F(BaseRemoteTest, StartAndStopRunTheirHooksOncePerChangeOfState) {
    auto remote = MakeRef<THookRemote>(&instance_);
    remote->Start();
    remote->Start();
    EXPECT_EQ(remote->starts, 1);
    remote->Stop();
    remote->Stop();
    EXPECT_EQ(remote->stops, 1);
    remote->Start();
    remote->Stop();
    EXPECT_EQ(remote->starts, 2);
    EXPECT_EQ(remote->stops, 2);
    // A stopped remote is not stopped again as it goes.
    remote = nullptr;
    EXPECT_TRUE(Errors().empty());
}

TEST_F(BaseRemoteTest, AFailingStartIsLoggedOnceLeavesTheRemoteStoppedAndIsTriedAgain) {
    auto remote = MakeRef<THookRemote>(&instance_);
    remote->failStart = true;
    EXPECT_NO_THROW(remote->Start());
    EXPECT_FALSE(remote->GetStarted());
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Error starting remote HookRemote: no device"}));
    remote->Stop();
    EXPECT_EQ(remote->stops, 0);

    remote->failStart = false;
    remote->Start();
    EXPECT_EQ(remote->starts, 2);
    EXPECT_TRUE(remote->GetStarted());
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(BaseRemoteTest, AStartedRemoteIsStoppedBeforeItGoes) {
    std::vector<std::string> journal;
    auto remote = MakeRef<THookRemote>(&instance_);
    remote->journal = &journal;
    remote->Start();
    remote = nullptr;
    EXPECT_EQ(journal, (std::vector<std::string>{"stop"}));
}

TEST_F(BaseRemoteTest, SaveConfigLeavesOnlyTheKeysTheRemoteWrites) {
    config_->WriteString(ccRemote, "Remote0", "Type", "Old");
    config_->WriteString(ccRemote, "Remote0", "Stale", "x");
    auto remote = MakeRef<THookRemote>(&instance_);
    remote->SaveConfig("Remote0");
    Ref<IStrings> values = config_->ReadSectionValues(ccRemote, "Remote0");
    std::vector<std::string> lines;
    for (int i = 0; i < values->GetCount(); ++i) {
        lines.push_back(values->GetItem(i));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Type=HookRemote", "Mine=1"}));
}

TEST_F(BaseRemoteTest, IdentityAndCaption) {
    auto hook = MakeRef<THookRemote>(&instance_);
    EXPECT_EQ(hook->GetID(), "HookRemote");
    EXPECT_EQ(hook->GetCaption(), "Hook remote");
    auto plain = MakeRef<TPlainRemote>(&instance_);
    EXPECT_EQ(plain->GetID(), "Plain");
    EXPECT_EQ(plain->GetCaption(), "Plain");
}

TEST_F(BaseRemoteTest, CommandsReachTheControllerUnchangedAndEmptyOnesNot) {
    auto remote = MakeRef<THookRemote>(&instance_);
    auto direct = MakeRef<test::TMessageRecorder>(&instance_, test::TMessageRecorder::TKind::Sync);
    direct->MessageQueue()->Subscribe(remote.get());
    controller_->Add(Ref<IInterface>(remote));
    TakeExecuted();

    remote->Fire("");
    remote->Fire("PLAY;NEXT");
    instance_.WaitUntilIdle();

    std::vector<std::string> fired;
    for (const auto& r : direct->Records()) {
        if (r.message->GetMessageType() == "REMOTE_COMMAND") {
            fired.push_back(r.message->GetData(0).As<std::string>());
        }
    }
    EXPECT_EQ(fired, (std::vector<std::string>{"PLAY;NEXT"}));
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAY", "NEXT"}));
}

TEST_F(BaseRemoteTest, ThePreListenFlagFollowsTheLastMessage) {
    auto remote = MakeRef<THookRemote>(&instance_);
    EXPECT_FALSE(remote->GetPFL());
    controller_->BeginPFL();
    instance_.WaitUntilIdle();
    EXPECT_TRUE(remote->GetPFL());
    controller_->EndPFL();
    instance_.WaitUntilIdle();
    EXPECT_FALSE(remote->GetPFL());
    controller_->BeginPFL();
    controller_->BeginPFL();
    controller_->EndPFL();
    instance_.WaitUntilIdle();
    EXPECT_TRUE(remote->GetPFL());
    controller_->EndPFL();
}

} // namespace

} // namespace ondavera
