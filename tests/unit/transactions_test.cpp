/*
 * Tests the device transaction functions against a fake I2C adapter (`fake`) and a simulated chip
 * (`chip->memory`) that the OpenChipTest fixture opens. Each test runs one call through Capture,
 * which returns the call's result with what it printed to standard output and error. The test then
 * checks the transactions the fake recorded: their bytes, read flag, size and the pause before
 * each. Failures are injected by listing 1-based write or read call numbers in `failingWrites` and
 * `failingReads`, or by overriding the size a call reports. `fake.ClearRecord()` empties the
 * record between two runs in one test.
 */
#include "device/transactions.h"

#include "capture.h"
#include "dump_reader.h"
#include "open_chip_fixture.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using TransactionsTest = OpenChipTest;

// ---- ReadBytes and ReadRegisters

TEST_F(TransactionsTest, ReadSetsTheAddressThenReadsOneBytePausingBetween) {
    // Two different values at consecutive addresses, so the buffer check also proves the bytes
    // arrive in address order.
    chip->memory[0x40] = 0x0A;
    chip->memory[0x41] = 0x05;
    // Seeds the dump file so the check below can show that ReadBytes leaves it unchanged.
    WriteDumpFile("kept\n");
    uint8_t buffer[2] = {};
    CapturedAs<ReadRun> c = Capture([&] { return ReadBytes(open, buffer, 0x40, 2); });

    EXPECT_EQ(c.result.result, Result::Done);
    EXPECT_EQ(c.result.arrived, 2u);
    EXPECT_EQ(c.result.failureLine, nullptr);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_EQ(buffer[1], 0x05);
    // The bytes are the caller's to show: nothing printed, the dump file untouched.
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(ReadDumpFile(), "kept\n");

    // Each byte costs two transactions: a one-byte address write, then a one-byte read 2 ms later.
    // For i = 2 the expected address is 0x40 + 2/2 = 0x41.
    std::vector<I2cTransaction> t = fake.Transactions();
    ASSERT_EQ(t.size(), 4u);
    for (size_t i = 0; i < 4; i += 2) {
        EXPECT_FALSE(t[i].read);
        EXPECT_EQ(t[i].bytes, Bytes{static_cast<uint8_t>(0x40 + i / 2)});
        EXPECT_EQ(t[i].pauseBeforeMs, 0u);
        EXPECT_TRUE(t[i + 1].read);
        EXPECT_EQ(t[i + 1].size, 1);
        EXPECT_EQ(t[i + 1].pauseBeforeMs, 2u);
    }
    // Both the address writes and the byte reads must go to slave 0x1B on the handle the fixture
    // opened.
    for (const FakeEvent& e : fake.events) {
        if (e.call == FakeCall::Write || e.call == FakeCall::Read) {
            EXPECT_EQ(e.slave, 0x1B);
            EXPECT_EQ(e.handle, fake.openedHandle);
        }
    }
    EXPECT_EQ(fake.PauseAfterLastTransaction(), 0u);
}

// With a zero count the null buffer is never touched and nothing is sent.
TEST_F(TransactionsTest, ACountOfZeroTransfersNothing) {
    CapturedAs<ReadRun> c = Capture([&] { return ReadBytes(open, nullptr, 0x40, 0); });
    EXPECT_EQ(c.result.result, Result::Done);
    EXPECT_EQ(c.result.arrived, 0u);
    EXPECT_TRUE(fake.Transactions().empty());
}

// `writes` and `reads` hold the 1-based numbers of the calls that fail. `message` is the expected
// failure line, and `transactions` counts every recorded transaction, the failed one included.
struct ReadFailure {
    const char* name;
    std::set<int> writes;
    std::set<int> reads;
    const char* message;
    size_t transactions;
};

class ReadFailureTest : public TransactionsTest, public testing::WithParamInterface<ReadFailure> {};

TEST_P(ReadFailureTest, StopsAtTheFailingByteKeepingWhatCameBefore) {
    const ReadFailure& f = GetParam();
    fake.failingWrites = f.writes;
    fake.failingReads = f.reads;
    chip->memory[0x50] = 0x11;
    chip->memory[0x51] = 0x22;
    // The 0xEE fill shows which buffer bytes the read never overwrote.
    uint8_t buffer[3] = {0xEE, 0xEE, 0xEE};
    // Failing on the second byte leaves `arrived` at 1: buffer[0] holds the chip's value and
    // buffer[1] keeps its fill. ReadBytes returns the failure line instead of printing it.
    CapturedAs<ReadRun> c = Capture([&] { return ReadBytes(open, buffer, 0x50, 3); });
    EXPECT_EQ(c.result.result, Result::Failed);
    EXPECT_EQ(c.result.arrived, 1u);
    EXPECT_STREQ(c.result.failureLine, f.message);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0xEE);
    EXPECT_EQ(fake.Transactions().size(), f.transactions);

    // The reads nobody shows print the failure where it happens.
    fake.ClearRecord();
    // The same injected failure number applies to this second run, so ReadRegisters fails at the
    // same point and prints the line itself.
    auto quiet = Capture([&] { return ReadRegisters(open, buffer, 0x50, 3); });
    EXPECT_EQ(quiet.result, Result::Failed);
    EXPECT_EQ(quiet.out, f.message);
}

