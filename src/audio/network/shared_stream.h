#pragma once

#include "audio/devices/bass_device.h"
#include "audio/layer/stream.h"
#include "core/object/simple_thread.h"
#include "core/object/update_object.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace oa {
class UrlStream;
}

namespace ondavera {

// One network connection shared by every source that plays the same URL: decoded once on its own
// pump thread and pushed into each source's push stream.
class IBassHTTPSharedStream : public virtual IInterface {
public:
    virtual void AddChannel(const oa::StreamPtr& handle) = 0;
    virtual void RemoveChannel(const oa::StreamPtr& handle) = 0;
    virtual std::string GetURL() = 0;
    virtual int GetChannels() = 0;
    virtual int GetSampleRate() = 0;
    virtual bool GetFloat() = 0;
    virtual std::string GetStationName() = 0;
    virtual std::string GetTitle() = 0;
};
ONDAVERA_INTERFACE(IBassHTTPSharedStream, "{523BE8AA-7C0D-43D9-88BA-1E64B345F2B4}")

class TBassHTTPSharedStream final : public TUpdateObject, public virtual IBassHTTPSharedStream {
public:
    // Connects (blocking, within the connection time-out); EBassAudio when the URL cannot be
    // opened. The stream decodes at `rate`, which it keeps across reconnects.
    TBassHTTPSharedStream(IInstanceData* instance, Ref<IBassManager> manager, bool isFloat, std::string url, int rate);
    ~TBassHTTPSharedStream() override;

    void AddChannel(const oa::StreamPtr& handle) override;
    void RemoveChannel(const oa::StreamPtr& handle) override;
    std::string GetURL() override { return url_; }
    int GetChannels() override { return channels_; }
    int GetSampleRate() override { return sampleRate_; }
    bool GetFloat() override { return float_; }
    std::string GetStationName() override;
    std::string GetTitle() override;

    // Any thread: ends a connect or read under way and the pump; the destructor does it too.
    void Stop();
    // Tests: connections made so far, the first one included.
    int Connects() const { return connects_.load(); }
    // Frames a new player gets at once, so that it starts with the pre-buffer the settings ask
    // for ("NetworkBuffer" ms times "NetworkPreBuffer" percent).
    oa::Frames PreBufferFrames() const { return prebuffer_; }
    // Frames each player's push stream holds at most: "NetworkBuffer", at least a second.
    oa::Frames BufferFrames() const { return buffer_; }

private:
    void ReadStreamInfo(oa::UrlStream& url); // pump thread, or construction
    void UpdateTitle(const std::string& metadata);
    void Pump(TSimpleThread::TWorker& worker);
    void Disconnect(); // pump thread
    // The pump's thread, or construction: keeps the last `prebuffer_` frames for new players.
    void Remember(std::span<const float> block); // caller holds the lock
    // Pump thread: waits while every player holds a full buffer (or, with none, while the pump
    // is ahead of the clock by the pre-buffer); false once told to stop.
    bool Pace(TSimpleThread::TWorker& worker);

    Ref<IBassManager> manager_;
    std::string url_;
    std::unique_ptr<oa::UrlStream> decoder_; // touched by the pump thread only, once it runs
    oa::SyncId metaSync_ = 0;
    int channels_ = 2;
    int sampleRate_ = 44100;
    bool float_ = false;
    std::unique_ptr<TSimpleThread> pumpThread_;
    std::string stationName_;
    std::string streamTitle_;
    std::atomic<bool> stopping_{false};
    std::shared_ptr<std::atomic<bool>> cancel_;
    Ref<IDeviceLocker> deviceHolder_;
    std::vector<oa::StreamPtr> pushStreams_;
    std::string statusText_;
    std::atomic<int> connects_{0};
    oa::Frames buffer_ = 0;
    oa::Frames prebuffer_ = 0;
    int updatePeriodMs_ = 100;
    std::vector<float> history_; // ring of prebuffer_ frames; under the lock
    std::size_t historyAt_ = 0;    // next sample written
    std::size_t historyCount_ = 0; // samples held
    // Frames pumped since the clock was last reset, and when that was (paces with no player).
    oa::Frames paced_ = 0;
    std::chrono::steady_clock::time_point pacedSince_{};
};

// A source's hold on a shared stream. The process-wide list hands out a stream only while it has
// holders, and forgets it under the same lock that counts the last one out, so no lookup can
// return a stream that is going.
class TSharedStreamLease {
public:
    ~TSharedStreamLease();
    TSharedStreamLease(const TSharedStreamLease&) = delete;
    TSharedStreamLease& operator=(const TSharedStreamLease&) = delete;
    IBassHTTPSharedStream& operator*() const { return *stream_; }
    IBassHTTPSharedStream* operator->() const { return stream_.get(); }
    const Ref<TBassHTTPSharedStream>& Get() const { return stream_; }

private:
    friend std::unique_ptr<TSharedStreamLease> GetSharedStream(IInstanceData*, const Ref<IBassManager>&,
                                                               const std::string&, bool, int);
    explicit TSharedStreamLease(Ref<TBassHTTPSharedStream> stream) : stream_(std::move(stream)) {}
    Ref<TBassHTTPSharedStream> stream_;
};

// The live shared stream of this URL (compared exactly) at this rate, or a new one.
std::unique_ptr<TSharedStreamLease> GetSharedStream(IInstanceData* instance, const Ref<IBassManager>& manager,
                                                    const std::string& url, bool isFloat, int rate);

} // namespace ondavera
