#include "link/ft4222_link.h"

#include "common/console.h"
#include "common/run_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// More devices than a machine attaches (each USB host controller has 127 addresses). A library that
// reports more is at fault, and walking its count (up to 2^32) would keep the run going for hours.
constexpr uint32_t maxDeviceCount = 1024;

// A transfer that reports fewer bytes than asked failed, whatever its status: a keyed write without its
// value byte stores nothing, a read without its byte returns nothing. More is accepted: a LibFT4222
// version reports four bytes more than it wrote.
bool Transferred(FtStatus status, uint16_t sizeTransferred, uint16_t size) {
    return status == 0 && sizeTransferred >= size;
}

std::string Hex(uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

} // namespace

void EnumerateBridges(Ft4222Link& link) {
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

FtStatus OpenByLocation(Ft4222Link& link, const DeviceInfoRecord& record) {
    // A failed open may still have written something into its handle: nothing that may be closed.
    FtHandle handle = nullptr;
    const FtStatus status = link.bridge->FT_OpenEx(
        reinterpret_cast<void*>(static_cast<uintptr_t>(record.LocId)), ftOpenByLocation, &handle);
    if (status == 0) {
        link.bridgeHandle = handle;
    }
    return status;
}

const char* UsbSpeedText(uint32_t flags) {
    return (flags & 2) != 0 ? "High-speed USB" : "Full-speed USB";
}

std::string FormatDeviceFlags(uint32_t flags) {
    std::string text = (flags & ftFlagOpen) != 0 ? "DEVICE_OPEN" : "DEVICE_CLOSED";
    text += ", ";
    text += UsbSpeedText(flags);
    return text;
}

std::vector<LinkParameter> BridgeParameters(const DeviceInfoRecord& record) {
    // What the bridge reports is shown, never obeyed by the terminal. The handle is shown by its low 32
    // bits, as a 32-bit hexadecimal field.
    return {
        {"Flags", Hex(record.Flags) + ", (" + FormatDeviceFlags(record.Flags) + ")"},
        {"Type", Hex(record.Type)},
        {"ID", Hex(record.ID)},
        {"LocId", Hex(record.LocId)},
        {"SerialNumber", console::Printable(record.SerialNumber)},
        {"Description", console::Printable(record.Description)},
        {"ftHandle", Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.ftHandle) & 0xFFFFFFFFu))}};
}

std::string Ft4222Link::Identity() const {
    const bool isChosen = chosen >= 0 && static_cast<size_t>(chosen) < bridgeList.size();
    return isChosen ? bridgeList[static_cast<size_t>(chosen)].SerialNumber : std::string();
}

int ChooseBridge(const std::vector<DeviceInfoRecord>& bridgeList, const std::string& choice) {
    if (choice.empty()) {
        return bridgeList.empty() ? noBridge : 0;
    }
    const bool literal = choice.rfind(bridgeSerialForm, 0) == 0;
    const bool byLocation = choice.rfind(bridgeLocationForm, 0) == 0;
    // Scripts name a serial as it is: one that also reads as a form of its own would be chosen by a guess.
    if ((literal || byLocation) &&
        std::any_of(bridgeList.begin(), bridgeList.end(),
                    [&](const DeviceInfoRecord& record) { return choice == record.SerialNumber; })) {
        return ambiguousBridge;
    }
    const std::string serial = literal ? choice.substr(std::strlen(bridgeSerialForm)) : choice;
    uint64_t location = 0;
    if (byLocation) {
        // 0x and hexadecimal digits, or decimal digits; a location id has 32 bits.
        const std::string number = choice.substr(std::strlen(bridgeLocationForm));
        const bool hex = number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
        const std::string digits = hex ? number.substr(2) : number;
        if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
            digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
            return noBridge;
        }
        location = std::stoull(digits, nullptr, hex ? 16 : 10);
    }
    for (size_t i = 0; i < bridgeList.size(); ++i) {
        if (byLocation ? bridgeList[i].LocId == location : serial == bridgeList[i].SerialNumber) {
            return static_cast<int>(i);
        }
    }
    return noBridge;
}

namespace {

std::string AttachedSerials(const std::vector<DeviceInfoRecord>& bridgeList) {
    std::string serials;
    for (const DeviceInfoRecord& record : bridgeList) {
        serials += (serials.empty() ? "" : ", ") + console::Printable(record.SerialNumber);
    }
    return serials;
}

// The first bridge is taken when none is named: a run beside others says which. The default
// configuration's reopen lists the same bridges again: each counts once.
void NoteOtherBridges(const std::vector<DeviceInfoRecord>& bridgeList, const DeviceInfoRecord& used) {
    std::vector<std::string> serials;
    for (const DeviceInfoRecord& record : bridgeList) {
        if (std::find(serials.begin(), serials.end(), record.SerialNumber) == serials.end()) {
            serials.push_back(record.SerialNumber);
        }
    }
    if (serials.size() > 1) {
        std::fprintf(stderr, "%zu bridges attached: %s is used; KORV47XX_BRIDGE chooses another\n",
                     serials.size(), console::Printable(used.SerialNumber).c_str());
    }
}

} // namespace

