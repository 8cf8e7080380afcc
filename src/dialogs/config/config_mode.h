#pragma once

#include "core/lists/factory.h"
#include "core/services/main_window_class.h"

namespace ondavera {

// The mode "config": "Ondavera Configuration" is the main window; closing it ends the run.
class TConfigMainWindowClass final : public TInterfacedObject, public virtual IMainWindowClass {
public:
    std::string GetClassID() override { return "config"; }
    std::string GetClassDescription() override { return "Ondavera Configuration"; }
    std::string GetClassCategory() override { return {}; }
    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData*) override;
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData* iInstance, const TVariantArray&) override {
        return CreateInstance(iInstance);
    }
    // Starts the window system when the program has not yet (the user interface's session
    // otherwise), asks for the configuration password, and shows the dialog until it closes.
    void Run(IInstanceData* iInstance) override;
};

// Registers the mode with the factory, under the main window classes.
void RegisterConfigMode(IFactory& factory);

} // namespace ondavera
