/*
 * Plays cue-aware audio through the oa layer: a constructor opens a stream at its mixer's rate,
 * AfterConstruction hooks up the end sync, the cue syncs and the device listener, and
 * BeforeDestruction takes them down again. Events travel one way, from a sync callback to a
 * message on the source's queue to ProcessMessage, which signals the end, the end of a fade or a
 * reached cue. Direct sources sit in their device's mixer from construction and start or stop by
 * resume and pause, while mixed sources join a mixer to play and leave it to fall silent. Time
 * values count 100 ns units and the layer counts frames, so positions are converted on the way in
 * and out.
 */
#include "audio/sources/bass_source.h"

#include "core/instance/instance_data.h"
#include "core/instance/module.h"
#include "audio/layer/mixer.h"
#include "core/lists/stream.h"
#include "core/object/message_queue.h"
#include "core/text/range_errors.h"
#include "core/object/message.h"
#include "core/object/message_dispatcher.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/utils.h"
#include "playlist/items/envelope.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace ondavera {

namespace {

// Ties a cue item to the sync that watches it. A sync of 0 means that none is set, and position is
// the item position last handled by UpdateSyncs, so unchanged items can be skipped.
class TBassCueDataItemMetadata final : public TBaseListItemMetadata {
public:
    oa::SyncId sync = 0;
    // Starts at -1 so that an item at position 0 still counts as changed on the first pass.
    TTimeValue position{-1};
};

// The layer reads a stream object through this, on its decoder worker.
class TOndaveraByteSource final : public oa::ByteSource {
public:
    explicit TOndaveraByteSource(Ref<IOndaveraStream> stream) : stream_(std::move(stream)) {}
    std::int64_t read(std::uint8_t* dst, std::int64_t count) override {
        // Capped at 1 << 30 bytes because the stream's Read takes a 32-bit count; a larger request
        // comes back short and the return value tells how much was read.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, 1 << 30));
        return stream_->Read(dst, n);
    }
    std::int64_t length() override { return stream_->GetSize(); }
    // Succeeds only when the stream lands exactly on the requested position; a seek clamped to
    // some other place counts as failed.
    bool seek(std::int64_t pos) override { return stream_->Seek(pos, TSeekOrigin::soBeginning) == pos; }

private:
    Ref<IOndaveraStream> stream_;
};

// Decides whether reaching an item must raise a message. Items that are not markers get a sync at
// any position, 0 included. Markers get one only for the five listed types, and not at position 0.
bool WantsSync(const Ref<ICueDataItem>& item, TTimeValue position) {
    if (auto marker = Query<IMarkerCueDataitem>(item)) {
        if (position.count() == 0) {
            return false;
        }
        switch (marker->GetPositionType()) {
        case ptHookFade:
        case ptHookOut:
        case ptStartNext:
        case ptFadeOut:
        case ptCueOut:
            return true;
        default:
            return false;
        }
    }
    return true;
}

// Thread contract: sync callbacks run on the layer's event thread. They only post a message to
// the source's own queue and take no model, player or playlist lock; the source acts on the
// message on the dispatcher's thread under its own lock. No callback runs once its sync is
// removed, and every sync is removed before the source goes.
oa::SyncFn MakePoster(TBassCallbackInfo info, const char* messageType, bool withHandle) {
    // The info is captured by value, so the callback needs no access to the source itself. The
    // message type is kept as a bare pointer and must outlive the sync, which holds for the string
    // literals passed here.
    return [info, messageType, withHandle](const oa::SyncEvent& event) {
        if (!info.instance) {
            return;
        }
        Ref<IMessageDispatcher> dispatcher = info.instance->GetMessageDispatcher();
        if (!dispatcher) {
            return;
        }
        // Cue messages carry the sync id so that ProcessMessage can find the item through
        // FindItemBySync; end and fade messages need no payload, as their type says it all.
        Ref<IBaseMessage> message = withHandle
                                        ? MakeMessage(messageType, {TVariant(static_cast<std::uint64_t>(event.id))}, 0)
                                        : MakeMessage(messageType, 0);
        dispatcher->PostMessage(info.queue, message);
    };
}

} // namespace

