#include "records/database.h"

#include "common/console.h"
#include "platform/socket_wait.h"
#include "records/run_log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

const char* const uriPrefixes[] = {"postgresql://", "postgres://"};

const char* const checkTable = "SELECT has_table_privilege(to_regclass('korv47xx_runs'), 'INSERT')";

// The table's columns, and whether this user owns it (and so may add the missing ones).
const char* const tableColumns =
    "SELECT a.attname, pg_has_role(c.relowner, 'USAGE') FROM pg_class c JOIN pg_attribute a"
    " ON a.attrelid = c.oid WHERE c.oid = to_regclass('korv47xx_runs') AND a.attnum > 0 AND NOT "
    "a.attisdropped";

// Several stations may find the table missing (or short of columns) at once; CREATE TABLE IF NOT
// EXISTS alone is no guard against that (both create, one fails on the catalogue's unique index), so
// one at a time.
const char* const lockKey = "SELECT pg_advisory_xact_lock(1263489622)"; // the key: "KORV" in ASCII

std::string CreateTableStatement() {
    std::string statement = std::string("CREATE TABLE IF NOT EXISTS ") + runTable + " (";
    for (size_t i = 0; i < runColumnCount; ++i) {
        statement += i == 0 ? "" : ", ";
        statement += std::string(runColumns[i].name) + " " + runColumns[i].sqlType;
    }
    return statement + ")";
}

std::string AddColumnsStatement(const std::vector<size_t>& missing) {
    std::string statement = std::string("ALTER TABLE ") + runTable;
    for (size_t i = 0; i < missing.size(); ++i) {
        statement += i == 0 ? " " : ", ";
        statement += std::string("ADD COLUMN IF NOT EXISTS ") + runColumns[missing[i]].name + " " +
                     runColumns[missing[i]].sqlType;
    }
    return statement;
}

std::string InsertStatement() {
    std::string names;
    std::string places;
    for (size_t i = 0; i < runColumnCount; ++i) {
        names += std::string(i == 0 ? "" : ", ") + runColumns[i].name;
        places += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
    }
    return std::string("INSERT INTO ") + runTable + " (" + names + ") VALUES (" + places +
           ") ON CONFLICT (run_id) DO NOTHING";
}

// Every column, the time as the runs write it (UTC to the millisecond), whatever the session's time zone.
std::string LastRowsStatement() {
    std::string names;
    for (size_t i = 0; i < runColumnCount; ++i) {
        const std::string name = runColumns[i].name;
        names += i == 0 ? "" : ", ";
        names += runColumns[i].type == ColumnType::Time
                     ? "to_char(" + name + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
                     : name;
    }
    return "SELECT " + names + " FROM " + runTable + " WHERE station = $1 ORDER BY time_utc DESC LIMIT $2";
}

// The server's answer to a table that is not there (undefined_table).
const char* const noTableState = "42P01";

size_t PrefixLength(const std::string& uri) {
    for (const char* prefix : uriPrefixes) {
        if (uri.starts_with(prefix)) {
            return std::char_traits<char>::length(prefix);
        }
    }
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string PercentDecoded(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

struct Span {
    size_t begin;
    size_t end;
};

// The user part: from the prefix to the last "@" before the parameters; npos at `end` when none.
Span UserPart(const std::string& uri) {
    const size_t start = PrefixLength(uri);
    const size_t parameters = std::min(uri.find('?', start), uri.size());
    const size_t at = parameters > start ? uri.rfind('@', parameters - 1) : std::string::npos;
    return {start, at != std::string::npos && at >= start ? at : std::string::npos};
}

bool EndsInPassword(const std::string& name) {
    const std::string tail = "password";
    if (name.size() < tail.size()) {
        return false;
    }
    for (size_t i = 0; i < tail.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) != tail[i]) {
            return false;
        }
    }
    return true;
}

