#include "frontend/command_frame.h"

#include "common/console.h"
#include "device/transactions.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

void Announce(const char* header, const char* headerEnd) {
    std::printf("\n");
    std::printf("%s", header);
    std::printf("%s", headerEnd);
    std::printf("\n");
}

void RecordBridge(const BridgeLink& link, RunRecord& record) {
    record.bridgeSerial = LinkIdentity(link);
    // None listed, or none of those listed is the one asked for.
    if (record.bridgeSerial.empty()) {
        record.outcome = RunOutcome::NoBridge;
    }
}

int OpenCommunication(BridgeLibrary& bridge, const BridgeOpening& opening, OpenChip& open,
                      RunRecord& record) {
    open.link.bridge = &bridge;
    BridgeOpening chosen = opening;
    const char* choice = std::getenv(bridgeChoiceVariable);
    chosen.choice = choice != nullptr ? choice : "";
    const int opened = OpenBridge(open.link, chosen);
    RecordBridge(open.link, record);
    if (opened == 0) {
        if (open.link.chosen >= 0) {
            record.outcome = RunOutcome::Error; // listed, but it could not be opened or set up
        }
        return 0;
    }
    if (!opening.findChip) {
        return 1;
    }
    const int detected = DetectChip(open);
    if (detected == transactionInterrupted) {
        record.outcome = RunOutcome::Interrupted;
        return detected;
    }
    if (detected == 0) {
        record.outcome = RunOutcome::NoChip;
        return 0;
    }
    record.chipModel = open.chip.model;
    record.slaveAddress = open.chip.slaveAddress;
    return 1;
}

int OpenOrClose(BridgeLibrary& bridge, OpenChip& open, RunRecord& record) {
    const int opened = OpenCommunication(bridge, BridgeOpening{}, open, record);
    if (opened == 0) {
        CloseCommunication(open.link);
    }
    return opened;
}

int AnnounceAndOpen(BridgeLibrary& bridge, OpenChip& open, RunRecord& record, const char* header,
                    const char* headerEnd) {
    Announce(header, headerEnd);
    return OpenOrClose(bridge, open, record);
}

bool LoadCommandCfg(const char* cfgFileName, OnBrokenRules onBrokenRules, CfgFile& cfg, RunRecord& record,
                    int& status) {
    const CfgLoad load = LoadCfgFile(cfgFileName, cfg);
    if (load.loaded && (!load.rulesBroken || onBrokenRules == OnBrokenRules::Report)) {
        return true;
    }
    // Ctrl-C at a chip command's question ends it as at -CF's model question: the interrupted line
    // alone. -SWCRC, which touches no chip, ends as cancelled.
    if (load.loaded && console::Proceeds(console::AskProceed())) {
        return true;
    }
    const bool interrupted = onBrokenRules == OnBrokenRules::Ask && platform::InterruptRequested();
    if (load.loaded && !interrupted) {
        std::printf("Operation cancelled.\n");
    }
    record.outcome = load.loaded ? RunOutcome::Cancelled : RunOutcome::Refused;
    status = interrupted ? ReportInterruption(false) : 1;
    return false;
}

bool HoldsRegisterLines(const CfgFile& cfg, const char* nothingTo, RunRecord& record) {
    if (cfg.cfgPairCount != 0) {
        return true;
    }
    console::RedErr("The [Registers] section of %s holds no register line: nothing to %s\n",
                    console::Printable(cfg.cfgFileName).c_str(), nothingTo);
    record.outcome = RunOutcome::Refused;
    return false;
}

bool FileMatchesChip(const CfgFile& cfg, const Chip& chip) {
    return chip.model != ChipModel::Unknown && cfg.model != ChipModel::None && cfg.model == chip.model;
}

std::string ModelText(ChipModel model, const char* none) {
    if (model == ChipModel::Unknown) {
        return "unknown TQ47xx";
    }
    return model == ChipModel::None ? none : CfgModelName(model);
}

int ReportInterruption(bool written) {
    if (written) {
        console::Red("Interrupted: every byte of the write sequence was written; the command stopped before "
                     "its next step\n");
    } else {
        console::Red("Interrupted: no EEPROM byte was written; the command stopped before its next step\n");
    }
    return platform::InterruptedStatus();
}

int StopInterrupted(OpenChip& open, bool written) {
    const int status = ReportInterruption(written);
    CloseCommunication(open.link);
    return status;
}

int StatusAfterOpening(int opened, OpenChip& open) {
    return opened == transactionInterrupted ? StopInterrupted(open, false) : 1;
}

bool RunWriteStep(OpenChip& open, bool wroteBefore, bool stopAfter, const WriteStep& step,
                  const char* errorLine, int& status, const std::function<void()>& afterError) {
    if (platform::InterruptRequested()) {
        status = StopInterrupted(open, wroteBefore);
        return false;
    }
    if (step(open) == 0) {
        console::Red("%s", errorLine);
        if (afterError) {
            afterError();
        }
        status = 1;
        return false;
    }
    if (stopAfter && platform::InterruptRequested()) {
        status = StopInterrupted(open, true);
        return false;
    }
    return true;
}

int SendAndLeaveOpen(BridgeLibrary& bridge, RunRecord& record, const char* header, const char* headerEnd,
                     const WriteStep& step, const char* errorLine, const char* doneLine,
                     const std::function<void()>& afterError) {
    OpenChip open;
    const int opened = AnnounceAndOpen(bridge, open, record, header, headerEnd);
    if (opened != 1) {
        return StatusAfterOpening(opened, open);
    }
    int status = 1;
    if (!RunWriteStep(open, false, true, step, errorLine, status, afterError)) {
        return status;
    }
    std::printf("%s", doneLine);
    return 0;
}

int ReportCrcComparison(const CrcVerdictLines& lines, uint16_t softwareCrc, uint16_t hardwareCrc,
                        bool hardwareComputed, RunRecord& record) {
    record.fileCrcKnown = true;
    record.fileCrc = softwareCrc;
    record.chipCrcKnown = hardwareComputed;
    record.chipCrc = hardwareCrc;
    // A CRC machine that never answered proves nothing, even where the file's CRC happens to be 0.
    if (hardwareComputed && softwareCrc == hardwareCrc) {
        std::printf("\n");
        std::printf("%s", lines.ok);
        std::printf(" CRC value is %#04x ", softwareCrc);
        std::printf("\n");
        return 1;
    }
    console::SetColour(platform::colourError);
    std::printf("\n");
    std::printf("%s", lines.mismatch);
    std::printf("%s", lines.mismatchEnd);
    std::printf("Software CRC value is %#04x ", softwareCrc);
    std::printf("\n");
    std::printf("Hardware CRC value is %#04x ", hardwareCrc);
    std::printf("\n");
    console::Normal();
    record.outcome = hardwareComputed ? RunOutcome::Mismatch : RunOutcome::Error;
    return 0;
}
