/*
 * Plays a list of items as one audio source by chaining the items' own sources on a shared time
 * line. Construction builds each child's source once to learn its length, lays the children out
 * and keeps the first two sources. After that the children's messages drive playback: they move
 * current_ on, finished sources are let go, and a worker is asked for those needed next. The
 * worker posts each result to the container's queue, and handling that message puts the source
 * into its child. Playback state is changed under the container's update lock, while the request
 * flags shared with the worker have a mutex of their own.
 */
#include "playlist/containers/container_source.h"

#include "core/object/mutex.h"
#include "core/object/exceptions.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/platform/debug_log.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/cueable_item.h"

#include <algorithm>

namespace ondavera {

namespace {

// Posted back to the container's own queue by its builder: a child's source (index, source),
// or why it could not be built (index, text).
const char* const ChildBuiltMessage = "CONTAINER_CHILD_BUILT";
const char* const ChildFailedMessage = "CONTAINER_CHILD_FAILED";

// The position is on the child's own time line, not the container's, because the marker goes into
// cue data handed to that child's source.
Ref<ICueDataItem> Marker(IInstanceData* instance, TTimeValue position, TCuePositionType type) {
    return Ref<ICueDataItem>(MakeRef<TMarkerCueDataItem>(instance, position, type));
}

} // namespace

// Only stores what it is given. children_ stays empty until AfterConstruction, and methods that
// index it by current_ need that step to have succeeded.
TContainerAudioSource::TContainerAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item,
                                             Ref<IAudioDevice> device, Ref<IAudioDeviceList> regionDevices,
                                             Ref<IPlaylist> playlist, TTimeValue innerFadeDuration)
    : TBaseAudioSource(instance, std::move(item)), device_(std::move(device)),
      regionDevices_(std::move(regionDevices)), playlist_(std::move(playlist)),
      innerFadeDuration_(innerFadeDuration) {}

void TContainerAudioSource::AfterConstruction() {
    TBaseAudioSource::AfterConstruction();
    // Built here, not in the constructor: the children report to the source's own queue.
    BuildChildren();
    // Each child holds its own reference to its item by now, so later changes to the list do not
    // reach the container.
    playlist_ = nullptr;
}

// Works from its arguments alone, so construction can call it on the stored child and the worker
// on a copy, without a reference to the container.
Ref<ICueableAudioSource> TContainerAudioSource::BuildChildSource(const TChild& child, std::size_t index,
                                                                 const Ref<IAudioDevice>& device,
                                                                 const Ref<IAudioDeviceList>& regionDevices) {
    Ref<ICueableAudioSource> source;
    try {
        source = Query<ICueableAudioSource>(child.item->BuildSource(device, regionDevices));
        if (!source) {
            // Caught just below, so this failure gets the item's index like any other. For the
            // third child the untranslated text reads "Error creating container source: Source has
            // no positions (item 2)".
            throw EOndavera(Translate("Source has no positions"));
        }
    } catch (const std::exception& e) {
        throw EOndavera(
            FormatTr("Error creating container source: %s (item %d)", e.what(), static_cast<int>(index)));
    }
    // Taken from the child and not from the item, so a source built again after RebuildCueData
    // also gets the container's cue items that lie in its stretch.
    if (child.cueData) {
        source->SetCueData(child.cueData);
    }
    // Both sides have to support it: the flag records that the item did, and the query asks the
    // source.
    if (child.amplify) {
        if (Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(source)) {
            amplifyable->SetAmplification(child.amplification);
        }
    }
    if (Ref<IVolumeEnvelope> envelope = Query<IVolumeEnvelope>(source)) {
        envelope->SetVolumeEnvelope(child.envelope);
    }
    if (Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source)) {
        pitchable->SetTempo(child.tempo);
        pitchable->SetPitch(child.pitch);
    }
    return source;
}

