// -VF and -SF: the chip's EEPROM against a CFG file, and the chip's EEPROM saved as a new CFG file.
#include "cfg/cfg_file.h"
#include "cfg/cfg_writer.h"
#include "common/console.h"
#include "device/crc16.h"
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "frontend/software_crc.h"
#include "platform/files.h"
#include "platform/saving.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

const CrcVerdictLines crcLines{" CRC verification OK \n", " Hardware and Software CRC doesn't match ! \n",
                               ""};

// The differing bytes, one line each; their number.
int ReportDifferences(const CfgFile& cfg, const uint8_t* chipValues) {
    int differing = 0;
    for (int k = 0; k < cfg.cfgPairCount; ++k) {
        if (chipValues[k] != cfg.cfgPairs[k].value) {
            console::Red("MISMATCH: Address %#04x | CFG file 0x%02x | Device 0x%02x \n",
                         cfg.cfgPairs[k].address, cfg.cfgPairs[k].value, chipValues[k]);
            ++differing;
        }
    }
    if (differing != 0) {
        console::Red("Bytes differing from the CFG file: %d of %d\n", differing, cfg.cfgPairCount);
    } else {
        std::printf("Bytes differing from the CFG file: 0 of %d\n", cfg.cfgPairCount);
    }
    return differing;
}

// Past the opening: the model, the bytes and the CRC of the file's range. Done = all three agree,
// Failed = not, Interrupted = stopped before the next transaction.
Result VerifyOpened(const CfgFile& cfg, const OpenChip& open, RunRecord& record, RunChannel* channel) {
    const bool modelsAgree = FileMatchesChip(cfg, open.chip);
    if (!modelsAgree) {
        console::Red("Model mismatch: CFG file %s, device %s\n",
                     ModelText(cfg.model, "without Chip= line").c_str(),
                     ModelText(open.chip.model, "").c_str());
    }
    const uint8_t last = static_cast<uint8_t>(0x40 + cfg.cfgPairCount - 1);
    uint8_t chipValues[cfgMaxRegisterLines] = {};
    std::printf("\n");
    TellVerifying(channel);
    // No echo: the differing bytes are the lines that matter.
    const Result read = ReadRegisters(open, chipValues, 0x40, static_cast<uint8_t>(cfg.cfgPairCount));
    if (read == Result::Interrupted) {
        return read;
    }
    if (read == Result::Failed) {
        console::Red("Verify full operation error\n");
        record.outcome = RunOutcome::Error;
        return read;
    }
    const int differing = ReportDifferences(cfg, chipValues);
    uint16_t hardwareCrc = 0;
    const Result computed = RunHardwareCrc(open, 0x40, last, hardwareCrc);
    if (computed == Result::Interrupted) {
        return computed;
    }
    const bool crcMatched = ReportCrcComparison(crcLines, SoftwareCrcOfRange(cfg, 0x40, last), hardwareCrc,
                                                computed == Result::Done, record);
    if (modelsAgree && differing == 0 && crcMatched) {
        std::printf("Verify full operation completed: the device holds the CFG file\n");
        return Result::Done;
    }
    console::Red("Verify full operation failed: the device does not hold the CFG file\n");
    if (record.outcome == RunOutcome::Unset) {
        record.outcome = RunOutcome::Mismatch;
    }
    return Result::Failed;
}

constexpr uint8_t saveFirst = 0x40;
constexpr uint8_t saveLast = 0x74;
constexpr uint8_t saveCount = saveLast - saveFirst + 1;

void RefuseExisting(const char* name, RunRecord& record) {
    console::RedErr("Can't save to %s: the file exists, and KORV47xx never replaces a file\n", name);
    record.outcome = RunOutcome::Refused;
}

// Past the opening: reads the bytes and has the chip's CRC machine confirm them. Done = confirmed,
// Failed = not, Interrupted = stopped before the next transaction.
Result ReadConfirmed(const OpenChip& open, uint8_t* values, RunRecord& record) {
    const Result read = ReadRegisters(open, values, saveFirst, saveCount);
    if (read == Result::Interrupted) {
        return read;
    }
    if (read == Result::Failed) {
        console::Red("Save full operation error\n");
        record.outcome = RunOutcome::Error;
        return read;
    }
    // A byte misread on the bus must not end up in the file.
    uint16_t hardwareCrc = 0;
    const Result computed = RunHardwareCrc(open, saveFirst, saveLast, hardwareCrc);
    if (computed == Result::Interrupted) {
        return computed;
    }
    if (!ReportCrcComparison(crcLines, Crc16(values, saveCount), hardwareCrc, computed == Result::Done,
                             record)) {
        console::Red("Save full operation error\n");
        return Result::Failed;
    }
    return Result::Done;
}

