/*
 * Sends each run's record either to the CSV run log or to a database, with a local spool as the
 * fallback when the database is out of reach. OpenRecords chooses between them from the run-log
 * setting. For a database, it checks the spool folder, makes the run id and opens the connection,
 * then first inserts the rows earlier runs kept. When the database can't be reached, GoOnAway
 * closes it and marks the run away. FinishRecords builds the row and hands it to FinishRunLog or
 * FinishDatabase, which set `store`; it then stamps `countedAt` and counts the rows still spooled.
 * `database.interruptionsSeen` holds the interruption count from before a database wait, so each
 * step can tell whether the user interrupted during that wait.
 */
#include "records/records.h"

#include "common/console.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "records/spool.h"

#include <cstdio>
#include <filesystem>

namespace {

// The rows earlier runs kept go in before this run's. A row the server refuses for now stays kept, one
// it refuses for good is set aside (each named). False with the message when the database went away
// meanwhile.
bool InsertKeptRows(Database& database, std::string& away) {
    // Counts only the rows the server took, so the closing line reports just those and stays
    // silent when none went in.
    size_t inserted = 0;
    // The kept files come sorted by name, and an unusable spool folder gives none, so the loop
    // then does nothing.
    for (const std::filesystem::path& path : KeptRowFiles()) {
        RunRow row;
        // A file that isn't the user's own regular file, is too big or doesn't parse is left in
        // place, and the loop moves on to the next one.
        if (!ReadKeptRow(path, row)) {
            std::error_code error;
            // Another run inserted and removed it meanwhile.
            if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
                console::RedErr("Can't read the kept record %s: it stays where it is\n",
                                console::PrintablePath(path).c_str());
            }
            continue;
        }
        std::string why;
        std::filesystem::path aside;
        std::string asideWhy;
        switch (InsertRow(database, row, why)) {
        case Insert::Done:
            // The file is removed only once the server has taken the row, so a run that stops
            // before this point leaves it for the next run.
            RemoveKeptRow(path);
            ++inserted;
            break;
        case Insert::Refused:
            console::RedErr("The database %s refused the kept record %s: %s: it stays where it is\n",
                            DatabasePlace(database).c_str(), console::PrintablePath(path).c_str(),
                            OneLine(why, database.uri).c_str());
            break;
        case Insert::Rejected:
            // A failed move leaves the file in the spool, so the next open lists it and tries it
            // again.
            if (SetRowAside(path, aside, asideWhy)) {
                console::RedErr("The database %s refuses the kept record %s for good: %s: set aside in %s\n",
                                DatabasePlace(database).c_str(), console::PrintablePath(path).c_str(),
                                OneLine(why, database.uri).c_str(), console::PrintablePath(aside).c_str());
            } else {
                console::RedErr("The database %s refuses the kept record %s for good: %s: it can't be set "
                                "aside (%s) and stays where it is\n",
                                DatabasePlace(database).c_str(), console::PrintablePath(path).c_str(),
                                OneLine(why, database.uri).c_str(), console::Printable(asideWhy).c_str());
            }
            break;
        // Each of these means the connection is lost: the rows not yet tried stay in the spool,
        // and rows already inserted have had their files removed.
        case Insert::Unreachable:
        case Insert::TimedOut:
        case Insert::Interrupted:
            // The reason goes back to OpenRecords, which passes it to GoOnAway for its one-line
            // message.
            away = OneLine(why, database.uri);
            return false;
        }
    }
    // For example, 1 gives "1 record ... is now in it" and 3 gives "3 records ... are now in it".
    if (inserted > 0) {
        console::Normal();
        std::printf("%zu record%s kept while the database was away %s now in it\n", inserted,
                    inserted == 1 ? "" : "s", inserted == 1 ? "is" : "are");
    }
    return true;
}

// The run goes on without its database when the spool can keep its record; one line says so.
int GoOnAway(Records& records, const std::string& why) {
    // Returns 1 when the run may go on with its record headed for the spool, and 0 when it must
    // stop.
    Database& database = records.database;
    // The connection is closed before any return, so an away run never holds it open.
    CloseDatabase(database);
    // A count that changed since the stored baseline means the user interrupted during the
    // database wait, and the run stops without a message.
    if (platform::InterruptionCount() != database.interruptionsSeen) {
        return 0;
    }
    // Without a data folder, KeepRow could never keep the record at the end, so the run stops now
    // instead of losing it later.
    if (platform::UserDataFolder().empty()) {
        console::RedErr("Can't reach the database %s: %s, and there is no per-user data folder to keep the "
                        "record in: nothing was done\n",
                        DatabasePlace(database).c_str(), why.c_str());
        return 0;
    }
    // FinishDatabase sees this and skips the insert, going straight to the spool.
    records.away = true;
    console::Normal();
    std::fprintf(stderr,
                 "The database %s is out of reach (%s): this run's record is kept on this computer until a "
                 "run reaches it\n",
                 DatabasePlace(database).c_str(), why.c_str());
    return 1;
}