// --- cue data ---

TBassCueData::TBassCueData(IInstanceData* instance) : TCueData(instance, TLockRank::AudioSource) {}

std::unique_ptr<TBaseListItemMetadata> TBassCueData::CreateMetadata() {
    return std::make_unique<TBassCueDataItemMetadata>();
}

// The stream, the mix-time choice and the callback info must be in place before UpdateSyncs, which
// reads all three. Until Bind has run, UpdateSyncs returns at once, so items added earlier get
// their syncs here.
void TBassCueData::Bind(oa::StreamPtr stream, bool mixTime, TBassCallbackInfo info) {
    BeginUpdate();
    stream_ = std::move(stream);
    mixTime_ = mixTime;
    info_ = info;
    UpdateSyncs();
    EndUpdate();
}

void TBassCueData::Unbind() {
    BeginUpdate();
    if (stream_) {
        for (int i = 0; i < GetCount(); ++i) {
            auto* meta = static_cast<TBassCueDataItemMetadata*>(GetMetadata(i));
            if (meta && meta->sync != 0) {
                stream_->removeSync(meta->sync);
                meta->sync = 0;
                // Forgetting the handled position makes a later Bind treat the item as new and set
                // its sync again.
                meta->position = TTimeValue{-1};
            }
        }
    }
    stream_ = nullptr;
    EndUpdate();
}

// The item's metadata holds the only record of its sync id, so the sync is removed while that
// metadata can still be read.
void TBassCueData::BeforeDelete(int index, bool fromClear, bool& allow) {
    auto* meta = static_cast<TBassCueDataItemMetadata*>(GetMetadata(index));
    if (stream_ && meta && meta->sync != 0) {
        stream_->removeSync(meta->sync);
        meta->sync = 0;
    }
    TCueData::BeforeDelete(index, fromClear, allow);
}

// Syncs are brought up to date before the base class passes the change on, so whoever is notified
// finds them matching the new positions.
void TBassCueData::NotifyChanges() {
    UpdateSyncs();
    TCueData::NotifyChanges();
}

// Compares each item's position with the one last handled and touches only those that differ. A
// moved item loses its old sync before it can get a new one, so it never holds two. The caller
// needs no check for an unbound stream, as nothing happens without one.
void TBassCueData::UpdateSyncs() {
    if (!stream_) {
        return;
    }
    const double rate = stream_->info().format.rate;
    for (int i = 0; i < GetCount(); ++i) {
        Ref<ICueDataItem> item = GetItem(i);
        auto* meta = static_cast<TBassCueDataItemMetadata*>(GetMetadata(i));
        if (!item || !meta) {
            continue;
        }
        const TTimeValue position = item->GetPosition();
        if (position == meta->position) {
            continue;
        }
        if (meta->sync != 0) {
            stream_->removeSync(meta->sync);
            meta->sync = 0;
        }
        // Recorded before the WantsSync test, so an item that needs no sync is also skipped on the
        // next pass.
        meta->position = position;
        if (!WantsSync(item, position)) {
            continue;
        }
        oa::SyncSpec spec;
        spec.type = oa::SyncType::Pos;
        // Converts 100 ns units to the nearest frame: 15,000,000 units is 1.5 s, which at 44100 Hz
        // gives frame 66150.
        spec.pos = std::llround(static_cast<double>(position.count()) * rate / 1e7);
        spec.mixTime = mixTime_;
        meta->sync = stream_->setSync(spec, MakePoster(info_, "BASS_CUESYNC", true));
    }
}

