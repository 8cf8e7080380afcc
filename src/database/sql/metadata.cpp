/*
 * Answers questions about a database's catalogue, such as its tables, keys, routines, privileges
 * and types, in one shape for SQLite, PostgreSQL and MySQL. A function finds the dialect from the
 * connection's protocol, runs that dialect's query with bound values and rearranges the answer
 * into rows of text cells. Rows wraps these in a TZMemoryResultSet, which no longer needs the
 * connection. The order of the cells is the contract: it must match the column names given to
 * Rows, and GetBestRowIdentifier and GetCrossReference read other functions' results by position.
 */
#include "database/sql/metadata.h"

#include "core/text/format.h"
#include "database/sql/parameters.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace ondavera {

namespace {

using TRow = TZMemoryResultSet::TRow;
using TCell = std::optional<std::string>;

std::string Lower(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because tolower is undefined for a negative char, which bytes
    // above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Turns a pattern left empty by the caller into one that matches every non-null text under LIKE.
std::string AllIfEmpty(const std::string& pattern) { return pattern.empty() ? "%" : pattern; }

// Keeps NULL as an empty optional, apart from an empty text, so the distinction survives into the
// rebuilt rows.
TCell Text(IZResultSet& r, int i) { return r.IsNull(i) ? TCell() : TCell(r.GetString(i)); }

// Runs a catalogue query with its values bound, in order, as text.
Ref<IZResultSet> Query(IZConnection& connection, const std::string& sql, const std::vector<std::string>& values) {
    // The statement reference ends with this function, so the result it returns has to stay
    // readable after the caller's side of the statement is gone.
    Ref<IZPreparedStatement> statement = connection.PrepareStatement(sql);
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement->SetString(static_cast<int>(i) + 1, values[i]);
    }
    return statement->ExecuteQueryPrepared();
}

Ref<IZResultSet> Rows(std::vector<std::string> names, std::vector<TRow> rows) {
    // The cells are text whatever they hold, so each column reports the type name varchar. Cell
    // checks a column number against the names alone, so a row must have as many cells as there
    // are names.
    std::vector<std::string> types(names.size(), "varchar");
    return Ref<IZResultSet>(MakeRef<TZMemoryResultSet>(std::move(names), std::move(types), std::move(rows)));
}

// The length in "varchar(40)", if any.
TCell DeclaredSize(std::string_view type) {
    // Reads the digits straight after the bracket: "varchar(40)" gives 40 and "numeric(8,2)" gives
    // 8, stopping at the comma. "text" and "varchar(max)" give no size.
    const std::size_t open = type.find('(');
    if (open == std::string_view::npos) {
        return {};
    }
    std::string digits;
    for (std::size_t i = open + 1; i < type.size() && std::isdigit(static_cast<unsigned char>(type[i])); ++i) {
        digits += type[i];
    }
    return digits.empty() ? TCell() : TCell(digits);
}

// The scale in "numeric(8,2)", if any.
TCell DeclaredScale(std::string_view type) {
    const std::size_t comma = type.find(',');
    // The comma must follow an opening bracket. Without a bracket find returns npos, the largest
    // value, so that case ends here too. "numeric(8, 2)" passes, skips the blank and gives 2.
    if (comma == std::string_view::npos || type.find('(') > comma) {
        return {};
    }
    std::size_t at = comma + 1;
    while (at < type.size() && type[at] == ' ') {
        ++at;
    }
    std::string digits;
    for (; at < type.size() && std::isdigit(static_cast<unsigned char>(type[at])); ++at) {
        digits += type[at];
    }
    return digits.empty() ? TCell() : TCell(digits);
}

bool Wanted(const std::string& type, const std::vector<std::string>& types) {
    // An empty list wants everything. The requested names are raised to upper case, but type is
    // compared as it stands, so callers must pass it in upper case.
    return types.empty() ||
           std::any_of(types.begin(), types.end(), [&](const std::string& t) { return Upper(t) == type; });
}

std::vector<std::string> SQLiteTables(IZConnection& connection, const std::string& tablePattern) {
    std::vector<std::string> names;
    // SQLite's LIKE has no escape character unless ESCAPE names one; the doubled backslash in this
    // literal reaches SQLite as a single one. It lets patterns made by EscapeWildcards match
    // literally.
    Ref<IZResultSet> r = Query(connection,
                               "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name LIKE ? ESCAPE '\\' "
                               "ORDER BY name",
                               {AllIfEmpty(tablePattern)});
    // The names are read to the end before returning, so GetColumns can run a query for each table
    // without this one still being open.
    while (r->Next()) {
        names.push_back(r->GetString(1));
    }
    return names;
}

} // namespace

std::string EscapeWildcards(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Makes a plain name fit for a LIKE pattern: "a_b" becomes "a\_b" and no longer matches
        // "axb". The backslash is escaped too, or one already in the name would act on the
        // character after it.
        if (c == '%' || c == '_' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

TZDialect DialectOf(IZConnection& connection) {
    // Only the beginning is compared, so "mysql-5" and "mariadb-10" both count as MySQL. A
    // protocol that matches none of the prefixes is treated as SQLite.
    const std::string protocol = connection.GetProtocol();
    if (protocol.rfind("postgresql", 0) == 0) {
        return TZDialect::PostgreSQL;
    }
    if (protocol.rfind("mysql", 0) == 0 || protocol.rfind("mariadb", 0) == 0) {
        return TZDialect::MySQL;
    }
    return TZDialect::SQLite;
}

TZSQLType SQLTypeOfName(std::string_view typeName) {
    // Cuts the size off: "VARCHAR (40)" becomes "varchar " and the loop below drops the blank.
    // Without a bracket find gives npos and substr keeps the whole name.
    std::string name = Lower(typeName.substr(0, typeName.find('(')));
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    struct TEntry {
        std::string_view name;
        TZSQLType type;
    };
    // Full names are looked up before the rules by part of a name further down. A type that such a
    // rule would place wrongly therefore needs an entry here, as "interval" and "point" have
    // because both contain "int".
    static constexpr TEntry exact[] = {
        {"bool", TZSQLType::stBoolean},          {"boolean", TZSQLType::stBoolean},
        {"bit", TZSQLType::stBoolean},           {"tinyint", TZSQLType::stByte},
        {"int2", TZSQLType::stShort},            {"smallint", TZSQLType::stShort},
        {"int4", TZSQLType::stInteger},          {"int", TZSQLType::stInteger},
        {"integer", TZSQLType::stInteger},       {"mediumint", TZSQLType::stInteger},
        {"int8", TZSQLType::stLong},             {"bigint", TZSQLType::stLong},
        {"float4", TZSQLType::stFloat},          {"real", TZSQLType::stFloat},
        {"float8", TZSQLType::stDouble},         {"float", TZSQLType::stDouble},
        {"double", TZSQLType::stDouble},         {"double precision", TZSQLType::stDouble},
        {"numeric", TZSQLType::stBigDecimal},    {"decimal", TZSQLType::stBigDecimal},
        {"varchar", TZSQLType::stString},        {"character varying", TZSQLType::stString},
        {"char", TZSQLType::stString},           {"character", TZSQLType::stString},
        {"bpchar", TZSQLType::stString},         {"name", TZSQLType::stString},
        {"text", TZSQLType::stAsciiStream},      {"mediumtext", TZSQLType::stAsciiStream},
        {"longtext", TZSQLType::stAsciiStream},  {"binary", TZSQLType::stBytes},
        {"varbinary", TZSQLType::stBytes},       {"bytea", TZSQLType::stBinaryStream},
        {"blob", TZSQLType::stBinaryStream},     {"mediumblob", TZSQLType::stBinaryStream},
        {"longblob", TZSQLType::stBinaryStream}, {"date", TZSQLType::stDate},
        {"time", TZSQLType::stTime},             {"timestamp", TZSQLType::stTimestamp},
        {"timestamptz", TZSQLType::stTimestamp}, {"datetime", TZSQLType::stTimestamp},
        {"serial", TZSQLType::stInteger},        {"serial4", TZSQLType::stInteger},
        {"smallserial", TZSQLType::stShort},     {"serial2", TZSQLType::stShort},
        {"bigserial", TZSQLType::stLong},        {"serial8", TZSQLType::stLong},
        // the numeric affinity of SQLite's columns made by CREATE TABLE ... AS
        {"num", TZSQLType::stBigDecimal},
        // server types that the affinity rule below would take for integers
        {"interval", TZSQLType::stUnknown},      {"point", TZSQLType::stUnknown},
    };
    for (const TEntry& e : exact) {
        if (e.name == name) {
            return e.type;
        }
    }
    // The remaining names go by what they contain, as SQLite assigns affinity to declared types,
    // and the order decides: "int" is tried first. "nvarchar" is caught by "char", "tinytext" by
    // "text" and "tinyblob" by "blob".
    if (name.find("int") != std::string::npos) {
        return TZSQLType::stInteger;
    }
    if (name.find("char") != std::string::npos || name.find("clob") != std::string::npos ||
        name.find("text") != std::string::npos) {
        return TZSQLType::stString;
    }
    if (name.find("blob") != std::string::npos) {
        return TZSQLType::stBinaryStream;
    }
    if (name.find("real") != std::string::npos || name.find("floa") != std::string::npos ||
        name.find("doub") != std::string::npos) {
        return TZSQLType::stDouble;
    }
    // Names that fit no rule, such as "json" or "uuid", have no type of their own here.
    return TZSQLType::stUnknown;
}

std::string QuoteIdentifier(TZDialect dialect, std::string_view name) {
    // Interfaces that take SQL as a C string stop at a NUL, which would cut the statement in the
    // middle of the name, so such a name is refused.
    if (name.find('\0') != std::string_view::npos) {
        throw EZSQLException("An identifier with a NUL character cannot be used");
    }
    const char quote = dialect == TZDialect::MySQL ? '`' : '"';
    std::string out(1, quote);
    for (const char c : name) {
        out += c;
        // A quote inside the name is doubled so that it does not end the identifier: a"b becomes
        // "a""b" with double quotes, and a`b becomes `a``b` for MySQL.
        if (c == quote) {
            out += quote;
        }
    }
    out += quote;
    return out;
}

std::string QuoteString(TZDialect dialect, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        throw EZSQLException("A text with a NUL character cannot be used");
    }
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        } else if (c == '\\' && dialect == TZDialect::MySQL) {
            out += '\\'; // MySQL reads backslash escapes in literals by default
        }
    }
    out += '\'';
    return out;
}

