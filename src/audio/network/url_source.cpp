#include "audio/network/url_source.h"

#include "audio/devices/bass_types.h"
#include "audio/layer/mixer.h"
#include "core/text/format.h"

#include <algorithm>

namespace ondavera {

namespace {
// What a push stream holds between the pump and its decode-ahead, at least: a second of audio.
// Older frames are dropped, so a burst never grows memory or delay.
constexpr int kPushSeconds = 1;
} // namespace

TBaseBassURLSource::TBaseBassURLSource(IInstanceData* instance, Ref<IPlaylistItem> item, Ref<IBassManager> manager)
    : TBaseBassSource(instance, std::move(item), std::move(manager)) {}

TBaseBassURLSource::~TBaseBassURLSource() = default;

void TBaseBassURLSource::OpenChannel(const std::string& url) {
    const int rate = mixer_->format().rate;
    shared_ = GetSharedStream(Instance(), manager_, url, false, rate);
    const int channels = (*shared_)->GetChannels();
    // Room for the network buffer the settings ask for; the pre-buffer arrives at once.
    const oa::Frames capacity = std::max<oa::Frames>(static_cast<oa::Frames>(rate) * kPushSeconds,
                                                     shared_->Get()->BufferFrames() * rate /
                                                         std::max(1, (*shared_)->GetSampleRate()));
    auto push = manager_->GetEngine().createPush(oa::Format{rate, channels}, capacity, "stream");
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
        throw EBassAudio(Format("Cannot use output device %d: error %d", device, static_cast<int>(oa::Err::Init)));
    }
    outputDevice_ = device;
    firstChannel_ = SpeakerPairFirstChannel(pair);
    OpenChannel(url);
}

TBassMixURLSource::TBassMixURLSource(IInstanceData* instance, Ref<IBassManager> manager, int pair,
                                     Ref<IBassMixer> mixer, const std::string& url, Ref<IPlaylistItem> item)
    : TBaseBassURLSource(instance, std::move(item), std::move(manager)), bassMixer_(std::move(mixer)) {
    deviceHolder_ = Ref<IDeviceLocker>(MakeRef<TBassDeviceLocker>(manager_, 0, 0).get());
    mixer_ = bassMixer_->GetHandle();
    outputDevice_ = bassMixer_->GetDeviceKey();
    firstChannel_ = SpeakerPairFirstChannel(pair);
    OpenChannel(url);
}

} // namespace ondavera
