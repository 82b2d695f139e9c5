// The configuration value checks: the chip's electrical rules on the CFG values.
#include "cfg/value_checks.h"

#include "common/console.h"
#include "platform/console.h"

#include <cstdio>

namespace {

bool Bit(uint8_t value, int n) {
    return ((value >> n) & 1) == 1;
}

// The fields the rules read, by their offset from 0x40.
uint8_t HrvLevel(const uint8_t* v) {
    return v[4] & 0x3F;
}
bool HrvHighMode(const uint8_t* v) {
    return Bit(v[4], 6);
}
// The battery and application voltage levels, by their offset from 0x40.
constexpr int vBatMaxHi = 7;
constexpr int vBatMaxLo = 8;
constexpr int vBatMinHiDis = 9;
constexpr int vBatMinHiCon = 10;
constexpr int vBatMinLo = 11;
constexpr int vAplMaxHi = 12;
constexpr int vAplMaxLo = 13;

// The v_hrv_min level code in HRV LOW mode (bit 6 of [4] clear): both groups of models check it.
const ValueRule hrvLowTooLow{RuleLevel::Error,
                             [](const uint8_t* v) { return !HrvHighMode(v) && HrvLevel(v) == 0; },
                             {"ERROR : v_hrv_min level used for solar cell ", "in HRV LOW mode \n",
                              "        shall not be lower than 140mV.\n"}};
const ValueRule hrvLowNot140{RuleLevel::Warning,
                             [](const uint8_t* v) { return !HrvHighMode(v) && HrvLevel(v) > 1; },
                             {"WARNING : v_hrv_min level used for solar cell ", "in HRV LOW mode \n",
                              "          should be equal to 140mV.\n"}};

// TQ4700 and TQ4703.
const ValueRule hrvHighAboveMax{RuleLevel::Error,
                                [](const uint8_t* v) { return HrvHighMode(v) && HrvLevel(v) > 25; },
                                {"ERROR : v_hrv_min higher than max. ", "VDD_HRV voltage allowed.\n"}};
const ValueRule harvesterPowerLow{
    RuleLevel::Warning,
    [](const uint8_t* v) { return !HrvHighMode(v) && (v[5] & 0x0F) <= 1; },
    {"WARNING : Lower limit of harvester power ", "is very low: \n", "          < 1uW at VDD_HRV = 0.5V.\n"}};
const ValueRule* const rulesOfTQ4700And4703[] = {&hrvHighAboveMax, &hrvLowTooLow, &hrvLowNot140,
                                                 &harvesterPowerLow};

// TQ4701 and TQ4702.
const ValueRule vldOnSolarCell{RuleLevel::Error,
                               [](const uint8_t* v) { return HrvHighMode(v); },
                               {"ERROR : VLD cannot be used to supervise ", "the solar cell  \n"}};
const ValueRule ltsBit2{RuleLevel::Warning,
                        [](const uint8_t* v) { return Bit(v[6], 2); },
                        {"WARNING : Unused bit 2 of register reg_lts_cfg ", " must be set to '0'.\n"}};
const ValueRule ltsBit1{RuleLevel::Warning,
                        [](const uint8_t* v) { return Bit(v[6], 1); },
                        {"WARNING : Unused bit 1 of register reg_lts_cfg ", " must be set to '0'.\n"}};
const ValueRule mpptRatioField{
    RuleLevel::Warning,
    [](const uint8_t* v) { return (v[18] & 0x0F) != 0x6; },
    {"WARNING : Unused bit field 3:0 of register reg_mppt_ratio ", " must be set to '0x6'.\n"}};
const ValueRule pwrMgtBit7{RuleLevel::Warning,
                           [](const uint8_t* v) { return Bit(v[25], 7); },
                           {"WARNING : Unused bit 7 of register reg_pwr_mgt ", " must be set to '0'.\n"}};
const ValueRule* const rulesOfTQ4701And4702[] = {&vldOnSolarCell, &hrvLowTooLow,   &hrvLowNot140, &ltsBit2,
                                                 &ltsBit1,        &mpptRatioField, &pwrMgtBit7};

// Every file, whatever its model.
const ValueRule rulesOfEveryModel[] = {
    {RuleLevel::Warning,
     [](const uint8_t* v) { return Bit(v[6], 0); },
     {"WARNING : The battery has no ", "under-voltage protection set.\n"}},
    {RuleLevel::Fatal,
     [](const uint8_t* v) { return v[vBatMaxHi] <= v[vBatMaxLo]; },
     {"FATAL : v_bat_max_hi shall be strictly higher ", "than v_bat_max_lo.\n"}},
    {RuleLevel::Fatal,
     [](const uint8_t* v) { return v[vAplMaxHi] <= v[vAplMaxLo]; },
     {"FATAL : v_apl_max_hi shall be strictly higher ", "than v_apl_max_lo.\n"}},
    {RuleLevel::Fatal,
     [](const uint8_t* v) { return v[vBatMinHiDis] <= v[vBatMinLo]; },
     {"FATAL : v_bat_min_hi_dis shall be strictly higher ", "than v_bat_min_lo.\n"}},
    {RuleLevel::Fatal,
     [](const uint8_t* v) { return v[vBatMinHiCon] <= v[vBatMinLo]; },
     {"FATAL : v_bat_min_hi_con shall be strictly higher than ", "v_bat_min_lo.\n"}},
    {RuleLevel::Warning,
     [](const uint8_t* v) {
         return !(v[vAplMaxLo] < v[vAplMaxHi] && v[vAplMaxHi] < v[vBatMaxLo] && v[vBatMaxLo] < v[vBatMaxHi]);
     },
     {"WARNING : The levels v_apl_max_hi and v_apl_max_lo", " will be ignored. \n",
      "          A voltage of v_bat_max_hi can be", " applied to VSUP.\n"}},
    {RuleLevel::Fatal,
     [](const uint8_t* v) { return v[vBatMinHiDis] >= v[vAplMaxLo]; },
     {"FATAL : v_apl_max_lo shall be strictly higher than ", "v_bat_min_hi_dis.\n"}},
    {RuleLevel::Fatal,
     [](const uint8_t* v) { return v[vBatMinHiDis] >= v[vBatMaxLo]; },
     {"FATAL : v_bat_max_lo shall be strictly higher than ", "v_bat_min_hi_dis.\n"}},
    {RuleLevel::Fatal,
     [](const uint8_t* v) { return v[vBatMinHiCon] >= v[vAplMaxLo]; },
     {"FATAL : v_apl_max_lo shall be strictly higher than ", "v_bat_min_hi_con.\n"}},
    {RuleLevel::Fatal,
     [](const uint8_t* v) { return v[vBatMinHiCon] >= v[vBatMaxLo]; },
     {"FATAL : v_bat_max_lo shall be strictly higher than ", "v_bat_min_hi_con.\n"}},
    {RuleLevel::Warning,
     [](const uint8_t* v) { return Bit(v[15], 0); },
     {"WARNING : VSUP will be disconnected ", "in HRV LOW mode. \n",
      "          No communication through SPI / I2C ", "is possible in that condition.\n"}},
    {RuleLevel::Warning,
     [](const uint8_t* v) { return Bit(v[25], 0); },
     {"WARNING : VSUP will be disconnected after start-up ", "(VSUP sleep mode). \n",
      "          No communication through SPI / I2C ", "is possible in that condition.\n"}},
};

} // namespace

