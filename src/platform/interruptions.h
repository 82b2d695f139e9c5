// Ctrl-C and its kin, noted rather than obeyed at once.
#pragma once

namespace platform {

// Interruptions: Ctrl-C, SIGINT, SIGTERM and SIGHUP (Windows: the console's Ctrl-C, Ctrl-Break and its
// closing) are noted instead of ending the process, so that a command can finish the EEPROM write
// sequence in progress and stop before its next step. A signal the process was started with ignored
// (nohup) stays ignored. Without restarting: a question that waits for its answer reads end of input.
// Windows: the stop event a console gave the run (stopEventVariable) is watched too, and noted as a
// Ctrl-C when it is set.
void CatchInterruptions();
// True once an interruption was noted.
bool InterruptRequested();
// Notes an interruption by its C signal number, as the handlers do; 0 forgets it (tests).
void NoteInterruption(int signal);
// The exit status of a run that stopped for the interruption noted: 128 + the signal on Linux (130 for
// SIGINT, 143 for SIGTERM), 1 on Windows.
int InterruptedStatus();
// How many interruptions were noted so far: a wait that must give way only to a new one (the record of
// a run that already stopped for one is still written) compares against the count it started with.
unsigned InterruptionCount();

// Windows: the handle, in decimal, of an event the console's run inherits; set, the run stops as at a
// Ctrl-C. Ctrl-Break reaches a run only through a console both share, which a console started from a
// pipe (or under wine) does not give it. The console sets it for each run; nobody else should.
inline constexpr const char* stopEventVariable = "KORV47XX_STOP_EVENT";

} // namespace platform