// Collects the cueable items, then reads and builds them one by one, then lays them out once all
// lengths are known. An exception from a child's build leaves this method and so ends the
// construction.
void TContainerAudioSource::BuildChildren() {
    for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(playlist_))) {
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(entry);
        // Items left out here get no index. In a list of a cueable item, one that is not cueable
        // and another cueable one, the last has index 1, also in error messages.
        if (item && item->IsCueable()) {
            TChild child;
            child.item = item;
            children_.push_back(std::move(child));
        }
    }
    // Later code reads children_[0] and children_[current_] without a check and relies on there
    // being at least one child.
    if (children_.empty()) {
        throw EOndavera(Translate("Container is empty"));
    }

    std::vector<TContainerChildCues> cues;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        TChild& child = children_[i];
        IPlaylistItem& item = *child.item;
        TContainerChildCues c;
        c.cueIn = item.GetCuePosition(ptCueIn);
        c.startNext = item.GetCuePosition(ptStartNext);
        c.fadeOut = item.GetCuePosition(ptFadeOut);
        c.cueOut = item.GetCuePosition(ptCueOut);
        c.fadeDuration = item.GetFadeDuration();
        // Kept as the item gives them, before CleanContainerCues works on c. The markers below
        // come from the cleaned values, while the length of a fade at the fade out marker is
        // worked out from these two.
        child.itemFadeOut = c.fadeOut;
        child.itemCueOut = c.cueOut;
        child.fadeOutAll = item.GetOptions().Contains(pioFadeOutAll);
        // A copy of the source's rank: it is read again under the container source's lock.
        auto cueCopy = MakeRef<TCueData>(Instance(), TLockRank::AudioSource);
        cueCopy->Copy(Query<IPersistentList>(item.GetCueData()));
        child.itemCueData = Ref<ICueData>(cueCopy);
        CleanContainerCues(c);

        auto data = MakeRef<TCueData>(Instance(), TLockRank::AudioSource);
        // A position of zero gets no marker, here and for the two below. A child without markers
        // plays until its source reports its end, which moves the container on as well.
        if (c.fadeOut.count() > 0) {
            data->Add(Ref<IInterface>(Marker(Instance(), c.fadeOut, ptFadeOut)));
        }
        if (c.startNext.count() > 0) {
            data->Add(Ref<IInterface>(Marker(Instance(), c.startNext, ptStartNext)));
        }
        if (c.cueOut.count() > 0) {
            data->Add(Ref<IInterface>(Marker(Instance(), c.cueOut, ptCueOut)));
        }
        child.cueData = Ref<ICueData>(data);
        child.amplify = Query<IAmplifyable>(child.item) != nullptr;
        child.amplification = item.GetAmplification();
        child.envelope = item.GetVolumeEnvelope();
        child.tempo = item.GetTempo();
        child.pitch = item.GetPitch();

        // Every child is built once here for its length; only the first two are kept.
        Ref<ICueableAudioSource> source = BuildChildSource(child, i, device_, regionDevices_);
        // The item takes the length its source found.
        item.SetDuration(source->GetDuration());
        // Read back from the item, so the layout goes by the length the item reports after the
        // update.
        c.duration = item.GetDuration();
        cues.push_back(c);
        // From the third child on, no reference to the source outlives this round of the loop, so
        // the container holds at most three sources at a time here, however long the list is.
        if (i < 2) {
            child.source = source;
            // Messages name their sender by id. IndexOfSource finds the child through this value,
            // so it has to change together with the source.
            child.sourceID = source->GetObjectID();
            MessageQueue()->Subscribe(child.source.get());
            child.subscribed = true;
        }
    }

    // Needs the length of every child, so it has to follow the loop. Its children and offsets come
    // back in the order of children_.
    const TContainerLayout layout = LayOutContainer(std::move(cues), innerFadeDuration_);
    for (std::size_t i = 0; i < children_.size(); ++i) {
        children_[i].cues = layout.children[i];
        children_[i].offset = layout.offsets[i];
    }
    total_ = layout.total;
    current_ = 0;
    // Puts the first child at its cue in, so that a start without an earlier SetPosition begins
    // there. Its source is present because the loop above keeps the first two.
    children_[0].source->SetPosition(children_[0].cues.cueIn);
    // A change to the container's own cue data arrives as a LIST_CHANGE message, on which
    // ProcessMessage hands the items out to the children again.
    MessageQueue()->Subscribe(CueData().get());
    cueDataSubscribed_ = true;
}

