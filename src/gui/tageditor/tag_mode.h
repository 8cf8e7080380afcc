#pragma once

#include "core/lists/factory.h"
#include "core/services/main_window_class.h"

namespace ondavera {

// The mode "tag": the tag editor is the main window; closing it ends the run.
class TTagMainWindowClass final : public TInterfacedObject, public virtual IMainWindowClass {
public:
    std::string GetClassID() override { return "tag"; }
    std::string GetClassDescription() override { return {}; }
    std::string GetClassCategory() override { return {}; }
    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData*) override;
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData* iInstance, const TVariantArray&) override {
        return CreateInstance(iInstance);
    }
    // Switches the remotes on and connects the databases, starts the window system when the
    // program has not yet, and shows the tag editor until it closes.
    void Run(IInstanceData* iInstance) override;
};

} // namespace ondavera
