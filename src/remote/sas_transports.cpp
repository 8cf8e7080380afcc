/*
 * Carries the console frames over a serial port or a TCP connection. The serial remote does its
 * work inside start, stop and message handling, with received bytes arriving as queued messages.
 * The TCP remote only records in DoStart and DoStop whether a connection is wanted; a connection
 * thread then connects, resets, polls and disconnects, while a reader thread passes received bytes
 * to the frame parser. Atomic flags set by the client's status handler link these threads. Where
 * both locks are held, the remote's lock is taken before sendLock_.
 */
#include "remote/sas_transports.h"

#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/platform/debug_log.h"
#include "core/platform/thread_name.h"
#include "core/services/serial_port_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <chrono>
#include <exception>

#include <sys/eventfd.h>
#include <unistd.h>

namespace ondavera {

namespace {

constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;
constexpr auto kConnectTimeout = std::chrono::milliseconds(10000);
constexpr int kKeepAliveMs = 10000;
// After an attempt that failed faster than the time-out (refused at once): no busy loop, no
// flood of log entries.
constexpr int kRetryPauseMs = 1000;

// Falls back to the debug log when there is no instance or it has no logger, so the text is not
// lost.
void Log(IInstanceData* instance, TLogCategory category, const std::string& text) {
    Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(category, text);
    } else {
        DebugLog(text);
    }
}

} // namespace

// ---- serial

TSerialSASRemote::TSerialSASRemote(IInstanceData* instance) : TBaseSASRemote(instance) {}

std::string TSerialSASRemote::GetPort() {
    return GetLockedString(port_);
}

// A started remote stays on the port it has opened; the new name is used from the next DoStart.
void TSerialSASRemote::SetPort(const std::string& iValue) {
    SetLockedString(port_, iValue, kAllChanged);
}

// The order matters: the port is subscribed before anything is sent, so that the console's answers
// reach the queue, and comPort_ is set before AfterConnect, which writes through it. A failure up
// to Open leaves nothing to undo, because comPort_ is not yet set.
void TSerialSASRemote::DoStart() {
    Ref<ISerialPortManager> manager = Instance() ? Instance()->GetSerialPortManager() : nullptr;
    if (!manager) {
        throw EOndavera(Translate("No serial port manager attached to instance."));
    }
    Ref<IComPort> port = manager->GetPort(port_);
    port->Open();
    MessageQueue()->Subscribe(port.get());
    comPort_ = std::move(port);
    try {
        TBaseSASRemote::DoStart();
        AfterConnect();
    } catch (...) {
        // Not started: let go of the port and the players as a stop would.
        TBaseSASRemote::DoStop();
        ClearFaders();
        ReleasePort();
        throw;
    }
}

// Does nothing when no port is held. Clearing comPort_ also makes ProcessMessage ignore port data
// that is still queued.
void TSerialSASRemote::ReleasePort() {
    if (comPort_) {
        MessageQueue()->Unsubscribe(comPort_.get());
        comPort_ = nullptr;
    }
}

// The reset goes out first, while the port is still held. If it fails, the exception is kept until
// the faders, the port and the players are released, so a dead line cannot leave the remote half
// stopped.
void TSerialSASRemote::DoStop() {
    std::exception_ptr failure;
    try {
        SendFrame(SAS_RESET, {});
    } catch (...) {
        failure = std::current_exception();
    }
    ClearFaders();
    // The port stays open: other users of the manager may share it.
    ReleasePort();
    TBaseSASRemote::DoStop();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TSerialSASRemote::DoLoadConfig(const std::string& Section) {
    TBaseSASRemote::DoLoadConfig(Section);
    port_ = Instance()->GetConfig()->ReadString(ccRemote, Section, "Port", "");
}

void TSerialSASRemote::DoSaveConfig(const std::string& Section) {
    TBaseSASRemote::DoSaveConfig(Section);
    Instance()->GetConfig()->WriteString(ccRemote, Section, "Port", port_);
}

void TSerialSASRemote::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseSASRemote::ProcessMessage(message);
    // The bytes are the second data item, hence the count above 1. ReceiveData expects the
    // remote's lock to be held, unlike ReceiveChunk, which takes it itself.
    if (message->GetMessageType() == "COMPORT_DATA" && comPort_ && message->GetDataCount() > 1) {
        const TVariant& data = message->GetData(1);
        if (data.Is<std::string>()) {
            ReceiveData(data.As<std::string>());
        }
    }
}

void TSerialSASRemote::WriteData(const std::string& Bytes) {
    if (!comPort_) {
        throw EOndavera(Translate("SAS: Remote not started"));
    }
    comPort_->SendStr(Bytes);
}

// ---- TCP

TIPSASRemote::TIPSASRemote(IInstanceData* instance)
    : TBaseSASRemote(instance), readerWake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    client_.SetPort(kDefaultPort);
}

