#include "core/object/retry_notice.h"

#include <exception>
#include <utility>

namespace ondavera {

namespace {

thread_local TRetryNoticeListener threadListener;

} // namespace

TRetryNoticeListener SetRetryNoticeListener(TRetryNoticeListener listener) {
    return std::exchange(threadListener, std::move(listener));
}

void NotifyRetry(const TRetryNotice& notice) {
    if (!threadListener) {
        return;
    }
    try {
        threadListener(notice);
    } catch (const std::exception&) {
        // Only a notice: the write's own outcome is what counts.
    }
}

} // namespace ondavera