bool TZMemoryResultSet::Next() {
    // Rows count from 1 here. With two rows the calls reach 1 and 2, then 3, which returns false;
    // from there the test stops row_ from growing further.
    if (closed_ || row_ > rows_.size()) {
        return false;
    }
    ++row_;
    return row_ <= rows_.size();
}

bool TZMemoryResultSet::First() {
    if (closed_) {
        return false;
    }
    // Sets the position even when there are no rows; Cell then still throws, because 1 is beyond
    // the size of an empty list.
    row_ = 1;
    return !rows_.empty();
}

std::int64_t TZMemoryResultSet::GetLong(int i) {
    const TCell& c = Cell(i);
    // NULL gives 0, as in the MariaDB result set; otherwise the stored text is parsed at each
    // call.
    return c ? sql::ParseLong(*c) : 0;
}

double TZMemoryResultSet::GetFloat(int i) {
    const TCell& c = Cell(i);
    return c ? sql::ParseFloat(*c) : 0;
}

TDateTime TZMemoryResultSet::GetTimestamp(int i) {
    const TCell& c = Cell(i);
    // Both NULL and an empty text give the zero date, so the parser is never handed an empty text.
    return c && !c->empty() ? sql::ParseTimestamp(*c) : TDateTime(0);
}

std::string TZMemoryResultSet::GetColumnName(int i) {
    // Asking for the name of a column that does not exist gives an empty text, while asking for
    // its value throws in Cell.
    return i >= 1 && i <= GetColumnCount() ? names_[static_cast<std::size_t>(i - 1)] : "";
}

std::string TZMemoryResultSet::GetColumnTypeName(int i) {
    return i >= 1 && i <= GetColumnCount() ? types_[static_cast<std::size_t>(i - 1)] : "";
}

const std::optional<std::string>& TZMemoryResultSet::Cell(int i) const {
    // The first test covers a closed set, a position before the first row and one past the last.
    // Rows and columns both count from 1, hence the two subtractions in the return below.
    if (closed_ || row_ < 1 || row_ > rows_.size()) {
        throw EZSQLException("No current row");
    }
    if (i < 1 || i > static_cast<int>(names_.size())) {
        throw EZSQLException(Format("Column index out of range: %d", i));
    }
    return rows_[row_ - 1][static_cast<std::size_t>(i - 1)];
}

Ref<IZResultSet> GetTables(IZConnection& connection, const std::string& schemaPattern,
                           const std::string& tablePattern, const std::vector<std::string>& types) {
    // The rows have five cells: catalogue, schema, name, type and remarks. The type is worked out
    // here, so the filter on it runs in this code and not in the query.
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    if (dialect == TZDialect::SQLite) {
        Ref<IZResultSet> r = Query(connection,
                                   "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') "
                                   "AND name LIKE ? ESCAPE '\\' ORDER BY name",
                                   {AllIfEmpty(tablePattern)});
        while (r->Next()) {
            const std::string name = r->GetString(1);
            std::string type = r->GetString(2) == "view" ? "VIEW" : "TABLE";
            // SQLite reserves this prefix for its own objects: sqlite_sequence comes out as
            // "SYSTEM TABLE", so a caller asking only for "TABLE" does not get it.
            if (name.rfind("sqlite_", 0) == 0) {
                type = "SYSTEM " + type;
            }
            if (Wanted(type, types)) {
                rows.push_back({TCell(), TCell(), name, type, TCell()});
            }
        }
    } else {
        const bool pg = dialect == TZDialect::PostgreSQL;
        // MySQL has no schemas below a database, so the database name fills the catalogue column
        // and the schema is NULL. An empty schema there means the current database, not all of
        // them. The schema is bound twice because placeholders go by position: once for LIKE, once
        // for the test that it is empty. Without a selected database DATABASE() is NULL and
        // nothing matches.
        Ref<IZResultSet> r = Query(
            connection,
            pg ? "SELECT table_catalog, table_schema, table_name, table_type FROM information_schema.tables "
                 "WHERE table_schema LIKE ? AND table_name LIKE ? ORDER BY table_schema, table_name"
               : "SELECT table_schema, NULL, table_name, table_type FROM information_schema.tables "
                 "WHERE (table_schema LIKE ? OR (? = '' AND table_schema = DATABASE())) AND table_name LIKE ? "
                 "ORDER BY table_schema, table_name",
            pg ? std::vector<std::string>{AllIfEmpty(schemaPattern), AllIfEmpty(tablePattern)}
               : std::vector<std::string>{schemaPattern, schemaPattern, AllIfEmpty(tablePattern)});
        while (r->Next()) {
            // The schema to judge by is the second column for PostgreSQL but the first for MySQL,
            // where the database stands in the catalogue's place.
            const std::string schema = r->GetString(pg ? 2 : 1);
            const std::string kind = r->GetString(4);
            const bool system = schema == "information_schema" || schema == "mysql" ||
                                schema == "performance_schema" || (pg && schema.rfind("pg_", 0) == 0);
            std::string type = kind == "VIEW" || kind == "SYSTEM VIEW" ? "VIEW" : "TABLE";
            // Temporary tables are named before the system test, because PostgreSQL keeps them in
            // schemas beginning "pg_temp", which would otherwise make them system tables.
            if (kind == "LOCAL TEMPORARY") {
                type = "TEMPORARY TABLE";
            } else if (system) {
                // A "SYSTEM VIEW" in information_schema was first reduced to "VIEW" and becomes
                // "SYSTEM VIEW" again here; a base table in the mysql database becomes "SYSTEM
                // TABLE".
                type = "SYSTEM " + type;
            }
            if (Wanted(type, types)) {
                rows.push_back({Text(*r, 1), Text(*r, 2), r->GetString(3), type, TCell()});
            }
        }
    }
    return Rows({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}, std::move(rows));
}

