/*
 * Runs one cart of a cart wall: a player with a stack of items, trigger flags kept per cart
 * number, and XML loading and saving. Stack and cart share one lock and are tied both ways:
 * locking the stack opens an update on the cart, and deleting an item asks the cart first. Opening
 * and closing therefore work largely by editing the stack, and DoUpdate loads its first item when
 * it finds the cart empty. Commands and source events start, stop, loop or fade the item and move
 * the cart along the stack. AfterConstruction must run before the stack is used, and
 * BeforeDestruction cuts the tie.
 */
#include "playout/cart_player_control.h"

#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_list.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

namespace ondavera {

namespace {

// All 32 bits are set, so a change made here is reported under every change flag at once.
constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

bool In(TPlayerState state, std::initializer_list<TPlayerState> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

// Throws when the instance has no device configuration, so callers can use the result without a
// null check.
Ref<IAudioDeviceConfig> DeviceConfig(IInstanceData* instance) {
    Ref<IAudioDeviceConfig> config = instance->GetDeviceConfig();
    if (!config) {
        throw EOndavera("No device assignment");
    }
    return config;
}

// There is no fallback value: a missing or malformed number throws and so ends the reading of the
// whole slot.
int ReadPlayerNumber(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    }
    return value;
}

// The result points into content and is valid only as long as content is. An unknown type gives
// null, which the callers take as a trigger to skip.
std::vector<int>* TriggerList(TCartContent& content, const std::string& type) {
    if (type == "START") {
        return &content.startTriggers;
    }
    if (type == "STOP") {
        return &content.stopTriggers;
    }
    if (type == "FADE") {
        return &content.fadeTriggers;
    }
    return nullptr;
}

// The factory's result is passed on unchecked; ReadContentOf tests it for null and for playability
// before it returns.
Ref<IPlaylistItem> ItemFromXML(IInstanceData* instance, const Ref<IXMLNode>& node) {
    Ref<IFactory> factory = instance->GetFactory();
    if (!factory) {
        throw EOndavera("No factory");
    }
    return factory->CreatePlaylistItemFromXML(node);
}

} // namespace

// The stack.

TCartPlayerControlPlaylist::TCartPlayerControlPlaylist(IInstanceData* instance, TCartPlayerControl* cart)
    : TPlaylist(instance), cart_(cart) {}

// Must run before the cart goes away, as the stack can outlive it in the hands of a GetStack
// caller. With cart_ null, later changes and deletions no longer reach the cart.
void TCartPlayerControlPlaylist::DetachControl() {
    BeginUpdate();
    cart_ = nullptr;
    EndUpdate();
}

// Gives a plain temporary playlist and not another cart stack, so the new list has no tie to this
// cart.
Ref<IInterface> TCartPlayerControlPlaylist::CreateOfSameClass() {
    Ref<IFactory> factory = Instance()->GetFactory();
    if (!factory) {
        throw EOndavera("No factory");
    }
    return Ref<IInterface>(factory->CreateTemporaryPlaylist());
}

void TCartPlayerControlPlaylist::Lock() {
    // The cart shares this lock: its update takes it.
    TPlaylist::Lock();
    TCartPlayerControl* cart = cart_;
    if (cart) {
        cart->BeginUpdate();
    }
    // Remembers which cart this lock opened, null included. cart_ may be cleared before the
    // matching Unlock, which must still end the update on the cart where it was begun.
    opened_.push_back(cart);
}

// Takes its entry off opened_ while the lock is still held, and ends the cart's update only after
// the stack's own unlock, so the cart's update is still open while the stack unlocks. The cart's
// update is ended on failure too, else its update count would stay unbalanced.
void TCartPlayerControlPlaylist::Unlock() {
    TCartPlayerControl* cart = opened_.back();
    opened_.pop_back();
    try {
        TPlaylist::Unlock();
    } catch (...) {
        if (cart) {
            try {
                cart->EndUpdate();
            } catch (...) {
                // The stack's failure is the one reported.
            }
        }
        // Rethrows the stack's exception: the inner handler has finished by now, so its own
        // exception is no longer the current one.
        throw;
    }
    if (cart) {
        cart->EndUpdate();
    }
}

void TCartPlayerControlPlaylist::NotifyChanges() {
    // The cart is marked before the base class passes the change on.
    if (ChangeFlags() != 0 && cart_) {
        cart_->StackChanged();
    }
    TPlaylist::NotifyChanges();
}

// Guards every insertion that goes through this hook: an object that is no playlist item, or one
// that cannot be played, is refused by exception before the base class sees it.
void TCartPlayerControlPlaylist::BeforeInsert(const Ref<IInterface>& item, int index) {
    Ref<IPlaylistItem> playlistItem = Query<IPlaylistItem>(item);
    if (!playlistItem || !playlistItem->IsPlayable()) {
        throw EOndavera(Translate("Item is not playable."));
    }
    TPlaylist::BeforeInsert(item, index);
}

void TCartPlayerControlPlaylist::BeforeDelete(int index, bool fromClear, bool& allow) {
    TPlaylist::BeforeDelete(index, fromClear, allow);
    // The cart is asked only if the base class has not already refused, because StackDeleting may
    // close the player, which must not happen for an item that stays.
    if (allow && cart_) {
        cart_->StackDeleting(Query<IPlaylistItem>(Items()[static_cast<std::size_t>(index)]), fromClear,
                             allow);
    }
}

// The cart.

TCartPlayerControl::TCartPlayerControl(IInstanceData* instance, const Ref<IMutex>& lock, int index,
                                       int cartCount, TPlayerControlOptions options)
    : TPlayerControl(instance, index), cartCount_(std::max(cartCount, 0)),
      startTriggers_(static_cast<std::size_t>(cartCount_), false),
      stopTriggers_(static_cast<std::size_t>(cartCount_), false),
      fadeTriggers_(static_cast<std::size_t>(cartCount_), false) {
    // The trigger vectors are sized from cartCount_, so that member has to be declared before them
    // in the class. A negative count becomes 0, which leaves no valid trigger index.
    SetPlayerType(ptCartPlayer);
    SetPlaybackControlIndexField(-1);
    SetSharedLock(lock);
    // The index counts from 0 but the command ID and the label count from 1: index 0 gives
    // "CARTWALL 1" and the label "1".
    SetCommandID(Format("CARTWALL %d", index + 1));
    TPlayerControlOptions runtime;
    runtime.Include(poLoopAudio);
    runtime.Include(poHookMode);
    runtime.Include(poResetLoop);
    runtime.Include(poResetHook);
    SetRuntimeOptions(runtime);
    SetInitialLook(std::to_string(index + 1), 255, options);
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        ReadCommonSettings(*config, "Cartwall");
    }
}

