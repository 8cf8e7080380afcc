#pragma once

#include "audio/devices/bass_device.h"
#include "audio/layer/encoder.h"
#include "audio/layer/null_output.h"
#include "audio/layer/record_input.h"
#include "audio/sources/bass_source_builder.h"
#include "audio/streaming/streaming_types.h"
#include "core/object/update_object.h"
#include "core/services/audio_device_intf.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ondavera {

class IBassStreamingEncoder : public virtual IUpdateObject {
public:
    virtual std::string GetHostname() = 0;
    virtual void SetHostname(const std::string& iValue) = 0;
    virtual int GetPort() = 0;
    virtual void SetPort(int iValue) = 0;
    virtual std::string GetMount() = 0;
    virtual void SetMount(const std::string& iValue) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& iValue) = 0;
    virtual std::string GetTitle() = 0;
    virtual void SetTitle(const std::string& iValue) = 0;
    virtual std::string GetURL() = 0;
    virtual void SetURL(const std::string& iValue) = 0;
    virtual std::string GetGenre() = 0;
    virtual void SetGenre(const std::string& iValue) = 0;
    virtual std::string GetIRC() = 0;
    virtual void SetIRC(const std::string& iValue) = 0;
    virtual std::string GetICQ() = 0;
    virtual void SetICQ(const std::string& iValue) = 0;
    virtual std::string GetAIM() = 0;
    virtual void SetAIM(const std::string& iValue) = 0;
    virtual std::string GetDescription() = 0;
    virtual void SetDescription(const std::string& iValue) = 0;
    virtual std::string GetLogFormat() = 0;
    virtual void SetLogFormat(const std::string& iValue) = 0;
    virtual std::uint8_t GetFormat() = 0;
    virtual void SetFormat(std::uint8_t iValue) = 0;
    virtual int GetBitrate() = 0;
    virtual void SetBitrate(int iValue) = 0;
    virtual int GetSampleRate() = 0;
    virtual void SetSampleRate(int iValue) = 0;
    virtual std::uint8_t GetMode() = 0;
    virtual void SetMode(std::uint8_t iValue) = 0;
    virtual int GetRecordDevice() = 0;
    virtual void SetRecordDevice(int iValue) = 0;
    virtual bool GetLiveFeed() = 0;
    virtual void SetLiveFeed(bool iValue) = 0;
    virtual bool GetLocalOutput() = 0;
    virtual void SetLocalOutput(bool iValue) = 0;
    virtual int GetPlaybackDevice() = 0;
    virtual void SetPlaybackDevice(int iValue) = 0;
    virtual int GetPlaybackSpeakers() = 0;
    virtual void SetPlaybackSpeakers(int iValue) = 0;
    virtual int GetConnectDelay() = 0;
    virtual void SetConnectDelay(int iValue) = 0;
    virtual int GetReconnectDelay() = 0;
    virtual void SetReconnectDelay(int iValue) = 0;
    virtual TEncoderOptions GetOptions() = 0;
    virtual void SetOptions(TEncoderOptions iValue) = 0;
    virtual TEncoderState GetState() = 0;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // Left level in the low 16 bits, right in the high ones, 0..32768 each.
    virtual std::uint32_t GetLevel() = 0;
};
ONDAVERA_INTERFACE(IBassStreamingEncoder, "{E761031C-4833-41C7-918A-858FF6194692}")

// The encoder program's command line and content type for a format, bit rate and sample rate,
// as a program's words: "lame -r -s <rate> -b <kbps> -" or "oggenc -r -R 44100 -b <kbps> -m 16 -".
struct TEncoderCommand {
    std::vector<std::string> argv;
    std::string contentType;
    int rate = 44100; // the rate the program is told, which the mix is resampled to
};
TEncoderCommand EncoderCommand(std::uint8_t iFormat, int iBitrate, int iSampleRate);
// "host:port/mount", or "host:port" without a mount point.
std::string EncoderServer(const std::string& iHost, int iPort, const std::string& iMount);

