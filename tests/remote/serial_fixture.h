#pragma once

#include "core/log/logger.h"
#include "core/object/message_queue.h"
#include "core/settings/configuration.h"
#include "core/settings/ini_configuration.h"
#include "remote/remote_controller.h"
#include "remote/serial_port_manager.h"
#include "support/log_texts.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace ondavera::test {

// A pseudo terminal pair: the test holds the master and plays the device; the program
// opens the slave by its path. Raw from the start, so nothing is echoed or translated
// before the port is opened.
class TPty {
public:
    TPty() {
        termios raw{};
        ::cfmakeraw(&raw);
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        path_ = name;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~TPty() {
        ::close(master_);
        ::close(slave_);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    const std::string& Path() const { return path_; }
    // The device's side, non-blocking.
    int Master() const { return master_; }
    // The line settings the program set on the device.
    termios Settings() const {
        termios tio{};
        ::tcgetattr(slave_, &tio);
        return tio;
    }

    void Write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            pollfd out{master_, POLLOUT, 0};
            if (::poll(&out, 1, 60'000) <= 0) {
                ADD_FAILURE() << "pty write stalled";
                return;
            }
        }
    }
    // What the program sent; waits for `count` bytes (a minute at most, as a hang detector).
    std::string Read(std::size_t count) {
        std::string got;
        char buffer[4096];
        while (got.size() < count) {
            pollfd in{master_, POLLIN, 0};
            if (::poll(&in, 1, 60'000) <= 0) {
                ADD_FAILURE() << "pty read stalled after " << got.size() << " bytes";
                break;
            }
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
    // True when the program sent nothing that is waiting to be read.
    bool NothingSent() {
        pollfd in{master_, POLLIN, 0};
        return ::poll(&in, 1, 0) == 0;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The service instance with the engine counts a test sets.
class TEngineInfoInstance : public TServiceInstance {
public:
    void SetEngineInfo(Ref<IEngineInfo> info) { info_ = std::move(info); }
    Ref<IEngineInfo> GetEngineInfo() override { return info_; }

private:
    Ref<IEngineInfo> info_;
};

// The services a remote on a serial line needs: settings, a logger, the remote controller
// and a serial port manager, with recorders of the controller's "EXECUTE" parts and of every
// "COMPORT_DATA" posted.
class SerialFixture : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder()));
        instance_.SetConfig(config_);
        logger_ = Ref<ILogger>(MakeRef<TLogger>(&instance_));
        instance_.SetLogger(logger_);
        controller_ = Ref<IRemoteController>(MakeRef<TRemoteController>(&instance_));
        instance_.SetRemoteController(controller_);
        commands_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        commands_->MessageQueue()->Subscribe(controller_.get());
        data_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        data_->MessageQueue()->SetCatchAll(true);
        data_->OnMessage([this](const Ref<IBaseMessage>& m) {
            if (m->GetMessageType() == "COMPORT_DATA") {
                std::lock_guard lock(mutex_);
                received_ += m->GetData(1).As<std::string>().size();
                arrived_.notify_all();
            }
        });
    }
    void TearDown() override {
        instance_.WaitUntilIdle();
        controller_->Finalize();
        instance_.WaitUntilIdle();
        commands_ = nullptr;
        data_ = nullptr;
        instance_.SetRemoteController(nullptr);
        controller_ = nullptr;
        instance_.SetSerialPortManager(nullptr);
        manager_ = nullptr;
        instance_.SetLogger(nullptr);
        logger_ = nullptr;
    }

    // A manager over the devices that `patterns` find (none by default).
    void UseManager(const std::vector<std::string>& patterns = {}) {
        manager_ = MakeRef<TSerialPortManager>(&instance_, patterns);
        instance_.SetSerialPortManager(Ref<ISerialPortManager>(manager_));
    }

    // Writes `bytes` as the device and returns once the port has posted them and every
    // handler has run: each call is one chunk of its own.
    void Feed(TPty& pty, const std::string& bytes) {
        std::size_t target;
        {
            std::lock_guard lock(mutex_);
            target = (sent_ += bytes.size());
        }
        pty.Write(bytes);
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::minutes(1), [&] { return received_ >= target; })) {
            ADD_FAILURE() << "the port posted " << received_ << " of " << target << " bytes";
        }
        lock.unlock();
        instance_.WaitUntilIdle();
    }

    // The "EXECUTE" parts so far, and forgets them.
    std::vector<std::string> TakeExecuted() {
        instance_.WaitUntilIdle();
        std::vector<std::string> parts;
        for (const TMessageRecorder::TRecord& r : commands_->Records()) {
            if (r.message->GetMessageType() == "EXECUTE") {
                parts.push_back(r.message->GetData(0).As<std::string>());
            }
        }
        commands_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        commands_->MessageQueue()->Subscribe(controller_.get());
        return parts;
    }

    std::vector<std::string> Errors() {
        instance_.WaitUntilIdle();
        return LogTexts(*logger_, lcError);
    }

    TTempDir dir_;
    TEngineInfoInstance instance_;
    Ref<IConfiguration> config_;
    Ref<ILogger> logger_;
    Ref<IRemoteController> controller_;
    Ref<TSerialPortManager> manager_;
    Ref<TMessageRecorder> commands_;
    Ref<TMessageRecorder> data_;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t sent_ = 0;
    std::size_t received_ = 0;
};

} // namespace ondavera::test
