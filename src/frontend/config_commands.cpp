// The configuration write commands: -CF, -CS, -CM/-DBG_CM, -DBG_CMR, -WMR.
#include "cfg/cfg_file.h"
#include "common/console.h"
#include "device/crc16.h"
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

// 1 = 'domain' key for an address: registers below 0x40, EEPROM from 0x40 up.
int DomainOf(uint8_t address) {
    return address < 0x40 ? 1 : 0;
}

} // namespace

int HandleConfigFull(const CommandLine& command, RunRecord& record) {
    CfgFile cfg;
    int status = 1;
    if (!LoadCommandCfg(command.cfgFileName, cfg, record, status)) {
        return status;
    }
    if (!HoldsRegisterLines(cfg, "write", record)) {
        return 1;
    }
    BridgeLink link;
    Chip chip;
    const int opened = AnnounceAndOpen(link, chip, record, "- Full writing operation requested:\n");
    if (opened != 1) {
        return StatusAfterOpening(opened, link);
    }
    if (!FileMatchesChip(cfg, chip)) {
        console::Red("CFG file and device target are not consistent\n");
        const int answer = console::AskProceed();
        if (platform::InterruptRequested()) {
            return StopInterrupted(link, false);
        }
        if (!console::Proceeds(answer)) {
            std::printf("Operation cancelled.\n");
            record.outcome = RunOutcome::Cancelled;
            // Nothing was programmed: a script must not take the part as done.
            return 1;
        }
    }
    // The table is in address order from 0x40: entry i is the byte for 0x40 + i.
    uint8_t writeBuffer[cfgMaxRegisterLines];
    for (int i = 0; i < cfg.cfgPairCount; ++i) {
        writeBuffer[i] = cfg.cfgPairs[i].value;
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, false);
    }
    std::printf("\n");
    if (WriteKeyed(link.bridgeHandle, chip.slaveAddress, writeBuffer, cfg.cfgPairs[0].address,
                   static_cast<uint8_t>(cfg.cfgPairCount), 0) == 0) {
        console::Red("I2C write  error\n");
        return 1;
    }
    const uint16_t softwareCrc = Crc16(writeBuffer, cfg.cfgPairCount);
    uint16_t hardwareCrc = 0;
    const int computed = RunHardwareCrc(link.bridgeHandle, chip.slaveAddress, 0x40, 0x74, hardwareCrc);
    // The whole image is written: an interruption skips only the verification.
    if (computed == transactionInterrupted) {
        return StopInterrupted(link, true);
    }
    const int matched = ReportCrcComparison({" Configuration operation OK - CRC check OK \n",
                                             " Configuration operation failed ",
                                             "- Hardware and Software CRC doesn't match ! \n"},
                                            softwareCrc, hardwareCrc, computed != 0, record);
    CloseCommunication(link);
    // A configuration that failed its verification must not look like success to a script.
    return matched != 0 ? 0 : 1;
}

int HandleConfigSingle(const CommandLine& command, RunRecord& record) {
    BridgeLink link;
    Chip chip;
    const int opened = AnnounceAndOpen(link, chip, record, "- Configure single operation requested:\n");
    if (opened != 1) {
        return StatusAfterOpening(opened, link);
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, false);
    }
    const uint8_t written = command.data;
    if (WriteKeyed(link.bridgeHandle, chip.slaveAddress, &written, command.address, 1, 0) == 0) {
        console::Red("I2C write error\n");
        return 1;
    }
    uint8_t readBack = 0;
    const int read = ReadRegisters(link.bridgeHandle, chip.slaveAddress, &readBack, command.address, 1, 1);
    if (read == transactionInterrupted) {
        return StopInterrupted(link, true);
    }
    if (read == 0) {
        console::Red("Read back error\n");
        return 1;
    }
    if (readBack == written) {
        std::printf("Configuration single operation completed successfully\n");
        CloseCommunication(link);
        return 0;
    }
    console::Red("Configuration single operation failed\n");
    record.outcome = RunOutcome::Mismatch;
    CloseCommunication(link);
    // The byte read back differs: the chip does not hold what was asked.
    return 1;
}

int HandleConfigMultiple(const CommandLine& command, RunRecord& record) {
    BridgeLink link;
    Chip chip;
    const int opened = AnnounceAndOpen(link, chip, record, "- Configure multiple operation requested:\n");
    if (opened != 1) {
        return StatusAfterOpening(opened, link);
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, false);
    }
    bool allWritten = true;
    // Every pair is attempted, also after one has failed, and the list is one write sequence: an
    // interruption stops the command after its last pair.
    for (int k = 0; k + 1 < command.listCount; k += 2) {
        const uint8_t address = command.listValues[k];
        if (WriteKeyed(link.bridgeHandle, chip.slaveAddress, &command.listValues[k + 1], address, 1,
                       DomainOf(address)) == 0) {
            allWritten = false;
        }
    }
    if (!allWritten) {
        console::Red("Configure multiple operation error\n");
        return 1;
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, true);
    }
    std::printf("Configure multiple operation completed successfully\n");
    return 0;
}

namespace {

// -DBG_CMR and -WMR: the typed list in one transaction; the bridge stays open.
int SendList(const CommandLine& command, RunRecord& record, const char* header,
             int (*send)(FtHandle, uint8_t, const uint8_t*, uint8_t), const char* errorLine,
             const char* doneLine) {
    BridgeLink link;
    Chip chip;
    const int opened = AnnounceAndOpen(link, chip, record, header, "operation requested:\n");
    if (opened != 1) {
        return StatusAfterOpening(opened, link);
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, false);
    }
    if (send(link.bridgeHandle, chip.slaveAddress, command.listValues, command.listCount) == 0) {
        console::Red("%s", errorLine);
        return 1;
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, true);
    }
    std::printf("%s", doneLine);
    return 0;
}

} // namespace

int HandleDebugConfigRegs(const CommandLine& command, RunRecord& record) {
    return SendList(command, record, "- Multiple configuration regs in one transaction ", WriteKeyedBlock,
                    "Multiple configuration regs operation error\n",
                    "Multiple configuration regs operation completed successfully\n");
}

int HandleWriteRegsRaw(const CommandLine& command, RunRecord& record) {
    return SendList(command, record, "- Multiple write regs access in one transaction ", WriteRaw,
                    "Multiple write regs access operation error\n",
                    "Multiple write regs access operation completed successfully\n");
}
