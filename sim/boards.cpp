/*
 * Presents several boards as one bridge. Devices are numbered across the boards in order, and each
 * handle a board gives out is offset by its board's index times 0x10000, so later calls are routed
 * back by BoardOf. Loading gives each board its number for device defaults; saving writes only the
 * boards this run locked or whose file was missing, then releases every lock.
 */
#include "sim/boards.h"

#include "platform/files.h"
#include "platform/locks.h"
#include "sim/board_file.h"

#include <string>

namespace sim {

namespace {

// A handle names its board above the board's own handle values (1 .. its device count): the first
// board's handles are its own.
constexpr uintptr_t handlesPerBoard = 0x10000;

// Board 2's local handle 1 becomes 0x20001; a null handle stays null rather than becoming 0x20000.
Handle GlobalHandle(size_t boardIndex, Handle local) {
    if (local == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Handle>(boardIndex * handlesPerBoard + reinterpret_cast<uintptr_t>(local));
}

// The board a handle belongs to and the handle as that board knows it; the first board for a handle no
// board gave, which it then refuses as its own call would.
Board& BoardOf(std::vector<Board>& boards, Handle handle, Handle& local) {
    // 0x20001 gives board 2 and local handle 1; an index past the last board falls back to board 0
    // with the whole value passed on.
    const auto value = reinterpret_cast<uintptr_t>(handle);
    size_t index = value / handlesPerBoard;
    if (index >= boards.size()) {
        index = 0;
    }
    local = reinterpret_cast<Handle>(index == 0 ? value : value % handlesPerBoard);
    return boards[index];
}

} // namespace

// Without the variable, the one default path, or none without a user data folder; with it, the
// value is split at the platform's path list separator, and empty entries add no board.
std::vector<std::filesystem::path> BoardFilePaths() {
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path named = platform::EnvironmentPath("KORV47XX_SIM_BOARD");
    if (named.empty()) {
        const std::filesystem::path folder = platform::UserDataFolder();
        if (!folder.empty()) {
            paths.push_back(folder / "korv47xx-sim-board.ini");
        }
        return paths;
    }
    const auto text = named.native();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(static_cast<decltype(text)::value_type>(platform::pathListSeparator), start);
        if (end == decltype(text)::npos) {
            end = text.size();
        }
        if (end > start) {
            paths.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return paths;
}

// Board i gets number i, so a second file's devices default to TQ0002A and locations from 0x2211;
// the first refusal stops loading.
int LoadBoards(const std::vector<std::filesystem::path>& paths, std::vector<Board>& boards) {
    boards.assign(paths.size(), Board{});
    for (size_t i = 0; i < paths.size(); ++i) {
        if (LoadBoardFile(paths[i], boards[i], static_cast<uint32_t>(i)) == 0) {
            return 0;
        }
    }
    return 1;
}

int SaveBoards(std::vector<Board>& boards) {
    int saved = 1;
    for (Board& board : boards) {
        std::error_code error;
        // A missing file means the default board built in memory, so it is written even without a
        // lock; symlink_status makes a dangling link count as present.
        const bool missing = !std::filesystem::exists(std::filesystem::symlink_status(board.file, error));
        // A board whose file exists is written only while this run holds its lock; settling first
        // stores what the chips finish by themselves.
        if (board.lock != platform::noFileLock || missing) {
            SettleBoard(board);
            if (SaveBoardFile(board.file, board) == 0) {
                saved = 0;
            }
        }
        // Every lock is released even after a failed save, which only turns the result to 0.
        platform::UnlockFile(board.lock);
        board.lock = platform::noFileLock;
    }
    return saved;
}

// The first failing board's status is returned with count left unset; otherwise count is the sum
// over all boards.
uint32_t ListDevices(std::vector<Board>& boards, uint32_t* count) {
    uint32_t total = 0;
    for (Board& board : boards) {
        uint32_t listed = 0;
        const uint32_t status = CreateDeviceInfoList(board, &listed);
        if (status != statusOk) {
            return status;
        }
        total += listed;
    }
    *count = total;
    return statusOk;
}

uint32_t DeviceDetail(std::vector<Board>& boards, uint32_t index, uint32_t* flags, uint32_t* type,
                      uint32_t* id, uint32_t* locId, char* serialNumber, char* description, Handle* handle) {
    size_t boardIndex = 0;
    uint32_t local = index;
    // Subtracts each board's device count until the index falls within one: with two boards of two
    // devices, index 3 is board 1's device 1. An index past all devices goes to the last board.
    while (boardIndex + 1 < boards.size() && local >= boards[boardIndex].devices.size()) {
        local -= static_cast<uint32_t>(boards[boardIndex].devices.size());
        ++boardIndex;
    }
    const uint32_t status = GetDeviceInfoDetail(boards[boardIndex], local, flags, type, id, locId,
                                                serialNumber, description, handle);
    if (status == statusOk) {
        *handle = GlobalHandle(boardIndex, *handle);
    }
    return status;
}

uint32_t OpenDevice(std::vector<Board>& boards, void* arg, uint32_t flags, Handle* handle) {
    // arg is read as a location id; the last board with a device at that location is chosen, or
    // board 0 when none matches.
    const auto locId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    size_t boardIndex = 0;
    for (size_t b = 0; b < boards.size(); ++b) {
        for (const FtdiDevice& device : boards[b].devices) {
            if (device.locId == locId) {
                boardIndex = b;
            }
        }
    }
    Handle local = nullptr;
    const uint32_t status = OpenEx(boards[boardIndex], arg, flags, &local);
    if (status == statusOk) {
        *handle = GlobalHandle(boardIndex, local);
    }
    return status;
}

uint32_t CloseDevice(std::vector<Board>& boards, Handle handle) {
    Handle local = nullptr;
    Board& board = BoardOf(boards, handle, local);
    return Close(board, local);
}

uint32_t MasterInit(std::vector<Board>& boards, Handle handle, uint32_t kbps) {
    Handle local = nullptr;
    Board& board = BoardOf(boards, handle, local);
    return I2CMasterInit(board, local, kbps);
}

uint32_t MasterReset(std::vector<Board>& boards, Handle handle) {
    Handle local = nullptr;
    Board& board = BoardOf(boards, handle, local);
    return I2CMasterReset(board, local);
}

uint32_t MasterWrite(std::vector<Board>& boards, Handle handle, uint16_t slave, uint8_t* buffer,
                     uint16_t size, uint16_t* sizeTransferred) {
    Handle local = nullptr;
    Board& board = BoardOf(boards, handle, local);
    return I2CMasterWrite(board, local, slave, buffer, size, sizeTransferred);
}

uint32_t MasterRead(std::vector<Board>& boards, Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                    uint16_t* sizeTransferred) {
    Handle local = nullptr;
    Board& board = BoardOf(boards, handle, local);
    return I2CMasterRead(board, local, slave, buffer, size, sizeTransferred);
}

uint32_t MasterUnInitialize(std::vector<Board>& boards, Handle handle) {
    Handle local = nullptr;
    Board& board = BoardOf(boards, handle, local);
    return UnInitialize(board, local);
}

// Each virtual-time board advances by the pause; real-time boards share the wall clock, so only
// the first of them sleeps.
void PauseBoards(std::vector<Board>& boards, uint32_t milliseconds) {
    bool waited = false;
    for (Board& board : boards) {
        if (!board.realtime) {
            Pause(board, milliseconds);
        } else if (!waited) {
            Pause(board, milliseconds); // the other real-time clocks follow the same wall clock
            waited = true;
        }
    }
}

} // namespace sim
