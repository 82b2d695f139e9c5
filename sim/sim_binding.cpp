/*
 * Backs each D2XX and FT4222 method of SimulatedBridge with the matching sim/boards call over its
 * boards, so the tool reaches the board that a device index, location or handle belongs to, with
 * the same parameters and status it would get from the vendor library.
 */
#include "sim/sim_binding.h"

#include "sim/boards.h"

FtStatus SimulatedBridge::FT_CreateDeviceInfoList(uint32_t* count) {
    return sim::ListDevices(boards, count);
}

FtStatus SimulatedBridge::FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type,
                                                 uint32_t* id, uint32_t* locId, char* serialNumber,
                                                 char* description, FtHandle* handle) {
    return sim::DeviceDetail(boards, index, flags, type, id, locId, serialNumber, description, handle);
}

// The pointer in arg is passed on unread; it is interpreted according to the flags.
FtStatus SimulatedBridge::FT_OpenEx(void* arg, uint32_t flags, FtHandle* handle) {
    return sim::OpenDevice(boards, arg, flags, handle);
}

FtStatus SimulatedBridge::FT_Close(FtHandle handle) {
    return sim::CloseDevice(boards, handle);
}

FtStatus SimulatedBridge::FT4222_I2CMaster_Init(FtHandle handle, uint32_t kbps) {
    return sim::MasterInit(boards, handle, kbps);
}

FtStatus SimulatedBridge::FT4222_I2CMaster_Reset(FtHandle handle) {
    return sim::MasterReset(boards, handle);
}

FtStatus SimulatedBridge::FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer,
                                                 uint16_t size, uint16_t* sizeTransferred) {
    return sim::MasterWrite(boards, handle, slave, buffer, size, sizeTransferred);
}

FtStatus SimulatedBridge::FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer,
                                                uint16_t size, uint16_t* sizeTransferred) {
    return sim::MasterRead(boards, handle, slave, buffer, size, sizeTransferred);
}

FtStatus SimulatedBridge::FT4222_UnInitialize(FtHandle handle) {
    return sim::MasterUnInitialize(boards, handle);
}

void SimulatedBridge::Pause(uint32_t milliseconds) {
    // One call covers all boards, so a pause happens once however many boards are loaded.
    sim::PauseBoards(boards, milliseconds);
}