// Moves the reference to `dropped` instead of letting it go, so the caller decides when the source
// is destroyed. With the id cleared, a message still queued from this source no longer finds the
// child.
void TContainerAudioSource::ReleaseChild(TChild& child, std::vector<Ref<ICueableAudioSource>>& dropped) {
    if (!child.source) {
        return;
    }
    if (child.subscribed && MessageQueue()) {
        MessageQueue()->Unsubscribe(child.source.get());
    }
    child.subscribed = false;
    child.sourceID = 0;
    dropped.push_back(std::move(child.source));
    child.source = nullptr;
}

// Runs on a worker of the instance (joined before the instance goes) and holds the source only
// while it takes what to build: a source let go of meanwhile goes at once, and its results are
// dropped with its queue.
class TContainerAudioSource::TChildBuilder final : public TInterfacedObject, public virtual IRunnable {
public:
    // Takes the queue's handle and the container's id, so that results can be posted without
    // holding a reference to the container.
    TChildBuilder(WeakRef<TContainerAudioSource> container, std::shared_ptr<TBuildRequests> requests,
                  IMessageDispatcher* dispatcher, TMessageHandle queue, TObjectID sender)
        : container_(std::move(container)), requests_(std::move(requests)), dispatcher_(dispatcher),
          queue_(queue), sender_(sender) {}

    void Run() override {
        for (;;) {
            try {
                BuildWanted();
            } catch (const std::exception& e) {
                // Out of memory at most (a build's own failure is posted): the next request
                // tries again, and the work below still ends.
                DebugLog(std::string("Container builder: ") + e.what());
            }
            // The check of `again` and the clearing of `running` share one lock with
            // RequestPrepare. A request either comes before and is seen here, or comes after and
            // starts a new builder; with two separate locks it could fall in between and be lost.
            std::lock_guard lock(requests_->mutex);
            if (!requests_->again) {
                requests_->running = false;
                break;
            }
            requests_->again = false;
        }
        // Last: the results are queued (and counted) by now, and a waiter that sees the work
        // end may free the dispatcher.
        dispatcher_->AddWork(-1);
    }

private:
    void BuildWanted() {
        std::vector<std::pair<std::size_t, TChild>> wanted;
        Ref<IAudioDevice> device;
        Ref<IAudioDeviceList> regionDevices;
        TAudioSourceOptions options;
        // If the container is already gone, `wanted` stays empty and nothing is built. The strong
        // reference ends with this block, before the slow part begins.
        if (Ref<TContainerAudioSource> self = container_.Lock()) {
            self->TakeWanted(wanted, device, regionDevices, options);
        }
        // Each result is posted as soon as it is ready, so the current child does not have to wait
        // for the build of the one after it.
        for (const auto& [index, child] : wanted) {
            Ref<IBaseMessage> result;
            // One try per child, so a failed build does not keep the next one from being built.
            // Handling either message clears the child's `building` flag, which lets it be asked
            // for again.
            try {
                Ref<ICueableAudioSource> source = BuildChildSource(child, index, device, regionDevices);
                source->SetOptions(options);
                result = MakeMessage(ChildBuiltMessage,
                                     {TVariant(static_cast<std::int64_t>(index)), TVariant(Ref<IInterface>(source))},
                                     sender_);
            } catch (const std::exception& e) {
                result = MakeMessage(ChildFailedMessage,
                                     {TVariant(static_cast<std::int64_t>(index)), TVariant(std::string(e.what()))},
                                     sender_);
            }
            dispatcher_->PostMessage(queue_, result);
        }
    }

    WeakRef<TContainerAudioSource> container_;
    std::shared_ptr<TBuildRequests> requests_;
    IMessageDispatcher* dispatcher_;
    TMessageHandle queue_;
    TObjectID sender_;
};

