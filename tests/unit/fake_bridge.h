// A scripted stand-in for the bridge libraries. It records every call in order (I2C transactions
// with their bytes and slave address, and the pauses between them) and fails the calls a test
// chooses. The code under test is handed the fake as its bridge binding; destroying it forgets an
// interruption it noted.
//
//   FakeBridge fake;
//   fake.UseStandardBoard();          // one FT4222, a TQ4702 at 0x1B
//   fake.failingReads = {3};          // the 3rd read transaction fails
//   ... run the code ...
//   fake.Transactions()[0].bytes      // what the first transaction wrote
#pragma once

#include "device/open_chip.h"
#include "link/bridge_library.h"
#include "link/ft4222_link.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

enum class FakeCall {
    CreateDeviceInfoList,
    GetDeviceInfoDetail,
    OpenEx,
    Close,
    Init,
    Reset,
    Write,
    Read,
    UnInitialize,
    Pause,
};

struct FakeEvent {
    FakeCall call;
    FtHandle handle = nullptr;
    uint16_t slave = 0;
    // Write: the bytes sent. Read: the bytes returned (none when it failed).
    std::vector<uint8_t> bytes;
    // GetDeviceInfoDetail: index. OpenEx: LocId. Init: kbit/s. Read: size. Pause: milliseconds.
    uint32_t value = 0;
    FtStatus status = 0;
};

struct I2cTransaction {
    bool read = false;
    uint16_t slave = 0;
    std::vector<uint8_t> bytes;
    uint16_t size = 0;
    // All pauses since the previous transaction (or since the record began).
    uint32_t pauseBeforeMs = 0;
    FtStatus status = 0;
};

struct FakeDevice {
    std::string description = "FT4222 A";
    uint32_t flags = 2;
    uint32_t type = 10;
    uint32_t id = 0x0403601C;
    uint32_t locId = 0x2011;
    std::string serialNumber = "FT5XQ1A";
    FtHandle handle = nullptr;
    bool detailFails = false;
};

// A device on the bus: a one-byte write sets the pointer, a longer write stores (address, value)
// pairs, a read returns bytes from the pointer on. Keys are not checked.
struct FakeChip {
    std::array<uint8_t, 256> memory{};
    uint8_t pointer = 0;
    // Writes to these addresses are acknowledged but not stored.
    std::set<uint8_t> readOnly;
};

class FakeBridge : public BridgeLibrary {
  public:
    FakeBridge() = default;
    ~FakeBridge() override;
    FakeBridge(const FakeBridge&) = delete;
    FakeBridge& operator=(const FakeBridge&) = delete;

    // The script. Call numbers count from 1, from construction or the last ClearRecord.
    std::vector<FakeDevice> devices;
    FtStatus createListStatus = 0;       // non-zero: the count is left as the caller set it
    std::optional<uint32_t> listedCount; // the count the list reports instead of the number of devices
    FtStatus openStatus = 0;
    FtHandle handleOnFailedOpen = nullptr; // what a failed open writes into its handle, if not null
    FtStatus initStatus = 0;
    FtHandle openedHandle = reinterpret_cast<FtHandle>(0x4222);
    std::set<int> failingResets;
    std::set<int> failingWrites;
    std::set<int> failingReads;
    // The n-th write or read succeeds but reports this many bytes transferred.
    std::map<int, uint16_t> reportedWriteSizes;
    std::map<int, uint16_t> reportedReadSizes;
    // Slaves that acknowledge; any other address fails both transfers.
    std::map<uint16_t, FakeChip> chips;
    // n: an interruption (SIGINT) is noted while the n-th I2C transaction, write or read, runs, as a
    // Ctrl-C would be; 0: none. Destroying the fake forgets it.
    int interruptAtTransaction = 0;
    // The link over this fake, as the program builds it over a binding.
    Ft4222Link ft4222Link{*this};

    FakeDevice& AddBridge(const std::string& description);
    // A family chip: signature 0xB4 at 0x75 and the model byte at 0x79 (0x30: TQ4702).
    FakeChip& AddChip(uint16_t slave, uint8_t model = 0x30);
    // One FT4222 ("FT4222 A" and "FT4222 B") and a TQ4702 at 0x1B.
    void UseStandardBoard();

    // The record.
    std::vector<FakeEvent> events;
    std::vector<I2cTransaction> Transactions() const;
    std::vector<FakeCall> Calls() const;
    int Count(FakeCall call) const;
    uint32_t PauseAfterLastTransaction() const;
    // Forgets the calls so far and restarts the call numbers, e.g. after opening.
    void ClearRecord();

    // The chip at the slave address on the fake's opened handle, as if the frame had opened it.
    OpenChip Opened(uint8_t slaveAddress = 0x1B);
    // Where a handler takes its link: a fresh one over this fake for each run, as each run of the
    // program builds its own.
    operator I2cLink&() {
        ft4222Link = Ft4222Link(*this);
        return ft4222Link;
    }

    FtStatus FT_CreateDeviceInfoList(uint32_t* count) override;
    FtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                    uint32_t* locId, char* serialNumber, char* description,
                                    FtHandle* handle) override;
    FtStatus FT_OpenEx(void* arg, uint32_t flags, FtHandle* handle) override;
    FtStatus FT_Close(FtHandle handle) override;
    FtStatus FT4222_I2CMaster_Init(FtHandle handle, uint32_t kbps) override;
    FtStatus FT4222_I2CMaster_Reset(FtHandle handle) override;
    FtStatus FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                    uint16_t* sizeTransferred) override;
    FtStatus FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                   uint16_t* sizeTransferred) override;
    FtStatus FT4222_UnInitialize(FtHandle handle) override;
    void Pause(uint32_t milliseconds) override;

  private:
    FakeEvent& Record(FakeCall call, FtHandle handle = nullptr);
    int NextNumber(FakeCall call);
    int NextTransactionNumber(); // writes and reads together
    void NoteInterruptionIfDue();

    std::map<FakeCall, int> numbers;
    int transactionNumber = 0;
};
