#pragma once

#include "core/object/interface_id.h"
#include "core/object/observable.h"

#include <cstdint>
#include <string>

namespace ondavera {

class IInstanceData;
class IStrings;

// A shared serial port; the remote control subsystem implements it. Every user of a port
// name gets the same object: opening and closing act on the one port, whoever calls them.
// Whatever the port receives goes out as "COMPORT_DATA" (parameter 0: the port name,
// parameter 1: the bytes) to its observers and every catch-all queue.
class IComPort : public virtual IObservable {
public:
    // Parity by upper-case letter ("E", "M", "N", "O", "S"; others leave it), stop bits
    // 1.0, 1.5 or 2.0 (others leave them). Applies at once to an open port; never stored.
    virtual void SetParameters(int iBaudRate, std::uint8_t iByteSize, char iParity, float iStopBits) = 0;
    // ERangeError for a negative size.
    virtual void SetRxBuffer(int iSize) = 0;
    virtual void SetTxBuffer(int iSize) = 0;
    // "Cannot open port '<device>'" when the device cannot be opened; an open port stays so.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Sends the bytes of the text; "Port not open" on a closed port.
    virtual void SendStr(const std::string& Tx) = 0;
    // The bytes received and not yet read; these are not published.
    virtual std::string ReceiveStr() = 0;
    // The number of a "COMn" name; 0 for a port named by its device path.
    virtual int GetPort() = 0;
    // "Port not open" on a closed port.
    virtual void SetDTR(bool iValue) = 0;
};
ONDAVERA_INTERFACE(IComPort, "{B5931A7C-4F77-483F-8E95-D1C77CD046A3}")

// The serial ports the program shares between its users; the remote control subsystem
// implements it and the instance hands it out.
class ISerialPortManager : public virtual IInterface {
public:
    // A copy of the names of the ports found at start ("COM1", "COM2", ...).
    virtual Ref<IStrings> GetPortList() = 0;
    // The port of that name, made on first request and kept; never empty. "Invalid port: %s"
    // for a name that is neither "COM" with a number nor a device path.
    virtual Ref<IComPort> GetPort(const std::string& iName) = 0;
};
ONDAVERA_INTERFACE(ISerialPortManager, "{42011D6F-542A-431D-85D8-F93FB7B83D4C}")

// The manager lives in the remote control library, which core cannot link: the program
// registers its creator at start, as it does the remote controller's.
using TSerialPortManagerCreator = Ref<ISerialPortManager> (*)(IInstanceData* instance);
void SetSerialPortManagerCreator(TSerialPortManagerCreator creator);
// A new manager; empty when no creator is registered.
Ref<ISerialPortManager> CreateSerialPortManager(IInstanceData* instance);

} // namespace ondavera
