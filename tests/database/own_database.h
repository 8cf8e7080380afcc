/*
 * Creates a throwaway database, either an SQLite file or a PostgreSQL database, and points the
 * settings of a TDatabaseInstance at it. The constructor creates it, runs the schema and inserts
 * the config rows, so Open and Connected can build database objects from those settings straight
 * away. Exec, Value and Count go through the separate admin connection, which lets a test prepare
 * rows and check what a database object stored without going through that object. The instance is
 * held by reference and must outlive this object.
 */
#pragma once

#include "database/ondavera_db_forms.h"
#include "database/ondavera_schema.h"
#include "database_fixtures.h"
#include "sql_test_support.h"

#include <atomic>
#include <string>

namespace ondavera::test {

enum class TForm { Lite, Pro };

// The result becomes the suffix of parameterized test names, where GoogleTest accepts no spaces or
// punctuation.
inline std::string FormName(TForm form) {
    return form == TForm::Lite ? "Lite" : "Pro";
}

// A fresh own database of one form, made from the form's schema text, with its config rows,
// and the settings of section "Database0" that reach it.
class TOwnDatabase {
public:
    static constexpr const char* DatabaseID = "0123456789ABCDEF0123456789ABCDEF";

    TOwnDatabase(TDatabaseInstance& instance, TForm form) : instance_(instance), form_(form) {
        Ref<IConfiguration> config = instance.GetConfig();
        if (form == TForm::Lite) {
            file_ = instance.dir.Folder() + "music.db";
            admin = DriverManager().GetConnection("zdbc:sqlite-3:" + file_);
            RunScript(admin, OndaveraDBResource("sql_schema_lite"));
            config->WriteString(ccDatabase, "Database0", "Type", "OndaveraDBLite");
            config->WriteString(ccDatabase, "Database0", "Filename", file_);
        } else {
            // The process ID keeps test processes running side by side apart, and the counter
            // separates databases within one process: music_4711_0, then music_4711_1.
            static std::atomic<int> counter{0};
            name_ = "music_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
            Ref<IZConnection> server = DriverManager().GetConnectionFromInfo(PostgresInfo());
            server->CreateStatement()->Execute("CREATE DATABASE " + name_ + " TEMPLATE " + Template());
            admin = DriverManager().GetConnectionFromInfo(PostgresInfo(name_));
            TPostgresServer& s = SharedPostgresServer();
            config->WriteString(ccDatabase, "Database0", "Type", "OndaveraDBPro");
            config->WriteString(ccDatabase, "Database0", "Host", s.SocketFolder() + ":" + std::to_string(s.Port()));
            config->WriteString(ccDatabase, "Database0", "Database", name_);
            config->WriteString(ccDatabase, "Database0", "User", TPostgresServer::User());
        }
        config->WriteString(ccDatabase, "Database0", "DatabaseID", DatabaseID);
        // The dbid row carries the same ID as the DatabaseID setting above, so the settings and
        // the database agree on it.
        Exec("INSERT INTO config (name, value) VALUES ('dbid', '" + std::string(DatabaseID) +
             "'), ('schemaversion', '11')");
    }
    ~TOwnDatabase() {
        // The fixture's own connection is let go before the drop; FORCE ends sessions that are
        // still open on the database, which would otherwise make PostgreSQL refuse it.
        admin = nullptr;
        if (form_ == TForm::Pro) {
            // An exception leaving a destructor would end the whole test program, so a failed drop
            // is swallowed.
            try {
                DriverManager().GetConnectionFromInfo(PostgresInfo())->CreateStatement()->Execute(
                    "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            } catch (const std::exception&) {
            }
        }
    }

    // A database object of the form with the settings loaded, not connected.
    Ref<TOndaveraDB> Open() {
        Ref<TOndaveraDB> db;
        if (form_ == TForm::Lite) {
            db = MakeRef<TOndaveraDBLite>(&instance_);
        } else {
            db = MakeRef<TOndaveraDBPro>(&instance_);
        }
        // Reads the section the constructor wrote, so the name must match the one used there.
        db->LoadConfig("Database0");
        return db;
    }
    Ref<TOndaveraDB> Connected() {
        Ref<TOndaveraDB> db = Open();
        db->Connect();
        return db;
    }

    void Exec(const std::string& sql) { admin->CreateStatement()->Execute(sql); }
    // The first column of the first row as text; "<none>" without a row.
    std::string Value(const std::string& sql) {
        Ref<IZResultSet> rows = admin->CreateStatement()->ExecuteQuery(sql);
        // Columns count from 1. A stored NULL gives "<null>", so a test can tell it from a missing
        // row.
        std::string value = rows->Next() ? (rows->IsNull(1) ? "<null>" : rows->GetString(1)) : "<none>";
        rows->Close();
        return value;
    }
    int Count(const std::string& table, const std::string& where = "") {
        // COUNT(*) yields one row even for an empty table, so stoi gets a number.
        return std::stoi(Value("SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where)));
    }
    const std::string& Filename() const { return file_; }

    Ref<IZConnection> admin;

private:
    // The server database every test database is copied from: the schema is run once.
    static std::string Template() {
        // A static local is initialized once per process, also when several threads arrive
        // together; if the script throws, the next call tries again.
        static const std::string name = [] {
            const std::string t = "ondavera_template_" + std::to_string(::getpid());
            Ref<IZConnection> server = DriverManager().GetConnectionFromInfo(PostgresInfo());
            server->CreateStatement()->Execute("DROP DATABASE IF EXISTS " + t);
            server->CreateStatement()->Execute("CREATE DATABASE " + t);
            Ref<IZConnection> c = DriverManager().GetConnectionFromInfo(PostgresInfo(t));
            RunScript(c, OndaveraDBResource("sql_schema_pro"));
            // PostgreSQL refuses to copy a template database while another session is connected to
            // it, so this connection must be closed before the first copy.
            c->Close();
            return t;
        }();
        return name;
    }

    TDatabaseInstance& instance_;
    TForm form_;
    // Set for Lite only; name_ is its counterpart for Pro, and the other one stays empty.
    std::string file_;
    std::string name_;
};

} // namespace ondavera::test