// Returns null when no item holds this id, as happens when an item was moved or deleted while its
// message was still queued. The test for 0 in the loop condition matters, since 0 would otherwise
// match the first item without a sync.
Ref<ICueDataItem> TBassCueData::FindItemBySync(oa::SyncId sync) {
    BeginRead();
    Ref<ICueDataItem> found;
    for (int i = 0; i < GetCount() && sync != 0; ++i) {
        auto* meta = static_cast<TBassCueDataItemMetadata*>(GetMetadata(i));
        if (meta && meta->sync == sync) {
            found = GetItem(i);
            break;
        }
    }
    EndRead();
    return found;
}

// --- base source ---

TBaseBassSource::TBaseBassSource(IInstanceData* instance, Ref<IPlaylistItem> item, Ref<IBassManager> manager)
    : TBaseAudioSource(instance, std::move(item)), manager_(std::move(manager)) {
    // Without an instance or a configuration, both members keep the values they were declared
    // with.
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        initialSleep_ = config->ReadInteger(ccBASS, "General", "InitialSleep", 1);
        amplificationEnabled_ = config->ReadOnOff(ccBASS, "General", "Amplification", true);
    }
}

TBaseBassSource::~TBaseBassSource() = default;

// Opens the input so that it decodes at the given rate, which the constructors take from the
// mixer. The stream_ member is assigned last, so a failure throws and leaves it untouched.
void TBaseBassSource::OpenStream(oa::Engine& engine, const TBassSourceInput& input, int rate, bool pitching) {
    oa::StreamFlags flags;
    flags.rate = rate;
    flags.prescan = input.prescan;
    // This preset error is what the caller sees when the input kind is Stream but no stream object
    // was given.
    oa::Result<oa::StreamPtr> stream = oa::Err::IllegalParam;
    switch (input.kind) {
    case TBassSourceInput::TKind::File:
        stream = engine.openFile(input.name, flags);
        break;
    case TBassSourceInput::TKind::Stream:
        if (input.stream) {
            stream = engine.openUser(std::make_unique<TOndaveraByteSource>(input.stream), flags);
        }
        break;
    case TBassSourceInput::TKind::NetworkFile: {
        oa::UrlOptions options;
        if (auto module = Query<IModule>(manager_)) {
            options.userAgent = "Ondavera/" + module->GetVersion();
        }
        stream = engine.openNetworkFile(input.name, flags, options);
        break;
    }
    default:
        // Streams come with the shared HTTP streams.
        stream = oa::Result<oa::StreamPtr>(oa::Err::NoInternet);
        break;
    }
    // A failed open skips this step, so the check below reports the original error.
    if (stream && pitching) {
        // The tempo stream takes the decoding over; the plain stream is dropped with it.
        stream = engine.createTempo(*stream);
    }
    if (!stream) {
        throw EBassAudio(BassErrorText(static_cast<int>(stream.error())));
    }
    stream_ = std::move(*stream);
}

Ref<TCueData> TBaseBassSource::CreateCueData() {
    Ref<TCueData> data(MakeRef<TBassCueData>(Instance()));
    // The cue data is given the source's own lock object to share, rather than guarding its items
    // separately.
    data->SetSharedLock(LockObject());
    return data;
}

// Runs once the derived constructor has opened the stream; CheckOpen throws if it has not. The
// callback info is filled in first because the end sync, the cue syncs and the device listener
// each take a copy of it.
void TBaseBassSource::AfterConstruction() {
    TBaseAudioSource::AfterConstruction();
    callbackInfo_.instance = Instance();
    callbackInfo_.queue = MessageQueue() ? MessageQueue()->GetHandle() : TMessageHandle{};
    CheckOpen();
    oa::SyncSpec end;
    end.type = oa::SyncType::End;
    // MixTimeSyncs is virtual, so the concrete source decides here whether its syncs are mix-time
    // ones; the cue syncs and the fade sync follow the same choice.
    end.mixTime = MixTimeSyncs();
    endSync_ = stream_->setSync(end, Poster("BASS_EOF"));
    if (endSync_ == 0) {
        throw EBassAudio(Format("Cannot set a sync on the stream: %s", BassErrorText(static_cast<int>(oa::Err::NoChannel))));
    }
    if (auto cueData = Ref<TBassCueData>(dynamic_cast<TBassCueData*>(CueData().get()))) {
        cueData->Bind(stream_, MixTimeSyncs(), callbackInfo_);
    }
    ListenToDevice(outputDevice_);
}

