#include "playlist/sources/silence_source.h"

#include "core/log/logger.h"
#include "core/platform/debug_log.h"
#include "core/platform/platform.h"
#include "core/text/format.h"

#include <chrono>
#include <exception>
#include <vector>

namespace ondavera {

namespace {

constexpr int ClockIntervalMs = 5;

std::int64_t Milliseconds(TTimeValue value) {
    // Cut toward zero, as a position in whole milliseconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(value).count();
}

std::int64_t TickNow() {
    return static_cast<std::int64_t>(PlatformTickCount());
}

} // namespace

TSilenceAudioSource::TSilenceAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item, TTimeValue duration)
    : TBaseAudioSource(instance, std::move(item)), duration_(duration) {}

TSilenceAudioSource::~TSilenceAudioSource() {
    // Normally joined already in BeforeDestruction.
    StopClock();
}

void TSilenceAudioSource::AfterConstruction() {
    TBaseAudioSource::AfterConstruction();
    // Started only now: its passes call virtuals of the complete object.
    clock_ = std::make_unique<TSimpleThread>(
        false, [this](TSimpleThread::TWorker& worker) { ClockLoop(worker); }, "SilenceClock");
}

void TSilenceAudioSource::BeforeDestruction() {
    // The object is still whole here: the last pass ends before anything goes.
    StopClock();
    TBaseAudioSource::BeforeDestruction();
}

void TSilenceAudioSource::StopClock() {
    // Destroyed on its own thread, the thread detaches and ends at its next check.
    clock_.reset();
}

TTimeValue TSilenceAudioSource::GetDuration() {
    BeginRead();
    const TTimeValue value = duration_;
    EndRead();
    return value;
}

TTimeValue TSilenceAudioSource::GetPosition() {
    BeginRead();
    const TTimeValue value = position_;
    EndRead();
    return value;
}

void TSilenceAudioSource::SetPosition(TTimeValue iValue) {
    UpdateScope update(*this);
    position_ = iValue;
    lastPosition_ = iValue;
    if (Playing()) {
        startOffset_ = TickNow() - Milliseconds(iValue);
    }
    update.End();
}

void TSilenceAudioSource::DoStart() {
    startOffset_ = TickNow() - Milliseconds(position_);
    fadeEnd_ = TTimeValue(-1);
}

void TSilenceAudioSource::DoFadeOut(TTimeValue duration) {
    fadeEnd_ = position_ + duration;
}

void TSilenceAudioSource::ClockPass() {
    UpdateScope update(*this);
    // A failing step does not keep the later ones from running: the source still ends.
    std::exception_ptr failure;
    auto step = [&failure](auto&& f) {
        try {
            f();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    if (Playing()) {
        const std::int64_t now = TickNow();
        // Whole milliseconds in integers: exact where single-precision seconds are not.
        position_ = std::chrono::milliseconds(now - startOffset_);
        if (lastPosition_.count() >= 0) {
            step([&] {
                Ref<ICueData> cueData = CueData();
                ReadScope<IUpdateObject> read(*cueData);
                for (int i = 0; i < cueData->GetCount(); ++i) {
                    Ref<ICueDataItem> item = cueData->GetItem(i);
                    step([&] {
                        const TTimeValue at = item->GetPosition();
                        if (lastPosition_ < at && at <= position_) {
                            CueDataItemReached(item);
                        }
                    });
                }
            });
        }
        if (fadeEnd_.count() >= 0 && position_ > fadeEnd_) {
            step([&] { SignalEndOfFade(); });
        }
        if (startOffset_ + Milliseconds(duration_) < now) {
            position_ = duration_;
            step([&] { SignalEOF(); });
        }
        lastPosition_ = position_;
    }
    update.End();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TSilenceAudioSource::ClockLoop(TSimpleThread::TWorker& worker) {
    // A failure that repeats pass after pass is reported once, not every 5 ms.
    std::string lastFailure;
    while (!worker.Terminated()) {
        std::string failure;
        try {
            ClockPass();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        if (!failure.empty() && failure != lastFailure) {
            // Reported outside the pass, with the source's lock given back.
            const std::string text = Format("%s: %s", ClassName(), failure);
            try {
                if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) {
                    logger->SystemLog(lcError, text);
                } else {
                    DebugLog(text);
                }
            } catch (...) {
                DebugLog(text);
            }
        }
        lastFailure = std::move(failure);
        worker.Wait(ClockIntervalMs);
    }
}

} // namespace ondavera
