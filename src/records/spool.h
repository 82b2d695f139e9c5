// Rows the database did not take, kept in the per-user data folder until a run reaches it again: one
// file per row, "<run id>.row" in the folder korv47xx-spool.
#pragma once

#include "records/run_row.h"

#include <filesystem>
#include <string>
#include <vector>

inline constexpr const char* spoolFolderName = "korv47xx-spool";

// Makes sure the spool folder (created when missing) is the user's alone: owned by the user and
// writable by no one else. False with the folder and the reason: the run must not go on. Without a
// per-user data folder there is nothing to check (no row can be kept either).
bool CheckSpool(std::filesystem::path& folder, std::string& why);

// Writes the row into a new file of its own: complete under its name, or not there at all. False with
// the reason in `why`.
bool KeepRow(const RunRow& row, std::filesystem::path& kept, std::string& why);

// The kept rows' files, by name; none when the folder is missing or not the user's alone.
std::vector<std::filesystem::path> KeptRowFiles();

// A kept row, read only from a regular file of ours, never through a link. False when it cannot be
// read or is no row.
bool ReadKeptRow(const std::filesystem::path& path, RunRow& row);

// Once its row is in the database.
void RemoveKeptRow(const std::filesystem::path& path);

// A row the database refuses for good (a constraint, a type), moved out of the way into the spool's
// folder "rejected", where no run tries it again. False with the reason in `why`.
bool SetRowAside(const std::filesystem::path& path, std::filesystem::path& aside, std::string& why);
