// The console: colours, title, the command line, and the standard streams.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Console attributes, Windows numbering: 11 light cyan (normal), 12 light red (error).
constexpr int colourNormal = 11;
constexpr int colourError = 12;

// Fetches consoleOut and makes stdout and stderr keep the order of what was printed. Also prepares the
// standard streams (below), notes the console as it was found and has RestoreConsole run at process exit.
void InitConsole();

// Run at start, before any file is opened (InitConsole does it). Linux: descriptors 0, 1 and 2 are
// opened on /dev/null where the caller closed them, so no file of ours takes their place and receives
// console text; SIGPIPE is ignored, so a reader that goes away only loses the text, never stops a
// command half-way. Windows: nothing to do, a write to a closed pipe fails without a signal and the C
// library keeps its first three descriptors for the standard streams.
void PrepareStandardStreams();

// Leaves the console as the run found it. Linux: the terminal's colour is reset when colours were
// written. Windows: the text attribute, the title and the output code page found at start come back.
// Registered by InitConsole to run at process exit, whatever path the run ends by; running it again
// is harmless.
void RestoreConsole();

// The command line as UTF-8 texts, the program first. Windows: read with the wide calls, so a name
// outside the ANSI code page arrives whole; Linux: argv as given.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

void SetTextColour(int attribute);
void SetConsoleTitleText(const wchar_t* title);

// The last line printed in the error colour, as console::NoteRedLine gives it; empty until one is noted.
void KeepRedLine(const std::string& line);
std::string LastRedLine();

// Set to 1 in a run's environment by a program that reads the run's output from a pipe: the red lines
// are then marked there as on a terminal (ANSI colour sequences), whatever NO_COLOR says.
inline constexpr const char* redMarksVariable = "KORV47XX_RED_MARKS";

} // namespace platform
