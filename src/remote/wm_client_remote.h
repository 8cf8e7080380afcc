#pragma once

#include "core/instance/module.h"
#include "core/object/interface_id.h"
#include "remote/base_remote.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ondavera {

class IStrings;
class TModuleRegistry;

// The window messages of another program on this computer stand in local datagram sockets
// of the user's runtime folder: the server's window is the socket "wm-<window name>.sock",
// the client's own window "wmclient-<handle>.sock" (mode 0600). A datagram is one message:
// its name (a registered message's name, or the number of a plain one), wParam and lParam
// in decimal, one per line.
std::filesystem::path WindowMessageFolder();
std::filesystem::path WindowMessageSocket(const std::string& windowName);

// The first plain message number; input events from the server carry it.
inline constexpr int kWMUser = 1024;

class IWMClientRemote : public virtual IInterface {
public:
    // Posts SetOutputMessage to the server with wParam iNumber and lParam iValue; raises
    // "WMClient interface not enabled." while the client is not registered with the server.
    virtual void SetOutput(int iNumber, int iValue) = 0;
    virtual std::string GetWindowName() = 0;
    virtual void SetWindowName(const std::string& iValue) = 0;
    virtual std::string GetRegisterMessage() = 0;
    virtual void SetRegisterMessage(const std::string& iValue) = 0;
    virtual std::string GetUnregisterMessage() = 0;
    virtual void SetUnregisterMessage(const std::string& iValue) = 0;
    virtual std::string GetSetOutputMessage() = 0;
    virtual void SetSetOutputMessage(const std::string& iValue) = 0;
    // Input key ("<wParam>_<lParam>") = command text; the list itself.
    virtual Ref<IStrings> GetMessages() = 0;
};
ONDAVERA_INTERFACE(IWMClientRemote, "{1F0708AD-5F7A-46A3-9308-EFC560CDA4BB}")

// Registers with the server at start, fires the command mapped to each input event the server
// sends and withdraws at stop. The texts take effect at the next start.
class TWMClientRemote final : public TBaseRemote, public virtual IWMClientRemote {
public:
    ONDAVERA_REMOTE_CLASS("WMClient", "Window Message Client")
    explicit TWMClientRemote(IInstanceData* instance);
    ~TWMClientRemote() override;

    void SetOutput(int iNumber, int iValue) override;
    std::string GetWindowName() override { return GetLockedString(windowName_); }
    void SetWindowName(const std::string& iValue) override { SetLockedString(windowName_, iValue, 0); }
    std::string GetRegisterMessage() override { return GetLockedString(registerMessage_); }
    void SetRegisterMessage(const std::string& iValue) override { SetLockedString(registerMessage_, iValue, 0); }
    std::string GetUnregisterMessage() override { return GetLockedString(unregisterMessage_); }
    void SetUnregisterMessage(const std::string& iValue) override { SetLockedString(unregisterMessage_, iValue, 0); }
    std::string GetSetOutputMessage() override { return GetLockedString(setOutputMessage_); }
    void SetSetOutputMessage(const std::string& iValue) override { SetLockedString(setOutputMessage_, iValue, 0); }
    Ref<IStrings> GetMessages() override { return messages_; }
    // "%s (%s)": the description and the window name.
    std::string GetCaption() override;
    // The own window's handle while started; 0 otherwise.
    std::uint32_t GetOwnWindow();

protected:
    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    class TWindow;

    std::string windowName_;
    std::string registerMessage_;
    std::string unregisterMessage_;
    std::string setOutputMessage_;
    Ref<IStrings> messages_;
    Ref<TWindow> window_;
};

// Module "WMClient": registers the window-message client remote.
class TWMClientModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "WMClient"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
};

void RegisterWMClientModule(TModuleRegistry& registry);

} // namespace ondavera
