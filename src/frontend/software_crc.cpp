#include "frontend/software_crc.h"

#include "cfg/cfg_file.h"
#include "common/console.h"
#include "device/crc16.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"

#include <algorithm>
#include <cstdio>

int CheckCrcRangeInCfg() {
    const char* name = cfgFileName != nullptr ? cfgFileName : "";
    if (cfgPairCount == 0) {
        console::Red("Can't compute the CRC from %#04x to %#04x: %s holds no register value\n", crcStart,
                     crcStop, name);
        return 0;
    }
    const int lastAddress = 0x40 + cfgPairCount - 1;
    if (crcStart < 0x40 || crcStop < crcStart || crcStop > lastAddress) {
        console::Red("Can't compute the CRC from %#04x to %#04x: the last address in %s is %#04x\n", crcStart,
                     crcStop, name, lastAddress);
        return 0;
    }
    return 1;
}

void SoftwareCrcOfRange() {
    const int count = std::min<int>(cfgPairCount, sizeof writeBuffer);
    for (int i = 0; i < count; ++i) {
        writeBuffer[i] = cfgPairs[i].value;
    }
    crcAccumulator = 0xFFFF;
    const int first = std::max(crcStart - 0x40, 0);
    const int last = std::min(crcStop - 0x40, count - 1);
    for (int i = first; i <= last; ++i) {
        crcAccumulator = Crc16Update(writeBuffer[i]);
    }
}

int HandleSoftwareCrc() {
    if (LoadCfgFile() == 0) {
        return 1;
    }
    if (CheckCrcRangeInCfg() == 0) {
        return 1;
    }
    std::printf("\n");
    std::printf("- Software CRC operation requested:\n");
    std::printf("\n");
    SoftwareCrcOfRange();
    std::printf(" Software CRC value is %#04x ", crcAccumulator);
    std::printf("\n");
    return 1;
}