// Write 2 is the second byte's address write, so three transactions are recorded (write, read,
// failing write). Read 2 is the second byte's read, so four are recorded.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFailureTest,
    testing::Values(ReadFailure{"AddressWrite", {2}, {}, "KORV47xx Configuration Tool write error\n", 3},
                    ReadFailure{"ByteRead", {}, {2}, "KORV47xx Configuration Tool read error\n", 4}),
    ParamName());

// ---- WriteKeyed

struct KeyedCase {
    // Each domain sends its own key byte, the second byte of every keyed transaction.
    Domain domain;
    uint8_t key;
};

// What a keyed write told its observer: each byte, its address, and how many transactions had been
// sent when it was told.
struct Told {
    uint8_t value;
    unsigned address;
    size_t sent;
    // Defaulted equality lets a whole vector of Told be compared in one expectation.
    bool operator==(const Told&) const = default;
};

class WriteKeyedTest : public TransactionsTest, public testing::WithParamInterface<KeyedCase> {
  protected:
    // Records each byte the write reports, with the number of transactions recorded at that
    // moment. The `sent` field therefore shows whether the byte was reported before or after its
    // transaction.
    ByteWritten Observer() {
        return [this](uint8_t value, unsigned address) {
            told.push_back({value, address, fake.Transactions().size()});
        };
    }
    std::vector<Told> told;
};

