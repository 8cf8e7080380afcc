/*
 * Collects the errors that message queues report, through a callback set at construction and
 * cleared at destruction. A mutex guards the list, so recording and reading may happen on
 * different threads.
 */
#include "support/recording_logger.h"

#include "core/object/message_queue.h"

namespace ondavera::test {

TRecordingLogger::TRecordingLogger() {
    SetMessageErrorReporter([this](IInstanceData*, const std::string& text) { Record("error", text); });
}

TRecordingLogger::~TRecordingLogger() {
    // The callback captures `this`, so it must not stay installed beyond the object.
    SetMessageErrorReporter(nullptr);
}

void TRecordingLogger::Record(std::string category, std::string text) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(category), std::move(text)});
}

std::vector<TRecordingLogger::TEntry> TRecordingLogger::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> TRecordingLogger::Texts(const std::string& category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& e : entries_) {
        if (e.category == category) {
            texts.push_back(e.text);
        }
    }
    return texts;
}

} // namespace ondavera::test
