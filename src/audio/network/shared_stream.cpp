#include "audio/network/shared_stream.h"

#include "audio/devices/bass_types.h"
#include "audio/layer/engine.h"
#include "audio/layer/push_queue.h"
#include "audio/layer/url_stream.h"
#include "core/instance/instance_data.h"
#include "core/instance/module.h"
#include "core/object/mutex.h"
#include "core/platform/debug_log.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"

#include <algorithm>
#include <mutex>

namespace ondavera {

namespace {

// Frames read from the network per pump pass: small blocks keep every player's queue even.
constexpr oa::Frames kPumpBlock = 4096;
// After a connection ends, the next one waits this long, twice as long after each connection
// that gave little audio, up to the limit: a file served as a stream is not fetched again and
// again, and a station that is down is not hammered.
constexpr int kReconnectDelayMs = 1000;
constexpr int kReconnectDelayLimitMs = 30000;
constexpr auto kConnectTimeout = std::chrono::milliseconds(5000);

struct TSharedStreamList {
    struct TEntry {
        Ref<TBassHTTPSharedStream> stream;
        std::string url;
        int rate;
        int holders;
    };
    TMutex lock{TLockRank::Dispatcher};
    std::vector<TEntry> entries;
};

TSharedStreamList& SharedStreams() {
    static TSharedStreamList list;
    return list;
}

class TListLock {
public:
    explicit TListLock(TMutex& m) : m_(m) { m_.BeginWrite(); }
    ~TListLock() { m_.EndWrite(); }
    TListLock(const TListLock&) = delete;
    TListLock& operator=(const TListLock&) = delete;

private:
    TMutex& m_;
};

bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0) {
            return false;
        }
        for (int k = 1; k <= n; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

// Stations send titles in UTF-8 or, older ones, in Latin-1.
std::string TitleText(const std::string& bytes) {
    if (ValidUtf8(bytes)) {
        return bytes;
    }
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string UserAgent(const Ref<IBassManager>& manager) {
    if (auto module = Query<IModule>(manager)) {
        return "Ondavera/" + module->GetVersion();
    }
    return "Ondavera";
}

} // namespace

TBassHTTPSharedStream::TBassHTTPSharedStream(IInstanceData* instance, Ref<IBassManager> manager, bool isFloat,
                                             std::string url, int rate)
    : TUpdateObject(instance, TLockRank::Logger), manager_(std::move(manager)), url_(std::move(url)),
      float_(isFloat), cancel_(std::make_shared<std::atomic<bool>>(false)) {
    DebugLog("Create");
    deviceHolder_ = Ref<IDeviceLocker>(MakeRef<TBassDeviceLocker>(manager_, 0, 0).get());
    oa::UrlOptions options;
    options.rate = rate;
    options.userAgent = UserAgent(manager_);
    options.timeout = kConnectTimeout;
    options.cancel = cancel_;
    auto opened = manager_->GetEngine().openUrl(url_, options);
    if (!opened) {
        // The layer's text names no URL, so no password reaches a log or a window.
        throw EBassAudio(BassErrorText(static_cast<int>(opened.error())));
    }
    decoder_ = std::move(opened.value());
    connects_.store(1);
    ReadStreamInfo(*decoder_);
    channels_ = decoder_->format().channels;
    sampleRate_ = decoder_->format().rate;

    int bufferMs = 5000;
    int prebufferPercent = 75;
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        bufferMs = std::max(0, config->ReadInteger(ccBASS, "General", "NetworkBuffer", 5000));
        prebufferPercent = std::clamp(config->ReadInteger(ccBASS, "General", "NetworkPreBuffer", 75), 0, 100);
        updatePeriodMs_ = std::clamp(config->ReadInteger(ccBASS, "General", "UpdatePeriod", 100), 5, 500);
    }
    buffer_ = std::max<oa::Frames>(sampleRate_, static_cast<oa::Frames>(sampleRate_) * bufferMs / 1000);
    prebuffer_ = static_cast<oa::Frames>(sampleRate_) * bufferMs / 1000 * prebufferPercent / 100;
    history_.assign(static_cast<std::size_t>(prebuffer_ * channels_), 0.0f);
    // The pre-buffer is read before the first player joins (a station sends a burst at the start,
    // so this is quick); within the connection time-out, as the connect itself.
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    std::vector<float> block(static_cast<std::size_t>(kPumpBlock) * channels_);
    while (historyCount_ < history_.size() && std::chrono::steady_clock::now() < deadline) {
        const oa::Frames n = decoder_->read(block.data(), std::min<oa::Frames>(kPumpBlock, prebuffer_));
        if (n <= 0) {
            break;
        }
        UpdateScope update(*this);
        Remember(std::span<const float>(block.data(), static_cast<std::size_t>(n * channels_)));
        update.End();
    }
    pacedSince_ = std::chrono::steady_clock::now();
    pumpThread_ = std::make_unique<TSimpleThread>(true, [this](TSimpleThread::TWorker& w) { Pump(w); },
                                                  "HTTPSharedStream");
    pumpThread_->Start();
}

TBassHTTPSharedStream::~TBassHTTPSharedStream() {
    Stop();
    pumpThread_.reset();
    decoder_.reset();
    pushStreams_.clear();
}

void TBassHTTPSharedStream::Stop() {
    stopping_.store(true);
    cancel_->store(true);
    if (pumpThread_) {
        pumpThread_->Terminate();
    }
}

void TBassHTTPSharedStream::AddChannel(const oa::StreamPtr& handle) {
    UpdateScope update(*this);
    // A new player starts with the pre-buffer, oldest frames first.
    if (historyCount_ > 0) {
        const std::size_t start = (historyAt_ + history_.size() - historyCount_) % history_.size();
        const std::size_t first = std::min(historyCount_, history_.size() - start);
        handle->put(std::span<const float>(history_.data() + start, first));
        handle->put(std::span<const float>(history_.data(), historyCount_ - first));
    }
    pushStreams_.push_back(handle);
    update.End();
}

void TBassHTTPSharedStream::RemoveChannel(const oa::StreamPtr& handle) {
    UpdateScope update(*this);
    std::erase(pushStreams_, handle);
    update.End();
}

std::string TBassHTTPSharedStream::GetStationName() {
    return GetLocked(stationName_);
}

std::string TBassHTTPSharedStream::GetTitle() {
    BeginRead();
    std::string title = statusText_.empty() ? streamTitle_ : statusText_;
    EndRead();
    return title;
}

void TBassHTTPSharedStream::ReadStreamInfo(oa::UrlStream& url) {
    oa::UrlStream* u = &url;
    metaSync_ = url.setSync(oa::SyncType::Meta, [this, u](const oa::SyncEvent&) { UpdateTitle(u->metadata()); });
    std::string name;
    static constexpr std::string_view kName = "icy-name:";
    for (const std::string& line : url.icyHeaders()) {
        if (line.compare(0, kName.size(), kName) == 0) {
            name = line.substr(kName.size());
            // The decoder gives every header as "name: value".
            if (!name.empty() && name[0] == ' ') {
                name.erase(0, 1);
            }
        }
    }
    {
        UpdateScope update(*this);
        stationName_ = TitleText(name);
        update.End();
    }
    UpdateTitle(url.metadata());
}

void TBassHTTPSharedStream::UpdateTitle(const std::string& metadata) {
    if (stopping_.load()) {
        return;
    }
    // StreamTitle='(.*?)'; : the shortest text between the quotes.
    static constexpr std::string_view kTag = "StreamTitle='";
    const std::size_t start = metadata.find(kTag);
    if (start == std::string::npos) {
        return;
    }
    const std::size_t end = metadata.find("';", start + kTag.size());
    if (end == std::string::npos) {
        return;
    }
    const std::string title = TitleText(metadata.substr(start + kTag.size(), end - start - kTag.size()));
    UpdateScope update(*this);
    streamTitle_ = title;
    update.End();
}

void TBassHTTPSharedStream::Disconnect() {
    // Not under the lock: freeing the decoder waits for a title callback, which takes the lock.
    decoder_.reset();
    metaSync_ = 0;
}

void TBassHTTPSharedStream::Remember(std::span<const float> block) {
    if (history_.empty()) {
        return;
    }
    for (const float v : block.size() > history_.size() ? block.last(history_.size()) : block) {
        history_[historyAt_] = v;
        historyAt_ = (historyAt_ + 1) % history_.size();
    }
    historyCount_ = std::min(history_.size(), historyCount_ + block.size());
}

bool TBassHTTPSharedStream::Pace(TSimpleThread::TWorker& worker) {
    for (;;) {
        if (worker.Terminated() || stopping_.load()) {
            return false;
        }
        bool wait = true;
        bool anyPlayer = false;
        {
            UpdateScope update(*this);
            for (const oa::StreamPtr& s : pushStreams_) {
                if (const auto& queue = s->pushQueue()) {
                    anyPlayer = true;
                    // One player with room is enough: the others drop their oldest frames.
                    if (queue->queued() + kPumpBlock <= queue->capacity()) {
                        wait = false;
                    }
                }
            }
            update.End();
        }
        if (!anyPlayer) {
            // Nobody plays: read at the pace of the clock, the pre-buffer ahead of it.
            const auto elapsed = std::chrono::steady_clock::now() - pacedSince_;
            const auto due = static_cast<oa::Frames>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * sampleRate_ / 1000);
            wait = paced_ > due + prebuffer_;
        } else {
            paced_ = 0;
            pacedSince_ = std::chrono::steady_clock::now();
        }
        if (!wait) {
            return true;
        }
        worker.Wait(updatePeriodMs_);
    }
}

