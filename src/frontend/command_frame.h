// The frame the handlers share: the request lines, the opening of the link and the CRC verdict.
#pragma once

#include "cfg/cfg_load.h"
#include "device/chip_detection.h"
#include "device/transactions.h"
#include "frontend/command_line.h"
#include "frontend/link_lines.h"
#include "frontend/run_channel.h"
#include "link/i2c_link.h"
#include "records/run_record.h"

#include <cstdint>
#include <functional>
#include <string>

// Prints "\n", the header (two pieces, printed one after the other) and "\n".
void Announce(const char* header, const char* headerEnd = "");

// Records the identity of the link a run uses, or that none is listed (or none of those listed is the
// one KORV47XX_BRIDGE names).
void RecordBridge(const I2cLink& link, RunRecord& record);

// Opens `link` as `opening` says, then finds the chip on it (unless the opening
// takes the chip at its fixed address) and shows it, on the console and in the channel. Done = ready,
// Failed is printed, Interrupted leaves the link open and prints nothing. Records the bridge and the
// chip, or why they could not be had. Reopening the same link lists its adapters again, after the
// first list.
Result OpenCommunication(I2cLink& link, const BridgeOpening& opening, OpenChip& open, RunRecord& record,
                         RunChannel* channel);

// The opening of most commands: quietly, at 400 kbit/s, the bridge the run's settings choose.
BridgeOpening CommandOpening(const CommandLine& command);

// Opens as CommandOpening says; on failure closes the link (the failure is already printed). An
// interruption leaves the link open.
Result OpenOrClose(const CommandLine& command, I2cLink& link, OpenChip& open, RunRecord& record);

// Announce, then OpenOrClose. False when there is no chip to work with: the run then ends with
// `status` (StatusAfterOpening).
bool AnnounceAndOpen(const CommandLine& command, I2cLink& link, OpenChip& open, RunRecord& record,
                     int& status, const char* header, const char* headerEnd = "");

// What a command does when its CFG file breaks a value rule.
enum class OnBrokenRules {
    Ask,           // asks whether to proceed; Ctrl-C there stops the run as interrupted (-CF, -CRC)
    AskOffTheChip, // asks; Ctrl-C there cancels as a "no" does (-SWCRC, which never opens the bridge)
    Report,        // the report alone: the command writes nothing (-VF)
};

// Loads a command's CFG file (LoadCfgFile), then asks the proceed question where a rule broke and the
// command asks. True when the command goes on; otherwise records why not (refused or cancelled) and
// sets status: 1, or, where the command asks, an interruption's status when Ctrl-C ended the loading.
// A file read is told in the channel, when one is given.
bool LoadCommandCfg(const char* cfgFileName, OnBrokenRules onBrokenRules, CfgFile& cfg, RunRecord& record,
                    int& status, RunChannel* channel = nullptr);

// An empty register section has no first and last address: nothing could be written or verified.
// False (the refusal printed and recorded) when the file holds no register line; `nothingTo` ends the
// line ("write", "verify").
bool HoldsRegisterLines(const CfgFile& cfg, const char* nothingTo, RunRecord& record);

// Whether the CFG file names the chip's model; a file without a model line, or a chip of a model
// nobody knows, never does.
bool FileMatchesChip(const CfgFile& cfg, const Chip& chip);

// What the command had written when an interruption stopped it: no EEPROM byte, or every byte of
// its write sequence.
enum class Written { Nothing, WholeSequence };

// An interruption was noted: the command stops before its next step. Prints the red line that says
// what was written; returns the run's exit status.
int ReportInterruption(Written written);
// ReportInterruption, then the bridge closed.
int StopInterrupted(OpenChip& open, Written written);
// The exit status when opening gave no chip (Failed or Interrupted): 1 after a failure; after an
// interruption StopInterrupted with nothing written.
int StatusAfterOpening(Result opened, OpenChip& open);

// What a keyed write shows of each byte acknowledged: its WRITE line, and in the channel the bytes
// written so far (counted in `written`) of `total`.
ByteWritten ShowWrites(RunChannel* channel, unsigned total, unsigned& written);

// A write step of a command: one or more write transactions on the open chip, Done = all acknowledged.
using WriteStep = std::function<Result(const OpenChip&)>;

// Whether an interruption noted while a write step ran stops the command right after it, or is left
// for the next step to see.
enum class AfterStep { Stop, NextStepLooks };

// Runs a write step between the interruption checks every command makes: an interruption noted before
// it stops the command before anything of it is sent (`before`: what the steps before wrote), one
// noted while it ran stops the command after it, every byte of it written (unless `after` leaves it
// to the next step). A failed step prints `errorLine`, then what `afterError` adds, and ends the run
// with 1. True: the step is done, go on; false: the run ends with `status`.
bool RunWriteStep(OpenChip& open, Written before, AfterStep after, const WriteStep& step,
                  const char* errorLine, int& status, const std::function<void()>& afterError = {});

// The commands that send one write step to the chip found and leave the bridge open (-CM, -DBG_CMR,
// -WMR, -SR, -BDM): Announce, open, the step, then `doneLine`.
int SendAndLeaveOpen(const CommandLine& command, I2cLink& link, RunRecord& record, const char* header,
                     const char* headerEnd, const WriteStep& step, const char* errorLine,
                     const char* doneLine, const std::function<void()>& afterError = {});

// A model as the messages name it: the file's or the chip's; `none` where it names none.
std::string ModelText(ChipModel model, const char* none);

// The software and hardware CRC compared. Equal: "\n", the OK line and the value line. Different, or
// no hardware CRC to compare: in the error colour, "\n", the mismatch line (two pieces) and both
// values. True when equal. Records both CRCs, and a mismatch (or, without a hardware CRC, an error).
struct CrcVerdictLines {
    const char* ok;
    const char* mismatch;
    const char* mismatchEnd;
};
bool ReportCrcComparison(const CrcVerdictLines& lines, uint16_t softwareCrc, uint16_t hardwareCrc,
                         bool hardwareComputed, RunRecord& record);
