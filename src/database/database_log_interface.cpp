/*
 * Logs the start and stop of a playlist item by running a configured SQL statement against a
 * database. Each statement is parsed at every run: placeholders become parameter markers, and
 * their resolved values are bound in the same order. A connection is requested for each statement,
 * then the statement is executed and committed. The settings have locking accessors, while
 * loading, saving and logging read the fields directly.
 */
#include "database/database_log_interface.h"

#include "core/instance/instance_data.h"
#include "core/object/exceptions.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/placeholders.h"
#include "database/sql/sql.h"
#include "playlist/items/playlist_item.h"

#include <algorithm>

namespace ondavera {

namespace {

// The five settings share this one flag, so a listener learns that something changed but not what.
constexpr std::uint32_t SettingsChanged = 1;

// Compares with fixed ASCII characters, so the result does not depend on the locale and no byte of
// a multi-byte character matches.
bool Blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The length of the UTF-8 character at `pos`.
std::size_t CharLength(const std::string& text, std::size_t pos) {
    // Starts at 1, so the caller moves on even at a stray continuation byte. Bytes of the form
    // 10xxxxxx are added: "é", stored as C3 A9, gives 2.
    std::size_t n = 1;
    while (pos + n < text.size() && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) {
        ++n;
    }
    return n;
}

// The end of the quoted text or comment starting at `pos`, or `pos` when none starts there.
std::size_t SkipLiteral(const std::string& sql, std::size_t pos) {
    // Needs pos to be inside the text. A literal or comment that is never closed reaches to the
    // end of the text, so nothing in it is taken for a placeholder.
    const std::size_t n = sql.size();
    const char c = sql[pos];
    if (c == '\'' || c == '"' || c == '`') {
        // A doubled quote stays inside.
        std::size_t j = pos + 1;
        while (j < n) {
            if (sql[j] == c) {
                if (j + 1 < n && sql[j + 1] == c) {
                    // Steps over both quotes of a pair: for 'it''s' the scan passes the middle two
                    // and returns the position after the seventh character.
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    }
    if (c == '-' && pos + 1 < n && sql[pos + 1] == '-') {
        const std::size_t eol = sql.find('\n', pos);
        // Stops at the line break, not behind it, so the parser copies the break and the SQL after
        // the comment stays on its own line.
        return eol == std::string::npos ? n : eol;
    }
    if (c == '/' && pos + 1 < n && sql[pos + 1] == '*') {
        const std::size_t close = sql.find("*/", pos + 2);
        return close == std::string::npos ? n : close + 2;
    }
    return pos;
}

// The SQL layer refuses a text with a NUL, and a play must not go unlogged for it: each NUL
// of a text becomes a blank, which every column's character set can store.
TVariant WithoutNul(const TVariant& value) {
    if (!value.Is<std::string>() || value.As<std::string>().find('\0') == std::string::npos) {
        return value;
    }
    std::string text = value.As<std::string>();
    std::replace(text.begin(), text.end(), '\0', ' ');
    return TVariant(text);
}

} // namespace

// Turns "VALUES (%a{x}, '5%b')" into "VALUES (?, '5%b')" with one placeholder, letter "a" and
// parameter "x". Quoted texts and comments are copied untouched, so a placeholder written inside
// quotes stays plain text.
TDatabaseLogInterface::TParsedStatement TDatabaseLogInterface::ParseStatement(const std::string& statement) {
    TParsedStatement parsed;
    std::string& sql = parsed.SQL;
    sql.reserve(statement.size());
    const std::size_t n = statement.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t skipped = SkipLiteral(statement, i);
        if (skipped != i) {
            sql.append(statement, i, skipped - i);
            i = skipped;
            continue;
        }
        const char c = statement[i];
        // Only a marker typed in the statement itself gets here; those inside literals were
        // skipped above and the generated ones are appended below. A typed one would have no value
        // and shift the binding of those after it.
        if (c == '?') {
            parsed.StrayMarker = true;
        }
        // A percent sign at the end or before a blank is ordinary SQL, as in "a % b". Without the
        // blank, "a %b" is read as a placeholder.
        if (c != '%' || i + 1 >= n || Blank(static_cast<unsigned char>(statement[i + 1]))) {
            sql += c;
            ++i;
            continue;
        }
        // "%", one character and an optional "{parameter}" up to the first "}", as the other
        // placeholder texts read them.
        TPlaceholder placeholder;
        const std::size_t letterLength = CharLength(statement, i + 1);
        placeholder.Letter = statement.substr(i + 1, letterLength);
        i += 1 + letterLength;
        if (i < n && statement[i] == '{') {
            const std::size_t close = statement.find('}', i + 1);
            // Without a closing brace the parameter stays empty and the brace is left in the SQL:
            // "%a{x" becomes "?{x".
            if (close != std::string::npos) {
                placeholder.Parameter = statement.substr(i + 1, close - i - 1);
                i = close + 1;
            }
        }
        parsed.Placeholders.push_back(std::move(placeholder));
        // Each placeholder adds exactly one marker, repeated ones too, so marker and list entry
        // always correspond by position.
        sql += '?';
    }
    return parsed;
}

std::string TDatabaseLogInterface::GetURL() {
    return GetLockedString(url_);
}

void TDatabaseLogInterface::SetURL(const std::string& Value) {
    SetLockedString(url_, Value, SettingsChanged);
}

std::string TDatabaseLogInterface::GetUser() {
    return GetLockedString(user_);
}

void TDatabaseLogInterface::SetUser(const std::string& Value) {
    SetLockedString(user_, Value, SettingsChanged);
}

std::string TDatabaseLogInterface::GetPassword() {
    return GetLockedString(password_);
}

void TDatabaseLogInterface::SetPassword(const std::string& Value) {
    SetLockedString(password_, Value, SettingsChanged);
}

std::string TDatabaseLogInterface::GetStartStatement() {
    return GetLockedString(startStatement_);
}

void TDatabaseLogInterface::SetStartStatement(const std::string& Value) {
    SetLockedString(startStatement_, Value, SettingsChanged);
}

std::string TDatabaseLogInterface::GetStopStatement() {
    return GetLockedString(stopStatement_);
}

void TDatabaseLogInterface::SetStopStatement(const std::string& Value) {
    SetLockedString(stopStatement_, Value, SettingsChanged);
}

// Assigns the fields directly instead of through the setters; a missing entry becomes an empty
// text, which for a statement means that nothing is logged.
void TDatabaseLogInterface::DoLoadConfig(const std::string& Section) {
    TBaseLogInterface::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    url_ = config->ReadString(ccLogging, Section, "URL", "");
    user_ = config->ReadString(ccLogging, Section, "User", "");
    password_ = config->ReadPassword(ccLogging, Section, "Password", "");
    startStatement_ = config->ReadString(ccLogging, Section, "StartStatement", "");
    stopStatement_ = config->ReadString(ccLogging, Section, "StopStatement", "");
}

void TDatabaseLogInterface::DoSaveConfig(const std::string& Section) {
    TBaseLogInterface::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccLogging, Section, "URL", url_);
    config->WriteString(ccLogging, Section, "User", user_);
    config->WritePassword(ccLogging, Section, "Password", password_);
    config->WriteString(ccLogging, Section, "StartStatement", startStatement_);
    config->WriteString(ccLogging, Section, "StopStatement", stopStatement_);
}

void TDatabaseLogInterface::DoStartLog(const Ref<IPlaylistItem>& Item) {
    // An empty statement switches off logging of the start alone; the stop statement is judged
    // separately. No play time has passed yet, so the duration is passed as zero.
    if (!startStatement_.empty()) {
        Run(startStatement_, Item, TTimeValue(0));
    }
}

void TDatabaseLogInterface::DoStopLog(const Ref<IPlaylistItem>& Item, TTimeValue Duration) {
    if (!stopStatement_.empty()) {
        Run(stopStatement_, Item, Duration);
    }
}

void TDatabaseLogInterface::Run(const std::string& statement, const Ref<IPlaylistItem>& item, TTimeValue duration) {
    const TParsedStatement parsed = ParseStatement(statement);
    if (parsed.StrayMarker) {
        // A configuration fault, not one of this item: said once, and the statement is not run.
        if (reportedStatement_ == statement) {
            return;
        }
        // Stored before the throw, as nothing after it would run and each item would raise the
        // error anew.
        reportedStatement_ = statement;
        throw EOndavera(Format("The statement holds a \"?\" without a value: %s", statement));
    }
    Ref<IPlaceholderItem> placeholders = Query<IPlaceholderItem>(item);
    // The values are resolved before the connection is requested, so a failure in resolving leaves
    // the database untouched.
    TVariantArray values;
    values.reserve(parsed.Placeholders.size());
    for (const TPlaceholder& p : parsed.Placeholders) {
        values.push_back(
            ResolvePlaceholder(placeholders.get(), p.Letter, p.Parameter, duration, Instance()->FakeNow()));
    }
    // The setting is kept without the "zdbc:" prefix, which is added here. User and password are
    // set after the parsing and therefore replace whatever the URL supplied for them.
    TZConnectionInfo info = ParseZdbcURL("zdbc:" + url_);
    info.User = user_;
    info.Password = password_;
    Ref<IZConnection> connection = DriverManager().GetConnectionFromInfo(info);
    Ref<IZPreparedStatement> prepared = connection->PrepareStatement(parsed.SQL);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Parameters count from 1, so values[0] belongs to the first marker. Binding means that a
        // title such as O'Neill needs no quoting in the statement.
        prepared->SetValue(static_cast<int>(i + 1), WithoutNul(values[i]));
    }
    prepared->ExecuteUpdatePrepared();
    // Reached only when the execution raised nothing, so a failed statement is not committed.
    connection->Commit();
}

} // namespace ondavera