// Moves the loss listener to another device. The old listener goes first, so a source has at most
// one. Device 0 gets none, and neither does a source without an instance, which would have no
// dispatcher to post to.
void TBaseBassSource::ListenToDevice(int device) {
    if (deviceListener_ != 0) {
        manager_->RemoveDeviceListener(deviceListener_);
        deviceListener_ = 0;
    }
    outputDevice_ = device;
    if (device == 0 || !callbackInfo_.instance) {
        return;
    }
    // A source whose output went away ends, so that automation goes on without it.
    deviceListener_ = manager_->AddDeviceListener(device, [info = callbackInfo_] {
        if (Ref<IMessageDispatcher> dispatcher = info.instance->GetMessageDispatcher()) {
            dispatcher->PostMessage(info.queue, MakeMessage("BASS_DEVICELOST", 0));
        }
    });
}

void TBaseBassSource::BeforeDestruction() {
    // No sync may fire into a source that is going: every one is removed before anything else.
    if (deviceListener_ != 0) {
        manager_->RemoveDeviceListener(deviceListener_);
        deviceListener_ = 0;
    }
    if (auto cueData = dynamic_cast<TBassCueData*>(CueData().get())) {
        cueData->Unbind();
    }
    if (stream_) {
        for (oa::SyncId* sync : {&endSync_, &fadeSync_}) {
            if (*sync != 0) {
                stream_->removeSync(*sync);
                *sync = 0;
            }
        }
        // The stream leaves the mixer after its syncs are gone, so taking it out cannot raise an
        // end or fade message. mixer_ can be null here.
        if (mixer_) {
            mixer_->remove(stream_);
        }
    }
    // With the instance cleared, a poster made from now on does nothing and ListenToDevice
    // registers no listener.
    callbackInfo_ = {};
    TBaseAudioSource::BeforeDestruction();
}

oa::SyncFn TBaseBassSource::Poster(const char* messageType) const {
    return MakePoster(callbackInfo_, messageType, false);
}

void TBaseBassSource::CheckOpen() const {
    if (!stream_) {
        throw EBassAudio("Source not open.");
    }
}

oa::Frames TBaseBassSource::ToFrames(TTimeValue t) const {
    // For example, 5,000,000 units is 0.5 s, or 24000 frames at 48000 Hz; ToTime turns 24000
    // frames back into 5,000,000. Both read the stream's format without a check, so callers make
    // sure that it is open.
    return std::llround(static_cast<double>(t.count()) * stream_->info().format.rate / 1e7);
}

TTimeValue TBaseBassSource::ToTime(oa::Frames f) const {
    return TTimeValue{std::llround(static_cast<double>(f) * 1e7 / stream_->info().format.rate)};
}

std::uint8_t TBaseBassSource::GetVolume() {
    CheckOpen();
    // Rounded, so that a volume reads back as it was set.
    const long v = std::lround(stream_->volume() * 100.0f);
    // Volume is a percentage in a byte: 100 is the layer's 1.0 and the highest value that fits is
    // 255, or 2.55. Anything outside raises an error instead of wrapping.
    if (v < 0 || v > 255) {
        throw ERangeError("Range check error");
    }
    return static_cast<std::uint8_t>(v);
}

void TBaseBassSource::SetVolume(std::uint8_t iValue) {
    CheckOpen();
    stream_->setVolume(static_cast<float>(iValue) / 100.0f);
}

float TBaseBassSource::GetAmplification() {
    if (!amplificationEnabled_ || !stream_) {
        return 0.0f;
    }
    return GainToDecibel(stream_->gain());
}

