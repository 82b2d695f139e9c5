// The control byte of each call (0: the honest answer):
//   list      bit 0 fails; bits 1-2: 0 the count is bits 3-7, 1 the count is the next four bytes,
//             2 the count is left as it was, 3 a count in the thousands (1000 + 16 x next byte)
//   detail    bit 0 fails; bit 1 fills the record all the same; bit 2 flags, type, id and LocId from
//             the input; bit 3 a serial number of 16 bytes without NUL; bits 4-6 the description
//             (see Description); bit 7 the handle from the input
//   open      bit 0 fails; bit 1 writes a handle all the same; bit 2 the handle from the input,
//             bit 3 a null handle
//   write     bit 0 the other status (a present slave fails, an absent one acknowledges); bits 1-2
//             the size reported (see Report); bit 3 the chip drops the bytes
//   read      bits 0-2 as for a write; bit 3 the bytes from the input; bit 4 nothing written to the
//             buffer
//   others    bit 0 fails
#include "answering_bridge.h"

#include "device/crc16.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace fuzz {

uint8_t AnswerStream::Byte() {
    return next < size ? data[next++] : 0;
}

uint32_t AnswerStream::Word() {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        word |= static_cast<uint32_t>(Byte()) << (8 * i);
    }
    return word;
}

constexpr FtStatus failed = 4; // any non-zero status
// Far more calls than any command makes on any answers: a run past it does not end.
constexpr unsigned maxCalls = 20000;

uint8_t AnsweringBridge::Control() {
    if (++calls > maxCalls) {
        Fail("the run does not end: more bridge calls than any command needs");
    }
    return answers.Byte();
}

// The tool may pass a null handle (nothing opened) or the one the last successful open gave.
void AnsweringBridge::CheckHandle(FtHandle handle) {
    if (handle != nullptr && !(handleOpen && handle == openHandle)) {
        Fail("a call on a handle that no successful open gave, or one already closed");
    }
}

static FtStatus StatusOf(uint8_t control) {
    return (control & 1) != 0 ? failed : 0;
}

static void CopyText(char* target, size_t size, const std::string& text) {
    std::memset(target, 0, size);
    std::memcpy(target, text.data(), std::min(text.size(), size - 1));
}

// Fills the whole buffer: text, then the filler (no NUL at all unless the text holds one).
static void FillText(char* target, size_t size, const std::string& text, char filler) {
    std::memset(target, filler, size);
    std::memcpy(target, text.data(), std::min(text.size(), size));
}

void AnsweringBridge::InputBytes(char* target, size_t size, char nulReplacement) {
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(answers.Byte());
        target[i] = c == '\0' && nulReplacement != '\0' ? nulReplacement : c;
    }
}

void AnsweringBridge::Description(char* description, int choice) {
    switch (choice) {
    case 0:
        CopyText(description, 64, "FT4222 A");
        break;
    case 1:
        CopyText(description, 64, "FT4222");
        break;
    case 2:
        CopyText(description, 64, "FT4222 B");
        break;
    case 3:
        FillText(description, 64, "FT4222 A", 'x');
        break;
    case 4:
        InputBytes(description, 64, '\0');
        break;
    case 5:
        InputBytes(description, 64, 'D');
        break;
    case 6:
        CopyText(description, 64, "");
        break;
    default:
        FillText(description, 64, "FT4222", ' ');
        break;
    }
}

FtHandle AnsweringBridge::InputHandle() {
    const uint64_t low = answers.Word();
    const uint64_t high = answers.Word();
    return reinterpret_cast<FtHandle>(static_cast<uintptr_t>(high << 32 | low));
}

FtStatus AnsweringBridge::FT_CreateDeviceInfoList(uint32_t* count) {
    const uint8_t c = Control();
    if (c == 0) {
        *count = 2;
        return 0;
    }
    switch ((c >> 1) & 3) {
    case 0:
        *count = c >> 3;
        break;
    case 1:
        *count = answers.Word();
        break;
    case 2:
        break;
    default:
        *count = 1000 + 16u * answers.Byte();
        break;
    }
    return StatusOf(c);
}

