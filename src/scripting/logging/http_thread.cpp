/*
 * Sends single HTTP requests through libcurl and runs them on a bounded set of threads. Execute
 * configures a curl handle, lets the derived class add method and body through Prepare, and turns
 * transfer errors and error statuses into exceptions; Run wraps it for threads and logs the
 * failure instead. THTTPRequestThreads shares its queue, running list and thread table under one
 * mutex, and announces finished requests through one condition variable. An instance must be given
 * to Abandon before it goes, because queued and running requests hold plain pointers to it.
 */
#include "scripting/logging/http_thread.h"

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/debug_log.h"
#include "core/platform/thread_name.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "core/text/secrets.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>

namespace ondavera {

namespace {

void InitCurl() {
    static std::once_flag once;
    // Requests may start on several threads at once; call_once makes the others wait until curl's
    // global setup is complete.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlURL {
    CURLU* url = curl_url();
    ~TCurlURL() { curl_url_cleanup(url); }
    std::string Get(CURLUPart part, unsigned flags = 0) const {
        char* text = nullptr;
        std::string value;
        // A part the address does not have is reported by curl as an error code, so a missing part
        // and an empty one both come back as an empty string.
        if (curl_url_get(url, part, &text, flags) == CURLUE_OK && text) {
            value = text;
        }
        curl_free(text);
        return value;
    }
};

struct TCurl {
    CURL* curl = curl_easy_init();
    ~TCurl() { curl_easy_cleanup(curl); }
};

// Without a write function curl prints the body to standard output. The full byte count must be
// returned, since any other number makes curl fail the transfer.
std::size_t DiscardAnswer(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

void WriteLog(const WeakRef<ILogger>& weakLogger, TLogCategory category, const std::string& text) {
    // Lock keeps the logger alive for the duration of the call; if it is already gone, the text
    // goes to the debug log with its secrets masked.
    if (Ref<ILogger> logger = weakLogger.Lock()) {
        logger->SystemLog(category, text);
    } else {
        DebugLog(MaskSecrets(text));
    }
}

} // namespace

// ---- addresses

TURLParts TURLParts::Parse(const std::string& URL) {
    InitCurl();
    if (URL.find("://") == std::string::npos || URL.starts_with("://")) {
        throw EOndavera(Translate("Protocol field is empty"));
    }
    TCurlURL url;
    const CURLUcode code =
        curl_url_set(url.url, CURLUPART_URL, URL.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (code == CURLUE_NO_HOST || (code == CURLUE_OK && url.Get(CURLUPART_HOST).empty())) {
        throw EOndavera(Translate("Host field is empty"));
    }
    if (code != CURLUE_OK) {
        throw EOndavera(Format("%s: %s", MaskSecrets(URL), curl_url_strerror(code)));
    }
    TURLParts parts;
    parts.protocol = url.Get(CURLUPART_SCHEME);
    // Only the credentials are decoded ("p%40q" becomes "p@q"), because curl's user and password
    // options take plain text. The other parts stay encoded so that Assemble can join them again
    // without encoding them twice.
    parts.user = url.Get(CURLUPART_USER, CURLU_URLDECODE);
    parts.password = url.Get(CURLUPART_PASSWORD, CURLU_URLDECODE);
    parts.host = url.Get(CURLUPART_HOST);
    parts.port = url.Get(CURLUPART_PORT);
    parts.path = url.Get(CURLUPART_PATH);
    if (const std::string query = url.Get(CURLUPART_QUERY); !query.empty()) {
        parts.query = "?" + query;
    }
    parts.fragment = url.Get(CURLUPART_FRAGMENT);
    return parts;
}

std::string TURLParts::Assemble() const {
    if (protocol.empty()) {
        throw EOndavera(Translate("Protocol field is empty"));
    }
    if (host.empty()) {
        throw EOndavera(Translate("Host field is empty"));
    }
    std::string url = protocol + "://" + host;
    if (!port.empty() && port != "80") {
        url += ":" + port;
    }
    url += path + query;
    if (!fragment.empty()) {
        url += "#" + fragment;
    }
    return url;
}

// ---- one request

THTTPThread::THTTPThread(IInstanceData* instance, std::string URL, std::string user, std::string password)
    : instance_(instance), url_(std::move(URL)), user_(std::move(user)), password_(std::move(password)) {
    // The logger is looked up while the request is created and held weakly, so a queued request
    // does not keep it alive and Run does not need the instance to report a failure. A null
    // instance leaves the reference empty.
    if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) {
        logger_ = WeakRef<ILogger>(logger);
    }
}

// curl calls this repeatedly during a transfer and gives up on a nonzero result. An abort
// therefore takes effect at the next call, not at the moment the flag is set.
int THTTPThread::Progress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    auto* request = static_cast<THTTPThread*>(self);
    const bool callerAborted = request->callerAbort_ && request->callerAbort_->load(std::memory_order_acquire);
    return request->aborted_.load(std::memory_order_acquire) || callerAborted ? 1 : 0;
}

// Must be called before Execute. Only the pointers are stored, so the string and the flag have to
// live until Execute returns.
void THTTPThread::KeepAnswer(std::string* answer, std::size_t limit, long redirects, const std::atomic<bool>* abort) {
    answer_ = answer;
    limit_ = limit;
    redirects_ = redirects;
    callerAbort_ = abort;
}

std::size_t THTTPThread::Collect(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<THTTPThread*>(self);
    const std::size_t bytes = size * count;
    // An answer of exactly limit_ bytes still passes. The block that would exceed it is not
    // appended, and tooLarge_ tells Execute why the transfer stopped.
    if (request->answer_->size() + bytes > request->limit_) {
        request->tooLarge_ = true;
        return 0; // ends the transfer
    }
    request->answer_->append(data, bytes);
    return bytes;
}

void THTTPThread::Execute() {
    InitCurl();
    // What errors show of the address: no credentials, no query (it may carry a password).
    std::string shown = url_;
    if (const std::size_t cut = shown.find_first_of("?#"); cut != std::string::npos) {
        shown.erase(cut);
    }
    shown = MaskSecrets(shown);
    TCurl call;
    if (!call.curl) {
        throw EOndavera(Translate("Cannot create an HTTP client"));
    }
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(call.curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(call.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(call.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(call.curl, CURLOPT_CONNECTTIMEOUT_MS, THTTPRequestThreads::ConnectTimeoutMs);
    curl_easy_setopt(call.curl, CURLOPT_TIMEOUT_MS, THTTPRequestThreads::TotalTimeoutMs);
    curl_easy_setopt(call.curl, CURLOPT_ERRORBUFFER, error);
    if (answer_) {
        answer_->clear();
        tooLarge_ = false;
        curl_easy_setopt(call.curl, CURLOPT_WRITEFUNCTION, &THTTPThread::Collect);
        curl_easy_setopt(call.curl, CURLOPT_WRITEDATA, this);
        // Redirects are followed only for a kept answer; a discarded one leaves curl's default,
        // which is not to follow them.
        curl_easy_setopt(call.curl, CURLOPT_FOLLOWLOCATION, redirects_ > 0 ? 1L : 0L);
        curl_easy_setopt(call.curl, CURLOPT_MAXREDIRS, redirects_);
        curl_easy_setopt(call.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    } else {
        curl_easy_setopt(call.curl, CURLOPT_WRITEFUNCTION, &DiscardAnswer);
    }
    // curl calls the progress function only when this option is off, so without this line neither
    // abort flag would be seen.
    curl_easy_setopt(call.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(call.curl, CURLOPT_XFERINFOFUNCTION, &THTTPThread::Progress);
    curl_easy_setopt(call.curl, CURLOPT_XFERINFODATA, this);
    if (!user_.empty() || !password_.empty()) {
        // More than one method: the client asks first and answers the server's challenge.
        curl_easy_setopt(call.curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        curl_easy_setopt(call.curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(call.curl, CURLOPT_PASSWORD, password_.c_str());
    }
    Prepare(call.curl);
    const CURLcode result = curl_easy_perform(call.curl);
    // Tested before the curl result, because returning 0 from Collect shows up there only as a
    // general write error.
    if (tooLarge_) {
        throw EOndavera(Format("%s: the answer is larger than %d bytes", shown, static_cast<int>(limit_)));
    }
    if (result != CURLE_OK) {
        // curl may leave the error buffer empty, in which case the general text for the result
        // code is used.
        throw EOndavera(
            Format("%s: %s", shown, MaskSecrets(error[0] ? std::string(error) : curl_easy_strerror(result))));
    }
    long status = 0;
    curl_easy_getinfo(call.curl, CURLINFO_RESPONSE_CODE, &status);
    // curl reports success for any complete answer, including a 404, so the status needs its own
    // test. Anything below 400 passes, a redirect that was not followed included.
    if (status >= 400) {
        throw EOndavera(FormatTr("%s answered HTTP status %d", shown, static_cast<int>(status)));
    }
}

void THTTPThread::Run() {
    try {
        Execute();
    } catch (const std::exception& e) {
        // A request that was told to abort is expected to fail, so nothing is logged for it.
        if (!aborted_.load(std::memory_order_acquire)) {
            WriteLog(logger_, lcError, FormatTr("HTTP call failed: %s", e.what()));
        }
    } catch (...) {
    }
}

void THTTPGetThread::Prepare(void* curl) {
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_HTTPGET, 1L);
}

THTTPPostThread::THTTPPostThread(IInstanceData* instance, std::vector<std::string> params, std::string URL,
                                 std::string user, std::string password)
    : THTTPThread(instance, std::move(URL), std::move(user), std::move(password)), params_(std::move(params)) {}

void THTTPPostThread::Prepare(void* curl) {
    // One form field per line, name and value each encoded.
    body_.clear();
    for (const std::string& line : params_) {
        // Only the first "=" separates: "a=b=c" becomes "a=b%3Dc", and a line without one, such as
        // "x", becomes "x=". Those two lines together give "a=b%3Dc&x=".
        const std::size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        char* n = curl_easy_escape(static_cast<CURL*>(curl), name.c_str(), static_cast<int>(name.size()));
        char* v = curl_easy_escape(static_cast<CURL*>(curl), value.c_str(), static_cast<int>(value.size()));
        if (!body_.empty()) {
            body_ += '&';
        }
        body_ += std::string(n ? n : "") + "=" + (v ? v : "");
        curl_free(n);
        curl_free(v);
    }
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_POST, 1L);
    // curl does not copy this buffer. body_ is a member so that it is still there when Execute
    // performs the transfer after Prepare has returned.
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
}

// ---- the request threads

THTTPRequestThreads& THTTPRequestThreads::Global() {
    static THTTPRequestThreads threads;
    return threads;
}

THTTPRequestThreads::~THTTPRequestThreads() {
    std::unique_lock lock(mutex_);
    // The queue is emptied first so that no worker takes another request. Once running_ is empty,
    // every worker has passed its last locked section and can be joined.
    waiting_.clear();
    for (THTTPThread* request : running_) {
        request->Abort();
    }
    idle_.wait(lock, [&] { return running_.empty(); });
    std::map<std::thread::id, std::thread> threads = std::move(threads_);
    lock.unlock();
    for (auto& [id, thread] : threads) {
        thread.join();
    }
}

// Takes the finished threads out of the table under the lock, then releases it while joining.
// Other threads may change the queue and the running list meanwhile, so a caller must read them
// after this call, as Start does.
void THTTPRequestThreads::JoinEnded(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> ended;
    for (const std::thread::id id : ended_) {
        if (auto it = threads_.find(id); it != threads_.end()) {
            ended.push_back(std::move(it->second));
            threads_.erase(it);
        }
    }
    ended_.clear();
    lock.unlock();
    for (std::thread& thread : ended) {
        thread.join();
    }
    lock.lock();
}

void THTTPRequestThreads::Start(std::unique_ptr<THTTPThread> request) {
    if (!request) {
        return;
    }
    std::unique_lock lock(mutex_);
    JoinEnded(lock);
    // A request waits only while all 16 places are taken, since a worker ends only when the queue
    // is empty. With 16 running and 256 waiting, the next one pushes out the oldest and the queue
    // stays at 256.
    if (static_cast<int>(running_.size()) >= MaxThreads) {
        if (waiting_.size() >= MaxWaiting) {
            waiting_.pop_front();
            ++dropped_;
            ++droppedTotal_;
        }
        waiting_.push_back(std::move(request));
        return;
    }
    // Entered before the move below, which leaves request null.
    running_.push_back(request.get());
    try {
        // The mutex stays held until the thread is in threads_. A worker that finishes at once
        // blocks in Work until then, so JoinEnded can find every id in ended_.
        std::thread thread(&THTTPRequestThreads::Work, this, std::move(request));
        const std::thread::id id = thread.get_id();
        threads_.emplace(id, std::move(thread));
    } catch (...) {
        running_.pop_back();
        idle_.notify_all();
        throw;
    }
}

void THTTPRequestThreads::Work(std::unique_ptr<THTTPThread> request) {
    for (;;) {
        // Set for each request, because a worker goes on with queued ones that may be of another
        // kind.
        SetThreadName(request->ThreadName());
        request->Run();
        std::unique_lock lock(mutex_);
        std::uint64_t dropped = 0;
        // The count is taken only when the queue has drained, and reset in the same step, so one
        // worker reports it: after 5 drops one message says 5.
        if (waiting_.empty()) {
            dropped = std::exchange(dropped_, 0);
        }
        if (dropped > 0) {
            // Requests move again: say how many were given up.
            IInstanceData* instance = request->Instance();
            // Logging happens without the mutex, but the request is still in running_. An Abandon
            // for its instance therefore keeps waiting, and the instance stays usable here.
            lock.unlock();
            try {
                const std::string text =
                    FormatTr("HTTP call failed: %d requests dropped while the servers did not answer", dropped);
                WriteLog(instance ? WeakRef<ILogger>(instance->GetLogger()) : WeakRef<ILogger>(), lcError, text);
            } catch (...) {
            }
            lock.lock();
        }
        // The request goes before it counts as done (it holds nothing that locks).
        std::erase(running_, request.get());
        request.reset();
        // Wakes waiters after every request, since Abandon waits for one instance only and others
        // may still be running.
        idle_.notify_all();
        if (waiting_.empty()) {
            // A thread cannot join itself, so it leaves its id for JoinEnded.
            ended_.push_back(std::this_thread::get_id());
            idle_.notify_all();
            return;
        }
        // Taken in the same locked section that retired the previous request, so nobody sees
        // running_ empty while work is still queued.
        request = std::move(waiting_.front());
        waiting_.pop_front();
        running_.push_back(request.get());
    }
}

void THTTPRequestThreads::Abandon(IInstanceData* instance) {
    std::unique_lock lock(mutex_);
    // Must happen before the wait, or a worker could move one of these into running_ without an
    // Abort. They are not counted as dropped.
    std::erase_if(waiting_, [&](const std::unique_ptr<THTTPThread>& r) { return r->Instance() == instance; });
    for (THTTPThread* request : running_) {
        if (request->Instance() == instance) {
            request->Abort();
        }
    }
    // Abort only sets a flag, so the workers must still remove their requests. Calling this from a
    // worker running a request of the same instance would wait forever.
    idle_.wait(lock, [&] {
        return std::none_of(running_.begin(), running_.end(),
                            [&](THTTPThread* r) { return r->Instance() == instance; });
    });
}

void THTTPRequestThreads::WaitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_.empty() && waiting_.empty(); });
    // With nothing running, every worker has left its id in ended_, so this joins them all.
    JoinEnded(lock);
}

int THTTPRequestThreads::Running() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(running_.size());
}

std::size_t THTTPRequestThreads::Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::uint64_t THTTPRequestThreads::Dropped() {
    std::lock_guard lock(mutex_);
    // The total since construction; dropped_ is the part not yet reported and goes back to 0.
    return droppedTotal_;
}

void StartHTTPGet(IInstanceData* instance, const std::string& URL, const std::string& user,
                  const std::string& password) {
    // The address is sent as given, neither parsed nor encoded here, so callers pass a finished
    // one.
    THTTPRequestThreads::Global().Start(std::make_unique<THTTPAutoFreeGetThread>(instance, URL, user, password));
}

} // namespace ondavera
