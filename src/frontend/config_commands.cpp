// The configuration write commands: -CF, -CS, -CM/-DBG_CM, -DBG_CMR, -WMR.
#include "cfg/cfg_file.h"
#include "common/console.h"
#include "device/crc16.h"
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "frontend/read_report.h"
#include "platform/interruptions.h"

#include <cstdio>
#include <string>

namespace {

// Registers below 0x40, EEPROM from 0x40 up.
Domain DomainOf(uint8_t address) {
    return address < 0x40 ? Domain::Register : Domain::Eeprom;
}

} // namespace

int HandleConfigFull(const CommandLine& command, I2cLink& link, RunRecord& record) {
    CfgFile cfg;
    int status = 1;
    if (!LoadCommandCfg(command.cfgFileName, OnBrokenRules::Ask, cfg, record, status, command.channel)) {
        return status;
    }
    if (!HoldsRegisterLines(cfg, "write", record)) {
        return 1;
    }
    OpenChip open;
    if (!AnnounceAndOpen(command, link, open, record, status, "- Full writing operation requested:\n")) {
        return status;
    }
    if (!FileMatchesChip(cfg, open.chip)) {
        console::Red("CFG file and device target are not consistent\n");
        console::RedErr("CFG file %s, device %s\n", ModelText(cfg.model, "without Chip= line").c_str(),
                        ModelText(open.chip.model, "").c_str());
        const int answer = console::AskProceed();
        if (platform::InterruptRequested()) {
            return StopInterrupted(open, Written::Nothing);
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
    unsigned written = 0;
    const ByteWritten shown = ShowWrites(command.channel, static_cast<unsigned>(cfg.cfgPairCount), written);
    const auto writeImage = [&](const OpenChip& chip) {
        std::printf("\n");
        return WriteKeyed(chip, writeBuffer, cfg.cfgPairs[0].address, static_cast<uint8_t>(cfg.cfgPairCount),
                          Domain::Eeprom, shown);
    };
    // Half a configuration may drive the chip outside its rules: the operator must know to start again.
    const auto reportPartial = [&] {
        if (written == 0) {
            console::RedErr("0 of %d bytes were written: the chip holds its old configuration; program it "
                            "again with -CF\n",
                            cfg.cfgPairCount);
        } else {
            console::RedErr("%u of %d bytes were written, 0x40 to 0x%02x: the chip holds part of the new "
                            "configuration and part of its old one; program it again with -CF before it is "
                            "used\n",
                            written, cfg.cfgPairCount, 0x40 + written - 1);
        }
    };
    // The whole image is written before an interruption is looked at again: it skips only the verification.
    if (!RunWriteStep(open, Written::Nothing, AfterStep::Stop, writeImage, "I2C write  error\n", status,
                      reportPartial)) {
        return status;
    }
    const uint16_t softwareCrc = Crc16(writeBuffer, cfg.cfgPairCount);
    uint16_t hardwareCrc = 0;
    TellVerifying(command.channel);
    const Result computed = RunHardwareCrc(open, 0x40, 0x74, hardwareCrc);
    if (computed == Result::Interrupted) {
        return StopInterrupted(open, Written::WholeSequence);
    }
    const bool matched = ReportCrcComparison({" Configuration operation OK - CRC check OK \n",
                                              " Configuration operation failed ",
                                              "- Hardware and Software CRC doesn't match ! \n"},
                                             softwareCrc, hardwareCrc, computed == Result::Done, record);
    CloseCommunication(*open.link);
    // A configuration that failed its verification must not look like success to a script.
    return matched ? 0 : 1;
}

int HandleConfigSingle(const CommandLine& command, I2cLink& link, RunRecord& record) {
    OpenChip open;
    int status = 1;
    if (!AnnounceAndOpen(command, link, open, record, status, "- Configure single operation requested:\n")) {
        return status;
    }
    const uint8_t written = command.data;
    unsigned acknowledged = 0;
    const ByteWritten shown = ShowWrites(command.channel, 1, acknowledged);
    const auto writeByte = [&](const OpenChip& chip) {
        return WriteKeyed(chip, &written, command.address, 1, Domain::Eeprom, shown);
    };
    const auto reportNotWritten = [&] {
        console::RedErr(
            "0x%02x was not written to 0x%02x: the chip holds its old value; program it again with "
            "-CS\n",
            written, command.address);
    };
    if (!RunWriteStep(open, Written::Nothing, AfterStep::Stop, writeByte, "I2C write error\n", status,
                      reportNotWritten)) {
        return status;
    }
    uint8_t readBack = 0;
    const Result read = ReadAndShow(open, &readBack, command.address, 1);
    if (read == Result::Interrupted) {
        return StopInterrupted(open, Written::WholeSequence);
    }
    if (read == Result::Failed) {
        console::Red("Read back error\n");
        console::RedErr(
            "0x%02x was written to 0x%02x but not read back, so not verified; program it again with "
            "-CS\n",
            written, command.address);
        return 1;
    }
    if (readBack == written) {
        std::printf("Configuration single operation completed successfully\n");
        CloseCommunication(*open.link);
        return 0;
    }
    console::Red("Configuration single operation failed\n");
    record.outcome = RunOutcome::Mismatch;
    CloseCommunication(*open.link);
    // The byte read back differs: the chip does not hold what was asked.
    return 1;
}

int HandleConfigMultiple(const CommandLine& command, I2cLink& link, RunRecord& record) {
    // Every pair is attempted, also after one has failed, and the list is one write step: an
    // interruption stops the command after its last pair.
    std::string notWritten;
    int writtenPairs = 0;
    unsigned acknowledged = 0;
    const ByteWritten shown = ShowWrites(command.channel, command.listCount / 2u, acknowledged);
    const auto writePairs = [&](const OpenChip& chip) {
        for (int k = 0; k + 1 < command.listCount; k += 2) {
            const uint8_t address = command.listValues[k];
            if (WriteKeyed(chip, &command.listValues[k + 1], address, 1, DomainOf(address), shown) !=
                Result::Done) {
                char text[8];
                std::snprintf(text, sizeof text, notWritten.empty() ? "0x%02x" : ", 0x%02x", address);
                notWritten += text;
            } else {
                ++writtenPairs;
            }
        }
        return notWritten.empty() ? Result::Done : Result::Failed;
    };
    const auto reportPartial = [&] {
        if (writtenPairs == 0) {
            console::RedErr(
                "0 of %d pairs were written: the chip holds its old values; run the command again\n",
                command.listCount / 2);
            return;
        }
        console::RedErr(
            "%d of %d pairs were written; not written: %s. The chip holds part of the new values: "
            "run the command again\n",
            writtenPairs, command.listCount / 2, notWritten.c_str());
    };
    return SendAndLeaveOpen(command, link, record, "- Configure multiple operation requested:\n", "",
                            writePairs, "Configure multiple operation error\n",
                            "Configure multiple operation completed successfully\n", reportPartial);
}

int HandleDebugConfigRegs(const CommandLine& command, I2cLink& link, RunRecord& record) {
    return SendAndLeaveOpen(
        command, link, record, "- Multiple configuration regs in one transaction ", "operation requested:\n",
        [&](const OpenChip& chip) { return WriteKeyedBlock(chip, command.listValues, command.listCount); },
        "Multiple configuration regs operation error\n",
        "Multiple configuration regs operation completed successfully\n");
}

int HandleWriteRegsRaw(const CommandLine& command, I2cLink& link, RunRecord& record) {
    return SendAndLeaveOpen(
        command, link, record, "- Multiple write regs access in one transaction ", "operation requested:\n",
        [&](const OpenChip& chip) { return WriteRaw(chip, command.listValues, command.listCount); },
        "Multiple write regs access operation error\n",
        "Multiple write regs access operation completed successfully\n");
}
