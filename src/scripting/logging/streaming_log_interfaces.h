#pragma once

#include "core/log/log_interface.h"
#include "core/object/interface_id.h"

#include <string>

namespace ondavera {

class IShoutcastLogInterface : public virtual IInterface {
public:
    virtual std::string GetURL() = 0;
    virtual void SetURL(const std::string& Value) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& Value) = 0;
    virtual std::string GetLogFormat() = 0;
    virtual void SetLogFormat(const std::string& Value) = 0;
};
ONDAVERA_INTERFACE(IShoutcastLogInterface, "{159E0408-2600-47D2-90CA-E4198A5A3DF5}")

class IIcecast2LogInterface : public virtual IInterface {
public:
    virtual std::string GetURL() = 0;
    virtual void SetURL(const std::string& Value) = 0;
    virtual std::string GetMount() = 0;
    virtual void SetMount(const std::string& Value) = 0;
    virtual std::string GetUser() = 0;
    virtual void SetUser(const std::string& Value) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& Value) = 0;
    virtual std::string GetLogFormat() = 0;
    virtual void SetLogFormat(const std::string& Value) = 0;
};
ONDAVERA_INTERFACE(IIcecast2LogInterface, "{0A8D4F43-27B2-4E64-B0BB-6EFEFC89CA72}")

// Sets the title of a Shoutcast server's stream at every item start ("admin.cgi",
// mode "updinfo"); stops send nothing.
class TShoutcastLogInterface final : public TBaseLogInterface, public virtual IShoutcastLogInterface {
public:
    ONDAVERA_CLASS_ID("Shoutcast")
    static std::string GetClassDescription() { return "Shoutcast"; }
    using TBaseLogInterface::TBaseLogInterface;

    // "%s - %s": the description and the server address.
    std::string GetCaption() override;
    std::string GetURL() override;
    void SetURL(const std::string& Value) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& Value) override;
    std::string GetLogFormat() override;
    void SetLogFormat(const std::string& Value) override;

    // The address of the title update for that item. Inside the update.
    std::string BuildURL(const Ref<IPlaylistItem>& Item);

protected:
    std::string LogInterfaceDescription() const override { return GetClassDescription(); }
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void DoStartLog(const Ref<IPlaylistItem>& Item) override;

private:
    std::string url_;
    std::string password_;
    std::string logFormat_;
};

// Sets the title of one mount of an Icecast 2 server at every item start
// ("/admin/metadata", mode "updinfo", the administrator's credentials); stops send nothing.
class TIcecast2LogInterface final : public TBaseLogInterface, public virtual IIcecast2LogInterface {
public:
    ONDAVERA_CLASS_ID("Icecast2")
    static std::string GetClassDescription() { return "Icecast2"; }
    using TBaseLogInterface::TBaseLogInterface;

    std::string GetCaption() override;
    std::string GetURL() override;
    void SetURL(const std::string& Value) override;
    std::string GetMount() override;
    void SetMount(const std::string& Value) override;
    std::string GetUser() override;
    void SetUser(const std::string& Value) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& Value) override;
    std::string GetLogFormat() override;
    void SetLogFormat(const std::string& Value) override;

    // The address of the title update for that item, without credentials. Inside the update.
    std::string BuildURL(const Ref<IPlaylistItem>& Item);

protected:
    std::string LogInterfaceDescription() const override { return GetClassDescription(); }
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void DoStartLog(const Ref<IPlaylistItem>& Item) override;

private:
    std::string url_;
    std::string mount_;
    std::string user_;
    std::string password_;
    std::string logFormat_;
};

} // namespace ondavera
