// The configuration value checks: the chip's electrical rules on the CFG values.
#include "cfg/value_checks.h"

#include "cfg/cfg_file.h"
#include "common/console.h"
#include "frontend/command_line.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace {

enum class Level { Error, Warning, Fatal };

struct Counters {
    uint8_t errorCount = 0;
    uint8_t warningCount = 0;
    uint8_t fatalCount = 0;
};

// [k]: the value the file gives for EEPROM address 0x40 + k; entries beyond the file's read as 0.
uint8_t Value(int k) {
    return k < cfgPairCount ? cfgPairs[k].value : 0;
}

bool Bit(uint8_t value, int n) {
    return ((value >> n) & 1) == 1;
}

class Rules {
  public:
    // A rule whose condition holds prints its pieces in red on stderr and counts at its level.
    void Check(bool fires, Level level, std::initializer_list<const char*> pieces) {
        if (!fires) {
            return;
        }
        console::SetColour(platform::colourError);
        for (const char* piece : pieces) {
            std::fputs(piece, stderr);
        }
        console::Normal();
        switch (level) {
        case Level::Error:
            ++counters.errorCount;
            break;
        case Level::Warning:
            ++counters.warningCount;
            break;
        case Level::Fatal:
            ++counters.fatalCount;
            break;
        }
    }

    bool AnyFired() const {
        return counters.errorCount != 0 || counters.warningCount != 0 || counters.fatalCount != 0;
    }

  private:
    Counters counters;
};

// A2 and A3, also B2 and B3: the v_hrv_min level code in HRV LOW mode (bit 6 of [4] clear).
void HrvLowModeLevel(Rules& rules, uint8_t level) {
    rules.Check(level == 0, Level::Error,
                {"ERROR : v_hrv_min level used for solar cell ", "in HRV LOW mode \n",
                 "        shall not be lower than 140mV.\n"});
    rules.Check(level > 1, Level::Warning,
                {"WARNING : v_hrv_min level used for solar cell ", "in HRV LOW mode \n",
                 "          should be equal to 140mV.\n"});
}

// Group A: TQ4700 and TQ4703.
void GroupA(Rules& rules) {
    const uint8_t level = Value(4) & 0x3F;
    const bool mode = Bit(Value(4), 6);
    if (mode) {
        rules.Check(level > 25, Level::Error,
                    {"ERROR : v_hrv_min higher than max. ", "VDD_HRV voltage allowed.\n"});
        return;
    }
    HrvLowModeLevel(rules, level);
    rules.Check((Value(5) & 0x0F) <= 1, Level::Warning,
                {"WARNING : Lower limit of harvester power ", "is very low: \n",
                 "          < 1uW at VDD_HRV = 0.5V.\n"});
}

// Group B: TQ4701 and TQ4702.
void GroupB(Rules& rules) {
    const uint8_t level = Value(4) & 0x3F;
    const bool mode = Bit(Value(4), 6);
    rules.Check(mode, Level::Error, {"ERROR : VLD cannot be used to supervise ", "the solar cell  \n"});
    if (!mode) {
        HrvLowModeLevel(rules, level);
    }
    rules.Check(Bit(Value(6), 2), Level::Warning,
                {"WARNING : Unused bit 2 of register reg_lts_cfg ", " must be set to '0'.\n"});
    rules.Check(Bit(Value(6), 1), Level::Warning,
                {"WARNING : Unused bit 1 of register reg_lts_cfg ", " must be set to '0'.\n"});
    rules.Check((Value(18) & 0x0F) != 0x6, Level::Warning,
                {"WARNING : Unused bit field 3:0 of register reg_mppt_ratio ", " must be set to '0x6'.\n"});
    rules.Check(Bit(Value(25), 7), Level::Warning,
                {"WARNING : Unused bit 7 of register reg_pwr_mgt ", " must be set to '0'.\n"});
}

