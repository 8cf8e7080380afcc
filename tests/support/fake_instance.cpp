#include "support/fake_instance.h"

#include "core/platform/clock.h"
#include "core/object/ui_executor.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>
#include <thread>

namespace ondavera::test {

TFakeInstance::TFakeInstance() : dispatcher_(std::make_unique<TMessageDispatcher>()) {}

TFakeInstance::~TFakeInstance() = default;

TDateTime TFakeInstance::FakeNow() {
    return TDateTime(GetClock().Now().Value + timeCorrection_.Value);
}

Ref<IMessageDispatcher> TFakeInstance::GetMessageDispatcher() {
    return Ref<IMessageDispatcher>(dispatcher_.get());
}

void TFakeInstance::WaitUntilIdle() {
    auto idle = [&] {
        if (!dispatcher_->IsIdle()) {
            return false;
        }
        if (IUiExecutor* ui = GetUiExecutor(); ui && !ui->IsIdle()) {
            return false;
        }
        if (auto* manual = dynamic_cast<TManualClock*>(&GetClock()); manual && manual->HasRunnableWaiter()) {
            return false;
        }
        return true;
    };
    // Polled in real time: the states above change on other threads without a common signal.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int settled = 0;
    while (settled < 2) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "messages still pending after a minute";
            return;
        }
        settled = idle() ? settled + 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace ondavera::test
