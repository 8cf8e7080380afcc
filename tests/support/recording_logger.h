#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace ondavera::test {

// Records the error entries that message queues report while it is installed (for the life
// of the object). The logger interface builds on it later.
class TRecordingLogger {
public:
    struct TEntry {
        std::string category;
        std::string text;
    };

    TRecordingLogger();
    ~TRecordingLogger();
    TRecordingLogger(const TRecordingLogger&) = delete;
    TRecordingLogger& operator=(const TRecordingLogger&) = delete;

    void Record(std::string category, std::string text);
    std::vector<TEntry> Entries() const;
    std::vector<std::string> Texts(const std::string& category) const;

private:
    mutable std::mutex mutex_;
    std::vector<TEntry> entries_;
};

} // namespace ondavera::test
