// The per-part record in a PostgreSQL table, when KORV47XX_LOG is a connection URI.
#pragma once

#include "records/libpq.h"
#include "records/run_row.h"

#include <string>

struct Database {
    Libpq pq{};
    PgConn* connection = nullptr;
    std::string uri; // as KORV47XX_LOG gives it
};

// Whether the log's variable names a database: "postgresql://..." or "postgres://...", as libpq reads it.
bool IsDatabaseUri(const std::string& text);

// The URI as every message shows it: a password in its user part or in a password parameter as ****.
std::string MaskedUri(const std::string& uri);

// A message of libpq or the server as one printable line: line ends and the blanks around them made
// one blank, any password of the URI masked, control characters escaped.
std::string OneLine(const std::string& message, const std::string& uri);

// "<masked URI> (KORV47XX_LOG) at <host>", how messages name the database.
std::string DatabasePlace(const Database& database);

// Loads libpq, connects, and makes sure the table is there (created when missing) and takes this
// user's rows. False: the red line is printed, nothing else is to be done.
bool OpenDatabase(Database& database);

enum class Insert { Done, Refused, Unreachable };

// Inserts the row; a row of the same run id already there stays as it was, and this is Done as well.
// Refused: the server refused the row; Unreachable: the connection is gone. `why`: the message.
Insert InsertRow(Database& database, const RunRow& row, std::string& why);

// Connects once more, after the connection was lost. False with the message in `why`.
bool Reconnect(Database& database, std::string& why);

void CloseDatabase(Database& database);
