/*
 * Creates, upgrades and identifies databases of both forms over short-lived set-up connections.
 * These run in autocommit, and creation and each upgrade step open an explicit transaction around
 * their script and the config rows that go with it, so the stored schema version matches the
 * tables. The config table carries the two values everything here relies on: the database ID and
 * the schema version.
 */
#include "database/ondavera_setup.h"

#include "core/object/message.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "core/text/text.h"
#include "database/ondavera_schema.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

namespace ondavera {

namespace {

// Runs body inside a transaction of the connection: committed when it returns, rolled back
// when it throws. Autocommit stays on outside, as the set-up connections want it.
template <class F> void InTransaction(const Ref<IZConnection>& connection, F&& body) {
    // Autocommit would otherwise make each statement of the body permanent by itself, leaving
    // nothing to roll back. A failing commit also ends in the rollback below.
    connection->CreateStatement()->Execute("BEGIN");
    try {
        body();
        connection->Commit();
    } catch (...) {
        try {
            connection->Rollback();
        } catch (const std::exception&) {
            // The original failure is the one to report.
        }
        throw;
    }
}

std::string Load(const std::string& name, const TResourceLoader& loader) {
    return loader ? loader(name) : OndaveraDBResource(name);
}

} // namespace

// Splits at every semicolon, not just at line ends as ScriptStatements does, so a script must have
// none inside a literal. Line breaks become spaces first, hence a "--" comment would swallow the
// rest of its statement.
void RunSQLScript(const Ref<IZConnection>& connection, const std::string& resourceName,
                  const TResourceLoader& loader) {
    std::string text = Load(resourceName, loader);
    std::erase(text, '\r');
    std::replace(text.begin(), text.end(), '\n', ' ');
    TOndaveraRegExpr separator(R"(\s*;\s*)");
    for (const std::string& piece : separator.Split(text)) {
        // The text behind the last semicolon can come out as an empty piece, which is no statement
        // to prepare.
        if (piece.find_first_not_of(" \t\f\v") == std::string::npos) {
            continue;
        }
        try {
            // Each piece is prepared only when its turn comes, since it may need a table that an
            // earlier piece creates.
            connection->PrepareStatement(piece)->ExecutePrepared();
        } catch (const std::exception& e) {
            throw EOndavera(Format("SQL Error: \"%s\". Query: \"%s\"", e.what(), piece));
        }
    }
}

// Eight groups of four uppercase hex digits give 32 characters. The padding keeps the length
// fixed: 10 becomes 000A. The fifth char of the buffer holds the terminating zero.
std::string NewDatabaseID() {
    std::random_device source;
    std::uniform_int_distribution<int> group(0, 65535);
    std::string id;
    for (int i = 0; i < 8; ++i) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(group(source)));
        id += digits;
    }
    return id;
}

// Tables, ID and version are committed together, so a failure leaves no half-made schema. The ID
// is returned only after the commit.
std::string CreateSchema(const Ref<IZConnection>& connection, const std::string& schemaKind) {
    const std::string id = NewDatabaseID();
    InTransaction(connection, [&] {
        RunSQLScript(connection, "sql_schema_" + schemaKind);
        // Names no columns, so it depends on config being declared as name, then value.
        Ref<IZPreparedStatement> insert = connection->PrepareStatement("INSERT INTO config VALUES(?, ?)");
        insert->SetString(1, "dbid");
        insert->SetString(2, id);
        insert->ExecuteUpdatePrepared();
        insert->SetString(1, "schemaversion");
        insert->SetString(2, std::to_string(OndaveraDBRequiredSchemaVersion));
        insert->ExecuteUpdatePrepared();
    });
    return id;
}

int GetSchemaVersion(const Ref<IZConnection>& connection) {
    Ref<IZResultSet> rows =
        connection->CreateStatement()->ExecuteQuery("SELECT value FROM config WHERE name='schemaversion'");
    if (!rows->Next()) {
        throw EOndavera(Translate("Cannot retrieve schema version."));
    }
    const std::string text = rows->GetString(1);
    rows->Close();
    std::int32_t version = 0;
    // A value that is no number is as unusable as a missing one.
    if (!TryStrToInt(text, version)) {
        throw EOndavera(Translate("Cannot retrieve schema version."));
    }
    return version;
}

