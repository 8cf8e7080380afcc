/*
 * Runs a notification script: messages reaching the wrapper's queue go to its plug-ins, and the
 * core plug-in turns them into calls of the script's event procedures. The plug-ins are created
 * after the queue, add their functions in ScriptCompile and look up the event procedures in
 * Compile; until then the core plug-in calls nothing. Shutdown has to come before
 * BeforeDestruction, which finalizes the plug-ins and so cuts their link to the script. The core
 * plug-in also runs the script's timer, as delayed messages posted to that same queue.
 */
#include "scripting/script/notification_script.h"

#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/services/remote_intf.h"
#include "scripting/script/host_binding.h"

namespace ondavera {

using pascal::Value;
using scripting::IntValue;
using scripting::StringValue;

TNotificationScriptWrapper::TNotificationScriptWrapper(IInstanceData* instance) : TScriptWrapper(instance) {}

TNotificationScriptWrapper::~TNotificationScriptWrapper() = default;

std::unique_ptr<TMessageQueue> TNotificationScriptWrapper::CreateMessageQueue() {
    return std::make_unique<TVCLMessageQueue>(Instance(), this);
}

void TNotificationScriptWrapper::AfterConstruction() {
    // The base class goes first because the lines below already use the message queue.
    TScriptWrapper::AfterConstruction();
    MessageQueue()->SetCatchAll(true);
    // The core plug-in gets this queue's handle so that its timer messages come back to this
    // wrapper. Being first in the list, it is also the first to register, bind and handle each
    // message.
    notificationPlugins_.push_back(
        Ref<INotificationScriptPlugin>(MakeRef<TCoreNotificationScriptPlugin>(Instance(), MessageQueue()->GetHandle())));
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    if (!factory) {
        return;
    }
    for (const Ref<IFactoryClass>& pluginClass : factory->GetClasses(FactoryCategory::INotificationScriptPlugin)) {
        // A class whose instance lacks the plug-in interface is passed over.
        if (Ref<INotificationScriptPlugin> plugin =
                Query<INotificationScriptPlugin>(pluginClass->CreateInstance(Instance()))) {
            notificationPlugins_.push_back(plugin);
        }
    }
}

void TNotificationScriptWrapper::BeforeDestruction() {
    // The queue goes first, so no event runs while the plug-ins go.
    TScriptWrapper::BeforeDestruction();
    while (!notificationPlugins_.empty()) {
        // The local reference keeps the plug-in alive through Finalize, although it has already
        // left the list. Plug-ins go in the order they were added, the core one first.
        Ref<INotificationScriptPlugin> plugin = notificationPlugins_.front();
        notificationPlugins_.erase(notificationPlugins_.begin());
        plugin->Finalize();
    }
}

void TNotificationScriptWrapper::ScriptCompile() {
    TScriptWrapper::ScriptCompile();
    for (const Ref<INotificationScriptPlugin>& plugin : notificationPlugins_) {
        plugin->RegisterFunctions(*this);
    }
}

void TNotificationScriptWrapper::Compile() {
    // The base class compiles first, since BindEvents looks up procedures by name in the script.
    TScriptWrapper::Compile();
    for (const Ref<INotificationScriptPlugin>& plugin : notificationPlugins_) {
        plugin->BindEvents(*this);
    }
}

void TNotificationScriptWrapper::Shutdown() {
    for (const Ref<INotificationScriptPlugin>& plugin : notificationPlugins_) {
        plugin->Shutdown();
    }
}

// The try block encloses the whole loop: an exception from one plug-in ends this message's
// delivery to the plug-ins after it, but does not leave the method, so later messages are still
// handled.
void TNotificationScriptWrapper::ProcessMessage(const Ref<IBaseMessage>& message) {
    // Events run on the window thread: so do the scripts they run.
    TWindowThreadScripts windowThread;
    try {
        for (const Ref<INotificationScriptPlugin>& plugin : notificationPlugins_) {
            plugin->HandleMessage(message);
        }
    } catch (const std::exception& e) {
        if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) {
            logger->SystemLog(lcError, message->GetInfo() + " " + e.what());
        }
    }
}

TCoreNotificationScriptPlugin::TCoreNotificationScriptPlugin(IInstanceData* instance, TMessageHandle queueHandle)
    : TInstanceObject(instance), QueueHandle(queueHandle) {}

