/*
 * Fills the hooks through which panels and the cart wall open dialogs, so that they need not know
 * the dialog code. The installers of the mixdown, pre-listen and item editor dialogs run first,
 * then the event scheduler and the two file dialogs are set as lambdas. The file dialogs start in
 * the folder stored under the caller's key and store the new one after a choice.
 */
#include "gui/mainwindow/onair_dialogs.h"

#include "core/instance/instance_routines.h"
#include "core/settings/configuration.h"
#include "dialogs/events/event_list_form.h"
#include "dialogs/framework/dialog_rules.h"
#include "dialogs/itemeditor/item_editor.h"
#include "dialogs/mixdown/mixdown_forms.h"
#include "dialogs/prelisten/advanced_pfl.h"
#include "gui/cartwall/cart_player.h"
#include "gui/framework/gui_routines.h"
#include "gui/players/player_panel.h"

#include <QFileDialog>

namespace ondavera {

namespace {

// Compared by address only and never dereferenced. A different instance installs everything again,
// and its hooks replace the earlier ones.
IInstanceData* installedFor = nullptr;

std::string StartFolder(IInstanceData* instance, const std::string& key) {
    // Without an instance or a configuration the folder is empty.
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    return config ? ReadDefaultDirectories(*config, key, "") : std::string();
}

} // namespace

void InstallOnAirDialogs(IInstanceData& instance) {
    if (installedFor == &instance) {
        return;
    }
    installedFor = &instance;
    InstallMixdownDialogs();
    InstallAdvancedPFL();
    InstallItemEditor();
    PanelDialogs().ShowEventScheduler = [](QWidget* owner, int playlistIndex, const Ref<IInterface>&,
                                           IInstanceData* iInstance) {
        ShowEventScheduler(owner, iInstance, playlistIndex);
    };
    // The file hooks are not given an instance by their callers, so they capture this one as a
    // plain pointer; it must outlive their use.
    IInstanceData* shared = &instance;
    CartDialogs().OpenFile = [shared](QWidget* owner, const std::string& title, const std::string& filter,
                                      const std::string& folderKey) {
        const std::string file = QFileDialog::getOpenFileName(owner, QString::fromStdString(title),
                                                              QString::fromStdString(StartFolder(shared, folderKey)),
                                                              QString::fromStdString(QtFileFilter(filter)))
                                     .toStdString();
        // A cancelled dialog returns an empty name, which must not replace the remembered folder.
        // An empty key means the caller wants no folder remembered.
        if (!file.empty() && !folderKey.empty()) {
            RememberFolder(shared, folderKey, file);
        }
        return file;
    };
    CartDialogs().SaveFile = [shared](QWidget* owner, const std::string& title, const std::string& filter,
                                      const std::string& folderKey) {
        const std::string file =
            GetSaveFileNameWithExtension(owner, title, StartFolder(shared, folderKey), QtFileFilter(filter));
        if (!file.empty() && !folderKey.empty()) {
            RememberFolder(shared, folderKey, file);
        }
        return file;
    };
}

} // namespace ondavera
