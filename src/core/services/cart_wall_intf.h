#pragma once

#include "core/object/update_object.h"
#include "core/services/player_control_intf.h"

namespace ondavera {

class IPlaylist;

// One cart of the cart wall: a player with a stack of items of its own and the carts it
// starts, stops or fades when it starts.
class ICartPlayerControl : public virtual IPlayerControl {
public:
    virtual bool GetPFLMode() = 0;
    virtual void SetPFLMode(bool iValue) = 0;
    // Each raises ERangeError for an index outside the cart wall.
    virtual bool GetStartTrigger(int iIndex) = 0;
    virtual bool GetStopTrigger(int iIndex) = 0;
    virtual bool GetFadeTrigger(int iIndex) = 0;
    virtual void SetStartTrigger(int iIndex, bool iValue) = 0;
    virtual void SetStopTrigger(int iIndex, bool iValue) = 0;
    virtual void SetFadeTrigger(int iIndex, bool iValue) = 0;
    // Callers edit the stack directly.
    virtual Ref<IPlaylist> GetStack() = 0;
    // The loaded item's place in the stack; -1 when nothing is loaded.
    virtual int GetStackIndex() = 0;
    virtual void SetStackIndex(int iValue) = 0;
};
ONDAVERA_INTERFACE(ICartPlayerControl, "{88422EDF-BEB9-4D1B-A4FE-AC5961467BCA}")

// The cart wall: a grid of carts with common options, a common pre-listen mode, the triggers
// between carts, its commands and its XML.
class ICartWallControl : public virtual IUpdateObject {
public:
    virtual int GetPlayerCountX() = 0;
    virtual int GetPlayerCountY() = 0;
    virtual int GetPlayerCount() = 0;
    // The cart at that index; the wall owns it.
    virtual ICartPlayerControl* GetPlayerControl(int iIndex) = 0;
    virtual bool GetPFLMode() = 0;
    virtual void SetPFLMode(bool iValue) = 0;
    virtual TCartwallControlOptions GetOptions() = 0;
    virtual void SetOptions(TCartwallControlOptions iValue) = 0;
    // Closes every cart that neither plays nor fades.
    virtual void CloseAll() = 0;
};
ONDAVERA_INTERFACE(ICartWallControl, "{B6410801-D50B-4796-8708-18DCC9DDCE02}")

} // namespace ondavera
