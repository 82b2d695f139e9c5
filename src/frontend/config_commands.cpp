// The configuration write commands: -CF, -CS, -CM/-DBG_CM, -DBG_CMR, -WMR.
#include "bridge/chip_detection.h"
#include "bridge/link.h"
#include "cfg/cfg_file.h"
#include "common/console.h"
#include "device/crc16.h"
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"

#include <cstdio>
#include <cstring>

namespace {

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
    const int matched = ReportCrcComparison({" Configuration operation OK - CRC check OK \n",
                                             " Configuration operation failed ",
                                             "- Hardware and Software CRC doesn't match ! \n"},
                                            softwareCrc, hardwareCrc);
    CloseCommunication();
    // A configuration that failed its verification must not look like success to a script.
    return matched != 0 ? 0 : 1;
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

namespace {

// -DBG_CMR and -WMR: the typed list in one transaction; the bridge stays open.
int SendList(const char* header, int (*send)(uint8_t, const uint8_t*, uint8_t), const char* errorLine,
             const char* doneLine) {
    if (AnnounceAndOpen(header, "operation requested:\n") == 0) {
        return 1;
    }
    std::memcpy(writeBuffer, listValues, listCount);
    if (send(slaveAddress, writeBuffer, listCount) == 0) {
        console::Red("%s", errorLine);
        return 1;
    }
    std::printf("%s", doneLine);
    return 0;
}

} // namespace

int HandleDebugConfigRegs() {
    return SendList("- Multiple configuration regs in one transaction ", WriteKeyedBlock,
                    "Multiple configuration regs operation error\n",
                    "Multiple configuration regs operation completed successfully\n");
}

int HandleWriteRegsRaw() {
    return SendList("- Multiple write regs access in one transaction ", WriteRaw,
                    "Multiple write regs access operation error\n",
                    "Multiple write regs access operation completed successfully\n");
}