// Joins the threads before closing the descriptor, since the reader waits on it. EndThreads may
// already have run in BeforeDestruction; the reader is then no longer joinable and is skipped.
TIPSASRemote::~TIPSASRemote() {
    EndThreads();
    ::close(readerWake_);
}

// The threads start here and not in the constructor because they reach virtual methods such as
// WriteData, which need the complete object. The status handler is set first, so the first
// connection is already reported.
void TIPSASRemote::AfterConstruction() {
    TBaseSASRemote::AfterConstruction();
    client_.SetOnStatus(
        [this](TTcpClient::TStatus status, const std::string& text) { OnStatus(status, text); });
    connectionThread_ = std::make_unique<TSimpleThread>(
        false, [this](TSimpleThread::TWorker& worker) { ConnectionCycle(worker); }, "SAS connection");
    readerThread_ = std::thread([this] { ReaderLoop(); });
}

void TIPSASRemote::BeforeDestruction() {
    // Stopped while the threads and the client still exist; the console hears the reset.
    try {
        Stop();
    } catch (const std::exception& e) {
        DebugLog(Format("Error stopping remote %s: %s", GetID(), e.what()));
    }
    EndThreads();
    // Still connected when the connection thread ended before it acted on the stop. The reset and
    // the disconnect it would have done are made up for here.
    if (client_.Connected()) {
        try {
            UpdateScope update(*this);
            SendFrame(SAS_RESET, {});
            update.End();
        } catch (const std::exception&) {
            // Going anyway.
        }
        std::lock_guard lock(sendLock_);
        client_.Disconnect();
    }
    // The handler captures this, so it must not outlive the remote.
    client_.SetOnStatus(nullptr);
    TBaseSASRemote::BeforeDestruction();
}

void TIPSASRemote::EndThreads() {
    if (connectionThread_) {
        // Kept until the remote goes: the status handler may still signal it from the reader.
        connectionThread_->Terminate();
        client_.Interrupt();
        connectionThread_->Stop();
    }
    if (readerThread_.joinable()) {
        // Set before the wake-up, otherwise the reader could wake, see the flag still false and
        // wait again.
        readerEnd_.store(true, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(readerWake_, &one, sizeof one);
        readerThread_.join();
    }
}

std::string TIPSASRemote::GetHost() {
    ReadScope read(*this);
    return client_.GetHost();
}

void TIPSASRemote::SetHost(const std::string& iValue) {
    UpdateScope update(*this);
    client_.SetHost(iValue);
    AddChangeFlags(kAllChanged);
    update.End();
}

int TIPSASRemote::GetPort() {
    ReadScope read(*this);
    return client_.GetPort();
}

void TIPSASRemote::SetPort(int iValue) {
    UpdateScope update(*this);
    client_.SetPort(iValue);
    AddChangeFlags(kAllChanged);
    update.End();
}

void TIPSASRemote::DoLoadConfig(const std::string& Section) {
    TBaseSASRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    client_.SetHost(config->ReadString(ccRemote, Section, "Host", ""));
    // The current port serves as the default, so without a stored value the one set in the
    // constructor or by SetPort stays.
    client_.SetPort(config->ReadInteger(ccRemote, Section, "Port", client_.GetPort()));
}

void TIPSASRemote::DoSaveConfig(const std::string& Section) {
    TBaseSASRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccRemote, Section, "Host", client_.GetHost());
    config->WriteInteger(ccRemote, Section, "Port", client_.GetPort());
}

// Returns without waiting for the console; a start succeeds even when the host cannot be reached,
// and the connection thread keeps trying.
void TIPSASRemote::DoStart() {
    TBaseSASRemote::DoStart();
    wanted_.store(true, std::memory_order_release);
    if (connectionThread_) {
        connectionThread_->Signal();
    }
}

void TIPSASRemote::DoStop() {
    TBaseSASRemote::DoStop();
    // Cleared before Interrupt, so that the connect in progress gives up and its exception is not
    // logged as an error. The reset frame is left to the connection thread.
    wanted_.store(false, std::memory_order_release);
    if (connectionThread_) {
        connectionThread_->Signal();
    }
    // A connect in progress is given up at once.
    client_.Interrupt();
}

void TIPSASRemote::WriteData(const std::string& Bytes) {
    // Tested before sendLock_ is taken, because a connection attempt holds that lock for up to 10
    // seconds. A caller gets the exception at once instead of waiting with the remote's lock held.
    if (!connected_.load(std::memory_order_acquire)) {
        throw EOndavera(Translate("SAS: Not connected"));
    }
    std::lock_guard lock(sendLock_);
    if (client_.Connected()) {
        client_.Write(Bytes);
    }
}

