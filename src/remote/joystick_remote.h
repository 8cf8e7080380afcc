#pragma once

#include "core/instance/module.h"
#include "core/object/interface_id.h"
#include "remote/base_remote.h"

#include <memory>
#include <string>

namespace ondavera {

class IStrings;
class TDeviceRelay;
class TJoystickDevice;
class TModuleRegistry;

class IJoystickRemote : public virtual IInterface {
public:
    virtual std::string GetJoystickID() = 0;
    virtual void SetJoystickID(const std::string& iValue) = 0;
    virtual std::string GetProductName() = 0;
    virtual void SetProductName(const std::string& iValue) = 0;
    // Entry i: the command for button i + 1 released (Up) or pressed (Down); the lists themselves.
    virtual Ref<IStrings> GetUp() = 0;
    virtual Ref<IStrings> GetDown() = 0;
};
ONDAVERA_INTERFACE(IJoystickRemote, "{53EF0978-2723-4057-AB2B-93A77C4FBB31}")

// The buttons of one game controller fire a command when pressed and one when released.
// JoystickID is the controller's GUID in braces, ProductName its name for the caption.
class TJoystickRemote final : public TBaseRemote, public virtual IJoystickRemote {
public:
    ONDAVERA_REMOTE_CLASS("Joystick", "Joystick/Gamepad")
    explicit TJoystickRemote(IInstanceData* instance);
    ~TJoystickRemote() override;

    std::string GetJoystickID() override { return GetLockedString(joystickID_); }
    void SetJoystickID(const std::string& iValue) override { SetLockedString(joystickID_, iValue, 0xFFFFFFFFu); }
    std::string GetProductName() override { return GetLockedString(productName_); }
    void SetProductName(const std::string& iValue) override { SetLockedString(productName_, iValue, 0xFFFFFFFFu); }
    Ref<IStrings> GetUp() override { return up_; }
    Ref<IStrings> GetDown() override { return down_; }
    // "%s (%s)": the description and the product name.
    std::string GetCaption() override;

protected:
    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;

    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    std::string joystickID_;
    std::string productName_;
    Ref<IStrings> up_;
    Ref<IStrings> down_;
    std::unique_ptr<TJoystickDevice> device_;
    Ref<TDeviceRelay> relay_;
};

// True for a GUID text in braces: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, hexadecimal digits.
bool IsGuidText(const std::string& text);

// Module "WindowsJoystick": registers the joystick remote.
class TWindowsJoystickModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "WindowsJoystick"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

void RegisterWindowsJoystickModule(TModuleRegistry& registry);

} // namespace ondavera
