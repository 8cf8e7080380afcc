#pragma once

#include "core/object/interface.h"

#include <string>

namespace ondavera {

class IStrings;

// A shared serial port; the remote control subsystem implements it.
class IComPort : public virtual IInterface {
public:
    // Sends the bytes of the text.
    virtual void SendStr(const std::string& Tx) = 0;
};

// The serial ports the program shares between its users; the remote control subsystem
// implements it and the instance hands it out.
class ISerialPortManager : public virtual IInterface {
public:
    virtual Ref<IStrings> GetPortList() = 0;
    // The port of that name, made on first request and kept; never empty.
    virtual Ref<IComPort> GetPort(const std::string& iName) = 0;
};

} // namespace ondavera
