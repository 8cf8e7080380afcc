#pragma once

#include "core/object/retry_notice.h"

class QLabel;

namespace ondavera {

// The window thread's listener for writes run again for conflicts with another studio: a
// small window over the active one says that the write is tried again and for how long, and
// goes when the write ends. It only paints: no event is handled meanwhile, so nothing the user
// does can start another write inside the waiting one.
void InstallRetryNoticeWindow();
void RemoveRetryNoticeWindow();

// The notice, once one was shown (hidden again after its write); null before.
QLabel* RetryNoticeWindow();

// What the notice says for `notice`.
std::string RetryNoticeText(const TRetryNotice& notice);

} // namespace ondavera