void TBassHTTPSharedStream::Pump(TSimpleThread::TWorker& worker) {
    std::vector<float> buffer(static_cast<std::size_t>(kPumpBlock) * 2);
    std::vector<float> converted(static_cast<std::size_t>(kPumpBlock) * 2);
    int reconnectDelayMs = kReconnectDelayMs;
    oa::Frames connectionFrames = 0;
    while (!worker.Terminated() && !stopping_.load()) {
        if (!decoder_) {
            oa::UrlOptions options;
            // The first connection's rate: a station that comes back at another rate is resampled,
            // so the players' streams keep playing at the right speed.
            options.rate = sampleRate_;
            options.userAgent = UserAgent(manager_);
            options.timeout = kConnectTimeout;
            options.cancel = cancel_;
            auto opened = manager_->GetEngine().openUrl(url_, options);
            if (!opened) {
                worker.Wait(kReconnectDelayMs);
                continue;
            }
            decoder_ = std::move(opened.value());
            connects_.fetch_add(1);
            connectionFrames = 0;
            {
                UpdateScope update(*this);
                statusText_.clear();
                update.End();
            }
            ReadStreamInfo(*decoder_);
            continue;
        }
        if (!Pace(worker)) {
            break;
        }
        const int in = decoder_->format().channels;
        const oa::Frames n = decoder_->read(buffer.data(), kPumpBlock);
        if (n <= 0) {
            Disconnect();
            if (stopping_.load()) {
                break;
            }
            {
                UpdateScope update(*this);
                statusText_ = Translate("Reconnecting...");
                update.End();
            }
            // A connection that gave less than the buffer's worth ended too soon: wait longer.
            reconnectDelayMs = connectionFrames >= buffer_ ? kReconnectDelayMs
                                                           : std::min(reconnectDelayMs * 2, kReconnectDelayLimitMs);
            worker.Wait(reconnectDelayMs);
            continue;
        }
        connectionFrames += n;
        paced_ += n;
        const float* out = buffer.data();
        if (in != channels_) {
            // A station that comes back in mono (or stereo) is fed in the first connection's layout.
            for (oa::Frames f = 0; f < n; ++f) {
                if (channels_ == 2) {
                    converted[2 * f] = converted[2 * f + 1] = buffer[f];
                } else {
                    converted[f] = 0.5f * (buffer[2 * f] + buffer[2 * f + 1]);
                }
            }
            out = converted.data();
        }
        const std::span<const float> block(out, static_cast<std::size_t>(n * channels_));
        UpdateScope update(*this);
        for (const oa::StreamPtr& s : pushStreams_) {
            s->put(block);
        }
        Remember(block);
        update.End();
    }
}

