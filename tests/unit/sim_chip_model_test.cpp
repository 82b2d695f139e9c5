// The TQ47xx chip model: keys, the CRC machine, the EEPROM write cycle and the soft reset.
#include "sim/chip_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using sim::Chip;

// The tool's own pauses: 10 ms after a keyed byte, 2 ms before a read, 100 ms for the CRC.
constexpr uint64_t ms = 1000;

bool Write(Chip& chip, const Bytes& bytes, uint64_t nowUs) {
    // One write transaction at time nowUs in microseconds. It returns whether the chip
    // acknowledged it.
    return sim::ChipWrite(chip, bytes.data(), bytes.size(), nowUs);
}

// Reads one byte as the tool does: address write, pause, one-byte read. -1 when not acknowledged.
int ReadAt(Chip& chip, uint8_t address, uint64_t nowUs) {
    uint8_t value = 0;
    // A failed address write skips the read, and either failure returns -1.
    if (!sim::ChipWrite(chip, &address, 1, nowUs) || !sim::ChipRead(chip, &value, 1, nowUs + 2 * ms)) {
        return -1;
    }
    return value;
}

TEST(ChipCrc, MatchesTheCcittFalseCheckValue) {
    const char* check = "123456789";
    // 0x29B1 is the published CRC-16/CCITT-FALSE check value for "123456789". An empty input gives
    // the initial value 0xFFFF.
    EXPECT_EQ(sim::ChipCrc16(reinterpret_cast<const uint8_t*>(check), std::strlen(check)), 0x29B1);
    EXPECT_EQ(sim::ChipCrc16(nullptr, 0), 0xFFFF);
}

struct CrcCase {
    const char* name;
    std::string eepromStart; // bytes laid at 0x40 over the default image
    // first and last are EEPROM addresses and bound the range inclusively.
    uint8_t first;
    uint8_t last;
    uint16_t expected;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const CrcCase& c, std::ostream* out) {
    *out << c.name;
}

class CrcMachine : public testing::TestWithParam<CrcCase> {};

TEST_P(CrcMachine, ComputesOverTheRangeAfterItsComputeTime) {
    const CrcCase& c = GetParam();
    Chip chip;
    // Only as many bytes as eepromStart holds are copied. An empty string keeps the default image.
    std::memcpy(chip.eeprom.data(), c.eepromStart.data(), c.eepromStart.size());
    // Setting bit 7 of the value written to 0x1F starts the machine. The bit reads back set while
    // it runs and clear once it is done. No key pair comes first.
    ASSERT_TRUE(Write(chip, {0x1E, c.first, 0x1F, static_cast<uint8_t>(c.last | 0x80)}, 0));
    // A tool that does not wait sees no result and the machine still running.
    EXPECT_EQ(ReadAt(chip, 0x20, 0), 0);
    EXPECT_EQ(ReadAt(chip, 0x21, 0), 0);
    EXPECT_EQ(ReadAt(chip, 0x1F, 0), c.last | 0x80);
    EXPECT_LT(sim::crcComputeUs, 100 * ms);
    // The high byte of the result lands at 0x20 and the low byte at 0x21. Each read comes later,
    // since every ReadAt adds 2 ms of its own.
    EXPECT_EQ(ReadAt(chip, 0x20, 100 * ms), c.expected >> 8);
    EXPECT_EQ(ReadAt(chip, 0x21, 104 * ms), c.expected & 0xFF);
    EXPECT_EQ(ReadAt(chip, 0x1F, 108 * ms), c.last);
}

INSTANTIATE_TEST_SUITE_P(Ranges, CrcMachine,
                         testing::Values(CrcCase{"CheckString", "123456789", 0x40, 0x48, 0x29B1},
                                         CrcCase{"DefaultImage", "", 0x40, 0x74, 0x5082},
                                         CrcCase{"WholeEeprom", "", 0x40, 0x7F, 0x64B2},
                                         CrcCase{"NarrowRange", "", 0x50, 0x5F, 0x177D}),
                         [](const testing::TestParamInfo<CrcCase>& param) { return param.param.name; });

TEST(ChipCrc, AResultLastsUntilTheNextRunAndSettlingFinishesARunningMachine) {
    Chip chip;
    // 0xF4 is 0x74 with bit 7 set, so this is the DefaultImage range and gives its 0x5082.
    ASSERT_TRUE(Write(chip, {0x1E, 0x40, 0x1F, 0xF4}, 0));
    // Completes the running computation without any time passing.
    sim::ChipSettle(chip);
    EXPECT_EQ(chip.registers[0x20], 0x50);
    EXPECT_EQ(chip.registers[0x21], 0x82);
    EXPECT_EQ(chip.registers[0x1F], 0x74);
}

