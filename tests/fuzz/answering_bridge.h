// A bridge library whose every answer comes from the fuzz input: the status of each call, the device
// count, the device records, the handles, the size each transfer reports and the bytes each read
// returns. Each call takes one control byte from the input; 0, or the end of the input, answers as an
// honest bridge with a chip on its bus would, any other value bends that answer and may take further
// bytes (see answering_bridge.cpp). Meanwhile it checks how the tool uses it: handles, the writes it
// sends, and that a run ends.
#pragma once

#include "link/bridge_library.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// The input's bytes in order, then zeros.
struct AnswerStream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t next = 0;

    uint8_t Byte();
    uint32_t Word(); // four bytes, little-endian
};

// The chip an honest bus holds: a one-byte write sets the pointer, a longer one stores (address,
// value) pairs after an optional key pair at 0x1B, a read returns bytes from the pointer on; a start
// of the CRC machine (0x1F with bit 7) puts the CRC of the range into 0x20 and 0x21.
struct AnsweringChip {
    bool present = true;
    uint8_t slave = 0x1B;
    std::array<uint8_t, 256> memory{};
    uint8_t pointer = 0;
    bool crcNeverFinishes = false; // the result registers keep what they held
};

// One I2C transaction as the tool sent it and as it was answered.
struct AnsweredTransfer {
    bool read = false;
    std::vector<uint8_t> bytes; // a write's bytes
    uint16_t size = 0;
    FtStatus status = 0;
    uint16_t reported = 0; // the size transferred, as the tool finds it after the call
    // Sent once the chip was found: a failure here is the command's failure. The address search and
    // the model read before it may fail without harm.
    bool commandPhase = false;
};

class AnsweringBridge : public BridgeLibrary {
  public:
    // The script.
    AnswerStream answers;
    AnsweringChip chip;
    bool searchesChip = true; // false: the command drives the bus right after opening (-DBG_FDC)
    // The only transactions of two bytes or more (and of none) the command may send, each once.
    std::vector<std::vector<uint8_t>> allowedWrites;

    // The record.
    std::vector<AnsweredTransfer> transfers;
    FtStatus lastOpenStatus = 1;
    FtStatus lastInitStatus = 1;
    FtStatus secondResetStatus = 1; // of the second reset after the last open
    int resetsSinceOpen = 0;

    // What the checks need to follow.
    unsigned calls = 0;
    bool handleOpen = false;
    FtHandle openHandle = nullptr;
    unsigned opens = 0;
    enum class Phase { Opening, Searching, Identifying, Command } phase = Phase::Opening;
    bool identifyingWriteSent = false;

    FtStatus FT_CreateDeviceInfoList(uint32_t* count) override;
    FtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                    uint32_t* locId, char* serialNumber, char* description,
                                    FtHandle* handle) override;
    FtStatus FT_OpenEx(void* arg, uint32_t flags, FtHandle* handle) override;
    FtStatus FT_Close(FtHandle handle) override;
    FtStatus FT4222_I2CMaster_Init(FtHandle handle, uint32_t kbps) override;
    FtStatus FT4222_I2CMaster_Reset(FtHandle handle) override;
    FtStatus FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                    uint16_t* sizeTransferred) override;
    FtStatus FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                   uint16_t* sizeTransferred) override;
    FtStatus FT4222_UnInitialize(FtHandle handle) override;
    // Pauses pass at once.
    void Pause(uint32_t milliseconds) override;

  private:
    uint8_t Control();
    void CheckHandle(FtHandle handle);
    void InputBytes(char* target, size_t size, char nulReplacement);
    void Description(char* description, int choice);
    FtHandle InputHandle();
    void StoreInChip(uint8_t address, uint8_t value);
    void WriteToChip(const uint8_t* bytes, uint16_t size);
    void Report(uint8_t control, bool acknowledged, uint16_t size, uint16_t* sizeTransferred);
    void CheckAllowed(const uint8_t* bytes, uint16_t size);
    bool InCommandPhase(bool read);
};

} // namespace fuzz
