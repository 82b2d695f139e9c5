// The D2XX and FT4222 calls over the simulated board: device list, open by location, the I2C master,
// the bus and the faults a board file asks for.
#include "sim/board.h"
#include "temporary_files.h"

#include "sim/board_file.h"
#include "sim/ft4222_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

class Ft4222Model : public testing::Test {
  protected:
    // Each sim call takes this board, which holds the devices, the chips, the clock and the call
    // counts.
    sim::Board board;

    void Load(const std::string& text) {
        sim::BoardFileError error;
        // An ASSERT in a helper returns only from the helper, so the test carries on with whatever
        // was parsed.
        ASSERT_TRUE(sim::ParseBoard(sim::SplitLines(text), board, error)) << error.line << ": " << error.what;
    }

    // Opens the first device and starts its I2C master.
    sim::Handle OpenFirst() {
        uint32_t count = 0;
        uint32_t flags, type, id, locId;
        char serial[16], description[64];
        sim::Handle listed = nullptr;
        sim::Handle handle = nullptr;
        // Four calls, in order: list, detail, open, init. Status 0 means success.
        EXPECT_EQ(sim::CreateDeviceInfoList(board, &count), 0u);
        EXPECT_EQ(
            sim::GetDeviceInfoDetail(board, 0, &flags, &type, &id, &locId, serial, description, &listed), 0u);
        // With flag 4 the location id is passed as the pointer's value.
        EXPECT_EQ(sim::OpenEx(board, reinterpret_cast<void*>(static_cast<uintptr_t>(locId)), 4, &handle), 0u);
        EXPECT_EQ(sim::I2CMasterInit(board, handle, 400), 0u);
        return handle;
    }

    uint32_t Write(sim::Handle handle, uint16_t slave, std::vector<uint8_t> bytes) {
        uint16_t transferred = 0;
        return sim::I2CMasterWrite(board, handle, slave, bytes.data(), static_cast<uint16_t>(bytes.size()),
                                   &transferred);
    }

    uint32_t Read(sim::Handle handle, uint16_t slave, uint8_t* byte) {
        uint16_t transferred = 0;
        return sim::I2CMasterRead(board, handle, slave, byte, 1, &transferred);
    }
};

TEST_F(Ft4222Model, ListsTheDevicesOfTheBoardFileInOrder) {
    // One flags value is given to all three devices.
    Load("[bridge]\ndevices = FT4222 A, FT232R USB UART, FT4222\nflags = 3\n");
    uint32_t count = 0;
    ASSERT_EQ(sim::CreateDeviceInfoList(board, &count), 0u);
    ASSERT_EQ(count, 3u);
    std::vector<uint32_t> locIds;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t flags, type, id, locId;
        char serial[16], description[64];
        // Preset to a non-null value, so the check that detail writes nullptr for an unopened
        // device means something.
        sim::Handle handle = &count;
        ASSERT_EQ(
            sim::GetDeviceInfoDetail(board, i, &flags, &type, &id, &locId, serial, description, &handle), 0u);
        EXPECT_EQ(description, board.devices[i].description);
        EXPECT_EQ(flags, 3u);
        EXPECT_EQ(handle, nullptr);
        EXPECT_NE(serial[0], '\0');
        locIds.push_back(locId);
    }
    // Distinct location ids let OpenEx find each device.
    EXPECT_NE(locIds[0], locIds[1]);
    EXPECT_NE(locIds[1], locIds[2]);
}

TEST_F(Ft4222Model, OpensByLocationOnlyOnceAtATime) {
    Load("");
    sim::Handle handle = OpenFirst();
    ASSERT_NE(handle, nullptr);
    void* locId = reinterpret_cast<void*>(static_cast<uintptr_t>(board.devices[0].locId));
    sim::Handle second = nullptr;
    // While the device is open a second open fails, as do an unknown location and opening by
    // serial number.
    EXPECT_NE(sim::OpenEx(board, locId, 4, &second), 0u);
    EXPECT_NE(sim::OpenEx(board, reinterpret_cast<void*>(uintptr_t{0x9999}), 4, &second), 0u);
    EXPECT_NE(sim::OpenEx(board, locId, 1, &second), 0u); // by serial number: not how the tool opens
    uint32_t flags, type, id, listedLocId;
    char serial[16], description[64];
    sim::Handle listed = nullptr;
    ASSERT_EQ(
        sim::GetDeviceInfoDetail(board, 0, &flags, &type, &id, &listedLocId, serial, description, &listed),
        0u);
    EXPECT_EQ(flags, 3u); // open, high-speed
    // Detail reports the handle of the device that is open.
    EXPECT_EQ(listed, handle);
    EXPECT_EQ(sim::UnInitialize(board, handle), 0u);
    EXPECT_EQ(sim::Close(board, handle), 0u);
    // A second close of the same handle fails, and so do a null close and a null UnInitialize.
    EXPECT_NE(sim::Close(board, handle), 0u);
    EXPECT_NE(sim::Close(board, nullptr), 0u);
    EXPECT_NE(sim::UnInitialize(board, nullptr), 0u);
    // Once it is closed, the device opens again.
    EXPECT_EQ(sim::OpenEx(board, locId, 4, &second), 0u);
}