// Each byte is one four-byte transaction: 0x1B, the domain key, the address and the value. There
// is no pause before the first transaction and 10 ms before each later one, and a final 10 ms
// follows the last.
TEST_P(WriteKeyedTest, SendsKeyAddressAndValuePerByteTellingEachAcknowledgedOneAndPrintingNothing) {
    const uint8_t data[3] = {0x06, 0xA0, 0x00};
    auto c = Capture([&] { return WriteKeyed(open, data, 0x7E, 3, GetParam().domain, Observer()); });
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    // Each byte told once its transaction was acknowledged, the address not reduced to 8 bits.
    EXPECT_EQ(told, (std::vector<Told>{{0x06, 0x7E, 1}, {0xA0, 0x7F, 2}, {0x00, 0x80, 3}}));
    std::vector<I2cTransaction> t = fake.Transactions();
    ASSERT_EQ(t.size(), 3u);
    uint8_t key = GetParam().key;
    EXPECT_EQ(t[0].bytes, (Bytes{0x1B, key, 0x7E, 0x06}));
    EXPECT_EQ(t[1].bytes, (Bytes{0x1B, key, 0x7F, 0xA0}));
    EXPECT_EQ(t[2].bytes, (Bytes{0x1B, key, 0x80, 0x00}));
    EXPECT_EQ(t[0].pauseBeforeMs, 0u);
    EXPECT_EQ(t[1].pauseBeforeMs, 10u);
    EXPECT_EQ(t[2].pauseBeforeMs, 10u);
    EXPECT_EQ(fake.PauseAfterLastTransaction(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Domains, WriteKeyedTest,
                         testing::Values(KeyedCase{Domain::Eeprom, 0xC6}, KeyedCase{Domain::Register, 0x93}));

// Unlike WriteRaw, a zero-length keyed write records no event at all, not even a pause.
TEST_F(WriteKeyedTest, WithNothingToWriteSucceedsSilently) {
    auto c = Capture([&] { return WriteKeyed(open, nullptr, 0x40, 0, Domain::Eeprom, Observer()); });
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(c.out, "");
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(fake.events.empty());
}

// The second write fails. The first byte stays written in the chip and is reported once; the
// second is neither stored nor reported, and no pause follows the failure.
TEST_F(WriteKeyedTest, StopsAtTheFailingByteLeavingEarlierOnesWritten) {
    fake.failingWrites = {2};
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    auto c = Capture([&] { return WriteKeyed(open, data, 0x40, 3, Domain::Eeprom, Observer()); });
    EXPECT_EQ(c.result, Result::Failed);
    // The failure alone is printed; the byte not acknowledged is never told.
    EXPECT_EQ(c.out, "I2C write error\n");
    EXPECT_EQ(told, (std::vector<Told>{{0x11, 0x40, 1}}));
    EXPECT_EQ(fake.Transactions().size(), 2u);
    EXPECT_EQ(fake.PauseAfterLastTransaction(), 0u);
    EXPECT_EQ(chip->memory[0x40], 0x11);
    EXPECT_EQ(chip->memory[0x41], 0x00);
}

// ---- WriteKeyedBlock and WriteRaw

TEST_F(TransactionsTest, KeyedBlockPrefixesTheRegisterKeyUpToNinetyNineBytes) {
    Bytes data(100);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    auto c = Capture([&] { return WriteKeyedBlock(open, data.data(), 99); });
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(c.out, "");
    Bytes expected{0x1B, 0x93};
    expected.insert(expected.end(), data.begin(), data.begin() + 99);
    ASSERT_EQ(fake.Transactions().size(), 1u);
    EXPECT_EQ(fake.Transactions()[0].bytes, expected);
    EXPECT_EQ(fake.Count(FakeCall::Pause), 0);

    fake.ClearRecord();
    c = Capture([&] { return WriteKeyedBlock(open, data.data(), 100); });
    EXPECT_EQ(c.result, Result::Failed);
    EXPECT_EQ(c.out, "Exceed the number of bytes allowed\n");
    EXPECT_TRUE(fake.events.empty());
}

// A raw write adds no prefix. A zero-length raw write still sends one empty transaction, while 100
// bytes are refused before any event.
TEST_F(TransactionsTest, RawWriteSendsTheBytesUnchangedUpToNinetyNine) {
    Bytes data(100, 0x5A);
    auto c = Capture([&] { return WriteRaw(open, data.data(), 99); });
    EXPECT_EQ(c.result, Result::Done);
    ASSERT_EQ(fake.Transactions().size(), 1u);
    EXPECT_EQ(fake.Transactions()[0].bytes, Bytes(99, 0x5A));

    fake.ClearRecord();
    c = Capture([&] { return WriteRaw(open, nullptr, 0); });
    EXPECT_EQ(c.result, Result::Done);
    ASSERT_EQ(fake.Transactions().size(), 1u);
    EXPECT_EQ(fake.Transactions()[0].size, 0);

    fake.ClearRecord();
    c = Capture([&] { return WriteRaw(open, data.data(), 100); });
    EXPECT_EQ(c.result, Result::Failed);
    EXPECT_EQ(c.out, "Exceed the number of bytes allowed\n");
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(fake.Count(FakeCall::Pause), 0);
}

TEST_F(TransactionsTest, BlockWritesReportAFailedTransfer) {
    const uint8_t data[2] = {0x10, 0x01};
    // The write count runs across both captures, so call 1 fails the block write and call 2 fails
    // the raw write.
    fake.failingWrites = {1, 2};
    auto block = Capture([&] { return WriteKeyedBlock(open, data, 2); });
    auto raw = Capture([&] { return WriteRaw(open, data, 2); });
    EXPECT_EQ(block.result, Result::Failed);
    EXPECT_EQ(block.out, "I2C write error\n");
    EXPECT_EQ(raw.result, Result::Failed);
    EXPECT_EQ(raw.out, "I2C write error\n");
}

// ---- RunHardwareCrc

TEST_F(TransactionsTest, HardwareCrcStartsTheMachineWaitsAndReadsTheResult) {
    chip->memory[0x20] = 0x29;
    chip->memory[0x21] = 0xB1;
    uint16_t crc = 0;
    // The start transaction carries both arguments. After a 100 ms pause the result is read one
    // register at a time, 0x20 then 0x21. 0x20 gives the high byte, so 0x29 and 0xB1 make 0x29B1.
    auto c = Capture([&] { return RunHardwareCrc(open, 0x40, 0x74, crc); });
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(crc, 0x29B1);
    EXPECT_EQ(c.out, "");
    std::vector<I2cTransaction> t = fake.Transactions();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].bytes, (Bytes{0x1E, 0x40, 0x1F, 0xF4}));
    EXPECT_EQ(t[1].bytes, Bytes{0x20});
    EXPECT_EQ(t[1].pauseBeforeMs, 100u);
    EXPECT_TRUE(t[2].read);
    EXPECT_EQ(t[3].bytes, Bytes{0x21});
    EXPECT_TRUE(t[4].read);
}

