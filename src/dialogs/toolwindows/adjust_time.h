#pragma once

#include <QDialog>

class QDateTimeEdit;

namespace ondavera {

class IInstanceData;

// "Adjust Internal Time": sets the instance's time correction so that the corrected time
// is the picked date and time, or resets it.
class TAdjustTimeForm : public QDialog {
public:
    TAdjustTimeForm(QWidget* owner, IInstanceData* instance);

    QDateTimeEdit* TimePicker() const { return dtpTime_; }
    QDateTimeEdit* DatePicker() const { return dtpDate_; }

private:
    IInstanceData* instance_;
    QDateTimeEdit* dtpTime_;
    QDateTimeEdit* dtpDate_;
};

// Shows the dialog modally (the time window's double-click, the main window's status bar).
// Answers the dialog's result.
int ShowAdjustTimeForm(QWidget* owner, IInstanceData* instance);

} // namespace ondavera
