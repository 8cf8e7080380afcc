/*
 * Feeds a two-channel mix to an external encoding program and on to a streaming server. Sources
 * from Build() and the live recording play into the mixer that EnsureMixer() creates at first
 * need, driven by a sound device or by a clock. Connect() and Disconnect() set the state wanted,
 * while one thread in ConnectLoop() makes the attempts, watches the connection and renews it.
 * State, encoder and attempt number are shared under the update lock; the thread sleeps on a
 * second lock with a wake counter. Encoders are started and destroyed outside the update lock.
 */
#include "audio/streaming/streaming_encoder.h"

#include "audio/layer/mixer.h"
#include "audio/network/url_source.h"
#include "audio/sources/bass_source.h"
#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/message_queue.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/placeholders.h"
#include "core/text/range_errors.h"
#include "playlist/items/playlist_item.h"

#include <pthread.h>

namespace ondavera {

namespace {
const std::string Category = "encoder";
// The longest handshake with a server before the attempt counts as failed.
constexpr auto HandshakeTimeout = std::chrono::seconds(10);
} // namespace

// Both programs read raw audio, which carries no rate of its own, so the rate in the arguments and
// `rate`, which becomes the encoder's output rate, must agree. Format 1 fixes both at 44100 and
// ignores iSampleRate; any other format uses iSampleRate for both. At 128 kbps and 48000 Hz,
// format 1 gives "-R 44100 -b 128" and rate 44100, format 0 gives "-s 48000 -b 128" and rate
// 48000.
TEncoderCommand EncoderCommand(std::uint8_t iFormat, int iBitrate, int iSampleRate) {
    TEncoderCommand c;
    if (iFormat == 1) {
        c.argv = {"oggenc", "-r", "-R", "44100", "-b", std::to_string(iBitrate), "-m", "16", "-"};
        c.contentType = "application/ogg";
        c.rate = 44100;
    } else {
        c.argv = {"lame", "-r", "-s", std::to_string(iSampleRate), "-b", std::to_string(iBitrate), "-"};
        c.contentType = "audio/mpeg";
        c.rate = iSampleRate;
    }
    return c;
}

// Host "radio", port 8000 and mount "live" give "radio:8000/live"; an empty mount drops the slash
// as well, leaving "radio:8000".
std::string EncoderServer(const std::string& iHost, int iPort, const std::string& iMount) {
    return iMount.empty() ? Format("%s:%d", iHost, iPort) : Format("%s:%d/%s", iHost, iPort, iMount);
}

// Sources and messages rank below the logger: the encoder logs under its own lock.
TBassStreamingEncoder::TBassStreamingEncoder(IInstanceData* instance)
    : TUpdateObject(instance, TLockRank::AudioSource) {
    manager_ = GetBassManager(instance);
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        hostname_ = config->ReadString(Category, "Server", "Hostname", "");
        port_ = config->ReadInteger(Category, "Server", "Port", 8000);
        mount_ = config->ReadString(Category, "Server", "Mount", "");
        password_ = config->ReadPassword(Category, "Server", "Password", "");
        title_ = config->ReadString(Category, "Stream", "Title", "");
        url_ = config->ReadString(Category, "Stream", "URL", "");
        genre_ = config->ReadString(Category, "Stream", "Genre", "");
        aim_ = config->ReadString(Category, "Stream", "AIM", "");
        irc_ = config->ReadString(Category, "Stream", "IRC", "");
        icq_ = config->ReadString(Category, "Stream", "ICQ", "");
        description_ = config->ReadString(Category, "Stream", "Description", "");
        logFormat_ = config->ReadString(Category, "Stream", "LogFormat", "%a - %b");
        // Only the exact text "ogg" selects format 1; any other value, misspelt ones included,
        // falls back to 0, the mp3 branch of EncoderCommand().
        format_ = config->ReadString(Category, "Format", "Format", "mp3") == "ogg" ? 1 : 0;
        bitrate_ = config->ReadInteger(Category, "Format", "Bitrate", 128);
        sampleRate_ = config->ReadInteger(Category, "Format", "SampleRate", 44100);
        mode_ = config->ReadString(Category, "Format", "Mode", "stereo") == "mono" ? 0 : 1;
        playbackDevice_ = config->ReadInteger(Category, "Playback", "Device", 1);
        playbackSpeakers_ = config->ReadInteger(Category, "Playback", "Speakers", 0);
        recordDevice_ = config->ReadInteger(Category, "Record", "Device", 0);
        connectDelay_ = config->ReadInteger(Category, "Options", "ConnectDelay", 5);
        reconnectDelay_ = config->ReadInteger(Category, "Options", "ReconnectDelay", 10);
        options_ = ReadEncoderOptions(*config, Category, "Options");
    }
}

