#pragma once

#include "dialogs/framework/config_form.h"

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;

namespace ondavera {

class IAction;
class IActionList;
class TEditActionListForm;

// What every action has: title, target playlist, clock adjustment, variables (page
// "Options"). Derived dialogs put their own page first with AddFirstPage.
class TBaseActionConfigForm : public TBaseConfigForm {
public:
    TBaseActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

    Ref<IAction> Action() const;
    QTabWidget* PcMain() const { return pcMain_; }

protected:
    // A page in front of the others, shown when the dialog opens.
    QWidget* AddFirstPage(const char* name, const char* caption);

private:
    QTabWidget* pcMain_;
    QLineEdit* edTitle_;
    QComboBox* cbPlaylist_;
    QTimeEdit* dtkTimeOffset_;
    QRadioButton* rbTimeOffsetForward_;
    QRadioButton* rbTimeOffsetBackward_;
    QCheckBox* cbUseVariables_;
};

// An action with one text (a command, a file name...).
class TBaseStringActionConfigForm : public TBaseActionConfigForm {
public:
    TBaseStringActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    QWidget* ActionPage() const { return tsAction_; }
    QLineEdit* EdData() const { return edData_; }
    // The row of the data edit, for controls beside it.
    QHBoxLayout* DataRow() const { return dataRow_; }

private:
    QWidget* tsAction_;
    QLabel* lblDataCaption_;
    QLineEdit* edData_;
    QHBoxLayout* dataRow_;
};

// An action with a file name: "..." picks the file.
class TBaseFileActionConfigForm : public TBaseStringActionConfigForm {
public:
    TBaseFileActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);

protected:
    // The file the user picks, starting at `current`; nothing when cancelled.
    virtual std::optional<std::string> ChooseFile(const std::string& current, const std::string& filter);
};

// Bytes sent to a serial port: the port to use.
class TComPortActionConfigForm : public TBaseStringActionConfigForm {
public:
    TComPortActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    // The port is stored first, then the usual OK runs.
    void OkClicked() override;

private:
    QComboBox* cbPort_;
};

class TURLActionConfigForm : public TBaseActionConfigForm {
public:
    TURLActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    QWidget* GeneralPage() const { return tsGeneral_; }

private:
    QWidget* tsGeneral_;
    QLineEdit* edURL_;
    QLineEdit* edStreamTitle_;
};

// A stream: unlimited, or a duration typed as "s", "m:s" or "h:m:s".
class TStreamActionConfigForm : public TURLActionConfigForm {
public:
    TStreamActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    void Validate(bool& ok) override;

private:
    QRadioButton* rbUnlimited_;
    QRadioButton* rbDuration_;
    QLineEdit* edDuration_;
};

// A nested action list, edited on a copy that OK copies back.
class TActionListActionConfigForm : public TBaseActionConfigForm {
public:
    TActionListActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

    TEditActionListForm* Editor() const { return editor_; }

private:
    TEditActionListForm* editor_;
    Ref<IActionList> copy_;
};

class TDatabaseActionConfigForm : public TBaseActionConfigForm {
public:
    TDatabaseActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    QWidget* DatabasePage() const { return tsDatabase_; }

private:
    QWidget* tsDatabase_;
    QComboBox* cbDatabase_;
};

class TDatabasePlaylistActionConfigForm : public TDatabaseActionConfigForm {
public:
    TDatabasePlaylistActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QListWidget* clbDatabasePlaylistOptions_;
};

} // namespace ondavera
