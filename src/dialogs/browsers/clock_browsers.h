#pragma once

#include "dialogs/browsers/browser_form.h"

class QLabel;
class QTimer;

namespace ondavera {

class TLEDClock;

// The corrected time as a large text, refreshed every 100 ms.
class TClockBrowserForm final : public TBaseBrowserForm {
public:
    ONDAVERA_FORM_CLASS("ClockBrowser", "Clock")
    TClockBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TClockBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);

    int GetImageIndex() const override { return 3; }
    // The timer's tick: the label shows the corrected time in TimeFormat.
    void UpdateTime();
    QLabel* TimeLabel() const { return lblTime_; }

    // The long time format of the system.
    std::string TimeFormat = "hh:nn:ss";

private:
    QLabel* lblTime_;
    QTimer* timTimer_;
};

// The LED studio clock filling the page, in its default colours.
class TLEDClockBrowserForm final : public TBaseBrowserForm {
public:
    ONDAVERA_FORM_CLASS("LEDClockBrowser", "LED Clock")
    TLEDClockBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TLEDClockBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);

    int GetImageIndex() const override { return 3; }
    TLEDClock* Clock() const { return clock_; }

private:
    TLEDClock* clock_;
};

} // namespace ondavera
