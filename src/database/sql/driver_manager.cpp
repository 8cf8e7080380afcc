/*
 * Turns "zdbc:" URLs into connection details and back, and opens connections through the
 * registered drivers. A connection request parses its URL, adds the login if one is given, and
 * goes to the first driver that accepts the protocol. The driver manager is one object for the
 * whole process, built with its SQLite, PostgreSQL and MariaDB drivers on first use. The server
 * deadline kept here is a separate process-wide setting, loaded from the configuration and held in
 * an atomic so that it can be read without a lock.
 */
#include "database/sql/mariadb_driver.h"
#include "database/sql/postgresql_driver.h"
#include "database/sql/sql.h"
#include "database/sql/sqlite_driver.h"

#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

namespace ondavera {

namespace {

constexpr std::string_view kScheme = "zdbc:";

std::atomic<std::int64_t> serverDeadlineMs{DefaultServerDeadline.count()};

} // namespace

std::chrono::milliseconds ServerDeadline() {
    return std::chrono::milliseconds(serverDeadlineMs.load());
}

// Caps the deadline at MaxServerDeadline but sets no lower bound; LoadServerDeadline does that for
// configured values.
void SetServerDeadline(std::chrono::milliseconds deadline) {
    serverDeadlineMs = std::min(deadline, MaxServerDeadline).count();
}

void LoadServerDeadline(IConfiguration& config) {
    const std::int32_t seconds = config.ReadInteger(ccMain, ServerDeadlineSection, ServerDeadlineKey,
                                                    static_cast<std::int32_t>(DefaultServerDeadline.count() / 1000));
    // Zero and negative seconds fall back to the default. The product is taken in 64 bits, since a
    // large 32-bit count of seconds times 1000 would overflow.
    SetServerDeadline(seconds >= 1 ? std::chrono::milliseconds(std::int64_t{seconds} * 1000) : DefaultServerDeadline);
}

TZConnectionInfo ParseZdbcURL(const std::string& url) {
    if (url.compare(0, kScheme.size(), kScheme) != 0) {
        throw EZSQLException(Format("Invalid database URL: %s", url));
    }
    const std::string rest = url.substr(kScheme.size());
    const std::size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0) {
        throw EZSQLException(Format("Invalid database URL: %s", url));
    }
    TZConnectionInfo info;
    info.Protocol = rest.substr(0, colon);
    std::string tail = rest.substr(colon + 1);
    if (tail.compare(0, 2, "//") != 0) {
        // Local form: everything after the protocol names the database (a file name).
        info.Database = tail;
        return info;
    }
    tail.erase(0, 2);
    // A host that starts with "/" is a socket folder: it ends at the last "/". Any other host
    // ends at the first "/", and the database is the rest exactly as written.
    const std::size_t slash = (!tail.empty() && tail[0] == '/') ? tail.rfind('/') : tail.find('/');
    // With no slash, or only the leading one of a socket folder such as "/tmp", the whole tail is
    // the host and the database stays empty.
    std::string host = slash == std::string::npos || slash == 0 ? tail : tail.substr(0, slash);
    info.Database = slash == std::string::npos || slash == 0 ? std::string() : tail.substr(slash + 1);
    if (!SplitPort(host, info.Port)) {
        throw EZSQLException(Format("Invalid database URL: %s", url));
    }
    info.Host = host;
    return info;
}

// The reverse of ParseZdbcURL, without user and password. With neither host nor port it writes the
// local form, "zdbc:protocol:database".
std::string ZdbcURL(const TZConnectionInfo& info) {
    if (info.Host.empty() && info.Port == 0) {
        return std::string(kScheme) + info.Protocol + ":" + info.Database;
    }
    return std::string(kScheme) + info.Protocol + "://" + info.Host +
           (info.Port > 0 ? ":" + std::to_string(info.Port) : std::string()) + "/" + info.Database;
}

bool SplitPort(std::string& host, int& port) {
    // A trailing ":" and digits is the port (the socket file of a socket folder names it too).
    const std::size_t portColon = host.rfind(':');
    // A "]" after the last colon means that colon belongs to a bracketed IPv6 address: "[::1]"
    // stays whole, while "[::1]:5432" is split. A colon with nothing behind it stays in the host.
    if (portColon != std::string::npos && portColon + 1 < host.size() && host.find(']', portColon) == std::string::npos) {
        const std::string text = host.substr(portColon + 1);
        int value = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
            // "db:70000" fails here, whereas "db:abc" never parses as a number and remains a host
            // name with `port` unchanged.
            if (value <= 0 || value > 65535) {
                return false;
            }
            port = value;
            host.erase(portColon);
        }
    }
    return true;
}

void TZDriverManager::RegisterDriver(std::unique_ptr<IZDriver> driver) {
    drivers_.push_back(std::move(driver));
}

Ref<IZConnection> TZDriverManager::GetConnection(const std::string& iURL) {
    return GetConnectionFromInfo(ParseZdbcURL(iURL));
}

Ref<IZConnection> TZDriverManager::GetConnectionWithLogin(const std::string& iURL, const std::string& iUser,
                                                          const std::string& iPassword) {
    TZConnectionInfo info = ParseZdbcURL(iURL);
    info.User = iUser;
    info.Password = iPassword;
    return GetConnectionFromInfo(info);
}

Ref<IZConnection> TZDriverManager::GetConnectionFromInfo(const TZConnectionInfo& iInfo) {
    // Registration order decides when several drivers accept the same protocol.
    for (const auto& driver : drivers_) {
        if (driver->AcceptsProtocol(iInfo.Protocol)) {
            return driver->Connect(iInfo);
        }
    }
    throw EZSQLException(Format("Unsupported protocol: %s", iInfo.Protocol));
}

// The manager keeps ownership of the returned driver; null means that no driver accepts the
// protocol, where GetConnectionFromInfo raises instead.
IZDriver* TZDriverManager::FindDriver(const std::string& protocol) const {
    for (const auto& driver : drivers_) {
        if (driver->AcceptsProtocol(protocol)) {
            return driver.get();
        }
    }
    return nullptr;
}

std::vector<std::string> TZDriverManager::GetSupportedProtocols() const {
    std::vector<std::string> result;
    for (const auto& driver : drivers_) {
        for (const std::string& protocol : driver->GetSupportedProtocols()) {
            result.push_back(protocol);
        }
    }
    return result;
}

TZDriverManager& DriverManager() {
    // The static's initialiser runs once even when threads race for it, so callers see the manager
    // only with its drivers registered. It is never deleted and so stays usable while other
    // statics are destroyed at exit.
    static TZDriverManager* manager = [] {
        auto* m = new TZDriverManager();
        m->RegisterDriver(sql::CreateSQLiteDriver());
        m->RegisterDriver(sql::CreatePostgreSQLDriver());
        m->RegisterDriver(sql::CreateMariaDBDriver());
        return m;
    }();
    return *manager;
}

} // namespace ondavera
