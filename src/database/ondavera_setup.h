#pragma once

#include "database/sql/sql.h"

#include <functional>
#include <string>

namespace ondavera {

// The schema version that set-up makes and upgrade reaches.
inline constexpr int OndaveraDBRequiredSchemaVersion = 11;

// Gives the text of a named resource; OndaveraDBResource unless a caller supplies its own.
using TResourceLoader = std::function<std::string(const std::string&)>;

// Runs a resource's statements one by one; a failing one raises
// "SQL Error: "%s". Query: "%s"" and leaves those before it executed.
void RunSQLScript(const Ref<IZConnection>& connection, const std::string& resourceName,
                  const TResourceLoader& loader = {});

// 32 upper-case hex digits from the system's random source.
std::string NewDatabaseID();

// Makes the schema of "lite" or "pro" with a new database id and version 11, all in one
// committed transaction: a failure leaves the database as it was. Answers the id.
std::string CreateSchema(const Ref<IZConnection>& connection, const std::string& schemaKind);

// "Cannot retrieve schema version." without the config row.
int GetSchemaVersion(const Ref<IZConnection>& connection);

// The `dbid` row of the config table; "Database ID not found in config table." without it.
std::string ReadConfigDatabaseID(const Ref<IZConnection>& connection);

// Runs the scripts from the stored version up to version 11, each in a transaction of its
// own with the version update, committed before the next. A failing step raises
// "Error upgrading to version %d: %s" and leaves the version before it stored, so the
// upgrade can run again. onVersion is told each version reached.
void UpgradeSchema(const Ref<IZConnection>& connection, const std::string& schemaKind,
                   const std::function<void(int)>& onVersion = {}, const TResourceLoader& loader = {});

// The local form's set-up connection: the file with autocommit on. EMessage
// "Please select a database file first." for an empty name.
Ref<IZConnection> LiteSetupConnection(const std::string& filename);

// A new local database file in place of any file of that name. Answers the new id.
std::string CreateLiteDatabase(const std::string& filename);

// The server form's dialog values that a set-up connection is opened from, whether they
// were applied to the database object or not.
struct TDBProConnectionValues {
    std::string Protocol = "postgresql-7";
    std::string Host;
    std::string Database;
    std::string User;
    std::string Password;
};

// "zdbc:" + protocol + "://" + host + "/" + database with the login, the protocol as typed;
// the client encoding set as the server form's connect sets it. Each call a new connection;
// autocommit on, so that set-up and upgrade bracket their own steps.
Ref<IZConnection> ProSetupConnection(const TDBProConnectionValues& values);

// "Retrieve database ID": the config table's dbid through a new set-up connection;
// "Database ID not found in config table." without the row.
std::string RetrieveProDatabaseID(const TDBProConnectionValues& values);

// The answers to "Database ID has not yet been retrieved. Do you want to retrieve it now?".
enum class TRetrieveAnswer { Yes, No, Cancel };

// The OK check of the server form's dialog: an empty database id asks the question; No
// accepts without an id, Cancel keeps the dialog open, Yes retrieves the id into
// `databaseID` and accepts. A failing retrieval raises its error (the dialog shows it and
// stays open). Answers whether the dialog may close.
bool ValidateProDatabaseID(std::string& databaseID, const std::function<TRetrieveAnswer()>& ask,
                           const std::function<std::string()>& retrieve);

} // namespace ondavera
