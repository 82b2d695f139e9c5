/*
 * Serves the D2XX and FT4222 calls for a single board. Each public call first counts itself in a
 * board-wide counter that can inject a fault. It then runs an OnBoard helper that checks the
 * handle, a per-kind fault counter and the parameters, and the result is written to the call log.
 * Handles are device indexes plus one. The first open of a board with a file takes its lock and
 * reloads its chips. Transfers reach the chip at the slave address through ChipWrite and ChipRead,
 * and an EEPROM change is kept at once.
 */
#include "sim/ft4222_model.h"

#include "common/console.h"
#include "sim/board.h"
#include "sim/board_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Counts the call and tells whether the board file makes this one fail.
bool Faulted(uint32_t& calls, uint32_t failing) {
    // The count rises even on the failing call, so with failing = 3 only the third call fails; 0
    // never fails.
    ++calls;
    return failing != 0 && calls == failing;
}

Handle HandleOf(size_t index) {
    // Adding one keeps a null handle from ever naming a device: index 0 becomes handle 1.
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(index + 1));
}

FtdiDevice* OpenDevice(Board& board, Handle handle) {
    // A handle past the list, null, or naming a closed device yields nullptr, so a handle kept
    // after Close is reported as invalid.
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value > board.devices.size()) {
        return nullptr;
    }
    FtdiDevice& device = board.devices[value - 1];
    return device.open ? &device : nullptr;
}

// The first chip that answers at the slave address; every chip shares the one bus.
Chip* ChipAt(Board& board, uint16_t slave) {
    for (Chip& chip : board.chips) {
        if (chip.present && chip.address == slave) {
            return &chip;
        }
    }
    return nullptr;
}

// Counts every call and tells whether the board file makes this one fail, whatever its kind.
bool CallFails(Board& board) {
    // This count also numbers the lines of the call log, since each public call takes it before
    // logging.
    ++board.calls.any;
    return board.faults.call != 0 && board.calls.any == board.faults.call;
}

uint32_t Logged(Board& board, const char* name, uint32_t status) {
    if (board.callLog != nullptr) {
        // Each line is flushed as it is written, so the file stays current while the run goes on.
        std::fprintf(board.callLog, "%u %s %u\n", board.calls.any, name, status);
        std::fflush(board.callLog);
    }
    return status;
}

void LogTransfer(Board& board, const char* name, uint32_t status, uint16_t slave, const uint8_t* bytes,
                 uint16_t size) {
    if (board.callLog == nullptr) {
        return;
    }
    std::fprintf(board.callLog, "%u %s %u 0x%02x", board.calls.any, name, status, slave);
    for (uint16_t i = 0; bytes != nullptr && i < size; ++i) {
        std::fprintf(board.callLog, " %02x", bytes[i]);
    }
    std::fputc('\n', board.callLog);
    std::fflush(board.callLog);
}

