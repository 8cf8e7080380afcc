/*
 * Shows an event's date, time, expiration, scope and actions in a dialog and writes them back when
 * the user confirms. The controls are read and filled as one TEventEditorValues record, by Values
 * and ShowValues. A change of a date or time choice reads the record, lets RefreshDateTexts or
 * RefreshTimeTexts rework it and shows it again, with refreshing_ stopping the signals this
 * causes. LoadEvent must come before the dialog is confirmed, or there is no event to store into.
 * ApplyAndClose parses the values first and changes the event only if that succeeds.
 */
#include "dialogs/events/event_editor.h"

#include "core/instance/instance_data.h"
#include "core/platform/clock.h"
#include "core/platform/translate.h"
#include "dialogs/framework/list_config_page.h"
#include "gui/framework/application.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/event_list.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

namespace ondavera {

namespace {

QString Tr(const char* text) {
    return QString::fromStdString(Translate(text));
}

// Takes the calendar day alone; a time of day in `value` is dropped.
QDate ToQDate(TDateTime value) {
    int y = 0;
    int m = 0;
    int d = 0;
    DecodeDate(value, y, m, d);
    return QDate(y, m, d);
}

TDateTime FromQDate(const QDate& date) {
    return EncodeDate(date.year(), date.month(), date.day());
}

QTime ToQTime(TDateTime value) {
    int h = 0;
    int n = 0;
    int s = 0;
    int ms = 0;
    DecodeTime(value, h, n, s, ms);
    return QTime(h, n, s);
}

TDateTime FromQTime(const QTime& time) {
    return EncodeTime(time.hour(), time.minute(), time.second(), 0);
}

// Sets the object name and hands the widget back with its own type, so that creating and naming
// fit into one expression.
template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Index i means the same day in both arrays, in cbWeekdays_ and in the record's weekdays, from
// Monday at 0 to Sunday at 6.
const char* const kWeekdayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kWeekdayObjects[7] = {"cbMonday", "cbTuesday",  "cbWednesday", "cbThursday",
                                        "cbFriday", "cbSaturday", "cbSunday"};

} // namespace

TEditEventForm::TEditEventForm(QWidget* owner, IInstanceData* instance) : QDialog(owner), instance_(instance) {
    setWindowTitle(Tr("Event Editor"));
    auto* main = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    main->addLayout(top);

    // Date
    auto* gbDate = Named(new QGroupBox(Tr("Date"), this), "gbDate");
    auto* date = new QGridLayout(gbDate);
    // Radio buttons exclude each other among siblings of one parent. The date buttons belong to
    // gbDate and the time buttons to gbTime, so each box keeps a choice of its own.
    rbEachDay_ = Named(new QRadioButton(Tr("each day"), gbDate), "rbEachDay");
    rbEachWeekday_ = Named(new QRadioButton(Tr("each"), gbDate), "rbEachWeekday");
    date->addWidget(rbEachDay_, 0, 0, 1, 4);
    date->addWidget(rbEachWeekday_, 1, 0);
    auto* weekdays = new QGridLayout;
    for (std::size_t i = 0; i < 7; ++i) {
        cbWeekdays_[i] = Named(new QCheckBox(Tr(kWeekdayNames[i]), gbDate), kWeekdayObjects[i]);
        // Four days to a row: Thursday, i = 3, lands in row 0, column 3, and Friday, i = 4, in row
        // 1, column 0.
        weekdays->addWidget(cbWeekdays_[i], static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    date->addLayout(weekdays, 1, 1, 1, 3);
    rbOnceOn_ = Named(new QRadioButton(Tr("only once, on"), gbDate), "rbOnceOn");
    dtpDate_ = Named(new QDateEdit(gbDate), "dtpDate");
    dtpDate_->setCalendarPopup(true);
    date->addWidget(rbOnceOn_, 2, 0);
    date->addWidget(dtpDate_, 2, 1, 1, 3);
    rbUserDate_ = Named(new QRadioButton(Tr("user defined:"), gbDate), "rbUserDate");
    edDays_ = Named(new QLineEdit(gbDate), "edDays");
    edMonths_ = Named(new QLineEdit(gbDate), "edMonths");
    edWeekdays_ = Named(new QLineEdit(gbDate), "edWeekdays");
    date->addWidget(rbUserDate_, 3, 0);
    date->addWidget(new QLabel(Tr("days:"), gbDate), 3, 1);
    date->addWidget(edDays_, 3, 2, 1, 2);
    date->addWidget(new QLabel(Tr("months:"), gbDate), 4, 1);
    date->addWidget(edMonths_, 4, 2, 1, 2);
    date->addWidget(new QLabel(Tr("weekdays:"), gbDate), 5, 1);
    date->addWidget(edWeekdays_, 5, 2, 1, 2);
    top->addWidget(gbDate);

    // Time
    auto* gbTime = Named(new QGroupBox(Tr("Time"), this), "gbTime");
    auto* time = new QGridLayout(gbTime);
    rbEachHour_ = Named(new QRadioButton(Tr("each hour, at"), gbTime), "rbEachHour");
    edHourMinutes_ = Named(new QLineEdit(gbTime), "edHourMinutes");
    edHourSeconds_ = Named(new QLineEdit(gbTime), "edHourSeconds");
    time->addWidget(rbEachHour_, 0, 0);
    time->addWidget(edHourMinutes_, 0, 1);
    time->addWidget(new QLabel(Tr("minutes and"), gbTime), 0, 2);
    time->addWidget(edHourSeconds_, 1, 1);
    time->addWidget(new QLabel(Tr("seconds"), gbTime), 1, 2);
    rbOnceAt_ = Named(new QRadioButton(Tr("only once, at"), gbTime), "rbOnceAt");
    dtpTime_ = Named(new QTimeEdit(gbTime), "dtpTime");
    dtpTime_->setDisplayFormat("HH:mm:ss");
    time->addWidget(rbOnceAt_, 2, 0);
    time->addWidget(dtpTime_, 2, 1, 1, 2);
    rbUserTime_ = Named(new QRadioButton(Tr("user defined:"), gbTime), "rbUserTime");
    edHours_ = Named(new QLineEdit(gbTime), "edHours");
    edMinutes_ = Named(new QLineEdit(gbTime), "edMinutes");
    edSeconds_ = Named(new QLineEdit(gbTime), "edSeconds");
    time->addWidget(rbUserTime_, 3, 0);
    time->addWidget(new QLabel(Tr("hours:"), gbTime), 3, 1);
    time->addWidget(edHours_, 3, 2);
    time->addWidget(new QLabel(Tr("minutes:"), gbTime), 4, 1);
    time->addWidget(edMinutes_, 4, 2);
    time->addWidget(new QLabel(Tr("seconds:"), gbTime), 5, 1);
    time->addWidget(edSeconds_, 5, 2);
    top->addWidget(gbTime);

    auto* middle = new QHBoxLayout;
    main->addLayout(middle);
    auto* gbDescription = Named(new QGroupBox(Tr("Description"), this), "gbDescription");
    edDescription_ = Named(new QLineEdit(gbDescription), "edDescription");
    (new QVBoxLayout(gbDescription))->addWidget(edDescription_);
    middle->addWidget(gbDescription, 2);
    auto* gbExpiration = Named(new QGroupBox(Tr("Expiration"), this), "gbExpiration");
    auto* expiration = new QHBoxLayout(gbExpiration);
    cbExpires_ = Named(new QCheckBox(Tr("Event expires at"), gbExpiration), "cbExpires");
    dtpExpirationDate_ = Named(new QDateEdit(gbExpiration), "dtpExpirationDate");
    dtpExpirationDate_->setCalendarPopup(true);
    dtpExpirationTime_ = Named(new QTimeEdit(gbExpiration), "dtpExpirationTime");
    dtpExpirationTime_->setDisplayFormat("HH:mm:ss");
    expiration->addWidget(cbExpires_);
    expiration->addWidget(dtpExpirationDate_);
    expiration->addWidget(dtpExpirationTime_);
    middle->addWidget(gbExpiration, 3);
    auto* gbScope = Named(new QGroupBox(Tr("Scope"), this), "gbScope");
    auto* scope = new QHBoxLayout(gbScope);
    cbAutomation_ = Named(new QCheckBox(Tr("Automation"), gbScope), "cbAutomation");
    cbAssist_ = Named(new QCheckBox(Tr("Assist"), gbScope), "cbAssist");
    scope->addWidget(cbAutomation_);
    scope->addWidget(cbAssist_);
    middle->addWidget(gbScope, 1);

    auto* gbActions = Named(new QGroupBox(Tr("Actions"), this), "gbActions");
    actionEditor_ = new TEditActionListForm(gbActions, instance);
    actionEditor_->setObjectName("ActionEditor");
    (new QVBoxLayout(gbActions))->addWidget(actionEditor_);
    main->addWidget(gbActions, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* btnOk = Named(new QPushButton(Tr("OK"), this), "btnOk");
    auto* btnCancel = Named(new QPushButton(Tr("Cancel"), this), "btnCancel");
    btnOk->setDefault(true);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    main->addLayout(buttons);
    // OK goes through ApplyAndClose and not straight to accept, so that text which cannot be
    // parsed keeps the dialog open. Cancel needs no undo, since the event is not changed before
    // that point.
    connect(btnOk, &QPushButton::clicked, this, Guarded("TEditEventForm.OK", [this](bool) { ApplyAndClose(); }));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    for (QRadioButton* rb : {rbEachDay_, rbEachWeekday_, rbOnceOn_, rbUserDate_}) {
        connect(rb, &QRadioButton::toggled, this, Guarded("TEditEventForm.Date", [this](bool) { RefreshDate(); }));
    }
    for (QCheckBox* cb : cbWeekdays_) {
        connect(cb, &QCheckBox::toggled, this, Guarded("TEditEventForm.Date", [this](bool) { RefreshDate(); }));
    }
    connect(dtpDate_, &QDateEdit::dateChanged, this,
            Guarded("TEditEventForm.Date", [this](const QDate&) { RefreshDate(); }));
    for (QRadioButton* rb : {rbEachHour_, rbOnceAt_, rbUserTime_}) {
        connect(rb, &QRadioButton::toggled, this, Guarded("TEditEventForm.Time", [this](bool) { RefreshTime(); }));
    }
    // The user-defined fields edHours_, edMinutes_ and edSeconds_ have no such handler: typing
    // there starts no refresh, and the text waits until Values reads it.
    for (QLineEdit* ed : {edHourMinutes_, edHourSeconds_}) {
        connect(ed, &QLineEdit::textChanged, this,
                Guarded("TEditEventForm.Time", [this](const QString&) { RefreshTime(); }));
    }
    connect(dtpTime_, &QTimeEdit::timeChanged, this,
            Guarded("TEditEventForm.Time", [this](const QTime&) { RefreshTime(); }));
    connect(cbExpires_, &QCheckBox::toggled, this, [this](bool) { UpdateEnabled(); });

    // Comes last because ShowValues touches controls from the whole dialog. An event loaded by
    // LoadEvent later replaces these values.
    ShowValues(NewEventEditorValues(GetClock().Now()));
}

// Reads the fields of inactive choices too, because ShowValues writes them all back after a
// refresh and would otherwise blank them. With no radio button checked the result is dcEachDay and
// tcEachHour.
TEventEditorValues TEditEventForm::Values() const {
    TEventEditorValues v;
    v.dateChoice = rbEachWeekday_->isChecked() ? dcEachWeekday
                   : rbOnceOn_->isChecked()    ? dcOnceOn
                   : rbUserDate_->isChecked()  ? dcUserDate
                                               : dcEachDay;
    for (std::size_t i = 0; i < 7; ++i) {
        v.weekdays[i] = cbWeekdays_[i]->isChecked();
    }
    v.date = FromQDate(dtpDate_->date());
    v.days = edDays_->text().toStdString();
    v.months = edMonths_->text().toStdString();
    v.weekdayText = edWeekdays_->text().toStdString();
    v.timeChoice = rbOnceAt_->isChecked() ? tcOnceAt : rbUserTime_->isChecked() ? tcUserTime : tcEachHour;
    v.hourMinutes = edHourMinutes_->text().toStdString();
    v.hourSeconds = edHourSeconds_->text().toStdString();
    v.time = FromQTime(dtpTime_->time());
    v.hours = edHours_->text().toStdString();
    v.minutes = edMinutes_->text().toStdString();
    v.seconds = edSeconds_->text().toStdString();
    v.description = edDescription_->text().toStdString();
    v.expires = cbExpires_->isChecked();
    v.expirationDate = FromQDate(dtpExpirationDate_->date());
    v.expirationTime = FromQTime(dtpExpirationTime_->time());
    v.automation = cbAutomation_->isChecked();
    v.assist = cbAssist_->isChecked();
    return v;
}

void TEditEventForm::ShowValues(const TEventEditorValues& v) {
    // The former value is put back at the end instead of false, so a call made while a refresh is
    // already running does not lift the block too early.
    const bool was = refreshing_;
    // Without the flag a setter such as setDate would start RefreshDate, which reads the
    // half-filled dialog through Values and shows that mixture again.
    refreshing_ = true;
    (v.dateChoice == dcEachWeekday ? rbEachWeekday_
     : v.dateChoice == dcOnceOn    ? rbOnceOn_
     : v.dateChoice == dcUserDate  ? rbUserDate_
                                   : rbEachDay_)
        ->setChecked(true);
    for (std::size_t i = 0; i < 7; ++i) {
        cbWeekdays_[i]->setChecked(v.weekdays[i]);
    }
    dtpDate_->setDate(ToQDate(v.date));
    edDays_->setText(QString::fromStdString(v.days));
    edMonths_->setText(QString::fromStdString(v.months));
    edWeekdays_->setText(QString::fromStdString(v.weekdayText));
    (v.timeChoice == tcOnceAt ? rbOnceAt_ : v.timeChoice == tcUserTime ? rbUserTime_ : rbEachHour_)->setChecked(true);
    edHourMinutes_->setText(QString::fromStdString(v.hourMinutes));
    edHourSeconds_->setText(QString::fromStdString(v.hourSeconds));
    dtpTime_->setTime(ToQTime(v.time));
    edHours_->setText(QString::fromStdString(v.hours));
    edMinutes_->setText(QString::fromStdString(v.minutes));
    edSeconds_->setText(QString::fromStdString(v.seconds));
    edDescription_->setText(QString::fromStdString(v.description));
    cbExpires_->setChecked(v.expires);
    dtpExpirationDate_->setDate(ToQDate(v.expirationDate));
    dtpExpirationTime_->setTime(ToQTime(v.expirationTime));
    cbAutomation_->setChecked(v.automation);
    cbAssist_->setChecked(v.assist);
    refreshing_ = was;
    // Called directly, because the date and time handlers return at once while refreshing_ is set
    // and would leave the old enabled state.
    UpdateEnabled();
}

// Reads the controls, lets RefreshDateTexts change the record in place and shows the result.
// Setters inside ShowValues can fire this handler again, and the check at the top ends those
// calls.
void TEditEventForm::RefreshDate() {
    if (refreshing_) {
        return;
    }
    TEventEditorValues v = Values();
    RefreshDateTexts(v);
    ShowValues(v);
}

// Does for the time what RefreshDate does for the date. The two are apart so that a change of the
// time does not recalculate the date texts.
void TEditEventForm::RefreshTime() {
    if (refreshing_) {
        return;
    }
    TEventEditorValues v = Values();
    RefreshTimeTexts(v);
    ShowValues(v);
}

// Enables the fields of the checked choices and disables those of the others. ApplyAndClose relies
// on this state: a disabled field tells it that a simple choice is active.
void TEditEventForm::UpdateEnabled() {
    for (QCheckBox* cb : cbWeekdays_) {
        cb->setEnabled(rbEachWeekday_->isChecked());
    }
    dtpDate_->setEnabled(rbOnceOn_->isChecked());
    for (QLineEdit* ed : {edDays_, edMonths_, edWeekdays_}) {
        ed->setEnabled(rbUserDate_->isChecked());
    }
    edHourMinutes_->setEnabled(rbEachHour_->isChecked());
    edHourSeconds_->setEnabled(rbEachHour_->isChecked());
    dtpTime_->setEnabled(rbOnceAt_->isChecked());
    for (QLineEdit* ed : {edHours_, edMinutes_, edSeconds_}) {
        ed->setEnabled(rbUserTime_->isChecked());
    }
    dtpExpirationDate_->setEnabled(cbExpires_->isChecked());
    dtpExpirationTime_->setEnabled(cbExpires_->isChecked());
}

// iEvent must not be null, as it is dereferenced at once. The event is kept for ApplyAndClose to
// write into.
void TEditEventForm::LoadEvent(const Ref<IEventListItem>& iEvent) {
    event_ = iEvent;
    ShowValues(LoadEventEditorValues(*iEvent, GetClock().Now()));
    // The action editor works on a clone, so the event's own list stays as it was if the user
    // cancels. StoreEventValues gets the clone on OK.
    actions_ = Query<IActionList>(iEvent->GetActionList()->Clone());
    actionEditor_->SetActionList(actions_);
}

QLineEdit* TEditEventForm::FieldOf(TEventSetField field) const {
    switch (field) {
    case esfMonths:
        return edMonths_;
    case esfDays:
        return edDays_;
    case esfWeekdays:
        return edWeekdays_;
    case esfHours:
        return edHours_;
    case esfMinutes:
        return edMinutes_;
    case esfSeconds:
        return edSeconds_;
    }
    return edDays_;
}

// Returns true when the dialog was closed as accepted, and false when the input was refused and
// the dialog stays open.
bool TEditEventForm::ApplyAndClose() {
    const TEventEditorValues values = Values();
    TEventSets sets;
    // After an error `sets` is not used; without one it holds the parsed sets that are stored
    // below.
    if (const auto error = ParseEventSets(values, sets)) {
        // The field that holds the text: with a simple choice the user typed it in its own edit.
        QWidget* field = FieldOf(error->field);
        // A disabled widget takes no focus, so the edit that is in use is looked up. With "each
        // hour" chosen and bad minutes, edMinutes_ is disabled and edHourMinutes_ gets the focus;
        // another disabled field leads to edHourSeconds_.
        if (!field->isEnabled()) {
            field = (error->field == esfMinutes) ? edHourMinutes_ : edHourSeconds_;
        }
        QMessageBox::warning(this, windowTitle(), Tr(error->message.c_str()));
        field->setFocus();
        return false;
    }
    // Without LoadEvent there is no event, and the dialog just closes as accepted.
    if (event_) {
        // Stored before accept, so that code waiting for the dialog's result finds the event
        // already changed.
        StoreEventValues(values, sets, *event_, actions_);
    }
    accept();
    return true;
}

} // namespace ondavera
