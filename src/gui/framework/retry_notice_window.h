#pragma once

#include "core/object/retry_notice.h"

#include <string>

class QLabel;

namespace ondavera {

// The window thread's listener for writes run again for conflicts with another studio: a
// small window over the active one says that the write is tried again and for how long, and
// goes when the write ends. Meanwhile the window thread handles what it must to show it, but
// nothing from the keyboard or the mouse, so no click starts another write inside this one.
void InstallRetryNoticeWindow();
void RemoveRetryNoticeWindow();

// The notice, once one was shown (hidden again after its write); null before.
QLabel* RetryNoticeWindow();

// What the notice says for `notice`.
std::string RetryNoticeText(const TRetryNotice& notice);

} // namespace ondavera