// Where the URI may hold a password: the user part after its first ":" (all of it when it holds an
// "@" or "/" but no ":", which libpq would misread), and the value of every parameter whose name ends
// in "password" (password, sslpassword).
std::vector<Span> PasswordSpans(const std::string& uri) {
    std::vector<Span> spans;
    const Span user = UserPart(uri);
    if (user.end != std::string::npos) {
        const size_t colon = uri.find(':', user.begin);
        if (colon < user.end) {
            spans.push_back({colon + 1, user.end});
        } else if (uri.find_first_of("@/", user.begin) < user.end) {
            spans.push_back(user);
        }
    }
    size_t parameter = uri.find('?', user.end != std::string::npos ? user.end : user.begin);
    while (parameter != std::string::npos) {
        const size_t begin = parameter + 1;
        const size_t end = std::min(uri.find('&', begin), uri.size());
        const size_t equals = uri.find('=', begin);
        if (equals < end && EndsInPassword(PercentDecoded(uri.substr(begin, equals - begin)))) {
            spans.push_back({equals + 1, end});
        }
        parameter = end < uri.size() ? end : std::string::npos;
    }
    return spans;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

const char* ResultValue(const Database& database, PgResult* result) {
    const Libpq& pq = database.pq;
    if (pq.PQntuples(result) < 1 || pq.PQgetisnull(result, 0, 0) != 0) {
        return nullptr;
    }
    return pq.PQgetvalue(result, 0, 0);
}

// Unanswered: the connection failed before the server answered it (refused, no route, no such host).
enum class Step { Done, Failed, TimedOut, Interrupted, Unanswered };

using Clock = std::chrono::steady_clock;

// The server's answer to a statement that ran past statement_timeout (query_canceled).
const char* const cancelledState = "57014";

std::string NoAnswer(unsigned seconds) {
    return "no answer within " + std::to_string(seconds) + " s";
}

// Waits until the connection's socket is ready, the deadline passed or an interruption came.
Step Wait(const Database& database, bool forWriting, Clock::time_point deadline, unsigned seconds,
          std::string& why) {
    const bool cut = database.until < deadline;
    deadline = std::min(deadline, database.until);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int socket = database.pq.PQsocket(database.connection);
    if (left <= 0) {
        why = cut ? "no answer in time" : NoAnswer(seconds);
        return Step::TimedOut;
    }
    if (socket < 0) {
        why = database.pq.PQerrorMessage(database.connection);
        return Step::Failed;
    }
    switch (platform::WaitForSocket(socket, forWriting, static_cast<uint32_t>(left),
                                    database.interruptionsSeen)) {
    case platform::SocketWait::Ready:
        return Step::Done;
    case platform::SocketWait::TimedOut:
        why = cut ? "no answer in time" : NoAnswer(seconds);
        return Step::TimedOut;
    case platform::SocketWait::Interrupted:
        why = "interrupted";
        return Step::Interrupted;
    case platform::SocketWait::Failed:
        break;
    }
    why = "waiting for the server failed";
    return Step::Failed;
}

// Runs one statement, its parameters as text, within the server's statement_timeout (and a little
// more of our own, for a server that no longer answers at all). Done: `result` holds the answer, to be
// cleared by the caller; else the message is in `why`. A statement left waiting makes the connection
// of no further use.
Step Run(Database& database, const char* statement, int count, const char* const* values, PgResult*& result,
         std::string& why) {
    const Libpq& pq = database.pq;
    result = nullptr;
    database.lastState.clear();
    if (pq.PQsendQueryParams(database.connection, statement, count, nullptr, values, nullptr, nullptr, 0) !=
        1) {
        why = pq.PQerrorMessage(database.connection);
        return Step::Failed;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(statementSeconds + 2);
    PgResult* last = nullptr;
    for (;;) {
        while (pq.PQisBusy(database.connection) == 0) {
            PgResult* next = pq.PQgetResult(database.connection);
            if (next == nullptr) {
                break;
            }
            if (last != nullptr) {
                pq.PQclear(last);
            }
            last = next;
        }
        if (pq.PQisBusy(database.connection) == 0) {
            break;
        }
        const Step waited = Wait(database, false, deadline, statementSeconds, why);
        if (waited == Step::Done && pq.PQconsumeInput(database.connection) == 1) {
            continue;
        }
        if (waited == Step::Done) {
            why = pq.PQerrorMessage(database.connection);
        }
        if (last != nullptr) {
            pq.PQclear(last);
        }
        return waited == Step::Done ? Step::Failed : waited;
    }
    const int status = last != nullptr ? pq.PQresultStatus(last) : -1;
    if (status == pqCommandOk || status == pqTuplesOk) {
        result = last;
        return Step::Done;
    }
    why = last != nullptr ? pq.PQresultErrorMessage(last) : "";
    if (why.empty()) {
        why = pq.PQerrorMessage(database.connection);
    }
    const char* state = last != nullptr ? pq.PQresultErrorField(last, pqSqlState) : nullptr;
    database.lastState = state != nullptr ? state : "";
    const bool cancelled = database.lastState == cancelledState;
    if (last != nullptr) {
        pq.PQclear(last);
    }
    if (cancelled) {
        why = NoAnswer(statementSeconds);
        return Step::TimedOut;
    }
    return Step::Failed;
}

// A statement whose answer is not needed.
Step RunOnly(Database& database, const char* statement, std::string& why) {
    PgResult* result = nullptr;
    const Step step = Run(database, statement, 0, nullptr, result, why);
    if (result != nullptr) {
        database.pq.PQclear(result);
    }
    return step;
}

void IgnoreNotice(void*, const char*) {}

// A parameter's value in the URI; null when it has none.
std::optional<std::string> UriParameter(const std::string& uri, const std::string& name) {
    std::optional<std::string> value;
    for (size_t parameter = uri.find('?', PrefixLength(uri)); parameter != std::string::npos;) {
        const size_t begin = parameter + 1;
        const size_t end = std::min(uri.find('&', begin), uri.size());
        const size_t equals = uri.find('=', begin);
        if (equals < end && PercentDecoded(uri.substr(begin, equals - begin)) == name) {
            value = PercentDecoded(uri.substr(equals + 1, end - equals - 1));
        }
        parameter = end < uri.size() ? end : std::string::npos;
    }
    return value;
}

// The connection's deadline as libpq's connect_timeout reads (the URI's, else PGCONNECT_TIMEOUT's, at
// least 2 s; 0 none), else our statements' deadline. The asynchronous calls leave it to us.
unsigned ConnectSeconds(const std::string& uri) {
    std::optional<std::string> timeout = UriParameter(uri, "connect_timeout");
    const char* variable = std::getenv("PGCONNECT_TIMEOUT");
    if (!timeout && variable != nullptr) {
        timeout = variable;
    }
    if (!timeout || timeout->empty()) {
        return statementSeconds;
    }
    const long seconds = std::strtol(timeout->c_str(), nullptr, 10);
    constexpr long day = 24 * 3600;
    return static_cast<unsigned>(seconds <= 0 ? day : std::clamp(seconds, 2L, day));
}

Step Connect(Database& database, std::string& why) {
    const Libpq& pq = database.pq;
    // Our texts are UTF-8 whatever the server's or the system's default. The URI comes last: what it
    // sets wins.
    const char* const keywords[] = {"fallback_application_name", "client_encoding", "dbname", nullptr};
    const char* const values[] = {"korv47xx", "UTF8", database.uri.c_str(), nullptr};
    database.connection = pq.PQconnectStartParams(keywords, values, 1);
    if (database.connection == nullptr) {
        why = "out of memory";
        return Step::Failed;
    }
    const unsigned seconds = ConnectSeconds(database.uri);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    int polled = pq.PQstatus(database.connection) == pqConnectionBad ? pqPollingFailed : pqPollingWriting;
    // libpq gives no SQLSTATE for a failed connection: a failure after the server took our first
    // message is the server's refusal (password, database), one before it the server out of reach.
    bool answered = false;
    while (polled != pqPollingOk) {
        if (polled == pqPollingFailed) {
            why = pq.PQerrorMessage(database.connection);
            return answered ? Step::Failed : Step::Unanswered;
        }
        const int status = pq.PQstatus(database.connection);
        answered = answered || (status >= pqConnectionAwaitingResponse && status != pqConnectionNeeded);
        const Step waited = Wait(database, polled == pqPollingWriting, deadline, seconds, why);
        if (waited != Step::Done) {
            return waited;
        }
        polled = pq.PQconnectPoll(database.connection);
    }
    pq.PQsetNoticeProcessor(database.connection, IgnoreNotice, nullptr);
    // The server gives up on a waiting statement (a lock held) when we do, rather than inserting the
    // row we kept once the lock goes (a kept row inserted twice is there once all the same).
    const std::string timeout = "SET statement_timeout = " + std::to_string(statementSeconds * 1000);
    return RunOnly(database, timeout.c_str(), why);
}

// The table's answer to "may this user insert rows": "t", "f", or null when there is no table.
Step CheckTable(Database& database, std::string& answer, std::string& why) {
    PgResult* result = nullptr;
    const Step step = Run(database, checkTable, 0, nullptr, result, why);
    if (step != Step::Done) {
        return step;
    }
    const char* value = ResultValue(database, result);
    answer = value != nullptr ? value : "";
    database.pq.PQclear(result);
    return Step::Done;
}

// Statements that each hold the lock until the end of their transaction.
Step RunLocked(Database& database, const std::vector<std::string>& statements, std::string& why) {
    std::vector<std::string> all = {"BEGIN", lockKey};
    all.insert(all.end(), statements.begin(), statements.end());
    all.push_back("COMMIT");
    for (const std::string& statement : all) {
        const Step step = RunOnly(database, statement.c_str(), why);
        if (step != Step::Done) {
            return step;
        }
    }
    return Step::Done;
}

Step CreateTable(Database& database, std::string& why) {
    return RunLocked(database,
                     {CreateTableStatement(),
                      "CREATE INDEX IF NOT EXISTS korv47xx_runs_time_utc ON korv47xx_runs (time_utc)",
                      "CREATE INDEX IF NOT EXISTS korv47xx_runs_part_serial ON korv47xx_runs (part_serial)",
                      // A console's restart reads its station's last runs.
                      "CREATE INDEX IF NOT EXISTS korv47xx_runs_station_time_utc ON korv47xx_runs (station, "
                      "time_utc)"},
                     why);
}

// The columns of our list the table lacks (a table an earlier release made), and whether this user
// owns the table.
Step MissingColumns(Database& database, std::vector<size_t>& missing, bool& owner, std::string& why) {
    PgResult* result = nullptr;
    const Step step = Run(database, tableColumns, 0, nullptr, result, why);
    if (step != Step::Done) {
        return step;
    }
    const Libpq& pq = database.pq;
    std::vector<bool> present(runColumnCount, false);
    owner = false;
    for (int row = 0; row < pq.PQntuples(result); ++row) {
        const int index = RunColumnIndex(pq.PQgetvalue(result, row, 0));
        if (index >= 0) {
            present[static_cast<size_t>(index)] = true;
        }
        owner = std::string(pq.PQgetvalue(result, row, 1)) == "t";
    }
    pq.PQclear(result);
    missing.clear();
    for (size_t i = 0; i < runColumnCount; ++i) {
        if (!present[i]) {
            missing.push_back(i);
        }
    }
    return Step::Done;
}

std::string ColumnNames(const std::vector<size_t>& columns) {
    std::string names;
    for (size_t i : columns) {
        names += std::string(names.empty() ? "" : ", ") + runColumns[i].name + " " + runColumns[i].sqlType;
    }
    return names;
}

// Whether the connection is still there: a statement that failed on it was refused by the server.
bool Connected(const Database& database) {
    return database.connection != nullptr && database.pq.PQstatus(database.connection) == pqConnectionOk;
}

void RefuseTable(const Database& database, const std::string& why) {
    console::RedErr("Can't use the table %s in the database %s: %s: nothing was done\n", runTable,
                    DatabasePlace(database).c_str(), OneLine(why, database.uri).c_str());
}

} // namespace

bool IsDatabaseUri(const std::string& text) {
    return PrefixLength(text) > 0;
}

std::string MaskedUri(const std::string& uri) {
    std::string masked = uri;
    const std::vector<Span> spans = PasswordSpans(uri);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        masked.replace(span->begin, span->end - span->begin, "****");
    }
    return masked;
}

