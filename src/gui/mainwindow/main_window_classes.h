#pragma once

#include "core/instance/module.h"
#include "core/services/main_window_class.h"

#include <string>

class QWidget;

namespace ondavera {

class TMainForm;
class TModuleRegistry;

// A mode's main window class: it is only run, never created through the factory.
class TBaseMainWindowClass : public TInterfacedObject, public virtual IMainWindowClass {
public:
    std::string GetClassDescription() override { return GetClassID(); }
    std::string GetClassCategory() override { return {}; }
    void InitializeClass(IInstanceData*) override {}
    // "Call Run() instead."
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override;
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData* iInstance, const TVariantArray&) override;
};

// The on-air modes: one copy per user when asked, the splash screen, the databases, then the
// main window until it closes.
class TBasePlayoutMainWindowClass : public TBaseMainWindowClass {
public:
    void Run(IInstanceData* iInstance) override;
    // The mode's main window, built and ready to show; the caller owns it.
    virtual TMainForm* CreateMainForm() = 0;
};

// "playout": the window that arranges itself.
class TPlayoutMainWindowClass final : public TBasePlayoutMainWindowClass {
public:
    std::string GetClassID() override { return "playout"; }
    TMainForm* CreateMainForm() override;
};

// The module "Playout": registers the "playout" mode.
class TPlayoutModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    std::string GetID() override { return "Playout"; }
    std::string GetDescription() override;
    void Initialize() override;
};

void RegisterPlayoutModule(TModuleRegistry& registry);

// Whether windows can be shown here; otherwise one line for the user saying what to set.
bool DisplayAvailable(std::string& oProblem);

} // namespace ondavera
