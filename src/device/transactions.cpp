#include "device/transactions.h"

#include "common/console.h"
#include "platform/interruptions.h"

#include <cstring>

namespace {

constexpr uint8_t crcFirstRegister = 0x1E;
constexpr uint8_t crcLastRegister = 0x1F;
constexpr uint8_t crcStartBit = 0x80;
constexpr uint8_t crcResultRegister = 0x20;

constexpr uint32_t readPauseMs = 2;
constexpr uint32_t keyedWritePauseMs = 10;
constexpr uint32_t crcPauseMs = 100;

// Block transactions: length + 2 bytes at most, the length kept below 100.
constexpr unsigned blockLimit = 100;

bool I2cWrite(const OpenChip& open, uint8_t* bytes, uint16_t size) {
    return open.link->Write(open.chip.slaveAddress, bytes, size);
}

bool I2cRead(const OpenChip& open, uint8_t* bytes, uint16_t size) {
    return open.link->Read(open.chip.slaveAddress, bytes, size);
}

} // namespace

ReadRun ReadBytes(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count) {
    ReadRun run;
    uint8_t address = start;
    for (; run.arrived < count; ++run.arrived, ++address) {
        if (platform::InterruptRequested()) {
            run.result = Result::Interrupted;
            return run;
        }
        if (!I2cWrite(open, &address, 1)) {
            run.result = Result::Failed;
            run.failureLine = "KORV47xx Configuration Tool write error\n";
            return run;
        }
        open.link->Pause(readPauseMs);
        // Read into our own byte: a failed read must leave the caller's byte as it was.
        uint8_t value = 0;
        if (!I2cRead(open, &value, 1)) {
            run.result = Result::Failed;
            run.failureLine = "KORV47xx Configuration Tool read error\n";
            return run;
        }
        buffer[run.arrived] = value;
    }
    return run;
}

Result ReadRegisters(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count) {
    const ReadRun run = ReadBytes(open, buffer, start, count);
    if (run.failureLine != nullptr) {
        console::Red("%s", run.failureLine);
    }
    return run.result;
}

Result WriteKeyed(const OpenChip& open, const uint8_t* data, uint8_t start, uint8_t count, Domain domain,
                  const ByteWritten& written) {
    const uint8_t key = domain == Domain::Eeprom ? eepromDomainKey : registerDomainKey;
    uint8_t address = start;
    for (unsigned i = 0; i < count; ++i, ++address) {
        uint8_t transaction[4] = {keyRegister, key, address, data[i]};
        if (!I2cWrite(open, transaction, sizeof transaction)) {
            console::Red("I2C write error\n");
            return Result::Failed;
        }
        written(data[i], start + i);
        open.link->Pause(keyedWritePauseMs);
    }
    return Result::Done;
}

Result WriteKeyedBlock(const OpenChip& open, const uint8_t* data, uint8_t length) {
    if (length >= blockLimit) {
        console::Red("Exceed the number of bytes allowed\n");
        return Result::Failed;
    }
    uint8_t transaction[blockLimit + 2] = {keyRegister, registerDomainKey};
    if (length > 0) {
        std::memcpy(transaction + 2, data, length);
    }
    if (!I2cWrite(open, transaction, static_cast<uint16_t>(length + 2))) {
        console::Red("I2C write error\n");
        return Result::Failed;
    }
    return Result::Done;
}

Result WriteRaw(const OpenChip& open, const uint8_t* data, uint8_t length) {
    if (length >= blockLimit) {
        console::Red("Exceed the number of bytes allowed\n");
        return Result::Failed;
    }
    uint8_t transaction[blockLimit] = {};
    if (length > 0) {
        std::memcpy(transaction, data, length);
    }
    if (!I2cWrite(open, transaction, length)) {
        console::Red("I2C write error\n");
        return Result::Failed;
    }
    return Result::Done;
}

Result RunHardwareCrc(const OpenChip& open, uint8_t first, uint8_t last, uint16_t& crc) {
    crc = 0;
    if (platform::InterruptRequested()) {
        return Result::Interrupted;
    }
    uint8_t command[4] = {crcFirstRegister, first, crcLastRegister, static_cast<uint8_t>(last | crcStartBit)};
    if (!I2cWrite(open, command, sizeof command)) {
        console::Red("CRC operation error\n");
        return Result::Failed;
    }
    open.link->Pause(crcPauseMs);
    uint8_t result[2] = {0, 0};
    const Result read = ReadRegisters(open, result, crcResultRegister, 2);
    if (read != Result::Done) {
        return read;
    }
    crc = static_cast<uint16_t>(result[0] << 8 | result[1]);
    return Result::Done;
}
