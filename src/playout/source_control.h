#pragma once

#include "core/object/interface_id.h"
#include "core/object/update_object.h"
#include "core/services/audio_device_intf.h"
#include "core/text/time_value.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/playlist_item.h"
#include "playlist/sources/audio_source.h"

namespace ondavera {

enum TSourceControlState { scsStopped, scsPlaying, scsPaused, scsFading, scsEOF };

// One item played on its own, outside any player and playlist: the pre-listen of the
// database manager and of the pre-listen tool window.
class ISourceControl : public virtual IUpdateObject {
public:
    virtual Ref<IPlaylistItem> GetItem() = 0;
    virtual Ref<IAudioSource> GetSource() = 0;
    virtual TTimeValue GetDefaultFadeDuration() = 0;
    virtual void SetDefaultFadeDuration(TTimeValue iValue) = 0;
    virtual bool IsCueable() = 0;
    virtual bool IsPlaying() = 0;
    // The source's duration when it was built; 0 when not cueable.
    virtual TTimeValue GetDuration() = 0;
    // 0 when not cueable.
    virtual TTimeValue GetPosition() = 0;
    virtual void SetPosition(TTimeValue iValue) = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void FadeOut() = 0;
    // Plays the last `iDuration` before the item's effective end.
    virtual void EndMon(TTimeValue iDuration) = 0;
};
ONDAVERA_INTERFACE(ISourceControl, "{65BD400B-201B-4BBC-AA55-C4DB17655625}")

// Builds the item's source once, when created, and plays it. Posts "SOURCECONTROL_CHANGE"
// when an update changed it. The state reports what was asked, not what sounds: a source
// that ends or finishes a fade by itself leaves it as it was, and IsPlaying asks the source.
//
// Threads: callers on any thread (the window thread in the program); the item's change
// messages arrive on the dispatcher thread. Both go through the object's lock, which ranks
// with the playlists because the item, perhaps a playlist's, is read under it.
class TBaseSourceControl : public TUpdateObject, public virtual ISourceControl {
public:
    // Builds the source on `device` and `regionDevices`; a failure of the build reaches the
    // caller and leaves no object.
    TBaseSourceControl(IInstanceData* instance, const Ref<IPlaylistItem>& item,
                       const Ref<IAudioDevice>& device, const Ref<IAudioDeviceList>& regionDevices);
    ~TBaseSourceControl() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    Ref<IPlaylistItem> GetItem() override;
    Ref<IAudioSource> GetSource() override;
    TTimeValue GetDefaultFadeDuration() override;
    void SetDefaultFadeDuration(TTimeValue iValue) override;
    bool IsCueable() override;
    bool IsPlaying() override;
    TTimeValue GetDuration() override;
    TTimeValue GetPosition() override;
    void SetPosition(TTimeValue iValue) override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void FadeOut() override;
    void EndMon(TTimeValue iDuration) override;

    // Read under the lock.
    TSourceControlState GetState();

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void NotifyChanges() override;

private:
    // Under the lock.
    void SetState(TSourceControlState state);
    TTimeValue StartPosition();
    void ApplyItemSettings();

    // Fixed from creation on.
    const Ref<IPlaylistItem> item_;
    Ref<IAudioSource> source_;
    Ref<ICueableAudioSource> cueableSource_;
    bool cueable_ = false;
    TTimeValue duration_{0};
    Ref<ICueDataItem> eofWarningItem_;

    TSourceControlState state_ = scsStopped;
    TTimeValue defaultFadeDuration_ = TTimeValue(5 * TimeValuesPerSecond);
};

// The class callers create.
class TPFLSourceControl final : public TBaseSourceControl {
public:
    using TBaseSourceControl::TBaseSourceControl;
};

} // namespace ondavera