void CopyText(char* target, size_t size, const std::string& text) {
    // Truncates to size - 1 characters and always terminates, e.g. a 20-character serial becomes
    // 15 characters plus the terminator in the 16-byte field.
    size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

// Whether another run holds the board, as D2XX tells of a device open in another process.
void NoteUseElsewhere(Board& board) {
    // With no board file, or with the lock already held by this run, nobody else can hold the
    // board.
    if (board.file.empty() || board.lock != platform::noFileLock) {
        board.usedElsewhere = false;
        return;
    }
    // A lock file that cannot be opened is the open's to report.
    board.usedElsewhere = platform::IsFileLocked(LockFilePath(board));
}

uint32_t ListOnBoard(Board& board, uint32_t* count) {
    NoteUseElsewhere(board);
    // The use check runs before the fault, so even a failed list refreshes usedElsewhere for later
    // detail calls.
    if (Faulted(board.calls.list, board.faults.list)) {
        return statusOtherError;
    }
    *count = static_cast<uint32_t>(board.devices.size());
    return statusOk;
}

uint32_t DetailOnBoard(Board& board, uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                       uint32_t* locId, char* serialNumber, char* description, Handle* handle) {
    if (index >= board.devices.size()) {
        return statusDeviceNotFound;
    }
    // Unlike the counted faults, a listed index fails on every detail call.
    const auto& failing = board.faults.detail;
    if (std::find(failing.begin(), failing.end(), index) != failing.end()) {
        return statusOtherError;
    }
    const FtdiDevice& device = board.devices[index];
    *flags = device.flags | (device.open || board.usedElsewhere ? 1u : 0u);
    *type = device.type;
    *id = device.id;
    *locId = device.locId;
    CopyText(serialNumber, 16, device.serialNumber);
    CopyText(description, 64, device.description);
    *handle = device.open ? HandleOf(index) : nullptr;
    return statusOk;
}

uint32_t OpenOnBoard(Board& board, void* arg, uint32_t flags, Handle* handle) {
    if (Faulted(board.calls.open, board.faults.open)) {
        return statusOtherError;
    }
    // Only open-by-location is served, and the location id travels in the pointer value of arg.
    if (flags != openByLocation) {
        return statusInvalidParameter;
    }
    auto locId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    for (size_t i = 0; i < board.devices.size(); ++i) {
        FtdiDevice& device = board.devices[i];
        if (device.locId == locId) {
            // A second open of the same device is refused.
            if (device.open) {
                return statusDeviceNotOpened;
            }
            // The board is one run's from its first open to the run's end, as a device is one process's.
            if (!board.file.empty() && board.lock == platform::noFileLock) {
                std::string unopened;
                board.lock = platform::TryLockFile(LockFilePath(board), unopened);
                // An error text means the lock file could not be opened. No text means another run
                // holds the lock, which reads as a device already open.
                if (board.lock == platform::noFileLock && !unopened.empty()) {
                    std::fprintf(stderr, "Board lock file %s cannot be opened: %s\n",
                                 console::PrintablePath(LockFilePath(board)).c_str(),
                                 console::Printable(unopened).c_str());
                    return statusOtherError;
                }
                if (board.lock == platform::noFileLock) {
                    return statusDeviceNotOpened;
                }
                // A run that held the board since this one read it may have changed its chips.
                if (ReloadBoardChips(board) == 0) {
                    // The lock is given back on failure, so a later open tries the whole sequence
                    // again.
                    platform::UnlockFile(board.lock);
                    board.lock = platform::noFileLock;
                    return statusOtherError;
                }
            }
            device.open = true;
            // A fresh open always needs I2CMasterInit again before any transfer.
            device.i2cMaster = false;
            *handle = HandleOf(i);
            return statusOk;
        }
    }
    return statusDeviceNotFound;
}

uint32_t CloseOnBoard(Board& board, Handle handle) {
    FtdiDevice* device = OpenDevice(board, handle);
    if (device == nullptr) {
        return statusInvalidHandle;
    }
    device->open = false;
    // The board lock stays held after close; per boards.h it is given back when the run's boards
    // are saved.
    device->i2cMaster = false;
    return statusOk;
}

uint32_t InitOnBoard(Board& board, Handle handle, uint32_t kbps) {
    FtdiDevice* device = OpenDevice(board, handle);
    if (device == nullptr) {
        return statusInvalidHandle;
    }
    // The handle is checked before the fault counter, so calls with a bad handle do not advance
    // it.
    if (Faulted(board.calls.init, board.faults.init)) {
        return statusOtherError;
    }
    if (kbps == 0) {
        return statusInvalidParameter;
    }
    // The rate is kept on the device; any nonzero kbps is accepted.
    device->i2cMaster = true;
    device->kbps = kbps;
    return statusOk;
}

uint32_t ResetOnBoard(Board& board, Handle handle) {
    FtdiDevice* device = OpenDevice(board, handle);
    if (device == nullptr) {
        return statusInvalidHandle;
    }
    if (!device->i2cMaster) {
        return statusNotI2cMaster;
    }
    // The fault is counted only for calls that reach it, i.e. on an open, initialized device.
    return Faulted(board.calls.reset, board.faults.reset) ? statusOtherError : statusOk;
}

// A transfer on the bus: the fault the board file asks for, then the chip at the slave address answers
// (no chip there: no acknowledge).
uint32_t OnBus(Board& board, bool write, uint16_t slave, uint8_t* buffer, uint16_t size) {
    uint32_t& calls = write ? board.calls.write : board.calls.read;
    const uint32_t failing = write ? board.faults.write : board.faults.read;
    // The fault comes before the parameter checks, so an injected failure hits even an invalid
    // call.
    if (Faulted(calls, failing)) {
        return statusOtherError;
    }
    // Slave addresses are 7-bit; a zero-length transfer may pass a null buffer.
    if (slave > 0x7F || (size > 0 && buffer == nullptr)) {
        return statusInvalidParameter;
    }
    Chip* chip = ChipAt(board, slave);
    const uint64_t now = board.clock.NowUs();
    // The EEPROM is copied before the transfer so that any change the write makes can be detected
    // afterwards.
    const std::array<uint8_t, 64> eepromBefore = chip != nullptr ? chip->eeprom : std::array<uint8_t, 64>{};
    const bool acknowledged =
        chip != nullptr && (write ? ChipWrite(*chip, buffer, size, now) : ChipRead(*chip, buffer, size, now));
    if (!acknowledged) {
        // No chip at the address and a silent chip both show up as a missing acknowledge.
        return statusIoError; // no acknowledge
    }
    // Kept before the caller hears the acknowledge, as the chip holds the byte before it answers.
    if (chip->eeprom != eepromBefore) {
        KeepBoardState(board);
    }
    return statusOk;
}

// A write or a read of `size` bytes at `slave` through an open device's I2C master.
uint32_t TransferOnBoard(Board& board, bool write, Handle handle, uint16_t slave, uint8_t* buffer,
                         uint16_t size, uint16_t* sizeTransferred) {
    *sizeTransferred = 0;
    FtdiDevice* device = OpenDevice(board, handle);
    if (device == nullptr) {
        return statusInvalidHandle;
    }
    if (!device->i2cMaster) {
        return statusNotI2cMaster;
    }
    const uint32_t status = OnBus(board, write, slave, buffer, size);
    if (status == statusOk) {
        *sizeTransferred = size;
    }
    return status;
}

uint32_t WriteOnBoard(Board& board, Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                      uint16_t* sizeTransferred) {
    return TransferOnBoard(board, true, handle, slave, buffer, size, sizeTransferred);
}

uint32_t ReadOnBoard(Board& board, Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                     uint16_t* sizeTransferred) {
    return TransferOnBoard(board, false, handle, slave, buffer, size, sizeTransferred);
}

uint32_t UnInitializeOnBoard(Board& board, Handle handle) {
    FtdiDevice* device = OpenDevice(board, handle);
    if (device == nullptr) {
        return statusInvalidHandle;
    }
    // The device stays open; only a new init makes transfers possible again.
    device->i2cMaster = false;
    return statusOk;
}

} // namespace

