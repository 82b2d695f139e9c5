/*
 * A binding for when the vendor libraries are missing: it lists no devices, and every other call
 * fails with status 1.
 */
#include "bridge/empty_binding.h"

namespace {

// Any non-zero status is a failure; the callers never look further.
constexpr FtStatus notAvailable = 1;

// The listing succeeds with zero devices, so EnumerateBridges walks no index and no detail is
// asked for.
FtStatus CreateDeviceInfoList(uint32_t* count) {
    *count = 0;
    return 0;
}

FtStatus GetDeviceInfoDetail(uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*, char*, FtHandle*) {
    return notAvailable;
}

FtStatus OpenEx(void*, uint32_t, FtHandle*) {
    return notAvailable;
}

FtStatus OnHandle(FtHandle) {
    return notAvailable;
}

FtStatus Init(FtHandle, uint32_t) {
    return notAvailable;
}

FtStatus Transfer(FtHandle, uint16_t, uint8_t*, uint16_t, uint16_t*) {
    return notAvailable;
}

} // namespace

// Entries follow the interface's order: OnHandle serves Close, Reset and UnInitialize, and
// Transfer serves both Write and Read.
const BridgeLibrary emptyBridgeLibrary = {
    CreateDeviceInfoList, GetDeviceInfoDetail, OpenEx, OnHandle, Init, OnHandle, Transfer, Transfer, OnHandle,
};
