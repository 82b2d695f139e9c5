/*
 * A binding that reports no devices at all. Listing succeeds with a count of zero, so enumeration
 * ends with an empty list. Every other call returns the non-zero status notAvailable and leaves
 * its output arguments unwritten.
 */
#include "link/empty_binding.h"

namespace {

// Any non-zero status is a failure; the callers never look further.
constexpr FtStatus notAvailable = 1;

} // namespace

// Success with zero devices, so a listing simply finds nothing.
FtStatus EmptyBridge::FT_CreateDeviceInfoList(uint32_t* count) {
    *count = 0;
    return 0;
}

FtStatus EmptyBridge::FT_GetDeviceInfoDetail(uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*,
                                             char*, FtHandle*) {
    // Unreachable through a zero count, but still returns a failure rather than filling the
    // record.
    return notAvailable;
}

FtStatus EmptyBridge::FT_OpenEx(void*, uint32_t, FtHandle*) {
    return notAvailable;
}

FtStatus EmptyBridge::FT_Close(FtHandle) {
    return notAvailable;
}

FtStatus EmptyBridge::FT4222_I2CMaster_Init(FtHandle, uint32_t) {
    return notAvailable;
}

FtStatus EmptyBridge::FT4222_I2CMaster_Reset(FtHandle) {
    return notAvailable;
}

FtStatus EmptyBridge::FT4222_I2CMaster_Write(FtHandle, uint16_t, uint8_t*, uint16_t, uint16_t*) {
    return notAvailable;
}

FtStatus EmptyBridge::FT4222_I2CMaster_Read(FtHandle, uint16_t, uint8_t*, uint16_t, uint16_t*) {
    return notAvailable;
}

FtStatus EmptyBridge::FT4222_UnInitialize(FtHandle) {
    return notAvailable;
}