TEST_F(Ft4222Model, TheBusNeedsTheI2cMasterAndAnAnsweringAddress) {
    Load("[chip]\naddress = 0x1B\n[chip]\naddress = 0x50\n[chip]\naddress = none\n");
    uint32_t count = 0;
    sim::CreateDeviceInfoList(board, &count);
    sim::Handle handle = nullptr;
    ASSERT_EQ(sim::OpenEx(board, reinterpret_cast<void*>(static_cast<uintptr_t>(board.devices[0].locId)), 4,
                          &handle),
              0u);
    // Before I2CMasterInit, both reset and write fail.
    EXPECT_NE(sim::I2CMasterReset(board, handle), 0u);
    EXPECT_NE(Write(handle, 0x1B, {0x75}), 0u);
    ASSERT_EQ(sim::I2CMasterInit(board, handle, 400), 0u);
    EXPECT_EQ(sim::I2CMasterReset(board, handle), 0u);

    uint8_t byte = 0;
    // No chip sits at 0x1A, so neither the write nor the read is acknowledged.
    EXPECT_NE(Write(handle, 0x1A, {0x75}), 0u);
    EXPECT_NE(Read(handle, 0x1A, &byte), 0u);
    for (uint16_t slave : {0x1B, 0x50}) {
        byte = 0;
        EXPECT_EQ(Write(handle, slave, {0x75}), 0u);
        EXPECT_EQ(Read(handle, slave, &byte), 0u);
        // 0xB4 is the default image's byte at 0x75.
        EXPECT_EQ(byte, 0xB4);
    }
    // An empty write to an answering address succeeds, while 0x80 lies outside the 7-bit address
    // range and fails.
    EXPECT_EQ(Write(handle, 0x1B, {}), 0u);
    EXPECT_NE(Write(handle, 0x80, {0x75}), 0u);
}