void TBaseBassSource::SetAmplification(float iValue) {
    if (!amplificationEnabled_ || !stream_) {
        return;
    }
    // Decibels become a linear factor: 0 dB gives 1.0, 20 dB gives 10 and -20 dB gives 0.1. Values
    // of -999 and below mean silence and give exactly 0.
    stream_->setGain(iValue > -999.0f ? std::pow(10.0f, iValue / 20.0f) : 0.0f);
}

void TBaseBassSource::DoFadeOut(TTimeValue duration) {
    CheckOpen();
    // A fade begun during another replaces its sync, so a single sync is left to report the end.
    if (fadeSync_ != 0) {
        stream_->removeSync(fadeSync_);
    }
    oa::SyncSpec spec;
    spec.type = oa::SyncType::SlideEnd;
    // A one-time sync needs no removal after it fires, which is why ProcessMessage merely zeroes
    // fadeSync_.
    spec.oneTime = true;
    spec.mixTime = MixTimeSyncs();
    fadeSync_ = stream_->setSync(spec, Poster("BASS_ENDOFFADE"));
    if (fadeSync_ == 0) {
        throw EBassAudio(Format("Cannot set a sync on the stream: %s", BassErrorText(static_cast<int>(oa::Err::NoChannel))));
    }
    // There are 10,000 units of 100 ns in a millisecond, so 25,000,000 units becomes a slide of
    // 2500 ms. The sync is already set by now, so even a very short slide cannot end unnoticed.
    const auto ms = static_cast<int>(static_cast<double>(duration.count()) / 1e4);
    stream_->slideVolume(0.0f, ms);
}

void TBaseBassSource::FinishFade() {
    CheckOpen();
    UpdateScope update(*this);
    const oa::Active active = stream_->active();
    if (active == oa::Active::Playing || active == oa::Active::Stalled) {
        // Paused before CancelFade, which puts the volume back to full and would otherwise let the
        // faded sound be heard again. A stream that is neither playing nor stalled is left alone
        // and signals nothing.
        stream_->pause();
        // The fade's own end must not follow this one.
        CancelFade();
        SignalEndOfFade();
    }
    update.End();
}

// Drops the sync before cancelling the slide, so that the cancelled slide posts no end message.
// The volume ends at 1.0 even if no fade was running; a caller that wants silence must set it
// afterwards.
void TBaseBassSource::CancelFade() {
    if (fadeSync_ != 0) {
        stream_->removeSync(fadeSync_);
        fadeSync_ = 0;
    }
    if (stream_->isSliding()) {
        stream_->cancelSlide();
    }
    stream_->setVolume(1.0f);
}

// Acts on the messages posted by the syncs and the device listener, after the base class has had
// its turn. Types not named here fall through without effect.
void TBaseBassSource::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseAudioSource::ProcessMessage(message);
    const std::string& type = message->GetMessageType();
    if (type == "BASS_EOF") {
        SignalEOF();
    } else if (type == "BASS_DEVICELOST") {
        // The module has logged the loss; the source ends as at its end, without waiting for
        // frames that no device plays any more.
        if (stream_) {
            CancelFade();
        }
        SignalEOF();
    } else if (type == "BASS_ENDOFFADE") {
        fadeSync_ = 0;
        SignalEndOfFade();
    } else if (type == "BASS_CUESYNC") {
        if (message->GetDataCount() < 1) {
            return;
        }
        auto sync = static_cast<oa::SyncId>(message->GetData(0).AsInt64());
        if (auto cueData = dynamic_cast<TBassCueData*>(CueData().get())) {
            if (Ref<ICueDataItem> item = cueData->FindItemBySync(sync)) {
                CueDataItemReached(item);
            }
        }
    }
}

// --- cueable source ---

