// A stand-in for the audimark client library, built from the entry points the connector binds:
// sessions log in after a set number of status polls, radios and their blocks are set by the
// test, and events reach the connector's callback from the library's own thread.

#include "database/audimark_api.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a test prepares for a radio. amNewBlock copies it into the handle, so a later
// fake_set_block does not alter blocks already open.
struct TBlockSpec {
    std::string bytes;
    std::int32_t ms = 0;
    int pollsUntilReady = 0;
    std::int32_t status = 1;
};

// One open block handle. It counts its own status polls, so two handles of the same radio become
// ready independently.
struct TBlock {
    std::int32_t radio = 0;
    TBlockSpec spec;
    int polls = 0;
};

// One session with its callback and its own count of login polls. Until amSetCallback is called
// the callback is null and fake_fire passes the session over.
struct TSession {
    TAmCallback callback = nullptr;
    void* userData = nullptr;
    int polls = 0;
};

// All state of the library, guarded by mutex. The one condition variable announces both newly
// queued events and finished deliveries, so waiters check their own predicate and wake-ups go to
// all of them.
struct TState {
    std::mutex mutex;
    std::condition_variable changed;
    bool versionSupported = true;
    int loginPolls = 2;
    std::int32_t loginStatus = 2;
    std::vector<std::pair<std::int32_t, std::string>> radios;
    std::map<std::int32_t, TBlockSpec> blocks;
    std::map<std::int32_t, TSession> sessions;
    std::map<std::int32_t, TBlock> liveBlocks;
    // Sessions and blocks draw from the same counter. It is raised before use, so the first handle
    // is 101 and 0 is left free to mean "none".
    std::int32_t next = 100;
    std::deque<std::pair<std::int32_t, std::int32_t>> events;
    // The session whose callback is running, or 0. It lets amDelete and fake_wait_idle wait for a
    // delivery that has already left the queue.
    std::int32_t running = 0;
    bool worker = false;
    std::string registered;
    std::string user;
    std::string password;
};

// Never freed: the library's thread may outlive every static of the process.
TState& State() {
    static TState* state = new TState;
    return *state;
}

// Body of the library's thread: takes one event at a time and calls the session's callback with
// the mutex released. The callback may therefore call entry points that lock the same
// non-recursive mutex.
void Work() {
    TState& s = State();
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return !s.events.empty(); });
        auto [session, event] = s.events.front();
        s.events.pop_front();
        auto found = s.sessions.find(session);
        // The session may have been deleted after the event was queued. The event is dropped, but
        // waiters are still woken, because fake_wait_idle may be waiting for exactly this queue to
        // empty.
        if (found == s.sessions.end() || !found->second.callback) {
            s.changed.notify_all();
            continue;
        }
        // The map entry may be erased once the mutex is released, so the call works on a copy.
        // running is set before the release, which leaves no moment in which amDelete could miss
        // the delivery.
        TSession copy = found->second;
        s.running = session;
        lock.unlock();
        copy.callback(0, event, copy.userData);
        lock.lock();
        s.running = 0;
        s.changed.notify_all();
    }
}

} // namespace

extern "C" {

// --- control, for the tests ---

void fake_reset() {
    // Restores the settings and clears the registrations. Open sessions and blocks, queued events,
    // the credentials, the handle counter and the running thread stay as they are.
    TState& s = State();
    std::lock_guard lock(s.mutex);
    s.versionSupported = true;
    s.loginPolls = 2;
    s.loginStatus = 2;
    s.radios.clear();
    s.blocks.clear();
    s.registered.clear();
}

void fake_set_version_supported(int value) {
    std::lock_guard lock(State().mutex);
    State().versionSupported = value != 0;
}

// The status is 1 or 5 for `polls` polls, then `status` (1 stays connecting for good).
void fake_set_login(int polls, std::int32_t status) {
    // amGetStatus reads these values at each poll, so a change also affects sessions that are
    // already open.
    std::lock_guard lock(State().mutex);
    State().loginPolls = polls;
    State().loginStatus = status;
}

void fake_set_radios(int count, const std::int32_t* ids, const char* const* names) {
    std::lock_guard lock(State().mutex);
    State().radios.clear();
    for (int i = 0; i < count; ++i) {
        State().radios.emplace_back(ids[i], names[i]);
    }
}

// The block a new block handle of the radio gets: ready (or `status`) after `polls` polls.
void fake_set_block(std::int32_t radio, const void* data, std::int32_t bytes, std::int32_t ms, int polls,
                    std::int32_t status) {
    std::lock_guard lock(State().mutex);
    // Creates or overwrites the entry of this radio; the bytes are copied, so the caller's buffer
    // may go afterwards.
    TBlockSpec& spec = State().blocks[radio];
    spec.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(bytes));
    spec.ms = ms;
    spec.pollsUntilReady = polls;
    spec.status = status;
}

