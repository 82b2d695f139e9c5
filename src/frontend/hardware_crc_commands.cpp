// -HWCRC and -CRC: the chip's own CRC machine, alone or against the CFG file's values.
#include "bridge/chip_detection.h"
#include "bridge/link.h"
#include "cfg/cfg_file.h"
#include "common/console.h"
#include "device/crc16.h"
#include "device/transactions.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "frontend/software_crc.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

int Announce(const char* header) {
    std::printf("\n");
    std::printf("%s", header);
    std::printf("\n");
    if (OpenCommunication(0) == 0) {
        CloseCommunication();
        return 0;
    }
    return 1;
}

} // namespace

// Both end with status 1 whatever the result: scripts rely on it.
int HandleHardwareCrc() {
    if (Announce("- Hardware CRC operation requested:\n") == 0) {
        return 1;
    }
    const uint16_t value = RunHardwareCrc(slaveAddress, crcStart, crcStop);
    std::printf(" Hardware CRC value is %#04x ", value);
    std::printf("\n");
    CloseCommunication();
    return 1;
}

int HandleCheckCrc() {
    if (LoadCfgFile() == 0 || CheckCrcRangeInCfg() == 0) {
        return 1;
    }
    if (Announce("- Check CRC operation requested:\n") == 0) {
        return 1;
    }
    const uint16_t hardwareCrc = RunHardwareCrc(slaveAddress, crcStart, crcStop);
    SoftwareCrcOfRange();
    const uint16_t softwareCrc = crcAccumulator;
    if (softwareCrc == hardwareCrc) {
        std::printf("\n");
        std::printf(" CRC verification OK \n");
        std::printf(" CRC value is %#04x ", softwareCrc);
        std::printf("\n");
    } else {
        console::SetColour(platform::colourError);
        std::printf("\n");
        std::printf(" Hardware and Software CRC doesn't match ! \n");
        std::printf("Software CRC value is %#04x ", softwareCrc);
        std::printf("\n");
        std::printf("Hardware CRC value is %#04x ", hardwareCrc);
        std::printf("\n");
        console::Normal();
    }
    CloseCommunication();
    return 1;
}