TTimeValue TBaseBassCueableSource::GetDuration() {
    CheckOpen();
    const oa::Frames length = stream_->length();
    // A negative length from the layer is reported as a duration of 0.
    return length < 0 ? TTimeValue{0} : ToTime(length);
}

TTimeValue TBaseBassCueableSource::GetPosition() {
    CheckOpen();
    // In cue mode the stream circles in a short loop, so the fixed cue point is reported instead
    // of the moving position.
    if (GetLocked(cueMode_)) {
        return GetLocked(cuePosition_);
    }
    return ToTime(stream_->heardPosition());
}

void TBaseBassCueableSource::SetPosition(TTimeValue iValue) {
    CheckOpen();
    UpdateScope update(*this);
    // A position set during cue mode is ignored, because a jump would leave the cue loop.
    if (!cueMode_) {
        stream_->setPosition(ToFrames(iValue));
    }
    update.End();
}

void TBaseBassCueableSource::SetVolumeEnvelope(const Ref<IEnvelope>& iValue) {
    if (!envelopeEnabled_ || !stream_) {
        return;
    }
    if (!iValue || iValue->GetCount() == 0) {
        stream_->clearEnvelope();
        return;
    }
    std::vector<oa::EnvNode> nodes;
    nodes.push_back({0, 1.0f});
    for (int i = 0; i < iValue->GetCount(); ++i) {
        const float value = iValue->GetValue(i);
        // Envelope values are decibels and nodes take linear factors: -20 gives 0.1, and -999 or
        // less gives 0.
        nodes.push_back({ToFrames(iValue->GetPosition(i)), value <= -999.0f ? 0.0f : std::pow(10.0f, value / 20.0f)});
    }
    nodes.push_back({std::max<oa::Frames>(stream_->length(), 0), 1.0f});
    stream_->setEnvelope(std::move(nodes));
}

// Repeats a stretch of CueModeLoopLength from the given point and starts it. The flag is raised
// only after DoStart, so if that throws, the source is not left in cue mode. The cue loop takes
// the place of any audio loop on the stream until CueModeOff.
void TBaseBassCueableSource::CueModeOn(TTimeValue iPosition) {
    CheckOpen();
    UpdateScope update(*this);
    cueMode_ = false;
    stream_->setPosition(ToFrames(iPosition));
    cuePosition_ = iPosition;
    stream_->setLoop(ToFrames(iPosition), ToFrames(CueModeLoopLength));
    DoStart();
    cueMode_ = true;
    update.End();
}

void TBaseBassCueableSource::CueModeOff() {
    CheckOpen();
    UpdateScope update(*this);
    stream_->clearLoop();
    cueMode_ = false;
    // Puts back the audio loop, including one that was set or changed during cue mode and only
    // stored then. Playback itself is not stopped here.
    ApplyAudioLoop();
    update.End();
}

void TBaseBassCueableSource::SetAudioLoop(TTimeValue iStart, TTimeValue iEnd) {
    CheckOpen();
    UpdateScope update(*this);
    if (audioLoop_ && audioLoopStart_ == iStart && audioLoopEnd_ == iEnd) {
        // Set again, the stream would decode anew what it has ready.
        update.End();
        return;
    }
    audioLoop_ = true;
    audioLoopStart_ = iStart;
    audioLoopEnd_ = iEnd;
    // The stream has one loop, which cue mode is using; the new bounds wait in the members until
    // CueModeOff applies them.
    if (!cueMode_) {
        ApplyAudioLoop();
    }
    update.End();
}

void TBaseBassCueableSource::ClearAudioLoop() {
    CheckOpen();
    UpdateScope update(*this);
    if (audioLoop_ && !cueMode_) {
        stream_->clearLoop();
    }
    audioLoop_ = false;
    update.End();
}

