#pragma once

#include "core/object/message_queue.h"
#include "core/services/font.h"
#include "core/text/time_value.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/gui_options.h"

#include <QRect>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ondavera {

class IEventList;
class IPlaybackControl;

// The strip above or below a playlist view: ASSIST and AUTO, the automation transport, the
// assist NEXT, and on the right the remaining duration, the item count and the next event.
class TOndaveraControlBar : public QWidget {
public:
    enum THit {
        hitAssist,
        hitAuto,
        hitPlay,
        hitNext,
        hitStop,
        hitAssistNext,
        hitClock,
        hitCount,
        hitEvent,
        HitCount
    };

    TOndaveraControlBar(QWidget* parent, const Ref<IPlaybackControl>& iPlaybackControl,
                        IInstanceData* iInstance);
    ~TOndaveraControlBar() override;

    void LoadSkin(const std::vector<std::string>& iSections);
    // One timer tick (the timer calls it; tests may too).
    void Tick();

    TControlBarOptions Options;
    TColor BackgroundColor;
    TColor AssistButtonColor;
    TColor AutoButtonColor;
    TColor AssistButtonActiveColor = 0x00FF00;
    TColor AutoButtonActiveColor = 0x0000FF;
    std::array<TColor, btnNext + 1> ButtonColors{};
    std::array<TColor, btnNext + 1> ButtonActiveColors{};
    TFont Font{"Arial", 14, 0, 0};

    // Where an element was last painted; null when it is not shown.
    QRect HitRect(THit hit) const { return hits_[hit]; }
    // The texts of the boxes as last painted.
    const std::string& ClockText() const { return clockText_; }
    const std::string& EventText() const { return eventText_; }
    // The colour AUTO has now (flashing included).
    TColor AutoColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void HandleMessage(const Ref<IBaseMessage>& iMessage);
    void Click();
    void Paint(QPainter& painter);

    Ref<IPlaybackControl> playbackControl_;
    Ref<IEventList> eventList_;
    IInstanceData* instance_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    TClockTimer timer_;
    std::optional<TColor> lastAutoColor_;
    std::array<QRect, HitCount> hits_{};
    QPoint mouseDown_{-1, -1};
    std::string clockText_;
    std::string eventText_;
};

} // namespace ondavera
