#pragma once

#include "core/instance/module.h"
#include "core/object/interface_id.h"
#include "remote/base_remote.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

class IHidDevice;
class IStrings;
class TDeviceRelay;
class TModuleRegistry;
struct THidDeviceInfo;

// Pins 0..55; a pin is "on" while low.
class IIOWarriorRemote : public virtual IRemote {
public:
    virtual bool GetPort(int iPort) = 0;
    virtual void SetPort(int iPort, bool iValue) = 0;
    virtual std::string GetSerial() = 0;
    virtual void SetSerial(const std::string& iValue) = 0;
    // Command text per pin, the lists themselves.
    virtual Ref<IStrings> GetPortOn() = 0;
    virtual Ref<IStrings> GetPortOff() = 0;
};
ONDAVERA_INTERFACE(IIOWarriorRemote, "{04F3C304-AB36-4DC8-A206-A94F0F31423D}")

// The port bytes of an IO-Warrior board (2, 4 or 6), 0 for any other HID device. Only the
// maker's vendor ID counts: another maker's device with the same product ID is not driven.
int IOWarriorPortBytes(const THidDeviceInfo& info);

// One IO-Warrior board, chosen by its serial number: every input pin that changes level fires
// its on (low) or off (high) command; scripts drive the other pins as outputs.
class TIOWarriorRemote final : public TBaseRemote, public virtual IIOWarriorRemote {
public:
    ONDAVERA_REMOTE_CLASS("IOWarrior", "IO-Warrior")
    explicit TIOWarriorRemote(IInstanceData* instance);
    ~TIOWarriorRemote() override;

    bool GetPort(int iPort) override;
    // Raises "IOWarrior device not found." while no board is held.
    void SetPort(int iPort, bool iValue) override;
    std::string GetSerial() override { return GetLockedString(serial_); }
    void SetSerial(const std::string& iValue) override { SetLockedString(serial_, iValue, 0xFFFFFFFFu); }
    Ref<IStrings> GetPortOn() override { return portOn_; }
    Ref<IStrings> GetPortOff() override { return portOff_; }
    // "%s (%s)": the description and the serial number.
    std::string GetCaption() override;

protected:
    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    static constexpr int kPins = 56;
    bool TakeBoard(const THidDeviceInfo& info);
    void InputReport(const std::string& ports);
    bool HasText(const Ref<IStrings>& list, int pin);

    std::string serial_;
    Ref<IStrings> portOn_;
    Ref<IStrings> portOff_;
    std::shared_ptr<IHidDevice> board_;
    Ref<TDeviceRelay> relay_;
    int portBytes_ = 0;
    int outputLength_ = 0;
    // Guards the pin image and mask, shared by the input reports and SetPort.
    std::mutex imageMutex_;
    std::array<std::uint8_t, 7> portImage_{};
    std::vector<std::uint8_t> inputMask_;
};

// Module "IOWarrior": registers the IO-Warrior remote.
class TIOWarriorModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "IOWarrior"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

void RegisterIOWarriorModule(TModuleRegistry& registry);

} // namespace ondavera
