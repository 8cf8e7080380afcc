/*
 * Shows a modal dialog that changes the time correction held by the instance and leaves the system
 * clock alone. The fields start from the instance's FakeNow. Set turns the picked date and time
 * into a correction against the real clock, Reset stores a correction of zero, and Cancel changes
 * nothing.
 */
#include "dialogs/toolwindows/adjust_time.h"

#include "core/instance/instance_data.h"
#include "core/platform/clock.h"
#include "dialogs/toolwindows/toolwindow_rules.h"
#include "gui/framework/application.h"
#include "gui/framework/translate_widgets.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace ondavera {

namespace {

QDate ToQDate(TDateTime value) {
    int y = 0;
    int m = 0;
    int d = 0;
    DecodeDate(value, y, m, d);
    return QDate(y, m, d);
}

QTime ToQTime(TDateTime value) {
    int h = 0;
    int n = 0;
    int s = 0;
    int ms = 0;
    DecodeTime(value, h, n, s, ms);
    return QTime(h, n, s, ms);
}

} // namespace

// The instance is kept as a plain pointer and used again by the buttons, so it must live as long
// as the dialog.
TAdjustTimeForm::TAdjustTimeForm(QWidget* owner, IInstanceData* instance)
    : QDialog(owner), instance_(instance) {
    setWindowTitle("Adjust Internal Time");
    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Read once for both fields, so date and time can't fall on different sides of midnight.
    const TDateTime now = instance_->FakeNow();
    dtpTime_ = new QTimeEdit(ToQTime(now));
    dtpTime_->setObjectName("dtpTime");
    dtpTime_->setDisplayFormat("HH:mm:ss");
    dtpDate_ = new QDateEdit(ToQDate(now));
    dtpDate_->setObjectName("dtpDate");
    dtpDate_->setDisplayFormat("dd.MM.yyyy");
    dtpDate_->setCalendarPopup(true);
    form->addRow("Time:", dtpTime_);
    form->addRow("Date:", dtpDate_);
    root->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* btnSet = new QPushButton("Set");
    btnSet->setObjectName("btnSet");
    // Enter triggers Set.
    btnSet->setDefault(true);
    auto* btnReset = new QPushButton("Reset");
    btnReset->setObjectName("btnReset");
    auto* btnCancel = new QPushButton("Cancel");
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnSet);
    buttons->addWidget(btnReset);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);
    setFixedSize(sizeHint());
    TranslateWidgetTexts(this);

    connect(btnSet, &QPushButton::clicked, this, Guarded("Set", [this](bool) {
                const QDate date = dtpDate_->date();
                const QTime time = dtpTime_->time();
                const TDateTime pickedDate = EncodeDate(date.year(), date.month(), date.day());
                const TDateTime pickedTime =
                    EncodeTime(time.hour(), time.minute(), time.second(), time.msec());
                // The clock is read at the click, not when the dialog opened, so time spent
                // picking doesn't distort the correction. accept() follows last and isn't reached
                // if storing throws.
                instance_->SetTimeCorrection(TimeCorrectionFor(pickedDate, pickedTime, GetClock().Now()));
                accept();
            }));
    connect(btnReset, &QPushButton::clicked, this, Guarded("Reset", [this](bool) {
                instance_->SetTimeCorrection(TDateTime(0.0));
                accept();
            }));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

int ShowAdjustTimeForm(QWidget* owner, IInstanceData* instance) {
    // exec() blocks until the dialog closes. Set and Reset both return Accepted, so the caller
    // can't tell them apart; Cancel returns Rejected.
    TAdjustTimeForm form(owner, instance);
    return form.exec();
}

} // namespace ondavera
