#pragma once

#include <QColor>
#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace ondavera {

class IInstanceData;
class TBaseToolWindowForm;

// "Configure Screen Object": position, border and remote identifier of one tool window.
// Derived dialogs add tabs and extend ApplyToToolWindow. Its controls carry the names the
// windows' code and tests use: cbAlign, cbAutoHide, edBorderWidth (edit and up-down in one),
// shBorderColor, btnSelectBorderColor, gbRemoteControl, edRemoteID, btnOk, btnCancel.
class TBaseToolWindowConfigForm : public QDialog {
public:
    TBaseToolWindowConfigForm(QWidget* owner, TBaseToolWindowForm* iToolWindow, IInstanceData* iInstance);
    ~TBaseToolWindowConfigForm() override;

    // Writes the dialog's values into the tool window ("OK" runs it before closing).
    virtual void ApplyToToolWindow();

    TBaseToolWindowForm* ToolWindow() const { return toolWindow_; }
    IInstanceData* Instance() const { return instance_; }
    QTabWidget* Tabs() const { return tabs_; }
    QColor SwatchColor() const { return swatch_; }

protected:
    // Asks the user for a colour; nothing when cancelled. Tests answer without a dialog.
    virtual std::optional<QColor> ChooseColor(const QColor& initial);

private:
    void SetSwatch(const QColor& color);

    TBaseToolWindowForm* toolWindow_;
    IInstanceData* instance_;
    QTabWidget* tabs_;
    QComboBox* cbAlign_;
    QCheckBox* cbAutoHide_;
    QSpinBox* edBorderWidth_;
    QFrame* shBorderColor_;
    QGroupBox* gbRemoteControl_;
    QLineEdit* edRemoteID_;
    QColor swatch_;
};

} // namespace ondavera