Ref<IZResultSet> GetColumns(IZConnection& connection, const std::string& schemaPattern,
                            const std::string& tablePattern, const std::string& columnPattern) {
    // Gives one row of 18 cells for each column, built by the one lambda below so that the three
    // dialects cannot differ in layout.
    std::vector<TRow> rows;
    // catalogue, schema, table, column, type name, size, scale, nullable, default, position
    auto add = [&](TCell catalog, TCell schema, const std::string& table, const std::string& column,
                   const std::string& typeName, TCell size, TCell scale, bool nullable, TCell def,
                   const std::string& position) {
        // A SQLite column "price numeric(8,2) NOT NULL" in first place gets the number of
        // stBigDecimal, the declared type as its name, size 8, scale 2, nullable "0" and "NO", and
        // position 1. Cells without a value in the catalogue stay NULL.
        rows.push_back({std::move(catalog), std::move(schema), table, column,
                        std::to_string(static_cast<int>(SQLTypeOfName(typeName))), typeName, std::move(size),
                        TCell(), std::move(scale), "10", nullable ? "1" : "0", TCell(), std::move(def), TCell(),
                        TCell(), TCell(), position, nullable ? "YES" : "NO"});
    };
    const TZDialect dialect = DialectOf(connection);
    if (dialect == TZDialect::SQLite) {
        for (const std::string& table : SQLiteTables(connection, tablePattern)) {
            Ref<IZResultSet> r = Query(connection,
                                       "SELECT cid, name, type, \"notnull\", dflt_value FROM pragma_table_info(?) "
                                       "WHERE name LIKE ? ESCAPE '\\' ORDER BY cid",
                                       {table, AllIfEmpty(columnPattern)});
            while (r->Next()) {
                const std::string type = r->GetString(3);
                // SQLite keeps a type only as the text of its declaration, so size and scale are
                // cut out of that. Its cid counts from 0 and the position from 1; the notnull flag
                // is the reverse of nullable.
                add(TCell(), TCell(), table, r->GetString(2), type, DeclaredSize(type), DeclaredScale(type), r->GetInt(4) == 0,
                    Text(*r, 5), std::to_string(r->GetInt(1) + 1));
            }
        }
    } else {
        const bool pg = dialect == TZDialect::PostgreSQL;
        // PostgreSQL is asked for udt_name because its short names, such as "int4" or
        // "timestamptz", are those SQLTypeOfName knows; data_type would say "timestamp with time
        // zone". For both servers COALESCE takes the character length first and the numeric
        // precision when there is none, so one size column serves both kinds.
        Ref<IZResultSet> r = Query(
            connection,
            pg ? "SELECT table_catalog, table_schema, table_name, column_name, udt_name, "
                 "COALESCE(character_maximum_length, numeric_precision), numeric_scale, is_nullable, "
                 "column_default, ordinal_position FROM information_schema.columns "
                 "WHERE table_schema LIKE ? AND table_name LIKE ? AND column_name LIKE ? "
                 "ORDER BY table_schema, table_name, ordinal_position"
               : "SELECT table_schema, NULL, table_name, column_name, data_type, "
                 "COALESCE(character_maximum_length, numeric_precision), numeric_scale, is_nullable, "
                 "column_default, ordinal_position FROM information_schema.columns "
                 "WHERE (table_schema LIKE ? OR (? = '' AND table_schema = DATABASE())) AND table_name LIKE ? "
                 "AND column_name LIKE ? ORDER BY table_schema, table_name, ordinal_position",
            pg ? std::vector<std::string>{AllIfEmpty(schemaPattern), AllIfEmpty(tablePattern),
                                          AllIfEmpty(columnPattern)}
               : std::vector<std::string>{schemaPattern, schemaPattern, AllIfEmpty(tablePattern),
                                          AllIfEmpty(columnPattern)});
        while (r->Next()) {
            // The query's ten columns are in the order of the lambda's parameters, so a change in
            // the select list must be made in both statements and here.
            add(Text(*r, 1), Text(*r, 2), r->GetString(3), r->GetString(4), r->GetString(5), Text(*r, 6),
                Text(*r, 7), r->GetString(8) == "YES", Text(*r, 9), r->GetString(10));
        }
    }
    return Rows({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
                 "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF",
                 "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"},
                std::move(rows));
}

Ref<IZResultSet> GetPrimaryKeys(IZConnection& connection, const std::string& schema, const std::string& table) {
    // The table name is compared exactly here, not as a pattern, so it must not be passed through
    // EscapeWildcards.
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    if (dialect == TZDialect::SQLite) {
        // In SQLite pk is 0 for a column outside the key and otherwise its place in the key, from
        // 1. Ordering by it gives the key's own order, which can differ from the order of the
        // columns in the table. SQLite reports no name for the key.
        Ref<IZResultSet> r =
            Query(connection, "SELECT name, pk FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk", {table});
        while (r->Next()) {
            rows.push_back({TCell(), TCell(), table, r->GetString(1), r->GetString(2), TCell()});
        }
    } else {
        const bool pg = dialect == TZDialect::PostgreSQL;
        // PostgreSQL's key_column_usage also lists unique and foreign keys, so the join to
        // table_constraints picks the primary one; the table name is part of the join because
        // constraint names are unique only within a table. MySQL always names this key PRIMARY, so
        // one view is enough.
        Ref<IZResultSet> r = Query(
            connection,
            pg ? "SELECT k.table_catalog, k.table_schema, k.column_name, k.ordinal_position, k.constraint_name "
                 "FROM information_schema.table_constraints t JOIN information_schema.key_column_usage k "
                 "ON k.constraint_schema = t.constraint_schema AND k.constraint_name = t.constraint_name "
                 "AND k.table_name = t.table_name WHERE t.constraint_type = 'PRIMARY KEY' "
                 "AND k.table_schema LIKE ? AND k.table_name = ? ORDER BY k.table_schema, k.ordinal_position"
               : "SELECT table_schema, NULL, column_name, ordinal_position, constraint_name "
                 "FROM information_schema.key_column_usage WHERE constraint_name = 'PRIMARY' "
                 "AND (table_schema = ? OR (? = '' AND table_schema = DATABASE())) AND table_name = ? "
                 "ORDER BY ordinal_position",
            pg ? std::vector<std::string>{AllIfEmpty(schema), table} : std::vector<std::string>{schema, schema, table});
        while (r->Next()) {
            // The table cell is the caller's name, which the exact comparison in the query has
            // matched.
            rows.push_back({Text(*r, 1), Text(*r, 2), table, r->GetString(3), r->GetString(4), Text(*r, 5)});
        }
    }
    return Rows({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}, std::move(rows));
}

Ref<IZResultSet> GetIndexInfo(IZConnection& connection, const std::string& schema, const std::string& table,
                              bool unique) {
    // Gives a row for each column of an index. The queries put unique indexes first and keep an
    // index's columns together in order, which GetBestRowIdentifier relies on when it groups them.
    std::vector<TRow> rows;
    auto add = [&](TCell catalog, TCell schemaName, bool nonUnique, TCell index, std::string position,
                   TCell column, TCell order) {
        rows.push_back({std::move(catalog), std::move(schemaName), table, std::string(nonUnique ? "1" : "0"), TCell(),
                        std::move(index), std::string("3"), std::move(position), std::move(column), std::move(order),
                        std::string("0"), std::string("0"), TCell()});
    };
    const TZDialect dialect = DialectOf(connection);
    if (dialect == TZDialect::SQLite) {
        Ref<IZResultSet> r = Query(connection,
                                   "SELECT l.\"unique\", l.name, i.seqno + 1, i.name FROM pragma_index_list(?) AS l, "
                                   "pragma_index_info(l.name) AS i ORDER BY l.\"unique\" DESC, l.name, i.seqno",
                                   {table});
        while (r->Next()) {
            // SQLite says whether an index is unique, while the result says whether it is not, so
            // the value is turned round when it is passed on. The filter is applied here; the two
            // servers get it in the WHERE clause.
            if (!unique || r->GetLong(1) != 0) {
                add(TCell(), TCell(), r->GetLong(1) == 0, Text(*r, 2), r->GetString(3), Text(*r, 4), std::string("A"));
            }
        }
    } else if (dialect == TZDialect::PostgreSQL) {
        // indkey holds the index's column numbers in one value. unnest makes a row of each, and
        // WITH ORDINALITY adds its place, which becomes the column's position in the index.
        Ref<IZResultSet> r = Query(
            connection,
            std::string("SELECT current_database(), n.nspname, CASE WHEN ix.indisunique THEN 0 ELSE 1 END, i.relname, "
                        "k.n, a.attname FROM pg_index ix JOIN pg_class t ON t.oid = ix.indrelid "
                        "JOIN pg_class i ON i.oid = ix.indexrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
                        "CROSS JOIN LATERAL unnest(ix.indkey) WITH ORDINALITY AS k(attnum, n) "
                        "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum "
                        "WHERE n.nspname LIKE ? AND t.relname = ?") +
                (unique ? " AND ix.indisunique" : "") + " ORDER BY 2, 3, 4, 5",
            {AllIfEmpty(schema), table});
        while (r->Next()) {
            add(Text(*r, 1), Text(*r, 2), r->GetLong(3) != 0, Text(*r, 4), r->GetString(5), Text(*r, 6), std::string("A"));
        }
    } else {
        Ref<IZResultSet> r = Query(
            connection,
            std::string("SELECT TABLE_SCHEMA, NON_UNIQUE, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME, COLLATION "
                        "FROM information_schema.STATISTICS WHERE (TABLE_SCHEMA = ? OR (? = '' AND "
                        "TABLE_SCHEMA = DATABASE())) AND TABLE_NAME = ?") +
                (unique ? " AND NON_UNIQUE = 0" : "") + " ORDER BY NON_UNIQUE, INDEX_NAME, SEQ_IN_INDEX",
            {schema, schema, table});
        while (r->Next()) {
            // MySQL is the one dialect whose sort order comes from the catalogue; for the other
            // two the order cell is always "A".
            add(Text(*r, 1), TCell(), r->GetLong(2) != 0, Text(*r, 3), r->GetString(4), Text(*r, 5), Text(*r, 6));
        }
    }
    return Rows({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "TYPE",
                 "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES", "FILTER_CONDITION"},
                std::move(rows));
}