std::string MisreadUri(const std::string& uri) {
    const Span user = UserPart(uri);
    if (user.end == std::string::npos || uri.find_first_of("@/", user.begin) >= user.end) {
        return {};
    }
    return "its user part holds a raw \"@\" or \"/\", which would end it there (write them as %40 and %2F)";
}

std::string OneLine(const std::string& message, const std::string& uri) {
    std::string line;
    bool blank = false;
    for (char c : message) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = !line.empty();
            continue;
        }
        if (blank) {
            line += ' ';
            blank = false;
        }
        line += c;
    }
    // libpq quotes a token of the URI it cannot decode, a password included ("invalid percent-encoded
    // token"). A short password is masked only as such a quoted token, so that it never blanks words.
    for (const Span& span : PasswordSpans(uri)) {
        const std::string raw = uri.substr(span.begin, span.end - span.begin);
        for (const std::string& password : {raw, PercentDecoded(raw)}) {
            if (!password.empty()) {
                ReplaceAll(line, '"' + password + '"', "\"****\"");
            }
            if (password.size() >= 4) {
                ReplaceAll(line, password, "****");
            }
        }
    }
    return console::Printable(line);
}

std::string DatabasePlace(const Database& database) {
    std::string place = console::Printable(MaskedUri(database.uri)) + " (" + runLogVariable + ")";
    const char* host = database.connection != nullptr ? database.pq.PQhost(database.connection) : nullptr;
    if (host != nullptr && host[0] != '\0') {
        place += " at ";
        place += console::Printable(host);
    }
    return place;
}

