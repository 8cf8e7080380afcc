#pragma once

#include "core/log/log_interface.h"
#include "core/object/interface_id.h"

#include <string>

namespace ondavera {

class IStrings;

class IHTTPLogInterface : public virtual IInterface {
public:
    virtual std::string GetBaseURL() = 0;
    virtual void SetBaseURL(const std::string& Value) = 0;
    virtual std::string GetUser() = 0;
    virtual void SetUser(const std::string& Value) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& Value) = 0;
    virtual bool GetOnStart() = 0;
    virtual void SetOnStart(bool Value) = 0;
    virtual bool GetOnStop() = 0;
    virtual void SetOnStop(bool Value) = 0;
    // The object's own list of "name=value" pairs (value: a placeholder pattern), not a copy;
    // change it inside an update of the object.
    virtual Ref<IStrings> GetParams() = 0;
};
ONDAVERA_INTERFACE(IHTTPLogInterface, "{A0471B96-AF0B-4951-AB37-882F30B00D2A}")

// A web address called at item starts and, if wanted, stops, with the item's data as
// parameters. The request runs on a request thread; the report only builds it.
class TBaseHTTPLogInterface : public TBaseLogInterface, public virtual IHTTPLogInterface {
public:
    explicit TBaseHTTPLogInterface(IInstanceData* instance);

    std::string GetBaseURL() override;
    void SetBaseURL(const std::string& Value) override;
    std::string GetUser() override;
    void SetUser(const std::string& Value) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& Value) override;
    bool GetOnStart() override;
    void SetOnStart(bool Value) override;
    bool GetOnStop() override;
    void SetOnStop(bool Value) override;
    Ref<IStrings> GetParams() override { return params_; }

protected:
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void DoStartLog(const Ref<IPlaylistItem>& Item) override;
    void DoStopLog(const Ref<IPlaylistItem>& Item, TTimeValue Duration) override;
    // Inside the update.
    virtual void SendRequest(const Ref<IPlaylistItem>& Item, TTimeValue Duration) = 0;

    // Under the lock (inside the update).
    const std::string& BaseURL() const { return baseURL_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }

private:
    std::string baseURL_;
    std::string user_;
    std::string password_;
    bool onStart_ = true;
    bool onStop_ = false;
    Ref<IStrings> params_;
};

// A GET of the base address with its query replaced by the parameters, each value expanded
// for the item and percent-encoded.
class THTTPGetLogInterface final : public TBaseHTTPLogInterface {
public:
    ONDAVERA_CLASS_ID("HTTPGET")
    static std::string GetClassDescription() { return "HTTP GET"; }
    using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

    // "%s - %s": the description and the base address.
    std::string GetCaption() override;
    // The address the report of that item sends, without credentials (they go with the
    // client's authentication). Inside the update.
    std::string BuildURL(const Ref<IPlaylistItem>& Item, TTimeValue Duration);

protected:
    std::string LogInterfaceDescription() const override { return GetClassDescription(); }
    void SendRequest(const Ref<IPlaylistItem>& Item, TTimeValue Duration) override;
};

} // namespace ondavera