void TCoreNotificationScriptPlugin::RegisterFunctions(TScriptWrapper& iScript) {
    const Ref<IInterface> self(static_cast<INotificationScriptPlugin*>(this));
    iScript.AddMethod(self,
                      [this](std::span<Value> args) {
                          // The declaration text below gives the procedure one parameter, so
                          // args[0] is the interval.
                          EnableTimer(static_cast<int>(scripting::ArgInt(args[0])));
                          return Value();
                      },
                      "procedure EnableTimer(iInterval: integer);");
    iScript.AddMethod(self,
                      [this](std::span<Value>) {
                          DisableTimer();
                          return Value();
                      },
                      "procedure DisableTimer;");
}

// Looks up the procedure for each event once, so that later messages need no search by name. The
// names are the event names in upper case. An event left without a procedure is skipped by Call.
void TCoreNotificationScriptPlugin::BindEvents(TScriptWrapper& iScript) {
    static constexpr struct {
        TEvent event;
        const char* name;
    } kBindings[] = {
        {OnTimer, "ONTIMER"},
        {OnStartup, "ONSTARTUP"},
        {OnShutdown, "ONSHUTDOWN"},
        {OnOnAir, "ONONAIR"},
        {OnOffAir, "ONOFFAIR"},
        {OnAutomationOn, "ONAUTOMATIONON"},
        {OnAutomationOff, "ONAUTOMATIONOFF"},
        {OnPlayerStart, "ONPLAYERSTART"},
        {OnCartPlayerStart, "ONCARTPLAYERSTART"},
        {OnPlayerStop, "ONPLAYERSTOP"},
        {OnCartPlayerStop, "ONCARTPLAYERSTOP"},
        {OnPlayerEOFWarning, "ONPLAYEREOFWARNING"},
        {OnCartPlayerEOFWarning, "ONCARTPLAYEREOFWARNING"},
        {OnPlayerStateChange, "ONPLAYERSTATECHANGE"},
        {OnCartPlayerStateChange, "ONCARTPLAYERSTATECHANGE"},
        {OnPFLOn, "ONPFLON"},
        {OnPFLOff, "ONPFLOFF"},
        {OnPlaylistEmpty, "ONPLAYLISTEMPTY"},
        {OnExecuteCommand, "ONEXECUTECOMMAND"},
    };
    script_ = &iScript;
    for (const auto& binding : kBindings) {
        events_[binding.event] = iScript.GetProcMethod(binding.name);
    }
}

// Needs the bindings still in place: after Finalize this call would do nothing.
void TCoreNotificationScriptPlugin::Shutdown() { Call(OnShutdown); }

// From here on Call returns false, so a late message or timer tick no longer reaches the script.
void TCoreNotificationScriptPlugin::Finalize() {
    for (pascal::Callable& event : events_) {
        event = pascal::Callable();
    }
    script_ = nullptr;
}

// Returns true only if the script has a procedure for the event and it was run. The timer relies
// on this: without an OnTimer procedure it does not post another tick.
bool TCoreNotificationScriptPlugin::Call(TEvent event, std::vector<Value> args) {
    if (!script_ || !events_[event]) {
        return false;
    }
    script_->CallProc(events_[event], std::move(args));
    return true;
}

// The tick carries the generation it was posted for, so its receiver can tell a current tick from
// an outdated one. Without a dispatcher nothing is posted and no tick arrives.
void TCoreNotificationScriptPlugin::PostTick(int generation, int delay) {
    if (Ref<IMessageDispatcher> dispatcher = Instance() ? Instance()->GetMessageDispatcher() : nullptr) {
        dispatcher->PostMessageDelayed(QueueHandle, delay, MakeMessage("TIMER", {TVariant(generation)}, 0));
    }
}

void TCoreNotificationScriptPlugin::EnableTimer(int iInterval) {
    TimerEnabled = true;
    TimerInterval = iInterval;
    // The new generation makes ticks still under way outdated. If one was posted with 4 and this
    // call raises the counter to 5, the old tick arrives, does not match and is dropped, so two
    // timers never run side by side.
    PostTick(++TimerGeneration, iInterval);
}

void TCoreNotificationScriptPlugin::DisableTimer() {
    TimerEnabled = false;
    // A tick already posted is not withdrawn; raising the generation makes it fail the comparison
    // on arrival.
    ++TimerGeneration;
}