FtStatus AnsweringBridge::FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type,
                                                 uint32_t* id, uint32_t* locId, char* serialNumber,
                                                 char* description, FtHandle* handle) {
    const uint8_t c = Control();
    const FtStatus status = StatusOf(c);
    if (status != 0 && (c & 2) == 0) {
        return status;
    }
    // An honest bridge: the two interfaces of one FT4222, then other FTDI devices.
    *flags = 2;
    *type = 10;
    *id = 0x0403601C;
    *locId = 0x2011 + 0x10 * index;
    CopyText(serialNumber, 16, "FT5XQ1" + std::to_string(index));
    CopyText(description, 64, index == 0 ? "FT4222 A" : index == 1 ? "FT4222 B" : "USB Serial Converter");
    *handle = nullptr;
    if ((c & 4) != 0) {
        *flags = answers.Word();
        *type = answers.Word();
        *id = answers.Word();
        *locId = answers.Word();
    }
    if ((c & 8) != 0) {
        InputBytes(serialNumber, 16, 'S');
    }
    if (c != 0) {
        Description(description, (c >> 4) & 7);
    }
    if ((c & 0x80) != 0) {
        *handle = InputHandle();
    }
    return status;
}

FtStatus AnsweringBridge::FT_OpenEx(void*, uint32_t flags, FtHandle* handle) {
    const uint8_t c = Control();
    resetsSinceOpen = 0;
    lastInitStatus = failed;
    secondResetStatus = failed;
    phase = AnsweringBridge::Phase::Opening;
    const FtStatus status = flags == ftOpenByLocation ? StatusOf(c) : failed;
    lastOpenStatus = status;
    if (status != 0 && (c & 2) == 0) {
        return status;
    }
    // Each open hands out another handle.
    FtHandle given = reinterpret_cast<FtHandle>(static_cast<uintptr_t>(0x4222 + 0x10000 * ++opens));
    if ((c & 4) != 0) {
        given = InputHandle();
    } else if ((c & 8) != 0) {
        given = nullptr;
    }
    *handle = given;
    if (status == 0) {
        handleOpen = true;
        openHandle = given;
    }
    return status;
}

FtStatus AnsweringBridge::FT_Close(FtHandle handle) {
    const uint8_t c = Control();
    CheckHandle(handle);
    if (handle != nullptr) {
        handleOpen = false;
    }
    return StatusOf(c);
}

FtStatus AnsweringBridge::FT4222_I2CMaster_Init(FtHandle handle, uint32_t) {
    const uint8_t c = Control();
    CheckHandle(handle);
    lastInitStatus = StatusOf(c);
    return lastInitStatus;
}

FtStatus AnsweringBridge::FT4222_I2CMaster_Reset(FtHandle handle) {
    const uint8_t c = Control();
    CheckHandle(handle);
    const int resets = ++resetsSinceOpen;
    if (resets == 2) {
        phase = searchesChip ? AnsweringBridge::Phase::Searching : AnsweringBridge::Phase::Command;
    } else if (resets == 4 && searchesChip) {
        phase = AnsweringBridge::Phase::Identifying;
        identifyingWriteSent = false;
    }
    if (resets == 2) {
        secondResetStatus = StatusOf(c);
    }
    return StatusOf(c);
}

FtStatus AnsweringBridge::FT4222_UnInitialize(FtHandle handle) {
    const uint8_t c = Control();
    CheckHandle(handle);
    return StatusOf(c);
}

void AnsweringBridge::StoreInChip(uint8_t address, uint8_t value) {
    chip.memory[address] = value;
    if (address != 0x1F || (value & 0x80) == 0 || chip.crcNeverFinishes) {
        return;
    }
    const uint8_t first = chip.memory[0x1E];
    const uint8_t last = value & 0x7F;
    const uint16_t crc = last >= first ? Crc16(chip.memory.data() + first, last - first + 1u) : crc16Start;
    chip.memory[0x20] = static_cast<uint8_t>(crc >> 8);
    chip.memory[0x21] = static_cast<uint8_t>(crc & 0xFF);
}