TBassStreamingEncoder::~TBassStreamingEncoder() = default;

std::unique_ptr<TMessageQueue> TBassStreamingEncoder::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TBassStreamingEncoder::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    IInstanceData* instance = Instance();
    const TMessageHandle handle = MessageQueue()->GetHandle();
    // The two flags record which subscriptions were really made, so that BeforeDestruction() takes
    // back just those.
    if (Ref<IObservable> observable = Query<IObservable>(Ref<IInterface>(instance))) {
        observable->AddObserver(handle);
        subscribedInstance_ = true;
    }
    if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) {
        logger->AddObserver(handle);
        subscribedLogger_ = true;
    }
}

void TBassStreamingEncoder::BeforeDestruction() {
    // The thread first: it ends at once, whatever delay or handshake it is in.
    {
        // Set under the wait lock: otherwise Pause() could test the flag, miss the change and go
        // to sleep after the notification had passed.
        std::lock_guard lock(waitLock_);
        terminate_ = true;
    }
    // The notification reaches a thread sleeping in Pause(); one inside castInit() is given this
    // flag instead.
    cancelAttempt_.store(true, std::memory_order_release);
    waitCv_.notify_all();
    // There is no thread before the first Connect(). The join precedes the rest of the teardown
    // because the loop uses encoder_ and mixer_.
    if (connectThread_.joinable()) {
        connectThread_.join();
    }
    std::unique_ptr<oa::Encoder> encoder;
    {
        UpdateScope update(*this);
        // Moved out under the lock, then destroyed after it, as in Disconnect().
        encoder = std::move(encoder_);
        update.End();
    }
    encoder.reset();
    IInstanceData* instance = Instance();
    if (MessageQueue()) {
        const TMessageHandle handle = MessageQueue()->GetHandle();
        if (Ref<ILogger> logger = subscribedLogger_ && instance ? instance->GetLogger() : nullptr) {
            logger->RemoveObserver(handle);
        }
        if (Ref<IObservable> observable =
                subscribedInstance_ ? Query<IObservable>(Ref<IInterface>(instance)) : nullptr) {
            observable->RemoveObserver(handle);
        }
    }
    // The mixer is taken apart from the outside in: the recording leaves it before its input is
    // destroyed, the clock stops before it is detached, and the mixer is released only once
    // nothing pulls from it. The device lock goes last, as the mixer was playing on that device.
    if (record_ && mixer_) {
        mixer_->remove(record_->stream());
    }
    record_.reset();
    if (pull_) {
        pull_->stop();
    }
    if (mixer_ && outputAttached_) {
        if (oa::OutputDevice* output = manager_->GetOutput(playbackDevice_)) {
            output->detach(mixer_);
        }
    }
    if (pull_ && mixer_) {
        pull_->detach(mixer_);
    }
    pull_.reset();
    mixer_.reset();
    deviceLock_ = nullptr;
    TUpdateObject::BeforeDestruction();
}

void TBassStreamingEncoder::Log(TLogCategory category, const std::string& text) {
    if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) {
        logger->SystemLog(category, text);
    }
}

void TBassStreamingEncoder::SetState(TEncoderState state) {
    // Setting the same state again raises no flag and so causes no notification.
    if (state_ != state) {
        state_ = state;
        AddChangeFlags(1u);
    }
}

// State, live feed and local output all raise the same flag, so the message says only that
// something changed; observers have to read the new values themselves.
void TBassStreamingEncoder::NotifyChanges() {
    if (ChangeFlags() != 0) {
        Notify("ENCODER_CHANGE");
    }
}