// Queues the event for every session that has a callback.
void fake_fire(std::int32_t event) {
    TState& s = State();
    std::lock_guard lock(s.mutex);
    // Adds one event per session with a callback at this moment. A callback set later does not
    // receive it.
    for (const auto& [id, session] : s.sessions) {
        if (session.callback) {
            s.events.emplace_back(id, event);
        }
    }
    s.changed.notify_all();
}

// Waits until every queued event has been delivered and its callback has returned.
void fake_wait_idle() {
    TState& s = State();
    std::unique_lock lock(s.mutex);
    // Both conditions are needed: the queue is already empty while the last callback still runs.
    // Must not be called from a callback, since that one could then never finish.
    s.changed.wait(lock, [&] { return s.events.empty() && s.running == 0; });
}

int fake_live_sessions() {
    std::lock_guard lock(State().mutex);
    return static_cast<int>(State().sessions.size());
}

int fake_live_blocks() {
    std::lock_guard lock(State().mutex);
    return static_cast<int>(State().liveBlocks.size());
}

// "radio:player" per registration, separated by ";".
int fake_registered(char* buffer, int size) {
    std::lock_guard lock(State().mutex);
    // Cuts the text to the buffer and ends it with a NUL; the result is the full length, so a
    // caller can tell that it was cut.
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", State().registered.c_str());
    return static_cast<int>(State().registered.size());
}

// Writes "user/password". The last pair set counts, whichever session it was set for.
int fake_credentials(char* buffer, int size) {
    std::lock_guard lock(State().mutex);
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s/%s", State().user.c_str(), State().password.c_str());
    return 0;
}

// --- the library's entry points ---

std::int32_t amGetLibVersion() {
    return 0x01020802;
}

std::int32_t amNotifyMessage(std::int32_t, std::int32_t) {
    return 0;
}

std::int32_t amNew() {
    TState& s = State();
    std::lock_guard lock(s.mutex);
    const std::int32_t id = ++s.next;
    s.sessions[id] = TSession{};
    return id;
}

std::int32_t amRequestLibVersion(std::int32_t, std::int32_t version) {
    std::lock_guard lock(State().mutex);
    // Accepts exactly the number that amGetLibVersion returns, and only while the test leaves the
    // version supported.
    return State().versionSupported && version == 0x01020802 ? 1 : 0;
}

std::int32_t amDelete(std::int32_t session) {
    TState& s = State();
    std::unique_lock lock(s.mutex);
    // Erasing first makes the thread drop events still queued for the session; the wait then
    // covers a callback already under way. Must not be called from the session's own callback,
    // which would wait for itself.
    s.sessions.erase(session);
    // No callback of the session arrives after this returns.
    s.changed.wait(lock, [&] { return s.running != session; });
    return 0;
}

std::int32_t amSetCredentials(std::int32_t, const char* user, const char* password) {
    std::lock_guard lock(State().mutex);
    State().user = user;
    State().password = password;
    return 0;
}

std::int32_t amGetCredentials(std::int32_t, char*, char*) {
    return 0;
}

std::int32_t amGetStatus(std::int32_t session) {
    TState& s = State();
    std::lock_guard lock(s.mutex);
    TSession& entry = s.sessions[session];
    if (entry.polls < s.loginPolls) {
        // The count goes up before the test, so polls alternate 1, 5, 1 and so on. With the
        // default of 2 polls a session reports 1, 5 and then loginStatus.
        return ++entry.polls % 2 ? 1 : 5;
    }
    return s.loginStatus;
}

