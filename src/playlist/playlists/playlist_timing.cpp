#include "playlist/playlists/playlist.h"

#include "core/platform/clock.h"
#include "core/services/player_control_intf.h"

#include <cmath>
#include <typeinfo>

namespace ondavera {

namespace {

constexpr double TimeValuesPerDay = 10'000'000.0 * 86'400.0;

double Days(TTimeValue value) {
    return static_cast<double>(value.count()) / TimeValuesPerDay;
}

// The fraction of a day count, with its sign, as the calendar routines take it.
double Frac(double days) {
    return days - std::trunc(days);
}

// Through the item base in one read when the item derives from it, else question by
// question.
void ReadTiming(IPlaylistItem& item, TPlaylistItem* base, const IMutex* heldLock,
                TPlaylistItemTiming& timing) {
    if (base) {
        base->GetTiming(timing, heldLock);
        return;
    }
    timing.playbackDuration = item.GetEffectivePlaybackDuration();
    timing.playbackEnd = item.GetEffectivePlaybackEnd();
    timing.fixedTime = item.GetStartTime(sttFixed);
    timing.options = item.GetOptions();
    timing.history = item.GetHistoryFlag();
    timing.disabled = item.GetDisabled();
    timing.anchor = item.IsCueable() ? item.GetCuePosition(ptAnchor) : TTimeValue{0};
}

bool IsPlaying(IPlayerControl* player) {
    if (!player) {
        return false;
    }
    const TPlayerState state = player->GetState();
    return state == psPlaying || state == psFading;
}

} // namespace

void TPlaylist::CalculateTimes(TDateTime start) {
    // Runs inside the playlist's update; callers outside one are given the lock here.
    BeginWriteLock();
    struct Unlocker {
        TPlaylist* self;
        ~Unlocker() { self->EndWriteLock(); }
    } unlocker{this};

    const int count = static_cast<int>(Items().size());
    // Today's date on the program's clock, the clock that fixed times are compared with.
    const double today = std::floor((Instance() ? Instance()->FakeNow() : GetClock().Now()).Value);
    double t = start.Value;
    double lastBreak = 0;
    bool chainValid = true;
    int first = 0;
    // Items only appended since the last pass, on the same day from the same start: the
    // earlier items keep their times and the pass goes on where it ended. Lists whose items
    // may have players redo every pass, since a player's state changes no item.
    const TTimesEnd& end = timesEnd_;
    if (end.valid && count > end.count && end.start == start.Value && end.today == today &&
        (typeid(*this) == typeid(TPlaylist) || typeid(*this) == typeid(TSilentPlaylist))) {
        first = end.count;
        t = end.t;
        lastBreak = end.lastBreak;
        chainValid = end.chainValid;
    } else {
        backtimedDuration_ = TTimeValue{0};
        nextFixTime_ = NoBacktime;
        nextFixItem_ = nullptr;
        duration_ = TTimeValue{0};
        activeDuration_ = TTimeValue{0};
    }
    timesEnd_.valid = false;
    if (count == 0) {
        return;
    }
    // The items share this lock, which is held here.
    const Ref<IMutex> lock = LockObject();
    TPlaylistItemTiming timing;

    for (int i = first; i < count; ++i) {
        TPlaylistItemMetadata& m = ItemMetadata(i);
        if (!m.item_) {
            continue;
        }
        IPlaylistItem& item = *m.item_;
        ReadTiming(item, m.itemBase_, lock.get(), timing);
        const TTimeValue epd = timing.playbackDuration;
        const bool history = timing.history;
        duration_ += epd;
        if (!history) {
            activeDuration_ += epd;
        }
        Ref<IPlayerControl> player = GetItemPlayer(Ref<IPlaylistItem>(&item));
        const bool playing = IsPlaying(player.get());
        const TPlaylistItemCapabilities caps = item.GetCapabilities();
        const bool playable = caps.Contains(picPlayable);
        const bool cueable = caps.Contains(picCueable);

        m.times_[btSinceLastBreak] = TDateTime(t - lastBreak);
        if (m.isBreak_) {
            lastBreak = t;
        }
        const double fixed = timing.fixedTime.Value;
        if (!chainValid && (fixed >= 0 || (playing && cueable))) {
            chainValid = true;
        }
        if (!chainValid || history || timing.options.Contains(pioNoBacktiming) || timing.disabled) {
            m.times_[btEstimated] = NoBacktime;
        } else {
            m.times_[btEstimated] = TDateTime(t);
            if (playing) {
                const TTimeValue end = timing.playbackEnd;
                const TTimeValue remaining = end - player->GetPosition();
                backtimedDuration_ += remaining;
                const TDateTime startTime = player->GetPlaybackStartTime();
                const TTimeValue startPos = player->GetPlaybackStartPos();
                if (IsPlaying(player.get())) {
                    t = startTime.Value + Days(end - startPos);
                } else {
                    // Stopped between the reads: what was left counts from now on.
                    t += Days(remaining);
                }
            } else if (fixed >= 0) {
                backtimedDuration_ += epd;
                const TTimeValue anchor = cueable ? timing.anchor : TTimeValue{0};
                // The fixed time of day, moved earlier by the anchor and kept within the day.
                const double effective = today + Frac(fixed + 1 - Days(anchor));
                m.times_[btEffectiveFixed] = TDateTime(effective);
                t = effective + Days(epd);
                if (!nextFixItem_) {
                    nextFixItem_ = Ref<IPlaylistItem>(&item);
                    nextFixTime_ = TDateTime(today + Frac(effective));
                }
            } else {
                backtimedDuration_ += epd;
                t += Days(epd);
                m.times_[btEffectiveFixed] = NoBacktime;
            }
        }
        // A playable item of open length ends the chain of estimates.
        if (playable && !cueable && !history) {
            chainValid = false;
        }
    }
    timesEnd_ = TTimesEnd{count, start.Value, today, t, lastBreak, chainValid, true};
}

} // namespace ondavera
