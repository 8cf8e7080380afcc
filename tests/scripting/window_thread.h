// A headless window thread and a manual clock for tests of notification scripts: made before the
// instance and gone after it, so no timer thread outlives the clock.
#pragma once

#include "core/object/ui_executor.h"
#include "support/manual_clock.h"

#include <thread>

namespace ondavera::test {

struct TWindowThread {
    TWindowThread() : window_([this] { executor_.Run(); }) { SetUiExecutor(&executor_); }
    ~TWindowThread() {
        executor_.Quit();
        window_.join();
        SetUiExecutor(nullptr);
    }
    TManualClockScope clock_;
    THeadlessUiExecutor executor_;
    std::thread window_;
};

} // namespace ondavera::test
