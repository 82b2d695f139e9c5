// -HWCRC and -CRC: the chip's own CRC machine, alone or against the CFG file's values.
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "frontend/software_crc.h"

#include <cstdio>

// Opens the chip, has the chip compute its CRC over command.first to command.last and prints the
// value. An interruption stops through StopInterrupted with nothing written. Any other failed
// computation still prints the value, which stays 0 unless RunHardwareCrc set it, then closes the
// link and returns 1.
int HandleHardwareCrc(const CommandLine& command, I2cLink& link, RunRecord& record) {
    OpenChip open;
    int status = 1;
    if (!AnnounceAndOpen(command, link, open, record, status, "- Hardware CRC operation requested:\n")) {
        return status;
    }
    uint16_t value = 0;
    const Result computed = RunHardwareCrc(open, command.first, command.last, value);
    if (computed == Result::Interrupted) {
        return StopInterrupted(open, Written::Nothing);
    }
    // The width in %#04x counts the 0x prefix: 5 prints as 0x05 and 0x1234 as 0x1234.
    std::printf(" Hardware CRC value is %#04x ", value);
    std::printf("\n");
    CloseCommunication(*open.link);
    return computed == Result::Done ? 0 : 1;
}

// The CFG file is loaded and its range checked before any bridge is opened. A result of 0 from
// CheckCrcRangeInCfg marks the record Refused and returns 1 without touching the chip.
int HandleCheckCrc(const CommandLine& command, I2cLink& link, RunRecord& record) {
    CfgFile cfg;
    int status = 1;
    if (!LoadCommandCfg(command.cfgFileName, OnBrokenRules::Ask, cfg, record, status, command.channel)) {
        return status;
    }
    if (CheckCrcRangeInCfg(cfg, command.first, command.last) == 0) {
        record.outcome = RunOutcome::Refused;
        return 1;
    }
    OpenChip open;
    if (!AnnounceAndOpen(command, link, open, record, status, "- Check CRC operation requested:\n")) {
        return status;
    }
    uint16_t hardwareCrc = 0;
    TellVerifying(command.channel);
    const Result computed = RunHardwareCrc(open, command.first, command.last, hardwareCrc);
    if (computed == Result::Interrupted) {
        return StopInterrupted(open, Written::Nothing);
    }
    // The CFG side is computed only after the chip's CRC. The comparison also receives whether the
    // hardware run reached Done, and its result alone sets the exit status. The link is closed in
    // both cases.
    const uint16_t softwareCrc = SoftwareCrcOfRange(cfg, command.first, command.last);
    const bool matched =
        ReportCrcComparison({" CRC verification OK \n", " Hardware and Software CRC doesn't match ! \n", ""},
                            softwareCrc, hardwareCrc, computed == Result::Done, record);
    CloseCommunication(*open.link);
    return matched ? 0 : 1;
}