namespace {

std::string RuleNumber(std::string rule) {
    // The catalogue's rule is compared in upper case, so the case in which it is reported does not
    // matter.
    for (char& c : rule) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (rule == "CASCADE") {
        return "0";
    }
    if (rule == "RESTRICT") {
        return "1";
    }
    if (rule == "SET NULL") {
        return "2";
    }
    // Anything not named above, NO ACTION included, is 3.
    return rule == "SET DEFAULT" ? "4" : "3";
}

} // namespace

Ref<IZResultSet> GetForeignKeys(IZConnection& connection, const std::string& schema, const std::string& table,
                                bool exported) {
    // One row pairs a parent column with a child column. With exported set, table is the parent
    // and the rows are the keys that point at it; otherwise table is the child and the rows are
    // the keys it declares.
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    if (dialect == TZDialect::SQLite) {
        // A key naming no parent columns points at the parent's primary key, column for column.
        Ref<IZResultSet> r = Query(
            connection,
            std::string("SELECT f.\"table\", COALESCE(f.\"to\", (SELECT p.name FROM pragma_table_info(f.\"table\") AS p "
                        "WHERE p.pk = f.seq + 1)), m.name, f.\"from\", f.seq + 1, f.on_update, f.on_delete, f.id "
                        "FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table' AND ") +
                (exported ? "f.\"table\" = ? COLLATE NOCASE" : "m.name = ?") + " ORDER BY m.name, f.id, f.seq",
            {table});
        // In a two-column key without named parent columns, seq 0 takes the parent's column with
        // pk 1 and seq 1 the one with pk 2. The exported test ignores case because the parent's
        // name is stored as the child's declaration spelt it. Several keys between two tables stay
        // apart by the id in the sort order.
        while (r->Next()) {
            rows.push_back({TCell(), TCell(), r->GetString(1), Text(*r, 2), TCell(), TCell(), r->GetString(3),
                            r->GetString(4), r->GetString(5), RuleNumber(r->GetString(6)), RuleNumber(r->GetString(7)),
                            TCell(), TCell(), std::string("7")});
        }
    } else if (dialect == TZDialect::PostgreSQL) {
        // The last join condition pairs the columns. Without it a two-column key would give four
        // rows instead of two. It uses the position in the parent's key, not in the child's: for
        // (y, x) REFERENCES p (b, a) with the key p (a, b), y is first in the child but has
        // position 2 in the parent, which is b.
        Ref<IZResultSet> r = Query(
            connection,
            std::string(
                "SELECT p.table_catalog, p.table_schema, p.table_name, p.column_name, f.table_catalog, "
                "f.table_schema, f.table_name, f.column_name, f.ordinal_position, rc.update_rule, rc.delete_rule, "
                "rc.constraint_name, rc.unique_constraint_name, tc.is_deferrable, tc.initially_deferred "
                "FROM information_schema.referential_constraints rc "
                "JOIN information_schema.table_constraints tc ON tc.constraint_schema = rc.constraint_schema "
                "AND tc.constraint_name = rc.constraint_name "
                "JOIN information_schema.key_column_usage f ON f.constraint_schema = rc.constraint_schema "
                "AND f.constraint_name = rc.constraint_name "
                "JOIN information_schema.key_column_usage p ON p.constraint_schema = rc.unique_constraint_schema "
                "AND p.constraint_name = rc.unique_constraint_name "
                "AND p.ordinal_position = f.position_in_unique_constraint WHERE ") +
                (exported ? "p.table_schema LIKE ? AND p.table_name = ? ORDER BY 5, 6, 7, 12, 9"
                          : "f.table_schema LIKE ? AND f.table_name = ? ORDER BY 1, 2, 3, 12, 9"),
            {AllIfEmpty(schema), table});
        while (r->Next()) {
            // Three cases from two flags: not deferrable gives 7, deferrable and initially
            // deferred gives 5, deferrable but initially immediate gives 6.
            const std::string deferrability = r->GetString(14) != "YES" ? "7" : r->GetString(15) == "YES" ? "5" : "6";
            rows.push_back({Text(*r, 1), Text(*r, 2), r->GetString(3), Text(*r, 4), Text(*r, 5), Text(*r, 6),
                            r->GetString(7), Text(*r, 8), r->GetString(9), RuleNumber(r->GetString(10)),
                            RuleNumber(r->GetString(11)), Text(*r, 12), Text(*r, 13), deferrability});
        }
    } else {
        // KEY_COLUMN_USAGE lists primary and unique keys too; those have no referenced table and
        // are left out by the NULL test. The update and delete rules are kept per constraint in
        // the second view, so its row repeats for each column of the key.
        Ref<IZResultSet> r = Query(
            connection,
            std::string("SELECT k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME, "
                        "k.TABLE_SCHEMA, k.TABLE_NAME, k.COLUMN_NAME, k.ORDINAL_POSITION, rc.UPDATE_RULE, "
                        "rc.DELETE_RULE, k.CONSTRAINT_NAME, rc.UNIQUE_CONSTRAINT_NAME "
                        "FROM information_schema.KEY_COLUMN_USAGE k JOIN information_schema.REFERENTIAL_CONSTRAINTS rc "
                        "ON rc.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND rc.CONSTRAINT_NAME = k.CONSTRAINT_NAME "
                        "WHERE k.REFERENCED_TABLE_NAME IS NOT NULL AND ") +
                (exported ? "(k.REFERENCED_TABLE_SCHEMA = ? OR (? = '' AND k.REFERENCED_TABLE_SCHEMA = DATABASE())) "
                            "AND k.REFERENCED_TABLE_NAME = ? ORDER BY 4, 5, 10, 7"
                          : "(k.TABLE_SCHEMA = ? OR (? = '' AND k.TABLE_SCHEMA = DATABASE())) AND k.TABLE_NAME = ? "
                            "ORDER BY 1, 2, 10, 7"),
            {schema, schema, table});
        while (r->Next()) {
            // As elsewhere for MySQL, the two databases go into the catalogue cells and the schema
            // cells stay NULL. GetCrossReference depends on this when it compares the parent's
            // schema.
            rows.push_back({Text(*r, 1), TCell(), r->GetString(2), Text(*r, 3), Text(*r, 4), TCell(), r->GetString(5),
                            Text(*r, 6), r->GetString(7), RuleNumber(r->GetString(8)), RuleNumber(r->GetString(9)),
                            Text(*r, 10), Text(*r, 11), std::string("7")});
        }
    }
    return Rows({"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_CAT", "FKTABLE_SCHEM",
                 "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME",
                 "DEFERRABILITY"},
                std::move(rows));
}

Ref<IZResultSet> GetProcedures(IZConnection& connection, const std::string& schemaPattern,
                               const std::string& namePattern) {
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    // SQLite stores no routines, so it gets a result with the right columns and no rows, and
    // callers need no special case.
    if (dialect != TZDialect::SQLite) {
        const bool pg = dialect == TZDialect::PostgreSQL;
        // The last column is 1 for a routine that returns nothing and 2 for one that returns a
        // value. PostgreSQL functions declared to return void count as the former. Its remarks
        // column is a plain NULL, where MySQL gives the routine's comment.
        Ref<IZResultSet> r = Query(
            connection,
            pg ? "SELECT routine_catalog, routine_schema, routine_name, NULL, "
                 "CASE WHEN data_type = 'void' OR routine_type = 'PROCEDURE' THEN 1 ELSE 2 END "
                 "FROM information_schema.routines WHERE routine_schema LIKE ? AND routine_name LIKE ? "
                 "ORDER BY 2, 3"
               : "SELECT ROUTINE_SCHEMA, NULL, ROUTINE_NAME, ROUTINE_COMMENT, "
                 "CASE WHEN ROUTINE_TYPE = 'PROCEDURE' THEN 1 ELSE 2 END FROM information_schema.ROUTINES "
                 "WHERE (ROUTINE_SCHEMA LIKE ? OR (? = '' AND ROUTINE_SCHEMA = DATABASE())) AND ROUTINE_NAME LIKE ? "
                 "ORDER BY 1, 3",
            pg ? std::vector<std::string>{AllIfEmpty(schemaPattern), AllIfEmpty(namePattern)}
               : std::vector<std::string>{schemaPattern, schemaPattern, AllIfEmpty(namePattern)});
        while (r->Next()) {
            // The three reserved cells stand between the name and the remarks, so the query's
            // columns 4 and 5 land in cells 7 and 8.
            rows.push_back({Text(*r, 1), Text(*r, 2), r->GetString(3), TCell(), TCell(), TCell(), Text(*r, 4),
                            r->GetString(5)});
        }
    }
    return Rows({"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "RESERVED1", "RESERVED2", "RESERVED3",
                 "REMARKS", "PROCEDURE_TYPE"},
                std::move(rows));
}

