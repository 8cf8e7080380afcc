/*
 * Hands out a live SQL connection, tests it by ping and turns query rows into browse-tree nodes.
 * FillTreeFromSQL finds its prepared statement by SQL text in a cache tied to the current
 * connection, and FillTreeFromStatement then binds the parameters, runs it and formats row by row.
 * The ping works on a second reference behind its own mutex, which ConnectionStateChanged keeps in
 * step with Connection. CachedStatement and DoExecuteSQL use Connection directly, so they need it
 * to be open.
 */
#include "database/zeos_database.h"

#include "core/text/format.h"

namespace ondavera {

// Each pass steps over one lead byte and the continuation bytes (10xxxxxx) behind it, so a valid
// text is not cut inside a character. For the bytes 61 C3 A9 62 and a count of 2, pos goes to 1
// and then to 3, and three bytes come back. A text with fewer characters is returned whole.
std::string LeadingCharacters(const std::string& text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
            ++pos;
        }
    }
    return text.substr(0, pos);
}

Ref<IZConnection> TBaseZeosDatabase::GetConnection() {
    UpdateScope update(*this);
    CheckConnected();
    Ref<IZConnection> connection = Connection;
    // The reference is copied before the scope ends, so the caller keeps this connection even if
    // Connection is replaced later.
    update.End();
    return connection;
}

// Answers true without asking the server unless PingCheck is set. Otherwise a missing connection
// counts as a failed ping, and 0 from PingServer as a good one.
bool TBaseZeosDatabase::CheckConnection() {
    if (!PingCheck) {
        return true;
    }
    Ref<IZConnection> connection;
    {
        std::lock_guard lock(pingMutex_);
        // Only the copy is made under the mutex: the ping can wait on the network, and
        // ConnectionStateChanged must not wait with it.
        connection = pingConnection_;
    }
    return connection && connection->PingServer() == 0;
}

void TBaseZeosDatabase::ConnectionStateChanged(TDatabaseState state) {
    std::lock_guard lock(pingMutex_);
    // Connection has to be set before the state becomes dsConnected, since it is read here. Any
    // other state drops the ping's reference.
    pingConnection_ = state == dsConnected ? Connection : nullptr;
}

void TBaseZeosDatabase::DoDisconnect() {
    statements_.clear();
    // Reset along with the statements, so that a later connection at the same address is not
    // mistaken for the one they were prepared on.
    cacheConnection_ = nullptr;
    Connection = nullptr;
}

Ref<IZPreparedStatement> TBaseZeosDatabase::CachedStatement(const std::string& sql) {
    // A reconnect replaces the connection without a disconnect.
    if (cacheConnection_ != Connection.get()) {
        statements_.clear();
        cacheConnection_ = Connection.get();
    }
    // A new text gets an empty entry first. If preparing throws, the entry stays empty and the
    // next call tries again.
    Ref<IZPreparedStatement>& statement = statements_[sql];
    if (!statement) {
        statement = Connection->PrepareStatement(sql);
    }
    return statement;
}

void TBaseZeosDatabase::DoExecuteSQL(const std::string& sql) {
    Connection->CreateStatement()->Execute(sql);
}

namespace {

constexpr std::size_t MaxColumnText = 255;

std::string FormatColumns(const std::string& format, std::vector<std::string>& texts) {
    // The common "%s" of one column is the column itself: no formatting pass per node.
    if (texts.size() == 1 && format == "%s") {
        // This moves the text out of `texts`, so the caller has to fill the vector again before
        // the next row, as the loop below does.
        return std::move(texts[0]);
    }
    std::vector<TFormatArg> args;
    args.reserve(texts.size());
    for (const std::string& t : texts) {
        args.emplace_back(t);
    }
    return FormatSafe(format, args);
}

// A column's text cut to its first MaxColumnText characters; a text of no more bytes than
// that has no more characters and stays as it is.
std::string ColumnText(IZResultSet& rows, int column) {
    std::string text = rows.GetString(column);
    return text.size() <= MaxColumnText ? text : LeadingCharacters(text, MaxColumnText);
}

} // namespace

void TBaseZeosDatabase::FillTreeFromStatement(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                              const Ref<IZPreparedStatement>& statement,
                                              const TVariantArray& parameters, TDatabaseTreeNodeType nodeType,
                                              const std::string& captionFormat,
                                              const std::vector<int>& captionColumns,
                                              const std::string& dataFormat, const std::vector<int>& dataColumns,
                                              int durationColumn, bool expectChildren) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        statement->SetValue(static_cast<int>(i + 1), parameters[i]);
    }
    Ref<IZResultSet> rows = statement->ExecuteQueryPrepared();
    const Ref<IDatabase> self(this);
    std::vector<std::string> captionTexts(captionColumns.size());
    std::vector<std::string> dataTexts(dataColumns.size());
    while (rows->Next()) {
        for (std::size_t i = 0; i < dataColumns.size(); ++i) {
            // Caption and data columns count from 0 but the result set from 1, hence the + 1. The
            // duration column is passed on as it is: data column 0 and duration column 1 read the
            // same value.
            dataTexts[i] = ColumnText(*rows, dataColumns[i] + 1);
        }
        for (std::size_t i = 0; i < captionColumns.size(); ++i) {
            captionTexts[i] = ColumnText(*rows, captionColumns[i] + 1);
        }
        const std::string caption = FormatColumns(captionFormat, captionTexts);
        const std::string data = dataColumns.empty() ? std::string() : FormatColumns(dataFormat, dataTexts);
        const TTimeValue duration(durationColumn > 0 ? rows->GetLong(durationColumn) : 0);
        tree->AddNode(parent, self, nodeType, caption, expectChildren, duration, data);
    }
}

void TBaseZeosDatabase::FillTreeFromSQL(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                        const std::string& sql, const TVariantArray& parameters,
                                        TDatabaseTreeNodeType nodeType, const std::string& captionFormat,
                                        const std::vector<int>& captionColumns, const std::string& dataFormat,
                                        const std::vector<int>& dataColumns, int durationColumn,
                                        bool expectChildren) {
    // The rows are read to the end before this returns, as a cached statement requires.
    FillTreeFromStatement(tree, parent, CachedStatement(sql), parameters, nodeType, captionFormat,
                          captionColumns, dataFormat, dataColumns, durationColumn, expectChildren);
}

} // namespace ondavera
