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

extern std::vector<DeviceInfoRecord> bridgeList;
extern FtHandle bridgeHandle;

void ResetLinkState();

void EnumerateBridges();
std::string FormatDeviceFlags(uint32_t flags);
// The "Start USB" block and the seven parameter lines of a record.
void PrintBridgeParameters(const DeviceInfoRecord& record);
int OpenCommunication(uint8_t verbose);
int CloseCommunication();
