#pragma once

#include "core/lists/xml_storage.h"
#include "core/services/cart_wall_intf.h"
#include "playlist/playlists/playlist.h"
#include "playout/player_control.h"

#include <vector>

namespace ondavera {

class TCartPlayerControl;

// What a cart element of a cart set holds, read in full before any cart is touched, so that
// a file that fails half-way changes nothing.
struct TCartContent {
    std::vector<Ref<IPlaylistItem>> items;
    std::vector<int> startTriggers;
    std::vector<int> stopTriggers;
    std::vector<int> fadeTriggers;
};

// The stack of a cart. It shares the cart's lock, and every update of it is an update of the
// cart too, so a change of the stack and the cart's answer to it are published together.
class TCartPlayerControlPlaylist final : public TPlaylist {
public:
    TCartPlayerControlPlaylist(IInstanceData* instance, TCartPlayerControl* cart);

    // The cart goes: the stack answers no more for it.
    void DetachControl();

protected:
    Ref<IInterface> CreateOfSameClass() override;
    void Lock() override;
    void Unlock() override;
    void NotifyChanges() override;
    void BeforeInsert(const Ref<IInterface>& item, int index) override;
    void BeforeDelete(int index, bool fromClear, bool& allow) override;

private:
    // Set and cleared under the shared lock.
    TCartPlayerControl* cart_;
    // The carts whose update each Lock opened, so that Unlock ends the same one even when
    // the cart was detached in between.
    std::vector<TCartPlayerControl*> opened_;
};

// A cart player. The cart wall creates it with its own lock, so the wall, every cart and
// every stack are guarded by one lock; the cart decides its commands itself.
//
// Threads: commands arrive on the dispatcher thread (the cart's and the wall's queues) and
// from the window thread; each runs inside an update of the cart.
class TCartPlayerControl final : public TPlayerControl,
                                 public virtual ICartPlayerControl,
                                 public virtual IXMLStorage {
public:
    // Cart `index` (from 0) of a wall of `cartCount` carts.
    TCartPlayerControl(IInstanceData* instance, const Ref<IMutex>& lock, int index, int cartCount,
                       TPlayerControlOptions options);
    ~TCartPlayerControl() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    // ICartPlayerControl
    bool GetPFLMode() override;
    void SetPFLMode(bool iValue) override;
    bool GetStartTrigger(int iIndex) override;
    bool GetStopTrigger(int iIndex) override;
    bool GetFadeTrigger(int iIndex) override;
    void SetStartTrigger(int iIndex, bool iValue) override;
    void SetStopTrigger(int iIndex, bool iValue) override;
    void SetFadeTrigger(int iIndex, bool iValue) override;
    Ref<IPlaylist> GetStack() override;
    int GetStackIndex() override;
    void SetStackIndex(int iValue) override;

    int GetPlaybackControlIndex() override { return -1; }
    void Stop() override;
    void CanOpen(const Ref<IPlaylistItem>& iItem, bool& Accept) override;
    void Open(const Ref<IPlaylistItem>& iItem) override;
    void Close() override;
    void ExecutePlayerCommand(TPlayerCommand iCommand) override;

    // IXMLStorage: the element "CartSlot". A load reads the whole element first; when that
    // fails nothing changes.
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) override;
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;

    // Reads a cart element (any of its formats) without touching any cart; raises on a
    // malformed element, an item that cannot be created or played, or (older format) a
    // trigger outside a wall of `cartCount` carts.
    static TCartContent ReadContent(IInstanceData* instance, const Ref<IXMLNode>& iXML, int cartCount);
    // Takes content in, in one update; a playing or fading cart keeps what it has.
    void LoadContent(const TCartContent& content);

    // For the stack, under the shared lock.
    void StackChanged();
    void StackDeleting(const Ref<IPlaylistItem>& item, bool fromClear, bool& allow);

protected:
    void DoUpdate() override;
    void SourceEnded(const Ref<IAudioSource>& source) override;
    void SourceFadeEnded(const Ref<IAudioSource>& source) override;
    void CuePositionReached(const Ref<IAudioSource>& source, TCuePositionType position) override;
    Ref<IAudioDevice> GetDevice(bool pfl) override;
    Ref<IAudioDeviceList> GetRegionDevices(bool pfl) override;

private:
    enum class TTrigger { Start, Stop, Fade };

    static TCartContent ReadContentOf(IInstanceData* instance, const Ref<IXMLNode>& iXML, int cartCount);

    std::vector<bool>& Triggers(TTrigger kind);
    bool GetTrigger(TTrigger kind, int index);
    void SetTrigger(TTrigger kind, int index, bool value);
    void CheckTriggerIndex(int index) const;
    void TogglePFL();
    // Stops and moves on: to the start position with fewer than two stack items, else to the
    // next stack item. `endStop`: the source or its fade has ended, so nothing fades again.
    void StopAndAdvance(bool endStop);
    // "Stop or fade" of the toggle commands.
    void StopOrFade();
    bool FadesOnStop();
    // Closes and opens the stack item `step` places from the loaded one, wrapping round.
    void Step(int step, bool async);

    int cartCount_;
    Ref<TCartPlayerControlPlaylist> stack_;
    std::vector<bool> startTriggers_;
    std::vector<bool> stopTriggers_;
    std::vector<bool> fadeTriggers_;
    bool pflMode_ = false;
};

} // namespace ondavera