TEST_F(Ft4222Model, PausesMoveTheBoardClockPastTheWriteCycle) {
    Load("");
    sim::Handle handle = OpenFirst();
    ASSERT_EQ(Write(handle, 0x1B, {0x1B, 0xC6, 0x50, 0xAA}), 0u);
    // The chip is still in its EEPROM write cycle, so the next write is refused.
    EXPECT_NE(Write(handle, 0x1B, {0x50}), 0u);
    // Pause takes milliseconds. By default it only advances the board clock.
    sim::Pause(board, 10);
    EXPECT_EQ(Write(handle, 0x1B, {0x50}), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(Read(handle, 0x1B, &byte), 0u);
    EXPECT_EQ(byte, 0xAA);
}

TEST_F(Ft4222Model, InRealTimeThePausesReallyWait) {
    Load("[bridge]\nrealtime = 1\n");
    sim::Handle handle = OpenFirst();
    ASSERT_EQ(Write(handle, 0x1B, {0x1B, 0xC6, 0x50, 0xAA}), 0u);
    sim::Pause(board, 10);
    // In real time the clock follows the wall clock, so a 10 ms pause must have passed at least
    // 10000 µs.
    EXPECT_GE(board.clock.NowUs(), 10000u);
    EXPECT_EQ(Write(handle, 0x1B, {0x50}), 0u);
}

TEST_F(Ft4222Model, ADetailQueryFailsForTheListedIndexesOnly) {
    Load("[faults]\ndetail = 1\n");
    uint32_t flags, type, id, locId;
    char serial[16], description[64];
    sim::Handle handle;
    EXPECT_EQ(sim::GetDeviceInfoDetail(board, 0, &flags, &type, &id, &locId, serial, description, &handle),
              0u);
    EXPECT_NE(sim::GetDeviceInfoDetail(board, 1, &flags, &type, &id, &locId, serial, description, &handle),
              0u);
    // The default board has two devices, so index 2 fails as out of range, not through the fault.
    EXPECT_NE(sim::GetDeviceInfoDetail(board, 2, &flags, &type, &id, &locId, serial, description, &handle),
              0u);
}

// "call = n" fails the n-th of all calls, whatever its kind; the log shows each call as it reached the
// board, a failed read without bytes.
TEST_F(Ft4222Model, TheCallFaultCountsEveryKindAndTheLogShowsEachCall) {
    Load("[faults]\ncall = 6\n");
    const std::filesystem::path logPath = std::filesystem::temp_directory_path() / "korv-sim-call-log.txt";
    // Opened with "w+" so the log can be read back after rewind.
    FILE* log = std::fopen(logPath.string().c_str(), "w+");
    ASSERT_NE(log, nullptr);
    board.callLog = log;
    sim::Handle handle = OpenFirst(); // list, detail, open, init
    uint16_t transferred = 0;
    uint8_t bytes[2] = {0x75, 0};
    // OpenFirst made calls 1 to 4, so the reset is call 5 and the next write is call 6, the one
    // that fails.
    EXPECT_EQ(sim::I2CMasterReset(board, handle), 0u);
    EXPECT_NE(sim::I2CMasterWrite(board, handle, 0x1B, bytes, 1, &transferred), 0u);
    EXPECT_EQ(sim::I2CMasterWrite(board, handle, 0x1B, bytes, 1, &transferred), 0u);
    EXPECT_EQ(sim::I2CMasterRead(board, handle, 0x1B, bytes + 1, 1, &transferred), 0u);
    // Call 9 goes to an address with no chip and gets statusIoError.
    EXPECT_EQ(sim::I2CMasterRead(board, handle, 0x1C, bytes + 1, 1, &transferred), sim::statusIoError);
    // The log is detached before it is read back, so nothing more is added.
    board.callLog = nullptr;
    std::rewind(log);
    std::string text;
    for (int c; (c = std::fgetc(log)) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(log);
    std::filesystem::remove(logPath);
    // Each line holds the call number, its kind, the status it returned, then the slave and the
    // bytes in hex. The failed write still shows its byte, but the failed read has none.
    EXPECT_EQ(text, "1 list 0\n2 detail 0 0\n3 open 0\n4 init 0\n5 reset 0\n6 write 18 0x1b 75\n"
                    "7 write 0 0x1b 75\n8 read 0 0x1b b4\n9 read 4 0x1c\n");
}

// A board loaded from its file keeps each EEPROM change there at once, as the chip would keep it if the
// run were killed now; register changes wait for the end of the run.
TEST_F(Ft4222Model, AnAcknowledgedEepromWriteReachesTheBoardFileAtOnce) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "korv-sim-kept-board";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "board.ini";
    const std::string before = "# kept as it is\n[chip]\naddress = 0x1B\n";
    { std::ofstream(path, std::ios::binary) << before; }
    auto content = [&] {
        std::ifstream in(path); // text: the platform's line ends read as "\n"
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Loading from the file ties this board to that path.
    ASSERT_EQ(sim::LoadBoardFile(path, board), 1);
    sim::Handle handle = OpenFirst();
    EXPECT_EQ(Write(handle, 0x1B, {0x1B, 0x93, 0x10, 0x55}), 0u);
    // A register write alone leaves the file untouched.
    EXPECT_EQ(content(), before);
    EXPECT_EQ(Write(handle, 0x1B, {0x1B, 0xC6, 0x50, 0xAA}), 0u);
    sim::Board kept;
    ASSERT_EQ(sim::LoadBoardFile(path, kept), 1);
    EXPECT_EQ(kept.chips[0].eeprom[0x10], 0xAA);
    // The EEPROM write at 0x50, index 0x10, saved the register written just before it too.
    EXPECT_EQ(kept.chips[0].registers[0x10], 0x55);
    // The file's own lines are kept, including the comment, and the chip's state lines are added
    // after them.
    EXPECT_EQ(content().rfind(before, 0), 0u); // the file as it was, brought up to date
    EXPECT_TRUE(TemporaryFilesIn(folder).empty());
    // Opening a device took the board file's lock. It is released and the board reset before the
    // folder is removed.
    platform::UnlockFile(board.lock);
    board = sim::Board{};
    std::filesystem::remove_all(folder);
}

// Two runs on one board file: the one that opened a device holds the board; the other sees the device
// open and cannot open it, as D2XX tells of a device another process has open.
TEST_F(Ft4222Model, ABoardOneRunHoldsIsOpenForAnother) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "korv-sim-held-board";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "board.ini";
    { std::ofstream(path, std::ios::binary) << "[bridge]\n"; }
    ASSERT_EQ(sim::LoadBoardFile(path, board), 1);
    // The first board opens a device and so takes the file's lock.
    OpenFirst();
    sim::Board other;
    ASSERT_EQ(sim::LoadBoardFile(path, other), 1);
    uint32_t count = 0, flags = 0, type, id, locId;
    char serial[16], description[64];
    sim::Handle listed = nullptr, handle = nullptr;
    ASSERT_EQ(sim::CreateDeviceInfoList(other, &count), 0u);
    ASSERT_EQ(sim::GetDeviceInfoDetail(other, 0, &flags, &type, &id, &locId, serial, description, &listed),
              0u);
    // Bit 0 of the listed flags shows the device as open in the other run.
    EXPECT_EQ(flags & 1u, 1u);
    EXPECT_EQ(sim::OpenEx(other, reinterpret_cast<void*>(static_cast<uintptr_t>(locId)), 4, &handle),
              sim::statusDeviceNotOpened);
    // Given back, the board is free again.
    platform::UnlockFile(board.lock);
    // Marks the lock as gone so the fixture's board no longer claims it.
    board.lock = platform::noFileLock;
    ASSERT_EQ(sim::CreateDeviceInfoList(other, &count), 0u);
    ASSERT_EQ(sim::GetDeviceInfoDetail(other, 0, &flags, &type, &id, &locId, serial, description, &listed),
              0u);
    EXPECT_EQ(flags & 1u, 0u);
    EXPECT_EQ(sim::OpenEx(other, reinterpret_cast<void*>(static_cast<uintptr_t>(locId)), 4, &handle), 0u);
    // `other` took the lock by opening the device and gives it back here.
    platform::UnlockFile(other.lock);
    std::filesystem::remove_all(folder);
}

struct FaultCase {
    const char* key;
    // Returns the call's status. Any nonzero status counts as a failure.
    std::function<uint32_t(sim::Board&, sim::Handle)> call; // on an open device with its I2C master started
};

// Names the case in test listings instead of its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.key;
}

