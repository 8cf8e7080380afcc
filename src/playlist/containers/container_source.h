#pragma once

#include "playlist/containers/container_layout.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/audio_source.h"

#include <vector>

namespace ondavera {

class IAudioDeviceList;

// Plays the cueable items of a container one after another on one time line: each from its
// cue in, the next one starting at the previous one's start next, fade out, cue out or end.
// The layout is fixed when the source is built.
//
// The source never reads an item while it holds its own lock (items rank above sources):
// what the messages of its children need of their items is taken when it is built.
// The cue items it is given are placed on the child that plays at their position; when
// that child passes one, the container reports it as its own.
class TContainerAudioSource final : public TBaseAudioSource,
                                    public virtual ICueableAudioSource,
                                    public virtual IDynamicTitle {
public:
    // "Container is empty" without a cueable item; "Error creating container source: %s
    // (item %d)" when a child's source cannot be built or has no positions.
    TContainerAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item, Ref<IAudioDevice> device,
                          Ref<IAudioDeviceList> regionDevices, Ref<IPlaylist> playlist,
                          TTimeValue innerFadeDuration);

    std::uint8_t GetVolume() override { return 100; }
    // The children keep their own volumes.
    void SetVolume(std::uint8_t) override {}
    // The same options on every child: each logs and runs the actions of its own item.
    void SetOptions(TAudioSourceOptions iValue) override;
    bool CanChangeDevice(const Ref<IAudioDevice>& iDevice) override;
    void ChangeDevice(const Ref<IAudioDevice>& iDevice) override;

    TTimeValue GetDuration() override;
    // The current child's place on the container's time line.
    TTimeValue GetPosition() override;
    // Ignored outside 0 .. duration (exclusive); moves to the child that plays there.
    void SetPosition(TTimeValue iValue) override;
    void SetCueData(const Ref<ICueData>& iValue) override { TBaseAudioSource::SetCueData(iValue); }
    // The title of the current child's item.
    std::string GetDynamicTitle() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;
    void DoFadeOut(TTimeValue duration) override;

private:
    struct TChild {
        Ref<IPlaylistItem> item;
        Ref<ICueableAudioSource> source;
        TObjectID sourceID = 0;
        // Cleaned, with the source's length.
        TContainerChildCues cues;
        TTimeValue offset{0};
        // The item's own fade-out and cue-out points, its options and a copy of its cue
        // data, as they were when the source was built.
        TTimeValue itemFadeOut{0};
        TTimeValue itemCueOut{0};
        bool fadeOutAll = false;
        Ref<ICueData> itemCueData;
        bool subscribed = false;
    };

    void BuildChildren();
    // The child whose stretch holds `position`, and the position on its own time line.
    int FindChild(TTimeValue position, TTimeValue& childPosition) const;
    int IndexOfSource(TObjectID sender) const;
    void Advance();
    void RebuildCueData();
    TTimeValue FadeLength(const TChild& child) const;
    // The current child ended while the container fades out: the fade is over.
    void EndedWhileFading();

    // Needed only while the source is built.
    Ref<IAudioDevice> device_;
    Ref<IAudioDeviceList> regionDevices_;
    Ref<IPlaylist> playlist_;

    const TTimeValue innerFadeDuration_;
    // Fixed once built.
    std::vector<TChild> children_;
    TTimeValue total_{0};
    int current_ = 0;
    bool fading_ = false;
    bool cueDataSubscribed_ = false;
};

} // namespace ondavera