// Looks first whether a child is missing, then joins a running builder or starts a new one. Which
// children get built is decided later in TakeWanted, because current_ may have moved by the time
// the worker runs.
void TContainerAudioSource::RequestPrepare() {
    IInstanceData* instance = Instance();
    Ref<IMessageDispatcher> dispatcher = instance ? instance->GetMessageDispatcher() : nullptr;
    if (!dispatcher || !MessageQueue() || Destroying()) {
        return;
    }
    {
        // Most messages of the children need nothing built: no thread for them.
        ReadScope<IUpdateObject> scope(*this);
        bool wanted = false;
        // With ten children and current_ at 4 this looks at 0, 4 and 5. The first child is
        // included because DoStop goes back to it.
        for (int i : {0, current_, current_ + 1}) {
            if (i < static_cast<int>(children_.size())) {
                const TChild& child = children_[static_cast<std::size_t>(i)];
                wanted = wanted || (!child.source && !child.building);
            }
        }
        if (!wanted) {
            return;
        }
    }
    {
        std::lock_guard lock(requests_->mutex);
        if (requests_->running) {
            requests_->again = true;
            return;
        }
        requests_->running = true;
        // The flag can be left over when a start failed while another request came in. The new run
        // looks at the children anyway, so it is cleared.
        requests_->again = false;
    }
    // Work of the dispatcher from now until the results are queued.
    dispatcher->AddWork(1);
    try {
        StartDisposableThread(instance, Ref<IRunnable>(MakeRef<TChildBuilder>(
                                            WeakRef<TContainerAudioSource>(this), requests_, dispatcher.get(),
                                            MessageQueue()->GetHandle(), GetObjectID())));
    } catch (...) {
        {
            // Undoes both steps taken before the start. With `running` left set, later requests
            // would only set `again` and no builder would ever run; with the work still counted, a
            // wait until idle would not end.
            std::lock_guard lock(requests_->mutex);
            requests_->running = false;
        }
        dispatcher->AddWork(-1);
        throw;
    }
}

void TContainerAudioSource::TakeWanted(std::vector<std::pair<std::size_t, TChild>>& wanted,
                                       Ref<IAudioDevice>& device, Ref<IAudioDeviceList>& regionDevices,
                                       TAudioSourceOptions& options) {
    // An update scope and not a read scope, because children are marked here as being built.
    UpdateScope update(*this);
    if (!Destroying() && !children_.empty()) {
        for (int i : {0, current_, current_ + 1}) {
            if (i >= static_cast<int>(children_.size())) {
                continue;
            }
            TChild& child = children_[static_cast<std::size_t>(i)];
            // Checking and marking happen under one lock, so a child is not handed out twice. With
            // current_ at 0 the first child comes up twice in the loop, and the second time
            // `building` is already set.
            if (!child.source && !child.building) {
                child.building = true;
                // A copy: the cue data may be replaced on the dispatcher's thread meanwhile.
                wanted.emplace_back(static_cast<std::size_t>(i), child);
            }
        }
        device = device_;
        regionDevices = regionDevices_;
        options = GetOptions();
    }
    update.End();
}

// A source that finds its child already filled, or the container being destroyed, is dropped. The
// index comes out of a message, so it is checked against the list first.
void TContainerAudioSource::InstallChild(std::size_t index, const Ref<ICueableAudioSource>& source) {
    std::vector<Ref<ICueableAudioSource>> dropped;
    UpdateScope update(*this);
    if (index < children_.size() && !Destroying()) {
        TChild& child = children_[index];
        child.building = false;
        child.failed = false;
        if (!child.source && source) {
            child.source = source;
            child.sourceID = source->GetObjectID();
            // Subscribed before HandleMessage goes on to PlaceAndRelease, which may start the
            // source. The other way round, its first messages could be missed.
            MessageQueue()->Subscribe(child.source.get());
            child.subscribed = true;
        } else {
            dropped.push_back(source);
        }
    } else {
        dropped.push_back(source);
    }
    update.End();
    // Let go without the lock: a source takes its own lock as it goes.
    dropped.clear();
}

