/*
 * Simulates the chip's side of each I2C transaction. ChipWrite walks (address, value) pairs,
 * applying keys, register and EEPROM writes, CRC starts and the soft reset, and ChipRead streams
 * bytes from the pointer. The caller passes the time in. A started CRC, a write cycle or a reboot
 * is not timed by itself: it is resolved when a later transaction's time reaches it, or by
 * ChipSettle.
 */
#include "sim/chip_model.h"

#include <algorithm>

namespace sim {

const std::array<uint8_t, 64> defaultEepromImage = {
    0x06, 0x06, 0x02, 0x05, 0x01, 0x04, 0x00, 0x2A, 0x29, 0x1E, 0x1E, 0x1D, 0x25, 0x21, 0xCF, 0x7E,
    0x15, 0x01, 0x06, 0x65, 0x99, 0x3A, 0x00, 0x67, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xB4, 0x88, 0x51, 0xAA, 0x3E, 0x32, 0x58, 0x01, 0xFB, 0xFC, 0x6B,
};

// Shifts MSB first from 0xFFFF with polynomial 0x1021 and no final XOR; with a first byte 0x00 the
// first bit step turns 0xFFFF into 0xFFFE ^ 0x1021 = 0xEFDF. A count of 0 returns 0xFFFF.
uint16_t ChipCrc16(const uint8_t* data, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

namespace {

// From 0x80 up everything reads 0, which is what a read sees once its pointer runs past the
// EEPROM.
uint8_t ReadByte(const Chip& chip, uint8_t address) {
    if (address < eepromFirst) {
        return chip.registers[address];
    }
    if (address < 0x80) {
        return chip.eeprom[address - eepromFirst];
    }
    return 0x00;
}

// Clearing bit 7 of the last-address register is what tells a polling tool that the machine has
// finished.
void FinishCrc(Chip& chip) {
    chip.registers[regCrcHigh] = static_cast<uint8_t>(chip.crcValue >> 8);
    chip.registers[regCrcLow] = static_cast<uint8_t>(chip.crcValue & 0xFF);
    chip.registers[regCrcLast] &= 0x7F;
    chip.crcRunning = false;
}

// Completion is lazy: a CRC whose ready time has passed is published at the start of the next
// transaction, before that transaction acts.
void CatchUp(Chip& chip, uint64_t nowUs) {
    if (chip.crcRunning && nowUs >= chip.crcReadyUs) {
        FinishCrc(chip);
    }
}

// The result registers read 0 until the machine is done, so a tool that does not wait sees it.
void StartCrc(Chip& chip, uint64_t nowUs) {
    // Bit 7 is masked off both bounds, so the range stays within 0x00..0x7F; if first exceeds last
    // the range is empty and the result is 0xFFFF.
    uint8_t first = chip.registers[regCrcFirst] & 0x7F;
    uint8_t last = chip.registers[regCrcLast] & 0x7F;
    std::vector<uint8_t> bytes;
    for (int address = first; address <= last; ++address) {
        bytes.push_back(ReadByte(chip, static_cast<uint8_t>(address)));
    }
    // The value is fixed from the bytes as they are at the start, so writes during the compute
    // time do not change it.
    chip.crcValue = ChipCrc16(bytes.data(), bytes.size());
    chip.registers[regCrcHigh] = 0;
    chip.registers[regCrcLow] = 0;
    chip.crcRunning = true;
    chip.crcReadyUs = nowUs + crcComputeUs;
}

// The EEPROM is kept; a running CRC is dropped, and transactions go unanswered until rebootUs has
// passed.
void Reboot(Chip& chip, uint64_t nowUs) {
    chip.registers.fill(0);
    chip.pointer = 0;
    chip.crcRunning = false;
    chip.silentUntilUs = nowUs + rebootUs;
}

// Flips bit 0 at a corrupt address, e.g. 0x55 is stored as 0x54.
uint8_t Stored(const Chip& chip, uint8_t address, uint8_t value) {
    bool corrupt = std::find(chip.corrupt.begin(), chip.corrupt.end(), address) != chip.corrupt.end();
    return corrupt ? static_cast<uint8_t>(value ^ 0x01) : value;
}

} // namespace

// Pairs are applied in order, so a key must come before the writes it admits: {0x1B, 0x93, 0x05,
// 0x12} sets register 0x05, but {0x05, 0x12, 0x1B, 0x93} writes nothing. An empty transaction is
// still acknowledged.
bool ChipWrite(Chip& chip, const uint8_t* data, size_t size, uint64_t nowUs) {
    if (!chip.present || nowUs < chip.silentUntilUs) {
        return false;
    }
    CatchUp(chip, nowUs);
    // Keys last for this transaction only.
    uint8_t key = 0;
    uint8_t testKey = 0;
    bool eepromWritten = false;
    size_t i = 0;
    for (; i + 1 < size; i += 2) {
        uint8_t address = data[i];
        uint8_t value = data[i + 1];
        // EEPROM bytes without the EEPROM key are dropped with no error.
        if (address >= eepromFirst) {
            if (address < 0x80 && key == keyEeprom) {
                chip.eeprom[address - eepromFirst] = Stored(chip, address, value);
                eepromWritten = true;
            }
            continue;
        }
        switch (address) {
        case regKey:
            key = value;
            break;
        case regTestKey:
            testKey = value;
            break;
        case regSoftReset:
            if (key == keySoftReset && value == softResetCommand) {
                // The chip reboots at once; what follows in the transaction is lost.
                Reboot(chip, nowUs);
                return true;
            }
            break;
        case regCrcFirst:
            chip.registers[address] = Stored(chip, address, value);
            break;
        case regCrcLast:
            chip.registers[address] = Stored(chip, address, value);
            // Bit 7 is tested after Stored, which touches only bit 0, so a start request survives
            // a corrupt address; a new start while running restarts the machine.
            if ((chip.registers[address] & 0x80) != 0) {
                StartCrc(chip, nowUs);
            }
            break;
        case regCrcHigh:
        case regCrcLow:
            break; // read only
        case regTestMode:
            if (testKey == keyTestMode) {
                chip.registers[address] = Stored(chip, address, value);
            }
            break;
        case regBackdoorA:
        case regBackdoorB:
            // Test mode bit 0 may have been set in an earlier transaction, but the register key
            // must be in this one.
            if (key == keyRegisters && (chip.registers[regTestMode] & 0x01) != 0) {
                chip.registers[address] = Stored(chip, address, value);
            }
            break;
        default:
            if (key == keyRegisters) {
                chip.registers[address] = Stored(chip, address, value);
            }
            break;
        }
    }
    // An odd trailing byte only sets the pointer, e.g. a one-byte write {0x40} makes the next read
    // start at the EEPROM.
    if (i < size) {
        chip.pointer = data[i];
    }
    // One write cycle covers the whole transaction, however many EEPROM bytes it wrote.
    if (eepromWritten) {
        chip.silentUntilUs = nowUs + eepromWriteCycleUs;
    }
    return true;
}

bool ChipRead(Chip& chip, uint8_t* data, size_t size, uint64_t nowUs) {
    if (!chip.present || nowUs < chip.silentUntilUs) {
        return false;
    }
    CatchUp(chip, nowUs);
    for (size_t i = 0; i < size; ++i) {
        data[i] = ReadByte(chip, chip.pointer);
        // The pointer wraps from 0xFF to 0x00 and keeps its place between reads.
        chip.pointer = static_cast<uint8_t>(chip.pointer + 1);
    }
    return true;
}

// Ends any pending CRC and any write-cycle or reboot silence, so the next run finds the chip
// answering.
void ChipSettle(Chip& chip) {
    if (chip.crcRunning) {
        FinishCrc(chip);
    }
    chip.silentUntilUs = 0;
}

} // namespace sim
