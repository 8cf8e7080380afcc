// The update thread of a playback control: every 100 ms of the clock service it jumps to an
// item whose fixed start time has come, refreshes live backtiming about once a second and
// has the timing pass run again when the date changes.

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "playout/playback_control.h"

#include <cmath>

namespace ondavera {

void TBasePlaybackControl::Log(TLogCategory category, const std::string& text) {
    if (Ref<ILogger> logger = Instance()->GetLogger()) {
        logger->SystemLog(category, text);
    }
}

void TBasePlaybackControl::UpdatePass() {
    try {
        UpdateScope update(*this);
        const TDateTime now = Instance()->FakeNow();
        const TDateTime last = lastUpdateTime_;
        // Taken before the jump: a jump that fails is not tried again at every pass.
        lastUpdateTime_ = now;
        if (std::floor(now.Value) != std::floor(last.Value)) {
            // The timing pass places fixed times on today's date: after midnight they must
            // be placed again, or an item fixed shortly after midnight is never reached.
            Modified();
        }
        if (automation_ && options_.Contains(plcoHandleFixedTime)) {
            Ref<IPlaylistItem> item = GetNextFixItem();
            const TDateTime fixed = GetNextFixTime();
            if (item && fixed.Value >= 0 && fixed.Value > last.Value && now.Value >= fixed.Value) {
                const bool soft = item->GetOptions().Contains(pioSoftFixedTime);
                Jump(item, soft);
                if (soft) {
                    // A soft fixed time fires once.
                    item->SetStartTime(sttFixed, NoBacktime);
                    const int index = ItemIndex(item);
                    if (index >= 0) {
                        ItemMetadata(index).SetBacktiming(btEffectiveFixed, NoBacktime);
                    }
                }
            }
        }
        if (options_.Contains(plcoLiveBacktiming)) {
            passCounter_ = (passCounter_ + 1) % 10;
            if (passCounter_ == 0) {
                Modified();
            }
        }
        update.End();
    } catch (const std::exception& e) {
        // The rules or a jump failed; the lock is given back and the next pass goes on.
        Log(lcError, e.what());
    }
}

void TBasePlaybackControl::Jump(const Ref<IPlaylistItem>& item, bool soft) {
    UpdateScope update(*this);
    if (!automation_) {
        update.End();
        return;
    }
    const int index = ItemIndex(item);
    if (index < 0) {
        throw EOndavera("AutomationJump: Invalid item");
    }
    for (int i = 0; i < index; ++i) {
        Ref<IPlaylistItem> above = GetItem(i);
        if (!above || above->GetHistoryFlag()) {
            continue;
        }
        // Items whose player plays, fades, ended or stopped stay; a load under way is given up.
        bool allow = true;
        BeforeDelete(i, false, allow);
        if (allow) {
            above->SetHistoryFlag(true);
        }
    }
    if (!soft) {
        AutomationNext();
    }
    update.End();
}

void TBasePlaybackControl::AutomationJump(const Ref<IPlaylistItem>& iItem) {
    Jump(iItem, false);
}

void TBasePlaybackControl::AutomationJumpSoft(const Ref<IPlaylistItem>& iItem) {
    Jump(iItem, true);
}

} // namespace ondavera
