// Where each run's record goes: KORV47XX_LOG names a CSV file, or a PostgreSQL database by its URI;
// unset, nowhere. Opened before the chip is touched, written once when the run ends.
#pragma once

#include "records/database.h"
#include "records/run_log.h"
#include "records/run_record.h"

#include <cstdint>
#include <string>

// Where this run's record went: a run whose database is out of reach keeps it in the spool.
enum class RecordStore { None, File, Database, Spool };

// "none", "file", "database", "spool", as the run's channel tells it.
const char* RecordStoreWord(RecordStore store);

struct Records {
    RunLog csv;
    Database database; // in use when its URI is set
    RunIdentity identity;
    bool away = false; // the database was out of reach when the run began: the record goes to the spool
    RecordStore store = RecordStore::None;
    size_t waiting = 0; // rows still in the spool once the run is done
    // When `waiting` was counted (platform::MonotonicNanoseconds): of runs that end together, the count
    // taken last holds every row kept or inserted before it.
    uint64_t countedAt = 0;
};

// Opens the log or the database (inserting first the rows earlier runs kept), and reads the part's
// serial and the station. 1 = ready, or no record asked for; 0 = the record cannot be written (the
// red line is printed): the run must not go on. A database out of reach is no reason to stop when the
// record can be kept in the spool: one line says so.
int OpenRecords(Records& records, const RunSettings& settings);

// Writes the run's record. A row the database no longer takes is kept for the next run and the run
// ends with its own status. Returns the run's exit status: `status` (that of `facts`), or 1 when the
// record could be neither written nor kept (the red line is printed).
int FinishRecords(Records& records, const RunFacts& facts, const RunRecord& record);
