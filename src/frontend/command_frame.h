// The frame the handlers share: the request lines, the opening of the link and the CRC verdict.
#pragma once

#include "bridge/link.h"
#include "cfg/cfg_load.h"
#include "device/chip_detection.h"
#include "records/run_record.h"

#include <cstdint>
#include <functional>
#include <string>

// Prints "\n", the header (two pieces, printed one after the other) and "\n".
void Announce(const char* header, const char* headerEnd = "");

// The environment variable that chooses the bridge (see BridgeOpening::choice).
inline constexpr const char* bridgeChoiceVariable = "KORV47XX_BRIDGE";

// Records the serial number of the bridge a run uses, or that none is listed (or none of those listed
// is the one KORV47XX_BRIDGE names).
void RecordBridge(const BridgeLink& link, RunRecord& record);

// Opens the bridge through `bridge` as `opening` says, then finds the chip on it (unless the opening
// takes the chip at its fixed address). 1 = ready, 0 = failed (the failure is printed),
// transactionInterrupted (the link open, nothing printed). Records the bridge and the chip, or why
// they could not be had. KORV47XX_BRIDGE chooses the bridge. Reopening the same OpenChip lists the
// bridges again, after the first list.
int OpenCommunication(BridgeLibrary& bridge, const BridgeOpening& opening, OpenChip& open, RunRecord& record);

// Opens quietly at 400 kbit/s; on failure closes the link (the failure is already printed) and returns
// 0. An interruption leaves the link open and returns transactionInterrupted.
int OpenOrClose(BridgeLibrary& bridge, OpenChip& open, RunRecord& record);

// Announce, then OpenOrClose.
int AnnounceAndOpen(BridgeLibrary& bridge, OpenChip& open, RunRecord& record, const char* header,
                    const char* headerEnd = "");

// What a command does when its CFG file breaks a value rule.
enum class OnBrokenRules {
    Ask,           // asks whether to proceed; Ctrl-C there stops the run as interrupted (-CF, -CRC)
    AskOffTheChip, // asks; Ctrl-C there cancels as a "no" does (-SWCRC, which never opens the bridge)
    Report,        // the report alone: the command writes nothing (-VF)
};

// Loads a command's CFG file (LoadCfgFile), then asks the proceed question where a rule broke and the
// command asks. True when the command goes on; otherwise records why not (refused or cancelled) and
// sets status: 1, or, where the command asks, an interruption's status when Ctrl-C ended the loading.
bool LoadCommandCfg(const char* cfgFileName, OnBrokenRules onBrokenRules, CfgFile& cfg, RunRecord& record,
                    int& status);

// An empty register section has no first and last address: nothing could be written or verified.
// False (the refusal printed and recorded) when the file holds no register line; `nothingTo` ends the
// line ("write", "verify").
bool HoldsRegisterLines(const CfgFile& cfg, const char* nothingTo, RunRecord& record);

// Whether the CFG file names the chip's model; a file without a model line, or a chip of a model
// nobody knows, never does.
bool FileMatchesChip(const CfgFile& cfg, const Chip& chip);

// An interruption was noted: the command stops before its next step. Prints the red line, which says
// that every byte of the write sequence was written (written) or that no EEPROM byte was; returns the
// run's exit status.
int ReportInterruption(bool written);
// ReportInterruption, then the bridge closed.
int StopInterrupted(OpenChip& open, bool written);
// The exit status when opening gave no chip (opened 0 or transactionInterrupted): 1 after a failure;
// after an interruption StopInterrupted with nothing written.
int StatusAfterOpening(int opened, OpenChip& open);

// A write step of a command: one or more write transactions on the open chip, 1 = all acknowledged.
using WriteStep = std::function<int(const OpenChip&)>;

// Runs a write step between the interruption checks every command makes: an interruption noted before
// it stops the command before anything of it is sent (`wroteBefore`: whether the steps before wrote
// the EEPROM), one noted while it ran stops the command after it, every byte of it written (unless
// `stopAfter` is false: the next step looks). A failed step prints `errorLine`, then what `afterError`
// adds, and ends the run with 1. True: the step is done, go on; false: the run ends with `status`.
bool RunWriteStep(OpenChip& open, bool wroteBefore, bool stopAfter, const WriteStep& step,
                  const char* errorLine, int& status, const std::function<void()>& afterError = {});

// The commands that send one write step to the chip found and leave the bridge open (-CM, -DBG_CMR,
// -WMR, -SR, -BDM): Announce, open, the step, then `doneLine`.
int SendAndLeaveOpen(BridgeLibrary& bridge, RunRecord& record, const char* header, const char* headerEnd,
                     const WriteStep& step, const char* errorLine, const char* doneLine,
                     const std::function<void()>& afterError = {});

// A model as the messages name it: the file's or the chip's; `none` where it names none.
std::string ModelText(ChipModel model, const char* none);

// The software and hardware CRC compared. Equal: "\n", the OK line and the value line. Different, or
// no hardware CRC to compare: in the error colour, "\n", the mismatch line (two pieces) and both
// values. 1 when equal. Records both CRCs, and a mismatch (or, without a hardware CRC, an error).
struct CrcVerdictLines {
    const char* ok;
    const char* mismatch;
    const char* mismatchEnd;
};
int ReportCrcComparison(const CrcVerdictLines& lines, uint16_t softwareCrc, uint16_t hardwareCrc,
                        bool hardwareComputed, RunRecord& record);