TCartPlayerControl::~TCartPlayerControl() = default;

// The stack is created here and not in the constructor. Until this has run stack_ is null, and
// Open, Close and Step use it without a check.
void TCartPlayerControl::AfterConstruction() {
    TPlayerControl::AfterConstruction();
    stack_ = MakeRef<TCartPlayerControlPlaylist>(Instance(), this);
    stack_->SetSharedLock(LockObject());
}

void TCartPlayerControl::BeforeDestruction() {
    TPlayerControl::BeforeDestruction();
    if (stack_) {
        // Detaching comes before the reference is dropped, because another holder may keep the
        // stack alive and it would otherwise still point at this cart.
        stack_->DetachControl();
        stack_ = nullptr;
    }
}

// Plain properties.

bool TCartPlayerControl::GetPFLMode() {
    return GetLocked(pflMode_);
}

void TCartPlayerControl::SetPFLMode(bool iValue) {
    UpdateScope update(*this);
    if (iValue != pflMode_) {
        pflMode_ = iValue;
        // Leaving the mode also switches PFL itself off; entering it does not switch PFL on.
        if (!iValue) {
            DoSetPFL(false);
        }
        AddChangeFlags(AllChanges);
    }
    update.End();
}

std::vector<bool>& TCartPlayerControl::Triggers(TTrigger kind) {
    switch (kind) {
    case TTrigger::Start:
        return startTriggers_;
    case TTrigger::Stop:
        return stopTriggers_;
    case TTrigger::Fade:
        break;
    }
    // Fade is returned here, after the switch, so that every path through the function returns a
    // vector.
    return fadeTriggers_;
}

// Valid indices run from 0 to cartCount_ - 1: with 10 carts, 9 passes while 10 and -1 throw.
void TCartPlayerControl::CheckTriggerIndex(int index) const {
    if (index < 0 || index >= cartCount_) {
        throw ERangeError();
    }
}

