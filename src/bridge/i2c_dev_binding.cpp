/*
 * Makes a Linux i2c-dev adapter answer the FT4222 calls. Attach runs on the first listing: it
 * resolves the KORV47XX_I2C choice to one adapter and opens its bus, and every later call reads
 * the bus and the open flag it leaves. The list then holds one device, and opening it hands out a
 * fixed non-null handle. Each write or read checks that handle and the flag before passing its
 * bytes to platform::I2cTransfer.
 */
#include "bridge/i2c_dev_binding.h"

#include "common/console.h"

#include <cstring>
#include <utility>

namespace {

// D2XX's statuses where the callers print them: a failure is any other than 0.
constexpr FtStatus statusInvalidHandle = 1;
constexpr FtStatus statusDeviceNotFound = 2;
constexpr FtStatus statusIoError = 4;

// The adapter's handle: it never leaves the binding, any non-null value does.
FtHandle const adapterHandle = reinterpret_cast<FtHandle>(static_cast<uintptr_t>(1));

// Joins the entries as "node (name)" separated by commas, and returns "none" for an empty list so
// the refusal line never ends blank.
std::string AdapterList(const std::vector<platform::I2cAdapter>& adapters) {
    std::string list;
    for (const platform::I2cAdapter& adapter : adapters) {
        list += (list.empty() ? "" : ", ") + console::Printable(adapter.node) + " (" +
                console::Printable(adapter.name) + ")";
    }
    return list.empty() ? "none" : list;
}

// Copies at most size - 1 characters and then terminates, so a 20-character node in the 16-byte
// serial field keeps only its first 15.
void CopyText(char* target, size_t size, const std::string& text) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

} // namespace

bool ResolveI2cAdapter(const std::string& choice, const std::vector<platform::I2cAdapter>& adapters,
                       platform::I2cAdapter& adapter, std::string& refusal) {
    // A slash marks a path, which is taken even when no listed adapter has it. Its name comes from
    // a listed entry with the same node, the last one if there are several.
    if (choice.find('/') != std::string::npos) {
        adapter = {choice, ""};
        for (const platform::I2cAdapter& listed : adapters) {
            if (listed.node == choice) {
                adapter.name = listed.name;
            }
        }
        return true;
    }
    std::vector<platform::I2cAdapter> named;
    for (const platform::I2cAdapter& listed : adapters) {
        if (listed.name == choice) {
            named.push_back(listed);
        }
    }
    if (named.size() == 1) {
        adapter = named.front();
        return true;
    }
    // Bus numbers change from one boot to the next: a name that fits two adapters chooses none.
    refusal = named.empty()
                  ? "KORV47XX_I2C=" + console::Printable(choice) +
                        " names no i2c-dev adapter; adapters: " + AdapterList(adapters)
                  : "KORV47XX_I2C=" + console::Printable(choice) +
                        " names several i2c-dev adapters: " + AdapterList(named) + "; name the node instead";
    return false;
}

I2cDevBridge::I2cDevBridge(std::string adapterChoice, std::string ft4222Choice)
    : choice(std::move(adapterChoice)), bridgeChoice(std::move(ft4222Choice)) {}

I2cDevBridge::~I2cDevBridge() {
    platform::CloseI2cBus(bus);
}

bool I2cDevBridge::Attach() {
    // The checks run only once: later calls just report whether the first try left an open bus, so
    // a failure is printed a single time.
    if (tried) {
        return bus != platform::noI2cBus;
    }
    tried = true;
    // An FT4222 choice set together with an adapter is refused before any adapter is looked at.
    if (!bridgeChoice.empty()) {
        console::RedErr("KORV47XX_I2C and KORV47XX_BRIDGE are both set: choose an i2c-dev adapter or an "
                        "FT4222 bridge, not both\n");
        return false;
    }
    // Whatever the variable names, a name or a path of this system's.
    if (platform::i2cDevMissing != nullptr) {
        console::Red("Can't use the I2C adapter %s (KORV47XX_I2C): %s\n", console::Printable(choice).c_str(),
                     platform::i2cDevMissing);
        return false;
    }
    std::string refusal;
    if (!ResolveI2cAdapter(choice, platform::ListI2cAdapters(), adapter, refusal)) {
        console::RedErr("%s\n", refusal.c_str());
        return false;
    }
    std::string reason;
    bus = platform::OpenI2cBus(adapter.node, reason);
    if (bus == platform::noI2cBus) {
        console::Red("Can't use the I2C adapter %s (KORV47XX_I2C): %s\n",
                     console::Printable(adapter.node).c_str(), console::Printable(reason).c_str());
        return false;
    }
    return true;
}

