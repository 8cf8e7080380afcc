#pragma once

#include "gui/framework/clock_timer.h"
#include "gui/framework/progress_bar.h"

#include <QWidget>

#include <string>
#include <vector>

namespace ondavera {

class IEngine;
class IPlayerControl;

// The wide progress bar of the main window: the first player on air, on a timer.
class TProgressPanel : public QWidget {
public:
    TProgressPanel(QWidget* parent, const Ref<IEngine>& iEngine, IInstanceData* iInstance);
    ~TProgressPanel() override;

    void LoadColors(const std::vector<std::string>& iSections);
    // One timer tick (the timer calls it; tests may too).
    void Tick();

    TProgressBarOptions Options = DefaultProgressPanelOptions;
    TProgressBarColors Colors = DefaultProgressBarColors;
    // The interval as read; the timer never runs below its floor.
    int UpdateInterval() const { return interval_; }
    std::chrono::milliseconds TimerInterval() const { return timer_.Interval(); }
    // The player the last tick chose (nullptr: none).
    IPlayerControl* Shown() const { return shown_; }

    // The timer's floor: a finer tick would only keep the window thread busy.
    static constexpr int MinimumTimerInterval = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ref<IEngine> engine_;
    IInstanceData* instance_;
    TClockTimer timer_;
    int interval_ = 100;
    IPlayerControl* shown_ = nullptr;
    // What the last paint showed, so a tick that changes nothing paints nothing.
    IPlayerControl* paintedPlayer_ = nullptr;
    std::vector<TBarFill> paintedBar_;
    bool painted_ = false;
    std::vector<TBarFill> Fills(IPlayerControl* player) const;
};

} // namespace ondavera