Ref<IZResultSet> GetSequences(IZConnection& connection, const std::string& schemaPattern,
                              const std::string& namePattern) {
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    if (dialect != TZDialect::SQLite) {
        const bool pg = dialect == TZDialect::PostgreSQL;
        // MariaDB lists a sequence among the tables with a table type of its own, so the same view
        // serves with a filter. For SQLite the query is skipped and the result is empty.
        Ref<IZResultSet> r = Query(
            connection,
            pg ? "SELECT sequence_catalog, sequence_schema, sequence_name FROM information_schema.sequences "
                 "WHERE sequence_schema LIKE ? AND sequence_name LIKE ? ORDER BY 2, 3"
               : "SELECT TABLE_SCHEMA, NULL, TABLE_NAME FROM information_schema.TABLES WHERE TABLE_TYPE = 'SEQUENCE' "
                 "AND (TABLE_SCHEMA LIKE ? OR (? = '' AND TABLE_SCHEMA = DATABASE())) AND TABLE_NAME LIKE ? "
                 "ORDER BY 1, 3",
            pg ? std::vector<std::string>{AllIfEmpty(schemaPattern), AllIfEmpty(namePattern)}
               : std::vector<std::string>{schemaPattern, schemaPattern, AllIfEmpty(namePattern)});
        while (r->Next()) {
            rows.push_back({Text(*r, 1), Text(*r, 2), r->GetString(3)});
        }
    }
    return Rows({"SEQUENCE_CAT", "SEQUENCE_SCHEM", "SEQUENCE_NAME"}, std::move(rows));
}

