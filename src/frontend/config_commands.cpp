// The configuration write commands: -CF, -CS, -CM/-DBG_CM, -DBG_CMR, -WMR.
#include "bridge/chip_detection.h"
#include "bridge/link.h"
#include "cfg/cfg_file.h"
#include "common/console.h"
#include "device/crc16.h"
#include "device/transactions.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

// Announcement, then the link; 0 when the link failed (already closed).
int AnnounceAndOpen(const char* header, const char* headerEnd = "") {
    std::printf("\n");
    std::printf("%s", header);
    std::printf("%s", headerEnd);
    std::printf("\n");
    if (OpenCommunication(0) == 0) {
        CloseCommunication();
        return 0;
    }
    return 1;
}

bool FileMatchesChip() {
    if (chipIsUnknown != 0) {
        return false;
    }
    return (cfgIsTQ4700 != 0 && chipIsTQ4700 != 0) || (cfgIsTQ4701 != 0 && chipIsTQ4701 != 0) ||
           (cfgIsTQ4702 != 0 && chipIsTQ4702 != 0) || (cfgIsTQ4703 != 0 && chipIsTQ4703 != 0);
}

// 1 = 'domain' key for an address: registers below 0x40, EEPROM from 0x40 up.
int DomainOf(uint8_t address) {
    return address < 0x40 ? 1 : 0;
}

} // namespace

int HandleConfigFull() {
    if (LoadCfgFile() == 0) {
        return 1;
    }
    // An empty register section has no first and last address: nothing could be written or verified.
    if (cfgPairCount == 0) {
        console::Red("The [Registers] section of %s holds no register line: nothing to write\n", cfgFileName);
        return 1;
    }
    if (AnnounceAndOpen("- Full writing operation requested:\n") == 0) {
        return 1;
    }
    if (!FileMatchesChip()) {
        console::Red("CFG file and device target are not consistent\n");
        if (console::AskProceed() == '0') {
            std::printf("Operation cancelled.\n");
            return 0;
        }
    }
    // The table is in address order from 0x40: entry i is the byte for 0x40 + i.
    for (int i = 0; i < cfgPairCount; ++i) {
        writeBuffer[i] = cfgPairs[i].value;
    }
    std::printf("\n");
    if (WriteKeyed(slaveAddress, writeBuffer, cfgPairs[0].address, static_cast<uint8_t>(cfgPairCount), 0) ==
        0) {
        console::Red("I2C write  error\n");
        return 1;
    }
    crcAccumulator = 0xFFFF;
    for (int i = 0; i < cfgPairCount; ++i) {
        crcAccumulator = Crc16Update(writeBuffer[i]);
    }
    const uint16_t softwareCrc = crcAccumulator;
    const uint16_t hardwareCrc = RunHardwareCrc(slaveAddress, 0x40, 0x74);
    if (softwareCrc == hardwareCrc) {
        std::printf("\n");
        std::printf(" Configuration operation OK - CRC check OK \n");
        std::printf(" CRC value is %#04x ", softwareCrc);
        std::printf("\n");
        CloseCommunication();
        return 0;
    }
    console::SetColour(platform::colourError);
    std::printf("\n");
    std::printf(" Configuration operation failed ");
    std::printf("- Hardware and Software CRC doesn't match ! \n");
    std::printf("Software CRC value is %#04x ", softwareCrc);
    std::printf("\n");
    std::printf("Hardware CRC value is %#04x ", hardwareCrc);
    std::printf("\n");
    console::Normal();
    CloseCommunication();
    // A configuration that failed its verification must not look like success to a script.
    return 1;
}

int HandleConfigSingle() {
    if (AnnounceAndOpen("- Configure single operation requested:\n") == 0) {
        return 1;
    }
    writeBuffer[0] = singleData;
    if (WriteKeyed(slaveAddress, writeBuffer, singleAddress, 1, 0) == 0) {
        console::Red("I2C write error\n");
        return 1;
    }
    if (ReadRegisters(bridgeHandle, slaveAddress, readBuffer, singleAddress, 1, 1) == 0) {
        console::Red("Read back error\n");
        return 1;
    }
    if (readBuffer[0] == writeBuffer[0]) {
        std::printf("Configuration single operation completed successfully\n");
        CloseCommunication();
        return 0;
    }
    console::Red("Configuration single operation failed\n");
    CloseCommunication();
    // The byte read back differs: the chip does not hold what was asked.
    return 1;
}

int HandleConfigMultiple() {
    if (AnnounceAndOpen("- Configure multiple operation requested:\n") == 0) {
        return 1;
    }
    bool allWritten = true;
    // Every pair is attempted, also after one has failed.
    for (int k = 0; k + 1 < listCount; k += 2) {
        const uint8_t address = listValues[k];
        writeBuffer[0] = listValues[k + 1];
        if (WriteKeyed(slaveAddress, writeBuffer, address, 1, DomainOf(address)) == 0) {
            allWritten = false;
        }
    }
    if (!allWritten) {
        console::Red("Configure multiple operation error\n");
        return 1;
    }
    std::printf("Configure multiple operation completed successfully\n");
    return 0;
}

int HandleDebugConfigRegs() {
    if (AnnounceAndOpen("- Multiple configuration regs in one transaction ", "operation requested:\n") == 0) {
        return 1;
    }
    std::memcpy(writeBuffer, listValues, listCount);
    if (WriteKeyedBlock(slaveAddress, writeBuffer, listCount) == 0) {
        console::Red("Multiple configuration regs operation error\n");
        return 1;
    }
    std::printf("Multiple configuration regs operation completed successfully\n");
    return 0;
}

int HandleWriteRegsRaw() {
    if (AnnounceAndOpen("- Multiple write regs access in one transaction ", "operation requested:\n") == 0) {
        return 1;
    }
    std::memcpy(writeBuffer, listValues, listCount);
    if (WriteRaw(slaveAddress, writeBuffer, listCount) == 0) {
        console::Red("Multiple write regs access operation error\n");
        return 1;
    }
    std::printf("Multiple write regs access operation completed successfully\n");
    return 0;
}