void TBaseBassCueableSource::ApplyAudioLoop() {
    if (!audioLoop_) {
        return;
    }
    const oa::Frames start = std::max<oa::Frames>(ToFrames(audioLoopStart_), 0);
    // An end at or before the start means no end, marked by -1. From 2 s to 5 s at 44100 Hz, start
    // is 88200, end is 220500 and the length below 132300. Without an end the length is a quarter
    // of the largest frame count, which leaves room to add a start without overflow.
    const oa::Frames end = audioLoopEnd_ > audioLoopStart_ ? ToFrames(audioLoopEnd_) : -1;
    // A loop that runs past the end wraps at the end, wherever that turns out to be.
    const oa::Frames length = end > start ? end - start : std::numeric_limits<oa::Frames>::max() / 4;
    if (stream_->setLoop(start, length) != oa::Err::Ok) {
        // A start beyond the end: the player restarts on the end message instead.
        stream_->clearLoop();
    }
}

// --- direct source ---

TBassCueableSource::TBassCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, int device,
                                       const TBassSourceInput& input, Ref<IPlaylistItem> item)
    : TBassCueableSource(instance, std::move(manager), pair, device, input, std::move(item), false) {}

TBassCueableSource::TBassCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, int device,
                                       const TBassSourceInput& input, Ref<IPlaylistItem> item, bool pitching)
    : TBaseBassCueableSource(instance, std::move(item), std::move(manager)) {
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        envelopeEnabled_ = config->ReadOnOff(ccBASS, "General", "VolumeEnvelope", true);
    }
    // The device is held before its mixer is asked for, and the mixer must be known before
    // OpenStream, which needs its rate.
    deviceHolder_ = Ref<IDeviceLocker>(MakeRef<TBassDeviceLocker>(manager_, device, 0).get());
    mixer_ = manager_->GetDeviceMixer(device);
    if (!mixer_) {
        throw EBassAudio(Format("Cannot use output device %d: error %d", device, static_cast<int>(oa::Err::Init)));
    }
    outputDevice_ = device;
    firstChannel_ = SpeakerPairFirstChannel(pair);
    OpenStream(manager_->GetEngine(), input, mixer_->format().rate, pitching);
    // Joins its device paused, so that a start is heard within one period.
    if (const oa::Err err = mixer_->add(stream_, oa::Placement{firstChannel_}, true); err != oa::Err::Ok) {
        throw EBassAudio(BassErrorText(static_cast<int>(err)));
    }
}

bool TBassCueableSource::CanChangeDevice(const Ref<IAudioDevice>&) {
    return false;
}

// Moves the stream to another output, keeping its playing or paused state. Every check that can
// refuse the device, including the one for an equal sample rate, comes before the stream leaves
// its present mixer.
void TBassCueableSource::ChangeDevice(const Ref<IAudioDevice>& iDevice) {
    Ref<IBassOutput> output = Query<IBassOutput>(iDevice);
    if (!output) {
        throw EBassAudio("ChangeDevice: not supported");
    }
    CheckOpen();
    UpdateScope update(*this);
    const int device = output->GetBassDevice();
    // The new device is held before the old one goes, so a failure leaves the source as it was.
    Ref<IDeviceLocker> holder(MakeRef<TBassDeviceLocker>(manager_, device, 0).get());
    oa::MixerPtr mixer = manager_->GetDeviceMixer(device);
    if (!mixer) {
        throw EBassAudio(Format("Cannot use output device %d: error %d", device, static_cast<int>(oa::Err::Init)));
    }
    if (mixer->format().rate != mixer_->format().rate) {
        // The stream is decoded at its device's rate.
        throw EBassAudio(BassErrorText(static_cast<int>(oa::Err::Format)));
    }
    const int firstChannel = SpeakerPairFirstChannel(output->GetSpeakerPair());
    // With the same mixer and the same first channel there is nothing to move, and the stream
    // plays on without a break.
    if (mixer != mixer_ || firstChannel != firstChannel_) {
        const bool paused = !TBaseAudioSource::GetIsPlaying();
        mixer_->remove(stream_);
        if (const oa::Err err = mixer->add(stream_, oa::Placement{firstChannel}, paused); err != oa::Err::Ok) {
            // Back where it was: it left that mixer a moment ago, so it joins it again.
            mixer_->add(stream_, oa::Placement{firstChannel_}, paused);
            throw EBassAudio(BassErrorText(static_cast<int>(err)));
        }
        mixer_ = std::move(mixer);
        firstChannel_ = firstChannel;
    }
    // The old device's holder is released only now, when the stream no longer plays through it.
    deviceHolder_ = std::move(holder);
    if (device != outputDevice_) {
        ListenToDevice(device);
    }
    update.End();
}

