/*
 * Holds the table of links, with the FT4222 bridge as the default row, and picks the row the
 * settings name. When the default is chosen, MakeRunLinks makes every row's link; otherwise it
 * makes only the chosen row's link.
 */
#include "link/links.h"

#include "link/ft4222_link.h"
#include "link/i2c_dev_link.h"

#include <array>
#include <utility>

namespace {

std::unique_ptr<I2cLink> MakeFt4222Link(const RunSettings&, BridgeLibrary& bridge) {
    return std::make_unique<Ft4222Link>(bridge);
}

std::unique_ptr<I2cLink> MakeI2cDevLink(const RunSettings& settings, BridgeLibrary&) {
    return std::make_unique<I2cDevLink>(settings.i2cAdapter, settings.bridgeChoice);
}

constexpr std::array<LinkRow, 2> linkRows{{
    {"FT4222 bridge", bridgeChoiceVariable, &RunSettings::bridgeChoice, true, MakeFt4222Link},
    {"i2c-dev adapter", i2cAdapterVariable, &RunSettings::i2cAdapter, false, MakeI2cDevLink},
}};

} // namespace

std::span<const LinkRow> LinkRows() {
    return linkRows;
}

const LinkRow& ChooseLinkRow(const RunSettings& settings) {
    const LinkRow* byDefault = nullptr;
    for (const LinkRow& row : linkRows) {
        if (row.byDefault) {
            byDefault = &row;
        } else if (!(settings.*row.choice).empty()) {
            return row;
        }
    }
    return *byDefault;
}

RunLinks MakeRunLinks(const RunSettings& settings, BridgeLibrary& bridge) {
    const LinkRow& chosen = ChooseLinkRow(settings);
    if (!chosen.byDefault) {
        return OneLink(chosen.make(settings, bridge));
    }
    RunLinks links;
    for (const LinkRow& row : linkRows) {
        links.made.push_back(row.make(settings, bridge));
        // `used` points into `made`, so it stays valid as long as that RunLinks owns the links.
        if (&row == &chosen) {
            links.used = links.made.back().get();
        }
    }
    return links;
}

RunLinks OneLink(std::unique_ptr<I2cLink> link) {
    RunLinks links;
    // The pointer is taken before the move, which leaves `link` empty.
    links.used = link.get();
    links.made.push_back(std::move(link));
    return links;
}
