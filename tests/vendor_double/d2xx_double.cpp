// The D2XX entry points of the test libraries, and the simulated boards they share. The board files
// are the simulator's (KORV47XX_SIM_BOARD or the per-user default), loaded at the first call and the
// board in use written back after each EEPROM change and when the process ends, so the tool and the
// simulator program see the same chips.
#include "tests/vendor_double/board_access.h"

#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/boards.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// A C library keeps its state where its entry points find it: the boards of the process.
std::vector<sim::Board> boards;

void SaveBoards() {
    sim::SaveBoards(boards);
}

bool BoardReady() {
    static bool ready = false;
    static bool tried = false;
    if (tried) {
        return ready;
    }
    tried = true;
    const std::vector<std::filesystem::path> paths = sim::BoardFilePaths();
    if (paths.empty()) {
        std::fprintf(stderr, "No board file: KORV47XX_SIM_BOARD is unset and there is no user data folder\n");
        return false;
    }
    if (sim::LoadBoards(paths, boards) == 0) {
        return false;
    }
    // The tool sleeps for real with the vendor libraries, so the chips must judge its waits by the
    // wall clock.
    for (sim::Board& board : boards) {
        board.realtime = true;
        board.clock.Start(true);
    }
    // Registered after the boards were built, so it runs before they are destroyed.
    std::atexit(SaveBoards);
    ready = true;
    return true;
}

uint32_t Init(sim::Handle handle, uint32_t kbps) {
    return sim::MasterInit(boards, handle, kbps);
}

uint32_t Reset(sim::Handle handle) {
    return sim::MasterReset(boards, handle);
}

uint32_t Write(sim::Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
               uint16_t* sizeTransferred) {
    return sim::MasterWrite(boards, handle, slave, buffer, size, sizeTransferred);
}

uint32_t Read(sim::Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size, uint16_t* sizeTransferred) {
    return sim::MasterRead(boards, handle, slave, buffer, size, sizeTransferred);
}

uint32_t UnInitialize(sim::Handle handle) {
    return sim::MasterUnInitialize(boards, handle);
}

const DoubleI2cCalls i2cCalls = {Init, Reset, Write, Read, UnInitialize};

} // namespace

extern "C" KORV_BOARD_ACCESS const DoubleI2cCalls* KorvDoubleI2cCalls() {
    return BoardReady() ? &i2cCalls : nullptr;
}

extern "C" KORV_EXPORT uint32_t FT_CreateDeviceInfoList(uint32_t* count) {
    return BoardReady() ? sim::ListDevices(boards, count) : sim::statusOtherError;
}

extern "C" KORV_EXPORT uint32_t FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type,
                                                       uint32_t* id, uint32_t* locId, char* serialNumber,
                                                       char* description, sim::Handle* handle) {
    if (!BoardReady()) {
        return sim::statusOtherError;
    }
    return sim::DeviceDetail(boards, index, flags, type, id, locId, serialNumber, description, handle);
}

extern "C" KORV_EXPORT uint32_t FT_OpenEx(void* arg, uint32_t flags, sim::Handle* handle) {
    return BoardReady() ? sim::OpenDevice(boards, arg, flags, handle) : sim::statusOtherError;
}

extern "C" KORV_EXPORT uint32_t FT_Close(sim::Handle handle) {
    return BoardReady() ? sim::CloseDevice(boards, handle) : sim::statusOtherError;
}
