// The links the tool knows, one row each: what a program makes from the run's settings, and what -LB
// lists. Adding a kind of adapter is one class of I2cLink and one row here.
#pragma once

#include "common/run_settings.h"
#include "link/bridge_library.h"
#include "link/i2c_link.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

struct LinkRow {
    // Its adapters, as the messages name them.
    const char* adapters;
    // The variable that names its adapter, and where the run's settings hold it.
    const char* variable;
    std::string RunSettings::*choice;
    // The default is chosen when no other row's variable is set; any other row is chosen by its own.
    bool byDefault;
    // `bridge`: the FT4222's binding, the vendor's libraries or the simulated boards.
    std::unique_ptr<I2cLink> (*make)(const RunSettings& settings, BridgeLibrary& bridge);
};

// In the order the listing shows them.
std::span<const LinkRow> LinkRows();
// The first row, other than the default, whose variable is set; else the default.
const LinkRow& ChooseLinkRow(const RunSettings& settings);

// The links a program made for its run, in the table's order (what -LB lists), and the one its commands
// go through.
struct RunLinks {
    std::vector<std::unique_ptr<I2cLink>> made;
    I2cLink* used = nullptr;
};

// The chosen row's link; the default stands beside the others, so every row is made then, while a row
// chosen by its variable stands in place of them (the FT4222's libraries are then never loaded).
RunLinks MakeRunLinks(const RunSettings& settings, BridgeLibrary& bridge);
// A program that has one link alone.
RunLinks OneLink(std::unique_ptr<I2cLink> link);