// Writes the text into the temporary file, then gives it the target's name unless that exists.
// Closes the file; removes it unless it was renamed. The exit status.
int SaveText(FILE* file, const std::filesystem::path& temporary, const std::filesystem::path& target,
             const char* name, const std::string& text, RunRecord& record) {
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = platform::CloseDurably(file);
    platform::NoReplaceMove moved = platform::NoReplaceMove::Failed;
    if (written && closed) {
        moved = platform::MoveWithoutReplacing(temporary, target);
    }
    if (moved == platform::NoReplaceMove::Moved) {
        std::printf("Save full operation completed: %s written\n", name);
        return 0;
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (moved == platform::NoReplaceMove::TargetExists) {
        RefuseExisting(name, record);
    } else {
        console::RedErr("Can't write output file %s\n", name);
        record.outcome = RunOutcome::Error;
    }
    return 1;
}

} // namespace

int HandleVerifyFull(const CommandLine& command, I2cLink& link, RunRecord& record) {
    CfgFile cfg;
    int status = 1;
    // Verifying writes nothing: a broken rule is reported, never asked about.
    if (!LoadCommandCfg(command.cfgFileName, OnBrokenRules::Report, cfg, record, status, command.channel)) {
        return status;
    }
    if (!HoldsRegisterLines(cfg, "verify", record)) {
        return 1;
    }
    OpenChip open;
    if (!AnnounceAndOpen(command, link, open, record, status, "- Verify full operation requested:\n")) {
        return status;
    }
    const Result verified = VerifyOpened(cfg, open, record, command.channel);
    if (verified == Result::Interrupted) {
        return StopInterrupted(open, Written::Nothing);
    }
    CloseCommunication(*open.link);
    return verified == Result::Done ? 0 : 1;
}

int HandleSaveFull(const CommandLine& command, I2cLink& link, RunRecord& record) {
    const std::filesystem::path target = platform::NarrowPath(command.cfgFileName);
    // The name as the messages show it.
    const std::string shownName = console::Printable(command.cfgFileName);
    const char* name = shownName.c_str();
    std::error_code error;
    // A dangling link is a name in use as well.
    if (!target.empty() && std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
        RefuseExisting(name, record);
        return 1;
    }
    // Before the bridge is opened: a folder that takes no file stops the run at once.
    std::filesystem::path temporary;
    FILE* file = target.empty() ? nullptr : platform::CreateTemporaryBeside(target, temporary);
    if (file == nullptr) {
        console::RedErr("Can't open output file %s\n", name);
        record.outcome = RunOutcome::Error;
        return 1;
    }
    OpenChip open;
    uint8_t values[saveCount] = {};
    int status = 1;
    const bool opened =
        AnnounceAndOpen(command, link, open, record, status, "- Save full operation requested:\n");
    const Result confirmed = opened ? ReadConfirmed(open, values, record) : Result::Failed;
    if (confirmed != Result::Done) {
        std::fclose(file);
        std::filesystem::remove(temporary, error);
        if (!opened) {
            return status;
        }
        if (confirmed == Result::Interrupted) {
            return StopInterrupted(open, Written::Nothing);
        }
        CloseCommunication(*open.link);
        return 1;
    }
    if (open.chip.model == ChipModel::Unknown) {
        console::Red("Unknown TQ47xx device: %s names no model (no Chip= line)\n", name);
    }
    char comment[160];
    std::snprintf(comment, sizeof comment,
                  "KORV47xx CFG file saved from the %s device at I2C slave address 0x%02x, EEPROM addresses "
                  "0x40 to 0x74, CRC-16 0x%04x",
                  ModelText(open.chip.model, "").c_str(), open.chip.slaveAddress, Crc16(values, saveCount));
    const int saved = SaveText(file, temporary, target, name,
                               FormatCfgFile(values, saveCount, open.chip.model, comment), record);
    CloseCommunication(*open.link);
    return saved;
}
