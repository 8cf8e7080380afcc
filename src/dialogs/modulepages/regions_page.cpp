/*
 * Lets the user edit the region names as plain text, one name per line. The constructor joins the
 * names from LoadRegionNames with line breaks, and SaveSettings splits the text again and hands
 * the whole list to SaveRegionNames. The page is registered only when the regions module is
 * loaded.
 */
#include "dialogs/modulepages/regions_page.h"

#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "gui/framework/qt_text.h"
#include "playlist/containers/regions_module.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <vector>

namespace ondavera {

TRegionsConfigPageForm::TRegionsConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    setObjectName("RegionsConfigPageForm");
    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(0, 0, 0, 0);
    lblInstructions1_ = new QLabel(Tr("Enter the names of your regions, one per line. Note that the configuration "
                                      "tool must be restarted if the list of regions is changed."),
                                   PnlMain());
    lblInstructions1_->setObjectName("lblInstructions1");
    lblInstructions1_->setWordWrap(true);
    layout->addWidget(lblInstructions1_);
    memRegions_ = new QPlainTextEdit(PnlMain());
    memRegions_->setObjectName("memRegions");
    layout->addWidget(memRegions_, 1);
    QStringList lines;
    for (const std::string& name : LoadRegionNames(*instance)) {
        lines << Q(name);
    }
    memRegions_->setPlainText(lines.join('\n'));
}

std::string TRegionsConfigPageForm::GetPagePath() {
    // The backslash separates the levels of the page path; each level is translated on its own.
    return Translate("Modules") + "\\" + Translate("Regionalization");
}

void TRegionsConfigPageForm::SaveSettings() {
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    std::vector<std::string> names;
    const QString text = memRegions_->toPlainText();
    // Splitting an empty text would give one empty string and so store a nameless region. The test
    // makes an empty editor mean no regions, while "North" and "South" on two lines give two
    // names.
    if (!text.isEmpty()) {
        for (const QString& line : text.split('\n')) {
            names.push_back(line.toStdString());
        }
    }
    SaveRegionNames(*config, names);
}

void RegisterRegionsConfigPage(IInstanceData& instance, IFactory& factory) {
    if (ModuleLoaded(instance, "Regions")) {
        factory.RegisterClass(FactoryCategory::IConfigPageAdapter, CreateConfigPageAdapter<TRegionsConfigPageForm>());
    }
}

} // namespace ondavera