// The output "Encoder": players assigned to it play into its mixer, which plays on a chosen
// device (or, without one, is pulled at the pace of the clock); an encoder program gets the mix
// and its output goes to a Shoutcast or Icecast server. A thread connects, watches the
// connection and reconnects; the stream title follows the items that start on air.
class TBassStreamingEncoder final : public TUpdateObject,
                                    public virtual IBassStreamingEncoder,
                                    public virtual IBassMixer,
                                    public virtual IAudioDevice {
public:
    explicit TBassStreamingEncoder(IInstanceData* instance);
    ~TBassStreamingEncoder() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

#define ONDAVERA_ENCODER_FIELD(Type, Name, field)                                                                     \
    Type Get##Name() override { return GetLocked(field); }                                                            \
    void Set##Name(Type iValue) override { SetLocked(field, iValue, 1u); }
#define ONDAVERA_ENCODER_TEXT(Name, field)                                                                            \
    std::string Get##Name() override { return GetLocked(field); }                                                     \
    void Set##Name(const std::string& iValue) override { SetLocked(field, iValue, 1u); }
    ONDAVERA_ENCODER_TEXT(Hostname, hostname_)
    ONDAVERA_ENCODER_FIELD(int, Port, port_)
    ONDAVERA_ENCODER_TEXT(Mount, mount_)
    ONDAVERA_ENCODER_TEXT(Password, password_)
    ONDAVERA_ENCODER_TEXT(Title, title_)
    ONDAVERA_ENCODER_TEXT(URL, url_)
    ONDAVERA_ENCODER_TEXT(Genre, genre_)
    ONDAVERA_ENCODER_TEXT(IRC, irc_)
    ONDAVERA_ENCODER_TEXT(ICQ, icq_)
    ONDAVERA_ENCODER_TEXT(AIM, aim_)
    ONDAVERA_ENCODER_TEXT(Description, description_)
    ONDAVERA_ENCODER_TEXT(LogFormat, logFormat_)
    ONDAVERA_ENCODER_FIELD(std::uint8_t, Format, format_)
    ONDAVERA_ENCODER_FIELD(int, Bitrate, bitrate_)
    ONDAVERA_ENCODER_FIELD(int, SampleRate, sampleRate_)
    ONDAVERA_ENCODER_FIELD(std::uint8_t, Mode, mode_)
    ONDAVERA_ENCODER_FIELD(int, RecordDevice, recordDevice_)
    ONDAVERA_ENCODER_FIELD(int, PlaybackDevice, playbackDevice_)
    ONDAVERA_ENCODER_FIELD(int, PlaybackSpeakers, playbackSpeakers_)
    ONDAVERA_ENCODER_FIELD(int, ConnectDelay, connectDelay_)
    ONDAVERA_ENCODER_FIELD(int, ReconnectDelay, reconnectDelay_)
    ONDAVERA_ENCODER_FIELD(TEncoderOptions, Options, options_)
#undef ONDAVERA_ENCODER_FIELD
#undef ONDAVERA_ENCODER_TEXT

    bool GetLiveFeed() override;
    void SetLiveFeed(bool iValue) override;
    bool GetLocalOutput() override;
    void SetLocalOutput(bool iValue) override;
    TEncoderState GetState() override;
    void Connect() override;
    void Disconnect() override;
    std::uint32_t GetLevel() override;

    oa::MixerPtr GetHandle() override;

    std::string GetID() override { return "Encoder"; }
    std::string GetDisplayName() override;
    Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) override;
    Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override;
    Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) override;
    Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                        const Ref<IOndaveraStream>& iStream) override;

    // Tests: the current stream title, and the frames the encoder tap had to drop.
    std::string CurrentTitle() { return GetLocked(currentTitle_); }
    std::uint64_t DroppedFrames();

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void NotifyChanges() override;

public:
    void HandleMessage(const Ref<IBaseMessage>& message) override;

private:

private:
    void EnsureMixer(); // under an update
    void SetState(TEncoderState state); // under an update
    void Log(TLogCategory category, const std::string& text);
    void ConnectLoop();
    // Waits up to `seconds`; false when the thread is to end.
    // Waits until woken after `seen` (a WakeSeq read under the update lock) or the time is up.
    bool Pause(int seconds, std::uint64_t seen);
    std::uint64_t WakeSeq();
    void Wake();
    Ref<IAudioSource> Build(const Ref<IPlaylistItem>& item, const TBassSourceInput& input);

    std::string hostname_;
    int port_ = 8000;
    std::string mount_;
    std::string password_;
    std::string title_;
    std::string url_;
    std::string genre_;
    std::string aim_;
    std::string irc_;
    std::string icq_;
    std::string description_;
    std::string logFormat_ = "%a - %b";
    std::uint8_t format_ = 0;
    int bitrate_ = 128;
    int sampleRate_ = 44100;
    std::uint8_t mode_ = 1;
    Ref<IDeviceLocker> deviceLock_;
    oa::MixerPtr mixer_;
    std::unique_ptr<oa::NullOutput> pull_; // the clock that pulls the mixer without a local output
    std::unique_ptr<oa::RecordInput> record_; // the live feed, playing in the mixer while it is on
    std::unique_ptr<oa::Encoder> encoder_;
    TEncoderState state_ = esDisconnected;
    int recordDevice_ = 0;
    Ref<IBassManager> manager_;
    int playbackDevice_ = 1;
    int playbackSpeakers_ = 0;
    bool localOutput_ = true;
    int reconnectDelay_ = 10;
    int connectDelay_ = 5;
    TEncoderOptions options_;
    std::string currentTitle_;
    bool outputAttached_ = false;
    bool subscribedInstance_ = false;
    bool subscribedLogger_ = false;

    // The connect thread: started by the first Connect, it runs until destruction.
    std::thread connectThread_;
    std::mutex waitLock_;
    std::condition_variable waitCv_;
    bool terminate_ = false;      // under waitLock_
    std::uint64_t wakeSeq_ = 0;   // under waitLock_
    std::atomic<bool> cancelAttempt_{false};
    std::uint64_t attempt_ = 0;   // under the object's lock: a Disconnect starts a new one
};

} // namespace ondavera
