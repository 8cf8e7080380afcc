#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace ondavera {

// What tells one content of a file from another without reading it: a file rewritten keeps
// its name but not its size or modification time (to the nanosecond).
struct TFileStamp {
    std::int64_t size = 0;
    std::int64_t modified = 0; // ns since the epoch
    bool operator==(const TFileStamp&) const = default;
};

// The stamp of a regular file; nothing for a missing, unreadable or special one.
std::optional<TFileStamp> StampOf(const std::string& fileName);

// The threads that analysing files may use at once: the cores this process may run on.
unsigned AnalysisWorkers();

// Runs work(i) for every i below count on up to AnalysisWorkers() threads, the caller's one
// among them, and returns when all have run. A fixed set of threads takes the indices in turn,
// so a list of any length costs no more threads or memory than a short one. `work` must not
// throw.
void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// Results of analysing files, kept while the file stays as it was, for the life of the
// program. Any thread; the analysis itself never runs under the cache's lock. Bounded: past
// `capacity` the result used longest ago goes.
template <class T> class TFileAnalysisCache {
public:
    explicit TFileAnalysisCache(std::size_t capacity) : capacity_(capacity) {}

    // The result kept for `key` (a file's name, and what was asked of it) while the file
    // still has `stamp`; else `analyse()`'s, kept unless the file changed meanwhile (the stamp
    // is taken before, so a change during the analysis is seen next time).
    template <class F> T Get(const std::string& fileName, const std::string& key, F&& analyse) {
        const std::optional<TFileStamp> stamp = StampOf(fileName);
        if (stamp) {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = entries_.find(key);
            if (found != entries_.end() && found->second->stamp == *stamp) {
                order_.splice(order_.begin(), order_, found->second);
                return found->second->value;
            }
        }
        T value = analyse();
        analyses_.fetch_add(1, std::memory_order_relaxed);
        if (stamp) {
            Store(key, *stamp, value);
        }
        return value;
    }

    // The result kept for `key` while the file still has its stamp; nothing otherwise.
    std::optional<T> Find(const std::string& fileName, const std::string& key) {
        const std::optional<TFileStamp> stamp = StampOf(fileName);
        if (!stamp) {
            return std::nullopt;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(key);
        if (found == entries_.end() || found->second->stamp != *stamp) {
            return std::nullopt;
        }
        order_.splice(order_.begin(), order_, found->second);
        return found->second->value;
    }

    // Drops what is kept for `key`: the program itself has just changed the file.
    void Forget(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(key);
        if (found != entries_.end()) {
            order_.erase(found->second);
            entries_.erase(found);
        }
    }

    // How many times an analysis ran: tests see what the cache saved.
    std::uint64_t Analyses() const { return analyses_.load(std::memory_order_relaxed); }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
        order_.clear();
    }

private:
    struct TEntry {
        std::string key;
        TFileStamp stamp;
        T value;
    };

    void Store(const std::string& key, const TFileStamp& stamp, const T& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(key);
        if (found != entries_.end()) {
            found->second->stamp = stamp;
            found->second->value = value;
            order_.splice(order_.begin(), order_, found->second);
            return;
        }
        order_.push_front(TEntry{key, stamp, value});
        entries_.emplace(key, order_.begin());
        while (entries_.size() > capacity_) {
            entries_.erase(order_.back().key);
            order_.pop_back();
        }
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::list<TEntry> order_; // most recently used first
    std::unordered_map<std::string, typename std::list<TEntry>::iterator> entries_;
    std::atomic<std::uint64_t> analyses_{0};
};

} // namespace ondavera
