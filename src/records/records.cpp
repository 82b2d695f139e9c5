#include "records/records.h"

#include "common/console.h"
#include "platform/platform.h"
#include "records/spool.h"

#include <cstdio>
#include <filesystem>

namespace {

// The rows earlier runs kept go in before this run's. A row the server refuses stays kept (and is
// named); the database gone meanwhile is as if it was never reached.
bool InsertKeptRows(Database& database) {
    size_t inserted = 0;
    for (const std::filesystem::path& path : KeptRowFiles()) {
        RunRow row;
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
        switch (InsertRow(database, row, why)) {
        case Insert::Done:
            RemoveKeptRow(path);
            ++inserted;
            break;
        case Insert::Refused:
            console::RedErr("The database %s refused the kept record %s: %s: it stays where it is\n",
                            DatabasePlace(database).c_str(), console::PrintablePath(path).c_str(),
                            OneLine(why, database.uri).c_str());
            break;
        case Insert::Unreachable:
        case Insert::TimedOut:
        case Insert::Interrupted:
            console::RedErr("Can't reach the database %s: %s: nothing was done\n",
                            DatabasePlace(database).c_str(), OneLine(why, database.uri).c_str());
            return false;
        }
    }
    if (inserted > 0) {
        console::Normal();
        std::printf("%zu record%s kept while the database was away %s now in it\n", inserted,
                    inserted == 1 ? "" : "s", inserted == 1 ? "is" : "are");
    }
    return true;
}

int FinishDatabase(Records& records, const RunRow& row, int status) {
    Database& database = records.database;
    // A run that already stopped for an interruption still writes its record; another one ends the
    // wait, and the row is kept.
    database.interruptionsSeen = platform::InterruptionCount();
    std::string why;
    Insert done = InsertRow(database, row, why);
    // A server restarted during the run has dropped the connection, and takes the row on a new one.
    if (done == Insert::Unreachable && Reconnect(database, why)) {
        done = InsertRow(database, row, why);
    }
    const std::string place = DatabasePlace(database);
    CloseDatabase(database);
    if (done == Insert::Done) {
        return status;
    }
    if (platform::InterruptionCount() != database.interruptionsSeen) {
        status = platform::InterruptedStatus();
    }
    const std::string reason = OneLine(why, database.uri);
    std::filesystem::path kept;
    std::string keepWhy;
    if (KeepRow(row, kept, keepWhy)) {
        console::RedErr("The database %s did not take this run's record (%s): kept in %s for the next run\n",
                        place.c_str(), reason.c_str(), console::PrintablePath(kept).c_str());
        return status;
    }
    console::RedErr(
        "The database %s did not take this run's record (%s), and it can't be kept (%s): this run is "
        "not in it\n",
        place.c_str(), reason.c_str(), console::Printable(keepWhy).c_str());
    return 1;
}

} // namespace

int OpenRecords(Records& records, const RunSettings& settings) {
    records.identity.partSerial = settings.partSerial;
    const std::string& log = settings.runLog;
    if (!IsDatabaseUri(log)) {
        return OpenRunLog(records.csv, settings);
    }
    records.database.uri = log;
    records.database.interruptionsSeen = platform::InterruptionCount();
    std::filesystem::path spool;
    std::string why;
    if (!CheckSpool(spool, why)) {
        console::RedErr("Can't use the spool folder %s of the database %s (%s): %s: nothing was done\n",
                        console::PrintablePath(spool).c_str(), console::Printable(MaskedUri(log)).c_str(),
                        runLogVariable, console::Printable(why).c_str());
        return 0;
    }
    records.identity.runId = NewRunId();
    records.identity.station = platform::ComputerName();
    if (records.identity.runId.empty()) {
        console::RedErr("Can't make this run's id for the database %s (%s): nothing was done\n",
                        console::Printable(MaskedUri(log)).c_str(), runLogVariable);
        return 0;
    }
    if (!OpenDatabase(records.database) || !InsertKeptRows(records.database)) {
        CloseDatabase(records.database);
        return 0;
    }
    return 1;
}

int FinishRecords(Records& records, const std::string& commandLine, const char* cfgFileName,
                  const RunRecord& record, int status) {
    if (records.database.uri.empty()) {
        return FinishRunLog(records.csv, commandLine, cfgFileName, record, status,
                            records.identity.partSerial);
    }
    const RunRow row =
        MakeRunRow(records.identity, platform::UtcTimestamp(), commandLine, cfgFileName, record, status);
    return FinishDatabase(records, row, status);
}