std::unique_ptr<TSharedStreamLease> GetSharedStream(IInstanceData* instance, const Ref<IBassManager>& manager,
                                                    const std::string& url, bool isFloat, int rate) {
    TSharedStreamList& list = SharedStreams();
    {
        TListLock lock(list.lock);
        for (auto& e : list.entries) {
            if (e.url == url && e.rate == rate) {
                ++e.holders;
                return std::unique_ptr<TSharedStreamLease>(new TSharedStreamLease(e.stream));
            }
        }
    }
    // Connecting takes time: not under the list's lock. Two players opening one URL at the same
    // moment may so make two connections.
    Ref<TBassHTTPSharedStream> stream = MakeRef<TBassHTTPSharedStream>(instance, manager, isFloat, url, rate);
    TListLock lock(list.lock);
    list.entries.push_back({stream, url, rate, 1});
    return std::unique_ptr<TSharedStreamLease>(new TSharedStreamLease(stream));
}

TSharedStreamLease::~TSharedStreamLease() {
    TSharedStreamList& list = SharedStreams();
    Ref<TBassHTTPSharedStream> last;
    {
        TListLock lock(list.lock);
        for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
            if (it->stream.get() == stream_.get()) {
                if (--it->holders == 0) {
                    last = std::move(it->stream);
                    list.entries.erase(it);
                }
                break;
            }
        }
    }
    if (last) {
        // Ends the pump at once, even in a connect or read that hangs.
        last->Stop();
    }
    stream_ = nullptr;
    last = nullptr;
}

} // namespace ondavera
