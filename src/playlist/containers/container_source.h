#pragma once

#include "playlist/containers/container_layout.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/audio_source.h"

#include <memory>
#include <mutex>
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
//
// A long container (a whole show in a mixdown) must not hold every child's decoder at once:
// each child's source is built at construction for its length, but kept only for the first
// child, the current one and the one after it; the others are built again when they come
// next, and let go once they have finished, so memory does not grow with the list.
//
// Building a child opens its file (a slow disk, a network share): children built again are
// built on a worker, never on the dispatcher's thread, which every message of the program
// waits for. The worker counts as the dispatcher's work until its result is posted back, so
// a wait until idle (the offline mixdown's render waits so after every event) covers it.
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
    // The children's messages and the builder's results; afterwards, without the lock, a child
    // built for a new position is placed there, those that have finished are let go, and the
    // children about to play are asked of the builder.
    void HandleMessage(const Ref<IBaseMessage>& message) override;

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
        // What a source built again is given, as the first one was.
        Ref<ICueData> cueData;
        bool amplify = false;
        float amplification = 1.0f;
        Ref<IEnvelope> envelope;
        float tempo = 0.0f;
        float pitch = 0.0f;
        // Asked of the builder and not back yet; could not be built the last time.
        bool building = false;
        bool failed = false;
    };
    // One builder run at a time per container; a request during a run has it look again.
    struct TBuildRequests {
        std::mutex mutex;
        bool running = false;
        bool again = false;
    };
    class TChildBuilder;

    void BuildChildren();
    // Builds the source of `child` (at `index`) and gives it what the first one got; no lock
    // held (building reads the item, whose lock ranks above the source's).
    static Ref<ICueableAudioSource> BuildChildSource(const TChild& child, std::size_t index,
                                                     const Ref<IAudioDevice>& device,
                                                     const Ref<IAudioDeviceList>& regionDevices);
    // Any thread: has the builder build the first, the current and the next child where they
    // are not built or being built.
    void RequestPrepare();
    // The builder's thread: copies of the children it is to build (marked as being built) and
    // what it builds them with.
    void TakeWanted(std::vector<std::pair<std::size_t, TChild>>& wanted, Ref<IAudioDevice>& device,
                    Ref<IAudioDeviceList>& regionDevices, TAudioSourceOptions& options);
    // The dispatcher's thread, without the lock: takes a built child (or drops it when one is
    // there already), or marks one that failed.
    void InstallChild(std::size_t index, const Ref<ICueableAudioSource>& source);
    void ChildFailed(std::size_t index, const std::string& reason);
    // The dispatcher's thread, without the lock: moves a child built for a new position there
    // and lets go of finished ones that will not play next.
    void PlaceAndRelease();
    // Caller holds the lock; sources to drop after unlocking go to `dropped`.
    void ReleaseChild(TChild& child, std::vector<Ref<ICueableAudioSource>>& dropped);
    // The child whose stretch holds `position`, and the position on its own time line.
    int FindChild(TTimeValue position, TTimeValue& childPosition) const;
    int IndexOfSource(TObjectID sender) const;
    void Advance();
    void RebuildCueData();
    TTimeValue FadeLength(const TChild& child) const;
    // The current child ended while the container fades out: the fade is over.
    void EndedWhileFading();

    // Where children are built again; kept until destruction.
    Ref<IAudioDevice> device_;
    Ref<IAudioDeviceList> regionDevices_;
    Ref<IPlaylist> playlist_;

    const TTimeValue innerFadeDuration_;
    // Fixed once built.
    std::vector<TChild> children_;
    TTimeValue total_{0};
    int current_ = 0;
    bool fading_ = false;
    // A position set in a child that was not built yet: taken up once it is.
    bool pending_ = false;
    TTimeValue pendingPosition_{0};
    bool cueDataSubscribed_ = false;
    // Shared with the builder, which may outlive the source by the build it is in.
    std::shared_ptr<TBuildRequests> requests_ = std::make_shared<TBuildRequests>();
};

} // namespace ondavera
