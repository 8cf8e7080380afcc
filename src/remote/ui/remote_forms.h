#pragma once

#include "dialogs/framework/config_form.h"

class QComboBox;
class QKeySequenceEdit;
class QTableWidget;
class QTabWidget;

namespace ondavera {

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
    void AddRow(int shortCut, const std::string& command);
    void AddClicked();
    void DeleteClicked();

    QTableWidget* vleKeys_;
    QKeySequenceEdit* hkHotkey_;
    QStringList commands_;
};

// The dialogs of the core remote module, in its order.
void RegisterCoreRemoteForms(IFactory& factory);

// The window side of the remotes: the core remote module registers its dialogs, local
// hotkeys get the application's key hook and system-wide ones grab keys on X11. Once, on the
// window thread, before the modules load.
void InstallRemoteWindows();

} // namespace ondavera