std::string ReadConfigDatabaseID(const Ref<IZConnection>& connection) {
    Ref<IZResultSet> rows = connection->CreateStatement()->ExecuteQuery("SELECT value FROM config WHERE name='dbid'");
    if (!rows->Next()) {
        throw EOndavera(Translate("Database ID not found in config table."));
    }
    std::string id = rows->GetString(1);
    rows->Close();
    return id;
}

// Goes up one version per transaction. From 9 to a required 11 it runs step 10, then step 11; if
// 11 fails, the database stays at 10 and a later call resumes there. A version at or above the
// required one changes nothing.
void UpgradeSchema(const Ref<IZConnection>& connection, const std::string& schemaKind,
                   const std::function<void(int)>& onVersion, const TResourceLoader& loader) {
    int version = GetSchemaVersion(connection);
    while (version < OndaveraDBRequiredSchemaVersion) {
        ++version;
        try {
            InTransaction(connection, [&] {
                RunSQLScript(connection, Format("db_upgrade_%d_%s", version, schemaKind), loader);
                // Prepared after the script: a script may rebuild the config table.
                Ref<IZPreparedStatement> update = connection->PrepareStatement("UPDATE config SET value=? WHERE name=?");
                update->SetString(1, std::to_string(version));
                update->SetString(2, "schemaversion");
                update->ExecuteUpdatePrepared();
            });
        } catch (const std::exception& e) {
            throw EOndavera(FormatTr("Error upgrading to version %d: %s", version, e.what()));
        }
        // Called after the commit and outside the try block: an exception from it reaches the
        // caller unwrapped and stops further steps, but this version stays stored.
        if (onVersion) {
            onVersion(version);
        }
    }
}

Ref<IZConnection> LiteSetupConnection(const std::string& filename) {
    if (filename.empty()) {
        throw EMessage(Translate("Please select a database file first."));
    }
    Ref<IZConnection> connection = DriverManager().GetConnection("zdbc:sqlite-3:" + filename);
    connection->SetAutoCommit(true);
    return connection;
}

std::string CreateLiteDatabase(const std::string& filename) {
    if (!filename.empty()) {
        // A set-up on a file that holds a schema would fail at its first table.
        std::error_code ignored;
        // Deletes the existing database with all its data, so the caller must have settled that
        // beforehand. An empty name skips this and is refused by LiteSetupConnection.
        std::filesystem::remove(filename, ignored);
    }
    return CreateSchema(LiteSetupConnection(filename), "lite");
}

Ref<IZConnection> ProSetupConnection(const TDBProConnectionValues& values) {
    Ref<IZConnection> connection = DriverManager().GetConnectionWithLogin(
        "zdbc:" + values.Protocol + "://" + values.Host + "/" + values.Database, values.User, values.Password);
    connection->SetAutoCommit(true);
    // Texts are UTF-8 throughout, as on the database object's own connection.
    connection->CreateStatement()->Execute("SET CLIENT_ENCODING TO 'UTF8'");
    return connection;
}

std::string RetrieveProDatabaseID(const TDBProConnectionValues& values) {
    // The connection is a temporary that lives until the ID has been read.
    return ReadConfigDatabaseID(ProSetupConnection(values));
}

// True means go on, False means the user cancelled. A known ID is kept without asking, and after
// No it stays empty although the result is True. If retrieve throws, databaseID is unchanged.
bool ValidateProDatabaseID(std::string& databaseID, const std::function<TRetrieveAnswer()>& ask,
                           const std::function<std::string()>& retrieve) {
    if (!databaseID.empty()) {
        return true;
    }
    switch (ask()) {
    case TRetrieveAnswer::No:
        return true;
    case TRetrieveAnswer::Cancel:
        return false;
    case TRetrieveAnswer::Yes:
        break;
    }
    databaseID = retrieve();
    return true;
}

} // namespace ondavera