class CountedFaults : public Ft4222Model, public testing::WithParamInterface<FaultCase> {};

// n = 3: the third call of the kind fails, those before and after it succeed.
TEST_P(CountedFaults, FailOnlyTheNthCallOfTheirKind) {
    const FaultCase& c = GetParam();
    Load(std::string("[faults]\n") + c.key + " = 3\n");
    sim::Handle handle = OpenFirst();
    // Clears the counts left by OpenFirst's four calls, so the third call below is the third of
    // its kind.
    board.calls = {};
    std::vector<bool> failed;
    for (int i = 0; i < 4; ++i) {
        failed.push_back(c.call(board, handle) != 0);
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CountedFaults,
    testing::Values(
        FaultCase{"list",
                  [](sim::Board& board, sim::Handle) {
                      uint32_t count = 0;
                      return sim::CreateDeviceInfoList(board, &count);
                  }},
        FaultCase{"open",
                  [](sim::Board& board, sim::Handle) {
                      sim::Handle other = nullptr;
                      void* locId = reinterpret_cast<void*>(static_cast<uintptr_t>(board.devices[1].locId));
                      uint32_t status = sim::OpenEx(board, locId, 4, &other);
                      // Closes the device so each open starts from a closed device. Close's status
                      // is ignored, including when the open failed.
                      sim::Close(board, other);
                      return status;
                  }},
        FaultCase{"init", [](sim::Board& board, sim::Handle h) { return sim::I2CMasterInit(board, h, 400); }},
        FaultCase{"reset", [](sim::Board& board, sim::Handle h) { return sim::I2CMasterReset(board, h); }},
        FaultCase{"write",
                  [](sim::Board& board, sim::Handle h) {
                      // Register 0x75 is only the address byte sent. Its value does not matter
                      // here.
                      uint8_t address = 0x75;
                      uint16_t transferred;
                      return sim::I2CMasterWrite(board, h, 0x1B, &address, 1, &transferred);
                  }},
        FaultCase{"read",
                  [](sim::Board& board, sim::Handle h) {
                      uint8_t byte;
                      uint16_t transferred;
                      return sim::I2CMasterRead(board, h, 0x1B, &byte, 1, &transferred);
                  }}),
    [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.key); });

} // namespace
