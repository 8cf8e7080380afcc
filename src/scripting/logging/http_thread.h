#pragma once

#include "core/instance/instance_data.h"
#include "core/object/interface.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

class ILogger;

// One HTTP request whose answer nobody waits for, run on a request thread of its own (see
// THTTPRequestThreads). The body of the answer is not used. Credentials travel through the
// client's authentication (answering the server's challenge), never inside the address, so a
// password with "@" or "/" cannot send the request elsewhere.
class THTTPThread {
public:
    // `instance` is only used to reach the system log.
    THTTPThread(IInstanceData* instance, std::string URL, std::string user = {}, std::string password = {});
    virtual ~THTTPThread() = default;
    THTTPThread(const THTTPThread&) = delete;
    THTTPThread& operator=(const THTTPThread&) = delete;

    // Sends the request on the calling thread; raises with the client's error text (no
    // credentials in it) when it fails or the server answers an error status.
    void Execute();
    // Execute, with a failure written to the system log as "HTTP call failed: %s".
    void Run();

    const std::string& URL() const { return url_; }
    IInstanceData* Instance() const { return instance_; }
    // The thread name of the kind ("THTTPGetThread", ...).
    virtual const char* ThreadName() const = 0;
    // Asks a running request to give up (the instance goes).
    void Abort() { aborted_.store(true, std::memory_order_release); }
    // For a caller that waits for the answer: its body goes to `answer` (an answer longer than
    // `limit` bytes is an error), redirects are followed up to `redirects` times, and the
    // request gives up once `abort` (when given) is set.
    void KeepAnswer(std::string* answer, std::size_t limit, long redirects, const std::atomic<bool>* abort);

protected:
    // Sets the method and body of the request.
    virtual void Prepare(void* curl) = 0;

private:
    static int Progress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t);
    static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* self);

    IInstanceData* instance_;
    WeakRef<ILogger> logger_;
    std::string url_;
    std::string user_;
    std::string password_;
    std::atomic<bool> aborted_{false};
    std::string* answer_ = nullptr;
    std::size_t limit_ = 0;
    long redirects_ = 0;
    const std::atomic<bool>* callerAbort_ = nullptr;
    bool tooLarge_ = false;
};

class THTTPGetThread : public THTTPThread {
public:
    using THTTPThread::THTTPThread;
    const char* ThreadName() const override { return "THTTPGetThread"; }

protected:
    void Prepare(void* curl) override;
};

// The kind the log interfaces start: it belongs to the request threads once started.
class THTTPAutoFreeGetThread final : public THTTPGetThread {
public:
    using THTTPGetThread::THTTPGetThread;
};

// A POST of `params` (lines "name=value") as an HTML form.
class THTTPPostThread final : public THTTPThread {
public:
    THTTPPostThread(IInstanceData* instance, std::vector<std::string> params, std::string URL,
                    std::string user = {}, std::string password = {});
    const char* ThreadName() const override { return "THTTPPostThread"; }

protected:
    void Prepare(void* curl) override;

private:
    std::vector<std::string> params_;
    std::string body_;
};

// The threads that run the requests. Each request gets a thread of its own, up to
// MaxThreads at once: a server that never answers must not pile up threads for every item
// that goes on air. Later requests wait, at most MaxWaiting of them; beyond that the oldest
// waiting one is dropped and counted, and the count reaches the system log once the
// requests move again.
class THTTPRequestThreads {
public:
    static constexpr int MaxThreads = 16;
    static constexpr std::size_t MaxWaiting = 256;
    // Connect and whole-request time-outs of every request.
    static constexpr long ConnectTimeoutMs = 10'000;
    static constexpr long TotalTimeoutMs = 30'000;

    static THTTPRequestThreads& Global();

    THTTPRequestThreads() = default;
    ~THTTPRequestThreads();
    THTTPRequestThreads(const THTTPRequestThreads&) = delete;
    THTTPRequestThreads& operator=(const THTTPRequestThreads&) = delete;

    // Takes the request over and returns at once. Raises when no thread can be started.
    void Start(std::unique_ptr<THTTPThread> request);
    // Drops the waiting requests of `instance`, aborts its running ones and waits for them:
    // nothing of the instance is used once it returns.
    void Abandon(IInstanceData* instance);
    // Returns once no request runs or waits.
    void WaitUntilIdle();

    int Running();
    std::size_t Waiting();
    std::uint64_t Dropped();

private:
    void Work(std::unique_ptr<THTTPThread> request);
    // Under mutex_: joins the threads that have ended.
    void JoinEnded(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::unique_ptr<THTTPThread>> waiting_;
    std::vector<THTTPThread*> running_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> ended_;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedTotal_ = 0;
};

// Starts a GET with the request threads.
void StartHTTPGet(IInstanceData* instance, const std::string& URL, const std::string& user = {},
                  const std::string& password = {});

// An address taken apart by the HTTP client's parser and put together again the way the log
// interfaces send it: the port left out when it is empty or "80", no credentials.
struct TURLParts {
    std::string protocol;
    std::string user;
    std::string password;
    std::string host;
    std::string port;
    std::string path; // with the document
    std::string query; // with its "?", empty when none
    std::string fragment;
    // Raises "Protocol field is empty" or "Host field is empty" as the client would.
    static TURLParts Parse(const std::string& URL);
    std::string Assemble() const;
};

} // namespace ondavera
