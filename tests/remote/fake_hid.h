/*
 * Keeps HID boards in memory, so that a test plays the hardware while the program works through
 * its usual HID interfaces. The backend lists and opens the plugged boards; the device it makes
 * puts the program's handler on its board and appends written reports there. Input from the test
 * goes through that handler, so a report is delivered only once a device is open and has set one.
 * The classes share the board records under a single mutex.
 */
#pragma once

#include "remote/hid_devices.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera::test {

// HID boards plugged into a test: what the program writes to each is recorded, and the test
// sends input reports as the board would, from its own thread.
class TFakeHid {
public:
    struct TBoard {
        THidDeviceInfo info;
        std::vector<std::string> written;
        std::function<void(std::string_view)> handler;
        bool open = false;
    };

    // Adds a board; answers its path.
    std::string Plug(std::uint16_t vendor, std::uint16_t product, const std::string& serial, int inputLength,
                     int outputLength) {
        std::lock_guard lock(mutex_);
        auto board = std::make_shared<TBoard>();
        // The number in the path is the count of boards so far: the first is /dev/hidraw0, the
        // second /dev/hidraw1. Boards are not removed again, so paths stay unique.
        board->info = {"/dev/hidraw" + std::to_string(boards_.size()), vendor, product, serial, inputLength,
                       outputLength};
        boards_.push_back(board);
        return board->info.path;
    }
    // Sends an input report (port bytes, without the report ID); false when nobody listens.
    bool Report(const std::string& path, const std::string& ports) {
        std::lock_guard lock(mutex_);
        TBoard* board = Find(path);
        if (!board || !board->handler) {
            return false;
        }
        // Runs with the mutex held, so the device cannot clear its handler in mid-call. The
        // handler must not write to the board or drop the device on this thread, because
        // std::mutex is not recursive.
        board->handler(ports);
        return true;
    }
    std::vector<std::string> Written(const std::string& path) {
        std::lock_guard lock(mutex_);
        // The path must be one that Plug returned. The result is a copy, so the test can look at
        // it while the program goes on writing.
        return Find(path)->written;
    }
    bool Open(const std::string& path) {
        std::lock_guard lock(mutex_);
        return Find(path)->open;
    }

    // Installs a backend over these boards as the program's.
    void Install(const std::shared_ptr<TFakeHid>& self);

private:
    friend class TFakeHidBackend;
    friend class TFakeHidDevice;
    // The caller must hold the mutex; null means that no board has this path.
    TBoard* Find(const std::string& path) {
        for (auto& b : boards_) {
            if (b->info.path == path) {
                return b.get();
            }
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<TBoard>> boards_;
};

class TFakeHidDevice final : public IHidDevice {
public:
    TFakeHidDevice(std::shared_ptr<TFakeHid> hid, std::shared_ptr<TFakeHid::TBoard> board)
        : hid_(std::move(hid)), board_(std::move(board)) {}
    // Waits for a Report under way; a later one finds no handler and answers false.
    ~TFakeHidDevice() override {
        std::lock_guard lock(hid_->mutex_);
        board_->open = false;
        board_->handler = nullptr;
    }
    // Takes no lock, as the info stays unchanged after Plug.
    const THidDeviceInfo& Info() const override { return board_->info; }
    void SetDataHandler(std::function<void(std::string_view)> handler) override {
        std::lock_guard lock(hid_->mutex_);
        board_->handler = std::move(handler);
    }
    bool WriteReport(const std::string& report) override {
        std::lock_guard lock(hid_->mutex_);
        board_->written.push_back(report);
        return true;
    }

private:
    std::shared_ptr<TFakeHid> hid_;
    std::shared_ptr<TFakeHid::TBoard> board_;
};

class TFakeHidBackend final : public IHidBackend {
public:
    explicit TFakeHidBackend(std::shared_ptr<TFakeHid> hid) : hid_(std::move(hid)) {}
    std::vector<THidDeviceInfo> Enumerate() override {
        std::lock_guard lock(hid_->mutex_);
        std::vector<THidDeviceInfo> list;
        for (const auto& b : hid_->boards_) {
            list.push_back(b->info);
        }
        return list;
    }
    std::unique_ptr<IHidDevice> Open(const THidDeviceInfo& info) override {
        std::lock_guard lock(hid_->mutex_);
        for (const auto& b : hid_->boards_) {
            if (b->info.path == info.path) {
                b->open = true;
                return std::make_unique<TFakeHidDevice>(hid_, b);
            }
        }
        return nullptr;
    }

private:
    std::shared_ptr<TFakeHid> hid_;
};

// Defined down here because make_unique needs the complete backend class.
inline void TFakeHid::Install(const std::shared_ptr<TFakeHid>& self) {
    SetHidBackend(std::make_unique<TFakeHidBackend>(self));
}

} // namespace ondavera::test
