// The tool's binding when the vendor libraries cannot be had: no FTDI device is ever attached.
#pragma once

#include "link/bridge_library.h"

class EmptyBridge : public BridgeLibrary {
  public:
    FtStatus FT_CreateDeviceInfoList(uint32_t* count) override;
    FtStatus FT_GetDeviceInfoDetail(uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*, char*,
                                    FtHandle*) override;
    FtStatus FT_OpenEx(void*, uint32_t, FtHandle*) override;
    FtStatus FT_Close(FtHandle) override;
    FtStatus FT4222_I2CMaster_Init(FtHandle, uint32_t) override;
    FtStatus FT4222_I2CMaster_Reset(FtHandle) override;
    FtStatus FT4222_I2CMaster_Write(FtHandle, uint16_t, uint8_t*, uint16_t, uint16_t*) override;
    FtStatus FT4222_I2CMaster_Read(FtHandle, uint16_t, uint8_t*, uint16_t, uint16_t*) override;
    FtStatus FT4222_UnInitialize(FtHandle) override;
};
