#include "fake_bridge.h"

#include "platform/interruptions.h"

#include <algorithm>
#include <csignal>
#include <cstring>

namespace {

constexpr FtStatus failed = 1;

void CopyText(char* target, size_t size, const std::string& text) {
    std::memset(target, 0, size);
    std::memcpy(target, text.data(), std::min(text.size(), size - 1));
}

} // namespace

FtStatus FakeBridge::FT_CreateDeviceInfoList(uint32_t* count) {
    FakeEvent& event = Record(FakeCall::CreateDeviceInfoList);
    event.status = createListStatus;
    if (event.status == 0) {
        *count = listedCount.value_or(static_cast<uint32_t>(devices.size()));
    }
    return event.status;
}

FtStatus FakeBridge::FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                            uint32_t* locId, char* serialNumber, char* description,
                                            FtHandle* handle) {
    FakeEvent& event = Record(FakeCall::GetDeviceInfoDetail);
    event.value = index;
    if (index >= devices.size() || devices[index].detailFails) {
        event.status = failed;
        return failed;
    }
    const FakeDevice& device = devices[index];
    *flags = device.flags;
    *type = device.type;
    *id = device.id;
    *locId = device.locId;
    CopyText(serialNumber, 16, device.serialNumber);
    CopyText(description, 64, device.description);
    *handle = device.handle;
    return 0;
}

FtStatus FakeBridge::FT_OpenEx(void* arg, uint32_t flags, FtHandle* handle) {
    FakeEvent& event = Record(FakeCall::OpenEx);
    event.value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    event.status = flags == ftOpenByLocation ? openStatus : failed;
    if (event.status == 0) {
        *handle = openedHandle;
    } else if (handleOnFailedOpen != nullptr) {
        *handle = handleOnFailedOpen;
    }
    return event.status;
}

FtStatus FakeBridge::FT_Close(FtHandle handle) {
    Record(FakeCall::Close, handle);
    return 0;
}

FtStatus FakeBridge::FT4222_I2CMaster_Init(FtHandle handle, uint32_t kbps) {
    FakeEvent& event = Record(FakeCall::Init, handle);
    event.value = kbps;
    event.status = initStatus;
    return event.status;
}

FtStatus FakeBridge::FT4222_I2CMaster_Reset(FtHandle handle) {
    int number = NextNumber(FakeCall::Reset);
    FakeEvent& event = Record(FakeCall::Reset, handle);
    event.status = failingResets.count(number) != 0 ? failed : 0;
    return event.status;
}

void FakeBridge::NoteInterruptionIfDue() {
    if (NextTransactionNumber() == interruptAtTransaction) {
        platform::NoteInterruption(SIGINT);
    }
}

FtStatus FakeBridge::FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                            uint16_t* sizeTransferred) {
    NoteInterruptionIfDue();
    int number = NextNumber(FakeCall::Write);
    FakeEvent& event = Record(FakeCall::Write, handle);
    event.slave = slave;
    event.bytes.assign(buffer, buffer + size);
    auto chip = chips.find(slave);
    if (failingWrites.count(number) != 0 || chip == chips.end()) {
        *sizeTransferred = 0;
        event.status = failed;
        return failed;
    }
    FakeChip& target = chip->second;
    size_t i = 0;
    for (; i + 1 < size; i += 2) {
        if (target.readOnly.count(buffer[i]) == 0) {
            target.memory[buffer[i]] = buffer[i + 1];
        }
    }
    if (i < size) {
        target.pointer = buffer[i];
    }
    auto reported = reportedWriteSizes.find(number);
    *sizeTransferred = reported != reportedWriteSizes.end() ? reported->second : size;
    return 0;
}

FtStatus FakeBridge::FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                           uint16_t* sizeTransferred) {
    NoteInterruptionIfDue();
    int number = NextNumber(FakeCall::Read);
    FakeEvent& event = Record(FakeCall::Read, handle);
    event.slave = slave;
    event.value = size;
    auto chip = chips.find(slave);
    if (failingReads.count(number) != 0 || chip == chips.end()) {
        *sizeTransferred = 0;
        event.status = failed;
        return failed;
    }
    for (uint16_t i = 0; i < size; ++i) {
        buffer[i] = chip->second.memory[chip->second.pointer++];
    }
    event.bytes.assign(buffer, buffer + size);
    auto reported = reportedReadSizes.find(number);
    *sizeTransferred = reported != reportedReadSizes.end() ? reported->second : size;
    return 0;
}

FtStatus FakeBridge::FT4222_UnInitialize(FtHandle handle) {
    Record(FakeCall::UnInitialize, handle);
    return 0;
}

void FakeBridge::Pause(uint32_t milliseconds) {
    Record(FakeCall::Pause).value = milliseconds;
}

FakeBridge::~FakeBridge() {
    platform::NoteInterruption(0);
}

OpenChip FakeBridge::Opened(uint8_t slaveAddress) {
    OpenChip open;
    ft4222Link.bridgeHandle = openedHandle;
    open.link = &ft4222Link;
    open.chip.slaveAddress = slaveAddress;
    return open;
}

FakeDevice& FakeBridge::AddBridge(const std::string& description) {
    FakeDevice& device = devices.emplace_back();
    device.description = description;
    device.locId = 0x2011 + static_cast<uint32_t>(devices.size() - 1) * 0x10;
    return device;
}

FakeChip& FakeBridge::AddChip(uint16_t slave, uint8_t model) {
    FakeChip& chip = chips[slave];
    chip.memory[0x75] = 0xB4;
    chip.memory[0x79] = model;
    return chip;
}

void FakeBridge::UseStandardBoard() {
    AddBridge("FT4222 A");
    AddBridge("FT4222 B");
    AddChip(0x1B);
}

std::vector<I2cTransaction> FakeBridge::Transactions() const {
    std::vector<I2cTransaction> transactions;
    uint32_t paused = 0;
    for (const FakeEvent& event : events) {
        if (event.call == FakeCall::Pause) {
            paused += event.value;
        } else if (event.call == FakeCall::Write || event.call == FakeCall::Read) {
            I2cTransaction& t = transactions.emplace_back();
            t.read = event.call == FakeCall::Read;
            t.slave = event.slave;
            t.bytes = event.bytes;
            t.size = static_cast<uint16_t>(t.read ? event.value : event.bytes.size());
            t.pauseBeforeMs = paused;
            t.status = event.status;
            paused = 0;
        }
    }
    return transactions;
}

std::vector<FakeCall> FakeBridge::Calls() const {
    std::vector<FakeCall> calls;
    for (const FakeEvent& event : events) {
        calls.push_back(event.call);
    }
    return calls;
}

int FakeBridge::Count(FakeCall call) const {
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [call](const FakeEvent& e) { return e.call == call; }));
}

uint32_t FakeBridge::PauseAfterLastTransaction() const {
    uint32_t paused = 0;
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        if (event->call == FakeCall::Write || event->call == FakeCall::Read) {
            break;
        }
        if (event->call == FakeCall::Pause) {
            paused += event->value;
        }
    }
    return paused;
}

void FakeBridge::ClearRecord() {
    events.clear();
    numbers.clear();
    transactionNumber = 0;
}

FakeEvent& FakeBridge::Record(FakeCall call, FtHandle handle) {
    FakeEvent& event = events.emplace_back();
    event.call = call;
    event.handle = handle;
    return event;
}

int FakeBridge::NextNumber(FakeCall call) {
    return ++numbers[call];
}

int FakeBridge::NextTransactionNumber() {
    return ++transactionNumber;
}