bool TCartPlayerControl::GetTrigger(TTrigger kind, int index) {
    ReadScope scope(*this);
    CheckTriggerIndex(index);
    return Triggers(kind)[static_cast<std::size_t>(index)];
}

void TCartPlayerControl::SetTrigger(TTrigger kind, int index, bool value) {
    UpdateScope update(*this);
    CheckTriggerIndex(index);
    std::vector<bool>& triggers = Triggers(kind);
    // Setting a flag to the value it already has raises no change flags.
    if (triggers[static_cast<std::size_t>(index)] != value) {
        triggers[static_cast<std::size_t>(index)] = value;
        AddChangeFlags(AllChanges);
    }
    update.End();
}

bool TCartPlayerControl::GetStartTrigger(int iIndex) {
    return GetTrigger(TTrigger::Start, iIndex);
}

bool TCartPlayerControl::GetStopTrigger(int iIndex) {
    return GetTrigger(TTrigger::Stop, iIndex);
}

bool TCartPlayerControl::GetFadeTrigger(int iIndex) {
    return GetTrigger(TTrigger::Fade, iIndex);
}

void TCartPlayerControl::SetStartTrigger(int iIndex, bool iValue) {
    SetTrigger(TTrigger::Start, iIndex, iValue);
}

void TCartPlayerControl::SetStopTrigger(int iIndex, bool iValue) {
    SetTrigger(TTrigger::Stop, iIndex, iValue);
}

void TCartPlayerControl::SetFadeTrigger(int iIndex, bool iValue) {
    SetTrigger(TTrigger::Fade, iIndex, iValue);
}

Ref<IPlaylist> TCartPlayerControl::GetStack() {
    return Ref<IPlaylist>(stack_.get());
}

// Gives -1 when nothing is loaded. The position is looked up each time and not stored, so it stays
// right when items are added or removed ahead of the loaded one.
int TCartPlayerControl::GetStackIndex() {
    ReadScope scope(*this);
    Ref<IPlaylistItem> item = GetItem();
    return item ? stack_->IndexOf(Ref<IInterface>(item)) : -1;
}

void TCartPlayerControl::SetStackIndex(int iValue) {
    // The item comes from the stack itself, so Open finds it there and switches to it without
    // clearing the others.
    Open(stack_->GetItem(iValue));
}

// The stack's hooks.

void TCartPlayerControl::StackChanged() {
    AddChangeFlags(AllChanges);
    Modified();
}

// Called before an item leaves the stack. Only the loaded item concerns the cart; others may go
// even while it plays. In a state outside the five listed, such as psPlaying, psFading or psEOF,
// the deletion is refused. Otherwise the player is closed first, so it does not keep an item that
// the stack has lost.
void TCartPlayerControl::StackDeleting(const Ref<IPlaylistItem>& item, bool fromClear, bool& allow) {
    Ref<IPlaylistItem> loaded = GetItem();
    if (!loaded || !SameObject(loaded, item)) {
        return;
    }
    if (!In(GetState(), {psEmpty, psLoaded, psError, psPaused, psStopped})) {
        // What sounds stays in the stack.
        allow = false;
        return;
    }
    // Emptying the whole stack resets the triggers along with the loaded item; deleting just that
    // item keeps them for whatever is loaded next.
    if (fromClear) {
        std::fill(startTriggers_.begin(), startTriggers_.end(), false);
        std::fill(stopTriggers_.begin(), stopTriggers_.end(), false);
        std::fill(fadeTriggers_.begin(), fadeTriggers_.end(), false);
        AddChangeFlags(AllChanges);
    }
    DoClose();
}

// This is what loads a newly filled cart: adding to the stack does not open anything by itself.
// stack_ is tested because an update may run before AfterConstruction has made the stack or after
// BeforeDestruction has released it.
void TCartPlayerControl::DoUpdate() {
    TPlayerControl::DoUpdate();
    if (GetState() == psEmpty && stack_ && stack_->GetCount() > 0) {
        DoOpen(stack_->GetItem(0), true);
    }
}

// Opening, closing, stopping.

