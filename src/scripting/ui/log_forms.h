#pragma once

#include "dialogs/framework/config_form.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QTableWidget;
class QTabWidget;

namespace ondavera {

// The frame of every log interface dialog: its pages in `pcMain`.
class TBaseLogInterfaceConfigForm : public TBaseConfigForm {
public:
    TBaseLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

protected:
    QTabWidget* PcMain() const { return pcMain_; }
    // A page "General" whose groups the dialog fills.
    QWidget* GeneralPage();

private:
    QTabWidget* pcMain_;
    QWidget* general_ = nullptr;
};

// The file name and overwrite flag of a file-based log interface (not registered itself).
class TBaseFileLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
public:
    TBaseFileLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edFilename_;
    QCheckBox* cbOverwrite_;
};

class TFileLogInterfaceConfigForm : public TBaseFileLogInterfaceConfigForm {
public:
    TFileLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edStartFormat_;
    QLineEdit* edStopFormat_;
};

class THTTPLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
public:
    THTTPLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    // Rows are added by typing into the blank last row.
    void KeepBlankRow();

    QLineEdit* edBaseURL_;
    QTableWidget* vleParameters_;
    QLineEdit* edUser_;
    QLineEdit* edPassword_;
    QListWidget* clbScope_;
};

class TShoutcastLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
public:
    TShoutcastLogInterfaceConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edURL_;
    QLineEdit* edPassword_;
    QLineEdit* edLogFormat_;
};

class TIcecast2LogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
public:
    TIcecast2LogInterfaceConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edURL_;
    QLineEdit* edMount_;
    QLineEdit* edUser_;
    QLineEdit* edPassword_;
    QLineEdit* edLogFormat_;
};

// The window side of the log interfaces: the core logging and HTTP modules register these
// dialogs beside their classes. Once, before the modules load.
void InstallLogInterfaceWindows();

} // namespace ondavera