// Group C: every file.
void GroupC(Rules& rules) {
    const uint8_t batMaxHi = Value(7);
    const uint8_t batMaxLo = Value(8);
    const uint8_t batMinHiDis = Value(9);
    const uint8_t batMinHiCon = Value(10);
    const uint8_t batMinLo = Value(11);
    const uint8_t aplMaxHi = Value(12);
    const uint8_t aplMaxLo = Value(13);

    rules.Check(Bit(Value(6), 0), Level::Warning,
                {"WARNING : The battery has no ", "under-voltage protection set.\n"});
    rules.Check(batMaxHi <= batMaxLo, Level::Fatal,
                {"FATAL : v_bat_max_hi shall be strictly higher ", "than v_bat_max_lo.\n"});
    rules.Check(aplMaxHi <= aplMaxLo, Level::Fatal,
                {"FATAL : v_apl_max_hi shall be strictly higher ", "than v_apl_max_lo.\n"});
    rules.Check(batMinHiDis <= batMinLo, Level::Fatal,
                {"FATAL : v_bat_min_hi_dis shall be strictly higher ", "than v_bat_min_lo.\n"});
    rules.Check(batMinHiCon <= batMinLo, Level::Fatal,
                {"FATAL : v_bat_min_hi_con shall be strictly higher than ", "v_bat_min_lo.\n"});
    rules.Check(!(aplMaxLo < aplMaxHi && aplMaxHi < batMaxLo && batMaxLo < batMaxHi), Level::Warning,
                {"WARNING : The levels v_apl_max_hi and v_apl_max_lo", " will be ignored. \n",
                 "          A voltage of v_bat_max_hi can be", " applied to VSUP.\n"});
    rules.Check(batMinHiDis >= aplMaxLo, Level::Fatal,
                {"FATAL : v_apl_max_lo shall be strictly higher than ", "v_bat_min_hi_dis.\n"});
    rules.Check(batMinHiDis >= batMaxLo, Level::Fatal,
                {"FATAL : v_bat_max_lo shall be strictly higher than ", "v_bat_min_hi_dis.\n"});
    rules.Check(batMinHiCon >= aplMaxLo, Level::Fatal,
                {"FATAL : v_apl_max_lo shall be strictly higher than ", "v_bat_min_hi_con.\n"});
    rules.Check(batMinHiCon >= batMaxLo, Level::Fatal,
                {"FATAL : v_bat_max_lo shall be strictly higher than ", "v_bat_min_hi_con.\n"});
    rules.Check(Bit(Value(15), 0), Level::Warning,
                {"WARNING : VSUP will be disconnected ", "in HRV LOW mode. \n",
                 "          No communication through SPI / I2C ", "is possible in that condition.\n"});
    rules.Check(Bit(Value(25), 0), Level::Warning,
                {"WARNING : VSUP will be disconnected after start-up ", "(VSUP sleep mode). \n",
                 "          No communication through SPI / I2C ", "is possible in that condition.\n"});
}

} // namespace

int CheckCfgValues() {
    std::fputs(" \n", stderr);
    std::fputs("[Registers] CFG file section values exception check started \n", stderr);
    std::fputs(" \n", stderr);

    Rules rules;
    if (cfgIsTQ4700 == 1 || cfgIsTQ4703 == 1) {
        GroupA(rules);
    }
    if (cfgIsTQ4701 == 1 || cfgIsTQ4702 == 1) {
        GroupB(rules);
    }
    GroupC(rules);

    if (!rules.AnyFired()) {
        std::fputs("[Registers] CFG file section values check result: no Exceptions found\n", stderr);
        return 1;
    }
    console::SetColour(platform::colourError);
    std::printf("\n");
    std::fprintf(stderr, "Exceptions Found in %s\n", cfgFileName != nullptr ? cfgFileName : "");
    std::printf("\n");
    std::fputs(" Do you really want to proceed (1 = Yes / 0 = No) ? \n", stderr);
    console::Normal();
    if (console::ReadAnswer() == '0') {
        std::printf("Operation cancelled.\n");
        return 0;
    }
    return 1;
}
