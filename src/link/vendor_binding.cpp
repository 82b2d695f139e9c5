/*
 * Loads the vendor's D2XX and FT4222 shared libraries at the first call of any VendorBridge method
 * and resolves the nine entry points into VendorEntries. Bind runs the load once, keeping `tried`
 * and `bound`, so a missing library or symbol is reported once per run. Each method then forwards
 * to the loaded entry or, when binding failed, to the EmptyBridge member with the same arguments.
 * The loading order depends on whether the platform's FT4222 library may carry the D2XX calls
 * itself.
 */
#include "link/vendor_binding.h"

#include "common/console.h"
#include "link/empty_binding.h"
#include "platform/libraries.h"

#include <string>

namespace {

// Returns null after printing the name and the platform's escaped reason; every caller stops on
// null.
platform::SharedLibrary Load(const char* name) {
    std::string reason;
    platform::SharedLibrary library = platform::LoadSharedLibrary(name, reason);
    if (library == nullptr) {
        console::Red("Can't load the bridge library %s: %s\n", name, console::Printable(reason).c_str());
    }
    return library;
}

// Our own declaration of each entry point is the type of its field in the table.
template <typename Entry>
bool Find(platform::SharedLibrary library, const char* libraryName, const char* name, Entry& entry) {
    // Entry is the field's function-pointer type, so the symbol's address is cast to the signature
    // VendorEntries declares.
    entry = reinterpret_cast<Entry>(platform::FindSharedSymbol(library, name));
    if (entry == nullptr) {
        console::Red("Can't find %s in the bridge library %s\n", name, libraryName);
        return false;
    }
    return true;
}

bool FindD2xx(platform::SharedLibrary library, const char* libraryName, VendorEntries& loaded) {
    // The && chain stops at the first missing symbol, so at most one red line is printed for the
    // group.
    return Find(library, libraryName, "FT_CreateDeviceInfoList", loaded.FT_CreateDeviceInfoList) &&
           Find(library, libraryName, "FT_GetDeviceInfoDetail", loaded.FT_GetDeviceInfoDetail) &&
           Find(library, libraryName, "FT_OpenEx", loaded.FT_OpenEx) &&
           Find(library, libraryName, "FT_Close", loaded.FT_Close);
}

bool FindFt4222(platform::SharedLibrary library, const char* libraryName, VendorEntries& loaded) {
    // The same short-circuit, over the five FT4222 I2C master entries.
    return Find(library, libraryName, "FT4222_I2CMaster_Init", loaded.FT4222_I2CMaster_Init) &&
           Find(library, libraryName, "FT4222_I2CMaster_Reset", loaded.FT4222_I2CMaster_Reset) &&
           Find(library, libraryName, "FT4222_I2CMaster_Write", loaded.FT4222_I2CMaster_Write) &&
           Find(library, libraryName, "FT4222_I2CMaster_Read", loaded.FT4222_I2CMaster_Read) &&
           Find(library, libraryName, "FT4222_UnInitialize", loaded.FT4222_UnInitialize);
}

bool LoadVendorLibraries(VendorEntries& loaded) {
    const char* ft4222Name = platform::ft4222LibraryName;
    const char* d2xxName = platform::d2xxLibraryName;
    // Here the FT4222 library is loaded first and its five entries resolved.
    if (platform::ft4222LibraryCarriesD2xx) {
        platform::SharedLibrary ft4222 = Load(ft4222Name);
        if (ft4222 == nullptr || !FindFt4222(ft4222, ft4222Name, loaded)) {
            return false;
        }
        // This probe prints nothing and decides whether the D2XX entries come from the same
        // library or from the separate D2XX one.
        if (platform::FindSharedSymbol(ft4222, "FT_CreateDeviceInfoList") != nullptr) {
            return FindD2xx(ft4222, ft4222Name, loaded);
        }
        // Reached only when the FT4222 library lacks the D2XX calls.
        platform::SharedLibrary d2xx = Load(d2xxName);
        return d2xx != nullptr && FindD2xx(d2xx, d2xxName, loaded);
    }
    // The FT4222 library needs the D2XX one: loading that first names the library that is missing.
    platform::SharedLibrary d2xx = Load(d2xxName);
    if (d2xx == nullptr || !FindD2xx(d2xx, d2xxName, loaded)) {
        return false;
    }
    // Reached only with all four D2XX entries resolved.
    platform::SharedLibrary ft4222 = Load(ft4222Name);
    return ft4222 != nullptr && FindFt4222(ft4222, ft4222Name, loaded);
}

} // namespace

const VendorEntries* VendorBridge::Bind() {
    // `tried` is set before loading, so a failed load is never retried and `bound` stays false for
    // the run.
    if (!tried) {
        tried = true;
        bound = LoadVendorLibraries(entries);
    }
    // Null makes every forwarding method fall back to `empty`.
    return bound ? &entries : nullptr;
}

FtStatus VendorBridge::FT_CreateDeviceInfoList(uint32_t* count) {
    const VendorEntries* e = Bind();
    // Each forwarding method calls Bind first, so whichever method is called first loads the
    // libraries.
    return e != nullptr ? e->FT_CreateDeviceInfoList(count) : empty.FT_CreateDeviceInfoList(count);
}

FtStatus VendorBridge::FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                              uint32_t* locId, char* serialNumber, char* description,
                                              FtHandle* handle) {
    const VendorEntries* e = Bind();
    // The arguments pass through unchanged to whichever side answers.
    return e != nullptr
               ? e->FT_GetDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description, handle)
               : empty.FT_GetDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description,
                                              handle);
}

FtStatus VendorBridge::FT_OpenEx(void* arg, uint32_t flags, FtHandle* handle) {
    const VendorEntries* e = Bind();
    // When binding failed, the empty bridge answers the open, and its status is what the caller
    // sees.
    return e != nullptr ? e->FT_OpenEx(arg, flags, handle) : empty.FT_OpenEx(arg, flags, handle);
}

FtStatus VendorBridge::FT_Close(FtHandle handle) {
    const VendorEntries* e = Bind();
    return e != nullptr ? e->FT_Close(handle) : empty.FT_Close(handle);
}

FtStatus VendorBridge::FT4222_I2CMaster_Init(FtHandle handle, uint32_t kbps) {
    const VendorEntries* e = Bind();
    return e != nullptr ? e->FT4222_I2CMaster_Init(handle, kbps) : empty.FT4222_I2CMaster_Init(handle, kbps);
}

FtStatus VendorBridge::FT4222_I2CMaster_Reset(FtHandle handle) {
    const VendorEntries* e = Bind();
    return e != nullptr ? e->FT4222_I2CMaster_Reset(handle) : empty.FT4222_I2CMaster_Reset(handle);
}

FtStatus VendorBridge::FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                              uint16_t* sizeTransferred) {
    const VendorEntries* e = Bind();
    return e != nullptr ? e->FT4222_I2CMaster_Write(handle, slave, buffer, size, sizeTransferred)
                        : empty.FT4222_I2CMaster_Write(handle, slave, buffer, size, sizeTransferred);
}

FtStatus VendorBridge::FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                             uint16_t* sizeTransferred) {
    const VendorEntries* e = Bind();
    return e != nullptr ? e->FT4222_I2CMaster_Read(handle, slave, buffer, size, sizeTransferred)
                        : empty.FT4222_I2CMaster_Read(handle, slave, buffer, size, sizeTransferred);
}

FtStatus VendorBridge::FT4222_UnInitialize(FtHandle handle) {
    const VendorEntries* e = Bind();
    return e != nullptr ? e->FT4222_UnInitialize(handle) : empty.FT4222_UnInitialize(handle);
}
