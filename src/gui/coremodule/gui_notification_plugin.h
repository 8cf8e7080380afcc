#pragma once

#include "scripting/script/notification_script.h"

namespace ondavera {

// The windows' events for notification scripts: the cart wall shown and hidden become the
// procedures "ONCARTWALLSHOW" and "ONCARTWALLHIDE". Adds no functions of its own.
class TCoreGUINotificationScriptPlugin final : public TInstanceObject, public virtual INotificationScriptPlugin {
public:
    explicit TCoreGUINotificationScriptPlugin(IInstanceData* instance);

    void RegisterFunctions(TScriptWrapper&) override {}
    // A procedure the script lacks stays unbound.
    void BindEvents(TScriptWrapper& iScript) override;
    void Shutdown() override {}
    void Finalize() override;
    void HandleMessage(const Ref<IBaseMessage>& iMessage) override { TInstanceObject::HandleMessage(iMessage); }

protected:
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    // Set by BindEvents, cleared by Finalize; the wrapper outlives both.
    TScriptWrapper* script_ = nullptr;
    pascal::Callable onShow_;
    pascal::Callable onHide_;
};

} // namespace ondavera
