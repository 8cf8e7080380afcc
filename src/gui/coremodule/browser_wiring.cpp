#include "gui/coremodule/browser_wiring.h"

#include "dialogs/browsers/browser_host.h"
#include "dialogs/browsers/folder_browsers.h"
#include "gui/tageditor/tag_files_form.h"

#include <QStandardPaths>

namespace ondavera {

void InstallCoreBrowserHosts() {
    // The host reads its own style from the browser options, as the flag passed here says.
    SetTagBrowserHostMaker([](QWidget* parent, IInstanceData* instance, bool,
                              std::function<void(const Ref<IPlaylist>&)> insert) -> QWidget* {
        TBaseBrowserHostForm* host = CreateBrowserHost(parent, instance);
        host->OnItemsChosen = [insert = std::move(insert)](TBaseBrowserHostForm&, const Ref<IPlaylist>& items,
                                                           std::uint8_t) { insert(items); };
        const std::string desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
        host->AddBrowser(std::make_unique<TDirectoryTreeBrowserForm>(nullptr, desktop, std::string{}, instance));
        return host;
    });
}

} // namespace ondavera
