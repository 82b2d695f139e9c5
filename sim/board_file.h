// The board file: a short INI-style text that describes the board and holds the chips' memory. It is
// read in board_file_read.cpp and written in board_file_write.cpp. Writing back keeps the file as it was
// read (comments, faults, layout) and brings only the chips' state up to date.
#pragma once

#include "sim/board.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

// A larger board file is refused before it is read: no board needs it.
constexpr unsigned long long boardMaxFileBytes = 1 << 20;

struct BoardFileError {
    int line = 0; // 1-based
    std::string what;
};

// Reading.

// Without its leading and trailing blanks and tabs.
std::string Trim(const std::string& text);

std::vector<std::string> SplitLines(const std::string& text);

// Fills b from the lines of a board file and starts its clock; boardNumber (0 for the first board file)
// gives the defaults of its devices' serial numbers and locations. False, with the line and reason,
// when the file is malformed.
bool ParseBoard(const std::vector<std::string>& lines, Board& b, BoardFileError& error,
                uint32_t boardNumber = 0);

// Reads the board file, or the default board when there is none, and names it as b.file. 1: loaded;
// 0: refused, the reason printed with the file's name and line.
int LoadBoardFile(const std::filesystem::path& path, Board& b, uint32_t boardNumber = 0);

// Reads b.file again and takes its chips (their memory, the lines they are kept in); the devices, the
// faults, the counts and the clock stay the run's. For a run that takes the board once another run
// may have changed it. 1: read; 0: refused, the reason printed.
int ReloadBoardChips(Board& b);

// Writing.

// The file a missing board file is created with: one FT4222 and a TQ4702 at 0x1B.
std::string DefaultBoardText();

// The lines to write back after a run.
std::vector<std::string> BoardLinesAfterRun(const Board& b);

// Writes a temporary file beside it, then renames it over the board file. 1: written; 0: failed,
// the reason printed unless quiet.
int SaveBoardFile(const std::filesystem::path& path, const Board& b, bool quiet = false);

// Saves the board as it stands, with what its chips finish by themselves done, quietly to b.file (if
// any): after each EEPROM change, so that a run killed at any point leaves what a real chip would hold.
void KeepBoardState(const Board& b);

} // namespace sim
