// What a connection's catalogue says about its tables, read through bound parameters, and the
// dialect details the SQL layer's callers need to name objects safely.
#pragma once

#include "database/sql/sql.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

enum class TZDialect { SQLite, PostgreSQL, MySQL };

// By the connection's protocol.
TZDialect DialectOf(IZConnection& connection);

// A column's kind of value, in the order scripts number them.
enum class TZSQLType {
    stUnknown, stBoolean, stByte, stShort, stInteger, stLong, stFloat, stDouble, stBigDecimal, stString,
    stUnicodeString, stBytes, stDate, stTime, stTimestamp, stAsciiStream, stUnicodeStream, stBinaryStream
};

// From a type name as a server or a table's declaration gives it ("varchar(40)", "int8",
// "BLOB"); names it does not know go by SQLite's affinity rules, then stUnknown.
TZSQLType SQLTypeOfName(std::string_view typeName);

// An identifier quoted for the dialect; EZSQLException for one with a NUL character.
std::string QuoteIdentifier(TZDialect dialect, std::string_view name);
// A LIKE pattern that matches exactly the text: "%", "_" and the backslash escaped with a backslash.
std::string EscapeWildcards(const std::string& text);
// A string literal for the dialect.
std::string QuoteString(TZDialect dialect, std::string_view text);

// Rows the program made, held in memory.
class TZMemoryResultSet final : public TInterfacedObject, public virtual IZResultSet {
public:
    using TRow = std::vector<std::optional<std::string>>;
    TZMemoryResultSet(std::vector<std::string> names, std::vector<std::string> typeNames, std::vector<TRow> rows)
        : names_(std::move(names)), types_(std::move(typeNames)), rows_(std::move(rows)) {}

    bool Next() override;
    bool First() override;
    int GetColumnCount() override { return static_cast<int>(names_.size()); }
    bool IsNull(int i) override { return !Cell(i); }
    std::string GetString(int i) override { return Cell(i).value_or(std::string()); }
    std::int32_t GetInt(int i) override { return static_cast<std::int32_t>(GetLong(i)); }
    std::int64_t GetLong(int i) override;
    double GetFloat(int i) override;
    bool GetBoolean(int i) override { return GetLong(i) != 0; }
    TDateTime GetTimestamp(int i) override;
    void Close() override { closed_ = true; }
    std::string GetColumnName(int i) override;
    std::string GetColumnTypeName(int i) override;

private:
    const std::optional<std::string>& Cell(int i) const;

    const std::vector<std::string> names_;
    const std::vector<std::string> types_;
    const std::vector<TRow> rows_;
    std::size_t row_ = 0; // 1-based; 0 before the first
    bool closed_ = false;
};

// The catalogue's answers in the columns (and column names) JDBC gives them. Patterns are SQL
// LIKE patterns, bound as parameters, in which a backslash escapes "%" and "_" on every dialect;
// an empty pattern matches everything, an empty schema on MySQL is the connection's database.
// `types` ("TABLE", "VIEW", "SYSTEM TABLE") empty: all.
Ref<IZResultSet> GetTables(IZConnection& connection, const std::string& schemaPattern,
                           const std::string& tablePattern, const std::vector<std::string>& types);
Ref<IZResultSet> GetColumns(IZConnection& connection, const std::string& schemaPattern,
                            const std::string& tablePattern, const std::string& columnPattern);
Ref<IZResultSet> GetPrimaryKeys(IZConnection& connection, const std::string& schema, const std::string& table);
// A table's indexes, a row per column (JDBC's columns: NON_UNIQUE 4, INDEX_NAME 6, TYPE 7,
// ORDINAL_POSITION 8, COLUMN_NAME 9), unique ones first; `unique`: those only.
Ref<IZResultSet> GetIndexInfo(IZConnection& connection, const std::string& schema, const std::string& table,
                              bool unique);