// Called under the update lock. mixer_ is assigned only after its output is attached, so a
// non-null mixer_ means the setup succeeded, and a failed call leaves it null for the next call to
// try again from the start.
void TBassStreamingEncoder::EnsureMixer() {
    if (mixer_) {
        return;
    }
    if (playbackSpeakers_ < 0 || playbackSpeakers_ > MaxSpeakerPair) {
        throw ERangeError("Range check error");
    }
    deviceLock_ = Ref<IDeviceLocker>(MakeRef<TBassDeviceLocker>(manager_, playbackDevice_, 0).get());
    const int rate = manager_->GetSampleRate(playbackDevice_);
    oa::Engine& engine = manager_->GetEngine();
    // Gives the device back before throwing, so that a failed setup does not keep it locked.
    auto fail = [&](oa::Err e) {
        deviceLock_ = nullptr;
        throw EBassAudio(Format(Translate("Cannot create the mixer of sound device %d, speakers %d: %s"), playbackDevice_,
                                playbackSpeakers_,
                                BassErrorText(static_cast<int>(e),
                                              Format("sound device %d at %d Hz", playbackDevice_, rate))));
    };
    auto mixer = engine.createMixer({rate, 2});
    if (!mixer) {
        fail(mixer.error());
    }
    if (playbackDevice_ != 0) {
        oa::OutputDevice* output = manager_->GetOutput(playbackDevice_);
        // The configured number is a speaker pair, while attach() wants the pair's first channel.
        // A device without an output counts as an initialisation error.
        const oa::Err e = output ? output->attach(*mixer, SpeakerPairFirstChannel(playbackSpeakers_)) : oa::Err::Init;
        if (e != oa::Err::Ok) {
            fail(e);
        }
        // Remembered for BeforeDestruction(), which must detach from the device only what was
        // attached here.
        outputAttached_ = true;
    } else {
        // No local output: a clock pulls the mix at the pace a sound card would.
        oa::NullConfig config;
        config.format = {rate, 2};
        // A fiftieth of a second per period: at 44100 Hz that is 882 frames, or 20 ms.
        config.periodFrames = rate / 50;
        auto pull = oa::NullOutput::create(engine, config);
        if (!pull) {
            fail(pull.error());
        }
        pull_ = std::move(*pull);
        if (const oa::Err e = pull_->attach(*mixer, 0); e != oa::Err::Ok) {
            pull_.reset();
            fail(e);
        }
        pull_->start();
    }
    mixer_ = std::move(*mixer);
    // SetLocalOutput() may have been called before there was a mixer; its choice is applied now.
    if (!localOutput_) {
        mixer_->setOutputVolume(0.0f);
    }
}

// Creates the mixer if need be, so asking for the handle can open the device and can throw. The
// result is copied before the update ends.
oa::MixerPtr TBassStreamingEncoder::GetHandle() {
    UpdateScope update(*this);
    EnsureMixer();
    oa::MixerPtr mixer = mixer_;
    update.End();
    return mixer;
}

std::string TBassStreamingEncoder::GetDisplayName() {
    return Translate("Encoder");
}

// The encoder passes itself as the mixer of the new source. The pair is 0 because EnsureMixer()
// has already placed the whole mix on the configured speakers. Device options are not consulted
// here, so these sources come without tempo and pitch.
Ref<IAudioSource> TBassStreamingEncoder::Build(const Ref<IPlaylistItem>& item, const TBassSourceInput& input) {
    if (input.kind == TBassSourceInput::TKind::URL) {
        return Ref<IAudioSource>(MakeRef<TBassMixURLSource>(Instance(), manager_, 0,
                                                            Ref<IBassMixer>(static_cast<IBassMixer*>(this)),
                                                            input.name, item)
                                     .get());
    }
    return Ref<IAudioSource>(MakeRef<TBassMixCueableSource>(Instance(), manager_, 0,
                                                            Ref<IBassMixer>(static_cast<IBassMixer*>(this)), input,
                                                            item)
                                 .get());
}

Ref<IAudioSource> TBassStreamingEncoder::BuildFileSource(const Ref<IPlaylistItem>& iItem,
                                                         const std::string& iFilename) {
    return Build(iItem, TBassSourceInput::File(iFilename));
}

Ref<IAudioSource> TBassStreamingEncoder::BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem,
                                                                const std::string& iURL) {
    return Build(iItem, TBassSourceInput::NetworkFile(iURL));
}