void TCartPlayerControl::Open(const Ref<IPlaylistItem>& iItem) {
    UpdateScope update(*this);
    if (stack_->IndexOf(Ref<IInterface>(iItem)) < 0) {
        // A sounding item stays: the new one queues behind it.
        stack_->Clear();
        // The added item is not opened here. If the clear emptied the cart, DoUpdate loads it as
        // item 0; if a sounding item refused to go, the new one sits at index 1 and waits.
        stack_->Add(Ref<IInterface>(iItem));
    } else {
        DoOpen(iItem, true);
    }
    update.End();
}

void TCartPlayerControl::Close() {
    // The player is closed by StackDeleting as its item is removed. A sounding item refuses
    // removal, so a playing cart stays open.
    stack_->Clear();
}

// Only adds to what the base class accepts: Accept is set to true or left as it was, not turned to
// false here.
void TCartPlayerControl::CanOpen(const Ref<IPlaylistItem>& iItem, bool& Accept) {
    TPlayerControl::CanOpen(iItem, Accept);
    ReadScope scope(*this);
    if (In(GetState(), {psEmpty, psLoaded, psError, psStopped}) && iItem && iItem->IsPlayable()) {
        Accept = true;
    }
}

bool TCartPlayerControl::FadesOnStop() {
    Ref<IPlaylistItem> item = GetItem();
    return item && item->GetOptions().Contains(pioFadeOnStop);
}

void TCartPlayerControl::Stop() {
    StopAndAdvance(false);
}

// With endStop true the item has ended by itself, so the player is stopped and reset directly.
// With false the base class's Stop is used, which may begin a fade instead of stopping at once.
void TCartPlayerControl::StopAndAdvance(bool endStop) {
    UpdateScope update(*this);
    if (GetItem()) {
        if (endStop) {
            DoStop();
            DoReset();
        } else {
            TPlayerControl::Stop();
        }
        // A fade-on-stop fade runs to its end, whose end stop moves the cart on; moving on
        // now would cut the fade off on air.
        if (GetState() != psFading) {
            // With a single item there is nothing to move on to, so it stays loaded and is reset
            // for the next start.
            if (stack_->GetCount() < 2) {
                Reset();
            } else {
                Step(1, true);
            }
        }
    }
    update.End();
}

// Moves by step positions and wraps at both ends. With 3 items, a step of 1 from index 2 gives 3 %
// 3 = 0, and a step of -1 from index 0 gives (-1 + 3) % 3 = 2. Adding count is needed because % in
// C++ keeps the minus sign.
void TCartPlayerControl::Step(int step, bool async) {
    const int count = stack_->GetCount();
    if (count == 0) {
        return;
    }
    const int index = GetStackIndex();
    int next = 0;
    if (index < 0) {
        // Nothing from the stack is loaded, so stepping forward begins at the first item and
        // stepping back at the last.
        next = step > 0 ? 0 : count - 1;
    } else {
        next = ((index + step) % count + count) % count;
    }
    // The target is fetched before DoClose, since its index was worked out from the item that is
    // still loaded. Both callers hold an update across the close and the open; a DoUpdate between
    // them would find the cart empty and load item 0.
    Ref<IPlaylistItem> item = stack_->GetItem(next);
    DoClose();
    DoOpen(item, async);
}

void TCartPlayerControl::StopOrFade() {
    // Only a sounding cart fades: a paused or finished one stops at once, and a fading one
    // fades on.
    if (FadesOnStop() && In(GetState(), {psPlaying, psFading})) {
        DoFadeOut(true);
    } else {
        Stop();
    }
}

void TCartPlayerControl::TogglePFL() {
    DoSetPFL(!GetPFL());
}

