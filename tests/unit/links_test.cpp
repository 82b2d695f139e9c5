#include "link/links.h"

#include "link/empty_binding.h"
#include "link/ft4222_link.h"
#include "link/i2c_dev_link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ChoiceCase {
    const char* name;
    const char* bridge; // KORV47XX_BRIDGE
    const char* i2c;    // KORV47XX_I2C
    const char* chosen; // the row's variable
};

class ChooseLinkRowTest : public testing::TestWithParam<ChoiceCase> {};

// KORV47XX_BRIDGE names a bridge, never the link: only KORV47XX_I2C takes the run off the FT4222, even
// beside KORV47XX_BRIDGE (the i2c-dev link then refuses the pair).
TEST_P(ChooseLinkRowTest, TakesTheRowWhoseVariableIsSetElseTheFt4222) {
    RunSettings settings;
    settings.bridgeChoice = GetParam().bridge;
    settings.i2cAdapter = GetParam().i2c;
    const LinkRow& row = ChooseLinkRow(settings);
    EXPECT_STREQ(row.variable, GetParam().chosen);
    EXPECT_EQ(row.byDefault, std::string(GetParam().chosen) == bridgeChoiceVariable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChooseLinkRowTest,
    testing::Values(ChoiceCase{"nothing_set", "", "", bridgeChoiceVariable},
                    ChoiceCase{"bridge_named", "serial:TQ0001A", "", bridgeChoiceVariable},
                    ChoiceCase{"adapter_named", "", "/dev/i2c-3", i2cAdapterVariable},
                    ChoiceCase{"both_named", "TQ0001A", "/dev/i2c-3", i2cAdapterVariable}),
    [](const testing::TestParamInfo<ChoiceCase>& row) { return std::string(row.param.name); });

// The FT4222 stands beside the other links, which -LB lists after it; a link chosen by its variable
// stands alone, so the FT4222's libraries are never loaded.
TEST(MakeRunLinksTest, MakesEveryRowBesideTheDefaultAndTheChosenRowAlone) {
    EmptyBridge bridge;
    const RunLinks beside = MakeRunLinks(RunSettings{}, bridge);
    ASSERT_EQ(beside.made.size(), LinkRows().size());
    ASSERT_EQ(beside.made.size(), 2u);
    EXPECT_NE(dynamic_cast<Ft4222Link*>(beside.made[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<I2cDevLink*>(beside.made[1].get()), nullptr);
    EXPECT_EQ(beside.used, beside.made[0].get());

    RunSettings settings;
    settings.i2cAdapter = "/dev/i2c-3";
    const RunLinks alone = MakeRunLinks(settings, bridge);
    ASSERT_EQ(alone.made.size(), 1u);
    EXPECT_NE(dynamic_cast<I2cDevLink*>(alone.used), nullptr);
    EXPECT_EQ(alone.used, alone.made[0].get());
}

} // namespace
