#include "records/database.h"

#include "common/console.h"
#include "records/run_log.h"

#include <cstdlib>
#include <vector>

namespace {

const char* const uriPrefixes[] = {"postgresql://", "postgres://"};

const char* const checkTable = "SELECT has_table_privilege(to_regclass('korv47xx_runs'), 'INSERT')";

// Several stations may find the table missing at once; CREATE TABLE IF NOT EXISTS alone is no
// guard against that (both create, one fails on the catalogue's unique index), so one at a time.
const char* const createTable[] = {
    "BEGIN",
    "SELECT pg_advisory_xact_lock(1263489622)", // the key: "KORV" in ASCII
    "CREATE TABLE IF NOT EXISTS korv47xx_runs ("
    " run_id uuid PRIMARY KEY,"
    " time_utc timestamptz NOT NULL,"
    " station text,"
    " command_line text NOT NULL,"
    " bridge_serial text,"
    " chip_model text,"
    " slave_address integer,"
    " cfg_file text,"
    " file_crc integer,"
    " chip_crc integer,"
    " exit_status integer NOT NULL,"
    " outcome text NOT NULL,"
    " part_serial text)",
    "CREATE INDEX IF NOT EXISTS korv47xx_runs_time_utc ON korv47xx_runs (time_utc)",
    "CREATE INDEX IF NOT EXISTS korv47xx_runs_part_serial ON korv47xx_runs (part_serial)",
    "COMMIT",
};

const char* const insertRow =
    "INSERT INTO korv47xx_runs (run_id, time_utc, station, command_line, bridge_serial, chip_model,"
    " slave_address, cfg_file, file_crc, chip_crc, exit_status, outcome, part_serial)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) ON CONFLICT (run_id) DO NOTHING";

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

// Where the URI holds a password: after the user name's ":" (libpq takes what comes before the
// first "@" or "/" as user and password), and as the value of every "password" parameter.
std::vector<Span> PasswordSpans(const std::string& uri) {
    std::vector<Span> spans;
    const size_t start = PrefixLength(uri);
    const size_t stop = uri.find_first_of("@/", start);
    if (stop != std::string::npos && uri[stop] == '@') {
        const size_t colon = uri.find(':', start);
        if (colon < stop) {
            spans.push_back({colon + 1, stop});
        }
    }
    size_t parameter = uri.find('?', start);
    while (parameter != std::string::npos) {
        const size_t begin = parameter + 1;
        const size_t end = std::min(uri.find('&', begin), uri.size());
        const size_t equals = uri.find('=', begin);
        if (equals < end && PercentDecoded(uri.substr(begin, equals - begin)) == "password") {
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

// Runs one statement, its parameters as text. The result when the statement succeeded (to be
// cleared by the caller), else null and the message in `why`.
PgResult* Run(Database& database, const char* statement, int count, const char* const* values,
              std::string& why) {
    const Libpq& pq = database.pq;
    PgResult* result =
        pq.PQexecParams(database.connection, statement, count, nullptr, values, nullptr, nullptr, 0);
    const int status = result != nullptr ? pq.PQresultStatus(result) : -1;
    if (status == pqCommandOk || status == pqTuplesOk) {
        return result;
    }
    why = result != nullptr ? pq.PQresultErrorMessage(result) : pq.PQerrorMessage(database.connection);
    if (why.empty()) {
        why = pq.PQerrorMessage(database.connection);
    }
    if (result != nullptr) {
        pq.PQclear(result);
    }
    return nullptr;
}

void IgnoreNotice(void*, const char*) {}

bool Connect(Database& database, std::string& why) {
    const Libpq& pq = database.pq;
    // Our texts are UTF-8 whatever the server's or the system's default; without a timeout, libpq
    // waits as long as the system does for a host that never answers. The URI comes last: what it
    // sets wins, and PGCONNECT_TIMEOUT where it is set.
    std::vector<const char*> keywords = {"fallback_application_name", "client_encoding"};
    std::vector<const char*> values = {"korv47xx", "UTF8"};
    const char* timeout = std::getenv("PGCONNECT_TIMEOUT");
    if (timeout == nullptr || timeout[0] == '\0') {
        keywords.push_back("connect_timeout");
        values.push_back("10");
    }
    keywords.push_back("dbname");
    values.push_back(database.uri.c_str());
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    database.connection = pq.PQconnectdbParams(keywords.data(), values.data(), 1);
    if (database.connection == nullptr) {
        why = "out of memory";
        return false;
    }
    if (pq.PQstatus(database.connection) != pqConnectionOk) {
        why = pq.PQerrorMessage(database.connection);
        return false;
    }
    pq.PQsetNoticeProcessor(database.connection, IgnoreNotice, nullptr);
    return true;
}

// The table's answer to "may this user insert rows": "t", "f", or null when there is no table.
bool CheckTable(Database& database, std::string& answer, std::string& why) {
    PgResult* result = Run(database, checkTable, 0, nullptr, why);
    if (result == nullptr) {
        return false;
    }
    const char* value = ResultValue(database, result);
    answer = value != nullptr ? value : "";
    database.pq.PQclear(result);
    return true;
}

bool CreateTable(Database& database, std::string& why) {
    for (const char* statement : createTable) {
        PgResult* result = Run(database, statement, 0, nullptr, why);
        if (result == nullptr) {
            return false;
        }
        database.pq.PQclear(result);
    }
    return true;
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

bool OpenDatabase(Database& database) {
    if (!LoadLibpq(database.pq)) {
        return false;
    }
    std::string why;
    if (!Connect(database, why)) {
        console::RedErr("Can't reach the database %s: %s: nothing was done\n",
                        DatabasePlace(database).c_str(), OneLine(why, database.uri).c_str());
        CloseDatabase(database);
        return false;
    }
    std::string mayInsert;
    if (!CheckTable(database, mayInsert, why) ||
        (mayInsert.empty() && !(CreateTable(database, why) && CheckTable(database, mayInsert, why)))) {
        RefuseTable(database, why);
        CloseDatabase(database);
        return false;
    }
    if (mayInsert != "t") {
        RefuseTable(database, "this user may not insert rows (no INSERT grant)");
        CloseDatabase(database);
        return false;
    }
    return true;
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
    PgResult* result = Run(database, insertRow, static_cast<int>(runColumnCount), values, why);
    if (result != nullptr) {
        database.pq.PQclear(result);
        return Insert::Done;
    }
    return database.pq.PQstatus(database.connection) == pqConnectionOk ? Insert::Refused
                                                                       : Insert::Unreachable;
}

bool Reconnect(Database& database, std::string& why) {
    CloseDatabase(database);
    return Connect(database, why);
}

void CloseDatabase(Database& database) {
    if (database.connection != nullptr) {
        database.pq.PQfinish(database.connection);
        database.connection = nullptr;
    }
}