// The status is 0 either way, so a failed attach reads as an empty list rather than as an error.
FtStatus I2cDevBridge::FT_CreateDeviceInfoList(uint32_t* count) {
    *count = Attach() ? 1 : 0;
    return 0;
}

FtStatus I2cDevBridge::FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                              uint32_t* locId, char* serialNumber, char* description,
                                              FtHandle* handle) {
    // Only index 0 exists, and only once the bus is open.
    if (index != 0 || bus == platform::noI2cBus) {
        return statusDeviceNotFound;
    }
    *flags = 0;
    *type = 0;
    *id = 0;
    *locId = 0;
    // The node stands in as the serial number, while flags, type, id and location are all zero.
    CopyText(serialNumber, 16, adapter.node);
    // Listed as the FT4222's I2C interface, so the link takes it as it takes the bridge.
    CopyText(description, 64, "FT4222 A");
    *handle = open ? adapterHandle : nullptr;
    return 0;
}

// The location and flags are ignored because there is only one adapter, and opening again just
// sets the flag again.
FtStatus I2cDevBridge::FT_OpenEx(void*, uint32_t, FtHandle* handle) {
    if (bus == platform::noI2cBus) {
        return statusDeviceNotFound;
    }
    open = true;
    *handle = adapterHandle;
    return 0;
}

// A second close fails with statusInvalidHandle, and so does any handle the binding never handed
// out.
FtStatus I2cDevBridge::FT_Close(FtHandle handle) {
    if (!open || handle != adapterHandle) {
        return statusInvalidHandle;
    }
    open = false;
    return 0;
}

// The adapter's own driver sets its speed and recovers its bus: there is nothing to start or reset.
FtStatus I2cDevBridge::FT4222_I2CMaster_Init(FtHandle handle, uint32_t) {
    return open && handle == adapterHandle ? 0 : statusInvalidHandle;
}

FtStatus I2cDevBridge::FT4222_I2CMaster_Reset(FtHandle handle) {
    return open && handle == adapterHandle ? 0 : statusInvalidHandle;
}

// The count is cleared first, so a refused handle or a failed transfer reports 0 bytes, while a
// success reports the whole size.
FtStatus I2cDevBridge::Transfer(FtHandle handle, uint16_t slave, bool read, uint8_t* buffer, uint16_t size,
                                uint16_t* sizeTransferred) {
    *sizeTransferred = 0;
    if (!open || handle != adapterHandle) {
        return statusInvalidHandle;
    }
    if (!platform::I2cTransfer(bus, slave, read, buffer, size)) {
        return statusIoError;
    }
    *sizeTransferred = size;
    return 0;
}

FtStatus I2cDevBridge::FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                              uint16_t* sizeTransferred) {
    return Transfer(handle, slave, false, buffer, size, sizeTransferred);
}

FtStatus I2cDevBridge::FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                             uint16_t* sizeTransferred) {
    return Transfer(handle, slave, true, buffer, size, sizeTransferred);
}

FtStatus I2cDevBridge::FT4222_UnInitialize(FtHandle handle) {
    return open && handle == adapterHandle ? 0 : statusInvalidHandle;
}

// Stays empty until Attach has opened the bus, so an adapter that failed to open is never named.
platform::I2cAdapter I2cDevBridge::Adapter() const {
    return bus != platform::noI2cBus ? adapter : platform::I2cAdapter{};
}

std::vector<platform::I2cAdapter> I2cDevBridge::ReachableAdapters() const {
    return platform::ListI2cAdapters();
}

bool I2cDevBridge::SearchSkips(uint16_t slave) {
    // For example, 0x05 and 0x78 are always skipped, while 0x1B is skipped only when
    // I2cAddressBusy reports it taken.
    return slave < 0x08 || slave > 0x77 || platform::I2cAddressBusy(bus, slave);
}
