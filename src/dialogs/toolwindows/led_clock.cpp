/*
 * Draws a dot-matrix clock face and puts it in a widget, a tool window and that window's settings
 * dialog; a second tool window shows the same time source as text. A 200 ms timer compares the
 * second of FakeNow with the last one seen and asks for a repaint when it differs; the paint then
 * reads the time again and renders a fresh image. The colours live in the clock widget: the tool
 * window loads and saves them through it, while the dialog edits them on a preview clock of its
 * own and copies them over on apply.
 */
#include "dialogs/toolwindows/led_clock.h"

#include "core/instance/instance_data.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "dialogs/toolwindows/adjust_time.h"
#include "dialogs/toolwindows/toolwindow_rules.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_colors.h"

#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ondavera {

// ---- painter ----

QImage TLEDClockPainter::Render(QSize size, int hour, int minute, int second, const QColor& dotColor,
                                const QColor& backgroundColor) {
    // An image without area is null and cannot be painted on, so a 0 x 0 request still yields one
    // background pixel. The layout below gets the unclamped size.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(backgroundColor);
    const TLEDClockFace face = LayoutLEDClock(size.width(), size.height(), hour, minute, second);
    // The hour ring decides for the whole face: when it is empty, the other dot lists are not
    // looked at and the plain background is returned.
    if (face.HourDots.empty()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(dotColor);
    painter.setPen(dotColor);
    // The pen is one pixel wide and centred on the outline, hence the 0.5 inset and the width of S
    // - 1. With S = 4 and X = 10 the outline runs from 10.5 to 13.5 and the ink covers pixels 10
    // to 13.
    const int S = face.DotSize;
    auto draw = [&](const std::vector<TLEDDot>& dots) {
        for (const TLEDDot& dot : dots) {
            // The box runs from (x, y) to (x + S - 1, y + S - 1), both ends inside.
            painter.drawEllipse(QRectF(dot.X + 0.5, dot.Y + 0.5, S - 1, S - 1));
        }
    };
    draw(face.HourDots);
    draw(face.SecondDots);
    draw(face.ColonDots);
    for (const auto& digit : face.DigitDots) {
        draw(digit);
    }
    return image;
}

QImage TLEDClockPainter::Render(QSize size, TDateTime time, const QColor& dotColor,
                                const QColor& backgroundColor) {
    int h = 0;
    int m = 0;
    int s = 0;
    int ms = 0;
    DecodeTime(time, h, m, s, ms);
    return Render(size, h, m, s, dotColor, backgroundColor);
}

// ---- control ----

TLEDClock::TLEDClock(QWidget* owner, IInstanceData* instance) : QWidget(owner), instance_(instance) {
    // Qt does not clear the widget before painting with this attribute. It holds because
    // paintEvent covers the whole area with an image; a partial paint would leave old pixels
    // behind.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Five checks a second keep the delay of a new second to about 200 ms, while the repaint still
    // happens only when the second differs.
    timer_.SetInterval(std::chrono::milliseconds(200));
    timer_.SetOnTimer([this] { RunGuarded("TLEDClock.Timer", [this] { CheckSecond(); }); });
    timer_.Start();
}

// The timer callback captures this, so it is stopped before the members are destroyed.
TLEDClock::~TLEDClock() {
    timer_.Stop();
}

void TLEDClock::SetDotColor(const QColor& color) {
    dotColor_ = color;
    update();
}

void TLEDClock::SetBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

void TLEDClock::CheckSecond() {
    int h = 0;
    int m = 0;
    int s = 0;
    int ms = 0;
    DecodeTime(instance_->FakeNow(), h, m, s, ms);
    // lastSecond_ starts at -1, which is no valid second, so the first check asks for a repaint.
    if (s != lastSecond_) {
        lastSecond_ = s;
        ++timedRepaints_;
        update();
    }
}

void TLEDClock::paintEvent(QPaintEvent*) {
    RunGuarded("TLEDClock.Paint", [this] {
        // Reads the time itself instead of using lastSecond_, so a repaint caused by resizing or
        // uncovering the window also shows the current time.
        const QImage image =
            TLEDClockPainter::Render(size(), instance_->FakeNow(), dotColor_, backgroundColor_);
        QPainter painter(this);
        painter.drawImage(0, 0, image);
    });
}

// ---- tool window ----

TLEDClockToolWindowForm::TLEDClockToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseToolWindowForm(owner, instance), clock_(new TLEDClock(PnlMain(), instance)) {
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(clock_);
    // A virtual call in a constructor resolves to this class's own override, so the height is 150
    // here even if a derived class returns another.
    resize(width(), GetDefaultHeight());
}

QDialog* TLEDClockToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TLEDClockToolWindowConfigForm(owner, this, Instance());
}

void TLEDClockToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseToolWindowForm::LoadConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        // The present colour is passed as the default. Without a configuration the clock keeps the
        // colours it has.
        clock_->SetDotColor(
            ToQColor(config->ReadColor(iCategory, iSection, "DotColor", FromQColor(clock_->GetDotColor()))));
        clock_->SetBackgroundColor(ToQColor(config->ReadColor(iCategory, iSection, "BackgroundColor",
                                                              FromQColor(clock_->GetBackgroundColor()))));
    }
}

void TLEDClockToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    TBaseToolWindowForm::SaveConfig(iCategory, iSection);
    if (Ref<IConfiguration> config = Instance()->GetConfig()) {
        // The key names must match those in LoadConfig, or saved colours are not found again.
        config->WriteColor(iCategory, iSection, "DotColor", FromQColor(clock_->GetDotColor()));
        config->WriteColor(iCategory, iSection, "BackgroundColor", FromQColor(clock_->GetBackgroundColor()));
    }
}

// ---- dialog ----

namespace {

// The colour shows only on a frame with autoFillBackground set, as AddSwatchRow does; otherwise
// the Window role is not painted.
void PaintSwatch(QFrame* swatch, const QColor& color) {
    QPalette p = swatch->palette();
    p.setColor(QPalette::Window, color);
    swatch->setPalette(p);
}

} // namespace

TLEDClockToolWindowConfigForm::TLEDClockToolWindowConfigForm(QWidget* owner, TLEDClockToolWindowForm* window,
                                                             IInstanceData* instance)
    : TBaseToolWindowConfigForm(owner, window, instance) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* group = new QGroupBox("LED Clock");
    auto* groupLayout = new QVBoxLayout(group);
    preview_ = new TLEDClock(group, instance);
    preview_->setObjectName("LEDClockPreview");
    preview_->setMinimumSize(160, 160);
    // The preview needs the window's colours before the rows are added, because AddSwatchRow
    // paints each swatch from the preview.
    preview_->SetDotColor(window->Clock()->GetDotColor());
    preview_->SetBackgroundColor(window->Clock()->GetBackgroundColor());
    groupLayout->addWidget(preview_, 1);
    pageLayout->addWidget(group, 1);
    auto* form = new QFormLayout;
    shDotColor_ = AddSwatchRow(form, "Dot color:", "DotColor", true);
    shBackgroundColor_ = AddSwatchRow(form, "Background color:", "BackgroundColor", false);
    pageLayout->addLayout(form);
    Tabs()->insertTab(0, page, "Appearance");
    Tabs()->setCurrentIndex(0);
}

QFrame* TLEDClockToolWindowConfigForm::AddSwatchRow(QFormLayout* form, const QString& label,
                                                    const QString& name, bool dot) {
    auto* row = new QHBoxLayout;
    auto* swatch = new QFrame;
    swatch->setObjectName("sh" + name);
    swatch->setFrameShape(QFrame::Box);
    swatch->setMinimumSize(40, 20);
    swatch->setAutoFillBackground(true);
    PaintSwatch(swatch, dot ? preview_->GetDotColor() : preview_->GetBackgroundColor());
    auto* button = new QPushButton("Select...");
    button->setObjectName("btnSelect" + name);
    row->addWidget(swatch);
    row->addWidget(button);
    row->addStretch();
    form->addRow(label, row);
    // The current colour is read at the click, so a second choice starts from the first one. An
    // empty answer leaves swatch and preview alone, and a choice reaches the tool window only
    // through ApplyToToolWindow.
    connect(button, &QPushButton::clicked, this, Guarded("Select...", [this, swatch, dot](bool) {
                const QColor current = dot ? preview_->GetDotColor() : preview_->GetBackgroundColor();
                const auto chosen = ColorChooser ? ColorChooser(current) : ChooseColor(current);
                if (!chosen) {
                    return;
                }
                PaintSwatch(swatch, *chosen);
                dot ? preview_->SetDotColor(*chosen) : preview_->SetBackgroundColor(*chosen);
            }));
    return swatch;
}

void TLEDClockToolWindowConfigForm::ApplyToToolWindow() {
    TBaseToolWindowConfigForm::ApplyToToolWindow();
    // The cast holds because the constructor takes a TLEDClockToolWindowForm and hands that same
    // window to the base class.
    auto* window = static_cast<TLEDClockToolWindowForm*>(ToolWindow());
    window->Clock()->SetDotColor(preview_->GetDotColor());
    window->Clock()->SetBackgroundColor(preview_->GetBackgroundColor());
}

// ---- date or time ----

TTimeToolWindowForm::TTimeToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseTimeToolWindowForm(owner, instance) {
    // Also serves as the default when TBaseTimeToolWindowForm::LoadConfig reads the format, so it
    // has to be set before loading.
    TimeFormat = "hh:nn:ss";
    resize(width(), GetDefaultHeight());
}

TDateTime TTimeToolWindowForm::GetTime() {
    return Instance()->FakeNow();
}

// Built from the current TimeFormat, so two of these windows with different formats have different
// captions.
std::string TTimeToolWindowForm::GetCaption() const {
    return Format("%s (%s)", FormClassDescription(), TimeFormat);
}

void TTimeToolWindowForm::mouseDoubleClickEvent(QMouseEvent* event) {
    // An accepted event is not passed on to the parent widget.
    event->accept();
    RunGuarded("TTimeToolWindowForm.DblClick", [this] { ShowAdjustTimeForm(this, Instance()); });
}

} // namespace ondavera
