/*
 * Tests the i2c-dev link in two parts. ResolveI2cAdapter maps a KORV47XX_I2C choice, either a node
 * path or an adapter's full name, onto one listed adapter or onto a refusal text. The rest checks
 * what a run prints when the chosen adapter cannot be used. OpenThrough drives each such run: it
 * builds the link, opens it and confirms that no adapter was chosen, the identity is empty and a
 * write is refused. Each test then compares the captured standard output and error text.
 */
#include "link/i2c_dev_link.h"

#include "capture.h"
#include "frontend/link_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The adapter list ResolveI2cAdapter is given. The last two share one name, so a choice of that
// name matches more than one adapter.
const std::vector<platform::I2cAdapter> bench = {
    {"/dev/i2c-1", "bcm2835 (i2c@7e804000)"},
    {"/dev/i2c-3", "i2c-tiny-usb at bus 001 device 005"},
    {"/dev/i2c-4", "CP2112 SMBus Bridge on hidraw0"},
    {"/dev/i2c-7", "CP2112 SMBus Bridge on hidraw0"},
};

// The refusal's list of the bench's adapters.
const std::string benchListing = "adapters: /dev/i2c-1 (bcm2835 (i2c@7e804000)), /dev/i2c-3 (i2c-tiny-usb at "
                                 "bus 001 device 005), /dev/i2c-4 (CP2112 SMBus Bridge on hidraw0), "
                                 "/dev/i2c-7 (CP2112 SMBus Bridge on hidraw0)";

// node and adapterName are expected only when resolved is true; refusal is the text expected only
// when it is false.
struct ResolveCase {
    const char* name;
    const char* choice;
    bool resolved;
    const char* node; // when resolved
    const char* adapterName;
    std::string refusal; // when not
};

class ResolveI2cAdapterTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveI2cAdapterTest, TakesANodeOrTheOneAdapterOfAName) {
    const ResolveCase& c = GetParam();
    platform::I2cAdapter adapter;
    std::string refusal;
    // ResolveI2cAdapter returns whether the choice resolved and fills in either the adapter or the
    // refusal.
    ASSERT_EQ(ResolveI2cAdapter(c.choice, bench, adapter, refusal), c.resolved);
    if (c.resolved) {
        EXPECT_EQ(adapter.node, c.node);
        EXPECT_EQ(adapter.name, c.adapterName);
        // A successful resolution leaves the refusal text empty.
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_EQ(refusal, c.refusal);
    }
}

// Only whole names match: "CP2112" and "i2c-3" are refused even though they are part of a name or
// node. An ambiguous name lists just its matches. Any other refusal lists the whole bench. A
// control byte in the choice is shown escaped, ESC as \x1B.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveI2cAdapterTest,
    testing::Values(
        ResolveCase{"node", "/dev/i2c-3", true, "/dev/i2c-3", "i2c-tiny-usb at bus 001 device 005", ""},
        // A node the system does not list is still tried: opening it tells why it cannot be used.
        ResolveCase{"unlisted_node", "/dev/i2c-9", true, "/dev/i2c-9", "", ""},
        ResolveCase{"name", "i2c-tiny-usb at bus 001 device 005", true, "/dev/i2c-3",
                    "i2c-tiny-usb at bus 001 device 005", ""},
        ResolveCase{"two_of_a_name", "CP2112 SMBus Bridge on hidraw0", false, "", "",
                    "KORV47XX_I2C=CP2112 SMBus Bridge on hidraw0 names several i2c-dev adapters: "
                    "/dev/i2c-4 (CP2112 SMBus Bridge on hidraw0), /dev/i2c-7 (CP2112 SMBus Bridge on "
                    "hidraw0); name the node instead"},
        ResolveCase{"unknown_name", "i2c-3", false, "", "",
                    "KORV47XX_I2C=i2c-3 names no i2c-dev adapter; " + benchListing},
        ResolveCase{"part_of_a_name", "CP2112", false, "", "",
                    "KORV47XX_I2C=CP2112 names no i2c-dev adapter; " + benchListing},
        ResolveCase{"control_characters_escaped", "\x1b[2J", false, "", "",
                    "KORV47XX_I2C=\\x1B[2J names no i2c-dev adapter; " + benchListing}),
    [](const testing::TestParamInfo<ResolveCase>& row) { return std::string(row.param.name); });

