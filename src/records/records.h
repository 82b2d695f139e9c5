// Where each run's record goes: KORV47XX_LOG names a CSV file, or a PostgreSQL database by its URI;
// unset, nowhere. Opened before the chip is touched, written once when the run ends.
#pragma once

#include "records/database.h"
#include "records/run_log.h"
#include "records/run_record.h"

#include <string>

struct Records {
    RunLog csv;
    Database database;    // in use when its URI is set
    RunIdentity identity; // the run id and station only for the database
};

// Opens the log or the database (inserting first the rows earlier runs kept), and reads the part's
// serial (KORV47XX_PART). 1 = ready, or no record asked for; 0 = the record cannot be written (the
// red line is printed): the run must not go on.
int OpenRecords(Records& records, const RunSettings& settings);

// Writes the run's record. A row the database no longer takes is kept for the next run and the run
// ends with its own status. Returns the run's exit status: `status`, or 1 when the record could be
// neither written nor kept (the red line is printed).
int FinishRecords(Records& records, const std::string& commandLine, const char* cfgFileName,
                  const RunRecord& record, int status);
