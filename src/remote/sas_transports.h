#pragma once

#include "core/object/simple_thread.h"
#include "remote/sas_remote.h"
#include "remote/tcp_client.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ondavera {

class IComPort;

class ISerialSASRemote : public virtual ISASRemote {
public:
    virtual std::string GetPort() = 0;
    // Takes effect at the next start.
    virtual void SetPort(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(ISerialSASRemote, "{5AFDB5EA-3A10-44D3-BD85-CF196BE14FF0}")

class IIPSASRemote : public virtual ISASRemote {
public:
    virtual std::string GetHost() = 0;
    // Host and port take effect at the next connection attempt.
    virtual void SetHost(const std::string& iValue) = 0;
    virtual int GetPort() = 0;
    virtual void SetPort(int iValue) = 0;
};
ONDAVERA_INTERFACE(IIPSASRemote, "{9ED31702-B9B4-4EFE-A4D9-A64189F703C4}")

// A console on a serial port of the shared serial port manager. Starting resets the console
// and selects the sources; stopping resets it again and leaves the port open for its other
// users.
class TSerialSASRemote final : public TBaseSASRemote, public virtual ISerialSASRemote {
public:
    ONDAVERA_REMOTE_CLASS("SerialSAS", "SAS")
    explicit TSerialSASRemote(IInstanceData* instance);

    std::string GetPort() override;
    void SetPort(const std::string& iValue) override;

protected:
    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void WriteData(const std::string& Bytes) override;

private:
    // Unsubscribes from the port and drops it.
    void ReleasePort();

    std::string port_;
    Ref<IComPort> comPort_;
};

// A console over TCP. A connection thread keeps the connection up while the remote is started
// (a keep-alive every 10 s; a reset and the selections after every connect) and takes it
// down while stopped; a reader thread feeds what arrives to the frame parser.
//
// Locks: the remote's lock before sendLock_, never the other way; sendLock_ alone is held
// while connecting and reading, so neither blocks the remote's other callers.
class TIPSASRemote final : public TBaseSASRemote, public virtual IIPSASRemote {
public:
    ONDAVERA_REMOTE_CLASS("IPSAS", "SAS over IP")
    explicit TIPSASRemote(IInstanceData* instance);
    ~TIPSASRemote() override;

    std::string GetHost() override;
    void SetHost(const std::string& iValue) override;
    int GetPort() override;
    void SetPort(int iValue) override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    static constexpr int kDefaultPort = 18512;

protected:
    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void WriteData(const std::string& Bytes) override;

private:
    void ConnectionCycle(TSimpleThread::TWorker& worker);
    void ReaderLoop();
    void OnStatus(TTcpClient::TStatus status, const std::string& text);
    void EndThreads();

    TTcpClient client_;
    std::mutex sendLock_;
    // The client reported connected and not yet disconnected.
    std::atomic<bool> connected_{false};
    // Started: the connection thread keeps connecting.
    std::atomic<bool> wanted_{false};
    std::atomic<bool> connectReported_{false};
    std::atomic<bool> disconnectReported_{false};
    std::unique_ptr<TSimpleThread> connectionThread_;
    std::thread readerThread_;
    std::atomic<bool> readerEnd_{false};
    int readerWake_ = -1;
};

} // namespace ondavera
