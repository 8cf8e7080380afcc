#pragma once

#include "core/services/engine_intf.h"
#include "support/stub_engine.h"
#include "core/instance/module.h"
#include "core/text/range_errors.h"

#include <mutex>
#include <vector>

namespace ondavera::test {

// An engine with a number of playlists and no playback controls behind them: it records
// which playlist numbers were asked for. Initialize makes it the instance's engine, as the
// real one does, through the client list.
class TFakeEngine final : public TStubEngine {
public:
    TFakeEngine(IInstanceData* instance, int playbackControls)
        : instance_(instance), count_(playbackControls) {}

    void Initialize() override { instance_->GetClients()->Add(Ref<IInterface>(static_cast<IEngine*>(this))); }
    void Finalize() override {
        instance_->GetClients()->Remove(Ref<IInterface>(static_cast<IEngine*>(this)));
    }
    int GetPlaybackControlCount() override { return count_; }
    Ref<IPlaybackControl> GetPlaybackControl(int iIndex) override {
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(iIndex);
        }
        if (iIndex < 0 || iIndex >= count_) {
            throw ERangeError();
        }
        return nullptr;
    }

    // The playlist numbers asked for, in order.
    std::vector<int> Requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

private:
    IInstanceData* instance_;
    int count_;
    mutable std::mutex mutex_;
    std::vector<int> requested_;
};

} // namespace ondavera::test