void TContainerAudioSource::ChildFailed(std::size_t index, const std::string& reason) {
    UpdateScope update(*this);
    if (index < children_.size() && !Destroying()) {
        TChild& child = children_[index];
        child.building = false;
        // Stays set until a later build succeeds. It does not keep RequestPrepare from asking for
        // the child again, but Advance ends the container on it when no new try is under way.
        child.failed = true;
        // The container waited for it to come next: it ends here.
        if (static_cast<int>(index) == current_ && pending_ && Playing()) {
            pending_ = false;
            SignalEOF();
        }
    }
    update.End();
    // A child that could not be built does not play; why goes to the debug log.
    DebugLog(reason);
}

// Takes up a waiting position first, then lets go of sources no longer needed. Both go by
// current_, so it has to run after the message that may have moved it.
void TContainerAudioSource::PlaceAndRelease() {
    std::vector<Ref<ICueableAudioSource>> dropped;
    {
        UpdateScope update(*this);
        if (!Destroying() && !children_.empty()) {
            TChild& current = children_[static_cast<std::size_t>(current_)];
            if (pending_ && current.source) {
                pending_ = false;
                current.source->SetPosition(pendingPosition_);
                // While the container is not playing, or is fading out, the child is only put in
                // place and stays silent.
                if (Playing() && !fading_ && !current.source->GetIsPlaying()) {
                    current.source->Start();
                }
            }
            const int last = static_cast<int>(children_.size()) - 1;
            for (int i = 1; i <= last; ++i) {
                TChild& child = children_[static_cast<std::size_t>(i)];
                // With current_ at 5 of eight children, 0, 5 and 6 are kept. Child 4 also stays
                // while its fade still sounds under child 5, and goes on a later call that finds
                // it no longer playing.
                if (child.source && i != current_ && i != current_ + 1 && !child.source->GetIsPlaying()) {
                    ReleaseChild(child, dropped);
                }
            }
        }
        update.End();
    }
    // Let go without the lock: a source takes its own lock as it goes.
    dropped.clear();
}

void TContainerAudioSource::HandleMessage(const Ref<IBaseMessage>& message) {
    // Comes first, because the steps below go by the current_ that the handling of the message
    // leaves behind.
    TBaseAudioSource::HandleMessage(message);
    const std::string& type = message->GetMessageType();
    if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE" || type == "AUDIOSOURCE_CUEDATA_MARKER") {
        PlaceAndRelease();
        RequestPrepare();
    } else if (type == ChildBuiltMessage && message->GetDataCount() == 2) {
        InstallChild(static_cast<std::size_t>(message->GetData(0).AsInt64()),
                     Query<ICueableAudioSource>(message->GetData(1).As<Ref<IInterface>>()));
        // When the child just built is the current one and a position waits for it, it is placed
        // there now, and started if the container plays.
        PlaceAndRelease();
    } else if (type == ChildFailedMessage && message->GetDataCount() == 2) {
        ChildFailed(static_cast<std::size_t>(message->GetData(0).AsInt64()), message->GetData(1).AsString());
    }
}

void TContainerAudioSource::BeforeDestruction() {
    if (MessageQueue()) {
        // Still false when BuildChildren threw before its last step, and then there is nothing to
        // unsubscribe.
        if (cueDataSubscribed_) {
            MessageQueue()->Unsubscribe(CueData().get());
        }
        for (TChild& child : children_) {
            if (child.subscribed && child.source) {
                MessageQueue()->Unsubscribe(child.source.get());
            }
        }
    }
    // Comes after the loop above, which needs the sources to unsubscribe them.
    children_.clear();
    device_ = nullptr;
    regionDevices_ = nullptr;
    TBaseAudioSource::BeforeDestruction();
}

TTimeValue TContainerAudioSource::GetDuration() {
    ReadScope<IUpdateObject> scope(*this);
    return total_;
}

