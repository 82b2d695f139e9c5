// The D2XX entry points of the test libraries, and the simulated board they share. The board file is
// the simulator's (KORV47XX_SIM_BOARD or the per-user default), loaded at the first call and written
// back after each EEPROM change and when the process ends, so the tool and the simulator program see
// one chip.
#include "tests/vendor_double/board_access.h"

#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/board_path.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// A C library keeps its state where its entry points find it: the one board of the process.
sim::Board board;
std::filesystem::path boardPath;

void SaveBoard() {
    sim::SettleBoard(board);
    sim::SaveBoardFile(boardPath, board);
}

bool BoardReady() {
    static bool ready = false;
    static bool tried = false;
    if (tried) {
        return ready;
    }
    tried = true;
    boardPath = sim::BoardFilePath();
    if (boardPath.empty()) {
        std::fprintf(stderr, "No board file: KORV47XX_SIM_BOARD is unset and there is no user data folder\n");
        return false;
    }
    if (sim::LoadBoardFile(boardPath, board) == 0) {
        return false;
    }
    // The tool sleeps for real with the vendor libraries, so the chip must judge its waits by the
    // wall clock.
    board.realtime = true;
    board.clock.Start(true);
    // Registered after the board was built, so it runs before the board is destroyed.
    std::atexit(SaveBoard);
    ready = true;
    return true;
}

uint32_t Init(sim::Handle handle, uint32_t kbps) {
    return sim::I2CMasterInit(board, handle, kbps);
}

uint32_t Reset(sim::Handle handle) {
    return sim::I2CMasterReset(board, handle);
}

uint32_t Write(sim::Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
               uint16_t* sizeTransferred) {
    return sim::I2CMasterWrite(board, handle, slave, buffer, size, sizeTransferred);
}

uint32_t Read(sim::Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size, uint16_t* sizeTransferred) {
    return sim::I2CMasterRead(board, handle, slave, buffer, size, sizeTransferred);
}

uint32_t UnInitialize(sim::Handle handle) {
    return sim::UnInitialize(board, handle);
}

const DoubleI2cCalls i2cCalls = {Init, Reset, Write, Read, UnInitialize};

} // namespace

extern "C" KORV_BOARD_ACCESS const DoubleI2cCalls* KorvDoubleI2cCalls() {
    return BoardReady() ? &i2cCalls : nullptr;
}

extern "C" KORV_EXPORT uint32_t FT_CreateDeviceInfoList(uint32_t* count) {
    return BoardReady() ? sim::CreateDeviceInfoList(board, count) : sim::statusOtherError;
}

extern "C" KORV_EXPORT uint32_t FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type,
                                                       uint32_t* id, uint32_t* locId, char* serialNumber,
                                                       char* description, sim::Handle* handle) {
    if (!BoardReady()) {
        return sim::statusOtherError;
    }
    return sim::GetDeviceInfoDetail(board, index, flags, type, id, locId, serialNumber, description, handle);
}

extern "C" KORV_EXPORT uint32_t FT_OpenEx(void* arg, uint32_t flags, sim::Handle* handle) {
    return BoardReady() ? sim::OpenEx(board, arg, flags, handle) : sim::statusOtherError;
}

extern "C" KORV_EXPORT uint32_t FT_Close(sim::Handle handle) {
    return BoardReady() ? sim::Close(board, handle) : sim::statusOtherError;
}
