#pragma once

#include "dialogs/framework/config_form.h"

#include <QSpinBox>

class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTimeEdit;

namespace ondavera {

// The milliseconds edit with its up-down: always shows three digits once it was left.
class TMillisecondsEdit final : public QSpinBox {
public:
    explicit TMillisecondsEdit(QWidget* parent = nullptr);

protected:
    QString textFromValue(int value) const override;
};

// The position of any cue point, marker or track, to the millisecond.
class TBaseCueDataItemConfigForm : public TBaseConfigForm {
public:
    TBaseCueDataItemConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    QWidget* GeneralPage() const { return tsGeneral_; }

private:
    QTabWidget* pcMain_;
    QWidget* tsGeneral_;
    QTimeEdit* dtpPosition_;
    TMillisecondsEdit* edMilliseconds_;
};

// A track: its title and artists too.
class TTrackCueDataItemConfigForm : public TBaseCueDataItemConfigForm {
public:
    TTrackCueDataItemConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edTitle_;
    QPlainTextEdit* memArtists_;
};

// The dialogs of actions and cue items in the order the core GUI module registers them: on
// a tie the earlier one wins (a file action is also a string action).
void RegisterCoreConfigForms(IFactory& factory);

} // namespace ondavera
