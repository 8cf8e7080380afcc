/*
 * Builds two clock pages: a label that a timer rewrites from the instance's time, and a page
 * filled by an LED clock widget. The constructors that take an XML node read the caption from it
 * and pass it to the ones that build the widgets, so both ways give the same page.
 */
#include "dialogs/browsers/clock_browsers.h"

#include "core/instance/instance_data.h"
#include "core/text/time_value.h"
#include "dialogs/toolwindows/led_clock.h"

#include <QFont>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace ondavera {

TClockBrowserForm::TClockBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TBaseBrowserForm(owner, std::move(caption), instance), lblTime_(new QLabel(this)), timTimer_(new QTimer(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lblTime_->setObjectName("lblTime");
    lblTime_->setAlignment(Qt::AlignCenter);
    QFont font("Arial");
    font.setPixelSize(64);
    lblTime_->setFont(font);
    layout->addWidget(lblTime_);
    // The text shows whole seconds, so ten ticks a second keep a change of second from appearing
    // more than about 100 ms late.
    timTimer_->setInterval(100);
    connect(timTimer_, &QTimer::timeout, this, [this] { UpdateTime(); });
    timTimer_->start();
    // Fills the label now, as the first timeout comes only after a full interval.
    UpdateTime();
}

TClockBrowserForm::TClockBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance)
    : TClockBrowserForm(owner, Attribute(node, "Caption"), instance) {}

void TClockBrowserForm::UpdateTime() {
    // Without an instance the label keeps the text it has.
    if (IInstanceData* instance = Instance()) {
        lblTime_->setText(QString::fromStdString(FormatDateTimeEx(TimeFormat, instance->FakeNow())));
    }
}

TLEDClockBrowserForm::TLEDClockBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance)
    : TBaseBrowserForm(owner, std::move(caption), instance), clock_(new TLEDClock(this, instance)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout has no margins, so the clock reaches the edges and resizes with the page.
    layout->addWidget(clock_);
}

TLEDClockBrowserForm::TLEDClockBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance)
    : TLEDClockBrowserForm(owner, Attribute(node, "Caption"), instance) {}

} // namespace ondavera
