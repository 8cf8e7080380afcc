#pragma once

// The tool windows' fixtures: an instance with settings, a remote controller and an engine
// the test hands it, on a manual clock that drives the windows' timers.

#include "core/settings/ini_configuration.h"
#include "gui/support/gui_test.h"
#include "remote/remote_controller.h"
#include "support/manual_clock.h"
#include "support/service_instance.h"
#include "support/stub_engine.h"
#include "support/stub_playback_control.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace ondavera::test {

inline TDateTime Today(int h, int m, int s, int ms = 0) {
    return TDateTime(EncodeDate(2026, 12, 13).Value + EncodeTime(h, m, s, ms).Value);
}

// The service instance with an engine of the test's choosing.
class TEngineInstance : public TServiceInstance {
public:
    Ref<IEngine> engine;
    Ref<IEngine> GetEngine() override { return engine; }
};

// An engine over the test's playback controls and active players.
class TCountdownEngine final : public TStubEngine {
public:
    std::vector<Ref<IPlaybackControl>> controls;
    std::vector<IPlayerControl*> active;

    void Initialize() override {}
    void Finalize() override {}
    int GetPlaybackControlCount() override { return static_cast<int>(controls.size()); }
    Ref<IPlaybackControl> GetPlaybackControl(int iIndex) override {
        return controls.at(static_cast<std::size_t>(iIndex));
    }
    IActivePlayerList& GetActivePlayers() override { return players_; }

private:
    struct TList final : IActivePlayerList {
        explicit TList(TCountdownEngine& e) : engine(e) {}
        int GetCount() override { return static_cast<int>(engine.active.size()); }
        IPlayerControl* GetItem(int i) override { return engine.active.at(static_cast<std::size_t>(i)); }
        int IndexOf(const IPlayerControl*) override { return -1; }
        std::vector<IPlayerControl*> GetPlayers() override { return engine.active; }
        TCountdownEngine& engine;
    };
    TList players_{*this};
};

class ToolWindowTest : public ::testing::Test {
protected:
    ToolWindowTest() {
        clock_.clock.SetNow(Today(9, 5, 0));
        instance_.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder())));
        controller_ = MakeRef<TRemoteController>(&instance_);
        instance_.SetRemoteController(Ref<IRemoteController>(controller_.get()));
    }
    ~ToolWindowTest() override { DrainEvents(instance_); }

    // Moves the clock in steps of the windows' timers and runs what they posted. Timer
    // threads just started wait on the clock before it moves.
    void Tick(std::chrono::milliseconds total = std::chrono::milliseconds(100)) {
        DrainEvents(instance_);
        for (auto done = std::chrono::milliseconds(0); done < total; done += std::chrono::milliseconds(100)) {
            clock_.clock.Advance(std::chrono::milliseconds(100));
            DrainEvents(instance_);
        }
    }
    IConfiguration& Config() { return *instance_.GetConfig(); }

    TManualClockScope clock_;
    TTempDir dir_;
    TEngineInstance instance_;
    Ref<TRemoteController> controller_;
};

} // namespace ondavera::test