std::int32_t amGetRadioParams(std::int32_t, std::int32_t* nameLength, std::int32_t* count) {
    std::lock_guard lock(State().mutex);
    std::size_t longest = 0;
    for (const auto& radio : State().radios) {
        // The length includes the terminating NUL, so buffers of this size take the longest name
        // whole. With no radios it is 0.
        longest = std::max(longest, radio.second.size() + 1);
    }
    *nameLength = static_cast<std::int32_t>(longest);
    *count = static_cast<std::int32_t>(State().radios.size());
    return 0;
}

std::int32_t amGetRadios(std::int32_t, char** names, std::int32_t nameLength, std::int32_t* ids, std::int32_t count) {
    std::lock_guard lock(State().mutex);
    // Stops at the caller's count as well as at the end of the list, since the list may have
    // changed after amGetRadioParams was called.
    for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(State().radios.size()); ++i) {
        const auto& [id, name] = State().radios[static_cast<std::size_t>(i)];
        std::snprintf(names[i], static_cast<std::size_t>(nameLength), "%s", name.c_str());
        ids[i] = id;
    }
    return 0;
}

std::int32_t amSetCallback(std::int32_t session, TAmCallback callback, void* userData, std::int32_t) {
    TState& s = State();
    std::lock_guard lock(s.mutex);
    s.sessions[session].callback = callback;
    s.sessions[session].userData = userData;
    // The first callback ever set starts the thread; the flag is tested under the mutex, so there
    // is only one. It is detached and runs until the process ends, through later resets.
    if (!s.worker) {
        s.worker = true;
        std::thread(Work).detach();
    }
    return 0;
}

std::int32_t amNewBlock(std::int32_t, std::int32_t radio, std::int32_t) {
    TState& s = State();
    std::lock_guard lock(s.mutex);
    const std::int32_t id = ++s.next;
    TBlock& block = s.liveBlocks[id];
    block.radio = radio;
    if (auto found = s.blocks.find(radio); found != s.blocks.end()) {
        block.spec = found->second;
    } else {
        // A radio without a prepared block gets status 3 at the first poll, because its number of
        // waiting polls stays 0.
        block.spec.status = 3;
    }
    return id;
}

std::int32_t amDeleteBlock(std::int32_t block) {
    std::lock_guard lock(State().mutex);
    State().liveBlocks.erase(block);
    return 0;
}

std::int32_t amGetBlockStatus(std::int32_t block) {
    std::lock_guard lock(State().mutex);
    auto found = State().liveBlocks.find(block);
    if (found == State().liveBlocks.end()) {
        return 9;
    }
    TBlock& b = found->second;
    // The count is compared before it goes up: with pollsUntilReady at 2 the answers are 0, 0 and
    // then the prepared status.
    return b.polls++ < b.spec.pollsUntilReady ? 0 : b.spec.status;
}

std::int32_t amReadBlock(std::int32_t block, void* destination, std::int32_t size) {
    std::lock_guard lock(State().mutex);
    const TBlock& b = State().liveBlocks.at(block);
    // Copies no more than the destination or the block holds, whichever is smaller. The caller is
    // not told when the data was cut.
    std::memcpy(destination, b.spec.bytes.data(), std::min<std::size_t>(static_cast<std::size_t>(size), b.spec.bytes.size()));
    return 0;
}

std::int32_t amRegisterBlock(std::int32_t block, const char* player) {
    std::lock_guard lock(State().mutex);
    // Appends, so repeated registrations all show up, in the order they were made.
    State().registered += std::to_string(State().liveBlocks.at(block).radio) + ":" + player + ";";
    return 0;
}

std::int32_t amGetBlockBytes(std::int32_t block) {
    std::lock_guard lock(State().mutex);
    return static_cast<std::int32_t>(State().liveBlocks.at(block).spec.bytes.size());
}

std::int32_t amGetBlockMillisecs(std::int32_t block) {
    std::lock_guard lock(State().mutex);
    return State().liveBlocks.at(block).spec.ms;
}

} // extern "C"
