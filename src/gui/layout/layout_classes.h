#pragma once

#include "gui/mainwindow/main_window_classes.h"

namespace ondavera {

class TModuleRegistry;

// "layout": the skinned on-air window.
class TLayoutMainWindowClass final : public TBasePlayoutMainWindowClass {
public:
    std::string GetClassID() override { return "layout"; }
    TMainForm* CreateMainForm() override;
};

// "designer": the skinned on-air window with the layout designer open.
class TDesignerMainWindowClass final : public TBasePlayoutMainWindowClass {
public:
    std::string GetClassID() override { return "designer"; }
    TMainForm* CreateMainForm() override;
};

// The module "LayoutSkin": registers the modes "layout" and "designer".
class TLayoutSkinModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    std::string GetID() override { return "LayoutSkin"; }
    std::string GetDescription() override;
    void Initialize() override;
};

void RegisterLayoutSkinModule(TModuleRegistry& registry);

} // namespace ondavera