// What a run sees of an adapter that cannot be used: one red line, then the tool is not found, no
// adapter is chosen and nothing is transferred.
const std::string notFound = "KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n";

// Every unusable choice must end the same way: NoneChosen, an empty identity, and a link that
// refuses to transfer. The capture is returned so the caller can compare its texts.
CapturedAs<LinkOpened> OpenThrough(const char* choice, const char* bridgeChoice) {
    I2cDevLink link(choice, bridgeChoice);
    const CapturedAs<LinkOpened> captured = Capture([&] { return OpenLink(link, BridgeOpening{}); });
    EXPECT_EQ(captured.result, LinkOpened::NoneChosen);
    EXPECT_EQ(link.Identity(), "");
    uint8_t byte = 0;
    // A one-byte write to 0x1B must fail, showing that the unopened link transfers nothing.
    EXPECT_FALSE(link.Write(0x1B, &byte, 1));
    return captured;
}

// With both variables set, the reason goes to standard error, and standard output carries only the
// not-found line.
TEST(I2cDevLinkTest, RefusesAnAdapterTogetherWithAnFt4222Choice) {
    const auto captured = OpenThrough("/dev/i2c-3", "TQ0001A");
    EXPECT_EQ(captured.out, notFound);
    EXPECT_EQ(captured.err, "KORV47XX_I2C and KORV47XX_BRIDGE are both set: choose an i2c-dev "
                            "adapter or an FT4222 bridge, not both\n");
}

#ifndef _WIN32
// node is a std::string so that one row can be built from KORV_SOURCE_DIR at run time.
struct NodeCase {
    const char* name;
    std::string node;
    const char* reason;
};

class UnusableNodeTest : public testing::TestWithParam<NodeCase> {};

// The reason follows the node and the variable's name on standard output, and standard error stays
// empty.
TEST_P(UnusableNodeTest, SaysWhichNodeAndTheSystemsReason) {
    const auto captured = OpenThrough(GetParam().node.c_str(), "");
    EXPECT_EQ(captured.out, "Can't use the I2C adapter " + GetParam().node +
                                " (KORV47XX_I2C): " + GetParam().reason + "\n" + notFound);
    EXPECT_EQ(captured.err, "");
}

// A missing path gives the system's own message. A regular file, /dev/null and a folder each open
// but are refused as not being i2c-dev nodes.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableNodeTest,
    testing::Values(NodeCase{"no_such_node", "/dev/i2c-korv-none", "No such file or directory"},
                    NodeCase{"regular_file", std::string(KORV_SOURCE_DIR) + "/README.md",
                             "not an i2c-dev node"},
                    NodeCase{"other_device", "/dev/null", "not an i2c-dev node"},
                    NodeCase{"folder", "/dev/", "not an i2c-dev node"}),
    [](const testing::TestParamInfo<NodeCase>& row) { return std::string(row.param.name); });
#else
// A node, an adapter's name or a Windows path: each gets the same line.
TEST(I2cDevLinkTest, SaysI2cDevIsALinuxFeatureWhateverTheVariableNames) {
    // The streamed choice names the failing one when an expectation does not hold.
    for (const char* choice : {"/dev/i2c-3", "i2c-tiny-usb at bus 001 device 005", "C:\\x\\i2c"}) {
        const auto captured = OpenThrough(choice, "");
        EXPECT_EQ(captured.out, std::string("Can't use the I2C adapter ") + choice +
                                    " (KORV47XX_I2C): i2c-dev adapters are a Linux feature; on "
                                    "Windows the tool works through the FT4222 bridge\n" +
                                    notFound)
            << choice;
        EXPECT_EQ(captured.err, "");
    }
}
#endif

} // namespace
