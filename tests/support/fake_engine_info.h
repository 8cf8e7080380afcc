#pragma once

#include "core/instance/instance_data.h"

#include <vector>

namespace ondavera::test {

// Engine counts set by the test: one entry per playlist with its player count.
class TFakeEngineInfo final : public TInterfacedObject, public virtual IEngineInfo {
public:
    TFakeEngineInfo(std::vector<int> playersPerPlaylist, int cartPlayers)
        : players_(std::move(playersPerPlaylist)), cartPlayers_(cartPlayers) {}

    int GetPlaybackControlCount() override { return static_cast<int>(players_.size()); }
    // 0 for a playlist that does not exist, as the settings fallback would answer nothing.
    int GetPlayerCount(int iPlaybackControl) override {
        return iPlaybackControl >= 0 && iPlaybackControl < static_cast<int>(players_.size())
                   ? players_[static_cast<std::size_t>(iPlaybackControl)]
                   : 0;
    }
    int GetCartPlayerCount() override { return cartPlayers_; }

private:
    std::vector<int> players_;
    int cartPlayers_;
};

} // namespace ondavera::test
