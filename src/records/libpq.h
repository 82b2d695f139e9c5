// The PostgreSQL client library, loaded when a run logs to a database: the few calls the records use,
// by our own declarations of them, resolved at run time as the bridge libraries are.
#pragma once

// libpq's own handles; only pointers to them are ever held.
struct PgConn;
struct PgResult;
struct PgConninfoOption;

// ConnStatusType's CONNECTION_OK and CONNECTION_BAD, ExecStatusType's PGRES_COMMAND_OK and
// PGRES_TUPLES_OK, PostgresPollingStatusType's PGRES_POLLING_FAILED, _READING, _WRITING and _OK.
inline constexpr int pqConnectionOk = 0;
inline constexpr int pqConnectionBad = 1;
// ConnStatusType's CONNECTION_AWAITING_RESPONSE and CONNECTION_NEEDED: every status from the first on,
// the second aside, comes once the server has our first message.
inline constexpr int pqConnectionAwaitingResponse = 4;
inline constexpr int pqConnectionNeeded = 8;
inline constexpr int pqCommandOk = 1;
inline constexpr int pqTuplesOk = 2;
inline constexpr int pqPollingFailed = 0;
inline constexpr int pqPollingReading = 1;
inline constexpr int pqPollingWriting = 2;
inline constexpr int pqPollingOk = 3;
inline constexpr int pqSqlState = 'C';

// Only the asynchronous calls: every wait is ours, on the connection's socket, with a deadline and
// giving way to an interruption.
struct Libpq {
    PgConn* (*PQconnectStartParams)(const char* const* keywords, const char* const* values, int expandDbname);
    int (*PQconnectPoll)(PgConn* connection);
    int (*PQstatus)(const PgConn* connection);
    int (*PQsocket)(const PgConn* connection);
    char* (*PQerrorMessage)(const PgConn* connection);
    char* (*PQhost)(const PgConn* connection);
    void (*PQfinish)(PgConn* connection);
    // The server's notices ("already exists, skipping") would otherwise go to standard error.
    using NoticeProcessor = void (*)(void* argument, const char* message);
    NoticeProcessor (*PQsetNoticeProcessor)(PgConn* connection, NoticeProcessor processor, void* argument);
    // Parameters always as text (no types, lengths or formats given), results as text. 1 when sent.
    int (*PQsendQueryParams)(PgConn* connection, const char* command, int count, const unsigned* types,
                             const char* const* values, const int* lengths, const int* formats,
                             int resultFormat);
    int (*PQconsumeInput)(PgConn* connection);
    int (*PQisBusy)(PgConn* connection);
    PgResult* (*PQgetResult)(PgConn* connection);
    int (*PQresultStatus)(const PgResult* result);
    char* (*PQresultErrorMessage)(const PgResult* result);
    // The SQLSTATE by the field code 'C' (PG_DIAG_SQLSTATE).
    char* (*PQresultErrorField)(const PgResult* result, int field);
    int (*PQntuples)(const PgResult* result);
    char* (*PQgetvalue)(const PgResult* result, int row, int column);
    int (*PQgetisnull)(const PgResult* result, int row, int column);
    void (*PQclear)(PgResult* result);
    // A URI libpq cannot read is the user's to correct, not a server out of reach: parsed first. Null
    // with the message in `error` (freed with PQfreemem).
    PgConninfoOption* (*PQconninfoParse)(const char* conninfo, char** error);
    void (*PQconninfoFree)(PgConninfoOption* options);
    void (*PQfreemem)(void* pointer);
};

// Loads the library and finds every call. False when the library or a call is missing: one red line
// naming it (the run then does nothing).
bool LoadLibpq(Libpq& pq);
