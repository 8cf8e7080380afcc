#pragma once

#include "dialogs/toolwindows/text_tool_window.h"
#include "gui/framework/clock_timer.h"

#include <QImage>
#include <QWidget>

class QFormLayout;
class QFrame;

namespace ondavera {

class IInstanceData;

// Paints the LED clock face into an image of the given size; the clock pages of the
// browsers use it as well.
class TLEDClockPainter {
public:
    static QImage Render(QSize size, int hour, int minute, int second, const QColor& dotColor,
                         const QColor& backgroundColor);
    static QImage Render(QSize size, TDateTime time, const QColor& dotColor, const QColor& backgroundColor);
};

// The studio clock: a ring of hour dots, a ring of second dots and four dot-matrix digits
// showing the instance's corrected time. Paints off-screen and copies the image in one step,
// and repaints only when the second changes.
class TLEDClock : public QWidget {
public:
    TLEDClock(QWidget* owner, IInstanceData* instance);
    ~TLEDClock() override;

    QColor GetDotColor() const { return dotColor_; }
    void SetDotColor(const QColor& color);
    QColor GetBackgroundColor() const { return backgroundColor_; }
    void SetBackgroundColor(const QColor& color);
    // The timer's check; repaints when the second of the corrected time changed.
    void CheckSecond();
    // Repaints the timer asked for (tests count them).
    int TimedRepaints() const { return timedRepaints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IInstanceData* instance_;
    QColor dotColor_{255, 0, 0};
    QColor backgroundColor_{0, 0, 0};
    int lastSecond_ = -1;
    int timedRepaints_ = 0;
    TClockTimer timer_;
};

class TLEDClockToolWindowForm : public TBaseToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("LEDClock", "LED Clock")
    TLEDClockToolWindowForm(QWidget* owner, IInstanceData* instance);

    TLEDClock* Clock() const { return clock_; }
    int GetDefaultHeight() const override { return 150; }
    QDialog* CreateConfigForm(QWidget* owner) override;
    void LoadConfig(const std::string& iCategory, const std::string& iSection) override;
    void SaveConfig(const std::string& iCategory, const std::string& iSection) override;

private:
    TLEDClock* clock_;
};

class TLEDClockToolWindowConfigForm : public TBaseToolWindowConfigForm {
public:
    TLEDClockToolWindowConfigForm(QWidget* owner, TLEDClockToolWindowForm* window, IInstanceData* instance);
    void ApplyToToolWindow() override;
    TLEDClock* Preview() const { return preview_; }
    // Answers in place of the colour dialog when set (tests).
    std::function<std::optional<QColor>(const QColor&)> ColorChooser;

private:
    QFrame* AddSwatchRow(QFormLayout* form, const QString& label, const QString& name, bool dot);
    TLEDClock* preview_;
    QFrame* shDotColor_ = nullptr;
    QFrame* shBackgroundColor_ = nullptr;
};

// "Date or time": the corrected time in a time format; a double-click adjusts the time.
class TTimeToolWindowForm : public TBaseTimeToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("Time", "Date or time")
    TTimeToolWindowForm(QWidget* owner, IInstanceData* instance);

    TDateTime GetTime() override;
    std::string GetCaption() const override;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace ondavera