LinkFound Ft4222Link::Find(const std::string& choice) {
    LinkFound found;
    EnumerateBridges(*this);
    if (bridgeList.empty()) {
        return found;
    }
    chosen = ChooseBridge(bridgeList, choice);
    if (chosen == ambiguousBridge) {
        console::RedErr(
            "KORV47XX_BRIDGE=%s is an attached bridge's serial number and reads as another choice; "
            "KORV47XX_BRIDGE=%s%s names that bridge\n",
            console::Printable(choice).c_str(), bridgeSerialForm, console::Printable(choice).c_str());
        found.outcome = LinkFound::Outcome::Refused;
        return found;
    }
    if (chosen < 0) {
        console::RedErr("KORV47XX_BRIDGE=%s names no attached bridge; attached: %s\n",
                        console::Printable(choice).c_str(), AttachedSerials(bridgeList).c_str());
        found.outcome = LinkFound::Outcome::Refused;
        return found;
    }
    const DeviceInfoRecord& first = bridgeList[static_cast<size_t>(chosen)];
    if (choice.empty()) {
        NoteOtherBridges(bridgeList, first);
    }
    found.outcome = LinkFound::Outcome::Chosen;
    found.start = "USB";
    found.parameters = BridgeParameters(first);
    // Another run's bridge is left alone: not even opened.
    found.inUse = (first.Flags & ftFlagOpen) != 0;
    found.named = "bridge " + console::Printable(first.SerialNumber);
    return found;
}

Connected Ft4222Link::Connect() {
    const FtStatus status = OpenByLocation(*this, bridgeList[static_cast<size_t>(chosen)]);
    if (status == 0) {
        return Connected::Yes;
    }
    return status == ftDeviceNotOpened ? Connected::InUse : Connected::Failed;
}

Started Ft4222Link::Start(uint32_t kbps) {
    if (bridge->FT4222_I2CMaster_Init(bridgeHandle, kbps) != 0) {
        return Started::InitFailed;
    }
    bridge->FT4222_I2CMaster_Reset(bridgeHandle);
    return bridge->FT4222_I2CMaster_Reset(bridgeHandle) == 0 ? Started::Yes : Started::ResetFailed;
}

void Ft4222Link::Close() {
    bridge->FT4222_UnInitialize(bridgeHandle);
    bridge->FT_Close(bridgeHandle);
    // The handle is gone: the reopen of -DBG_FDC, whose failed open is not looked at, must not hand a
    // closed handle to the calls after it.
    bridgeHandle = nullptr;
}

bool Ft4222Link::Write(uint16_t slave, uint8_t* bytes, uint16_t size) {
    uint16_t sizeTransferred = 0;
    const FtStatus status =
        bridge->FT4222_I2CMaster_Write(bridgeHandle, slave, bytes, size, &sizeTransferred);
    return Transferred(status, sizeTransferred, size);
}

bool Ft4222Link::Read(uint16_t slave, uint8_t* bytes, uint16_t size) {
    uint16_t sizeTransferred = 0;
    const FtStatus status = bridge->FT4222_I2CMaster_Read(bridgeHandle, slave, bytes, size, &sizeTransferred);
    return Transferred(status, sizeTransferred, size);
}

void Ft4222Link::Recover() {
    bridge->FT4222_I2CMaster_Reset(bridgeHandle);
    bridge->FT4222_I2CMaster_Reset(bridgeHandle);
}

void Ft4222Link::Pause(uint32_t milliseconds) {
    bridge->Pause(milliseconds);
}

bool Ft4222Link::SearchSkips(uint16_t) {
    return false;
}

bool Ft4222Link::List(std::vector<ListedAdapter>& listed) {
    EnumerateBridges(*this);
    for (size_t i = 0; i < bridgeList.size(); ++i) {
        const DeviceInfoRecord& record = bridgeList[i];
        const bool open = (record.Flags & ftFlagOpen) != 0;
        std::printf("Bridge %zu: serial %s, location 0x%x, %s, %s, %s\n", i,
                    console::Printable(record.SerialNumber).c_str(), record.LocId,
                    console::Printable(record.Description).c_str(), open ? "open" : "closed",
                    UsbSpeedText(record.Flags));
        ListedAdapter adapter;
        adapter.serial = record.SerialNumber;
        adapter.location = record.LocId;
        adapter.description = record.Description;
        adapter.openElsewhere = open;
        adapter.speed = UsbSpeedText(record.Flags);
        listed.push_back(adapter);
    }
    return !bridgeList.empty();
}
