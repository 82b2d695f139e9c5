// Bridge discovery, the I2C link and its state lines.
#pragma once

#include "bridge/bridge_library.h"

#include <cstdint>
#include <string>
#include <vector>

struct DeviceInfoRecord {
    uint32_t Flags;
    uint32_t Type;
    uint32_t ID;
    uint32_t LocId;
    char SerialNumber[16];
    char Description[64];
    FtHandle ftHandle;
};

// The bridge a run works through: the binding it goes through, the FT4222 devices found and the
// handle of the one opened.
struct BridgeLink {
    BridgeLibrary* bridge = nullptr;
    std::vector<DeviceInfoRecord> bridgeList;
    FtHandle bridgeHandle = nullptr;
    // The index in bridgeList of the bridge the run uses; -1 until one is chosen, or when none matches.
    int chosen = -1;
};

// How a command opens the bridge. Checked: the open, the I2C master and its second reset each
// checked, a "\n" after the open and the Ready line at the end. The default configuration's own
// steps: the open's and the resets' statuses are not looked at, no "\n" after the open, no Ready line.
enum class OpenSteps { Checked, DefaultConfiguration };
struct BridgeOpening {
    uint32_t kbps = 400;
    // 1: the bridge's parameters are printed before it is opened.
    uint8_t verbose = 0;
    OpenSteps steps = OpenSteps::Checked;
    // False: the chip is taken at its fixed address (0x1B), no search.
    bool findChip = true;
    // Which bridge: its serial number as the list gives it, or "loc:" and its location id (0x
    // hexadecimal or decimal); empty: the first listed.
    std::string choice;
};

// The index in bridgeList of the bridge `choice` names (see BridgeOpening); 0 for an empty choice and a
// list that is not empty; -1 when none matches.
int ChooseBridge(const std::vector<DeviceInfoRecord>& bridgeList, const std::string& choice);

// Adds the FT4222 devices the library lists to link.bridgeList.
void EnumerateBridges(BridgeLink& link);
// FT_OpenEx by the record's LocId; only a successful open sets link.bridgeHandle. Its status.
FtStatus OpenByLocation(BridgeLink& link, const DeviceInfoRecord& record);
// "High-speed USB" or "Full-speed USB", as a device's flags (bit 1) say.
const char* UsbSpeedText(uint32_t flags);
std::string FormatDeviceFlags(uint32_t flags);
// The "Start USB" block and the seven parameter lines of a record.
void PrintBridgeParameters(const DeviceInfoRecord& record);
// What stands for them on an i2c-dev adapter: its node and name.
void PrintAdapterParameters(const platform::I2cAdapter& adapter);
// The bridge a run uses as the per-run log names it: the chosen record's serial number, or an i2c-dev
// adapter's node and name. Empty when none was chosen.
std::string LinkIdentity(const BridgeLink& link);
// Finds the FT4222 the opening chooses (the first one when it chooses none; a line says so when there
// are several), opens it unless another run has it open, and starts its I2C master at the opening's
// speed. 1 = ready, 0 = failed (the failure is printed).
int OpenBridge(BridgeLink& link, const BridgeOpening& opening);
// Prints the goodbye line, uninitialises and closes the bridge and forgets its handle.
int CloseCommunication(BridgeLink& link);