namespace {

std::vector<TRow> AllRows(IZResultSet& r) {
    std::vector<TRow> rows;
    // Reads from the current position to the end, so the set must not have been advanced before.
    // NULL cells stay NULL through Text.
    while (r.Next()) {
        TRow row;
        for (int i = 1; i <= r.GetColumnCount(); ++i) {
            row.push_back(Text(r, i));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string ParameterMode(const std::string& mode) {
    if (mode == "IN") {
        return "1";
    }
    if (mode == "INOUT") {
        return "2";
    }
    // The queries below write RETURN for a function's result, which falls through to 4.
    return mode == "OUT" ? "3" : "4";
}

// Shared by GetBestRowIdentifier and GetVersionColumns. Their rows are written cell by cell in
// this order, so a change here must be made in both.
const std::vector<std::string> kRowIdentifierColumns = {"SCOPE",         "COLUMN_NAME",    "DATA_TYPE",
                                                        "TYPE_NAME",     "COLUMN_SIZE",    "BUFFER_LENGTH",
                                                        "DECIMAL_DIGITS", "PSEUDO_COLUMN"};

} // namespace

Ref<IZResultSet> GetProcedureColumns(IZConnection& connection, const std::string& schemaPattern,
                                     const std::string& namePattern, const std::string& columnPattern) {
    // Gives a row for each parameter and, where there is one, a row for the function's return
    // value.
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    auto add = [&](TCell catalog, TCell schema, const std::string& routine, const std::string& column,
                   const std::string& mode, const std::string& type, TCell precision, TCell scale) {
        // The one precision value fills both the PRECISION and the LENGTH cell, which is why it is
        // copied twice and not moved.
        rows.push_back({std::move(catalog), std::move(schema), routine, column, ParameterMode(mode),
                        std::to_string(static_cast<int>(SQLTypeOfName(type))), type, precision, precision,
                        std::move(scale), std::string("10"), std::string("2"), TCell()});
    };
    if (dialect == TZDialect::PostgreSQL) {
        // An unnamed parameter goes by its position, as "$1"; overloads stay apart by specific name.
        Ref<IZResultSet> r = Query(
            connection,
            "SELECT r.routine_catalog, r.routine_schema, r.routine_name, "
            "COALESCE(p.parameter_name, '$' || p.ordinal_position) AS c, p.parameter_mode, p.udt_name, "
            "p.ordinal_position, r.specific_name FROM information_schema.routines r "
            "JOIN information_schema.parameters p ON p.specific_schema = r.specific_schema "
            "AND p.specific_name = r.specific_name "
            "WHERE r.routine_schema LIKE ? AND r.routine_name LIKE ? "
            "AND COALESCE(p.parameter_name, '$' || p.ordinal_position) LIKE ? "
            "UNION ALL SELECT r.routine_catalog, r.routine_schema, r.routine_name, 'returnValue', 'RETURN', "
            "r.type_udt_name, 0, r.specific_name FROM information_schema.routines r "
            "WHERE r.routine_schema LIKE ? AND r.routine_name LIKE ? AND 'returnValue' LIKE ? "
            "AND r.routine_type = 'FUNCTION' AND r.data_type NOT IN ('void', 'record') ORDER BY 2, 3, 8, 7",
            {AllIfEmpty(schemaPattern), AllIfEmpty(namePattern), AllIfEmpty(columnPattern), AllIfEmpty(schemaPattern),
             AllIfEmpty(namePattern), AllIfEmpty(columnPattern)});
        // The query has two halves with three placeholders each, so the same three patterns are
        // bound twice in the same order. The return value is given position 0 and so sorts before
        // parameter 1 of its routine. The name test is repeated on the constant 'returnValue', so
        // a column pattern can leave that row out as well. Precision and scale are not selected
        // and stay NULL.
        while (r->Next()) {
            add(Text(*r, 1), Text(*r, 2), r->GetString(3), r->GetString(4), r->GetString(5), r->GetString(6), TCell(),
                TCell());
        }
    } else if (dialect == TZDialect::MySQL) {
        // A function's return value is its parameter 0, without name or mode.
        Ref<IZResultSet> r = Query(
            connection,
            "SELECT SPECIFIC_SCHEMA, SPECIFIC_NAME, COALESCE(PARAMETER_NAME, 'returnValue'), "
            "COALESCE(PARAMETER_MODE, 'RETURN'), DATA_TYPE, COALESCE(CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION), "
            "NUMERIC_SCALE FROM information_schema.PARAMETERS "
            "WHERE (SPECIFIC_SCHEMA LIKE ? OR (? = '' AND SPECIFIC_SCHEMA = DATABASE())) AND SPECIFIC_NAME LIKE ? "
            "AND COALESCE(PARAMETER_NAME, 'returnValue') LIKE ? ORDER BY 1, 2, ORDINAL_POSITION",
            {schemaPattern, schemaPattern, AllIfEmpty(namePattern), AllIfEmpty(columnPattern)});
        // The name test in the query uses the same COALESCE as the select list, so a pattern is
        // matched against the name the caller will see, 'returnValue' included.
        while (r->Next()) {
            add(Text(*r, 1), TCell(), r->GetString(2), r->GetString(3), r->GetString(4), r->GetString(5), Text(*r, 6),
                Text(*r, 7));
        }
    }
    return Rows({"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE", "DATA_TYPE",
                 "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS"},
                std::move(rows));
}

Ref<IZResultSet> GetTablePrivileges(IZConnection& connection, const std::string& schemaPattern,
                                    const std::string& tablePattern) {
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    if (dialect != TZDialect::SQLite) {
        const bool pg = dialect == TZDialect::PostgreSQL;
        // Both select lists follow the names given to Rows below, column for column, with NULL
        // where MySQL has no schema or grantor. That lets AllRows copy them unchanged, so a new
        // column must be added in three places.
        Ref<IZResultSet> r = Query(
            connection,
            pg ? "SELECT table_catalog, table_schema, table_name, grantor, grantee, privilege_type, is_grantable "
                 "FROM information_schema.table_privileges WHERE table_schema LIKE ? AND table_name LIKE ? "
                 "ORDER BY 2, 3, 6, 5"
               : "SELECT TABLE_SCHEMA, NULL, TABLE_NAME, NULL, GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE "
                 "FROM information_schema.TABLE_PRIVILEGES WHERE (TABLE_SCHEMA LIKE ? OR (? = '' AND "
                 "TABLE_SCHEMA = DATABASE())) AND TABLE_NAME LIKE ? ORDER BY 1, 3, 6, 5",
            pg ? std::vector<std::string>{AllIfEmpty(schemaPattern), AllIfEmpty(tablePattern)}
               : std::vector<std::string>{schemaPattern, schemaPattern, AllIfEmpty(tablePattern)});
        rows = AllRows(*r);
    }
    return Rows({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"},
                std::move(rows));
}

Ref<IZResultSet> GetColumnPrivileges(IZConnection& connection, const std::string& schema, const std::string& table,
                                     const std::string& columnPattern) {
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    if (dialect != TZDialect::SQLite) {
        const bool pg = dialect == TZDialect::PostgreSQL;
        // The table is compared exactly and only the column is a pattern. The eight selected
        // columns again match the result's names in order, because the rows are copied as they
        // come.
        Ref<IZResultSet> r = Query(
            connection,
            pg ? "SELECT table_catalog, table_schema, table_name, column_name, grantor, grantee, privilege_type, "
                 "is_grantable FROM information_schema.column_privileges WHERE table_schema LIKE ? "
                 "AND table_name = ? AND column_name LIKE ? ORDER BY 2, 3, 4, 7, 6"
               : "SELECT TABLE_SCHEMA, NULL, TABLE_NAME, COLUMN_NAME, NULL, GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE "
                 "FROM information_schema.COLUMN_PRIVILEGES WHERE (TABLE_SCHEMA = ? OR (? = '' AND "
                 "TABLE_SCHEMA = DATABASE())) AND TABLE_NAME = ? AND COLUMN_NAME LIKE ? ORDER BY 1, 3, 4, 7, 6",
            pg ? std::vector<std::string>{AllIfEmpty(schema), table, AllIfEmpty(columnPattern)}
               : std::vector<std::string>{schema, schema, table, AllIfEmpty(columnPattern)});
        rows = AllRows(*r);
    }
    return Rows({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE",
                 "IS_GRANTABLE"},
                std::move(rows));
}

Ref<IZResultSet> GetBestRowIdentifier(IZConnection& connection, const std::string& schema, const std::string& table,
                                      bool nullable) {
    // the table's columns by name: type number, type name, size, scale, nullable
    std::map<std::string, TRow> columns;
    {
        // GetColumns takes patterns while this function takes plain names, so the names are
        // escaped first; otherwise table "a_b" would also bring in the columns of "axb".
        Ref<IZResultSet> r =
            GetColumns(connection, schema.empty() ? schema : EscapeWildcards(schema), EscapeWildcards(table), "");
        while (r->Next()) {
            // The cells are picked by their position in GetColumns' result: 5 and 6 are the type,
            // 7 the size, 9 the scale and 11 the nullable flag, which becomes element 4 here.
            columns[r->GetString(4)] = {Text(*r, 5), Text(*r, 6), Text(*r, 7), Text(*r, 9), Text(*r, 11)};
        }
    }
    std::vector<std::string> key;
    {
        Ref<IZResultSet> r = GetPrimaryKeys(connection, schema, table);
        while (r->Next()) {
            key.push_back(r->GetString(4));
        }
    }
    if (key.empty()) {
        // unique indexes, a row per column, each index's columns in order
        std::vector<std::pair<std::string, std::vector<std::string>>> indexes;
        Ref<IZResultSet> r = GetIndexInfo(connection, schema, table, true);
        while (r->Next()) {
            const std::string index = r->GetString(6);
            // A new group starts when the index name changes. This works because GetIndexInfo
            // returns an index's columns in consecutive rows: rows (u1, a), (u1, b), (u2, c)
            // become u1 with a and b, and u2 with c.
            if (indexes.empty() || indexes.back().first != index) {
                indexes.push_back({index, {}});
            }
            indexes.back().second.push_back(r->GetString(9));
        }
        for (const auto& [index, names] : indexes) {
            // A unique index admits several rows with NULL in its columns, so it identifies a row
            // only if none of them is nullable, unless the caller accepts that. Each column must
            // also be known from the table, which rules out an index over an expression. With u1
            // on a nullable column and u2 on a NOT NULL one, u1 is skipped and u2 chosen.
            const bool usable = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                const auto found = columns.find(name);
                return found != columns.end() && (nullable || found->second[4] == "0");
            });
            if (usable) {
                key = names;
                break;
            }
        }
    }
    std::vector<TRow> rows;
    for (const std::string& name : key) {
        const TRow& c = columns[name];
        // c holds the five cells collected above. Its last one, the nullable flag, has no place in
        // this result.
        rows.push_back({std::string("2"), name, c[0], c[1], c[2], TCell(), c[3], std::string("1")});
    }
    // An ordinary SQLite table has a rowid even when it declares no key. A table made WITHOUT
    // ROWID must have a primary key and so was answered above. Requiring columns keeps a name that
    // matches nothing from getting a row. The last cell is "2" for this hidden column and "1" for
    // declared ones.
    if (rows.empty() && DialectOf(connection) == TZDialect::SQLite && !columns.empty()) {
        rows.push_back({std::string("2"), std::string("rowid"), std::to_string(static_cast<int>(TZSQLType::stLong)),
                        std::string("INTEGER"), TCell(), TCell(), TCell(), std::string("2")});
    }
    return Rows(kRowIdentifierColumns, std::move(rows));
}

Ref<IZResultSet> GetVersionColumns(IZConnection& connection, const std::string& schema, const std::string& table) {
    // Gives the columns that the server itself changes when a row is updated. There is no branch
    // for SQLite, so its result has the columns and no rows.
    std::vector<TRow> rows;
    const TZDialect dialect = DialectOf(connection);
    if (dialect == TZDialect::PostgreSQL) {
        // xmin is a system column holding the transaction that wrote the row version, so it
        // changes with each update. It is listed in pg_attribute like any other column, which is
        // how its type is found.
        Ref<IZResultSet> r = Query(connection,
                                   "SELECT a.attname, t.typname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                                   "JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_type t ON t.oid = a.atttypid "
                                   "WHERE n.nspname LIKE ? AND c.relname = ? AND a.attname = 'xmin' ORDER BY n.nspname",
                                   {AllIfEmpty(schema), table});
        // Only the first match is used: with an empty schema the same table name may exist in
        // several, and the sort by schema decides which one answers.
        if (r->Next()) {
            rows.push_back({TCell(), r->GetString(1), std::to_string(static_cast<int>(SQLTypeOfName(r->GetString(2)))),
                            r->GetString(2), TCell(), TCell(), TCell(), std::string("2")});
        }
    } else if (dialect == TZDialect::MySQL) {
        // The EXTRA text contains "on update" for a column declared ON UPDATE CURRENT_TIMESTAMP,
        // the kind the server sets by itself. A table can have several, and each gives a row.
        Ref<IZResultSet> r = Query(connection,
                                   "SELECT COLUMN_NAME, DATA_TYPE, COALESCE(CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, "
                                   "DATETIME_PRECISION), NUMERIC_SCALE FROM information_schema.COLUMNS "
                                   "WHERE (TABLE_SCHEMA = ? OR (? = '' AND TABLE_SCHEMA = DATABASE())) "
                                   "AND TABLE_NAME = ? AND EXTRA LIKE '%on update%' ORDER BY ORDINAL_POSITION",
                                   {schema, schema, table});
        while (r->Next()) {
            rows.push_back({TCell(), r->GetString(1), std::to_string(static_cast<int>(SQLTypeOfName(r->GetString(2)))),
                            r->GetString(2), Text(*r, 3), TCell(), Text(*r, 4), std::string("1")});
        }
    }
    return Rows(kRowIdentifierColumns, std::move(rows));
}

Ref<IZResultSet> GetCrossReference(IZConnection& connection, const std::string& primarySchema,
                                   const std::string& primaryTable, const std::string& foreignSchema,
                                   const std::string& foreignTable) {
    const TZDialect dialect = DialectOf(connection);
    // Starts from the keys the foreign table declares and keeps those that point at the primary
    // table, so the catalogue is queried from one side only.
    Ref<IZResultSet> keys = GetForeignKeys(connection, foreignSchema, foreignTable, false);
    std::vector<std::string> names;
    // The names are taken from the keys' own result, so this result keeps its layout if
    // GetForeignKeys changes. The positions read below are the exception: 0 is the parent's
    // catalogue, 1 its schema and 2 its name.
    for (int i = 1; i <= keys->GetColumnCount(); ++i) {
        names.push_back(keys->GetColumnName(i));
    }
    std::vector<TRow> rows;
    for (TRow& row : AllRows(*keys)) {
        const std::string table = row[2].value_or("");
        // MySQL names the database as the catalogue; SQLite's names go without case
        const TCell& schema = dialect == TZDialect::MySQL ? row[0] : row[1];
        const bool sameTable = dialect == TZDialect::SQLite ? Lower(table) == Lower(primaryTable) : table == primaryTable;
        // An empty primary schema accepts a parent in any. The name was copied and schema is a
        // reference into the row, so both are used before the row is moved away.
        if (sameTable && (primarySchema.empty() || schema.value_or("") == primarySchema)) {
            rows.push_back(std::move(row));
        }
    }
    return Rows(std::move(names), std::move(rows));
}

namespace {

// SQLite has no fixed set of types; these are the names of its five column affinities.
const char* const kSQLiteTypes[] = {"BLOB", "INTEGER", "NUMERIC", "REAL", "TEXT"};
// MariaDB keeps no catalogue of its types: these are its manual's.
const char* const kMySQLTypes[] = {"BIGINT",   "BINARY",    "BIT",      "BLOB",      "CHAR",     "DATE",
                                   "DATETIME", "DECIMAL",   "DOUBLE",   "ENUM",      "FLOAT",    "INT",
                                   "JSON",     "LONGBLOB",  "LONGTEXT", "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT",
                                   "SET",      "SMALLINT",  "TEXT",     "TIME",      "TIMESTAMP", "TINYBLOB",
                                   "TINYINT",  "TINYTEXT",  "VARBINARY", "VARCHAR",  "YEAR"};

bool Textual(TZSQLType type) {
    return type == TZSQLType::stString || type == TZSQLType::stUnicodeString || type == TZSQLType::stAsciiStream ||
           type == TZSQLType::stUnicodeStream;
}

} // namespace

Ref<IZResultSet> GetTypeInfo(IZConnection& connection) {
    // Collects the type names by dialect, from a constant list or from the server, then describes
    // each by the type number SQLTypeOfName gives it. The answer therefore depends on that
    // function's table.
    std::vector<std::string> names;
    switch (DialectOf(connection)) {
    case TZDialect::SQLite:
        names.assign(std::begin(kSQLiteTypes), std::end(kSQLiteTypes));
        break;
    case TZDialect::MySQL:
        names.assign(std::begin(kMySQLTypes), std::end(kMySQLTypes));
        break;
    case TZDialect::PostgreSQL: {
        // Keeps defined base types only: no arrays, which have category A, and no domains,
        // composite types or bare shells. The text has no values to bind, so a plain statement is
        // enough.
        Ref<IZResultSet> r = connection.CreateStatement()->ExecuteQuery(
            "SELECT t.typname FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace "
            "WHERE n.nspname = 'pg_catalog' AND t.typtype = 'b' AND t.typcategory <> 'A' AND t.typisdefined");
        while (r->Next()) {
            names.push_back(r->GetString(1));
        }
        break;
    }
    }
    std::vector<std::pair<int, std::string>> types;
    for (const std::string& name : names) {
        types.push_back({static_cast<int>(SQLTypeOfName(name)), name});
    }
    // Pairs compare by their first member, then the second, so the rows are ordered by type number
    // and, within a number, by name.
    std::sort(types.begin(), types.end());
    std::vector<TRow> rows;
    for (const auto& [number, name] : types) {
        const TZSQLType type = static_cast<TZSQLType>(number);
        // Types whose literals are written between quotes get one as prefix and suffix: DATE and
        // VARCHAR do, BIGINT and DECIMAL have NULL there.
        const bool quoted = Textual(type) || type == TZSQLType::stBytes || type == TZSQLType::stBinaryStream ||
                            type == TZSQLType::stDate || type == TZSQLType::stTime || type == TZSQLType::stTimestamp;
        // A range test on the enumeration: it holds only while the number types are declared
        // together from stByte to stBigDecimal. A type added to TZSQLType in between would count
        // as a number here.
        const bool numeric = type >= TZSQLType::stByte && type <= TZSQLType::stBigDecimal;
        TCell params;
        if (type == TZSQLType::stBigDecimal) {
            params = "precision,scale";
        } else if (type == TZSQLType::stString) {
            params = "length";
        }
        // For MySQL's DECIMAL this gives no quotes, the parameters "precision,scale",
        // case-sensitive "0" and unsigned attribute "0". For VARCHAR it gives quotes, "length",
        // "1" and "1". The type's name appears twice, as itself and as the local name.
        rows.push_back({name, std::to_string(number), TCell(), quoted ? TCell("'") : TCell(),
                        quoted ? TCell("'") : TCell(), params, std::string("1"), std::string(Textual(type) ? "1" : "0"),
                        std::string("3"), std::string(numeric ? "0" : "1"), std::string("0"), std::string("0"), name,
                        TCell(), TCell(), TCell(), TCell(), std::string("10")});
    }
    return Rows({"TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS",
                 "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE",
                 "AUTO_INCREMENT", "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE",
                 "SQL_DATETIME_SUB", "NUM_PREC_RADIX"},
                std::move(rows));
}

Ref<IZResultSet> GetUDTs(IZConnection& connection, const std::string& schemaPattern, const std::string& namePattern,
                         const std::vector<int>& types) {
    constexpr int kDistinct = 2001;
    constexpr int kStruct = 2002;
    // Only PostgreSQL is queried; the other dialects get the columns without rows. Two kinds are
    // reported: domains as kDistinct and composite types as kStruct.
    std::vector<TRow> rows;
    if (DialectOf(connection) == TZDialect::PostgreSQL) {
        // PostgreSQL makes a composite type for each table as well. The test for relkind 'c' keeps
        // only those created on their own with CREATE TYPE. Sorting by typtype downwards puts
        // domains, 'd', before composite types, 'c'.
        Ref<IZResultSet> r = Query(
            connection,
            "SELECT current_database(), n.nspname, t.typname, t.typtype, obj_description(t.oid, 'pg_type'), "
            "b.typname FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace "
            "LEFT JOIN pg_type b ON b.oid = t.typbasetype LEFT JOIN pg_class c ON c.oid = t.typrelid "
            "WHERE (t.typtype = 'd' OR (t.typtype = 'c' AND c.relkind = 'c')) "
            "AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname LIKE ? AND t.typname LIKE ? "
            "ORDER BY 4 DESC, 2, 3",
            {AllIfEmpty(schemaPattern), AllIfEmpty(namePattern)});
        while (r->Next()) {
            const int type = r->GetString(4) == "d" ? kDistinct : kStruct;
            // An empty list of types accepts both kinds; otherwise the number must be in it.
            if (types.empty() || std::find(types.begin(), types.end(), type) != types.end()) {
                rows.push_back({Text(*r, 1), Text(*r, 2), r->GetString(3), TCell(), std::to_string(type), Text(*r, 5),
                                type == kDistinct ? TCell(std::to_string(static_cast<int>(SQLTypeOfName(r->GetString(6)))))
                                                  : TCell()});
            }
        }
    }
    return Rows({"TYPE_CAT", "TYPE_SCHEM", "TYPE_NAME", "CLASS_NAME", "DATA_TYPE", "REMARKS", "BASE_TYPE"},
                std::move(rows));
}

namespace {

// SQL:2003's reserved words, which the keyword list leaves out.
const std::set<std::string, std::less<>> kSQL2003Reserved = {
    "ABS", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "ARRAY", "AS", "ASENSITIVE", "ASYMMETRIC", "AT",
    "ATOMIC", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIGINT", "BINARY", "BLOB", "BOOLEAN", "BOTH", "BY",
    "CALL", "CALLED", "CARDINALITY", "CASCADED", "CASE", "CAST", "CEIL", "CEILING", "CHAR", "CHAR_LENGTH",
    "CHARACTER", "CHARACTER_LENGTH", "CHECK", "CLOB", "CLOSE", "COALESCE", "COLLATE", "COLLECT", "COLUMN", "COMMIT",
    "CONDITION", "CONNECT", "CONSTRAINT", "CONVERT", "CORR", "CORRESPONDING", "COUNT", "COVAR_POP", "COVAR_SAMP",
    "CREATE", "CROSS", "CUBE", "CUME_DIST", "CURRENT", "CURRENT_DATE", "CURRENT_DEFAULT_TRANSFORM_GROUP",
    "CURRENT_PATH", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_TRANSFORM_GROUP_FOR_TYPE",
    "CURRENT_USER", "CURSOR", "CYCLE", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DELETE",
    "DENSE_RANK", "DEREF", "DESCRIBE", "DETERMINISTIC", "DISCONNECT", "DISTINCT", "DOUBLE", "DROP", "DYNAMIC", "EACH",
    "ELEMENT", "ELSE", "END", "END-EXEC", "ESCAPE", "EVERY", "EXCEPT", "EXEC", "EXECUTE", "EXISTS", "EXP", "EXTERNAL",
    "EXTRACT", "FALSE", "FETCH", "FILTER", "FLOAT", "FLOOR", "FOR", "FOREIGN", "FREE", "FROM", "FULL", "FUNCTION",
    "FUSION", "GET", "GLOBAL", "GRANT", "GROUP", "GROUPING", "HAVING", "HOLD", "HOUR", "IDENTITY", "IN", "INDICATOR",
    "INNER", "INOUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERSECTION", "INTERVAL", "INTO",
    "IS", "JOIN", "LANGUAGE", "LARGE", "LATERAL", "LEADING", "LEFT", "LIKE", "LN", "LOCAL", "LOCALTIME",
    "LOCALTIMESTAMP", "LOWER", "MATCH", "MAX", "MEMBER", "MERGE", "METHOD", "MIN", "MINUTE", "MOD", "MODIFIES",
    "MODULE", "MONTH", "MULTISET", "NATIONAL", "NATURAL", "NCHAR", "NCLOB", "NEW", "NO", "NONE", "NORMALIZE", "NOT",
    "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF", "OLD", "ON", "ONLY", "OPEN", "OR", "ORDER", "OUT", "OUTER",
    "OVER", "OVERLAPS", "OVERLAY", "PARAMETER", "PARTITION", "PERCENT_RANK", "PERCENTILE_CONT", "PERCENTILE_DISC",
    "POSITION", "POWER", "PRECISION", "PREPARE", "PRIMARY", "PROCEDURE", "RANGE", "RANK", "READS", "REAL",
    "RECURSIVE", "REF", "REFERENCES", "REFERENCING", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT",
    "REGR_R2", "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY", "RELEASE", "RESULT", "RETURN", "RETURNS", "REVOKE",
    "RIGHT", "ROLLBACK", "ROLLUP", "ROW", "ROW_NUMBER", "ROWS", "SAVEPOINT", "SCOPE", "SCROLL", "SEARCH", "SECOND",
    "SELECT", "SENSITIVE", "SESSION_USER", "SET", "SIMILAR", "SMALLINT", "SOME", "SPECIFIC", "SPECIFICTYPE", "SQL",
    "SQLEXCEPTION", "SQLSTATE", "SQLWARNING", "SQRT", "START", "STATIC", "STDDEV_POP", "STDDEV_SAMP", "SUBMULTISET",
    "SUBSTRING", "SUM", "SYMMETRIC", "SYSTEM", "SYSTEM_USER", "TABLE", "TABLESAMPLE", "THEN", "TIME", "TIMESTAMP",
    "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TRAILING", "TRANSLATE", "TRANSLATION", "TREAT", "TRIGGER", "TRIM",
    "TRUE", "UESCAPE", "UNION", "UNIQUE", "UNKNOWN", "UNNEST", "UPDATE", "UPPER", "USER", "USING", "VALUE", "VALUES",
    "VAR_POP", "VAR_SAMP", "VARCHAR", "VARYING", "WHEN", "WHENEVER", "WHERE", "WIDTH_BUCKET", "WINDOW", "WITH",
    "WITHIN", "WITHOUT", "YEAR"};

// The names a query's first column gives, upper-case.
std::set<std::string, std::less<>> UpperNames(IZConnection& connection, const std::string& sql) {
    // The set drops duplicates and sorts, and upper case makes the names comparable with the
    // constant lists in this code: PostgreSQL's "abs" is found as "ABS".
    std::set<std::string, std::less<>> names;
    Ref<IZResultSet> r = connection.CreateStatement()->ExecuteQuery(sql);
    while (r->Next()) {
        names.insert(Upper(r->GetString(1)));
    }
    return names;
}

std::string Join(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        // The comma goes before each name but the first: "ABORT" and "ANALYZE" give
        // "ABORT,ANALYZE". No names give an empty text.
        out += (out.empty() ? "" : ",") + name;
    }
    return out;
}

} // namespace

std::string GetSQLKeywords(IZConnection& connection) {
    // Collects the dialect's own keywords and then removes those of the SQL standard. As the set
    // is sorted, the resulting list is alphabetical and without repeats.
    std::set<std::string, std::less<>> words;
    switch (DialectOf(connection)) {
    case TZDialect::SQLite:
        for (int i = 0; i < sqlite3_keyword_count(); ++i) {
            const char* word = nullptr;
            int length = 0;
            // The library returns a pointer and a length, and the word is not ended by a NUL, so
            // the view must be made with that length.
            if (sqlite3_keyword_name(i, &word, &length) == SQLITE_OK) {
                words.insert(Upper(std::string_view(word, static_cast<std::size_t>(length))));
            }
        }
        break;
    case TZDialect::PostgreSQL:
        words = UpperNames(connection, "SELECT word FROM pg_get_keywords()");
        break;
    case TZDialect::MySQL:
        words = UpperNames(connection, "SELECT WORD FROM information_schema.KEYWORDS");
        break;
    }
    std::vector<std::string> own;
    for (const std::string& word : words) {
        if (!kSQL2003Reserved.contains(word)) {
            own.push_back(word);
        }
    }
    return Join(own);
}

std::string GetFunctions(IZConnection& connection, TZFunctionKind kind) {
    // The list is chosen below by the number of the TZFunctionKind value, so the lists must stand
    // in the order of that enumeration: numeric, text, system, then date and time. A new kind
    // needs a list at the matching place. Being static, the lists are built once, at the first
    // call.
    static const std::vector<std::string> candidates[] = {
        {"ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "CEIL", "CEILING", "COS", "COT", "DEGREES", "EXP", "FLOOR", "LN",
         "LOG", "LOG10", "MOD", "PI", "POWER", "RADIANS", "RAND", "RANDOM", "ROUND", "SIGN", "SIN", "SQRT", "TAN",
         "TRUNC", "TRUNCATE"},
        {"ASCII", "CHAR", "CHR", "CONCAT", "CONCAT_WS", "INSTR", "LCASE", "LEFT", "LENGTH", "LOCATE", "LOWER", "LPAD",
         "LTRIM", "REPEAT", "REPLACE", "REVERSE", "RIGHT", "RPAD", "RTRIM", "SOUNDEX", "SPACE", "SUBSTR", "SUBSTRING",
         "TRIM", "UCASE", "UPPER"},
        {"CHANGES", "COALESCE", "CURRENT_DATABASE", "CURRENT_SCHEMA", "DATABASE", "IFNULL", "LAST_INSERT_ID",
         "LAST_INSERT_ROWID", "NULLIF", "SQLITE_VERSION", "USER", "VERSION"},
        {"AGE", "CURDATE", "CURTIME", "DATE", "DATE_PART", "DATE_TRUNC", "DATETIME", "DAYNAME", "DAYOFMONTH",
         "DAYOFWEEK", "DAYOFYEAR", "HOUR", "JULIANDAY", "MINUTE", "MONTH", "MONTHNAME", "NOW", "QUARTER", "SECOND",
         "STRFTIME", "TIME", "TIMESTAMPADD", "TIMESTAMPDIFF", "WEEK", "YEAR"},
    };
    const char* sql = nullptr;
    switch (DialectOf(connection)) {
    case TZDialect::SQLite:
        sql = "SELECT name FROM pragma_function_list";
        break;
    case TZDialect::PostgreSQL:
        sql = "SELECT DISTINCT proname FROM pg_proc";
        break;
    case TZDialect::MySQL:
        sql = "SELECT FUNCTION FROM information_schema.SQL_FUNCTIONS";
        break;
    }
    // Asks the server for the functions it has and then keeps the candidates found among them. So
    // "RANDOM" or "RAND" is listed only where it exists, and functions outside the candidates are
    // not reported.
    const std::set<std::string, std::less<>> known = UpperNames(connection, sql);
    std::vector<std::string> found;
    // Going through the candidates and not the server's names keeps the result in the order of the
    // list.
    for (const std::string& name : candidates[static_cast<int>(kind)]) {
        if (known.contains(name)) {
            found.push_back(name);
        }
    }
    return Join(found);
}

std::string GetDatabaseProductName(IZConnection& connection) {
    switch (DialectOf(connection)) {
    case TZDialect::PostgreSQL:
        return "PostgreSQL";
    case TZDialect::MySQL:
        // MariaDB is reported under this name too, because DialectOf does not tell the two apart.
        return "MySQL";
    case TZDialect::SQLite:
        // Leaves the switch for the return after it, so the function ends with a value on every
        // path.
        break;
    }
    return "SQLite";
}

std::string GetDatabaseProductVersion(IZConnection& connection) {
    const TZDialect dialect = DialectOf(connection);
    Ref<IZResultSet> r = connection.CreateStatement()->ExecuteQuery(
        dialect == TZDialect::SQLite ? "SELECT sqlite_version()"
        : dialect == TZDialect::PostgreSQL ? "SHOW server_version"
                                           : "SELECT VERSION()");
    // The version is passed on as the server words it; if the query gives no row, the text is
    // empty.
    return r->Next() ? r->GetString(1) : std::string();
}

} // namespace ondavera