void TBassCueableSource::DoStart() {
    stream_->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TBassCueableSource::DoPause() {
    stream_->pause();
}

void TBassCueableSource::DoStop() {
    // Paused first, since CancelFade restores full volume; then rewound, so the next start plays
    // from the beginning.
    stream_->pause();
    CancelFade();
    stream_->setPosition(0);
}

// --- mixed source ---

TBassMixCueableSource::TBassMixCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair,
                                             Ref<IBassMixer> mixer, const TBassSourceInput& input,
                                             Ref<IPlaylistItem> item)
    : TBassMixCueableSource(instance, std::move(manager), pair, std::move(mixer), input, std::move(item), false) {}

TBassMixCueableSource::TBassMixCueableSource(IInstanceData* instance, Ref<IBassManager> manager, int pair,
                                             Ref<IBassMixer> mixer, const TBassSourceInput& input,
                                             Ref<IPlaylistItem> item, bool pitching)
    : TBaseBassCueableSource(instance, std::move(item), std::move(manager)), bassMixer_(std::move(mixer)) {
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        envelopeEnabled_ = config->ReadOnOff(ccBASS, "General", "VolumeEnvelope", true);
    }
    // The output belongs to the mixer passed in, so the holder is taken for device 0 and the
    // device to listen to comes from the mixer's key. The stream is opened here but not added;
    // DoStart does that.
    deviceHolder_ = Ref<IDeviceLocker>(MakeRef<TBassDeviceLocker>(manager_, 0, 0).get());
    mixer_ = bassMixer_->GetHandle();
    outputDevice_ = bassMixer_->GetDeviceKey();
    firstChannel_ = SpeakerPairFirstChannel(pair);
    OpenStream(manager_->GetEngine(), input, mixer_->format().rate, pitching);
}

// Being in the mixer is what playing means for this source, so the flag answers instead of the
// base class.
bool TBassMixCueableSource::GetIsPlaying() {
    return GetLocked(inMixer_);
}

void TBassMixCueableSource::DoStart() {
    // A second start while playing must not add the stream to the mixer twice. If adding fails,
    // the flag stays false and the source still counts as stopped.
    if (!inMixer_) {
        if (const oa::Err err = mixer_->add(stream_, oa::Placement{firstChannel_}); err != oa::Err::Ok) {
            throw EBassAudio(BassErrorText(static_cast<int>(err)));
        }
    }
    inMixer_ = true;
}

void TBassMixCueableSource::FinishFade() {
    CheckOpen();
    UpdateScope update(*this);
    // Leaving the mixer takes the place of the pause in the base version, and likewise comes
    // before CancelFade brings the volume back. The end of the fade is signalled whatever state
    // the stream was in.
    mixer_->remove(stream_);
    inMixer_ = false;
    CancelFade();
    SignalEndOfFade();
    update.End();
}

// The stream keeps its position while out of the mixer, so a later start goes on from there;
// DoStop also rewinds.
void TBassMixCueableSource::DoPause() {
    mixer_->remove(stream_);
    inMixer_ = false;
}

void TBassMixCueableSource::DoStop() {
    mixer_->remove(stream_);
    inMixer_ = false;
    // As a direct source does: a stop ends a running fade without its message, at full volume.
    CancelFade();
    stream_->setPosition(0);
}

} // namespace ondavera
