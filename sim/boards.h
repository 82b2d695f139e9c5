// Several boards on one PC: each board file is one bridge with its own devices, chips, EEPROM and
// faults, listed in the order of the files. The calls take the D2XX and FT4222 parameter lists and
// reach the board a device index, location or handle belongs to. With one board they are that board's
// own calls.
#pragma once

#include "sim/board.h"
#include "sim/ft4222_model.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sim {

// The board files KORV47XX_SIM_BOARD names (the platform's path-list separator between them), else
// korv47xx-sim-board.ini in the per-user data folder. Empty when there is none.
std::vector<std::filesystem::path> BoardFilePaths();

// Loads every file, the n-th as board n. 1: all loaded; 0: one refused, its reason printed.
int LoadBoards(const std::vector<std::filesystem::path>& paths, std::vector<Board>& boards);

// At the end of a run: each board this run held, or whose file was missing, is settled and saved, and
// its lock given back. A board another run holds is never written. 1: all saved.
int SaveBoards(std::vector<Board>& boards);

uint32_t ListDevices(std::vector<Board>& boards, uint32_t* count);
uint32_t DeviceDetail(std::vector<Board>& boards, uint32_t index, uint32_t* flags, uint32_t* type,
                      uint32_t* id, uint32_t* locId, char* serialNumber, char* description, Handle* handle);
uint32_t OpenDevice(std::vector<Board>& boards, void* arg, uint32_t flags, Handle* handle);
uint32_t CloseDevice(std::vector<Board>& boards, Handle handle);
uint32_t MasterInit(std::vector<Board>& boards, Handle handle, uint32_t kbps);
uint32_t MasterReset(std::vector<Board>& boards, Handle handle);
uint32_t MasterWrite(std::vector<Board>& boards, Handle handle, uint16_t slave, uint8_t* buffer,
                     uint16_t size, uint16_t* sizeTransferred);
uint32_t MasterRead(std::vector<Board>& boards, Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                    uint16_t* sizeTransferred);
uint32_t MasterUnInitialize(std::vector<Board>& boards, Handle handle);
// The tool's pauses: a virtual clock moves at once, a real-time one is waited for once.
void PauseBoards(std::vector<Board>& boards, uint32_t milliseconds);

} // namespace sim
