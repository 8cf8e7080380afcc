/*
 * Carries the device-independent life of a remote: loading and saving settings, starting and
 * stopping once, and reacting to the controller's messages. The public methods take the lock and
 * call the Do methods, which derived remotes override. Destruction stops the remote first and then
 * ends the subscription that AfterConstruction made.
 */
#include "remote/base_remote.h"

#include "core/log/logger.h"
#include "core/object/message_queue.h"
#include "core/platform/debug_log.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <exception>

namespace ondavera {

TBaseRemote::TBaseRemote(IInstanceData* instance) : TUpdateObject(instance, TLockRank::Player) {}

void TBaseRemote::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    // Without an instance or controller the remote subscribes to nothing and controller_ stays
    // empty, which BeforeDestruction allows for.
    if (Ref<IRemoteController> controller = Instance() ? Instance()->GetRemoteController() : nullptr) {
        MessageQueue()->Subscribe(controller.get());
        controller_ = WeakRef<IRemoteController>(controller);
    }
}

void TBaseRemote::BeforeDestruction() {
    // Stopped while the derived remote's threads, ports and tables are all still there.
    try {
        Stop();
    } catch (const std::exception& e) {
        // The error is only logged, so that the unsubscribing and the base class's teardown below
        // still run.
        DebugLog(Format("Error stopping remote %s: %s", GetID(), e.what()));
    }
    if (Ref<IRemoteController> controller = controller_.Lock()) {
        MessageQueue()->Unsubscribe(controller.get());
    }
    TUpdateObject::BeforeDestruction();
}

std::unique_ptr<TMessageQueue> TBaseRemote::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TBaseRemote::LoadConfig(const std::string& iSection) {
    UpdateScope update(*this);
    DoLoadConfig(iSection);
    update.End();
}

void TBaseRemote::SaveConfig(const std::string& iSection) {
    ReadScope read(*this);
    DoSaveConfig(iSection);
}

void TBaseRemote::DoSaveConfig(const std::string& Section) {
    Ref<IConfiguration> config = Instance()->GetConfig();
    // Removes all old keys of the section, so a derived remote that wrote its own keys before this
    // call would lose them.
    config->EraseSection(ccRemote, Section);
    config->WriteString(ccRemote, Section, "Type", GetID());
}

std::string TBaseRemote::GetCaption() {
    return RemoteDescription();
}

bool TBaseRemote::GetStarted() {
    return GetLockedBoolean(started_);
}

void TBaseRemote::Start() {
    // Carries the error text out of the scope, so that logging happens after the update has ended.
    std::string failure;
    {
        UpdateScope update(*this);
        if (!started_) {
            try {
                DoStart();
                // Reached only when DoStart returned normally; an exception leaves the flag false.
                started_ = true;
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        update.End();
    }
    if (!failure.empty()) {
        LogError(FormatTr("Error starting remote %s: %s", GetID(), failure));
    }
}

void TBaseRemote::Stop() {
    UpdateScope update(*this);
    if (started_) {
        // Cleared before DoStop, so that a stop that throws is not repeated when BeforeDestruction
        // calls Stop again.
        started_ = false;
        DoStop();
    }
    update.End();
}

void TBaseRemote::ProcessMessage(const Ref<IBaseMessage>& message) {
    TUpdateObject::ProcessMessage(message);
    const std::string& type = message->GetMessageType();
    if (type == "PFL_ON") {
        SetPFL(true);
    } else if (type == "PFL_OFF") {
        SetPFL(false);
    }
}

void TBaseRemote::RemoteCommand(const std::string& text) {
    if (!text.empty()) {
        NotifyWithData("REMOTE_COMMAND", TVariantArray{TVariant(text)});
    }
}

void TBaseRemote::LogError(const std::string& text) {
    Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(lcError, text);
    } else {
        DebugLog(text);
    }
}

} // namespace ondavera