std::vector<const ValueRule*> BrokenRules(const CfgFile& cfg) {
    uint8_t v[cfgMaxRegisterLines] = {};
    for (int k = 0; k < cfg.cfgPairCount; ++k) {
        v[k] = cfg.cfgPairs[k].value;
    }
    std::vector<const ValueRule*> broken;
    auto check = [&](const ValueRule& rule) {
        if (rule.fires(v)) {
            broken.push_back(&rule);
        }
    };
    if (cfg.model == ChipModel::TQ4700 || cfg.model == ChipModel::TQ4703) {
        for (const ValueRule* rule : rulesOfTQ4700And4703) {
            check(*rule);
        }
    }
    if (cfg.model == ChipModel::TQ4701 || cfg.model == ChipModel::TQ4702) {
        for (const ValueRule* rule : rulesOfTQ4701And4702) {
            check(*rule);
        }
    }
    for (const ValueRule& rule : rulesOfEveryModel) {
        check(rule);
    }
    return broken;
}

void ReportCfgValues(const CfgFile& cfg, const std::vector<const ValueRule*>& broken) {
    std::fputs(" \n", stderr);
    std::fputs("[Registers] CFG file section values exception check started \n", stderr);
    std::fputs(" \n", stderr);
    for (const ValueRule* rule : broken) {
        console::SetColour(platform::colourError);
        for (const char* piece : rule->pieces) {
            std::fputs(piece, stderr);
        }
        console::Normal();
    }
    if (broken.empty()) {
        std::fputs("[Registers] CFG file section values check result: no Exceptions found\n", stderr);
        return;
    }
    console::SetColour(platform::colourError);
    std::printf("\n");
    std::fprintf(stderr, "Exceptions Found in %s\n", console::Printable(cfg.cfgFileName).c_str());
    console::NoteRedLine("Exceptions Found in " + console::Printable(cfg.cfgFileName));
    std::printf("\n");
    console::Normal();
}
