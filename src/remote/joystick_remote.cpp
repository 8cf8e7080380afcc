/*
 * Turns button changes of one game controller into remote commands. The controller's poll thread
 * calls a handler that packs each change into two bytes and pushes them into a relay, and
 * ProcessMessage later drains that relay on the remote's queue and picks a command from the up or
 * down list by button number. The relay is shared by both sides, so it is subscribed before the
 * controller opens and unsubscribed after the controller is gone. The lists are loaded and saved
 * as numbered keys.
 */
#include "remote/joystick_remote.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "core/object/message_queue.h"
#include "remote/device_relay.h"
#include "remote/joystick_device.h"
#include "remote/remote_form_hooks.h"

#include <cctype>

namespace ondavera {

namespace {

constexpr int kButtons = 32;
// Button changes waiting for the remote's queue.
constexpr std::size_t kChangeLimit = 1024;

} // namespace

bool IsGuidText(const std::string& text) {
    // 38 characters are 32 digits, 4 dashes and 2 braces. With the opening brace at index 0, the
    // dashes fall at 9, 14, 19 and 24.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return false;
    }
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        // The cast matters because isxdigit is undefined for a negative char, which a non-ASCII
        // byte can be.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

TJoystickRemote::TJoystickRemote(IInstanceData* instance)
    : TBaseRemote(instance), up_(TStringsAdapter::Create()), down_(TStringsAdapter::Create()) {}

// Defined here because the header only forward-declares TJoystickDevice, and unique_ptr needs the
// full type to delete it.
TJoystickRemote::~TJoystickRemote() = default;

std::string TJoystickRemote::GetCaption() {
    return Format(Translate("%s (%s)"), RemoteDescription(), GetProductName());
}

void TJoystickRemote::DoStart() {
    if (!IsGuidText(joystickID_)) {
        throw EConvertError(FormatTr("'%s' is not a valid GUID value", joystickID_));
    }
    // The poll thread hands each change to the remote's queue, in button order.
    Ref<TDeviceRelay> relay = MakeRef<TDeviceRelay>(Instance(), "JOYSTICK_BUTTON", kChangeLimit);
    // Subscribed before the device exists, because buttons held at the start are reported at once.
    MessageQueue()->Subscribe(relay.get());
    try {
        device_ = std::make_unique<TJoystickDevice>(
            UpperCase(joystickID_),
            [relay](int button, bool pressed) {
                // The braces build a string of exactly two bytes, zeros included: button 0
                // released is 0, 0 and button 5 pressed is 5, 1. The handler holds its own
                // reference to the relay.
                relay->Push(std::string{static_cast<char>(button), static_cast<char>(pressed ? 1 : 0)});
            },
            [this](const std::string& text) { LogError(text); });
    } catch (...) {
        // relay_ is not set yet, so DoStop would not undo this subscription after a failed start.
        MessageQueue()->Unsubscribe(relay.get());
        throw;
    }
    relay_ = std::move(relay);
}

void TJoystickRemote::DoStop() {
    // The device goes first, since its handler is what pushes into the relay.
    device_.reset();
    if (relay_) {
        MessageQueue()->Unsubscribe(relay_.get());
        relay_ = nullptr;
    }
}

void TJoystickRemote::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseRemote::ProcessMessage(message);
    if (message->GetMessageType() != "JOYSTICK_BUTTON") {
        return;
    }
    Ref<TDeviceRelay> relay;
    {
        ReadScope read(*this);
        // Takes a reference under the lock, so the relay stays alive while the commands below run
        // outside this lock.
        relay = relay_;
    }
    std::string change;
    while (relay && relay->Take(change)) {
        const int button = static_cast<unsigned char>(change[0]);
        const Ref<IStrings>& list = change[1] != 0 ? down_ : up_;
        // GetUp and GetDown hand out the lists themselves, so a list can be shorter than the
        // button number.
        if (button < list->GetCount()) {
            RemoteCommand(list->GetItem(button));
        }
    }
}

void TJoystickRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    up_->Clear();
    down_->Clear();
    joystickID_ = config->ReadString(ccRemote, Section, "JoystickID", "");
    productName_ = config->ReadString(ccRemote, Section, "ProductName", "");
    for (int n = 1; n <= kButtons; ++n) {
        // Keys count from 1 and buttons from 0: Up1 becomes entry 0, for button 0. Missing keys
        // add an empty entry, which keeps later positions right.
        up_->Add(config->ReadString(ccRemote, Section, Format("Up%d", n), ""));
        down_->Add(config->ReadString(ccRemote, Section, Format("Down%d", n), ""));
    }
}

void TJoystickRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccRemote, Section, "JoystickID", joystickID_);
    config->WriteString(ccRemote, Section, "ProductName", productName_);
    for (int i = 0; i < down_->GetCount(); ++i) {
        // An empty entry writes no key. The number comes from the position, so the other entries
        // keep their buttons.
        if (!down_->GetItem(i).empty()) {
            config->WriteString(ccRemote, Section, Format("Down%d", i + 1), down_->GetItem(i));
        }
    }
    for (int i = 0; i < up_->GetCount(); ++i) {
        if (!up_->GetItem(i).empty()) {
            config->WriteString(ccRemote, Section, Format("Up%d", i + 1), up_->GetItem(i));
        }
    }
}

// ---- module

std::string TWindowsJoystickModule::GetClassDescription() {
    return Translate("SDL Joystick Interface");
}

void TWindowsJoystickModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TJoystickRemote>());
        RegisterRemoteForms(GetID(), *factory);
    }
}

void RegisterWindowsJoystickModule(TModuleRegistry& registry) {
    registry.Register("WindowsJoystick", [](IInstanceData* instance) {
        return Ref<IModule>(MakeRef<TWindowsJoystickModule>(instance));
    });
}

} // namespace ondavera
