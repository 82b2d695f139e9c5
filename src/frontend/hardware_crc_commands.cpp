// -HWCRC and -CRC: the chip's own CRC machine, alone or against the CFG file's values.
#include "bridge/chip_detection.h"
#include "bridge/link.h"
#include "cfg/cfg_file.h"
#include "common/console.h"
#include "device/crc16.h"
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "frontend/software_crc.h"

#include <cstdio>

// Both end with status 1 whatever the result: scripts rely on it.
int HandleHardwareCrc() {
    if (AnnounceAndOpen("- Hardware CRC operation requested:\n") == 0) {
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
    if (AnnounceAndOpen("- Check CRC operation requested:\n") == 0) {
        return 1;
    }
    const uint16_t hardwareCrc = RunHardwareCrc(slaveAddress, crcStart, crcStop);
    SoftwareCrcOfRange();
    const uint16_t softwareCrc = crcAccumulator;
    ReportCrcComparison({" CRC verification OK \n", " Hardware and Software CRC doesn't match ! \n", ""},
                        softwareCrc, hardwareCrc);
    CloseCommunication();
    return 1;
}