// PFL mode and state are read once on entry, so each command is decided by the situation in which
// it arrived. In PFL mode the start and stop commands, combined ones included, act on PFL and
// leave the player alone; pcPause and pcFadeOut do not look at the mode.
void TCartPlayerControl::ExecutePlayerCommand(TPlayerCommand iCommand) {
    UpdateScope update(*this);
    const bool pflMode = pflMode_;
    const TPlayerState state = GetState();
    switch (iCommand) {
    case pcNone:
        break;
    case pcStart:
        if (pflMode) {
            DoSetPFL(true);
        } else {
            DoStart();
        }
        break;
    case pcPause:
        DoPause();
        break;
    case pcStop:
        if (pflMode) {
            DoSetPFL(false);
        } else if (FadesOnStop() && In(state, {psPlaying, psFading})) {
            DoFadeOut(true);
        } else {
            // Unlike Stop, this does not move along the stack: the same item is reset and stays
            // loaded. pcPauseStop and the other commands that go through StopOrFade do advance
            // when they stop.
            DoStop();
            DoReset();
        }
        break;
    case pcFadeOut:
        DoFadeOut(true);
        break;
    case pcStartPause:
        if (pflMode) {
            TogglePFL();
        } else if (In(state, {psPlaying, psEOF})) {
            DoPause();
        } else {
            DoStart();
        }
        break;
    case pcPauseStop:
        if (pflMode) {
            DoSetPFL(false);
        } else if (state == psPlaying) {
            DoPause();
        } else {
            StopOrFade();
        }
        break;
    case pcStartPauseStop:
        if (pflMode) {
            TogglePFL();
        } else if (In(state, {psLoaded, psPaused})) {
            DoStart();
        } else if (state == psPlaying) {
            DoPause();
        } else {
            StopOrFade();
        }
        break;
    case pcStartStop:
        if (pflMode) {
            TogglePFL();
        } else if (In(state, {psPlaying, psEOF, psError, psPaused})) {
            StopOrFade();
        } else {
            DoStart();
        }
        break;
    case pcStartFadeOut:
        if (pflMode) {
            TogglePFL();
        } else if (In(state, {psPlaying, psEOF, psError, psPaused})) {
            DoFadeOut(true);
        } else {
            DoStart();
        }
        break;
    case pcPFLOn:
        DoSetPFL(true);
        break;
    case pcPFLOff:
        DoSetPFL(false);
        break;
    case pcPFLOnOff:
        TogglePFL();
        break;
    case pcReset:
        DoReset();
        break;
    case pcClose:
        stack_->Clear();
        break;
    case pcNext:
    case pcPrevious:
        // With fewer than two items the command does nothing; Step would otherwise close and
        // reopen the same item.
        if (stack_->GetCount() >= 2) {
            // Built at once, in this thread.
            Step(iCommand == pcNext ? 1 : -1, false);
        }
        break;
    }
    update.End();
}

// Source events; the message handler holds the lock.

void TCartPlayerControl::SourceEnded(const Ref<IAudioSource>& source) {
    UpdateScope update(*this);
    // The source must be the one now loaded: a late event from a source that has been replaced
    // must not stop its successor.
    if (SameObject(source, GetSource()) && In(GetState(), {psPlaying, psFading})) {
        Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
        Ref<IPlaylistItem> item = GetItem();
        // Looping needs the option, a source that can be positioned and an item with cue points.
        // If one is missing, the item ends and the cart moves on.
        if (GetOptions().Contains(poLoopAudio) && cueable && item && item->IsCueable()) {
            // The position is set before the restart, as the source has just run to its end.
            cueable->SetPosition(GetStartPosition(GetHookMode()));
            source->Start();
        } else {
            StopAndAdvance(true);
        }
    } else if (IsPFLSource(source) && GetOptions().Contains(poAutoStopPFL)) {
        DoSetPFL(false);
    }
    update.End();
}

// Unlike SourceEnded this does not look at poLoopAudio: a completed fade ends the item even on a
// looping cart. It is also where a fade-on-stop finally advances the stack.
void TCartPlayerControl::SourceFadeEnded(const Ref<IAudioSource>& source) {
    UpdateScope update(*this);
    if (SameObject(source, GetSource()) && In(GetState(), {psPlaying, psFading})) {
        StopAndAdvance(true);
    } else if (IsPFLSource(source) && GetOptions().Contains(poAutoStopPFL)) {
        DoSetPFL(false);
    }
    update.End();
}

