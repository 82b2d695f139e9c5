#include "bridge/link.h"

#include "common/console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// More devices than a machine attaches (each USB host controller has 127 addresses). A library that
// reports more is at fault, and walking its count (up to 2^32) would keep the run going for hours.
constexpr uint32_t maxDeviceCount = 1024;

} // namespace

void EnumerateBridges(BridgeLink& link) {
    uint32_t count = 0;
    link.bridge->FT_CreateDeviceInfoList(&count);
    count = std::min(count, maxDeviceCount);
    for (uint32_t index = 0; index < count; ++index) {
        DeviceInfoRecord record{};
        if (link.bridge->FT_GetDeviceInfoDetail(index, &record.Flags, &record.Type, &record.ID, &record.LocId,
                                                record.SerialNumber, record.Description,
                                                &record.ftHandle) != 0) {
            continue;
        }
        // A library that fills the whole buffer must not make us read past it.
        record.Description[sizeof record.Description - 1] = '\0';
        record.SerialNumber[sizeof record.SerialNumber - 1] = '\0';
        if (std::strcmp(record.Description, "FT4222") == 0 ||
            std::strcmp(record.Description, "FT4222 A") == 0) {
            link.bridgeList.push_back(record);
        }
    }
}

FtStatus OpenByLocation(BridgeLink& link, const DeviceInfoRecord& record) {
    // A failed open may still have written something into its handle: nothing that may be closed.
    FtHandle handle = nullptr;
    const FtStatus status = link.bridge->FT_OpenEx(
        reinterpret_cast<void*>(static_cast<uintptr_t>(record.LocId)), ftOpenByLocation, &handle);
    if (status == 0) {
        link.bridgeHandle = handle;
    }
    return status;
}

std::string FormatDeviceFlags(uint32_t flags) {
    std::string text = (flags & 1) != 0 ? "DEVICE_OPEN" : "DEVICE_CLOSED";
    text += ", ";
    text += (flags & 2) != 0 ? "High-speed USB" : "Full-speed USB";
    return text;
}

void PrintBridgeParameters(const DeviceInfoRecord& record) {
    std::printf("\n");
    std::printf("KORV47xx Configuration Tool State: Start USB \n");
    std::printf("\n");
    std::printf("KORV47xx Configuration Tool Communication Parameters:\n");
    std::printf("  Flags= 0x%x, (%s)\n", record.Flags, FormatDeviceFlags(record.Flags).c_str());
    std::printf("  Type= 0x%x\n", record.Type);
    std::printf("  ID= 0x%x\n", record.ID);
    std::printf("  LocId= 0x%x\n", record.LocId);
    // What the bridge reports is shown, never obeyed by the terminal.
    std::printf("  SerialNumber= %s\n", console::Printable(record.SerialNumber).c_str());
    std::printf("  Description= %s\n", console::Printable(record.Description).c_str());
    // The handle is shown by its low 32 bits, as a 32-bit hexadecimal field.
    std::printf("  ftHandle= 0x%x\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(record.ftHandle) & 0xFFFFFFFFu));
}

int OpenBridge(BridgeLink& link, const BridgeOpening& opening) {
    const bool checked = opening.steps == OpenSteps::Checked;
    EnumerateBridges(link);
    if (link.bridgeList.empty()) {
        console::Red("KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n");
        return 0;
    }
    const DeviceInfoRecord& first = link.bridgeList.front();
    if (opening.verbose == 1) {
        PrintBridgeParameters(first);
    }
    // The default configuration does not look at the open: a failure shows in the steps after it.
    const FtStatus status = OpenByLocation(link, first);
    if (checked) {
        std::printf("\n");
        if (status != 0) {
            console::Red("KORV47xx Configuration Tool State:  Connection failed\n");
            return 0;
        }
    }
    std::printf("KORV47xx Configuration Tool State: Initialized \n");
    if (link.bridge->FT4222_I2CMaster_Init(link.bridgeHandle, opening.kbps) != 0) {
        console::Red("KORV47xx Configuration Tool State: Initialization failed\n");
        return 0;
    }
    link.bridge->FT4222_I2CMaster_Reset(link.bridgeHandle);
    const FtStatus reset = link.bridge->FT4222_I2CMaster_Reset(link.bridgeHandle);
    if (!checked) {
        return 1;
    }
    if (reset != 0) {
        console::Red("KORV47xx Configuration Tool State: Reset failed\n");
        return 0;
    }
    std::printf("KORV47xx Configuration Tool State: Ready  \n");
    return 1;
}

int CloseCommunication(BridgeLink& link) {
    std::printf("\n");
    std::printf("Close KORV47xx Configuration Tool communication ... Bye \n");
    link.bridge->FT4222_UnInitialize(link.bridgeHandle);
    link.bridge->FT_Close(link.bridgeHandle);
    // The handle is gone: the reopen of -DBG_FDC, whose failed open is not looked at, must not hand a
    // closed handle to the calls after it.
    link.bridgeHandle = nullptr;
    return 1;
}
