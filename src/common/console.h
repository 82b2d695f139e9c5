// Console conventions: normal and error colours, red messages, the one-character answers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace console {

void SetColour(int attribute);
void Normal();

// Prints in the error colour, then back to the normal colour.
[[gnu::format(printf, 1, 2)]] void Red(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void RedErr(const char* format, ...);

// Keeps the last line of the text that holds one (blanks around it trimmed) as the run's last red line
// (platform::LastRedLine), the reason a failed run gives its caller. Red and RedErr keep theirs; a
// message printed in the error colour piece by piece keeps the line that says what failed.
void NoteRedLine(std::string_view text);

// Text from outside the tool (a CFG line, a file name, what the bridge reports) as it may reach the
// terminal: every control character as \xNN per byte, so none can move the cursor, recolour or clear
// the screen. Escaped: C0 but TAB (a terminal only moves to its next stop), DEL, the C1 controls as
// UTF-8 encodes them (C2 80 .. C2 9F), and a byte 0x80 .. 0x9F that belongs to no valid UTF-8
// character (a terminal in an 8-bit code page takes it as a C1 control). Everything else, valid UTF-8
// or not, stays as it is.
std::string Printable(std::string_view text);
// A path as text for messages: UTF-8 (Windows: from its wide form), escaped as Printable does.
std::string PrintablePath(const std::filesystem::path& path);
// Text for a store that takes UTF-8 only (a database's text column): valid UTF-8 as it is, any other
// byte as \xNN, so a name in another encoding is kept readable instead of refusing the whole record.
std::string ValidUtf8(std::string_view text);

// One answer character by formatted extraction: leading blanks and line ends skipped, the rest of
// the line left for a later question. -1 at end of input.
int ReadAnswer();

// The proceed question in the error colour on stderr, then its answer.
int AskProceed();

// Only a clear yes goes on at a proceed question: "1", "y" or "Y". Every other answer, and the end
// of input (a script with nobody to answer), cancels.
bool Proceeds(int answer);

} // namespace console