Open OpenDatabase(Database& database, std::string& away) {
    const std::string misread = MisreadUri(database.uri);
    if (!misread.empty()) {
        console::RedErr("Can't use the database %s: %s: nothing was done\n", DatabasePlace(database).c_str(),
                        misread.c_str());
        return Open::Refused;
    }
    if (!LoadLibpq(database.pq)) {
        return Open::Refused;
    }
    char* unread = nullptr;
    PgConninfoOption* options = database.pq.PQconninfoParse(database.uri.c_str(), &unread);
    if (options == nullptr) {
        console::RedErr("Can't use the database %s: %s: nothing was done\n", DatabasePlace(database).c_str(),
                        OneLine(unread != nullptr ? unread : "out of memory", database.uri).c_str());
        if (unread != nullptr) {
            database.pq.PQfreemem(unread);
        }
        return Open::Refused;
    }
    database.pq.PQconninfoFree(options);
    std::string why;
    const Step connected = Connect(database, why);
    if (connected == Step::Unanswered || connected == Step::TimedOut) {
        away = OneLine(why, database.uri);
        CloseDatabase(database);
        return Open::Away;
    }
    if (connected != Step::Done) {
        console::RedErr("Can't reach the database %s: %s: nothing was done\n",
                        DatabasePlace(database).c_str(), OneLine(why, database.uri).c_str());
        CloseDatabase(database);
        return Open::Refused;
    }
    std::string mayInsert;
    Step step = CheckTable(database, mayInsert, why);
    if (step == Step::Done && mayInsert.empty()) {
        step = CreateTable(database, why);
        if (step == Step::Done) {
            step = CheckTable(database, mayInsert, why);
        }
    }
    std::vector<size_t> missing;
    bool owner = false;
    if (step == Step::Done) {
        step = MissingColumns(database, missing, owner, why);
    }
    if (step == Step::Done && !missing.empty() && owner) {
        step = RunLocked(database, {AddColumnsStatement(missing)}, why);
        missing.clear();
    }
    if (step == Step::TimedOut || (step == Step::Failed && !Connected(database))) {
        away = OneLine(why, database.uri);
        CloseDatabase(database);
        return Open::Away;
    }
    if (step != Step::Done) {
        RefuseTable(database, why);
        CloseDatabase(database);
        return Open::Refused;
    }
    if (mayInsert != "t") {
        RefuseTable(database, "this user may not insert rows (no INSERT grant)");
        CloseDatabase(database);
        return Open::Refused;
    }
    if (!missing.empty()) {
        RefuseTable(database, "it lacks the columns of this release, which its owner must add: " +
                                  ColumnNames(missing));
        CloseDatabase(database);
        return Open::Refused;
    }
    return Open::Ready;
}

