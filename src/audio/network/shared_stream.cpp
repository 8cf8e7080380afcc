#include "audio/network/shared_stream.h"

#include "audio/devices/bass_types.h"
#include "audio/layer/engine.h"
#include "audio/layer/url_stream.h"
#include "core/instance/module.h"
#include "core/object/mutex.h"
#include "core/platform/debug_log.h"
#include "core/platform/translate.h"

#include <algorithm>
#include <mutex>

namespace ondavera {

namespace {

// Frames read from the network per pump pass: small blocks keep every player's queue even.
constexpr oa::Frames kPumpBlock = 4096;
constexpr int kReconnectDelayMs = 1000;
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

void TBassHTTPSharedStream::Pump(TSimpleThread::TWorker& worker) {
    std::vector<float> buffer(static_cast<std::size_t>(kPumpBlock) * 2);
    std::vector<float> converted(static_cast<std::size_t>(kPumpBlock) * 2);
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
            {
                UpdateScope update(*this);
                statusText_.clear();
                update.End();
            }
            ReadStreamInfo(*decoder_);
            continue;
        }
        const int in = decoder_->format().channels;
        const oa::Frames n = decoder_->read(buffer.data(), kPumpBlock);
        if (n <= 0) {
            Disconnect();
            if (stopping_.load()) {
                break;
            }
            UpdateScope update(*this);
            statusText_ = Translate("Reconnecting...");
            update.End();
            continue;
        }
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
