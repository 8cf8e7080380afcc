/*
 * Runs SQL on a PostgreSQL server through libpq, which is loaded at run time and called through a
 * table of function pointers. The driver makes connections, a connection makes statements, and
 * every statement sends its text through the connection's Run, which holds a mutex, sends without
 * blocking and polls for the answer until a deadline. Results are read whole into memory and
 * handed out as result sets or row counts. Failures are sorted into conflicts, lost connections,
 * unknown outcomes and plain errors, so that a caller can tell what may be run again.
 */
#include "database/sql/postgresql_driver.h"

#include "core/text/format.h"
#include "database/sql/parameters.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace ondavera::sql {

// Copies the text in one pass, turning each ? outside quotes and comments into $1, $2 and so on,
// and leaves their number in count. For example "a = ? AND b = '?'" becomes "a = $1  AND b = '?'"
// with count 1.
std::string NumberPlaceholders(const std::string& sql, int& count) {
    std::string out;
    out.reserve(sql.size() + 16);
    count = 0;
    const std::size_t n = sql.size();
    for (std::size_t i = 0; i < n;) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A doubled quote inside stays inside.
            std::size_t j = i + 1;
            while (j < n) {
                // A quote followed by the same quote is skipped as a pair: in 'it''s' the scan
                // passes over the middle two and ends at the last one.
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated quote runs to the end of the text, so a ? after it is left alone and
            // the server gets to report the error.
            const std::size_t end = j < n ? j + 1 : n;
            out.append(sql, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const std::size_t eol = sql.find('\n', i);
            // The newline is not part of the copied piece; the next round copies it as an ordinary
            // character.
            const std::size_t end = eol == std::string::npos ? n : eol;
            out.append(sql, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t close = sql.find("*/", i + 2);
            const std::size_t end = close == std::string::npos ? n : close + 2;
            out.append(sql, i, end - i);
            i = end;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(++count);
            // The space keeps a digit that follows the placeholder from joining its number: "?5"
            // becomes "$1 5", not "$15".
            out += ' ';
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

namespace {

// The client library is loaded on the first connection to a server: a station on the local
// database never loads it, nor the Kerberos, LDAP and TLS libraries it brings, at start-up.
// Kept loaded for the rest of the process.
#define ONDAVERA_PQ_FUNCTIONS(X)                                                                             \
    X(PQbackendPID)                                                                                          \
    X(PQclear)                                                                                               \
    X(PQcmdTuples)                                                                                           \
    X(PQconnectdbParams)                                                                                     \
    X(PQconsumeInput)                                                                                        \
    X(PQerrorMessage)                                                                                        \
    X(PQfinish)                                                                                              \
    X(PQflush)                                                                                               \
    X(PQfreemem)                                                                                             \
    X(PQfname)                                                                                               \
    X(PQftable)                                                                                              \
    X(PQftablecol)                                                                                           \
    X(PQftype)                                                                                               \
    X(PQgetResult)                                                                                           \
    X(PQgetisnull)                                                                                           \
    X(PQgetlength)                                                                                           \
    X(PQgetvalue)                                                                                            \
    X(PQisBusy)                                                                                              \
    X(PQlibVersion)                                                                                          \
    X(PQnfields)                                                                                             \
    X(PQnotifies)                                                                                            \
    X(PQntuples)                                                                                             \
    X(PQresultErrorField)                                                                                    \
    X(PQresultErrorMessage)                                                                                  \
    X(PQresultStatus)                                                                                        \
    X(PQsendPrepare)                                                                                         \
    X(PQsendQuery)                                                                                           \
    X(PQsendQueryPrepared)                                                                                   \
    X(PQsetNoticeProcessor)                                                                                  \
    X(PQsetnonblocking)                                                                                      \
    X(PQsocket)                                                                                              \
    X(PQstatus)                                                                                              \
    X(PQtransactionStatus)

// One pointer for each function in the list, typed from the declarations in libpq-fe.h. decltype
// only looks at the declaration, so the program needs no link to the library. A new libpq call
// must be added to the list before it can be used through LibPQ().
struct TLibPQ {
#define ONDAVERA_PQ_MEMBER(name) decltype(&::name) name = nullptr;
    ONDAVERA_PQ_FUNCTIONS(ONDAVERA_PQ_MEMBER)
#undef ONDAVERA_PQ_MEMBER
};

// The major version of the library's interface: its name on every distribution.
constexpr const char* LibPQName = "libpq.so.5";

// Gives the function table, loading it on the first call. Initialization of a local static is
// thread-safe, so two connections opening at once load it only once.
const TLibPQ& LibPQ() {
    // A failed load raises here and is tried again on the next connection.
    static const TLibPQ api = [] {
        // RTLD_NOW resolves the library's own symbols here, so an incomplete installation fails in
        // this call and not in the middle of a later one. RTLD_LOCAL keeps its symbols from
        // serving other libraries.
        void* library = dlopen(LibPQName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* error = dlerror();
            throw EZSQLException(
                Format("Cannot load the PostgreSQL client library: %s", error ? error : LibPQName));
        }
        TLibPQ loaded;
// Looks a function up by its own name. A missing one closes the library again before raising, so a
// later try starts from nothing loaded.
#define ONDAVERA_PQ_LOAD(name)                                                                               \
    loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                                \
    if (!loaded.name) {                                                                                      \
        dlclose(library);                                                                                    \
        throw EZSQLException(                                                                                \
            Format("The PostgreSQL client library %s has no function %s", LibPQName, #name));                \
    }
        ONDAVERA_PQ_FUNCTIONS(ONDAVERA_PQ_LOAD)
#undef ONDAVERA_PQ_LOAD
        return loaded;
    }();
    return api;
}

// Library messages end in a newline, which would spoil a text they are put into. A null or blank
// message becomes a fixed one, so an exception always has something to say.
std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s.empty() ? std::string("Unknown database error") : s;
}

// Lets a unique_ptr own a result, so it is freed on every way out, exceptions included.
struct TPGResultDelete {
    void operator()(PGresult* r) const { LibPQ().PQclear(r); }
};
using TPGResult = std::unique_ptr<PGresult, TPGResultDelete>;

// Takes the place of the library's default processor, which prints server notices to stderr.
void NoNotices(void*, const char*) {}

// Whether a text may have committed work once it was sent: a COMMIT or END, or, outside a
// transaction, anything but a plain read or a transaction's start (it commits by itself).
bool MayCommit(std::string_view sql, bool inTransaction) {
    // Opening brackets are skipped like blanks, so "(SELECT 1) UNION (SELECT 2)" is recognized by
    // its SELECT.
    std::size_t start = 0;
    while (start < sql.size() && (std::isspace(static_cast<unsigned char>(sql[start])) || sql[start] == '(')) {
        ++start;
    }
    std::string word;
    for (std::size_t i = start; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i) {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
    }
    // These two end a transaction by storing it, so they count whether or not one is open.
    if (word == "COMMIT" || word == "END") {
        return true;
    }
    if (inTransaction) {
        return false;
    }
    // A word that is not listed counts as a possible commit, which errs on the careful side: WITH
    // is left out because it can lead to an INSERT or UPDATE. Outside a transaction "insert into t
    // ..." gives true, "select 1" false.
    static const char* const reads[] = {"",      "SELECT",   "SHOW",  "VALUES", "TABLE",      "BEGIN",
                                        "START", "ROLLBACK", "ABORT", "SET",    "DEALLOCATE", "LISTEN"};
    return std::none_of(std::begin(reads), std::end(reads), [&](const char* r) { return word == r; });
}

constexpr const char* OutcomeUnknownText = " (outcome unknown: the commit may have been stored)";

// Owns one libpq handle and lets one call at a time use it. Methods that already hold mutex_ call
// RunLocked; those that do not call Run. The mutex is not recursive, so calling Run with it held
// would deadlock.
class TPGConnection final : public TInterfacedObject, public virtual IZConnection {
public:
    // Connects at once and raises when that fails, so a new object starts out open.
    explicit TPGConnection(TZConnectionInfo info) : info_(std::move(info)) { Open(); }
    ~TPGConnection() override { Close(); }

    Ref<IZStatement> CreateStatement() override;
    Ref<IZPreparedStatement> PrepareStatement(const std::string& iSQL) override;

    // Does nothing on an open connection. After a Close or a missed deadline it makes a new one
    // from the same parameters.
    void Open() override {
        std::lock_guard lock(mutex_);
        if (conn_) {
            return;
        }
        // Key/value parameters, never a connection string: every value names exactly itself.
        const std::string port = info_.Port > 0 ? std::to_string(info_.Port) : std::string();
        const std::string timeout = std::to_string(ConnectTimeoutSeconds);
        std::vector<const char*> keys;
        std::vector<const char*> values;
        // Empty values are left out, so the library's own defaults apply to them. Only pointers
        // are stored, so every string passed in has to live until the connect call returns; that
        // is why port and timeout are named variables and not temporaries.
        auto add = [&](const char* key, const std::string& value) {
            if (!value.empty()) {
                keys.push_back(key);
                values.push_back(value.c_str());
            }
        };
        add("host", info_.Host);
        add("port", port);
        add("dbname", info_.Database);
        add("user", info_.User);
        add("password", info_.Password);
        add("connect_timeout", timeout);
        static const std::string encoding = "UTF8";
        add("client_encoding", encoding);
        // A server that goes silent without a reset (host hung, path gone) is noticed by TCP
        // too, not only by the deadline of the next call.
        static const std::string on = "1", idle = "10", interval = "5", count = "3";
        // The same limit as for a statement, counted in milliseconds, while the keepalive settings
        // are in seconds.
        const std::string userTimeout = std::to_string(deadline_.count());
        // With these values probing starts after 10 idle seconds and three unanswered probes 5
        // seconds apart end it: about 10 + 3 * 5 = 25 seconds.
        add("keepalives", on);
        add("keepalives_idle", idle);
        add("keepalives_interval", interval);
        add("keepalives_count", count);
        add("tcp_user_timeout", userTimeout);
        // The library finds the end of both arrays by a null key.
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // The last argument, 0, keeps the library from expanding a database name that looks like a
        // connection string.
        PGconn* conn = LibPQ().PQconnectdbParams(keys.data(), values.data(), 0);
        if (!conn) {
            throw EZSQLException("out of memory");
        }
        // A failed attempt still returns a handle. Its message belongs to the handle, so it is
        // copied before PQfinish, which is needed here too or the handle would leak.
        if (LibPQ().PQstatus(conn) != CONNECTION_OK) {
            const std::string message = Trimmed(LibPQ().PQerrorMessage(conn));
            LibPQ().PQfinish(conn);
            throw EZSQLException(message);
        }
        LibPQ().PQsetNoticeProcessor(conn, NoNotices, nullptr);
        // Sends never block: every wait for the server is a poll with the deadline.
        if (LibPQ().PQsetnonblocking(conn, 1) != 0) {
            const std::string message = Trimmed(LibPQ().PQerrorMessage(conn));
            LibPQ().PQfinish(conn);
            throw EZSQLException(message);
        }
        // Set only once everything has succeeded: an exception above leaves the object closed,
        // with no half-made handle in it.
        conn_ = conn;
        closedReason_.clear();
    }
    // May be called repeatedly. A statement running in another thread holds the mutex, so this
    // waits for it to finish or reach its deadline.
    void Close() override {
        std::lock_guard lock(mutex_);
        if (conn_) {
            LibPQ().PQfinish(conn_);
            conn_ = nullptr;
        }
    }
    // Tells only whether there is a handle. A connection that broke on the network still has one;
    // PingServer finds that out.
    bool IsClosed() override {
        std::lock_guard lock(mutex_);
        return conn_ == nullptr;
    }
    // Switching from off to on commits an open transaction first. If that commit raises, the flag
    // stays off. The flag is only recorded: statements are sent the same way with either value.
    void SetAutoCommit(bool iValue) override {
        if (iValue && !autoCommit_) {
            Commit();
        }
        autoCommit_ = iValue;
    }
    bool GetAutoCommit() override { return autoCommit_; }
    void Commit() override { EndTransaction("COMMIT"); }
    void Rollback() override { EndTransaction("ROLLBACK"); }
    int PingServer() override {
        // A caller's statement in flight has a deadline of its own, which closes the connection
        // of a silent server: a busy connection is not lost, however slow the link. A call that
        // starts just after this look is waited for, up to that same deadline.
        if (busy_.load()) {
            return 0;
        }
        std::lock_guard lock(mutex_);
        // PQstatus only knows what the last traffic showed, so a good status is not enough and a
        // round trip to the server follows.
        if (!conn_ || LibPQ().PQstatus(conn_) != CONNECTION_OK) {
            return -1;
        }
        try {
            // The empty query is answered even inside a failed transaction.
            TPGResult r = RunLocked([](PGconn* c) { return LibPQ().PQsendQuery(c, ""); }, "");
            if (LibPQ().PQstatus(conn_) != CONNECTION_OK || LibPQ().PQresultStatus(r.get()) != PGRES_EMPTY_QUERY) {
                return -1;
            }
        } catch (const EZSQLException&) {
            return -1;
        }
        return 0;
    }
    std::string GetProtocol() override { return info_.Protocol; }
    std::string GetURL() override { return ZdbcURL(info_); }
    // Returns the channel of one notification, or an empty string when none is waiting. Several
    // may have arrived together, so a caller that wants them all repeats the call until it returns
    // empty. The payload is not passed on.
    std::string TakeNotification() override {
        std::lock_guard lock(mutex_);
        if (!conn_) {
            throw EZSQLException(closedReason_.empty() ? std::string("Connection is closed") : closedReason_);
        }
        // Reads what has arrived without waiting for more.
        if (LibPQ().PQconsumeInput(conn_) == 0) {
            throw EZSQLException(Trimmed(LibPQ().PQerrorMessage(conn_)));
        }
        PGnotify* notify = LibPQ().PQnotifies(conn_);
        if (!notify) {
            return {};
        }
        // Copied before the notification is freed, since the name lies in the same memory.
        std::string channel = notify->relname ? notify->relname : "";
        LibPQ().PQfreemem(notify);
        return channel;
    }

    // Sends with `send` on the open handle under the connection's lock and waits for the
    // answer until the deadline; raises the server's message unless the result is one of a
    // command or of rows (of the last command of a text of several). `sql` is the text sent,
    // to tell whether a lost answer leaves its outcome unknown.
    template <class F> TPGResult Run(F&& send, std::string_view sql) {
        std::lock_guard lock(mutex_);
        busy_ = true;
        // Clears the flag on every way out, exceptions included. Being declared after the lock it
        // is destroyed before it, so it cannot wipe out the flag of the next caller, who sets it
        // under the same lock.
        struct TIdle {
            std::atomic<bool>& busy;
            ~TIdle() { busy = false; }
        } idle{busy_};
        return RunLocked(send, sql);
    }
    // Names are zs1, zs2 and so on. The counter is atomic because prepared statements ask for a
    // name without holding the lock.
    std::string NewStatementName() { return "zs" + std::to_string(++statements_); }
    // Frees a server-side statement; nothing when the connection has gone.
    void Deallocate(const std::string& name) noexcept {
        std::lock_guard lock(mutex_);
        // Called from a destructor, so a refusal by the server is swallowed. The name needs no
        // quoting, as NewStatementName makes it from lower-case letters and digits.
        if (conn_ && LibPQ().PQstatus(conn_) == CONNECTION_OK) {
            try {
                const std::string sql = "DEALLOCATE " + name;
                RunLocked([&](PGconn* c) { return LibPQ().PQsendQuery(c, sql.c_str()); }, "");
            } catch (const EZSQLException&) {
            }
        }
    }

private:
    // Does the work of Run; the caller must hold mutex_. It sends, collects every result of the
    // text, and then either returns the last good one or raises according to what went wrong.
    template <class F> TPGResult RunLocked(F&& send, std::string_view sql) {
        if (!conn_) {
            throw EZSQLConnectionLost(closedReason_.empty() ? std::string("Connection is closed") : closedReason_);
        }
        // This and the process number are read before sending: afterwards the transaction state
        // has changed, and after a missed deadline there is no handle left to ask.
        const bool mayCommit = MayCommit(sql, LibPQ().PQtransactionStatus(conn_) != PQTRANS_IDLE);
        const int serverProcess = LibPQ().PQbackendPID(conn_);
        // A connection that broke before or while the text went out or its answer came in.
        const auto lost = [&](const std::string& message) {
            // An INSERT outside a transaction may have been stored although its answer never came,
            // so it must not simply be run again. Inside a transaction the same loss is reported
            // as a lost connection. The server process number goes along for the caller's use.
            if (mayCommit) {
                throw EZSQLOutcomeUnknown(message + OutcomeUnknownText, serverProcess);
            }
            throw EZSQLConnectionLost(message);
        };
        // One deadline for the whole call: a text of several commands does not get a fresh one for
        // each result.
        const auto deadline = std::chrono::steady_clock::now() + deadline_;
        // A send that the library refuses is reported as a lost connection or a plain error, never
        // as an unknown outcome.
        if (send(conn_) != 1) {
            const std::string message = Trimmed(LibPQ().PQerrorMessage(conn_));
            if (LibPQ().PQstatus(conn_) != CONNECTION_OK) {
                throw EZSQLConnectionLost(message);
            }
            throw EZSQLException(message);
        }
        TPGResult last;
        TPGResult failed;
        // Reads until the library returns null. It takes no new command on this handle before
        // that, so the loop goes on even after a failed result.
        for (;;) {
            // After False the handle is gone, and lost() always raises, so the PQgetResult below
            // is never reached with a null handle. Waiting first also means PQgetResult does not
            // block.
            if (!Await(deadline)) {
                lost(closedReason_);
            }
            TPGResult r(LibPQ().PQgetResult(conn_));
            if (!r) {
                break;
            }
            const ExecStatusType status = LibPQ().PQresultStatus(r.get());
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
                // The first error is kept, as later ones may only follow from it. Of the good
                // results the last wins: "UPDATE ...; SELECT ..." returns the rows.
                if (!failed) {
                    failed = std::move(r);
                }
            } else {
                last = std::move(r);
            }
        }
        const bool broken = LibPQ().PQstatus(conn_) != CONNECTION_OK;
        // An error outweighs any good result of the same text, so a caller never gets rows from a
        // text that failed partway.
        if (failed) {
            const std::string message = Trimmed(LibPQ().PQresultErrorMessage(failed.get()));
            if (broken) {
                lost(message);
            }
            const char* state = LibPQ().PQresultErrorField(failed.get(), PG_DIAG_SQLSTATE);
            // An error made by the library itself may carry no code; it then falls through to the
            // plain exception.
            const std::string code = state ? state : "";
            // 55P03: a lock another transaction holds was waited for past the lock time-out the
            // transaction set; it may run again as well.
            if (code == "40001" || code == "40P01" || code == "55P03") {
                throw EZSQLTransactionConflict(message);
            }
            throw EZSQLException(message);
        }
        // The answer ended without a single result, so the only explanation left is the message on
        // the connection.
        if (!last) {
            const std::string message = Trimmed(LibPQ().PQerrorMessage(conn_));
            if (broken) {
                lost(message);
            }
            throw EZSQLException(message);
        }
        return last;
    }
    // Sends what is queued and reads until a result is complete. A server silent until the
    // deadline closes the connection (what it would still answer could not be told apart):
    // False then, with the reason in closedReason_.
    bool Await(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            // PQflush gives 1 while data is still queued, 0 when everything is sent and -1 on
            // failure. It is called again each round, since a socket takes a long text in pieces.
            const int flushed = LibPQ().PQflush(conn_);
            if (flushed < 0) {
                return true; // the result tells the failure
            }
            if (flushed == 0 && !LibPQ().PQisBusy(conn_)) {
                return true;
            }
            // Rounded up, so a remaining 0.4 ms waits 1 ms and is not taken for a deadline already
            // passed.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Writability is asked for only while something is queued; an idle socket is nearly
            // always writable, and poll would return at once in a busy loop. Reading is watched
            // even while sending, because a server whose own output is stuck may stop taking
            // input.
            pollfd descriptor{LibPQ().PQsocket(conn_), static_cast<short>(POLLIN | (flushed ? POLLOUT : 0)), 0};
            // With no time left poll is skipped and the wait counts as timed out. A negative
            // time-out would make poll wait without limit.
            const int ready = left.count() > 0 ? ::poll(&descriptor, 1, static_cast<int>(left.count())) : 0;
            // A signal interrupted the wait. The next round works out the remaining time anew, so
            // signals cannot stretch the deadline.
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                // Dropping the handle keeps a late answer from being read as the answer to the
                // next statement. Later calls raise with the reason stored here.
                LibPQ().PQfinish(conn_);
                conn_ = nullptr;
                closedReason_ = Format("The database server did not answer within %d ms; the connection is closed",
                                       static_cast<int>(deadline_.count()));
                return false;
            }
            // PQisBusy sees only what PQconsumeInput has read, so without this call the loop would
            // never notice that the result is complete.
            if ((descriptor.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && LibPQ().PQconsumeInput(conn_) == 0) {
                return true; // the connection broke: the result tells it
            }
        }
    }

    // Sends the command only when a transaction is open, so a Commit or Rollback with nothing to
    // end costs no round trip.
    void EndTransaction(const char* command) {
        bool open;
        {
            // The lock is held only for this look and released before Run, which takes it again.
            std::lock_guard lock(mutex_);
            open = conn_ && LibPQ().PQtransactionStatus(conn_) != PQTRANS_IDLE;
        }
        if (open) {
            // The command is also passed as the text to judge: a lost answer to COMMIT is raised
            // as an unknown outcome, one to ROLLBACK as a lost connection.
            Run([&](PGconn* c) { return LibPQ().PQsendQuery(c, command); }, command);
        }
    }

    TZConnectionInfo info_;
    // Read once for each connection; it bounds every statement and also sets tcp_user_timeout.
    const std::chrono::milliseconds deadline_ = ServerDeadline();
    // Guards conn_ and closedReason_, and with them every libpq call on the handle, which the
    // library does not allow from two threads at once.
    std::mutex mutex_;
    // Null means closed, either by Close or by Await when a deadline passed.
    PGconn* conn_ = nullptr;
    // Why the connection was closed under its user; empty when it was not.
    std::string closedReason_;
    // Atomic because it is read and written without the mutex.
    std::atomic<bool> autoCommit_{true};
    // While a caller's statement runs.
    std::atomic<bool> busy_{false};
    // Never goes back, not even when the connection is opened again.
    std::atomic<unsigned> statements_{0};
};

constexpr Oid ByteaOid = 17;

// The server's names of its built-in types; others by number.
std::string TypeName(Oid type) {
    // These numbers are fixed for the built-in types, so no query to the server's catalog is
    // needed.
    switch (type) {
    case 16: return "bool";
    case 17: return "bytea";
    case 18: return "char";
    case 19: return "name";
    case 20: return "int8";
    case 21: return "int2";
    case 23: return "int4";
    case 25: return "text";
    case 26: return "oid";
    case 700: return "float4";
    case 701: return "float8";
    case 1042: return "bpchar";
    case 1043: return "varchar";
    case 1082: return "date";
    case 1083: return "time";
    case 1114: return "timestamp";
    case 1184: return "timestamptz";
    case 1700: return "numeric";
    default: return std::to_string(type);
    }
}

// Binary data as the server reads a bytea from text: "\x" and two hex digits a byte.
std::string ByteaText(const std::string& data) {
    // The bytes 0A FF become \x0aff. The result holds no NUL, so binary data can travel as a C
    // string.
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "\\x";
    text.reserve(2 + data.size() * 2);
    // Unsigned matters: with a signed char the byte FF would be negative and index outside the
    // digits.
    for (const unsigned char c : data) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Takes both cases, so 'a' and 'A' are 10, and raises on anything else.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw EZSQLException("Malformed binary value from the server");
}

// A bytea in the server's hex output form back to its bytes.
std::string ByteaData(std::string_view text) {
    // Two characters of prefix and two for each byte make every valid length even. "\x" alone is
    // valid and gives empty data.
    if (text.size() < 2 || text.substr(0, 2) != "\\x" || text.size() % 2 != 0) {
        throw EZSQLException("Malformed binary value from the server");
    }
    std::string data;
    data.reserve(text.size() / 2 - 1);
    for (std::size_t i = 2; i < text.size(); i += 2) {
        // The pair "ff" gives 15 * 16 + 15 = 255.
        data += static_cast<char>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1]));
    }
    return data;
}

// The whole result, held in memory: reading it needs no connection.
class TPGResultSet final : public TInterfacedObject, public virtual IZResultSet {
public:
    // The counts are read from result_, which works because result_ is declared, and so
    // initialized, before them.
    explicit TPGResultSet(TPGResult result)
        : result_(std::move(result)), rows_(LibPQ().PQntuples(result_.get())),
          columns_(LibPQ().PQnfields(result_.get())) {}

    // Moves one row on from the start position before the first row. With two rows it returns
    // true, true, false; the position then stays just past the end, where the getters raise.
    bool Next() override {
        if (closed_ || row_ >= rows_) {
            return false;
        }
        ++row_;
        return row_ < rows_;
    }
    // Goes onto the first row itself, not before it, so a Next after it reaches the second row. An
    // empty result gives false.
    bool First() override {
        if (closed_) {
            return false;
        }
        row_ = 0;
        return rows_ > 0;
    }
    int GetColumnCount() override { return columns_; }
    bool IsNull(int i) override { return LibPQ().PQgetisnull(result_.get(), row_, Column(i)) != 0; }
    // A NULL reads as an empty string; IsNull tells the two apart. A bytea column comes in its hex
    // form here, and GetBytes decodes it.
    std::string GetString(int i) override {
        const int c = Column(i);
        return std::string(LibPQ().PQgetvalue(result_.get(), row_, c),
                           static_cast<std::size_t>(LibPQ().PQgetlength(result_.get(), row_, c)));
    }
    std::int32_t GetInt(int i) override { return static_cast<std::int32_t>(GetLong(i)); }
    std::int64_t GetLong(int i) override { return ParseLong(Text(i)); }
    double GetFloat(int i) override {
        const std::string_view t = Text(i);
        // The server writes a boolean as t or f, which are not numbers, so they are turned into 1
        // and 0 first.
        if (t == "t" || t == "f") {
            return t == "t" ? 1 : 0;
        }
        return ParseFloat(t);
    }
    bool GetBoolean(int i) override { return GetLong(i) != 0; }
    TDateTime GetTimestamp(int i) override {
        const std::string_view t = Text(i);
        // A NULL has empty text and gives the zero date.
        return t.empty() ? TDateTime(0) : ParseTimestamp(t);
    }
    // Only bars further reading of rows; the memory is freed with the object.
    void Close() override { closed_ = true; }
    std::string GetBytes(int i) override {
        // Text comes first for its checks: it raises when there is no current row or the index is
        // wrong, so i - 1 is valid below.
        const std::string_view t = Text(i);
        if (IsNull(i)) {
            return {};
        }
        return LibPQ().PQftype(result_.get(), i - 1) == ByteaOid ? ByteaData(t) : std::string(t);
    }
    std::string GetColumnName(int i) override {
        // Column details need no current row, so they can be read before the first Next and do not
        // go through Column. An index out of range gives an empty name.
        return i >= 1 && i <= columns_ ? LibPQ().PQfname(result_.get(), i - 1) : "";
    }
    std::string GetColumnTypeName(int i) override {
        return i >= 1 && i <= columns_ ? TypeName(LibPQ().PQftype(result_.get(), i - 1)) : "";
    }
    TZColumnOrigin GetColumnOrigin(int i) override {
        TZColumnOrigin origin;
        if (i >= 1 && i <= columns_) {
            origin.TableID = LibPQ().PQftable(result_.get(), i - 1);
            // A table number of 0 means the column is not taken straight from a table, as with
            // count(*); it then has no column number either.
            origin.TableColumn = origin.TableID != 0 ? LibPQ().PQftablecol(result_.get(), i - 1) : 0;
        }
        return origin;
    }

private:
    // Turns the caller's index, counted from 1, into the library's, counted from 0. Every getter
    // of row values comes through here, because the library would only print a warning and return
    // a default for a bad position.
    int Column(int i) const {
        if (closed_ || row_ < 0 || row_ >= rows_) {
            throw EZSQLException("No current row");
        }
        if (i < 1 || i > columns_) {
            throw EZSQLException(Format("Column index out of range: %d", i));
        }
        return i - 1;
    }
    // The view points into the result's own memory, so it must not outlive this object.
    std::string_view Text(int i) {
        const int c = Column(i);
        return std::string_view(LibPQ().PQgetvalue(result_.get(), row_, c),
                                static_cast<std::size_t>(LibPQ().PQgetlength(result_.get(), row_, c)));
    }

    TPGResult result_;
    const int rows_;
    const int columns_;
    // Before the first row; rows_ means past the last.
    int row_ = -1;
    bool closed_ = false;
};

// The client library takes texts up to their first NUL: the rest would be lost unseen.
void RefuseNul(const std::string& sql) {
    if (sql.find('\0') != std::string::npos) {
        throw EZSQLException("A statement text with a NUL character cannot be run");
    }
}

// The library gives the count as text: "3" after an UPDATE of three rows, and empty after a
// command without a count such as CREATE TABLE, which becomes 0.
int ChangedRows(PGresult* r) {
    const char* tuples = LibPQ().PQcmdTuples(r);
    return tuples && *tuples ? static_cast<int>(ParseLong(tuples)) : 0;
}

// Runs plain texts, each sent anew. It holds a reference to the connection, and its results do not
// depend on either once they are made.
class TPGStatement : public TInterfacedObject, public virtual IZStatement {
public:
    explicit TPGStatement(Ref<TPGConnection> connection) : connection_(std::move(connection)) {}

    // Does not ask whether the text returned rows: an UPDATE gives a result set with no columns
    // and no rows.
    Ref<IZResultSet> ExecuteQuery(const std::string& iSQL) override {
        return Ref<IZResultSet>(MakeRef<TPGResultSet>(Exec(iSQL)));
    }
    // The temporary result lives to the end of the full expression, so it is still there while the
    // rows are counted.
    int ExecuteUpdate(const std::string& iSQL) override { return ChangedRows(Exec(iSQL).get()); }
    bool Execute(const std::string& iSQL) override {
        return LibPQ().PQresultStatus(Exec(iSQL).get()) == PGRES_TUPLES_OK;
    }
    // For a text that may or may not return rows: either a result set with the count at -1, or
    // null with the number of changed rows.
    Ref<IZResultSet> ExecuteResult(const std::string& iSQL, int& oUpdateCount) override {
        TPGResult result = Exec(iSQL);
        if (LibPQ().PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
            oUpdateCount = -1;
            return Ref<IZResultSet>(MakeRef<TPGResultSet>(std::move(result)));
        }
        oUpdateCount = ChangedRows(result.get());
        return nullptr;
    }

protected:
    TPGResult Exec(const std::string& sql) {
        // Has to come before the send, which passes the text on as a C string.
        RefuseNul(sql);
        return connection_->Run([&](PGconn* c) { return LibPQ().PQsendQuery(c, sql.c_str()); }, sql);
    }

    Ref<TPGConnection> connection_;
};

// Numbers the placeholders when made but prepares on the server only at the first execution, then
// reuses that statement with new values. The Ref to the connection is still held in the
// destructor, so the server's copy can be freed there.
class TPGPreparedStatement final : public TZPreparedStatementBase<TPGStatement> {
public:
    TPGPreparedStatement(Ref<TPGConnection> connection, const std::string& sql)
        : TZPreparedStatementBase(std::move(connection)), sql_(NumberPlaceholders(sql, count_)) {
        RefuseNul(sql_);
    }
    ~TPGPreparedStatement() override {
        // Without a successful prepare the server has nothing to free.
        if (prepared_) {
            connection_->Deallocate(name_);
        }
    }

    Ref<IZResultSet> ExecuteQueryPrepared() override {
        return Ref<IZResultSet>(MakeRef<TPGResultSet>(ExecPrepared()));
    }
    int ExecuteUpdatePrepared() override { return ChangedRows(ExecPrepared().get()); }
    bool ExecutePrepared() override {
        return LibPQ().PQresultStatus(ExecPrepared().get()) == PGRES_TUPLES_OK;
    }

private:
    TPGResult ExecPrepared() {
        // The name is kept only after the server has accepted the text. If preparing raises, the
        // next execution tries again under a new name.
        if (!prepared_) {
            const std::string name = connection_->NewStatementName();
            // Every parameter goes as untyped text: the server takes its type from the
            // context, as it does for a quoted literal.
            connection_->Run(
                [&](PGconn* c) { return LibPQ().PQsendPrepare(c, name.c_str(), sql_.c_str(), count_, nullptr); },
                "");
            name_ = name;
            prepared_ = true;
        }
        // Sized once and never grown: values points into these strings, and a reallocation could
        // leave those pointers dangling.
        std::vector<std::string> texts(static_cast<std::size_t>(count_));
        std::vector<const char*> values(static_cast<std::size_t>(count_), nullptr);
        const auto& params = params_.Values();
        params_.CheckCount(count_);
        for (int i = 0; i < count_ && i < static_cast<int>(params.size()); ++i) {
            const TZParam& p = params[static_cast<std::size_t>(i)];
            std::string& text = texts[static_cast<std::size_t>(i)];
            switch (p.Kind) {
            case TZParam::TKind::Null:
                // Goes on with the for loop, past the assignment below. The pointer stays null,
                // which the library sends as SQL NULL, different from an empty string.
                continue;
            // A boolean is held in the same field as an integer and goes out as its digits;
            // PostgreSQL reads 1 and 0 as boolean input.
            case TZParam::TKind::Boolean:
            case TZParam::TKind::Long:
                text = std::to_string(p.Long);
                break;
            case TZParam::TKind::Float:
                text = FloatText(p.Float);
                break;
            case TZParam::TKind::String:
                text = p.String;
                break;
            case TZParam::TKind::Bytes:
                text = ByteaText(p.String);
                break;
            case TZParam::TKind::Timestamp:
                text = TimestampText(p.Timestamp);
                break;
            }
            values[static_cast<std::size_t>(i)] = text.c_str();
        }
        return connection_->Run(
            [&](PGconn* c) {
                // With no types, lengths or formats given, every value is taken as a text ending
                // at its NUL. The final 0 asks for results as text too, which the getters of
                // TPGResultSet rely on.
                return LibPQ().PQsendQueryPrepared(c, name_.c_str(), count_, values.data(), nullptr, nullptr, 0);
            },
            sql_);
    }

    // Counted while the text is numbered, so it comes first.
    int count_ = 0;
    // The numbered text, not the caller's. It is also what Run judges when an answer is lost.
    const std::string sql_;
    std::string name_;
    bool prepared_ = false;
};

Ref<IZStatement> TPGConnection::CreateStatement() {
    if (IsClosed()) {
        throw EZSQLConnectionLost("Connection is closed");
    }
    return Ref<IZStatement>(MakeRef<TPGStatement>(Ref<TPGConnection>(this)));
}

// Nothing is sent yet, so a mistake in the SQL shows up at the first execution and not here.
Ref<IZPreparedStatement> TPGConnection::PrepareStatement(const std::string& iSQL) {
    if (IsClosed()) {
        throw EZSQLConnectionLost("Connection is closed");
    }
    return Ref<IZPreparedStatement>(MakeRef<TPGPreparedStatement>(Ref<TPGConnection>(this), iSQL));
}

class TPGDriver final : public IZDriver {
public:
    bool AcceptsProtocol(const std::string& protocol) const override {
        // Takes the bare name or anything after "postgresql-", so more than the listed protocols
        // is accepted, while "postgresqlx" is not.
        return protocol == "postgresql" || protocol.rfind("postgresql-", 0) == 0;
    }
    std::vector<std::string> GetSupportedProtocols() const override {
        return {"postgresql", "postgresql-7", "postgresql-8"};
    }
    Ref<IZConnection> Connect(const TZConnectionInfo& info) override {
        return Ref<IZConnection>(MakeRef<TPGConnection>(info));
    }
    // The library counts major * 10,000 + minor since version 10, and major * 10,000 + minor * 100
    // + release before.
    int GetClientVersion() const override {
        // Brings both schemes to major * 1,000,000 + minor * 1,000 + release: 150004 gives
        // 15004000 and 90603 gives 9006003. This call loads the client library if no connection
        // has yet, and raises if that fails.
        const int v = LibPQ().PQlibVersion();
        return v >= 100000 ? v / 10000 * 1000000 + v % 10000 * 1000
                           : v / 10000 * 1000000 + v / 100 % 100 * 1000 + v % 100;
    }
};

} // namespace

// Making the driver does not load the client library, so it can be registered where libpq is not
// installed.
std::unique_ptr<IZDriver> CreatePostgreSQLDriver() {
    return std::make_unique<TPGDriver>();
}

} // namespace ondavera::sql
