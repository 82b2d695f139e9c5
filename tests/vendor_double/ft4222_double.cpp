// The FT4222 I2C master entry points of the test libraries. Built once more without the read entry
// point, to show how the tool meets a library that lacks one.
#include "tests/vendor_double/board_access.h"

// Each entry point asks the D2XX half for the board's calls on every call instead of keeping them;
// the first ask loads the board files, and a null answer (no board loaded) becomes
// statusOtherError.
extern "C" KORV_EXPORT uint32_t FT4222_I2CMaster_Init(sim::Handle handle, uint32_t kbps) {
    const DoubleI2cCalls* calls = KorvDoubleI2cCalls();
    return calls != nullptr ? calls->init(handle, kbps) : sim::statusOtherError;
}

extern "C" KORV_EXPORT uint32_t FT4222_I2CMaster_Reset(sim::Handle handle) {
    const DoubleI2cCalls* calls = KorvDoubleI2cCalls();
    return calls != nullptr ? calls->reset(handle) : sim::statusOtherError;
}

extern "C" KORV_EXPORT uint32_t FT4222_I2CMaster_Write(sim::Handle handle, uint16_t slave, uint8_t* buffer,
                                                       uint16_t size, uint16_t* sizeTransferred) {
    const DoubleI2cCalls* calls = KorvDoubleI2cCalls();
    // On the null path sizeTransferred is never written, so callers must not read it after an
    // error.
    return calls != nullptr ? calls->write(handle, slave, buffer, size, sizeTransferred)
                            : sim::statusOtherError;
}

#ifndef KORV_DOUBLE_WITHOUT_READ
// Defining KORV_DOUBLE_WITHOUT_READ drops this export entirely, so that build has no read entry
// point to find rather than one that fails.
extern "C" KORV_EXPORT uint32_t FT4222_I2CMaster_Read(sim::Handle handle, uint16_t slave, uint8_t* buffer,
                                                      uint16_t size, uint16_t* sizeTransferred) {
    const DoubleI2cCalls* calls = KorvDoubleI2cCalls();
    return calls != nullptr ? calls->read(handle, slave, buffer, size, sizeTransferred)
                            : sim::statusOtherError;
}
#endif

// Tears down the master on the board shared with the D2XX half; saving that board happens at
// process exit there, not here.
extern "C" KORV_EXPORT uint32_t FT4222_UnInitialize(sim::Handle handle) {
    const DoubleI2cCalls* calls = KorvDoubleI2cCalls();
    return calls != nullptr ? calls->unInitialize(handle) : sim::statusOtherError;
}
