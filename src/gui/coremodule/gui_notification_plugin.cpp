/*
 * Turns two cart wall messages into calls of script procedures. BindEvents looks the procedures
 * up, ProcessMessage calls the one that fits, and Finalize drops them again.
 */
#include "gui/coremodule/gui_notification_plugin.h"
#include "gui/coremodule/gui_notification_plugin_class.h"

namespace ondavera {

TCoreGUINotificationScriptPlugin::TCoreGUINotificationScriptPlugin(IInstanceData* instance)
    : TInstanceObject(instance) {}

void TCoreGUINotificationScriptPlugin::BindEvents(TScriptWrapper& iScript) {
    script_ = &iScript;
    onShow_ = iScript.GetProcMethod("ONCARTWALLSHOW");
    onHide_ = iScript.GetProcMethod("ONCARTWALLHIDE");
}

void TCoreGUINotificationScriptPlugin::Finalize() {
    // Releases the callables while the wrapper still exists; a message arriving later finds
    // script_ null and calls nothing.
    onShow_ = pascal::Callable();
    onHide_ = pascal::Callable();
    script_ = nullptr;
}

void TCoreGUINotificationScriptPlugin::ProcessMessage(const Ref<IBaseMessage>& message) {
    TInstanceObject::ProcessMessage(message);
    const std::string& type = message->GetMessageType();
    const pascal::Callable* event = type == "CARTWALL_SHOW"   ? &onShow_
                                    : type == "CARTWALL_HIDE" ? &onHide_
                                                              : nullptr;
    // Other message types leave event null; a procedure the script lacks gives an empty callable.
    if (script_ && event && *event) {
        script_->CallProc(*event, {});
    }
}

Ref<IFactoryClass> GetGUINotificationPluginClass() {
    return TInstanceObject::GetFactoryClass<TCoreGUINotificationScriptPlugin>();
}

} // namespace ondavera
