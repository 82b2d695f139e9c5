// What the operator reads of a run that did not pass: a sentence with what to do next, chosen by how the
// run ended as its channel told (the record's outcome), never by the tool's words, which the page keeps
// beside it as the detail.
#pragma once

#include <string>

namespace station {

struct RunEnding {
    bool started = true;   // the tool ran at all
    bool stopped = false;  // the operator or the console's end stopped it
    bool timedOut = false; // the time limit stopped it
    std::string outcome;   // the record's outcome; empty when the run never said how it ended
    bool wrote = false;    // part of the file was written
};

// Empty for a run that passed (outcome "ok" and not stopped).
std::string OperatorSentence(const RunEnding& ending);

} // namespace station
