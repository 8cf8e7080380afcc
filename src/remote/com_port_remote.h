#pragma once

#include "core/object/interface_id.h"
#include "remote/base_remote.h"

#include <cstddef>
#include <string>

namespace ondavera {

class IComPort;

class IComPortRemote : public virtual IInterface {
public:
    virtual std::string GetPortName() = 0;
    // Takes effect at the next start.
    virtual void SetPortName(const std::string& Value) = 0;
};
ONDAVERA_INTERFACE(IComPortRemote, "{FF9C4732-55DE-418E-82FD-A7F02AA21A75}")

// What a remote keeps of a device's input before it ends a line or frame. A device that
// never ends one would otherwise fill memory.
inline constexpr std::size_t kRemoteInputLimit = 64 * 1024;

// A remote listening on one serial port ("Port" of its section), shared through the serial
// port manager: DoStart opens the port and subscribes to its "COMPORT_DATA", DoStop
// unsubscribes and leaves the port open for its other users.
class TBaseComPortRemote : public TBaseRemote, public virtual IComPortRemote {
public:
    explicit TBaseComPortRemote(IInstanceData* instance);

    std::string GetPortName() override;
    void SetPortName(const std::string& Value) override;
    // "%s (%s)": the description and the port name.
    std::string GetCaption() override;

protected:
    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    // Each chunk the port received, in order, on the dispatcher's thread under the lock.
    virtual void DataReceived(const std::string&) {}
    // The port while started; under the lock.
    const Ref<IComPort>& Port() const { return port_; }
    // Under the lock.
    const std::string& PortNameUnlocked() const { return portName_; }

private:
    std::string portName_;
    Ref<IComPort> port_;
};

// Fires every line ended by a carriage return as one command text.
class TSerialRemote final : public TBaseComPortRemote {
public:
    ONDAVERA_REMOTE_CLASS("Serial", "Serial port")
    using TBaseComPortRemote::TBaseComPortRemote;

protected:
    void DataReceived(const std::string& Data) override;

private:
    std::string buffer_;
    // Dropping the rest of a line that outgrew the limit, up to its carriage return.
    bool overflow_ = false;
};

} // namespace ondavera
