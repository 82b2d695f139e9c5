// The simulated programming board: the FTDI devices on USB, the chips on the I2C bus, the faults the
// board file asks for, and the clock.
#pragma once

#include "platform/locks.h"
#include "sim/board_clock.h"
#include "sim/chip_model.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct FtdiDevice {
    std::string description;
    std::string serialNumber;
    uint32_t flags = 0; // bit 0 (open) is added while the device is open
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t locId = 0;
    bool open = false;
    bool i2cMaster = false;
    uint32_t kbps = 0;
};

// How saving the board file ends, as if the run were killed part-way: with the temporary file half
// written, or written in full but not yet renamed over the board file.
enum class SaveFault { None, Partial, Unrenamed };

// Each count n makes the n-th call of its kind in the run fail; 0: none.
struct BoardFaults {
    uint32_t list = 0;
    uint32_t open = 0;
    uint32_t init = 0;
    uint32_t reset = 0;
    uint32_t write = 0;
    uint32_t read = 0;
    std::vector<uint32_t> detail; // device indexes whose detail query fails
    uint32_t call = 0;            // the n-th of all nine bridge calls, whatever its kind
    SaveFault save = SaveFault::None;
};

struct CallCounts {
    uint32_t list = 0;
    uint32_t open = 0;
    uint32_t init = 0;
    uint32_t reset = 0;
    uint32_t write = 0;
    uint32_t read = 0;
    uint32_t any = 0; // all nine calls
};

// Where a chip's state lives in the board file, so that writing back keeps everything else.
struct ChipPlace {
    int sectionLine = -1; // -1: the default chip, no [chip] section
    int lastLine = -1;    // last key line of the section
    int eepromLine = -1;
    int registersLine = -1;
    std::array<uint8_t, 64> eepromRead{};
    std::array<uint8_t, 64> registersRead{};
};

struct Board {
    std::vector<FtdiDevice> devices;
    std::vector<Chip> chips;
    BoardFaults faults;
    bool realtime = false;

    std::vector<std::string> lines; // the board file as read, line ends removed
    std::vector<ChipPlace> places;  // one per chip

    CallCounts calls;
    BoardClock clock;
    // Every bridge call, once made, as one line: its number in the run, its name (list, detail, open,
    // close, init, reset, write, read, uninit) and status; a detail query adds the index, a transfer the
    // slave address and the bytes written or read. Null: no log.
    FILE* callLog = nullptr;

    // The board file it was loaded from, which takes every change of a chip's EEPROM at once; empty:
    // a board of its own (tests), kept nowhere.
    std::filesystem::path file;
    // Held from the open of one of its devices to the end of the run: other runs see the board's devices
    // open. usedElsewhere: another run held it when the devices were last listed.
    platform::FileLock lock = platform::noFileLock;
    bool usedElsewhere = false;
};

// The device at `index` of the board at `boardNumber` (0: the first board file) with the defaults:
// serial number TQ0001A, TQ0001B ... (TQ0002A on the second board), location 0x2111, 0x2112 ... (0x2211
// on the second board).
FtdiDevice MakeDevice(const std::string& description, uint32_t boardNumber, uint32_t index, uint32_t flags);

// The file whose lock says which run holds the board: "<board file>.lock".
std::filesystem::path LockFilePath(const Board& b);

// Completes what the chips finish by themselves before the next run.
void SettleBoard(Board& b);

} // namespace sim
