/*
 * Implements the i2c-dev link. Attach resolves KORV47XX_I2C to one adapter node and opens it the
 * first time List or Find needs it, and `tried` and `bus` keep the outcome. Find marks the adapter
 * chosen. Connect only sets `open`, which Write and Read need before each buffer goes out as one
 * platform::I2cTransfer on the opened bus. Close clears `open` but leaves the bus open, and the
 * destructor closes it. Start and Recover do nothing because the adapter's driver sets the speed
 * and recovers the bus.
 */
#include "link/i2c_dev_link.h"

#include "common/console.h"
#include "platform/clock.h"

#include <cstdio>
#include <utility>

namespace {

// Joins each adapter as "node (name)", with ", " between them and both parts escaped; an empty
// vector gives "none", and two adapters give "n1 (a), n2 (b)".
std::string AdapterList(const std::vector<platform::I2cAdapter>& adapters) {
    std::string list;
    for (const platform::I2cAdapter& adapter : adapters) {
        list += (list.empty() ? "" : ", ") + console::Printable(adapter.node) + " (" +
                console::Printable(adapter.name) + ")";
    }
    return list.empty() ? "none" : list;
}

} // namespace

bool ResolveI2cAdapter(const std::string& choice, const std::vector<platform::I2cAdapter>& adapters,
                       platform::I2cAdapter& adapter, std::string& refusal) {
    // Any '/' makes the choice a path, taken as it is even when no listed adapter has that node.
    // Its name is then copied from the last listed adapter with that node, or stays empty.
    if (choice.find('/') != std::string::npos) {
        adapter = {choice, ""};
        for (const platform::I2cAdapter& listed : adapters) {
            if (listed.node == choice) {
                adapter.name = listed.name;
            }
        }
        return true;
    }
    // Other choices are compared with adapter names exactly; only a single match resolves.
    std::vector<platform::I2cAdapter> named;
    for (const platform::I2cAdapter& listed : adapters) {
        if (listed.name == choice) {
            named.push_back(listed);
        }
    }
    if (named.size() == 1) {
        adapter = named.front();
        return true;
    }
    // Bus numbers change from one boot to the next: a name that fits two adapters chooses none.
    refusal = named.empty()
                  ? "KORV47XX_I2C=" + console::Printable(choice) +
                        " names no i2c-dev adapter; adapters: " + AdapterList(adapters)
                  : "KORV47XX_I2C=" + console::Printable(choice) +
                        " names several i2c-dev adapters: " + AdapterList(named) + "; name the node instead";
    return false;
}

I2cDevLink::I2cDevLink(std::string adapterChoice, std::string ft4222Choice)
    : choice(std::move(adapterChoice)), bridgeChoice(std::move(ft4222Choice)) {}

I2cDevLink::~I2cDevLink() {
    platform::CloseI2cBus(bus);
}

bool I2cDevLink::Attach() {
    // Later calls answer from the first attempt without printing again: true only when that
    // attempt opened the bus.
    if (tried) {
        return bus != platform::noI2cBus;
    }
    tried = true;
    // Setting both variables is refused before any adapter is listed or opened.
    if (!bridgeChoice.empty()) {
        console::RedErr("KORV47XX_I2C and KORV47XX_BRIDGE are both set: choose an i2c-dev adapter or an "
                        "FT4222 bridge, not both\n");
        return false;
    }
    // Whatever the variable names, a name or a path of this system's.
    if (platform::i2cDevMissing != nullptr) {
        console::Red("Can't use the I2C adapter %s (KORV47XX_I2C): %s\n", console::Printable(choice).c_str(),
                     platform::i2cDevMissing);
        return false;
    }
    std::string refusal;
    if (!ResolveI2cAdapter(choice, platform::ListI2cAdapters(), adapter, refusal)) {
        console::RedErr("%s\n", refusal.c_str());
        return false;
    }
    std::string reason;
    // On failure `bus` stays noI2cBus, so every later Attach returns false.
    bus = platform::OpenI2cBus(adapter.node, reason);
    if (bus == platform::noI2cBus) {
        console::Red("Can't use the I2C adapter %s (KORV47XX_I2C): %s\n",
                     console::Printable(adapter.node).c_str(), console::Printable(reason).c_str());
        return false;
    }
    return true;
}

// Printing and collecting happen in one pass, in the order the platform listed the adapters.
bool PrintAdapterList(const std::vector<platform::I2cAdapter>& adapters, std::vector<ListedAdapter>& listed) {
    for (const platform::I2cAdapter& adapter : adapters) {
        std::printf("I2C adapter %s: %s\n", console::Printable(adapter.node).c_str(),
                    console::Printable(adapter.name).c_str());
        ListedAdapter entry;
        entry.kind = ListedAdapter::Kind::I2cDev;
        entry.node = adapter.node;
        entry.name = adapter.name;
        listed.push_back(entry);
    }
    return !adapters.empty();
}

bool I2cDevLink::List(std::vector<ListedAdapter>& listed) {
    // A choice that cannot be had says so here too.
    if (!choice.empty()) {
        Attach();
    }
    // The whole list is printed whether or not Attach succeeded.
    return PrintAdapterList(platform::ListI2cAdapters(), listed);
}

// The argument belongs to the FT4222 link and is ignored. A failed Attach returns the default
// LinkFound, whose outcome is NoneListed.
LinkFound I2cDevLink::Find(const std::string&) {
    LinkFound found;
    if (!Attach()) {
        return found;
    }
    // Only this makes Identity non-empty.
    chosen = true;
    found.outcome = LinkFound::Outcome::Chosen;
    found.start = "I2C adapter";
    found.parameters = {{"Node", console::Printable(adapter.node)},
                        {"Name", console::Printable(adapter.name)}};
    return found;
}

Connected I2cDevLink::Connect() {
    // Nothing opens here: Attach opened the bus during Find, and `open` only gates Write and Read.
    open = true;
    return Connected::Yes;
}

Started I2cDevLink::Start(uint32_t) {
    return Started::Yes;
}

std::string I2cDevLink::Identity() const {
    // Node and name joined by one space; empty until Find succeeds.
    return chosen ? adapter.node + " " + adapter.name : std::string();
}

bool I2cDevLink::Write(uint16_t slave, uint8_t* bytes, uint16_t size) {
    // Before Connect or after Close a transfer fails without touching the bus; the third argument
    // chooses a read.
    return open && platform::I2cTransfer(bus, slave, false, bytes, size);
}

bool I2cDevLink::Read(uint16_t slave, uint8_t* bytes, uint16_t size) {
    return open && platform::I2cTransfer(bus, slave, true, bytes, size);
}

void I2cDevLink::Recover() {}

void I2cDevLink::Pause(uint32_t milliseconds) {
    platform::SleepMs(milliseconds);
}

bool I2cDevLink::SearchSkips(uint16_t slave) {
    // Reserved addresses are skipped before the bus is asked. For example, 0x07 and 0x78 are
    // always skipped, and 0x50 is skipped only when I2cAddressBusy reports it held.
    return slave < 0x08 || slave > 0x77 || platform::I2cAddressBusy(bus, slave);
}

void I2cDevLink::Close() {
    // The bus stays open until destruction; only transfers stop.
    open = false;
}