Insert InsertRow(Database& database, const RunRow& row, std::string& why) {
    if (database.connection == nullptr) {
        why = "not connected";
        return Insert::Unreachable;
    }
    const char* values[runColumnCount];
    for (size_t i = 0; i < runColumnCount; ++i) {
        values[i] = row[i] ? row[i]->c_str() : nullptr;
    }
    PgResult* result = nullptr;
    const std::string insert = InsertStatement();
    switch (Run(database, insert.c_str(), static_cast<int>(runColumnCount), values, result, why)) {
    case Step::Done:
        database.pq.PQclear(result);
        return Insert::Done;
    case Step::TimedOut:
        return Insert::TimedOut;
    case Step::Interrupted:
        return Insert::Interrupted;
    case Step::Failed:
    case Step::Unanswered:
        break;
    }
    if (!Connected(database)) {
        return Insert::Unreachable;
    }
    // Data exceptions and integrity constraints: the same row is refused however often it is sent.
    const std::string& state = database.lastState;
    return state.starts_with("22") || state.starts_with("23") ? Insert::Rejected : Insert::Refused;
}

bool Reconnect(Database& database, std::string& why) {
    CloseDatabase(database);
    return Connect(database, why) == Step::Done;
}

void CloseDatabase(Database& database) {
    if (database.connection != nullptr) {
        database.pq.PQfinish(database.connection);
        database.connection = nullptr;
    }
}

