/*
 * Holds the five connection settings of a connector, moves them between memory and the
 * configuration, and opens the connection from them. The public getters and setters take the lock
 * themselves, while the load, save and connect steps touch the fields directly and rely on the
 * caller holding it. A changed setting takes effect at the next connect, because the connection
 * data is built afresh each time. Two strict integer parsers for connectors stand beside the class
 * and share one syntax check.
 */
#include "database/configurable_database.h"

#include "core/instance/instance_data.h"
#include "core/object/exceptions.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/text.h"

namespace ondavera {

namespace {

// All 32 bits are set, so a change of one setting raises every change flag and a listener cannot
// tell which one it was.
constexpr std::uint32_t SettingsChanged = 0xFFFFFFFFu;

// Accepts one optional sign followed by digits alone: "+12" passes, while "", "-", " 12" and
// "0x1F" fail. The range is not looked at here.
bool Decimal(std::string_view text) {
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

std::int32_t ConnectorInt(std::string_view text) {
    std::int32_t value = 0;
    // The syntax check comes first, so the conversion only sees plain decimal text; digits it
    // cannot convert end in the same error.
    if (!Decimal(text) || !TryStrToInt(text, value)) {
        throw EConvertError(Format("'%s' is not a valid integer value", std::string(text)));
    }
    return value;
}

std::int64_t ConnectorInt64(std::string_view text) {
    std::int64_t value = 0;
    if (!Decimal(text) || !TryStrToInt64(text, value)) {
        throw EConvertError(Format("'%s' is not a valid integer value", std::string(text)));
    }
    return value;
}

std::string TBaseConfigurableZeosDatabase::GetProtocol() {
    return GetLocked(protocol_);
}

void TBaseConfigurableZeosDatabase::SetProtocol(const std::string& iValue) {
    SetLocked(protocol_, iValue, SettingsChanged);
}

std::string TBaseConfigurableZeosDatabase::GetHost() {
    return GetLocked(host_);
}

void TBaseConfigurableZeosDatabase::SetHost(const std::string& iValue) {
    SetLocked(host_, iValue, SettingsChanged);
}

std::string TBaseConfigurableZeosDatabase::GetDatabase() {
    return GetLocked(database_);
}

void TBaseConfigurableZeosDatabase::SetDatabase(const std::string& iValue) {
    SetLocked(database_, iValue, SettingsChanged);
}

std::string TBaseConfigurableZeosDatabase::GetUser() {
    return GetLocked(user_);
}

void TBaseConfigurableZeosDatabase::SetUser(const std::string& iValue) {
    SetLocked(user_, iValue, SettingsChanged);
}

std::string TBaseConfigurableZeosDatabase::GetPassword() {
    return GetLocked(password_);
}

void TBaseConfigurableZeosDatabase::SetPassword(const std::string& iValue) {
    SetLocked(password_, iValue, SettingsChanged);
}

std::string TBaseConfigurableZeosDatabase::GetCaption() {
    const std::string custom = GetCustomCaption();
    if (!custom.empty()) {
        return custom;
    }
    // The host is shown as entered, port included: "db1:3307" gives "description (db1:3307)".
    return Format("%s (%s)", ConnectorDescription(), GetHost());
}

std::string TBaseConfigurableZeosDatabase::GetUniqueID() {
    // One scope covers both fields, so host and database come from the same state. Protocol and
    // user are not part of the result: two connections that differ only in those share an
    // identifier.
    ReadScope scope(*this);
    return ObjectClassID() + ":" + host_ + ":" + database_;
}

void TBaseConfigurableZeosDatabase::DoLoadConfig(const std::string& section) {
    TBaseZeosDatabase::DoLoadConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    protocol_ = config->ReadString(ccDatabase, section, "Protocol", "");
    host_ = config->ReadString(ccDatabase, section, "Host", "");
    database_ = config->ReadString(ccDatabase, section, "Database", "");
    user_ = config->ReadString(ccDatabase, section, "User", "");
    password_ = config->ReadPassword(ccDatabase, section, "Password", "");
}

void TBaseConfigurableZeosDatabase::DoSaveConfig(const std::string& section) {
    TBaseZeosDatabase::DoSaveConfig(section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccDatabase, section, "Protocol", protocol_);
    config->WriteString(ccDatabase, section, "Host", host_);
    config->WriteString(ccDatabase, section, "Database", database_);
    config->WriteString(ccDatabase, section, "User", user_);
    config->WritePassword(ccDatabase, section, "Password", password_);
}

void TBaseConfigurableZeosDatabase::DoConnect() {
    TZConnectionInfo info;
    info.Protocol = protocol_;
    info.Host = host_;
    // The port is split off the copy in info, so host_ keeps it for the caption, the identifier
    // and the next connect. The error text quotes host_ for the same reason.
    if (!SplitPort(info.Host, info.Port)) {
        throw EZSQLException(Format("Invalid port: %s", host_));
    }
    info.Database = database_;
    info.User = user_;
    info.Password = password_;
    // Assigned only after the driver has returned, so a failing connect leaves the former value in
    // place.
    Connection = DriverManager().GetConnectionFromInfo(info);
}

} // namespace ondavera
