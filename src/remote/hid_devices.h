#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

// A HID device as enumeration sees it. Report lengths count the report ID byte, which is 0
// for a device without numbered reports.
struct THidDeviceInfo {
    std::string path;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string serial;
    int inputReportLength = 0;
    int outputReportLength = 0;
};

// An open device. Its input reports arrive, without the report ID, on a thread of the device.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    virtual const THidDeviceInfo& Info() const = 0;
    // Any thread; the handler is called on the device's thread until the device is closed.
    virtual void SetDataHandler(std::function<void(std::string_view report)> handler) = 0;
    // `report` starts with the report ID. False when the device did not take it.
    virtual bool WriteReport(const std::string& report) = 0;
};

// Where HID devices come from: hidraw through hidapi, or a test's fake.
class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    virtual std::vector<THidDeviceInfo> Enumerate() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<IHidDevice> Open(const THidDeviceInfo& info) = 0;
};

// The program's HID devices: enumeration, and check-out so that a device serves one user.
class THidDeviceController {
public:
    explicit THidDeviceController(std::unique_ptr<IHidBackend> backend);

    // Calls `handler` for every attached device, checked out or not, until it answers false.
    void Enumerate(const std::function<bool(const THidDeviceInfo&)>& handler);
    // Opens the device for the caller; null when it is checked out already or cannot be opened.
    std::shared_ptr<IHidDevice> CheckOut(const THidDeviceInfo& info);
    // Closes a checked-out device and makes it available again.
    void CheckIn(std::shared_ptr<IHidDevice>& device);

private:
    std::unique_ptr<IHidBackend> backend_;
    std::mutex mutex_;
    std::set<std::string> checkedOut_;
};

// The controller of the program, over hidapi unless a backend was installed first.
THidDeviceController& HidDeviceController();
// Tests: replaces the program's controller by one over `backend` (null: hidapi again).
void SetHidBackend(std::unique_ptr<IHidBackend> backend);

// What a report descriptor declares: the lengths of its largest input and output reports,
// with the report ID byte (0 for a kind it declares none of), and whether reports are numbered.
struct THidReportLayout {
    int inputLength = 0;
    int outputLength = 0;
    bool numbered = false;
};
THidReportLayout HidReportLayout(std::string_view descriptor);

} // namespace ondavera
