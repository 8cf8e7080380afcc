#pragma once

#include "database/zeos_database.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ondavera {

// A connector to another system's SQL music database, with the five settings of its
// connection.
class IConfigurableZeosDatabase : public virtual IDatabase {
public:
    virtual std::string GetProtocol() = 0;
    virtual void SetProtocol(const std::string& iValue) = 0;
    virtual std::string GetHost() = 0;
    virtual void SetHost(const std::string& iValue) = 0;
    virtual std::string GetDatabase() = 0;
    virtual void SetDatabase(const std::string& iValue) = 0;
    virtual std::string GetUser() = 0;
    virtual void SetUser(const std::string& iValue) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IConfigurableZeosDatabase, "{6B1D2C40-5E8A-4F0B-9C1E-3A7D2B9E4F15}")

// Base of the connectors (eldoDB, radioDB2, SAM4): keeps the connection settings in the
// section of category "database" (the password in the settings' password form) and connects
// with them. The caption is "description (host)" and the unique identifier
// "class:host:database".
class TBaseConfigurableZeosDatabase : public TBaseZeosDatabase, public virtual IConfigurableZeosDatabase {
public:
    using TBaseZeosDatabase::TBaseZeosDatabase;

    std::string GetProtocol() override;
    void SetProtocol(const std::string& iValue) override;
    std::string GetHost() override;
    void SetHost(const std::string& iValue) override;
    std::string GetDatabase() override;
    void SetDatabase(const std::string& iValue) override;
    std::string GetUser() override;
    void SetUser(const std::string& iValue) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& iValue) override;

    std::string GetCaption() override;
    std::string GetUniqueID() override;

protected:
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    // Each part is handed to the driver on its own: the password never enters a URL, and a
    // host, database or file name is taken as it stands. A host may end in ":" and a port.
    void DoConnect() override;
    // The class description of the connector.
    virtual std::string ConnectorDescription() const = 0;

    // A setting read by a descendant inside an update (the lock is held).
    const std::string& Host() const { return host_; }

private:
    std::string protocol_;
    std::string host_;
    std::string database_;
    std::string user_;
    std::string password_;
};

// Whole-text decimal integers of identifiers and stored values; EConvertError otherwise.
std::int32_t ConnectorInt(std::string_view text);
std::int64_t ConnectorInt64(std::string_view text);

} // namespace ondavera
