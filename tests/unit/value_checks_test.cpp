// The configuration value checks: each rule, the groups by model, the bit-6 cases, the order of
// several rules and the report. The question that follows a report is the command's: cfg_load_test.cpp.
#include "cfg/value_checks.h"

#include "cfg/cfg_file.h"
#include "cfg_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using cfgtest::Outcome;

// The messages of the rules, as the tool prints them (pieces joined).
const std::map<std::string, std::string> messages = {
    {"HrvHighAboveMax", "ERROR : v_hrv_min higher than max. VDD_HRV voltage allowed.\n"},
    {"HrvLowBelow140mV", "ERROR : v_hrv_min level used for solar cell in HRV LOW mode \n"
                         "        shall not be lower than 140mV.\n"},
    {"HrvLowNot140mV", "WARNING : v_hrv_min level used for solar cell in HRV LOW mode \n"
                       "          should be equal to 140mV.\n"},
    {"HarvesterPowerVeryLow", "WARNING : Lower limit of harvester power is very low: \n"
                              "          < 1uW at VDD_HRV = 0.5V.\n"},
    {"VldOnSolarCell", "ERROR : VLD cannot be used to supervise the solar cell  \n"},
    {"LtsCfgBit2Set", "WARNING : Unused bit 2 of register reg_lts_cfg  must be set to '0'.\n"},
    {"LtsCfgBit1Set", "WARNING : Unused bit 1 of register reg_lts_cfg  must be set to '0'.\n"},
    {"MpptRatioFieldNot6",
     "WARNING : Unused bit field 3:0 of register reg_mppt_ratio  must be set to '0x6'.\n"},
    {"PwrMgtBit7Set", "WARNING : Unused bit 7 of register reg_pwr_mgt  must be set to '0'.\n"},
    {"NoUnderVoltageProtection", "WARNING : The battery has no under-voltage protection set.\n"},
    {"BatMaxHiNotAboveLo", "FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo.\n"},
    {"AplMaxHiNotAboveLo", "FATAL : v_apl_max_hi shall be strictly higher than v_apl_max_lo.\n"},
    {"BatMinHiDisNotAboveLo", "FATAL : v_bat_min_hi_dis shall be strictly higher than v_bat_min_lo.\n"},
    {"BatMinHiConNotAboveLo", "FATAL : v_bat_min_hi_con shall be strictly higher than v_bat_min_lo.\n"},
    {"AplLevelsIgnored", "WARNING : The levels v_apl_max_hi and v_apl_max_lo will be ignored. \n"
                         "          A voltage of v_bat_max_hi can be applied to VSUP.\n"},
    {"AplMaxLoNotAboveBatMinHiDis", "FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi_dis.\n"},
    {"BatMaxLoNotAboveBatMinHiDis", "FATAL : v_bat_max_lo shall be strictly higher than v_bat_min_hi_dis.\n"},
    {"AplMaxLoNotAboveBatMinHiCon", "FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi_con.\n"},
    {"BatMaxLoNotAboveBatMinHiCon", "FATAL : v_bat_max_lo shall be strictly higher than v_bat_min_hi_con.\n"},
    {"VsupOffInHrvLowMode", "WARNING : VSUP will be disconnected in HRV LOW mode. \n"
                            "          No communication through SPI / I2C is possible in that condition.\n"},
    {"VsupSleepAfterStartUp",
     "WARNING : VSUP will be disconnected after start-up (VSUP sleep mode). \n"
     "          No communication through SPI / I2C is possible in that condition.\n"},
};

const std::string started = " \n[Registers] CFG file section values exception check started \n \n";
const std::string clean = "[Registers] CFG file section values check result: no Exceptions found\n";
const char* const fileName = "D:\\My Folder\\MyFile.cfg";
const std::string exceptionsFound = "Exceptions Found in D:\\My Folder\\MyFile.cfg\n";

// The report on standard error when the rules fire, in this order.
std::string Fired(const std::vector<std::string>& rules) {
    std::string text = started;
    for (const std::string& rule : rules) {
        text += messages.at(rule);
    }
    return text + (rules.empty() ? clean : exceptionsFound);
}

