#include "remote/remote_controller.h"

#include "core/settings/configuration.h"
#include "core/platform/debug_log.h"
#include "core/object/exceptions.h"
#include "core/lists/factory.h"
#include "core/text/format.h"
#include "core/log/logger.h"
#include "core/object/message.h"
#include "core/object/shared_types.h"
#include "core/text/command_words.h"
#include "remote/network_remote.h"

#include <exception>
#include <vector>

namespace ondavera {

namespace {

void LogError(IInstanceData* instance, const std::string& text) {
    Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(lcError, text);
    } else {
        DebugLog(text);
    }
}

// Parameter 0 as text; empty when the message carries nothing a command can be made of.
std::string CommandText(const IBaseMessage& message) {
    if (message.GetDataCount() < 1) {
        return {};
    }
    const TVariant& value = message.GetData(0);
    if (value.Is<std::string>()) {
        return value.As<std::string>();
    }
    try {
        return std::to_string(value.AsInt64());
    } catch (const EConvertError&) {
        return {};
    }
}

Ref<IRemoteController> CreateController(IInstanceData* instance) {
    return Ref<IRemoteController>(MakeRef<TRemoteController>(instance));
}

} // namespace

// Players call it (PFL); it takes the remotes' locks after its own.
TRemoteController::TRemoteController(IInstanceData* instance) : TBaseList(instance, TLockRank::Player) {}

Ref<IRemote> TRemoteController::GetItem(int iIndex) {
    ReadScope scope(*LockObject());
    Ref<IRemote> remote = Query<IRemote>(GetListItem(iIndex));
    if (!remote) {
        throw EOndavera("Interface not supported");
    }
    return remote;
}

void TRemoteController::BeginPFL() {
    UpdateScope update(*this);
    if (pflCount_.fetch_add(1, std::memory_order_acq_rel) + 1 == 1) {
        Notify("PFL_ON");
    }
    update.End();
}

void TRemoteController::EndPFL() {
    UpdateScope update(*this);
    if (pflCount_.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) {
        Notify("PFL_OFF");
    }
    update.End();
}

int TRemoteController::GetPFLCount() {
    return pflCount_.load(std::memory_order_acquire);
}

void TRemoteController::ExecuteCommand(const std::string& iCommand) {
    // Each call to another machine may wait seconds for its answer, and they run one after
    // another: one text cannot queue more than a few.
    int calls = 0;
    int dropped = 0;
    std::string url;
    std::string command;
    for (std::string_view part : SplitCommands(iCommand)) {
        std::string text(part);
        if (ParseRPCCommand(text, url, command) && ++calls > kRPCCallsPerCommand) {
            ++dropped;
            continue;
        }
        NotifyWithData("EXECUTE", TVariantArray{TVariant(std::move(text))});
    }
    if (dropped > 0) {
        LogError(Instance(), FormatTr("A command holds more than %d RPC calls; %d of them were not made",
                                      kRPCCallsPerCommand, dropped));
    }
}

bool TRemoteController::GetEnabled() {
    return GetLockedBoolean(enabled_);
}

void TRemoteController::SetEnabled(bool iValue) {
    std::lock_guard serial(enableMutex_);
    ApplyEnabled(iValue);
}

void TRemoteController::ApplyEnabled(bool iValue) {
    // The remotes start and stop outside the controller's lock: a remote's Stop waits for its
    // own threads, which may be calling into the controller meanwhile.
    std::vector<Ref<IInterface>> items;
    {
        UpdateScope update(*this);
        if (enabled_ != iValue) {
            enabled_ = iValue;
            items = Items();
        }
        update.End();
    }
    for (const Ref<IInterface>& item : items) {
        Ref<IRemote> remote = Query<IRemote>(item);
        if (!remote) {
            continue;
        }
        if (iValue) {
            remote->Start();
        } else {
            remote->Stop();
        }
    }
}

void TRemoteController::LoadConfig() {
    IInstanceData* instance = Instance();
    LoadConfiguredObjects(
        instance, FactoryCategory::IRemote, ccRemote, "Remote",
        [&](const Ref<IInterface>& object, const std::string& section) {
            Ref<IRemote> remote = Query<IRemote>(object);
            if (!remote) {
                throw EOndavera("Interface not supported");
            }
            remote->LoadConfig(section);
            Add(remote);
        },
        [&](int n, const std::string& message) {
            LogError(instance, FormatTr("Error creating remote %d: %s", n, message));
        });
}

void TRemoteController::Finalize() {
    // Held throughout, so that no remote is started again before the list is empty.
    std::lock_guard serial(enableMutex_);
    ApplyEnabled(false);
    UpdateScope update(*this);
    while (GetCount() > 0) {
        if (!Delete(0)) {
            break;
        }
    }
    update.End();
}

void TRemoteController::ProcessMessage(const Ref<IBaseMessage>& message) {
    // Only the remotes' commands matter here; list-item changes are not passed on.
    if (message->GetMessageType() == "REMOTE_COMMAND") {
        ExecuteCommand(CommandText(*message));
    }
}

void RegisterRemoteController() {
    SetRemoteControllerCreator(&CreateController);
}

} // namespace ondavera
