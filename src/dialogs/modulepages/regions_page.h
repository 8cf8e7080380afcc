#pragma once

#include "gui/framework/config_page.h"

#include <string>

class QLabel;
class QPlainTextEdit;

namespace ondavera {

class IFactory;

// "Modules\Regionalization": the region names, one per line. The running program keeps the
// regions it read at start; the page's note says so.
class TRegionsConfigPageForm final : public TBaseConfigPageForm {
public:
    TRegionsConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void SaveSettings() override;
    QPlainTextEdit* Regions() const { return memRegions_; }

private:
    QLabel* lblInstructions1_;
    QPlainTextEdit* memRegions_;
};

// Registers the page when the regions module is loaded.
void RegisterRegionsConfigPage(IInstanceData& instance, IFactory& factory);

} // namespace ondavera
