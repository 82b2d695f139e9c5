/*
 * Turns the way a run ended into the sentence the operator reads. A run that never started, timed
 * out or was stopped is judged before its record's outcome is looked at, so a stop outweighs any
 * outcome the record holds. Known outcomes come from a fixed table, and an unknown one is judged
 * by whether any of the file was written.
 */
#include "station/operator_words.h"

namespace station {

namespace {

// The record's outcomes; "error" is told apart by whether the chip was written to.
struct Advice {
    const char* outcome;
    const char* sentence;
};
// Matched by exact text, and the first entry that matches wins.
constexpr Advice byOutcome[] = {
    {"mismatch", "The chip does not hold the golden file. Press Program to program it again; if it fails "
                 "again, set the part aside and call engineering."},
    {"no-chip", "No chip answered: re-seat the part, then press Program."},
    {"no-bridge", "The board did not answer: check its USB cable, then press Program. Call engineering if "
                  "it stays."},
    {"refused", "The run was refused before the part was touched: call engineering."},
    {"cancelled", "The run was cancelled: the part is not programmed. Press Program to program it."},
    {"interrupted", "The run was interrupted: the part is not programmed. Press Program to program it."},
};

} // namespace

std::string OperatorSentence(const RunEnding& ending) {
    if (!ending.started) {
        return "The console could not run the tool: call engineering.";
    }
    if (ending.timedOut) {
        return "The run took too long and was stopped: re-seat the part and press Program. Call engineering "
               "if it happens again.";
    }
    if (ending.stopped) {
        return "Stopped: the part is not programmed. Press Program to program it.";
    }
    // Empty means a pass, but only when no failure to start, time limit or stop was found first.
    if (ending.outcome == "ok") {
        return "";
    }
    // An empty outcome would match no table entry, so it gets its own sentence.
    if (ending.outcome.empty()) {
        return "The run ended without a result: press Program to program the part again. Call engineering "
               "if it happens again.";
    }
    for (const Advice& advice : byOutcome) {
        if (ending.outcome == advice.outcome) {
            return advice.sentence;
        }
    }
    // Any outcome not in the table, "error" among them: once writing has begun, the chip holds
    // part of the file.
    if (ending.wrote) {
        return "Programming stopped part-way: the chip holds part of the file. Press Program to program it "
               "again; call engineering if it fails again.";
    }
    return "The run failed: call engineering, with the detail below.";
}

} // namespace station