// The child's position counts from the start of its own source, so its cue in is taken off. With
// an offset of 180 s, a cue in of 2 s and the source at 12 s, the result is 190 s.
TTimeValue TContainerAudioSource::GetPosition() {
    ReadScope<IUpdateObject> scope(*this);
    const TChild& child = children_[static_cast<std::size_t>(current_)];
    // Without a source the place is the position waiting for it, or the start of the child's
    // stretch when none is waiting.
    if (!child.source) {
        return child.offset + (pending_ ? pendingPosition_ - child.cues.cueIn : TTimeValue{0});
    }
    return child.offset + child.source->GetPosition() - child.cues.cueIn;
}

// Takes the last child whose offset is not beyond the position, so where two children overlap the
// later one wins. With offsets 0, 100 and 250 s and a cue in of 3 s on the second child, 120 s
// gives index 1 and child position 23 s. Positions before the second offset give the first child,
// those past the last offset the last one.
int TContainerAudioSource::FindChild(TTimeValue position, TTimeValue& childPosition) const {
    std::size_t index = 1;
    while (index < children_.size() && children_[index].offset <= position) {
        ++index;
    }
    --index;
    const TChild& child = children_[index];
    childPosition = position - child.offset + child.cues.cueIn;
    return static_cast<int>(index);
}

void TContainerAudioSource::SetPosition(TTimeValue iValue) {
    // Under the lock: the children's messages move the current child on the dispatcher's
    // thread meanwhile.
    bool prepare = false;
    UpdateScope update(*this);
    if (iValue.count() >= 0 && iValue < total_) {
        TTimeValue childPosition{0};
        const int index = FindChild(iValue, childPosition);
        if (index != current_) {
            if (Playing() && children_[static_cast<std::size_t>(current_)].source) {
                children_[static_cast<std::size_t>(current_)].source->Stop();
            }
            current_ = index;
            // Needed even when the new child has its source, because the one after it may not be
            // built.
            prepare = true;
        }
        if (ICueableAudioSource* source = children_[static_cast<std::size_t>(current_)].source.get()) {
            // A position that still waited for a build is replaced by this one and must not be
            // applied later.
            pending_ = false;
            source->SetPosition(childPosition);
            if (Playing() && !source->GetIsPlaying()) {
                source->Start();
            }
        } else {
            // Built by the builder, where no caller's lock is held, and placed there (and
            // started, while playing) on the dispatcher's thread once back.
            pending_ = true;
            pendingPosition_ = childPosition;
        }
    }
    update.End();
    if (prepare) {
        RequestPrepare();
    }
}

std::string TContainerAudioSource::GetDynamicTitle() {
    int current = 0;
    {
        ReadScope<IUpdateObject> scope(*this);
        current = current_;
    }
    // The item is read without the source's lock; the children never change once built.
    if (current < 0 || current >= static_cast<int>(children_.size())) {
        return {};
    }
    return children_[static_cast<std::size_t>(current)].item->GetTitle();
}

void TContainerAudioSource::SetOptions(TAudioSourceOptions iValue) {
    UpdateScope update(*this);
    TBaseAudioSource::SetOptions(iValue);
    // Children without a source get the options when they are built again: TakeWanted reads them
    // from the container.
    for (const TChild& child : children_) {
        if (child.source) {
            child.source->SetOptions(iValue);
        }
    }
    update.End();
}

bool TContainerAudioSource::CanChangeDevice(const Ref<IAudioDevice>& iDevice) {
    ReadScope<IUpdateObject> scope(*this);
    // One refusal is enough for a no. Children without a source are not asked.
    for (const TChild& child : children_) {
        if (child.source && !child.source->CanChangeDevice(iDevice)) {
            return false;
        }
    }
    return true;
}

void TContainerAudioSource::ChangeDevice(const Ref<IAudioDevice>& iDevice) {
    UpdateScope update(*this);
    for (const TChild& child : children_) {
        if (child.source) {
            child.source->ChangeDevice(iDevice);
        }
    }
    // Children built later play there too.
    device_ = iDevice;
    update.End();
}

