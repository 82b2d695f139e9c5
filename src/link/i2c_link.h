// The one seam between the tool and an I2C adapter: what the tool needs of one, and nothing more.
// A link is an object that owns its state (the adapter it chose, the open bus); it says what it found
// and how each step of its opening went, and the front end shows that in the same state lines for
// every link. The links the tool knows are the rows of link/links.h.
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

// One line of the parameter block; the value as it is to be shown (untrusted text already escaped).
struct LinkParameter {
    const char* name;
    std::string value;
};

// What a link found when it looked for the adapter of a run.
struct LinkFound {
    // NoneListed: nothing to use. Refused: the run's choice cannot be had, and the link said why.
    enum class Outcome { Chosen, NoneListed, Refused };
    Outcome outcome = Outcome::NoneListed;
    // The parameter block of the one chosen: "Start <start>", then its parameters.
    const char* start = "";
    std::vector<LinkParameter> parameters;
    // Another program has it open: it is left alone. `named`: how the state lines name it (escaped).
    bool inUse = false;
    std::string named;
};

enum class Connected { Yes, Failed, InUse };
enum class Started { Yes, InitFailed, ResetFailed };

class I2cLink {
  public:
    virtual ~I2cLink() = default;
    // Prints one line per adapter of its kind the program can reach, never opening one, and adds each
    // to `listed`. False when there is none.
    virtual bool List(std::vector<ListedAdapter>& listed) = 0;
    // Lists the adapters and chooses the one `choice` names (a link whose choice is its own variable
    // ignores it). Prints nothing but a refusal of its own.
    virtual LinkFound Find(const std::string& choice) = 0;
    // Opens the adapter found; whatever it answers, Start may follow.
    virtual Connected Connect() = 0;
    // Sets its I2C master up at `kbps` and brings the bus to idle.
    virtual Started Start(uint32_t kbps) = 0;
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
