// The software CRC of a range and the range check shared with -CRC.
#include "frontend/software_crc.h"

#include "cfg/cfg_file.h"
#include "cfg_test_support.h"
#include "device/crc16.h"
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using cfgtest::Crc;

class SoftwareCrc : public testing::Test {
  protected:
    void SetUp() override {
        cfgFileName = "MyFile.cfg";
        std::memset(writeBuffer, 0xA5, sizeof writeBuffer); // what a read past the entries would see
    }
    void TearDown() override { ResetCfgState(); }

    static uint16_t Range(uint8_t start, uint8_t stop) {
        crcStart = start;
        crcStop = stop;
        crcAccumulator = 0;
        SoftwareCrcOfRange();
        return crcAccumulator;
    }
};

TEST_F(SoftwareCrc, DefaultImageOverTheFullRange) {
    cfgtest::SetTable(cfgtest::DefaultImage(), "TQ4702");
    EXPECT_EQ(Range(0x40, 0x74), 0x5082);
}

TEST_F(SoftwareCrc, SingleAddress) {
    cfgtest::SetTable(cfgtest::DefaultImage(), "TQ4702");
    EXPECT_EQ(Range(0x40, 0x40), Crc({0x06}));
    EXPECT_EQ(Range(0x47, 0x47), Crc({0x2A}));
    EXPECT_EQ(Range(0x74, 0x74), Crc({0x00}));
}

TEST_F(SoftwareCrc, InnerRange) {
    cfgtest::SetTable(cfgtest::DefaultImage(), "TQ4702");
    EXPECT_EQ(Range(0x47, 0x4D), Crc({0x2A, 0x29, 0x1E, 0x1E, 0x1D, 0x25, 0x21}));
}

TEST_F(SoftwareCrc, NeverReadsPastTheEntries) {
    cfgtest::SetTable({0x11, 0x22, 0x33}, "");
    EXPECT_EQ(Range(0x40, 0x74), Crc({0x11, 0x22, 0x33}));
    EXPECT_EQ(Range(0x43, 0x50), 0xFFFF);
    cfgtest::SetTable({}, "");
    EXPECT_EQ(Range(0x40, 0x74), 0xFFFF);
}

TEST_F(SoftwareCrc, RangeWithinTheEntriesIsAccepted) {
    cfgtest::SetTable(cfgtest::DefaultImage(), "TQ4702");
    crcStart = 0x40;
    crcStop = 0x74;
    const cfgtest::Outcome o = cfgtest::Capture(CheckCrcRangeInCfg);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

TEST_F(SoftwareCrc, RangePastTheLastEntryIsRefused) {
    cfgtest::SetTable(std::vector<uint8_t>(0x11, 0x00), ""); // 0x40 .. 0x50
    crcStart = 0x40;
    crcStop = 0x74;
    cfgtest::Outcome o = cfgtest::Capture(CheckCrcRangeInCfg);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "Can't compute the CRC from 0x40 to 0x74: the last address in MyFile.cfg is 0x50\n");
    crcStart = 0x50;
    crcStop = 0x50;
    EXPECT_EQ(cfgtest::Capture(CheckCrcRangeInCfg).result, 1);
    crcStop = 0x51;
    o = cfgtest::Capture(CheckCrcRangeInCfg);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "Can't compute the CRC from 0x50 to 0x51: the last address in MyFile.cfg is 0x50\n");
}

TEST_F(SoftwareCrc, RangeOfAFileWithoutEntriesIsRefused) {
    cfgtest::SetTable({}, "");
    crcStart = 0x40;
    crcStop = 0x40;
    const cfgtest::Outcome o = cfgtest::Capture(CheckCrcRangeInCfg);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "Can't compute the CRC from 0x40 to 0x40: MyFile.cfg holds no register value\n");
}

} // namespace