Ref<IAudioSource> TBassStreamingEncoder::BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) {
    return Build(iItem, TBassSourceInput::URL(iURL));
}

Ref<IAudioSource> TBassStreamingEncoder::BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                                           const Ref<IOndaveraStream>& iStream) {
    return Build(iItem, TBassSourceInput::Stream(iStream));
}

bool TBassStreamingEncoder::GetLiveFeed() {
    BeginRead();
    // The recording input exists just while the live feed is on, so the pointer doubles as the
    // switch's state.
    const bool on = record_ != nullptr;
    EndRead();
    return on;
}

void TBassStreamingEncoder::SetLiveFeed(bool iValue) {
    // Declared ahead of the update scope and filled when the feed is switched off, so the input
    // outlives the locked section.
    std::unique_ptr<oa::RecordInput> stopped;
    UpdateScope update(*this);
    EnsureMixer();
    if (iValue && !record_) {
        // Recorded at the mixer's rate: the mixer plays its channels without resampling.
        auto fail = [](oa::Err e) {
            throw EBassAudio(Format("Cannot start the recording device: %s", BassErrorText(static_cast<int>(e))));
        };
        auto input = manager_->OpenRecord(recordDevice_, mixer_->format());
        if (!input) {
            fail(input.error());
        }
        // In the mixer before the first frame arrives, so nothing recorded waits to be heard.
        if (const oa::Err e = mixer_->add((*input)->stream()); e != oa::Err::Ok) {
            fail(e);
        }
        (*input)->start();
        // Stored only after the input is in the mixer and started; if an earlier step throws,
        // record_ stays null and the feed still reads as off.
        record_ = std::move(*input);
        AddChangeFlags(1u);
    } else if (!iValue && record_) {
        // Out of the mixer first, while record_ still owns the stream.
        mixer_->remove(record_->stream());
        stopped = std::move(record_);
        AddChangeFlags(1u);
    }
    update.End();
    // The input's thread ends without the lock.
    stopped.reset();
}

bool TBassStreamingEncoder::GetLocalOutput() {
    return GetLocked(localOutput_);
}

void TBassStreamingEncoder::SetLocalOutput(bool iValue) {
    UpdateScope update(*this);
    if (iValue != localOutput_) {
        localOutput_ = iValue;
        // Without a mixer the value is only remembered, and EnsureMixer() applies it later. Muting
        // changes the mixer's output volume and leaves the mixer running.
        if (mixer_) {
            mixer_->setOutputVolume(iValue ? 1.0f : 0.0f);
        }
        AddChangeFlags(1u);
    }
    update.End();
}

TEncoderState TBassStreamingEncoder::GetState() {
    return GetLocked(state_);
}

std::uint32_t TBassStreamingEncoder::GetLevel() {
    BeginRead();
    // encoder_ is set only once a connection stands, so the level reads 0 while disconnected and
    // also during a handshake.
    const std::uint32_t level = encoder_ ? encoder_->level() : 0;
    EndRead();
    return level;
}

std::uint64_t TBassStreamingEncoder::DroppedFrames() {
    BeginRead();
    // The count belongs to the current encoder: it is 0 without one, and a reconnection brings a
    // new encoder with its own count.
    const std::uint64_t dropped = encoder_ ? encoder_->droppedFrames() : 0;
    EndRead();
    return dropped;
}

// The counter makes a wake last: a thread that noted the old value and is not yet asleep still
// finds it changed when it reaches Pause().
void TBassStreamingEncoder::Wake() {
    {
        std::lock_guard lock(waitLock_);
        ++wakeSeq_;
    }
    waitCv_.notify_all();
}

std::uint64_t TBassStreamingEncoder::WakeSeq() {
    std::lock_guard lock(waitLock_);
    return wakeSeq_;
}

// Sleeps until the time is up, a wake arrives or the object is being destroyed; false means the
// thread must end. `seen` is the counter noted before the update lock was released. If it was 4
// and a Connect() has since made it 5, the wait returns at once. A negative time counts as 0.
bool TBassStreamingEncoder::Pause(int seconds, std::uint64_t seen) {
    std::unique_lock lock(waitLock_);
    waitCv_.wait_for(lock, std::chrono::seconds(std::max(seconds, 0)),
                     [&] { return terminate_ || wakeSeq_ != seen; });
    return !terminate_;
}

