#pragma once

#include "core/object/observable.h"
#include "core/object/shared_types.h"
#include "core/services/player_control_intf.h"

namespace ondavera {

class IEngine;

// What a remote does to the players of the running engine beyond IPlayerControl's read-only
// view. The playout implements it and the program installs it at start, as it registers the
// remote controller: the remote library does not link the playout. Without it a remote
// finds no players.
struct TPlayerAccess {
    // Player `player` of playlist `playlist` (both from 0); ERangeError outside.
    Ref<IPlayerControl> (*GetPlayer)(IEngine& engine, int playlist, int player) = nullptr;
    // The object whose observers hear the player's messages.
    IObservable* (*GetObservable)(IPlayerControl& player) = nullptr;
    void (*SetPFL)(IPlayerControl& player, bool value) = nullptr;
    void (*ExecutePlayerCommand)(IPlayerControl& player, TPlayerCommand command) = nullptr;
};

// Any thread; the access must outlive every remote.
void SetPlayerAccess(const TPlayerAccess* access);
const TPlayerAccess* GetPlayerAccess();

} // namespace ondavera