struct KeyCase {
    const char* name;
    std::vector<Bytes> transactions; // one write transaction each, 10 ms apart
    uint8_t address;
    uint8_t expected;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class Keys : public testing::TestWithParam<KeyCase> {};

// Protected writes without their key are acknowledged like any other and change nothing.
TEST_P(Keys, AdmitOnlyTheirOwnDomainAndTransaction) {
    const KeyCase& c = GetParam();
    Chip chip;
    uint64_t now = 0;
    for (const Bytes& transaction : c.transactions) {
        // A protected write without its key is still acknowledged, so the loop never stops early.
        ASSERT_TRUE(Write(chip, transaction, now));
        now += 10 * ms;
    }
    EXPECT_EQ(ReadAt(chip, c.address, now), c.expected);
}

// A key admits only the pairs that follow it in the same transaction. Pairs with 0x1B then 0xC6
// reach the EEPROM, 0x1B then 0x93 the registers, and 0x31 then 0xC6 register 0x24. Registers 0x25
// and 0x27 need register 0x24 set as well. In the reset cases 0x24 stays 01, which shows that no
// reset took place. 0x15 is the default image's byte at 0x50.
INSTANTIATE_TEST_SUITE_P(
    Writes, Keys,
    testing::Values(
        KeyCase{"EepromWithItsKey", {{0x1B, 0xC6, 0x50, 0xAA}}, 0x50, 0xAA},
        KeyCase{"EepromWithoutKey", {{0x50, 0xAA}}, 0x50, 0x15},
        KeyCase{"EepromWithRegisterKey", {{0x1B, 0x93, 0x50, 0xAA}}, 0x50, 0x15},
        KeyCase{"EepromKeyFromEarlierTransaction", {{0x1B, 0xC6}, {0x50, 0xAA}}, 0x50, 0x15},
        KeyCase{"EepromPairBeforeTheKey", {{0x50, 0xAA, 0x1B, 0xC6}}, 0x50, 0x15},
        KeyCase{"RegisterWithItsKey", {{0x1B, 0x93, 0x10, 0x55}}, 0x10, 0x55},
        KeyCase{"RegisterWithEepromKey", {{0x1B, 0xC6, 0x10, 0x55}}, 0x10, 0x00},
        KeyCase{"RegisterWithoutKey", {{0x10, 0x55}}, 0x10, 0x00},
        KeyCase{"TestModeWithItsKey", {{0x31, 0xC6, 0x24, 0x01}}, 0x24, 0x01},
        KeyCase{"TestModeEntryAsSent", {{0x1B, 0x93, 0x31, 0xC6, 0x24, 0x01}}, 0x24, 0x01},
        KeyCase{"TestModeWithRegisterKeyOnly", {{0x1B, 0x93, 0x24, 0x01}}, 0x24, 0x00},
        KeyCase{"TestModeKeyFromEarlierTransaction", {{0x31, 0xC6}, {0x24, 0x01}}, 0x24, 0x00},
        KeyCase{
            "BackdoorPattern", {{0x31, 0xC6, 0x24, 0x01, 0x1B, 0x93, 0x25, 0x7B, 0x27, 0xF5}}, 0x27, 0xF5},
        KeyCase{"BackdoorOutsideTestMode", {{0x1B, 0x93, 0x25, 0x7B}}, 0x25, 0x00},
        KeyCase{"CrcResultIsReadOnly", {{0x1B, 0x93, 0x20, 0x12}}, 0x20, 0x00},
        KeyCase{"SoftResetWithRegisterKey", {{0x31, 0xC6, 0x24, 0x01}, {0x1B, 0x93, 0x1A, 0xAB}}, 0x24, 0x01},
        KeyCase{"SoftResetWithoutKey", {{0x31, 0xC6, 0x24, 0x01}, {0x1A, 0xAB}}, 0x24, 0x01},
        KeyCase{"SoftResetOtherValue", {{0x31, 0xC6, 0x24, 0x01}, {0x1B, 0xD6, 0x1A, 0xAA}}, 0x24, 0x01}),
    [](const testing::TestParamInfo<KeyCase>& param) { return param.param.name; });

TEST(ChipEeprom, AByteKeepsTheChipBusyForLessThanTheToolsTenMilliseconds) {
    Chip chip;
    ASSERT_TRUE(Write(chip, {0x1B, 0xC6, 0x50, 0xAA}, 0));
    uint8_t byte = 0;
    // Straight after the EEPROM write, neither a write at 1 µs nor a read at 2 ms is acknowledged.
    EXPECT_FALSE(Write(chip, {0x50}, 1));
    EXPECT_FALSE(sim::ChipRead(chip, &byte, 1, 2 * ms));
    EXPECT_LT(sim::eepromWriteCycleUs, 10 * ms);
    EXPECT_EQ(ReadAt(chip, 0x50, 10 * ms), 0xAA);
}

TEST(ChipEeprom, RegisterWritesLeaveTheChipAnswering) {
    Chip chip;
    ASSERT_TRUE(Write(chip, {0x1B, 0x93, 0x10, 0x55}, 0));
    EXPECT_EQ(ReadAt(chip, 0x10, 0), 0x55);
}

TEST(ChipReads, FollowThePointerAcrossRegistersAndEeprom) {
    Chip chip;
    chip.registers[0x3F] = 0x77;
    uint8_t bytes[3] = {};
    // The pointer starts at the last register, and a three-byte read carries it on into EEPROM
    // 0x40 and 0x41.
    ASSERT_TRUE(Write(chip, {0x3F}, 0));
    ASSERT_TRUE(sim::ChipRead(chip, bytes, 3, 0));
    EXPECT_EQ(bytes[0], 0x77);
    EXPECT_EQ(bytes[1], 0x06); // EEPROM 0x40
    EXPECT_EQ(bytes[2], 0x06);
    EXPECT_EQ(ReadAt(chip, 0x75, 0), 0xB4); // the signature detection looks for
    EXPECT_EQ(ReadAt(chip, 0x79, 0), 0x3E); // model code 0x30: TQ4702
}

TEST(ChipReads, AnAbsentChipNeverAnswers) {
    Chip chip;
    chip.present = false;
    uint8_t byte = 0;
    // An absent chip acknowledges nothing, not even the address byte.
    EXPECT_FALSE(Write(chip, {0x75}, 0));
    EXPECT_FALSE(sim::ChipRead(chip, &byte, 1, 0));
}

TEST(ChipFaults, ACorruptAddressStoresAnotherValue) {
    Chip chip;
    chip.corrupt = {0x50};
    // Here 0xAA is stored as 0xAB at the corrupt address, while 0x51 next to it keeps what was
    // written.
    ASSERT_TRUE(Write(chip, {0x1B, 0xC6, 0x50, 0xAA, 0x51, 0xAA}, 0));
    EXPECT_EQ(ReadAt(chip, 0x50, 10 * ms), 0xAB);
    EXPECT_EQ(ReadAt(chip, 0x51, 10 * ms), 0xAA);
}

TEST(ChipSoftReset, RebootsToResetValuesKeepsTheEepromAndAnswersAgain) {
    Chip chip;
    // Sets test mode, register 0x25 and register 0x10, so the reset has something to clear.
    ASSERT_TRUE(Write(chip, {0x31, 0xC6, 0x24, 0x01, 0x1B, 0x93, 0x25, 0x7B, 0x10, 0x55}, 0));
    ASSERT_TRUE(Write(chip, {0x1B, 0xC6, 0x50, 0xAA}, 0));
    // The reset pattern as one transaction; pairs after the command are lost with the reboot.
    ASSERT_TRUE(Write(chip, {0x1B, 0xD6, 0x1A, 0xAB, 0x1B, 0xC6, 0x51, 0xAA}, 10 * ms));
    // Straight after the reset command the chip does not answer at all.
    EXPECT_EQ(ReadAt(chip, 0x75, 10 * ms), -1);
    uint64_t after = 10 * ms + sim::rebootUs;
    EXPECT_EQ(ReadAt(chip, 0x24, after), 0x00);
    EXPECT_EQ(ReadAt(chip, 0x25, after), 0x00);
    EXPECT_EQ(ReadAt(chip, 0x10, after), 0x00);
    EXPECT_EQ(ReadAt(chip, 0x50, after), 0xAA);
    // 0x51 still holds its default 01 because the write sent after the reset command was lost.
    EXPECT_EQ(ReadAt(chip, 0x51, after), 0x01);
}

TEST(ChipSoftReset, TheNextRunFindsTheChip) {
    Chip chip;
    ASSERT_TRUE(Write(chip, {0x1B, 0xD6, 0x1A, 0xAB}, 0));
    // Settling also ends the reboot, so the chip answers at time 0.
    sim::ChipSettle(chip);
    EXPECT_EQ(ReadAt(chip, 0x75, 0), 0xB4);
}

} // namespace
