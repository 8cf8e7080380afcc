/*
 * Gives the program its HID devices through hidapi and keeps each path checked out to one user at
 * a time. The controller asks a backend to enumerate and open devices; an open hidapi device runs
 * a reader thread that passes input reports to its handler until the device is destroyed. Report
 * lengths and the use of report IDs come from parsing the device's report descriptor, read from
 * sysfs. The single controller is built on first use, and a user ends with CheckIn to free the
 * path again.
 */
#include "remote/hid_devices.h"

#include "core/platform/thread_name.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace ondavera {

namespace {

// Takes each wchar_t as a whole code point and writes it in one to four bytes; a null pointer
// gives an empty string. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) {
        const auto c = static_cast<std::uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// hidraw's descriptor of a "/dev/hidrawN" device, from sysfs.
std::string ReportDescriptor(const std::string& path) {
    const std::string node = std::filesystem::path(path).filename().string();
    std::ifstream in("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
    // A file that cannot be opened gives an empty descriptor, which HidReportLayout answers with
    // lengths of 0 and no numbering.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class THidapiDevice final : public IHidDevice {
public:
    THidapiDevice(THidDeviceInfo info, hid_device* device, bool numbered)
        : info_(std::move(info)), device_(device), numbered_(numbered) {
        // Started in the body, when the mutex, the handler and the stop flag that Read uses are
        // already constructed.
        reader_ = std::thread([this] { Read(); });
    }
    ~THidapiDevice() override {
        // The thread must be out of hidapi before the handle is closed. It notices the flag within
        // about 100 ms, the read timeout, once a running handler has returned. A handler must not
        // destroy its own device, as a thread cannot join itself.
        stop_.store(true, std::memory_order_release);
        reader_.join();
        hid_close(device_);
    }
    const THidDeviceInfo& Info() const override { return info_; }
    void SetDataHandler(std::function<void(std::string_view)> handler) override {
        // Read holds the same mutex while it calls the handler. On return the former handler is
        // therefore no longer running, and a handler must not call this itself.
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    bool WriteReport(const std::string& report) override {
        return hid_write(device_, reinterpret_cast<const unsigned char*>(report.data()), report.size()) ==
               static_cast<int>(report.size());
    }

private:
    void Read() {
        SetThreadName("hid-reader");
        unsigned char buffer[256];
        while (!stop_.load(std::memory_order_acquire)) {
            const int n = hid_read_timeout(device_, buffer, sizeof buffer, 100);
            // A read error ends the reader for good: no more reports arrive, but the device still
            // has to be checked in.
            if (n < 0) {
                return;
            }
            // 0 is a timeout, which leads back to the stop flag. A numbered report of one byte
            // holds just its ID and has nothing to deliver.
            if (n == 0 || (numbered_ && n < 2)) {
                continue;
            }
            const std::size_t skip = numbered_ ? 1 : 0;
            std::lock_guard lock(mutex_);
            if (handler_) {
                // The view points into the local buffer, so a handler that needs the bytes later
                // must copy them.
                handler_(std::string_view(reinterpret_cast<const char*>(buffer) + skip, static_cast<std::size_t>(n) - skip));
            }
        }
    }

    THidDeviceInfo info_;
    hid_device* device_;
    bool numbered_;
    std::mutex mutex_;
    std::function<void(std::string_view)> handler_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

class THidapiBackend final : public IHidBackend {
public:
    THidapiBackend() { hid_init(); }
    ~THidapiBackend() override { hid_exit(); }

    std::vector<THidDeviceInfo> Enumerate() override {
        std::vector<THidDeviceInfo> devices;
        // Zero for vendor and product matches every device.
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* d = list; d; d = d->next) {
            THidDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.vendor = d->vendor_id;
            info.product = d->product_id;
            info.serial = Utf8(d->serial_number);
            const THidReportLayout layout = HidReportLayout(ReportDescriptor(info.path));
            info.inputReportLength = layout.inputLength;
            info.outputReportLength = layout.outputLength;
            devices.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return devices;
    }

    std::unique_ptr<IHidDevice> Open(const THidDeviceInfo& info) override {
        hid_device* device = hid_open_path(info.path.c_str());
        if (!device) {
            return nullptr;
        }
        // THidDeviceInfo does not say whether reports are numbered, so the descriptor is read
        // again.
        const bool numbered = HidReportLayout(ReportDescriptor(info.path)).numbered;
        return std::make_unique<THidapiDevice>(info, device, numbered);
    }
};

std::mutex controllerMutex;
std::unique_ptr<THidDeviceController>& Controller() {
    static std::unique_ptr<THidDeviceController> controller;
    return controller;
}

} // namespace

THidDeviceController::THidDeviceController(std::unique_ptr<IHidBackend> backend) : backend_(std::move(backend)) {}

void THidDeviceController::Enumerate(const std::function<bool(const THidDeviceInfo&)>& handler) {
    // Works on a list fetched beforehand and without mutex_, so the handler may call CheckOut.
    for (const THidDeviceInfo& info : backend_->Enumerate()) {
        if (!handler(info)) {
            return;
        }
    }
}

std::shared_ptr<IHidDevice> THidDeviceController::CheckOut(const THidDeviceInfo& info) {
    std::lock_guard lock(mutex_);
    if (checkedOut_.count(info.path) != 0) {
        return nullptr;
    }
    // Opened under the lock, so two callers cannot both get the same path; the path is entered
    // after success, so a failure leaves nothing to undo.
    std::unique_ptr<IHidDevice> device = backend_->Open(info);
    if (!device) {
        return nullptr;
    }
    checkedOut_.insert(info.path);
    return std::shared_ptr<IHidDevice>(std::move(device));
}

void THidDeviceController::CheckIn(std::shared_ptr<IHidDevice>& device) {
    if (!device) {
        return;
    }
    // Copied first, as the device's info may go with the reset. The path is released after the
    // reset, so that a new CheckOut finds the device closed, provided the caller held the last
    // pointer to it.
    const std::string path = device->Info().path;
    device->SetDataHandler(nullptr);
    device.reset();
    std::lock_guard lock(mutex_);
    checkedOut_.erase(path);
}

THidDeviceController& HidDeviceController() {
    std::lock_guard lock(controllerMutex);
    if (!Controller()) {
        Controller() = std::make_unique<THidDeviceController>(std::make_unique<THidapiBackend>());
    }
    return *Controller();
}

void SetHidBackend(std::unique_ptr<IHidBackend> backend) {
    std::lock_guard lock(controllerMutex);
    // Destroys the former controller, so no reference obtained from HidDeviceController may still
    // be in use.
    Controller() = backend ? std::make_unique<THidDeviceController>(std::move(backend)) : nullptr;
}

// Walks the descriptor's items and adds up the bits of each report ID. Size 8, count 7 and one
// input item under ID 1 make 56 bits, so inputLength is 7 bytes plus the ID byte, 8.
THidReportLayout HidReportLayout(std::string_view descriptor) {
    THidReportLayout layout;
    struct TGlobals {
        std::uint32_t size = 0;
        std::uint32_t count = 0;
        std::uint32_t id = 0;
    };
    TGlobals globals;
    std::vector<TGlobals> stack;
    std::map<std::uint32_t, std::uint64_t> inputBits;
    std::map<std::uint32_t, std::uint64_t> outputBits;
    for (std::size_t at = 0; at < descriptor.size();) {
        const auto prefix = static_cast<std::uint8_t>(descriptor[at]);
        if (prefix == 0xFE) { // long item: data size in the next byte
            // Skips prefix, size byte, tag byte and data; a descriptor cut off before the size
            // byte ends the walk.
            at += at + 1 < descriptor.size() ? 3 + static_cast<std::uint8_t>(descriptor[at + 1]) : descriptor.size();
            continue;
        }
        // The low two bits of the prefix give the data length, where 3 means four bytes. The value
        // is little-endian, and missing bytes at the end count as 0.
        const std::size_t length = (prefix & 3) == 3 ? 4 : prefix & 3;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length && at + 1 + i < descriptor.size(); ++i) {
            value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(descriptor[at + 1 + i])) << (8 * i);
        }
        at += 1 + length;
        switch (prefix & 0xFC) {
        case 0x74: globals.size = value; break;
        case 0x94: globals.count = value; break;
        case 0x84:
            globals.id = value;
            layout.numbered = true;
            break;
        case 0xA4: stack.push_back(globals); break;
        case 0xB4:
            if (!stack.empty()) {
                globals = stack.back();
                stack.pop_back();
            }
            break;
        // Several items of one report add up; without numbering they gather under ID 0. The
        // product is formed in 64 bits so that large values do not wrap.
        case 0x80: inputBits[globals.id] += std::uint64_t{globals.size} * globals.count; break;
        case 0x90: outputBits[globals.id] += std::uint64_t{globals.size} * globals.count; break;
        default: break;
        }
    }
    const auto longest = [](const std::map<std::uint32_t, std::uint64_t>& bits) {
        std::uint64_t most = 0;
        for (const auto& [id, n] : bits) {
            most = std::max(most, n);
        }
        // Rounds up to whole bytes before adding the ID byte: 12 bits give 2 + 1 = 3.
        return most == 0 ? 0 : static_cast<int>((most + 7) / 8 + 1);
    };
    layout.inputLength = longest(inputBits);
    layout.outputLength = longest(outputBits);
    return layout;
}

} // namespace ondavera
