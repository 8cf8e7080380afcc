#pragma once

#include "core/object/update_object.h"
#include "core/services/serial_port_intf.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

// The line settings of a port.
struct TComPortSettings {
    int baudRate = 9600;
    std::uint8_t byteSize = 8;
    char parity = 'N';      // "E", "M", "N", "O", "S"
    float stopBits = 1.0f;  // 1.0, 1.5 or 2.0
    int rxBuffer = 1024;
    int txBuffer = 1024;
};

// One serial port over termios, shared by every user of its name. Opened raw and exclusive,
// DTR and RTS raised, no handshake. While open, a receive thread of its own reads whatever
// arrives and posts it as "COMPORT_DATA"; it never waits for another thread's queue.
// Reference counted: a user that still holds the port after the manager went finds it closed.
class TComPortAdapter final : public TUpdateObject, public virtual IComPort {
public:
    // `device` empty: the name stands for no device here, and Open fails.
    TComPortAdapter(IInstanceData* instance, std::string name, std::string device, int number,
                    const TComPortSettings& settings);
    ~TComPortAdapter() override;

    void SetParameters(int iBaudRate, std::uint8_t iByteSize, char iParity, float iStopBits) override;
    void SetRxBuffer(int iSize) override;
    void SetTxBuffer(int iSize) override;
    void Open() override;
    void Close() override;
    void SendStr(const std::string& Tx) override;
    std::string ReceiveStr() override;
    int GetPort() override { return number_; }
    void SetDTR(bool iValue) override;

    const std::string& Name() const { return name_; }
    const std::string& Device() const { return device_; }
    bool IsOpen();
    TComPortSettings Settings();

    void BeforeDestruction() override;

private:
    // Under portMutex_.
    void ApplySettings();
    void ReceiveLoop(int fd, int wake);
    void CloseLocked();

    const std::string name_;
    const std::string device_;
    const int number_;
    // Guards the descriptor, the settings and the receive thread. Never held while posting,
    // and the receive thread never takes it, so Close can wait for the thread under it.
    std::mutex portMutex_;
    TComPortSettings settings_;
    int fd_ = -1;
    int wake_ = -1; // eventfd that ends the receive thread
    std::thread receiver_;
};

// Hands out one port object per port name. The names of the ports found at start are
// "COM1", "COM2", ... for the serial devices found, in order: /dev/ttyS*, /dev/ttyUSB*,
// /dev/ttyACM*, /dev/serial/by-id/* (each device once), followed by the /dev/serial/by-id
// paths of the USB adapters, which keep naming the same adapter when others are plugged in
// or out. "COMn" in the settings stands for the n-th device; a device path names a port too.
class TSerialPortManager final : public TUpdateObject, public virtual ISerialPortManager {
public:
    // The device patterns searched at start; tests give their own.
    static const std::vector<std::string>& DefaultPatterns();

    explicit TSerialPortManager(IInstanceData* instance);
    TSerialPortManager(IInstanceData* instance, const std::vector<std::string>& patterns);
    ~TSerialPortManager() override;

    Ref<IStrings> GetPortList() override;
    Ref<IComPort> GetPort(const std::string& iName) override;

    // The device that a port name stands for; empty when none.
    std::string DeviceOf(const std::string& name);
    void BeforeDestruction() override;

private:
    std::vector<std::string> devices_; // fixed after construction
    std::vector<std::string> stableNames_; // the same
    std::vector<Ref<TComPortAdapter>> ports_;
};

// Makes the instance create a TSerialPortManager; the program calls it once at start.
void RegisterSerialPortManager();

} // namespace ondavera