// Tries the insert (unless the run is away), closes the database, and keeps the row in the spool
// whenever the server didn't take it.
int FinishDatabase(Records& records, const RunRow& row, int status) {
    Database& database = records.database;
    // A run that already stopped for an interruption still writes its record; another one ends the
    // wait, and the row is kept.
    database.interruptionsSeen = platform::InterruptionCount();
    std::string why;
    // The default makes an away run follow the same keep path as an unreachable server.
    Insert done = Insert::Unreachable;
    if (!records.away) {
        done = InsertRow(database, row, why);
        // A server restarted during the run has dropped the connection, and takes the row on a new one.
        if (done == Insert::Unreachable && Reconnect(database, why)) {
            done = InsertRow(database, row, why);
        }
    }
    // Read before CloseDatabase, so every message below names the database.
    const std::string place = DatabasePlace(database);
    CloseDatabase(database);
    if (done == Insert::Done) {
        records.store = RecordStore::Database;
        return status;
    }
    // An interruption during the wait turns the status into the interrupted one, and the row is
    // still kept below.
    if (platform::InterruptionCount() != database.interruptionsSeen) {
        status = platform::InterruptedStatus();
    }
    const std::string reason = OneLine(why, database.uri);
    std::filesystem::path kept;
    std::string keepWhy;
    // A row that can be neither inserted nor kept makes the run exit with 1, whatever its own
    // status was.
    if (!KeepRow(row, kept, keepWhy)) {
        console::RedErr("The database %s did not take this run's record%s%s%s, and it can't be kept (%s): "
                        "this run is not in it\n",
                        place.c_str(), reason.empty() ? "" : " (", reason.c_str(), reason.empty() ? "" : ")",
                        console::Printable(keepWhy).c_str());
        return 1;
    }
    // Set to Spool even when the row is then set aside, since it was written there first.
    records.store = RecordStore::Spool;
    std::filesystem::path aside;
    // A row refused for good moves to the rejected folder and the run exits with 1. If that move
    // fails, the row stays spooled and the message below reports it as kept.
    if (done == Insert::Rejected && SetRowAside(kept, aside, keepWhy)) {
        console::RedErr("The database %s refuses this run's record for good (%s): set aside in %s\n",
                        place.c_str(), reason.c_str(), console::PrintablePath(aside).c_str());
        return 1;
    }
    // Said once already, when the run began.
    if (!records.away) {
        console::RedErr("The database %s did not take this run's record (%s): kept in %s for the next run\n",
                        place.c_str(), reason.c_str(), console::PrintablePath(kept).c_str());
    }
    return status;
}

} // namespace

// None, and any value outside the listed cases, both give "none".
const char* RecordStoreWord(RecordStore store) {
    switch (store) {
    case RecordStore::File:
        return "file";
    case RecordStore::Database:
        return "database";
    case RecordStore::Spool:
        return "spool";
    case RecordStore::None:
        break;
    }
    return "none";
}

int OpenRecords(Records& records, const RunSettings& settings) {
    records.identity.partSerial = settings.partSerial;
    records.identity.station = settings.station;
    const std::string& log = settings.runLog;
    // Any value that isn't a database URI, an empty one included, goes to the CSV log; OpenRunLog
    // returns 1 for no log.
    if (!IsDatabaseUri(log)) {
        return OpenRunLog(records.csv, settings);
    }
    records.database.uri = log;
    // The baseline GoOnAway compares against, to tell an interruption during the open from none.
    records.database.interruptionsSeen = platform::InterruptionCount();
    std::filesystem::path spool;
    std::string why;
    // CheckSpool passes when there is no data folder at all; GoOnAway catches that case only if
    // the database turns out to be away.
    if (!CheckSpool(spool, why)) {
        console::RedErr("Can't use the spool folder %s of the database %s (%s): %s: nothing was done\n",
                        console::PrintablePath(spool).c_str(), console::Printable(MaskedUri(log)).c_str(),
                        runLogVariable, console::Printable(why).c_str());
        return 0;
    }
    // The id becomes the row's run_id and the spool file's name, so without it the row can be
    // neither inserted nor kept.
    records.identity.runId = NewRunId();
    if (records.identity.runId.empty()) {
        console::RedErr("Can't make this run's id for the database %s (%s): nothing was done\n",
                        console::Printable(MaskedUri(log)).c_str(), runLogVariable);
        return 0;
    }
    std::string away;
    switch (OpenDatabase(records.database, away)) {
    case Open::Ready:
        break;
    case Open::Away:
        return GoOnAway(records, away);
    case Open::Refused:
        return 0;
    }
    // Losing the database while kept rows are going in makes this run go on away, just as a failed
    // open does.
    if (!InsertKeptRows(records.database, away)) {
        return GoOnAway(records, away);
    }
    return 1;
}

int FinishRecords(Records& records, const RunFacts& facts, const RunRecord& record) {
    const RunRow row = MakeRunRow(records.identity, facts, record);
    // An empty URI means the CSV log, or no record at all.
    if (records.database.uri.empty()) {
        const int status = FinishRunLog(records.csv, row, facts.status);
        records.countedAt = platform::MonotonicNanoseconds();
        // No log name means nothing was written, hence None.
        records.store = records.csv.name.empty() ? RecordStore::None : RecordStore::File;
        return status;
    }
    const int status = FinishDatabase(records, row, facts.status);
    // Before the listing: whatever changed before the stamp is in the count.
    records.countedAt = platform::MonotonicNanoseconds();
    // Lists only `.row` files directly in the spool, so this run's own kept row is counted and
    // rows set aside are not.
    records.waiting = KeptRowFiles().size();
    return status;
}