void TBassStreamingEncoder::Connect() {
    UpdateScope update(*this);
    // Done in every state, and before the state changes: if the mixer cannot be created, the
    // exception leaves the encoder disconnected.
    EnsureMixer();
    if (state_ == esDisconnected) {
        Log(lcInfo, Translate("Encoder connecting..."));
        SetState(esConnecting);
        // An attempt given up by a Disconnect stays given up: the next attempt clears the flag.
        if (!connectThread_.joinable()) {
            connectThread_ = std::thread([this] { ConnectLoop(); });
            pthread_setname_np(connectThread_.native_handle(), "EncoderConnect");
        } else {
            Wake();
        }
    }
    update.End();
}

void TBassStreamingEncoder::Disconnect() {
    std::unique_ptr<oa::Encoder> encoder;
    UpdateScope update(*this);
    if (state_ == esConnected || state_ == esConnecting) {
        // Null while an attempt is still running, since the new encoder then belongs to
        // ConnectLoop() alone; the steps below deal with that case.
        encoder = std::move(encoder_);
        // An attempt under way gives up its handshake and does not take the connection.
        ++attempt_;
        cancelAttempt_.store(true, std::memory_order_release);
        SetState(esDisconnected);
    }
    update.End();
    // Stopped without the lock: the program takes a moment to end.
    encoder.reset();
}

// Each pass does one of three things under the update lock: it drops a dead connection, idles, or
// copies the settings for an attempt. A connection that stands is looked at again every
// connectDelay_ seconds, and a failed attempt is repeated after the same delay because the state
// stays esConnecting. Only a lost connection waits reconnectDelay_ instead.
void TBassStreamingEncoder::ConnectLoop() {
    for (;;) {
        {
            std::lock_guard lock(waitLock_);
            if (terminate_) {
                return;
            }
        }
        int delay = 0;
        std::unique_ptr<oa::Encoder> lost;
        BeginUpdate();
        delay = connectDelay_;
        // The encoder is no longer active although nobody called Disconnect(). Going back to
        // esConnecting makes the pass after the pause try again.
        if (state_ == esConnected && encoder_ && !encoder_->isActive()) {
            lost = std::move(encoder_);
            SetState(esConnecting);
            Log(lcError, Format(Translate("Lost encoder connection: error code %d. Reconnect in %d seconds."), 0,
                                reconnectDelay_));
            delay = reconnectDelay_;
            // Read under the lock that Connect wakes under: a wake from here on is not missed.
            const std::uint64_t seen = WakeSeq();
            EndUpdate();
            // Destroyed after the lock is released, and before the pause, so the old encoder is
            // gone by the time a new one starts.
            lost.reset();
            if (!Pause(delay, seen)) {
                return;
            }
            continue;
        }
        // Either disconnected, with nothing to do, or connected and well. A Connect() during the
        // pause cuts it short through the wake counter.
        if (state_ != esConnecting) {
            const std::uint64_t seen = WakeSeq();
            EndUpdate();
            if (!Pause(delay, seen)) {
                return;
            }
            continue;
        }
        // One attempt, without the lock from here on: the handshake must not hold up the program.
        const TEncoderCommand command = EncoderCommand(format_, bitrate_, sampleRate_);
        oa::CastParams params;
        params.host = hostname_;
        params.port = port_;
        params.mount = mount_;
        params.password = password_;
        params.contentType = command.contentType;
        params.name = title_;
        params.url = url_;
        params.genre = genre_;
        params.description = description_;
        params.irc = irc_;
        params.aim = aim_;
        params.icq = icq_;
        params.kbps = bitrate_;
        params.timeout = HandshakeTimeout;
        oa::MixerPtr mixer = mixer_;
        // Number and flag are taken under the same lock that Disconnect() uses. A Disconnect()
        // before this point has already changed the state; a later one raises the flag again and
        // moves the number on.
        const std::uint64_t attempt = attempt_;
        cancelAttempt_.store(false, std::memory_order_release);
        EndUpdate();

        std::string failure;
        std::string commandLine;
        for (const std::string& word : command.argv) {
            commandLine += (commandLine.empty() ? "" : " ") + word;
        }
        oa::EncoderSpec spec;
        spec.argv = command.argv;
        spec.outRate = command.rate;
        std::unique_ptr<oa::Encoder> encoder;
        auto started = oa::Encoder::start(mixer, spec);
        if (!started) {
            failure = Format(Translate("Error starting encoding process \"%s\": %s"), commandLine,
                             started.detail().empty() ? BassErrorText(static_cast<int>(started.error()))
                                                      : started.detail());
        } else {
            encoder = std::move(*started);
            std::string error;
            if (encoder->castInit(params, cancelAttempt_, error) != oa::Err::Ok) {
                failure = Format(Translate("Error connecting to streaming server: %s"), error);
            } else if (!encoder->isActive()) {
                // The handshake can succeed and the encoder still have ended by now, so a second
                // look is needed before the connection is accepted.
                failure = Format(Translate("Connection dropped by streaming server, other source active? (%s)"),
                                 encoder->errorTail());
            }
        }
        params.password.clear();

        BeginUpdate();
        // The state alone is not enough. If attempt 3 is running, a Disconnect() makes the number
        // 4 and a Connect() sets esConnecting again; the state then fits, but 3 differs from 4 and
        // the outdated encoder is not taken. Its failure, if it had one, is not logged either.
        if (failure.empty() && state_ == esConnecting && attempt == attempt_) {
            encoder_ = std::move(encoder);
            // Sends the title of an item that started before the connection stood.
            encoder_->castSetTitle(currentTitle_);
            SetState(esConnected);
            Log(lcInfo, Translate("Encoder connected"));
        } else if (!failure.empty() && attempt == attempt_) {
            Log(lcError, failure);
        }
        // A Connect after a Disconnect during the attempt wants a fresh attempt now; its wake came
        // before this pause and would be missed.
        const bool again = attempt != attempt_ && state_ == esConnecting;
        const std::uint64_t seen = WakeSeq();
        // A Disconnect during the attempt leaves the new connection unused: it is stopped.
        EndUpdate();
        // Does nothing after a success, as the encoder has moved to encoder_.
        encoder.reset();
        if (!again && !Pause(delay, seen)) {
            return;
        }
    }
}

