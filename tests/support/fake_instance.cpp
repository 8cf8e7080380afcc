#include "support/fake_instance.h"

#include "core/platform/clock.h"

#include <gtest/gtest.h>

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
    if (!dispatcher_->WaitUntilIdle(std::chrono::minutes(1))) {
        ADD_FAILURE() << "messages still pending after a minute";
    }
}

} // namespace ondavera::test