void TContainerAudioSource::DoStart() {
    // A current child not built yet starts once it is.
    if (const auto& source = children_[static_cast<std::size_t>(current_)].source) {
        source->Start();
    }
    // A fade from an earlier run would otherwise still keep ProcessMessage from moving on to the
    // next child.
    fading_ = false;
}

void TContainerAudioSource::DoPause() {
    if (const auto& source = children_[static_cast<std::size_t>(current_)].source) {
        source->Pause();
    }
}

void TContainerAudioSource::DoStop() {
    // Goes through all children and not just the current one, since an earlier child may still be
    // fading out under it.
    for (const TChild& child : children_) {
        if (child.source) {
            child.source->Stop();
        }
    }
    current_ = 0;
    pending_ = false;
    // The second child may have been let go: it is built again before it can come next.
    RequestPrepare();
}

void TContainerAudioSource::DoFadeOut(TTimeValue duration) {
    // From here on ProcessMessage takes the end of the current child's fade as the end of the
    // container's fade, and starts no further child.
    fading_ = true;
    if (const auto& source = children_[static_cast<std::size_t>(current_)].source) {
        source->FadeOut(duration);
    } else {
        // Nothing sounds yet that could fade.
        SignalEndOfFade();
    }
}

// A child without a fade duration of its own uses the container's: 0 s with an inner fade of 2 s
// gives 2 s.
TTimeValue TContainerAudioSource::FadeLength(const TChild& child) const {
    return child.cues.fadeDuration.count() > 0 ? child.cues.fadeDuration : innerFadeDuration_;
}

// Moves on by one child and does nothing on the last one. The callers check that the container is
// playing and not fading, and that the message came from the current child.
void TContainerAudioSource::Advance() {
    if (current_ >= static_cast<int>(children_.size()) - 1) {
        return;
    }
    TChild& next = children_[static_cast<std::size_t>(current_ + 1)];
    if (!next.source) {
        // A failed child that is being built again is still waited for, as the new try may
        // succeed.
        if (next.failed && !next.building) {
            // It could not be built (its failure went to the log): the container ends here.
            SignalEOF();
            return;
        }
        // Still to be built (the handler that called this asks the builder): it takes its
        // place and starts once it is.
        ++current_;
        // current_ already points at the missing child, so when the builder's result arrives,
        // PlaceAndRelease or ChildFailed sees that the container waits for it.
        pending_ = true;
        pendingPosition_ = next.cues.cueIn;
        return;
    }
    ++current_;
    // Placed before the start, since the source may have played before or be fresh from the
    // builder, and so need not stand at its cue in.
    next.source->SetPosition(next.cues.cueIn);
    next.source->Start();
    // The option belongs to the child that begins: it fades out whatever else still sounds, each
    // child with its own fade length.
    if (next.fadeOutAll) {
        for (const TChild& other : children_) {
            if (&other != &next && other.source && other.source->GetIsPlaying()) {
                other.source->FadeOut(FadeLength(other));
            }
        }
    }
}

void TContainerAudioSource::EndedWhileFading() {
    // The fade of the whole container has nothing left to fade: no further child starts.
    SignalEndOfFade();
}

