#pragma once

#include "dialogs/framework/action_dialogs.h"
#include "dialogs/framework/config_form.h"

#include <string>

class QComboBox;
class QKeySequenceEdit;
class QLineEdit;
class QTabWidget;

namespace ondavera {

class TCommandGrid;

// Lists the serial port manager's ports and selects `current`, or the first port when
// `current` was not probed.
void FillPortList(QComboBox* list, IInstanceData* instance, const std::string& current);

// The port of a serial line remote; derived dialogs put pages of their own in front.
class TBaseComPortRemoteConfigForm : public TBaseConfigForm {
public:
    TBaseComPortRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    QTabWidget* PcMain() const { return pcMain_; }
    // A page in front of the others, shown when the dialog opens.
    QWidget* AddFirstPage(const char* name, const char* caption);

private:
    QTabWidget* pcMain_;
    QComboBox* cbPort_;
};

// The key table of a hotkey remote: each row a key and the command it fires, chosen from
// the instance's command list or typed.
class TBaseHotkeyRemoteConfigForm : public TBaseConfigForm {
public:
    TBaseHotkeyRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    void AddClicked();

    TCommandGrid* vleKeys_;
    QKeySequenceEdit* hkHotkey_;
};

// The port and password of the network command service.
class TRemObjectsRemoteConfigForm : public TBaseConfigForm {
public:
    TRemObjectsRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    void Validate(bool& ok) override;

private:
    QLineEdit* edPort_;
    QLineEdit* edPassword_;
    QString shownPassword_;
};

// The input messages of the window-message client and the names it uses.
class TWMClientRemoteConfigForm : public TBaseConfigForm {
public:
    TWMClientRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    TCommandGrid* vleMessages_;
    QLineEdit* edInput_;
    QLineEdit* edValue_;
    QLineEdit* edWindowName_;
    QLineEdit* edRegister_;
    QLineEdit* edUnregister_;
    QLineEdit* edSetOutput_;
};

// The desk's commands per channel, six pages in front of the port.
class TDMAXRemoteConfigForm : public TBaseComPortRemoteConfigForm {
public:
    TDMAXRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    TCommandGrid* lists_[6];
};

// Which sound card line a mute or unmute action switches; -1 for the source is the whole
// destination ("(All channels)").
class TMixerActionConfigForm : public TBaseActionConfigForm {
public:
    TMixerActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    void FillDestinations();
    void FillSources();

    QComboBox* cbDevice_;
    QComboBox* cbDestination_;
    QComboBox* cbSource_;
};

// The dialogs of the core remote module, in its order.
void RegisterCoreRemoteForms(IFactory& factory);
// The dialogs of the other remote modules, each registered by its module.
void InstallRemoteModuleForms();

// The window side of the remotes: the core remote module registers its dialogs, local
// hotkeys get the application's key hook and system-wide ones grab keys on X11. Once, on the
// window thread, before the modules load.
void InstallRemoteWindows();

} // namespace ondavera