// The hook points count only in hook mode and the ordinary fade-out and cue-out points only
// outside it, so an item with both sets ends at the set it was started with. Fade points need
// psPlaying, so a fade under way is not begun again, while end points also act on a fading cart.
void TCartPlayerControl::CuePositionReached(const Ref<IAudioSource>& source, TCuePositionType position) {
    UpdateScope update(*this);
    const TPlayerState state = GetState();
    const bool sounding = In(state, {psPlaying, psFading});
    // While playing or fading this is the hook mode the start took.
    const bool hookMode = GetHookMode();
    const bool autoFade = GetAutoFadeOut() || GetOptions().Contains(poAutoFadeOut);
    Ref<IPlaylistItem> item = GetItem();
    Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
    const bool loop = GetOptions().Contains(poLoopAudio) && cueable && item && item->IsCueable();
    switch (position) {
    case ptHookFade:
        if (hookMode && state == psPlaying && autoFade) {
            DoFadeOut(false);
        }
        break;
    case ptHookOut:
        if (hookMode && sounding) {
            source->SetVolume(GetVolume());
            if (loop) {
                cueable->SetPosition(GetStartPosition(true));
                source->Start();
            } else {
                // The item ends here: a fade-on-stop item is not faded past its end point.
                StopAndAdvance(true);
            }
        }
        break;
    case ptFadeOut:
        if (!hookMode && state == psPlaying && autoFade) {
            DoFadeOut(false);
        }
        break;
    case ptCueOut:
        if (!hookMode && sounding) {
            if (loop) {
                cueable->SetPosition(item->GetCuePosition(ptCueIn));
                source->Start();
            } else {
                StopAndAdvance(true);
            }
        }
        break;
    default:
        break;
    }
    update.End();
}

// Sound devices: the cart's own when it has one, else the one all carts share.

Ref<IAudioDevice> TCartPlayerControl::GetDevice(bool pfl) {
    Ref<IAudioDeviceConfig> config = DeviceConfig(Instance());
    if (Ref<IAudioDevice> device = config->GetDevice(ptCartPlayer, -1, GetIndex(), -1, pfl)) {
        return device;
    }
    return config->BuildDevice(ptCartPlayer, -1, -1, -1, pfl);
}

// Holds one entry per region in region order, so the position in the list is the region number.
// Each region falls back to the shared device separately. Without regions the list is empty,
// though a missing device configuration still throws.
Ref<IAudioDeviceList> TCartPlayerControl::GetRegionDevices(bool pfl) {
    Ref<IAudioDeviceConfig> config = DeviceConfig(Instance());
    Ref<IAudioDeviceList> devices(MakeRef<TAudioDeviceList>(Instance()));
    Ref<IStrings> regions = Instance()->GetRegions();
    const int count = regions ? regions->GetCount() : 0;
    for (int region = 0; region < count; ++region) {
        Ref<IAudioDevice> device = config->GetDevice(ptCartPlayer, -1, GetIndex(), region, pfl);
        if (!device) {
            device = config->BuildDevice(ptCartPlayer, -1, -1, region, pfl);
        }
        devices->Add(Ref<IInterface>(device));
    }
    return devices;
}

// XML.

Ref<IXMLNode> TCartPlayerControl::SaveAsXML(const Ref<IXMLDocument>& iDocument) {
    ReadScope scope(*this);
    Ref<IXMLElement> slot = iDocument->CreateElement("CartSlot");
    slot->AppendChild(stack_->SaveAsXMLRenamed(iDocument, "Stack"));
    Ref<IXMLElement> triggers = iDocument->CreateElement("Triggers");
    for (int n = 0; n < cartCount_; ++n) {
        const auto at = static_cast<std::size_t>(n);
        const std::pair<bool, const char*> kinds[] = {
            {startTriggers_[at], "START"}, {stopTriggers_[at], "STOP"}, {fadeTriggers_[at], "FADE"}};
        for (const auto& [on, type] : kinds) {
            if (on) {
                Ref<IXMLElement> trigger = iDocument->CreateElement("Trigger");
                trigger->SetAttribute("type", type);
                trigger->SetAttribute("player", std::to_string(n));
                triggers->AppendChild(Ref<IXMLNode>(trigger));
            }
        }
    }
    slot->AppendChild(Ref<IXMLNode>(triggers));
    return Ref<IXMLNode>(slot);
}

// Works on its arguments and returns a value, so content can be read and checked before a cart is
// changed. On failure the node's location is added to the exception, and the same object is thrown
// on.
TCartContent TCartPlayerControl::ReadContent(IInstanceData* instance, const Ref<IXMLNode>& iXML,
                                             int cartCount) {
    try {
        return ReadContentOf(instance, iXML, cartCount);
    } catch (EOndavera& error) {
        AddXMLLocation(error, iXML);
        throw;
    }
}

