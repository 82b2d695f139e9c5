#include "frontend/software_crc.h"

#include "common/console.h"
#include "device/crc16.h"
#include "frontend/command_line.h"

#include <algorithm>
#include <cstdio>

int CheckCrcRangeInCfg(const CfgFile& cfg, uint8_t first, uint8_t last) {
    const char* name = cfg.cfgFileName.c_str();
    if (cfg.cfgPairCount == 0) {
        console::RedErr("Can't compute the CRC from %#04x to %#04x: %s holds no register value\n", first,
                        last, name);
        return 0;
    }
    const int lastAddress = 0x40 + cfg.cfgPairCount - 1;
    if (first < 0x40 || last < first || last > lastAddress) {
        console::RedErr("Can't compute the CRC from %#04x to %#04x: the last address in %s is %#04x\n", first,
                        last, name, lastAddress);
        return 0;
    }
    return 1;
}

uint16_t SoftwareCrcOfRange(const CfgFile& cfg, uint8_t first, uint8_t last) {
    uint16_t crcAccumulator = crc16Start;
    const int firstEntry = std::max(first - 0x40, 0);
    const int lastEntry = std::min(last - 0x40, cfg.cfgPairCount - 1);
    for (int i = firstEntry; i <= lastEntry; ++i) {
        crcAccumulator = Crc16Update(crcAccumulator, cfg.cfgPairs[i].value);
    }
    return crcAccumulator;
}

int HandleSoftwareCrc(const CommandLine& command, RunRecord&) {
    CfgFile cfg;
    if (LoadCfgFile(command.cfgFileName, cfg) == 0) {
        return 1;
    }
    if (CheckCrcRangeInCfg(cfg, command.first, command.last) == 0) {
        return 1;
    }
    std::printf("\n");
    std::printf("- Software CRC operation requested:\n");
    std::printf("\n");
    std::printf(" Software CRC value is %#04x ", SoftwareCrcOfRange(cfg, command.first, command.last));
    std::printf("\n");
    return 0;
}
