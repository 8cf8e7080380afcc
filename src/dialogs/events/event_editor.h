#pragma once

#include "core/object/interface.h"
#include "dialogs/events/event_editor_rules.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QTimeEdit;

namespace ondavera {

class IActionList;
class IEventListItem;
class IInstanceData;
class TEditActionListForm;

// "Event Editor": one event's date and time conditions, description, expiration, scope and
// actions. The simple choices fill the six "user defined" texts, which are what OK stores.
class TEditEventForm final : public QDialog {
public:
    TEditEventForm(QWidget* owner, IInstanceData* instance);

    // Shows the event; OK writes back into it, Cancel leaves it as it was.
    void LoadEvent(const Ref<IEventListItem>& iEvent);
    Ref<IEventListItem> Event() const { return event_; }

    // The widgets' state as values, and back.
    TEventEditorValues Values() const;
    void ShowValues(const TEventEditorValues& values);

    TEditActionListForm* ActionEditor() const { return actionEditor_; }
    // OK: a set text that does not parse keeps the dialog open on that field, so an event
    // never silently loses a condition; otherwise stores and closes.
    bool ApplyAndClose();

private:
    void RefreshDate();
    void RefreshTime();
    void UpdateEnabled();
    QLineEdit* FieldOf(TEventSetField field) const;

    IInstanceData* instance_;
    Ref<IEventListItem> event_;
    Ref<IActionList> actions_;
    bool refreshing_ = false;

    QRadioButton* rbEachDay_;
    QRadioButton* rbEachWeekday_;
    std::array<QCheckBox*, 7> cbWeekdays_{};
    QRadioButton* rbOnceOn_;
    QDateEdit* dtpDate_;
    QRadioButton* rbUserDate_;
    QLineEdit* edDays_;
    QLineEdit* edMonths_;
    QLineEdit* edWeekdays_;

    QRadioButton* rbEachHour_;
    QLineEdit* edHourMinutes_;
    QLineEdit* edHourSeconds_;
    QRadioButton* rbOnceAt_;
    QTimeEdit* dtpTime_;
    QRadioButton* rbUserTime_;
    QLineEdit* edHours_;
    QLineEdit* edMinutes_;
    QLineEdit* edSeconds_;

    QLineEdit* edDescription_;
    QCheckBox* cbExpires_;
    QDateEdit* dtpExpirationDate_;
    QTimeEdit* dtpExpirationTime_;
    QCheckBox* cbAutomation_;
    QCheckBox* cbAssist_;
    TEditActionListForm* actionEditor_;
};

} // namespace ondavera