void TCoreNotificationScriptPlugin::ProcessMessage(const Ref<IBaseMessage>& message) {
    TInstanceObject::ProcessMessage(message);
    const std::string& type = message->GetMessageType();
    const int count = message->GetDataCount();
    // Posters build these messages; data they left out or of another kind reads as 0.
    auto number = [&](int i) -> std::int64_t {
        if (i >= count) {
            return 0;
        }
        const TVariant& v = message->GetData(i);
        if (v.Is<bool>()) {
            return v.As<bool>() ? 1 : 0;
        }
        // Only integral kinds are converted; a floating-point value is not rounded but reads as 0,
        // just like a text.
        return std::visit(
            [](const auto& x) -> std::int64_t {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_integral_v<T>) {
                    return static_cast<std::int64_t>(x);
                } else {
                    return 0;
                }
            },
            v.Value());
    };
    auto arg = [&](int i) { return IntValue(number(i)); };
    // The first item of a player message selects the event family: 0 for the OnPlayer events, 1
    // for the OnCartPlayer events, while other values call neither. For other messages -1 matches
    // nothing.
    const std::int64_t playerType = type.starts_with("PLAYERCONTROL_") ? number(0) : -1;
    if (type == "INSTANCE_STARTUP") {
        Call(OnStartup);
    } else if (type == "INSTANCE_ONAIRCHANGE") {
        // A message without data reads as 0 and so counts as off air.
        Call(number(0) != 0 ? OnOnAir : OnOffAir);
    } else if (type == "PLAYBACKCONTROL_AUTOMATIONON") {
        Call(OnAutomationOn, {arg(0)});
    } else if (type == "PLAYBACKCONTROL_AUTOMATIONOFF") {
        Call(OnAutomationOff, {arg(0)});
    } else if (type == "PLAYERCONTROL_START") {
        if (playerType == 0) {
            Call(OnPlayerStart, {arg(1), arg(2)});
        } else if (playerType == 1) {
            // Item 1 is handed on only for player type 0, so the cart events have one argument
            // fewer.
            Call(OnCartPlayerStart, {arg(2)});
        }
    } else if (type == "PLAYERCONTROL_STOP") {
        if (playerType == 0) {
            Call(OnPlayerStop, {arg(1), arg(2), arg(3)});
        } else if (playerType == 1) {
            Call(OnCartPlayerStop, {arg(2), arg(3)});
        }
    } else if (type == "PLAYERCONTROL_EOFWARNING") {
        if (playerType == 0) {
            Call(OnPlayerEOFWarning, {arg(1), arg(2)});
        } else if (playerType == 1) {
            Call(OnCartPlayerEOFWarning, {arg(2)});
        }
    } else if (type == "PLAYERCONTROL_STATECHANGE") {
        if (playerType == 0) {
            // Data 0, 4, 7, 2, 3 calls OnPlayerStateChange with 4, 7, 2, 3, while data 1, 4, 7, 2,
            // 3 calls OnCartPlayerStateChange with 7, 2, 3.
            Call(OnPlayerStateChange, {arg(1), arg(2), arg(3), arg(4)});
        } else if (playerType == 1) {
            Call(OnCartPlayerStateChange, {arg(2), arg(3), arg(4)});
        }
    } else if (type == "PLAYERCONTROL_PFLON" || type == "PLAYERCONTROL_PFLOFF") {
        const TEvent event = type == "PLAYERCONTROL_PFLON" ? OnPFLOn : OnPFLOff;
        // Checked here as well as in Call, so the remote controller is not asked for its count
        // when the script has no such procedure. Unlike the events above, these pass the player
        // type on as first argument instead of choosing by it.
        if (events_[event]) {
            Ref<IRemoteController> remote = Instance() ? Instance()->GetRemoteController() : nullptr;
            Call(event, {arg(0), arg(1), arg(2), IntValue(remote ? remote->GetPFLCount() : 0)});
        }
    } else if (type == "PLAYBACKCONTROL_PLAYLISTEMPTY") {
        Call(OnPlaylistEmpty, {arg(0)});
    } else if (type == "EXECUTE") {
        // A message without a text as its first item raises no event.
        if (count > 0 && message->GetData(0).Is<std::string>()) {
            // the text is copied: the script may keep it
            Call(OnExecuteCommand, {StringValue(message->GetData(0).As<std::string>())});
        }
    } else if (type == "TIMER") {
        // The order of the tests matters. The generation drops outdated ticks before the script
        // runs, and TimerEnabled is read after it, because OnTimer may itself call DisableTimer.
        // If OnTimer calls EnableTimer during tick 5, that posts tick 6 and the line below posts
        // tick 7 with the new interval; tick 6 is then outdated, so a single timer goes on.
        if (count > 0 && number(0) == TimerGeneration && Call(OnTimer) && TimerEnabled) {
            // The period counts from the end of this call.
            PostTick(++TimerGeneration, TimerInterval);
        }
    }
}

} // namespace ondavera