// Can run on either thread, also while sendLock_ is held. It therefore sets flags and wakes
// threads but leaves ClearFaders and AfterConnect to the connection thread: taking the remote's
// lock here would reverse the lock order of WriteData.
void TIPSASRemote::OnStatus(TTcpClient::TStatus status, const std::string& text) {
    Log(Instance(), lcStatus, Format("SAS: %s", text));
    const std::uint64_t one = 1;
    if (status == TTcpClient::TStatus::Connected) {
        connected_.store(true, std::memory_order_release);
        connectReported_.store(true, std::memory_order_release);
        // The reader waits on the new connection from now on.
        [[maybe_unused]] const ssize_t n = ::write(readerWake_, &one, sizeof one);
    } else if (status == TTcpClient::TStatus::Disconnected) {
        connected_.store(false, std::memory_order_release);
        disconnectReported_.store(true, std::memory_order_release);
        [[maybe_unused]] const ssize_t n = ::write(readerWake_, &one, sizeof one);
        // Noticed elsewhere (the reader, a write): the connection thread clears and reconnects.
        if (connectionThread_ && !connectionThread_->IsCurrentThread()) {
            connectionThread_->Signal();
        }
    }
}

void TIPSASRemote::ConnectionCycle(TSimpleThread::TWorker& worker) {
    while (!worker.Terminated()) {
        try {
            bool started;
            {
                UpdateScope update(*this);
                started = wanted_.load(std::memory_order_acquire);
                // The exchange consumes the report, so each one clears the table once. This
                // happens before reconnecting, so that faders of the old connection are not taken
                // for those of the new one.
                if (disconnectReported_.exchange(false)) {
                    ClearFaders();
                }
                update.End();
            }
            // No longer wanted: the reset needs the open connection, so it precedes Disconnect. A
            // failed reset is only logged and the disconnect still follows.
            if (!started && client_.Connected()) {
                UpdateScope update(*this);
                try {
                    SendFrame(SAS_RESET, {});
                } catch (const std::exception& e) {
                    Log(Instance(), lcError, Format("SAS: %s", e.what()));
                }
                {
                    std::lock_guard lock(sendLock_);
                    client_.Disconnect();
                }
                if (disconnectReported_.exchange(false)) {
                    ClearFaders();
                }
                update.End();
            }
            // Connects under sendLock_ but without the remote's lock, so the bindings and settings
            // stay usable during a long attempt.
            if (started && !client_.Connected()) {
                IClock& clock = GetClock();
                const auto begun = clock.Monotonic();
                {
                    std::lock_guard lock(sendLock_);
                    try {
                        client_.Connect(kConnectTimeout, [this, &worker] {
                            return wanted_.load(std::memory_order_acquire) && !worker.Terminated();
                        });
                    } catch (const std::exception& e) {
                        // An attempt given up by a stop is no failure.
                        if (wanted_.load(std::memory_order_acquire)) {
                            Log(Instance(), lcError, Format("SAS: %s", e.what()));
                        }
                    }
                }
                if (!client_.Connected()) {
                    // An attempt refused after 5 ms is followed by a pause of 1000 ms; one that
                    // used up the 10000 ms is repeated at once. Either way the loop starts over,
                    // reading wanted_ again and skipping the keep-alive wait.
                    if (clock.Monotonic() - begun < kConnectTimeout) {
                        worker.Wait(kRetryPauseMs);
                    }
                    continue;
                }
            }
            // Runs once per reported connection. FitPlayerTable must be called outside the
            // remote's lock, so it comes before the update scope in which AfterConnect selects the
            // sources.
            if (connectReported_.exchange(false)) {
                FitPlayerTable();
                UpdateScope update(*this);
                AfterConnect();
                update.End();
            }
            if (client_.Connected()) {
                UpdateScope update(*this);
                SendFrame(SAS_GET_DEVSTATUS, {});
                update.End();
            }
        } catch (const std::exception& e) {
            Log(Instance(), lcError, Format("SAS: %s", e.what()));
        }
        // Also reached after an exception, which keeps a repeated failure from spinning. While
        // connected, this spaces the status requests 10 seconds apart.
        worker.Wait(kKeepAliveMs);
    }
}

void TIPSASRemote::ReaderLoop() {
    SetThreadName("SAS reader");
    while (!readerEnd_.load(std::memory_order_acquire)) {
        // Waits without sendLock_, so an idle connection does not block writers.
        client_.WaitReadable(readerWake_);
        if (readerEnd_.load(std::memory_order_acquire)) {
            break;
        }
        std::string data;
        {
            std::lock_guard lock(sendLock_);
            // Checked again under the lock, since the wake-up may mean a disconnect or the end of
            // the thread rather than data. With nothing read, the loop goes back to waiting.
            if (connected_.load(std::memory_order_acquire) && client_.Connected()) {
                data = client_.ReadAvailable();
            }
        }
        if (data.empty()) {
            continue;
        }
        try {
            // Called after sendLock_ is released, because it takes the remote's lock. A failing
            // frame or player command is logged and reading goes on.
            ReceiveChunk(data);
        } catch (const std::exception& e) {
            Log(Instance(), lcError, Format("SAS: %s", e.what()));
        }
    }
}

} // namespace ondavera
