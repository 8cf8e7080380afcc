#pragma once

#include "core/log/log_interface.h"
#include "core/object/interface_id.h"
#include "core/object/variant.h"

#include <string>
#include <vector>

namespace ondavera {

class IDatabaseLogInterface : public virtual ILogInterface {
public:
    virtual std::string GetURL() = 0;
    virtual void SetURL(const std::string& Value) = 0;
    virtual std::string GetUser() = 0;
    virtual void SetUser(const std::string& Value) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& Value) = 0;
    virtual std::string GetStartStatement() = 0;
    virtual void SetStartStatement(const std::string& Value) = 0;
    virtual std::string GetStopStatement() = 0;
    virtual void SetStopStatement(const std::string& Value) = 0;
};
ONDAVERA_INTERFACE(IDatabaseLogInterface, "{2206467E-3BC5-4940-A973-F987B0FD9B7E}")

// One SQL statement per item start ("StartStatement") and stop ("StopStatement") on a
// connection of its own ("URL" without "zdbc:", "User", "Password"). Each placeholder outside
// quoted literals and comments becomes a "?" with the item's value bound to it, so no item
// text ever becomes SQL.
class TDatabaseLogInterface final : public TBaseLogInterface, public virtual IDatabaseLogInterface {
public:
    ONDAVERA_LOG_INTERFACE_CLASS("Database", "SQL Database")
    using TBaseLogInterface::TBaseLogInterface;

    std::string GetURL() override;
    void SetURL(const std::string& Value) override;
    std::string GetUser() override;
    void SetUser(const std::string& Value) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& Value) override;
    std::string GetStartStatement() override;
    void SetStartStatement(const std::string& Value) override;
    std::string GetStopStatement() override;
    void SetStopStatement(const std::string& Value) override;

    // A statement split into its SQL with "?" markers and its placeholders in order.
    struct TPlaceholder {
        std::string Letter;
        std::string Parameter;
    };
    struct TParsedStatement {
        std::string SQL;
        std::vector<TPlaceholder> Placeholders;
        // A "?" the user wrote outside literals: it would have no value.
        bool StrayMarker = false;
    };
    static TParsedStatement ParseStatement(const std::string& statement);

protected:
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;
    void DoStartLog(const Ref<IPlaylistItem>& Item) override;
    void DoStopLog(const Ref<IPlaylistItem>& Item, TTimeValue Duration) override;

private:
    void Run(const std::string& statement, const Ref<IPlaylistItem>& item, TTimeValue duration);

    std::string url_;
    std::string user_;
    std::string password_;
    std::string startStatement_;
    std::string stopStatement_;
    // The statement whose stray "?" was last reported, so it is reported once.
    std::string reportedStatement_;
};

} // namespace ondavera
