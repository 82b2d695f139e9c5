/*
 * Loads the PostgreSQL client library at run time and fills a Libpq table with its entry points,
 * looked up by name. LoadLibpq opens the shared library and then resolves each call through Find,
 * one after another. A load failure or the first missing symbol prints one red line and makes it
 * return false.
 */
#include "records/libpq.h"

#include "common/console.h"
#include "platform/libraries.h"
#include "records/run_log.h"

#include <string>

namespace {

// Casts the symbol's address to the entry's own pointer type, so each Libpq field keeps its
// declared signature. On a miss the entry is left null, a red line names the symbol, and it
// returns false.
template <typename Entry> bool Find(platform::SharedLibrary library, const char* name, Entry& entry) {
    entry = reinterpret_cast<Entry>(platform::FindSharedSymbol(library, name));
    if (entry == nullptr) {
        console::RedErr("Can't find %s in the database library %s (%s): nothing was done\n", name,
                        platform::libpqLibraryName, runLogVariable);
        return false;
    }
    return true;
}

} // namespace

bool LoadLibpq(Libpq& pq) {
    std::string reason;
    platform::SharedLibrary library = platform::LoadSharedLibrary(platform::libpqLibraryName, reason);
    if (library == nullptr) {
        console::RedErr("Can't load the database library %s (%s): %s: nothing was done\n",
                        platform::libpqLibraryName, runLogVariable, console::Printable(reason).c_str());
        return false;
    }
    // The && chain stops at the first missing call, so at most one red line is printed and later
    // entries are never looked up.
    return Find(library, "PQconnectStartParams", pq.PQconnectStartParams) &&
           Find(library, "PQconnectPoll", pq.PQconnectPoll) && Find(library, "PQstatus", pq.PQstatus) &&
           Find(library, "PQsocket", pq.PQsocket) && Find(library, "PQerrorMessage", pq.PQerrorMessage) &&
           Find(library, "PQhost", pq.PQhost) && Find(library, "PQfinish", pq.PQfinish) &&
           Find(library, "PQsetNoticeProcessor", pq.PQsetNoticeProcessor) &&
           Find(library, "PQsendQueryParams", pq.PQsendQueryParams) &&
           Find(library, "PQconsumeInput", pq.PQconsumeInput) && Find(library, "PQisBusy", pq.PQisBusy) &&
           Find(library, "PQgetResult", pq.PQgetResult) &&
           Find(library, "PQresultStatus", pq.PQresultStatus) &&
           Find(library, "PQresultErrorMessage", pq.PQresultErrorMessage) &&
           Find(library, "PQresultErrorField", pq.PQresultErrorField) &&
           Find(library, "PQntuples", pq.PQntuples) && Find(library, "PQgetvalue", pq.PQgetvalue) &&
           Find(library, "PQgetisnull", pq.PQgetisnull) && Find(library, "PQclear", pq.PQclear) &&
           Find(library, "PQconninfoParse", pq.PQconninfoParse) &&
           Find(library, "PQconninfoFree", pq.PQconninfoFree) && Find(library, "PQfreemem", pq.PQfreemem);
}
