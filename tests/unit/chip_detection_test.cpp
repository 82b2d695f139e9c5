/*
 * Checks chip discovery and model identification against a fake I2C bridge. Detect copies the
 * test's Chip into the fake's opened link, runs DetectChip under output capture, and copies the
 * chip back, so each test sees the slave address and model that detection left. Discovery writes
 * the address 0x75 to ascending slave addresses from 0 and stops at the first one whose byte there
 * is accepted. Identification then resets the I2C master twice and reads the byte at 0x79, whose
 * high nibble picks the model. The tests check the result, the printed text, and the fake's
 * recorded transactions and call order.
 */
#include "device/chip_detection.h"

#include "capture.h"
#include "fake_bridge.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Runs detection on the open fake bridge; probes of empty addresses print their write errors.
CapturedAs<Result> Detect(FakeBridge& fake, Chip& chip) {
    // DetectChip works on an OpenChip, so the test's chip is copied in here and copied back after
    // the call; without the copy back, the caller would still see its pre-detection fields.
    OpenChip open = fake.Opened();
    open.chip = chip;
    // Capture returns DetectChip's Result together with everything it printed, so tests can
    // compare the exact error lines.
    CapturedAs<Result> c = Capture([&] { return DetectChip(open); });
    chip = open.chip;
    return c;
}

struct DiscoveryCase {
    const char* name;
    // Each entry becomes one fake chip whose byte at 0x75 is set to the mapped value; an empty map
    // leaves the bus with no device at all.
    std::map<uint16_t, uint8_t> signatures; // slave -> byte at 0x75
    int found;                              // -1: none
};

class DiscoveryTest : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryTest, FindsTheLowestAddressCarryingTheSignature) {
    FakeBridge fake;
    Chip chip;
    for (auto [slave, signature] : GetParam().signatures) {
        fake.AddChip(slave).memory[0x75] = signature;
    }
    CapturedAs<Result> c = Detect(fake, chip);
    // On failure identification never runs: the address stays at 0x1B, the model stays None, and
    // the fake records no Reset call.
    if (GetParam().found < 0) {
        EXPECT_EQ(c.result, Result::Failed);
        EXPECT_EQ(chip.slaveAddress, 0x1B);
        EXPECT_EQ(chip.model, ChipModel::None);
        EXPECT_NE(
            c.out.find("KORV47xx Configuration Tool State: Couldn't discover TQ4700 device slave address\n"),
            std::string::npos);
        EXPECT_EQ(fake.Count(FakeCall::Reset), 0);
        return;
    }
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(chip.slaveAddress, GetParam().found);
    // Probes stop at the match: one address write per candidate up to it, then identification.
    std::vector<I2cTransaction> t = fake.Transactions();
    // Counts the single-byte 0x75 writes, and each must go to the slave equal to its index, so
    // probing starts at 0 and climbs by one; for example, a match at 0x30 takes 0x31 probes (0x00
    // through 0x30).
    int probes = 0;
    for (const I2cTransaction& x : t) {
        if (!x.read && x.bytes == std::vector<uint8_t>{0x75}) {
            EXPECT_EQ(x.slave, probes) << "probes run in ascending order";
            ++probes;
        }
    }
    EXPECT_EQ(probes, GetParam().found + 1);
    // The last two transactions are identification: a write of the model address 0x79, then a
    // transaction addressed to the slave that was found.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2].bytes, std::vector<uint8_t>{0x79});
    EXPECT_EQ(t.back().slave, GetParam().found);
}

// 0xB4 and 0xB5 match but 0xB6 does not; in LowestWins the chip at 0x30 is taken before 0x50 is
// probed, and in OtherDeviceSkipped a chip that answers with 0x00 does not stop the search.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscoveryTest,
    testing::Values(DiscoveryCase{"SignatureB4", {{0x1B, 0xB4}}, 0x1B},
                    DiscoveryCase{"SignatureB5", {{0x1B, 0xB5}}, 0x1B},
                    DiscoveryCase{"SignatureB6IsNoMatch", {{0x1B, 0xB6}}, -1},
                    DiscoveryCase{"LastCandidate", {{0x7F, 0xB4}}, 0x7F},
                    DiscoveryCase{"LowestWins", {{0x30, 0xB5}, {0x50, 0xB4}}, 0x30},
                    DiscoveryCase{"OtherDeviceSkipped", {{0x10, 0x00}, {0x20, 0xB4}}, 0x20},
                    DiscoveryCase{"AddressZero", {{0x00, 0xB4}}, 0x00}, DiscoveryCase{"NoDevice", {}, -1}),
    ParamName());

// The chip at 0x03 is found, since a fake chip's default memory passes the probe as in the
// identification tests, so only the empty addresses 0x00 to 0x02 print, one write error each.
TEST(DiscoveryTest, EveryFailedProbePrintsItsWriteError) {
    FakeBridge fake;
    Chip chip;
    fake.AddChip(0x03);
    CapturedAs<Result> c = Detect(fake, chip);
    EXPECT_EQ(c.out, "KORV47xx Configuration Tool write error\n"
                     "KORV47xx Configuration Tool write error\n"
                     "KORV47xx Configuration Tool write error\n");
}

struct ModelCase {
    uint8_t model;
    ChipModel expected;
};

class IdentificationTest : public testing::TestWithParam<ModelCase> {};

TEST_P(IdentificationTest, TheHighNibbleNamesTheModel) {
    FakeBridge fake;
    Chip chip;
    // The chip sits at address 0 so discovery matches at the first probe; the second argument is
    // the byte the fake holds at 0x79.
    fake.AddChip(0x00, GetParam().model);
    // A model from an earlier detection must not survive.
    chip.model = ChipModel::TQ4700;
    CapturedAs<Result> c = Detect(fake, chip);
    EXPECT_EQ(c.result, Result::Done);
    // The chip found is the front end's to show.
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(chip.model, GetParam().expected);
    // Identification resets the I2C master twice before reading the model.
    std::vector<FakeCall> calls = fake.Calls();
    // A successful detection at address 0 makes eight bridge calls, and the two Resets come
    // directly before the write of the model address.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[3], FakeCall::Reset);
    EXPECT_EQ(calls[4], FakeCall::Reset);
    EXPECT_EQ(calls[5], FakeCall::Write);
}

// Only the high nibble counts: 0x10 and 0x1F give the same model, and 0x3A gives the model of
// 0x30; nibbles 0, 5 and F give Unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentificationTest,
    testing::Values(ModelCase{0x10, ChipModel::TQ4700}, ModelCase{0x1F, ChipModel::TQ4700},
                    ModelCase{0x20, ChipModel::TQ4701}, ModelCase{0x3A, ChipModel::TQ4702},
                    ModelCase{0x40, ChipModel::TQ4703}, ModelCase{0x00, ChipModel::Unknown},
                    ModelCase{0x50, ChipModel::Unknown}, ModelCase{0xF0, ChipModel::Unknown}));

TEST(IdentificationTest, AFailedModelReadGivesTheUnknownModel) {
    FakeBridge fake;
    Chip chip;
    fake.AddChip(0x00, 0x30);
    // Reads are counted from 1; the probe at address 0 is read 1, so read 2 is the model read, and
    // detection still returns Done, printing one read error.
    fake.failingReads = {2};
    CapturedAs<Result> c = Detect(fake, chip);
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(c.out, "KORV47xx Configuration Tool read error\n");
    EXPECT_EQ(chip.model, ChipModel::Unknown);
}

} // namespace
