#pragma once

#include "core/object/shared_types.h"
#include "core/text/datetime.h"
#include "core/text/time_value.h"
#include "core/text/utils.h"

#include <cstdint>
#include <string>

namespace ondavera {

class IAudioSource;
class IPlaylistItem;

// A player of the playout engine: what the playlist model asks it about the item it holds,
// and what the windows read and command. The playout subsystem implements it; players are
// owned by their playlist or cart wall, so references never free them. Each answer is read
// under the player's lock.
class IPlayerControl : public virtual IInterface {
public:
    virtual TPlayerState GetState() = 0;
    virtual Ref<IPlaylistItem> GetItem() = 0;
    virtual std::string GetCaption() = 0;
    virtual void SetCaption(const std::string& iValue) = 0;
    virtual TColor GetColor() = 0;
    virtual void SetColor(TColor iValue) = 0;
    virtual bool GetPFL() = 0;
    // A change goes through the owner as a PFL on or off command.
    virtual void SetPFL(bool iValue) = 0;
    // The position of the player's source; 0 for a source without positions.
    virtual TTimeValue GetPosition() = 0;
    virtual bool GetIsNext() = 0;
    virtual void SetIsNext(bool iValue) = 0;
    virtual bool GetAutoFadeOut() = 0;
    virtual void SetAutoFadeOut(bool iValue) = 0;
    virtual bool GetHookMode() = 0;
    virtual int GetIndex() = 0;
    // -1 for players outside a playlist.
    virtual int GetPlaybackControlIndex() = 0;
    virtual std::string GetCommandID() = 0;
    virtual Ref<IAudioSource> GetSource() = 0;
    // Builds the pre-listen source first when there is an item and none yet.
    virtual Ref<IAudioSource> GetPFLSource() = 0;
    virtual TTimeValue GetEOFWarning() = 0;
    virtual void SetEOFWarning(TTimeValue iValue) = 0;
    virtual TTimeValue GetEndMonDuration() = 0;
    virtual void SetEndMonDuration(TTimeValue iValue) = 0;
    virtual TTimeValue GetDefaultFadeDuration() = 0;
    virtual void SetDefaultFadeDuration(TTimeValue iValue) = 0;
    // The instance's current time when the player last started playing.
    virtual TDateTime GetPlaybackStartTime() = 0;
    // The source position it last started from.
    virtual TTimeValue GetPlaybackStartPos() = 0;
    virtual std::uint8_t GetVolume() = 0;
    virtual void SetVolume(std::uint8_t iValue) = 0;
    virtual TPlayerControlOptions GetOptions() = 0;
    virtual void SetOptions(TPlayerControlOptions iValue) = 0;
    virtual bool IsAfterStartNext() = 0;
    // The commands below go to the player's owner, which decides what they mean in its mode;
    // only FadeOut acts at once.
    virtual void Open(const Ref<IPlaylistItem>& iItem) = 0;
    virtual void Close() = 0;
    virtual void ReleaseItem() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Reset() = 0;
    virtual void FadeOut() = 0;
    virtual void CanOpen(const Ref<IPlaylistItem>& iItem, bool& Accept) = 0;
    virtual std::string GetErrorMessage() = 0;
    // Resolves the toggles by the state.
    virtual void ExecutePlayerCommand(TPlayerCommand iCommand) = 0;
};

} // namespace ondavera