void TBassStreamingEncoder::ProcessMessage(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    if (type == "INSTANCE_ONAIRCHANGE") {
        // The encoder follows the on-air state only with this option set; a message without data
        // is ignored.
        if (GetLocked(options_).Contains(eoLinkOnAir) && message->GetDataCount() > 0) {
            const TVariant& on = message->GetData(0);
            // The value may come as a bool or as a number, where anything but 0 means on: 1
            // connects, 0 disconnects.
            if (on.Is<bool>() ? on.As<bool>() : on.AsInt64() != 0) {
                Connect();
            } else {
                Disconnect();
            }
        }
    }
}

// ITEM_START is taken out here, ahead of the base class's handling; other messages go on to the
// base.
void TBassStreamingEncoder::HandleMessage(const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() != "ITEM_START") {
        TUpdateObject::HandleMessage(message);
        return;
    }
    // The item is rebuilt and the title expanded before the encoder's lock: a playlist item's
    // lock ranks above it.
    const std::string format = GetLocked(logFormat_);
    // An empty log format turns titles off: the current title then stays as it is.
    if (format.empty() || message->GetDataCount() < 1 || Destroying()) {
        return;
    }
    IInstanceData* instance = Instance();
    std::string title;
    try {
        Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
        Ref<IPlaylistItem> item =
            factory ? factory->CreatePlaylistItemFromXMLString(message->GetData(0).AsString()) : nullptr;
        Ref<IPlaceholderItem> placeholders = Query<IPlaceholderItem>(item);
        title = ExpandPlaceholders(format, placeholders.get(), instance->FakeNow(), TTimeValue(0));
    } catch (const std::exception& e) {
        // An item that cannot be rebuilt or expanded costs only its title: the error is logged and
        // the previous title remains.
        Log(lcError, e.what());
        return;
    }
    UpdateScope update(*this);
    // Kept even without an encoder, because ConnectLoop() sends it as soon as a connection is
    // made.
    currentTitle_ = title;
    if (encoder_) {
        encoder_->castSetTitle(title);
    }
    update.End();
}

} // namespace ondavera
