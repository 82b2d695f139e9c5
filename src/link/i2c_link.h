// The one seam between the tool and an I2C adapter: what the tool needs of one, and nothing more.
// A link is an object that owns its state (the bridge it chose, the open bus); main builds the one in
// use and hands it down to every command. A new kind of adapter is one new class of this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a command opens the link. Checked: the open, the I2C master and its second reset each
// checked, a "\n" after the open and the Ready line at the end. The default configuration's own
// steps: the open's and the resets' statuses are not looked at, no "\n" after the open, no Ready line.
enum class OpenSteps { Checked, DefaultConfiguration };
struct BridgeOpening {
    uint32_t kbps = 400;
    // 1: the link's parameters are printed before it is opened.
    uint8_t verbose = 0;
    OpenSteps steps = OpenSteps::Checked;
    // False: the chip is taken at its fixed address (0x1B), no search.
    bool findChip = true;
    // Which bridge: "serial:" and its serial number taken literally, its serial number alone (the older
    // form), or "loc:" and its location id (0x hexadecimal or decimal); empty: the first listed.
    std::string choice;
};

// An adapter as the listing shows it: an FT4222 bridge (its serial, location, description, whether
// another program has it open, its USB speed) or an i2c-dev adapter (its node and name).
struct ListedAdapter {
    enum class Kind { Bridge, I2cDev };
    Kind kind = Kind::Bridge;
    std::string serial;
    uint32_t location = 0;
    std::string description;
    bool openElsewhere = false;
    std::string speed;
    std::string node;
    std::string name;
};

class I2cLink {
  public:
    virtual ~I2cLink() = default;
    // Prints one line per adapter of its kind the program can reach, never opening one, and adds each
    // to `listed`. False when there is none.
    virtual bool List(std::vector<ListedAdapter>& listed) = 0;
    // Lists, chooses the adapter the opening names and opens it, with the state lines. 1 = ready,
    // 0 = failed (the failure is printed).
    virtual int Open(const BridgeOpening& opening) = 0;
    // Whether the last Open found the adapter it was to use, opened or not.
    virtual bool Chosen() const = 0;
    // The adapter in use as the per-run log names it; empty when none was chosen.
    virtual std::string Identity() const = 0;
    // One write or read transaction with the slave; true when every byte went across.
    virtual bool Write(uint16_t slave, uint8_t* bytes, uint16_t size) = 0;
    virtual bool Read(uint16_t slave, uint8_t* bytes, uint16_t size) = 0;
    // Brings the bus back to idle after the chip search.
    virtual void Recover() = 0;
    // How the fixed pauses of the transactions pass.
    virtual void Pause(uint32_t milliseconds) = 0;
    // Whether the chip search leaves the address alone.
    virtual bool SearchSkips(uint16_t slave) = 0;
    // Releases the adapter; whatever it held is forgotten.
    virtual void Close() = 0;
};

// The red line of a run that finds no adapter to use.
void SayNotFound();
// Prints the goodbye line and closes the link.
int CloseCommunication(I2cLink& link);
