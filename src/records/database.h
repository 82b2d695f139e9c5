// The per-part record in a PostgreSQL table, when KORV47XX_LOG is a connection URI.
#pragma once

#include "records/libpq.h"
#include "records/run_row.h"

#include <chrono>
#include <string>
#include <vector>

struct Database {
    Libpq pq{};
    PgConn* connection = nullptr;
    std::string uri; // as KORV47XX_LOG gives it
    // Every wait gives way to an interruption noted after this count (platform::InterruptionCount).
    unsigned interruptionsSeen = 0;
    std::string lastState; // the SQLSTATE of the last statement the server refused
    // No wait goes past it: for a caller that cannot wait as long as a run may.
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
};

// The server ends a statement that has run this long (statement_timeout); the connection is given as
// long unless PGCONNECT_TIMEOUT says otherwise.
inline constexpr unsigned statementSeconds = 10;

// Whether the log's variable names a database: "postgresql://..." or "postgres://...", as libpq reads it.
bool IsDatabaseUri(const std::string& text);

// The URI as every message shows it: what may hold a password as ****: the user part after its
// first ":" (up to the last "@" before the parameters, whatever "@" or "/" the password holds), and
// the value of every parameter whose name ends in "password".
std::string MaskedUri(const std::string& uri);

// Why libpq would read the URI otherwise than its writer meant: its user part holds a raw "@" or "/"
// (libpq ends the user part at the first of them, and takes the password's tail for a host name).
// Empty when it reads as written.
std::string MisreadUri(const std::string& uri);

// A message of libpq or the server as one printable line: line ends and the blanks around them made
// one blank, any password of the URI masked, control characters escaped.
std::string OneLine(const std::string& message, const std::string& uri);

// "<masked URI> (KORV47XX_LOG) at <host>", how messages name the database.
std::string DatabasePlace(const Database& database);

// Ready; Away: the server could not be reached (refused, no answer in time, gone), the message in
// `away` and nothing printed; Refused: it can't be used as configured (password, database, grant,
// the table), the red line printed.
enum class Open { Ready, Away, Refused };

// Loads libpq, connects, and makes sure the table is there (created when missing, its missing columns
// added when this user owns it) and takes this user's rows.
Open OpenDatabase(Database& database, std::string& away);

enum class Insert { Done, Refused, Rejected, Unreachable, TimedOut, Interrupted };

// Inserts the row; a row of the same run id already there stays as it was, and this is Done as well.
// Refused: the server refused the row (for now: a grant, a full disk); Rejected: for good (its data or
// a constraint); Unreachable: the connection is gone; TimedOut: no answer in
// time; Interrupted: an interruption came first (the connection is then of no further use). `why`:
// the message.
Insert InsertRow(Database& database, const RunRow& row, std::string& why);

// Connects once more, after the connection was lost. False with the message in `why`.
bool Reconnect(Database& database, std::string& why);

void CloseDatabase(Database& database);

// The most rows LastStationRows reads.
inline constexpr size_t lastRowsMax = 1000;

// The last `count` rows (at most lastRowsMax) of runs at `station`, newest first, time_utc as the runs
// write it; none when there is no table yet. Connects, reads and closes, nothing printed; the table is
// never made or changed. False with the message, one printable line, in `why` (a server away too).
bool LastStationRows(Database& database, const std::string& station, size_t count, std::vector<RunRow>& rows,
                     std::string& why);