// The foreign keys that point from a table (imported) or to it (exported), a row per column in
// JDBC's columns: PKTABLE_NAME 3, PKCOLUMN_NAME 4, FKTABLE_NAME 7, FKCOLUMN_NAME 8, KEY_SEQ 9,
// UPDATE_RULE 10 and DELETE_RULE 11 (0 cascade, 1 restrict, 2 set null, 3 no action, 4 set
// default), FK_NAME 12, PK_NAME 13, DEFERRABILITY 14 (5 initially deferred, 6 initially
// immediate, 7 not deferrable).
Ref<IZResultSet> GetForeignKeys(IZConnection& connection, const std::string& schema, const std::string& table,
                                bool exported);
// The server's routines in JDBC's columns: PROCEDURE_CAT, PROCEDURE_SCHEM, PROCEDURE_NAME, three
// reserved, REMARKS, PROCEDURE_TYPE (1 no result, 2 a result); none on SQLite.
Ref<IZResultSet> GetProcedures(IZConnection& connection, const std::string& schemaPattern,
                               const std::string& namePattern);
// SEQUENCE_CAT, SEQUENCE_SCHEM, SEQUENCE_NAME; none on SQLite.
Ref<IZResultSet> GetSequences(IZConnection& connection, const std::string& schemaPattern,
                              const std::string& namePattern);
// A routine's parameters in JDBC's columns: PROCEDURE_CAT, PROCEDURE_SCHEM, PROCEDURE_NAME,
// COLUMN_NAME, COLUMN_TYPE (1 in, 2 in-out, 3 out, 4 the return value "returnValue"), DATA_TYPE,
// TYPE_NAME, PRECISION, LENGTH, SCALE, RADIX, NULLABLE, REMARKS; none on SQLite.
Ref<IZResultSet> GetProcedureColumns(IZConnection& connection, const std::string& schemaPattern,
                                     const std::string& namePattern, const std::string& columnPattern);
// Granted rights: TABLE_CAT, TABLE_SCHEM, TABLE_NAME, [COLUMN_NAME,] GRANTOR, GRANTEE,
// PRIVILEGE, IS_GRANTABLE; none on SQLite, which has no rights.
Ref<IZResultSet> GetTablePrivileges(IZConnection& connection, const std::string& schemaPattern,
                                    const std::string& tablePattern);
Ref<IZResultSet> GetColumnPrivileges(IZConnection& connection, const std::string& schema, const std::string& table,
                                     const std::string& columnPattern);
// The columns that name a row of a table: its primary key, else its first unique index (of
// NOT NULL columns unless `nullable`), else SQLite's rowid. JDBC's columns: SCOPE, COLUMN_NAME,
// DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, PSEUDO_COLUMN (1 a real
// column, 2 a pseudo column).
Ref<IZResultSet> GetBestRowIdentifier(IZConnection& connection, const std::string& schema, const std::string& table,
                                      bool nullable);
// The columns the server changes whenever a row changes, in the same columns: PostgreSQL's xmin,
// MariaDB's columns updated ON UPDATE; none on SQLite.
Ref<IZResultSet> GetVersionColumns(IZConnection& connection, const std::string& schema, const std::string& table);
// The foreign keys of `foreignTable` that point at `primaryTable`, as GetForeignKeys gives them.
Ref<IZResultSet> GetCrossReference(IZConnection& connection, const std::string& primarySchema,
                                   const std::string& primaryTable, const std::string& foreignSchema,
                                   const std::string& foreignTable);
// The server's types in JDBC's 18 columns (TYPE_NAME, DATA_TYPE, PRECISION, LITERAL_PREFIX …),
// by DATA_TYPE then name.
Ref<IZResultSet> GetTypeInfo(IZConnection& connection);
// PostgreSQL's domains (DATA_TYPE 2001) and composite types (2002); `types` empty: both.
Ref<IZResultSet> GetUDTs(IZConnection& connection, const std::string& schemaPattern, const std::string& namePattern,
                         const std::vector<int>& types);
// The server's own keywords that SQL:2003 does not reserve, upper-case, sorted, comma-separated.
std::string GetSQLKeywords(IZConnection& connection);
// Which of the usual functions of a kind the server's function catalogue holds, comma-separated.
enum class TZFunctionKind { Numeric, String, System, TimeDate };
std::string GetFunctions(IZConnection& connection, TZFunctionKind kind);
std::string GetDatabaseProductName(IZConnection& connection);
std::string GetDatabaseProductVersion(IZConnection& connection);

} // namespace ondavera
