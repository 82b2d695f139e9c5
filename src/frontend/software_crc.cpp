/*
 * Checks and computes a CRC-16 over a range of a CFG file's values, whose entries stand in order
 * at addresses 0x40 and up. HandleSoftwareCrc loads the file, refuses a range outside those
 * addresses, then stores the CRC in the run record and prints it. The I2C link is never used.
 */
#include "frontend/software_crc.h"

#include "common/console.h"
#include "device/crc16.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"

#include <algorithm>
#include <cstdio>

int CheckCrcRangeInCfg(const CfgFile& cfg, uint8_t crcStart, uint8_t crcStop) {
    const std::string shownName = console::Printable(cfg.cfgFileName);
    const char* name = shownName.c_str();
    // Tested first because with no pairs the last address would be 0x3F, below any valid start.
    if (cfg.cfgPairCount == 0) {
        console::RedErr("Can't compute the CRC from %#04x to %#04x: %s holds no register value\n", crcStart,
                        crcStop, name);
        return 0;
    }
    // For example, 3 pairs give a last address of 0x42: 0x40..0x42 passes, while 0x3F..0x41 and
    // 0x40..0x43 are refused.
    const int lastAddress = 0x40 + cfg.cfgPairCount - 1;
    if (crcStart < 0x40 || crcStop < crcStart || crcStop > lastAddress) {
        console::RedErr("Can't compute the CRC from %#04x to %#04x: the last address in %s is %#04x\n",
                        crcStart, crcStop, name, lastAddress);
        return 0;
    }
    return 1;
}

uint16_t SoftwareCrcOfRange(const CfgFile& cfg, uint8_t crcStart, uint8_t crcStop) {
    uint16_t crcAccumulator = crc16Start;
    // Entry i holds address 0x40 + i. The clamps keep i within 0..cfgPairCount-1. A range with
    // start after stop runs no loop and returns crc16Start.
    const int first = std::max(crcStart - 0x40, 0);
    const int last = std::min(crcStop - 0x40, cfg.cfgPairCount - 1);
    for (int i = first; i <= last; ++i) {
        crcAccumulator = Crc16Update(crcAccumulator, cfg.cfgPairs[i].value);
    }
    return crcAccumulator;
}

int HandleSoftwareCrc(const CommandLine& command, I2cLink&, RunRecord& record) {
    CfgFile cfg;
    int status = 1;
    // status starts at 1 and is returned as LoadCommandCfg leaves it when loading fails.
    if (!LoadCommandCfg(command.cfgFileName, OnBrokenRules::AskOffTheChip, cfg, record, status, command.channel)) {
        return status;
    }
    // The red refusal is already printed; nothing is computed or stored.
    if (CheckCrcRangeInCfg(cfg, command.first, command.last) == 0) {
        return 1;
    }
    // Never logged, but its caller learns the file's CRC from the channel's record.
    record.fileCrcKnown = true;
    record.fileCrc = SoftwareCrcOfRange(cfg, command.first, command.last);
    std::printf("\n");
    std::printf("- Software CRC operation requested:\n");
    std::printf("\n");
    std::printf(" Software CRC value is %#04x ", record.fileCrc);
    std::printf("\n");
    return 0;
}