// A child let go has id 0, so it does not match the sender of a message still under way.
int TContainerAudioSource::IndexOfSource(TObjectID sender) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].sourceID == sender) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TContainerAudioSource::ProcessMessage(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    if (type == "LIST_CHANGE" && message->GetSender() == CueData()->GetObjectID()) {
        RebuildCueData();
        return;
    }
    const int index = IndexOfSource(message->GetSender());
    if (index < 0) {
        return;
    }
    const int last = static_cast<int>(children_.size()) - 1;
    // Keeps one child from moving the container on twice. When child 2 passes its start next,
    // child 3 becomes current; the fade out marker of child 2 then just fades it, and its end is
    // ignored.
    const bool currentChild = index == current_;
    // While the whole container fades out, no further child starts.
    const bool mayAdvance = index < last && Playing() && currentChild && !fading_;
    if (type == "AUDIOSOURCE_EOF") {
        if (Playing() && index < last && currentChild) {
            if (fading_) {
                EndedWhileFading();
            } else {
                Advance();
            }
        } else if (index == last && Playing()) {
            SignalEOF();
        }
    } else if (type == "AUDIOSOURCE_ENDOFFADE") {
        // The end of a fade on an earlier child means nothing here, as its successor already
        // plays. For a current child that is not the last, the container waits for another message
        // to move on.
        if (currentChild) {
            if (fading_) {
                SignalEndOfFade();
            } else if (index == last) {
                SignalEOF();
            }
        }
    } else if (type == "AUDIOSOURCE_CUEDATA_MARKER" && message->GetDataCount() > 0) {
        const auto marker = static_cast<TCuePositionType>(message->GetData(0).AsInt64());
        TChild& child = children_[static_cast<std::size_t>(index)];
        if (marker == ptFadeOut) {
            // With the item's fade out at 170 s and its cue out at 175 s the fade takes 5 s. When
            // the fade out does not lie before the cue out, the child's or the container's fade
            // duration is used.
            const TTimeValue length = child.itemFadeOut < child.itemCueOut
                                          ? child.itemCueOut - child.itemFadeOut
                                          : FadeLength(child);
            // The source is present: a child is found by an id that is set together with its
            // source and cleared when the source is let go.
            child.source->FadeOut(length);
            if (mayAdvance) {
                Advance();
            }
        } else if (marker == ptStartNext) {
            if (mayAdvance) {
                Advance();
            }
        } else if (marker == ptCueOut) {
            // Stops the child even when its successor has taken over, but only the current child
            // also moves the container on or ends it.
            child.source->Stop();
            if (Playing() && currentChild) {
                if (index < last && !fading_) {
                    Advance();
                } else if (index < last) {
                    EndedWhileFading();
                } else {
                    SignalEOF();
                }
            }
        }
    } else if (type == "AUDIOSOURCE_CUEDATA_META" && message->GetDataCount() > 0 &&
               message->GetData(0).Is<Ref<IInterface>>()) {
        // A cue item of the container, passed by the child that plays at its position.
        if (Ref<ICueDataItem> item = Query<ICueDataItem>(message->GetData(0).As<Ref<IInterface>>())) {
            // The counterpart of RebuildCueData, which put the item into the child's set wrapped
            // in a TMetaCueDataItem.
            CueDataItemReached(item);
        }
    }
}

// Starts each time from the copy of the item's own cue data and not from the set in use, so items
// of the container that were removed disappear and those that remain are not added twice.
void TContainerAudioSource::RebuildCueData() {
    std::vector<Ref<TCueData>> data;
    for (const TChild& child : children_) {
        auto copy = MakeRef<TCueData>(Instance(), TLockRank::AudioSource);
        copy->Assign(Ref<IBaseList>(child.itemCueData));
        data.push_back(copy);
    }
    Ref<ICueData> own = CueData();
    for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(own))) {
        Ref<ICueDataItem> item = Query<ICueDataItem>(entry);
        if (!item) {
            continue;
        }
        TTimeValue childPosition{0};
        // The same conversion as for SetPosition: an item at 120 s, in a child with offset 100 s
        // and cue in 3 s, goes to 23 s on that child. An item beyond the end lands on the last
        // child.
        const int index = FindChild(item->GetPosition(), childPosition);
        data[static_cast<std::size_t>(index)]->Add(
            Ref<IInterface>(MakeRef<TMetaCueDataItem>(Instance(), item, childPosition)));
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        // Replaces the set instead of changing it, because the builder may hold a copy of the
        // child that refers to the old one. It is stored without a source too, for the next build
        // to pick up.
        children_[i].cueData = Ref<ICueData>(data[i]);
        if (children_[i].source) {
            children_[i].source->SetCueData(children_[i].cueData);
        }
    }
}

} // namespace ondavera
