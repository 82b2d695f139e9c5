// The link over an FT4222 bridge, through the vendor library interface: discovery and the specified
// call sequence.
#pragma once

#include "link/bridge_library.h"
#include "link/i2c_link.h"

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

// The FT4222 devices found and the handle of the one opened, through the binding it goes through.
class Ft4222Link : public I2cLink {
  public:
    explicit Ft4222Link(BridgeLibrary& library) : bridge(&library) {}

    bool List(std::vector<ListedAdapter>& listed) override;
    // `choice`: KORV47XX_BRIDGE (see BridgeOpening).
    LinkFound Find(const std::string& choice) override;
    // Opened by its location id; another run's bridge answers InUse.
    Connected Connect() override;
    // The I2C master's init, then two resets of which the second counts.
    Started Start(uint32_t kbps) override;
    std::string Identity() const override;
    bool Write(uint16_t slave, uint8_t* bytes, uint16_t size) override;
    bool Read(uint16_t slave, uint8_t* bytes, uint16_t size) override;
    void Recover() override;
    void Pause(uint32_t milliseconds) override;
    // The FT4222's bus holds the chip alone: every address is tried.
    bool SearchSkips(uint16_t slave) override;
    // Uninitialises and closes the bridge and forgets its handle.
    void Close() override;

    BridgeLibrary* bridge;
    std::vector<DeviceInfoRecord> bridgeList;
    FtHandle bridgeHandle = nullptr;
    // The index in bridgeList of the bridge the run uses; negative until one is chosen, or when none is.
    int chosen = -1;
};

inline constexpr int noBridge = -1;
inline constexpr int ambiguousBridge = -2;

// The index in bridgeList of the bridge `choice` names (see BridgeOpening); 0 for an empty choice and a
// list that is not empty; noBridge when none matches; ambiguousBridge when the choice in a form of its
// own (serial: or loc:) is also, whole, a listed bridge's serial number.
int ChooseBridge(const std::vector<DeviceInfoRecord>& bridgeList, const std::string& choice);

// Adds the FT4222 devices the library lists to link.bridgeList.
void EnumerateBridges(Ft4222Link& link);
// FT_OpenEx by the record's LocId; only a successful open sets link.bridgeHandle. Its status.
FtStatus OpenByLocation(Ft4222Link& link, const DeviceInfoRecord& record);
// "High-speed USB" or "Full-speed USB", as a device's flags (bit 1) say.
const char* UsbSpeedText(uint32_t flags);
std::string FormatDeviceFlags(uint32_t flags);
// The seven parameters of a record, for the "Start USB" block.
std::vector<LinkParameter> BridgeParameters(const DeviceInfoRecord& record);