// The default image with some bytes changed: {k, value} for EEPROM address 0x40 + k.
std::vector<uint8_t> Image(const std::map<int, uint8_t>& changes = {}) {
    std::vector<uint8_t> values = cfgtest::DefaultImage();
    for (const auto& [k, v] : changes) {
        values[static_cast<size_t>(k)] = v;
    }
    return values;
}

CfgFile Table(const std::vector<uint8_t>& values, const std::string& model) {
    CfgFile cfg = cfgtest::MakeTable(values, model);
    cfg.cfgFileName = fileName;
    return cfg;
}

// The report of the rules the table breaks; the result is how many broke.
Outcome Report(const CfgFile& cfg) {
    return cfgtest::Capture([&] {
        const std::vector<const ValueRule*> broken = BrokenRules(cfg);
        ReportCfgValues(cfg, broken);
        return static_cast<int>(broken.size());
    });
}

Outcome Check(const std::vector<uint8_t>& values, const std::string& model) {
    return Report(Table(values, model));
}

class ValueChecks : public testing::Test {};

// ---------------------------------------------------------------------------------------------
// Each rule on its own (where the rules allow it), from the default image of the model's group.

struct RuleCase {
    const char* name;
    const char* model;
    std::map<int, uint8_t> changes;
    std::vector<std::string> fired;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class EachRule : public ValueChecks, public testing::WithParamInterface<RuleCase> {};

TEST_P(EachRule, FiresWithItsMessage) {
    const RuleCase& c = GetParam();
    const Outcome o = Check(Image(c.changes), c.model);
    EXPECT_EQ(o.err, Fired(c.fired));
    // The line ends around "Exceptions Found" go to standard output.
    EXPECT_EQ(o.out, c.fired.empty() ? "" : "\n\n");
    EXPECT_EQ(o.result, static_cast<int>(c.fired.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EachRule,
    testing::Values(
        RuleCase{"DefaultImageTQ4700", "TQ4700", {}, {}}, RuleCase{"DefaultImageTQ4701", "TQ4701", {}, {}},
        RuleCase{"DefaultImageTQ4702", "TQ4702", {}, {}}, RuleCase{"DefaultImageTQ4703", "TQ4703", {}, {}},
        RuleCase{"DefaultImageNoModel", "", {}, {}},
        RuleCase{"HrvHighAboveMax", "TQ4700", {{4, 0x5A}}, {"HrvHighAboveMax"}},
        RuleCase{"HrvLowBelow140mVOnTQ4703", "TQ4703", {{4, 0x00}}, {"HrvLowBelow140mV"}},
        RuleCase{"HrvLowNot140mVOnTQ4700", "TQ4700", {{4, 0x02}}, {"HrvLowNot140mV"}},
        RuleCase{"HarvesterPowerVeryLow", "TQ4703", {{5, 0x01}}, {"HarvesterPowerVeryLow"}},
        RuleCase{
            "HarvesterPowerVeryLowBitsThreeToZeroOnly", "TQ4703", {{5, 0x31}}, {"HarvesterPowerVeryLow"}},
        RuleCase{"HarvesterPowerVeryLowNotAtTwo", "TQ4703", {{5, 0x02}}, {}},
        RuleCase{"VldOnSolarCell", "TQ4701", {{4, 0x41}}, {"VldOnSolarCell"}},
        RuleCase{"HrvLowBelow140mVOnTQ4702", "TQ4702", {{4, 0x00}}, {"HrvLowBelow140mV"}},
        RuleCase{"HrvLowNot140mVOnTQ4701", "TQ4701", {{4, 0x03}}, {"HrvLowNot140mV"}},
        RuleCase{"LtsCfgBit2Set", "TQ4702", {{6, 0x04}}, {"LtsCfgBit2Set"}},
        RuleCase{"LtsCfgBit1Set", "TQ4701", {{6, 0x02}}, {"LtsCfgBit1Set"}},
        RuleCase{"MpptRatioFieldNot6", "TQ4702", {{18, 0x07}}, {"MpptRatioFieldNot6"}},
        RuleCase{"MpptRatioFieldNot6UpperBitsFree", "TQ4701", {{18, 0x16}}, {}},
        RuleCase{"PwrMgtBit7Set", "TQ4702", {{25, 0x80}}, {"PwrMgtBit7Set"}},
        RuleCase{"NoUnderVoltageProtection", "", {{6, 0x01}}, {"NoUnderVoltageProtection"}},
        // [7] <= [8] also breaks the order that AplLevelsIgnored asks for, and so does [12] <= [13].
        RuleCase{"BatMaxHiNotAboveLoWithAplLevelsIgnored",
                 "",
                 {{8, 0x2A}},
                 {"BatMaxHiNotAboveLo", "AplLevelsIgnored"}},
        RuleCase{"AplMaxHiNotAboveLoWithAplLevelsIgnored",
                 "",
                 {{13, 0x25}},
                 {"AplMaxHiNotAboveLo", "AplLevelsIgnored"}},
        RuleCase{"BatMinHiDisNotAboveLo", "", {{9, 0x1D}}, {"BatMinHiDisNotAboveLo"}},
        RuleCase{"BatMinHiConNotAboveLo", "", {{10, 0x1D}}, {"BatMinHiConNotAboveLo"}},
        RuleCase{"AplLevelsIgnored", "", {{12, 0x29}}, {"AplLevelsIgnored"}},
        RuleCase{"AplMaxLoNotAboveBatMinHiDis", "", {{9, 0x21}}, {"AplMaxLoNotAboveBatMinHiDis"}},
        // [9] >= [8] while [9] < [13] would break the order AplLevelsIgnored asks for: so it comes along.
        RuleCase{"BatMaxLoNotAboveBatMinHiDisWithAplLevelsIgnored",
                 "",
                 {{9, 0x29}, {12, 0x2B}, {13, 0x2A}},
                 {"AplLevelsIgnored", "BatMaxLoNotAboveBatMinHiDis"}},
        RuleCase{"AplMaxLoNotAboveBatMinHiCon", "", {{10, 0x21}}, {"AplMaxLoNotAboveBatMinHiCon"}},
        RuleCase{"BatMaxLoNotAboveBatMinHiConWithAplLevelsIgnored",
                 "",
                 {{10, 0x29}, {12, 0x2B}, {13, 0x2A}},
                 {"AplLevelsIgnored", "BatMaxLoNotAboveBatMinHiCon"}},
        RuleCase{"VsupOffInHrvLowMode", "", {{15, 0x7F}}, {"VsupOffInHrvLowMode"}},
        RuleCase{"VsupSleepAfterStartUp", "", {{25, 0x01}}, {"VsupSleepAfterStartUp"}}),
    [](const testing::TestParamInfo<RuleCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// The group chosen by each model, and the bit-6 cases.

// Bytes that break the HRV LOW level and harvester power rules (TQ4700, TQ4703) and the HRV LOW level
// and unused-bit rules (TQ4701, TQ4702), and none of the rules of every model.
const std::map<int, uint8_t> breaksGroupsAAndB = {{4, 0x00}, {5, 0x01}, {6, 0x06}, {18, 0x07}, {25, 0x80}};

TEST_F(ValueChecks, RulesChosenByModel) {
    for (const char* model : {"TQ4700", "TQ4703"}) {
        EXPECT_EQ(Check(Image(breaksGroupsAAndB), model).err,
                  Fired({"HrvLowBelow140mV", "HarvesterPowerVeryLow"}))
            << model;
    }
    for (const char* model : {"TQ4701", "TQ4702"}) {
        EXPECT_EQ(Check(Image(breaksGroupsAAndB), model).err,
                  Fired({"HrvLowBelow140mV", "LtsCfgBit2Set", "LtsCfgBit1Set", "MpptRatioFieldNot6",
                         "PwrMgtBit7Set"}))
            << model;
    }
    EXPECT_EQ(Check(Image(breaksGroupsAAndB), "").err, Fired({}));
}

TEST_F(ValueChecks, TQ4700And4703InHrvHighModeCheckOnlyTheMaximum) {
    EXPECT_EQ(Check(Image({{4, 0x41}}), "TQ4700").err, Fired({}));
    EXPECT_EQ(Check(Image({{4, 0x5A}}), "TQ4700").err,
              Fired({"HrvHighAboveMax"})); // code 26 would break the HRV LOW level rule
    EXPECT_EQ(Check(Image({{4, 0x59}}), "TQ4703").err, Fired({})); // code 25 is allowed
    EXPECT_EQ(Check(Image({{4, 0x40}, {5, 0x00}}), "TQ4703").err,
              Fired({})); // the HRV LOW rules do not apply
    // Bit 7 is neither the mode bit nor part of the level code.
    EXPECT_EQ(Check(Image({{4, 0x80}}), "TQ4700").err, Fired({"HrvLowBelow140mV"}));
    EXPECT_EQ(Check(Image({{4, 0x81}}), "TQ4700").err, Fired({}));
}

TEST_F(ValueChecks, TQ4701And4702InHrvHighModeRefuseVldAndStillCheckTheUnusedBits) {
    EXPECT_EQ(Check(Image({{4, 0x40}}), "TQ4701").err,
              Fired({"VldOnSolarCell"})); // code 0: the HRV LOW level rule does not apply
    EXPECT_EQ(Check(Image({{4, 0x5A}}), "TQ4702").err,
              Fired({"VldOnSolarCell"})); // code 26: no HRV LOW level rule
    EXPECT_EQ(
        Check(Image({{4, 0x40}, {6, 0x06}, {18, 0x00}, {25, 0x80}}), "TQ4701").err,
        Fired({"VldOnSolarCell", "LtsCfgBit2Set", "LtsCfgBit1Set", "MpptRatioFieldNot6", "PwrMgtBit7Set"}));
}

// ---------------------------------------------------------------------------------------------
// Several rules, in table order, and one question.

TEST_F(ValueChecks, EveryValueZeroWithoutModel) {
    const Outcome o = Check({}, "");
    EXPECT_EQ(o.err, Fired({"BatMaxHiNotAboveLo", "AplMaxHiNotAboveLo", "BatMinHiDisNotAboveLo",
                            "BatMinHiConNotAboveLo", "AplLevelsIgnored", "AplMaxLoNotAboveBatMinHiDis",
                            "BatMaxLoNotAboveBatMinHiDis", "AplMaxLoNotAboveBatMinHiCon",
                            "BatMaxLoNotAboveBatMinHiCon"}));
    EXPECT_EQ(o.result, 9);
}

TEST_F(ValueChecks, EntriesBeyondTheFileReadAsZero) {
    // Only 0x40 .. 0x46 given: [7] .. [25] read as 0 even if the table holds older values there.
    CfgFile cfg = Table(Image(), "TQ4702");
    cfg.cfgPairCount = 7;
    const Outcome o = Report(cfg);
    EXPECT_EQ(o.err, Fired({"MpptRatioFieldNot6", "BatMaxHiNotAboveLo", "AplMaxHiNotAboveLo",
                            "BatMinHiDisNotAboveLo", "BatMinHiConNotAboveLo", "AplLevelsIgnored",
                            "AplMaxLoNotAboveBatMinHiDis", "BatMaxLoNotAboveBatMinHiDis",
                            "AplMaxLoNotAboveBatMinHiCon", "BatMaxLoNotAboveBatMinHiCon"}));
}

TEST_F(ValueChecks, ManyRulesInTableOrder) {
    const Outcome o =
        Check(Image({{4, 0x00}, {5, 0x00}, {6, 0x07}, {13, 0x25}, {15, 0x01}, {25, 0x01}}), "TQ4700");
    EXPECT_EQ(o.err, Fired({"HrvLowBelow140mV", "HarvesterPowerVeryLow", "NoUnderVoltageProtection",
                            "AplMaxHiNotAboveLo", "AplLevelsIgnored", "VsupOffInHrvLowMode",
                            "VsupSleepAfterStartUp"}));
    const Outcome b = Check(Image({{4, 0x02}, {6, 0x07}, {18, 0x00}, {25, 0x81}, {12, 0x21}}), "TQ4701");
    EXPECT_EQ(b.err, Fired({"HrvLowNot140mV", "LtsCfgBit2Set", "LtsCfgBit1Set", "MpptRatioFieldNot6",
                            "PwrMgtBit7Set", "NoUnderVoltageProtection", "AplMaxHiNotAboveLo",
                            "AplLevelsIgnored", "VsupSleepAfterStartUp"}));
}

} // namespace
