#pragma once

#include "core/lists/factory.h"
#include "core/services/main_window_class.h"

#include <functional>

namespace ondavera {

class TDBMainForm;

// The mode "db": picks and connects the own database to manage, then runs the database
// manager as the main window until it closes.
class TDBMainWindowClass final : public TInterfacedObject, public virtual IMainWindowClass {
public:
    std::string GetClassID() override { return "db"; }
    std::string GetClassDescription() override { return {}; }
    std::string GetClassCategory() override { return {}; }
    void InitializeClass(IInstanceData*) override {}
    Ref<IInterface> CreateInstance(IInstanceData*) override;
    Ref<IInterface> CreateInstanceWithParameters(IInstanceData* iInstance, const TVariantArray&) override {
        return CreateInstance(iInstance);
    }
    void Run(IInstanceData* iInstance) override;

    // Told of the manager window once it shows (tests drive it from here).
    static void SetWindowShown(std::function<void(TDBMainForm&)> shown);
};

} // namespace ondavera
