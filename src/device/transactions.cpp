#include "device/transactions.h"

#include "bridge/bridge_library.h"
#include "common/console.h"
#include "device/dump_file.h"
#include "platform/platform.h"

#include <cstdio>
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

// A transfer that reports fewer bytes than asked failed, whatever its status: a keyed write without its
// value byte stores nothing, a read without its byte returns nothing. More is accepted: a LibFT4222
// version reports four bytes more than it wrote.
constexpr FtStatus shortTransfer = 1;

FtStatus Checked(FtStatus status, uint16_t sizeTransferred, uint16_t size) {
    return status == 0 && sizeTransferred < size ? shortTransfer : status;
}

FtStatus I2cWrite(const OpenChip& open, uint8_t* bytes, uint16_t size) {
    uint16_t sizeTransferred = 0;
    const FtStatus status = open.link.bridge->FT4222_I2CMaster_Write(
        open.link.bridgeHandle, open.chip.slaveAddress, bytes, size, &sizeTransferred);
    return Checked(status, sizeTransferred, size);
}

FtStatus I2cRead(const OpenChip& open, uint8_t* bytes, uint16_t size) {
    uint16_t sizeTransferred = 0;
    const FtStatus status = open.link.bridge->FT4222_I2CMaster_Read(
        open.link.bridgeHandle, open.chip.slaveAddress, bytes, size, &sizeTransferred);
    return Checked(status, sizeTransferred, size);
}

void Echo(const char* label, uint8_t value, unsigned address) {
    std::printf("%s", label);
    std::printf("0x%02x ", value);
    std::printf("| Address %#x ", address);
    std::printf("\n");
}

} // namespace

int ReadRegisters(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count, uint8_t echo) {
    FILE* dumpFile = CreateDumpFile();
    if (echo != 0) {
        WriteDumpHeader(dumpFile);
    }
    uint8_t address = start;
    for (unsigned i = 0; i < count; ++i, ++address) {
        if (platform::InterruptRequested()) {
            CloseDumpFile(dumpFile);
            return transactionInterrupted;
        }
        if (I2cWrite(open, &address, 1) != 0) {
            console::Red("KORV47xx Configuration Tool write error\n");
            CloseDumpFile(dumpFile);
            return 0;
        }
        open.link.bridge->Pause(readPauseMs);
        // Read into our own byte: a failed read must leave buffer[i] as the caller had it.
        uint8_t value = 0;
        if (I2cRead(open, &value, 1) != 0) {
            console::Red("KORV47xx Configuration Tool read error\n");
            CloseDumpFile(dumpFile);
            return 0;
        }
        buffer[i] = value;
        if (echo != 0) {
            Echo("READ: ", value, start + i);
            WriteDumpLine(dumpFile, start + i, value);
        }
    }
    CloseDumpFile(dumpFile);
    return 1;
}

int WriteKeyed(const OpenChip& open, const uint8_t* data, uint8_t start, uint8_t count, int domain,
               unsigned* written) {
    if (written != nullptr) {
        *written = 0;
    }
    uint8_t key = 0;
    if (domain == 0) {
        key = eepromDomainKey;
    } else if (domain == 1) {
        key = registerDomainKey;
    } else {
        console::Red("Domain access error\n");
        return 0;
    }
    uint8_t address = start;
    for (unsigned i = 0; i < count; ++i, ++address) {
        uint8_t transaction[4] = {keyRegister, key, address, data[i]};
        if (I2cWrite(open, transaction, sizeof transaction) != 0) {
            console::Red("I2C write error\n");
            return 0;
        }
        Echo("WRITE: ", data[i], start + i);
        if (written != nullptr) {
            ++*written;
        }
        open.link.bridge->Pause(keyedWritePauseMs);
    }
    return 1;
}

int WriteKeyedBlock(const OpenChip& open, const uint8_t* data, uint8_t length) {
    if (length >= blockLimit) {
        console::Red("Exceed the number of bytes allowed\n");
        return 0;
    }
    uint8_t transaction[blockLimit + 2] = {keyRegister, registerDomainKey};
    if (length > 0) {
        std::memcpy(transaction + 2, data, length);
    }
    if (I2cWrite(open, transaction, static_cast<uint16_t>(length + 2)) != 0) {
        console::Red("I2C write error\n");
        return 0;
    }
    return 1;
}

int WriteRaw(const OpenChip& open, const uint8_t* data, uint8_t length) {
    if (length >= blockLimit) {
        console::Red("Exceed the number of bytes allowed\n");
        return 0;
    }
    uint8_t transaction[blockLimit] = {};
    if (length > 0) {
        std::memcpy(transaction, data, length);
    }
    if (I2cWrite(open, transaction, length) != 0) {
        console::Red("I2C write error\n");
        return 0;
    }
    return 1;
}

int RunHardwareCrc(const OpenChip& open, uint8_t first, uint8_t last, uint16_t& crc) {
    crc = 0;
    if (platform::InterruptRequested()) {
        return transactionInterrupted;
    }
    uint8_t command[4] = {crcFirstRegister, first, crcLastRegister, static_cast<uint8_t>(last | crcStartBit)};
    if (I2cWrite(open, command, sizeof command) != 0) {
        console::Red("CRC operation error\n");
        return 0;
    }
    open.link.bridge->Pause(crcPauseMs);
    uint8_t result[2] = {0, 0};
    const int read = ReadRegisters(open, result, crcResultRegister, 2, 0);
    if (read != 1) {
        return read;
    }
    crc = static_cast<uint16_t>(result[0] << 8 | result[1]);
    return 1;
}