bool LastStationRows(Database& database, const std::string& station, size_t count, std::vector<RunRow>& rows,
                     std::string& why) {
    rows.clear();
    const std::string misread = MisreadUri(database.uri);
    if (!misread.empty()) {
        why = misread;
        return false;
    }
    if (!LoadLibpq(database.pq)) {
        why = "no database library";
        return false;
    }
    if (Connect(database, why) != Step::Done) {
        why = OneLine(why, database.uri);
        CloseDatabase(database);
        return false;
    }
    const std::string limit = std::to_string(std::min(count, lastRowsMax));
    const char* const values[] = {station.c_str(), limit.c_str()};
    const std::string statement = LastRowsStatement();
    PgResult* result = nullptr;
    const Step step = Run(database, statement.c_str(), 2, values, result, why);
    if (step != Step::Done) {
        const bool noTable = step == Step::Failed && database.lastState == noTableState;
        why = noTable ? "" : OneLine(why, database.uri);
        CloseDatabase(database);
        return noTable;
    }
    const Libpq& pq = database.pq;
    for (int row = 0; row < pq.PQntuples(result); ++row) {
        RunRow& got = rows.emplace_back();
        for (size_t column = 0; column < runColumnCount; ++column) {
            if (pq.PQgetisnull(result, row, static_cast<int>(column)) == 0) {
                got[column] = pq.PQgetvalue(result, row, static_cast<int>(column));
            }
        }
    }
    pq.PQclear(result);
    CloseDatabase(database);
    return true;
}
