/*
 * Creates a factory class for each tool window form in the table and hands them one after another
 * to the given factory under the IToolWindow category.
 */
#include "dialogs/toolwindows/core_tool_windows.h"

#include "core/lists/factory.h"
#include "dialogs/toolwindows/countdowns.h"
#include "dialogs/toolwindows/info_windows.h"
#include "dialogs/toolwindows/led_clock.h"
#include "dialogs/toolwindows/pfl_window.h"

namespace ondavera {

// A new tool window needs an entry in the table below and the header that declares its form.
// Nothing here checks for duplicates.
void RegisterCoreToolWindows(IFactory& factory) {
    const Ref<IFactoryClass> classes[] = {
        TBaseFactoryForm::GetFactoryClass<TTimeToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TLEDClockToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<THourCountdownToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TEventCountdownToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TPlayerCountdownToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TCommentViewerToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TOnAirStatusToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TOnAirSwitchToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TStaticTextToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TImageToolWindowForm>(),
        TBaseFactoryForm::GetFactoryClass<TPFLToolWindowForm>(),
    };
    // Registration follows the table from top to bottom, so moving an entry changes the order in
    // which the factory receives it.
    for (const Ref<IFactoryClass>& cls : classes) {
        factory.RegisterClass(FactoryCategory::IToolWindow, cls);
    }
}

} // namespace ondavera