void AnsweringBridge::WriteToChip(const uint8_t* bytes, uint16_t size) {
    if (size == 1) {
        chip.pointer = bytes[0];
        return;
    }
    size_t i = size >= 2 && bytes[0] == 0x1B ? 2 : 0; // the key pair admits the rest
    for (; i + 1 < size; i += 2) {
        StoreInChip(bytes[i], bytes[i + 1]);
    }
    if (i < size) {
        chip.pointer = bytes[i];
    }
}

// Bits 1-2 of a transfer's control byte: 0 what was done, 1 fewer bytes than asked, 2 four more
// than asked (one vendor library version does so on writes), 3 nothing written to the size.
void AnsweringBridge::Report(uint8_t control, bool acknowledged, uint16_t size, uint16_t* sizeTransferred) {
    switch ((control >> 1) & 3) {
    case 0:
        *sizeTransferred = acknowledged ? size : 0;
        break;
    case 1:
        *sizeTransferred = size == 0 ? 0 : static_cast<uint16_t>(answers.Byte() % size);
        break;
    case 2:
        *sizeTransferred = static_cast<uint16_t>(size + 4);
        break;
    default:
        break;
    }
}

void AnsweringBridge::CheckAllowed(const uint8_t* bytes, uint16_t size) {
    if (size == 1) {
        return; // sets the chip's address pointer
    }
    std::vector<uint8_t> sent(bytes, bytes + size);
    auto allowed = std::find(allowedWrites.begin(), allowedWrites.end(), sent);
    if (allowed == allowedWrites.end()) {
        std::fprintf(stderr, "write transaction of %u bytes:", size);
        for (uint8_t b : sent) {
            std::fprintf(stderr, " %02X", b);
        }
        std::fprintf(stderr, "\n");
        Fail("a write the command was not given, or one sent twice");
    }
    allowedWrites.erase(allowed);
}

// Marks a transfer sent once the chip was found; the first write after the second pair of resets
// and the reads that follow it identify the model.
bool AnsweringBridge::InCommandPhase(bool read) {
    using Phase = AnsweringBridge::Phase;
    if (phase == Phase::Identifying && !read) {
        if (identifyingWriteSent) {
            phase = Phase::Command;
        }
        identifyingWriteSent = true;
    }
    return phase == Phase::Command;
}

FtStatus AnsweringBridge::FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer,
                                                 uint16_t size, uint16_t* sizeTransferred) {
    const uint8_t c = Control();
    CheckHandle(handle);
    CheckAllowed(buffer, size);
    const bool present = chip.present && slave == chip.slave;
    const bool acknowledged = present != ((c & 1) != 0);
    if (acknowledged && present && (c & 8) == 0) {
        WriteToChip(buffer, size);
    }
    Report(c, acknowledged, size, sizeTransferred);
    AnsweredTransfer& t = transfers.emplace_back();
    t.bytes.assign(buffer, buffer + size);
    t.size = size;
    t.status = acknowledged ? 0 : failed;
    t.reported = *sizeTransferred;
    t.commandPhase = InCommandPhase(false);
    return t.status;
}

FtStatus AnsweringBridge::FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer,
                                                uint16_t size, uint16_t* sizeTransferred) {
    const uint8_t c = Control();
    CheckHandle(handle);
    const bool present = chip.present && slave == chip.slave;
    const bool acknowledged = present != ((c & 1) != 0);
    if ((c & 8) != 0) {
        for (uint16_t i = 0; i < size; ++i) {
            buffer[i] = answers.Byte();
        }
    } else if (acknowledged && (c & 0x10) == 0) {
        for (uint16_t i = 0; i < size; ++i) {
            buffer[i] = chip.memory[chip.pointer++];
        }
    }
    Report(c, acknowledged, size, sizeTransferred);
    AnsweredTransfer& t = transfers.emplace_back();
    t.read = true;
    t.size = size;
    t.status = acknowledged ? 0 : failed;
    t.reported = *sizeTransferred;
    t.commandPhase = InCommandPhase(true);
    return t.status;
}

void AnsweringBridge::Pause(uint32_t) {}

} // namespace fuzz
