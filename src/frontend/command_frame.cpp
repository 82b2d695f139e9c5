#include "frontend/command_frame.h"

#include "common/console.h"
#include "device/transactions.h"
#include "frontend/read_report.h"
#include "platform/console.h"
#include "platform/interruptions.h"

#include <cstdio>

void Announce(const char* header, const char* headerEnd) {
    std::printf("\n");
    std::printf("%s", header);
    std::printf("%s", headerEnd);
    std::printf("\n");
}

void RecordBridge(const I2cLink& link, RunRecord& record) {
    record.bridgeSerial = link.Identity();
    // None listed, or none of those listed is the one asked for.
    if (record.bridgeSerial.empty()) {
        record.outcome = RunOutcome::NoBridge;
    }
}

namespace {

void ShowChipFound(const Chip& chip, RunChannel* channel) {
    if (chip.model == ChipModel::Unknown) {
        std::printf("KORV47xx Configuration Tool State: Unknown TQ47xx device found ");
    } else {
        std::printf("KORV47xx Configuration Tool State: %s device found ", ChipModelName(chip.model));
    }
    std::printf("at I2C slave address %#x ", chip.slaveAddress);
    std::printf("\n");
    TellChipFound(channel, chip);
}

} // namespace

Result OpenCommunication(I2cLink& link, const BridgeOpening& opening, OpenChip& open, RunRecord& record,
                         RunChannel* channel) {
    open.link = &link;
    const LinkOpened opened = OpenLink(link, opening);
    RecordBridge(link, record);
    if (opened == LinkOpened::Failed) {
        record.outcome = RunOutcome::Error;
    }
    if (opened != LinkOpened::Ready) {
        return Result::Failed;
    }
    if (!opening.findChip) {
        return Result::Done;
    }
    const Result detected = DetectChip(open);
    // The search read the chip: the dump file holds this run's shown bytes or none.
    EmptyDumpFile();
    if (detected == Result::Interrupted) {
        record.outcome = RunOutcome::Interrupted;
    } else if (detected == Result::Failed) {
        record.outcome = RunOutcome::NoChip;
    } else {
        ShowChipFound(open.chip, channel);
        record.chipModel = open.chip.model;
        record.slaveAddress = open.chip.slaveAddress;
    }
    return detected;
}

BridgeOpening CommandOpening(const CommandLine& command) {
    BridgeOpening opening;
    opening.choice = command.settings.bridgeChoice;
    return opening;
}

Result OpenOrClose(const CommandLine& command, I2cLink& link, OpenChip& open, RunRecord& record) {
    const Result opened = OpenCommunication(link, CommandOpening(command), open, record, command.channel);
    if (opened == Result::Failed) {
        CloseCommunication(*open.link);
    }
    return opened;
}

bool AnnounceAndOpen(const CommandLine& command, I2cLink& link, OpenChip& open, RunRecord& record,
                     int& status, const char* header, const char* headerEnd) {
    Announce(header, headerEnd);
    const Result opened = OpenOrClose(command, link, open, record);
    if (opened != Result::Done) {
        status = StatusAfterOpening(opened, open);
        return false;
    }
    return true;
}

bool LoadCommandCfg(const char* cfgFileName, OnBrokenRules onBrokenRules, CfgFile& cfg, RunRecord& record,
                    int& status, RunChannel* channel) {
    const CfgLoad load = LoadCfgFile(cfgFileName, cfg);
    if (load.loaded) {
        TellCfgRead(channel, cfg);
    }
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
    status = interrupted ? ReportInterruption(Written::Nothing) : 1;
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
    return model == ChipModel::None ? none : ChipModelName(model);
}

int ReportInterruption(Written written) {
    if (written == Written::WholeSequence) {
        console::Red("Interrupted: every byte of the write sequence was written; the command stopped before "
                     "its next step\n");
    } else {
        console::Red("Interrupted: no EEPROM byte was written; the command stopped before its next step\n");
    }
    return platform::InterruptedStatus();
}

int StopInterrupted(OpenChip& open, Written written) {
    const int status = ReportInterruption(written);
    CloseCommunication(*open.link);
    return status;
}

int StatusAfterOpening(Result opened, OpenChip& open) {
    return opened == Result::Interrupted ? StopInterrupted(open, Written::Nothing) : 1;
}

ByteWritten ShowWrites(RunChannel* channel, unsigned total, unsigned& written) {
    written = 0;
    return [channel, total, &written](uint8_t value, unsigned address) {
        PrintTransferLine("WRITE: ", value, address);
        TellWritten(channel, ++written, total);
    };
}

bool RunWriteStep(OpenChip& open, Written before, AfterStep after, const WriteStep& step,
                  const char* errorLine, int& status, const std::function<void()>& afterError) {
    if (platform::InterruptRequested()) {
        status = StopInterrupted(open, before);
        return false;
    }
    if (step(open) != Result::Done) {
        console::Red("%s", errorLine);
        if (afterError) {
            afterError();
        }
        status = 1;
        return false;
    }
    if (after == AfterStep::Stop && platform::InterruptRequested()) {
        status = StopInterrupted(open, Written::WholeSequence);
        return false;
    }
    return true;
}

int SendAndLeaveOpen(const CommandLine& command, I2cLink& link, RunRecord& record, const char* header,
                     const char* headerEnd, const WriteStep& step, const char* errorLine,
                     const char* doneLine, const std::function<void()>& afterError) {
    OpenChip open;
    int status = 1;
    if (!AnnounceAndOpen(command, link, open, record, status, header, headerEnd) ||
        !RunWriteStep(open, Written::Nothing, AfterStep::Stop, step, errorLine, status, afterError)) {
        return status;
    }
    std::printf("%s", doneLine);
    return 0;
}

bool ReportCrcComparison(const CrcVerdictLines& lines, uint16_t softwareCrc, uint16_t hardwareCrc,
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
        return true;
    }
    console::SetColour(platform::colourError);
    std::printf("\n");
    std::printf("%s", lines.mismatch);
    std::printf("%s", lines.mismatchEnd);
    console::NoteRedLine(std::string(lines.mismatch) + lines.mismatchEnd);
    std::printf("Software CRC value is %#04x ", softwareCrc);
    std::printf("\n");
    std::printf("Hardware CRC value is %#04x ", hardwareCrc);
    std::printf("\n");
    console::Normal();
    record.outcome = hardwareComputed ? RunOutcome::Mismatch : RunOutcome::Error;
    return false;
}
