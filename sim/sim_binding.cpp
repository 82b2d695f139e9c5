#include "sim/sim_binding.h"

#include "bridge/bridge_library.h"
#include "sim/ft4222_model.h"

namespace {

const BridgeLibrary simulatedBoardLibrary = {
    sim::CreateDeviceInfoList, sim::GetDeviceInfoDetail, sim::OpenEx,         sim::Close,
    sim::I2CMasterInit,        sim::I2CMasterReset,      sim::I2CMasterWrite, sim::I2CMasterRead,
    sim::UnInitialize,
};

} // namespace

void BindSimulatedBoard() {
    bridgeLibrary = &simulatedBoardLibrary;
    bridgePause = sim::Pause;
}