uint32_t CreateDeviceInfoList(Board& board, uint32_t* count) {
    if (CallFails(board)) {
        return Logged(board, "list", statusOtherError);
    }
    return Logged(board, "list", ListOnBoard(board, count));
}

uint32_t GetDeviceInfoDetail(Board& board, uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                             uint32_t* locId, char* serialNumber, char* description, Handle* handle) {
    const uint32_t status = CallFails(board) ? statusOtherError
                                             : DetailOnBoard(board, index, flags, type, id, locId,
                                                             serialNumber, description, handle);
    // Detail logs its index after the status, so its line differs from the other calls' lines.
    if (board.callLog != nullptr) {
        std::fprintf(board.callLog, "%u detail %u %u\n", board.calls.any, status, index);
        std::fflush(board.callLog);
    }
    return status;
}

uint32_t OpenEx(Board& board, void* arg, uint32_t flags, Handle* handle) {
    return Logged(board, "open",
                  CallFails(board) ? statusOtherError : OpenOnBoard(board, arg, flags, handle));
}

uint32_t Close(Board& board, Handle handle) {
    return Logged(board, "close", CallFails(board) ? statusOtherError : CloseOnBoard(board, handle));
}

uint32_t I2CMasterInit(Board& board, Handle handle, uint32_t kbps) {
    return Logged(board, "init", CallFails(board) ? statusOtherError : InitOnBoard(board, handle, kbps));
}

uint32_t I2CMasterReset(Board& board, Handle handle) {
    return Logged(board, "reset", CallFails(board) ? statusOtherError : ResetOnBoard(board, handle));
}

namespace {

using OnBoard = uint32_t (*)(Board&, Handle, uint16_t, uint8_t*, uint16_t, uint16_t*);

uint32_t Transfer(Board& board, const char* kind, OnBoard onBoard, Handle handle, uint16_t slave,
                  uint8_t* buffer, uint16_t size, uint16_t* sizeTransferred) {
    uint32_t status = statusOtherError;
    if (CallFails(board)) {
        *sizeTransferred = 0;
    } else {
        status = onBoard(board, handle, slave, buffer, size, sizeTransferred);
    }
    // A write logs the bytes it was given; a failed read delivers no bytes.
    const bool delivered = onBoard == WriteOnBoard || status == statusOk;
    LogTransfer(board, kind, status, slave, buffer, delivered ? size : 0);
    return status;
}

} // namespace

uint32_t I2CMasterWrite(Board& board, Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                        uint16_t* sizeTransferred) {
    return Transfer(board, "write", WriteOnBoard, handle, slave, buffer, size, sizeTransferred);
}

uint32_t I2CMasterRead(Board& board, Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                       uint16_t* sizeTransferred) {
    return Transfer(board, "read", ReadOnBoard, handle, slave, buffer, size, sizeTransferred);
}

uint32_t UnInitialize(Board& board, Handle handle) {
    return Logged(board, "uninit", CallFails(board) ? statusOtherError : UnInitializeOnBoard(board, handle));
}

uint32_t BusTransfer(Board& board, bool write, uint16_t slave, uint8_t* buffer, uint16_t size) {
    // No handle or I2C master check applies here, but the same per-kind write and read counters
    // are advanced as for the bridge.
    const uint32_t status = CallFails(board) ? statusOtherError : OnBus(board, write, slave, buffer, size);
    LogTransfer(board, write ? "write" : "read", status, slave, buffer,
                write || status == statusOk ? size : 0);
    return status;
}

void Pause(Board& board, uint32_t milliseconds) {
    board.clock.Pause(milliseconds);
}

} // namespace sim