TCartContent TCartPlayerControl::ReadContentOf(IInstanceData* instance, const Ref<IXMLNode>& iXML,
                                               int cartCount) {
    TCartContent content;
    const std::string name = iXML->GetNodeName();
    // An empty slot is a valid result: loading it clears the cart.
    if (name == "EmptySlot") {
        return content;
    }
    if (name == "CartSlot") {
        for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
            // Text and comment nodes between the elements are passed over.
            if (!Query<IXMLElement>(child)) {
                continue;
            }
            const std::string childName = child->GetNodeName();
            if (childName == "Content") {
                if (Ref<IXMLNode> itemNode = child->GetFirstChild()) {
                    content.items.push_back(ItemFromXML(instance, itemNode));
                }
            } else if (childName == "Stack") {
                // Read into a list of its own, then taken out of it: the items end up in the
                // cart's stack only once the whole file has been read.
                Ref<IFactory> factory = instance->GetFactory();
                if (!factory) {
                    throw EOndavera("No factory");
                }
                Ref<IPlaylist> stack = factory->CreateTemporaryPlaylist();
                // A Stack element replaces items read from a Content element before it.
                content.items.clear();
                stack->LoadFromXML(child);
                for (const Ref<IInterface>& item : TBaseList::ItemsOf(Ref<IBaseList>(stack.get()))) {
                    content.items.push_back(Query<IPlaylistItem>(item));
                }
                stack->Clear();
            } else if (childName == "Triggers") {
                for (Ref<IXMLNode> trigger = child->GetFirstChild(); trigger;
                     trigger = trigger->GetNextSibling()) {
                    if (!Query<IXMLElement>(trigger)) {
                        continue;
                    }
                    const int player = ReadPlayerNumber(GetNodeAttribute(trigger, "player"));
                    // Only carts of this wall: a number outside it names no cart.
                    if (player < 0 || player >= cartCount) {
                        continue;
                    }
                    if (std::vector<int>* list = TriggerList(content, GetNodeAttribute(trigger, "type"))) {
                        list->push_back(player);
                    }
                }
            }
        }
    } else {
        // The older format: the item's own element, with its triggers inside.
        for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
            if (child->GetNodeName() != "Trigger" || !Query<IXMLElement>(child)) {
                continue;
            }
            // Here the cart number is the element's text and not an attribute, and a number out of
            // range fails the load instead of being skipped.
            const int player = ReadPlayerNumber(child->GetText());
            if (player < 0 || player >= cartCount) {
                throw ERangeError();
            }
            if (std::vector<int>* list = TriggerList(content, GetNodeAttribute(child, "type"))) {
                list->push_back(player);
            }
        }
        content.items.push_back(ItemFromXML(instance, iXML));
    }
    // Items of all formats are checked here, before a cart is touched. Otherwise BeforeInsert
    // would throw in LoadContent, after the old stack had already been cleared.
    for (const Ref<IPlaylistItem>& item : content.items) {
        if (!item || !item->IsPlayable()) {
            throw EOndavera(Translate("Item is not playable."));
        }
    }
    return content;
}

// Does nothing at all on a playing or fading cart: neither items nor triggers are taken over.
void TCartPlayerControl::LoadContent(const TCartContent& content) {
    UpdateScope update(*this);
    if (!In(GetState(), {psPlaying, psFading})) {
        stack_->Clear();
        for (const Ref<IPlaylistItem>& item : content.items) {
            stack_->Add(Ref<IInterface>(item));
        }
        // The triggers must be set after the clear, because StackDeleting resets them when the
        // loaded item goes. Numbers outside this cart's range make SetTrigger throw, so the
        // content should have been read with the same cart count.
        for (int n : content.startTriggers) {
            SetStartTrigger(n, true);
        }
        for (int n : content.stopTriggers) {
            SetStopTrigger(n, true);
        }
        for (int n : content.fadeTriggers) {
            SetFadeTrigger(n, true);
        }
    }
    update.End();
}

void TCartPlayerControl::LoadFromXML(const Ref<IXMLNode>& iXML) {
    // Reading finishes before loading begins, so a faulty node throws while the cart still has its
    // old content.
    LoadContent(ReadContent(Instance(), iXML, cartCount_));
}

} // namespace ondavera
