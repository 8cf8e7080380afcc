/*
 * Makes the skinned main window available as two selectable modes that differ only in whether the
 * designer opens. On initialisation the module registers one window class per mode with the
 * instance's factory. Either class then creates its window through the same helper, which passes
 * the choice on in a global switch.
 */
#include "gui/layout/layout_classes.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "gui/layout/layout_main_form.h"

#include <memory>

namespace ondavera {

namespace {

TMainForm* CreateLayoutForm(bool designer) {
    // Must come before Create(), which copies the switch into the form's DesignerMode.
    SetLayoutDesignerMode(designer);
    // Held by the smart pointer so that a failure in Create() frees the form; after release() the
    // caller has the raw pointer.
    auto form = std::make_unique<TLayoutMainForm>();
    form->Create();
    return form.release();
}

} // namespace

TMainForm* TLayoutMainWindowClass::CreateMainForm() {
    return CreateLayoutForm(false);
}

TMainForm* TDesignerMainWindowClass::CreateMainForm() {
    return CreateLayoutForm(true);
}

std::string TLayoutSkinModule::GetDescription() {
    return Translate("Layout and Skin Support");
}

void TLayoutSkinModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    // Without an instance or a factory, neither mode is registered.
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::MainWindowClassCategory,
                               Ref<IFactoryClass>(MakeRef<TLayoutMainWindowClass>()));
        factory->RegisterClass(FactoryCategory::MainWindowClassCategory,
                               Ref<IFactoryClass>(MakeRef<TDesignerMainWindowClass>()));
    }
}

void RegisterLayoutSkinModule(TModuleRegistry& registry) {
    registry.Register("LayoutSkin",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TLayoutSkinModule>(instance)); });
}

} // namespace ondavera
