// The real instance with the scripting module, the remote controller, a test engine whose
// playlists are real playlists, and two test databases: what scripts reach in the tests.
#pragma once

#include "core/instance/database_list.h"
#include "core/instance/instance.h"
#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "core/object/message_dispatcher.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "scripting/script/script_wrapper.h"
#include "support/fake_database.h"
#include "support/stub_engine.h"
#include "support/stub_playback_control.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ondavera::test {

// Playlists without players, as many as asked for.
class TScriptTestEngine final : public TStubEngine {
public:
    TScriptTestEngine(IInstanceData* instance, int count) : instance_(instance) {
        for (int i = 0; i < count; ++i) {
            controls_.push_back(Ref<IPlaybackControl>(MakeRef<TStubPlaybackControl>(instance)));
        }
    }
    void Initialize() override { instance_->GetClients()->Add(Ref<IInterface>(static_cast<IEngine*>(this))); }
    void Finalize() override { instance_->GetClients()->Remove(Ref<IInterface>(static_cast<IEngine*>(this))); }
    int GetPlaybackControlCount() override { return static_cast<int>(controls_.size()); }
    Ref<IPlaybackControl> GetPlaybackControl(int iIndex) override;

private:
    IInstanceData* instance_;
    std::vector<Ref<IPlaybackControl>> controls_;
};

class TNamedDatabase final : public TFakeDatabase {
public:
    TNamedDatabase(IInstanceData* instance, std::string name) : TFakeDatabase(instance), name_(std::move(name)) {}
    std::string GetUniqueID() override { return name_; }

private:
    std::string name_;
};

// What the step raised; "no failure" when it did not.
inline std::string Failure(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

class ScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // Further modules the instance loads, registered before it is made.
    virtual void AddModules(TModuleRegistry&) {}

    // A new script of the instance's first script class.
    Ref<TScriptWrapper> NewScript();
    // Compiles and runs the text; the script's failure passes on.
    void Run(const std::string& text);
    // The system log's entries from the test's start, as "category: text" (category by number).
    std::vector<std::string> Log();
    // The messages of info entries only.
    std::vector<std::string> InfoLines();
    std::string WriteFile(const std::string& name, const std::string& text);

    TTempDir dir_;
    TModuleRegistry registry_;
    Ref<IOndaveraInstance> instance_;
    Ref<TScriptTestEngine> engine_;
    int logStart_ = 0;
    bool ended_ = false; // the test ended the instance itself
};

} // namespace ondavera::test