// A failed start sets `crc` to 0 rather than leaving 0x5555, prints the CRC line, and skips the
// wait and the reads.
TEST_F(TransactionsTest, HardwareCrcFailures) {
    chip->memory[0x20] = 0x12;
    chip->memory[0x21] = 0x34;
    fake.failingWrites = {1};
    uint16_t crc = 0x5555;
    auto c = Capture([&] { return RunHardwareCrc(open, 0x40, 0x74, crc); });
    EXPECT_EQ(c.result, Result::Failed);
    EXPECT_EQ(crc, 0);
    EXPECT_EQ(c.out, "CRC operation error\n");
    EXPECT_EQ(fake.Transactions().size(), 1u);
    EXPECT_EQ(fake.Count(FakeCall::Pause), 0);

    // The result bytes never arrive: the read prints its own line and the value is 0.
    fake.ClearRecord();
    fake.failingWrites = {};
    // Read 2 is the 0x21 read: `crc` is still 0, not the 0x12 that had already arrived.
    fake.failingReads = {2};
    crc = 0x5555;
    c = Capture([&] { return RunHardwareCrc(open, 0x40, 0x74, crc); });
    EXPECT_EQ(c.result, Result::Failed);
    EXPECT_EQ(crc, 0);
    EXPECT_EQ(c.out, "KORV47xx Configuration Tool read error\n");
}

// ---- Short transfers

// A transfer whose status says success but that reports fewer bytes than asked did not happen: the
// chip lacks the value byte of a keyed write, or the read brought no byte. Four bytes more than
// written, as a LibFT4222 version reports, are a success.
struct SizeCase {
    const char* name;
    // Runs one call on the open chip; the helpers below fix its data and arguments.
    Result (*run)(const OpenChip& open);
    int write; // the n-th write reports `reported` bytes; 0: none
    int read;
    uint16_t reported;
    Result result;
    const char* out;
    size_t transactions; // sent in all
};

class ReportedSizeTest : public TransactionsTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(ReportedSizeTest, FewerBytesThanAskedAreAFailedTransfer) {
    const SizeCase& s = GetParam();
    if (s.write != 0) {
        // A zero number leaves the fake's reported sizes unchanged for that direction.
        fake.reportedWriteSizes[s.write] = s.reported;
    }
    if (s.read != 0) {
        fake.reportedReadSizes[s.read] = s.reported;
    }
    auto c = Capture([&] { return s.run(open); });
    EXPECT_EQ(c.result, s.result);
    EXPECT_EQ(c.out, s.out);
    EXPECT_EQ(fake.Transactions().size(), s.transactions);
}

const uint8_t twoBytes[2] = {0x11, 0x22};

// The observer ignores what it is told; only the result and the transactions matter here.
Result KeyedTwo(const OpenChip& open) {
    return WriteKeyed(open, twoBytes, 0x40, 2, Domain::Eeprom, [](uint8_t, unsigned) {});
}
Result BlockTwo(const OpenChip& open) {
    return WriteKeyedBlock(open, twoBytes, 2);
}
Result RawTwo(const OpenChip& open) {
    return WriteRaw(open, twoBytes, 2);
}
Result ReadOne(const OpenChip& open) {
    uint8_t byte = 0;
    return ReadRegisters(open, &byte, 0x40, 1);
}
Result HardwareCrc(const OpenChip& open) {
    uint16_t crc = 0;
    return RunHardwareCrc(open, 0x40, 0x74, crc);
}

// A keyed transaction is four bytes: reporting 3 or 0 fails at once, while 8 (4 + 4) succeeds and
// the second byte is sent. A block of two bytes is also four bytes with its prefix, so 3 fails.
// Raw sends two bytes: 1 fails and 6 (2 + 4) succeeds. The read fails when its address write or
// byte read reports 0, but a read reporting 5 for 1 byte succeeds. The CRC start write is four
// bytes, so 3 fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportedSizeTest,
    testing::Values(
        SizeCase{"KeyedWithoutItsValue", KeyedTwo, 1, 0, 3, Result::Failed, "I2C write error\n", 1},
        SizeCase{"KeyedNothing", KeyedTwo, 1, 0, 0, Result::Failed, "I2C write error\n", 1},
        SizeCase{"KeyedFourMore", KeyedTwo, 1, 0, 8, Result::Done, "", 2},
        SizeCase{"Block", BlockTwo, 1, 0, 3, Result::Failed, "I2C write error\n", 1},
        SizeCase{"Raw", RawTwo, 1, 0, 1, Result::Failed, "I2C write error\n", 1},
        SizeCase{"RawFourMore", RawTwo, 1, 0, 6, Result::Done, "", 1},
        SizeCase{"AddressWrite", ReadOne, 1, 0, 0, Result::Failed,
                 "KORV47xx Configuration Tool write error\n", 1},
        SizeCase{"ByteRead", ReadOne, 0, 1, 0, Result::Failed, "KORV47xx Configuration Tool read error\n", 2},
        SizeCase{"ByteReadMore", ReadOne, 0, 1, 5, Result::Done, "", 2},
        SizeCase{"CrcStart", HardwareCrc, 1, 0, 3, Result::Failed, "CRC operation error\n", 1}),
    ParamName());

} // namespace
