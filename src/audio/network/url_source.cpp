#include "audio/network/url_source.h"

#include "audio/devices/bass_types.h"
#include "audio/layer/mixer.h"
#include "core/text/format.h"

namespace ondavera {

namespace {
// What a push stream holds between the pump and its decode-ahead: a second of audio. Older
// frames are dropped, so a burst never grows memory or delay.
constexpr int kPushSeconds = 1;
} // namespace

TBaseBassURLSource::TBaseBassURLSource(IInstanceData* instance, Ref<IPlaylistItem> item, Ref<IBassManager> manager)
    : TBaseBassSource(instance, std::move(item), std::move(manager)) {}

TBaseBassURLSource::~TBaseBassURLSource() = default;

void TBaseBassURLSource::OpenChannel(const std::string& url) {
    const int rate = mixer_->format().rate;
    shared_ = GetSharedStream(Instance(), manager_, url, false, rate);
    const int channels = (*shared_)->GetChannels();
    auto push = manager_->GetEngine().createPush(oa::Format{rate, channels},
                                                 static_cast<oa::Frames>(rate) * kPushSeconds, "stream");
    if (!push) {
        throw EBassAudio(BassErrorText(static_cast<int>(push.error())));
    }
    stream_ = std::move(push.value());
    stream_->setVolume(0.0f);
    if (const oa::Err err = mixer_->add(stream_, oa::Placement{firstChannel_}); err != oa::Err::Ok) {
        throw EBassAudio(BassErrorText(static_cast<int>(err)));
    }
    (*shared_)->AddChannel(stream_);
}

std::string TBaseBassURLSource::GetDynamicTitle() {
    return shared_ ? (*shared_)->GetTitle() : std::string();
}

void TBaseBassURLSource::BeforeDestruction() {
    if (shared_ && stream_) {
        (*shared_)->RemoveChannel(stream_);
    }
    TBaseBassSource::BeforeDestruction();
    // The last source of a URL ends its connection here, within the connection time-out even
    // while the server hangs.
    shared_.reset();
}

void TBaseBassURLSource::DoStart() {
    stream_->setVolume(1.0f);
}

void TBaseBassURLSource::DoPause() {
    CancelFade();
    stream_->setVolume(0.0f);
}

void TBaseBassURLSource::DoStop() {
    // A stop mid-fade ends the fade without its message; the stream runs on, silent.
    CancelFade();
    stream_->setVolume(0.0f);
}

TBassURLSource::TBassURLSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, int device,
                               const std::string& url, Ref<IPlaylistItem> item)
    : TBaseBassURLSource(instance, std::move(item), std::move(manager)), device_(device) {
    deviceHolder_ = Ref<IDeviceLocker>(MakeRef<TBassDeviceLocker>(manager_, device, 0).get());
    mixer_ = manager_->GetDeviceMixer(device);
    if (!mixer_) {
        throw EBassAudio(Format("BASS_SetDevice: error %d (device %d)", static_cast<int>(oa::Err::Init), device));
    }
    firstChannel_ = SpeakerPairFirstChannel(pair);
    OpenChannel(url);
}

TBassMixURLSource::TBassMixURLSource(IInstanceData* instance, Ref<IBassManager> manager, int pair,
                                     Ref<IBassMixer> mixer, const std::string& url, Ref<IPlaylistItem> item)
    : TBaseBassURLSource(instance, std::move(item), std::move(manager)), bassMixer_(std::move(mixer)) {
    deviceHolder_ = Ref<IDeviceLocker>(MakeRef<TBassDeviceLocker>(manager_, 0, 0).get());
    mixer_ = bassMixer_->GetHandle();
    firstChannel_ = SpeakerPairFirstChannel(pair);
    OpenChannel(url);
}

} // namespace ondavera
