#include "frontend/usage.h"

#include "device/dump_file.h"
#include "frontend/handlers.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

using Lines = std::initializer_list<const char*>;

// Each piece is a printf format: "%%" prints a percent sign, "%s" the dump file name.
void Put(const char* piece) {
    std::printf(piece, dumpFileName);
}

void PutAll(Lines pieces) {
    for (const char* piece : pieces) {
        Put(piece);
    }
}

const char* const ruleLine = "===================================================================\n";

struct Section {
    const char* title;
    const char* domain; // null: none
    const char* commandLine;
    Lines comments;
    Lines conditions; // empty: no conditions part
    size_t underline; // 0: as long as the title without its final blank
};

const Section mainSections[] = {
    {"HELP option \n", nullptr, "  KORV47xx -H\n", {"Display command line usage\n"}, {}, 0},
    {"TEST option \n",
     nullptr,
     "  KORV47xx -TEST \n",
     {"Test KORV47xx communication and TQ4700 device connection\n"},
     {},
     0},
    {"DUMP FULL option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx -DF\n",
     {"Read out the datas from 0x40 to 0x7F\n", "- Note: A dump file %s shall be created \n",
      "under your user application data roaming folder.\n",
      "EXAMPLE: C:\\Users\\YourUserName\\AppData\\Roaming\\%s\n"},
     {},
     0},
    {"CONFIGURATION FULL option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx -CF MyFile.cfg\n",
     {"Configure with the file MyFile.cfg\n", "from address 0x40 to 0x74\n"},
     {},
     0},
    {"CONFIGURATION SINGLE option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx  -CS 0xXX 0xYY\n",
     {"Configure single byte - 0xXX: Byte Address - 0xYY Byte Data\n", "0xXX: Byte Address [hex]\n",
      "0xYY Byte Data [hex]\n"},
     {"0x40 <= 0xXX <= 0x74\n"},
     0},
    {"HWCRC option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx -HWCRC 0xXX 0xYY\n",
     {"Run the Hardware CRC machine and return the 16-bits result\n",
      "between 0xXX Byte Start Address and 0xYY Byte Stop Address \n"},
     {"0x40 <= 0xXX <= 0x7F\n", "0x40 <= 0xYY <= 0x7F\n", "0xXX <= 0xYY\n"},
     0},
    {"SWCRC option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx -SWCRC MyFile.cfg 0xXX 0xYY\n",
     {"Evaluate and return the 16-bits Software CRC result from MyFile.cfg\n",
      "between 0xXX Byte Start Address and 0xYY Byte Stop Address \n"},
     {"0x40 <= 0xXX <= 0x74\n", "0x40 <= 0xYY <= 0x74\n", "0xXX <= 0xYY\n"},
     0},
    {"CRC option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx -CRC MyFile.cfg 0xXX 0xYY\n",
     {"Check and compare Hardware and Software CRC, return the \n",
      "16-bits result and comparison result from MyFile.cfg \n",
      "between 0xXX Byte Start Address and 0xYY Byte Stop Address  \n"},
     {"0x40 <= 0xXX <= 0x74\n", "0x40 <= 0xYY <= 0x74\n", "0xXX <= 0xYY\n"},
     0},
    {"READ SINGLE option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx  -RS 0xXX \n",
     {"Read single byte - 0xXX: Byte Address [hex] \n", " 0xXX: Byte Address [hex]\n",
      "- Note: A dump file %s shall be created \n", "under your user application data roaming folder.\n",
      "EXAMPLE: C:\\Users\\YourUserName\\AppData\\Roaming\\%s\n"},
     {"0x40 <= 0xXX <= 0x74\n"},
     0},
    {"READ MULTIPLE option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx  -RM 0xXX 0xYY \n",
     {"Read multiple and contiguous bytes [hex] \n",
      " 0xXX Byte Start Address and 0xYY Byte Stop Address [hex] \n",
      "- Note: A dump file %s shall be created \n", "under your user application data roaming folder.\n",
      "  EXAMPLE: C:\\Users\\YourUserName\\AppData\\Roaming\\%s\n"},
     {"0x40 <= 0xXX <= 0x7F\n", "0x40 <= 0xYY <= 0x7F\n", "0xXX <= 0xYY\n"},
     0},
    {"CONFIGURE MULTIPLE option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx  -CM 0xX0X0 0xY0Y0 0xX1X1 0xY1Y1 0xX2X2 0xY2Y2 ... \n",
     {"Configure multiple bytes \n", " 0xXiXi Byte Address and 0xYiYi Byte Data [hex] \n",
      " - Note: In this mode, there is no protection to write \n",
      "any value that might be inconsistent or leading to \n", "severe issues \n"},
     {"0x40 <= 0xXiXi <= 0x74\n"},
     0},
    {"WRITE MULTIPLE REGISTER option \n",
     "DOMAIN: REGISTER \n",
     "  KORV47xx  -WMR 0xX0X0 0xY0Y0 0xX1X1 0xY1Y1 0xX2X2 0xY2Y2 ... \n",
     {"Configure multiple registers \n", " 0xXiXi Byte Address and 0xYiYi Byte Data [hex] \n",
      " - Note: In this mode, the user must explicitly \n", " write the protection keys to \n",
      " EEPROM cannot be written with this command \n"},
     {"0x00 <= 0xXiXi <= 0x38\n"},
     0},
    {"READ MULTIPLE REGISTER option \n",
     "DOMAIN: REGISTER \n",
     "  KORV47xx  -RMR 0xXX 0xYY \n",
     {"Read multiple and contiguous registers [hex] \n",
      " 0xXX Byte Start Address and 0xYY Byte Stop Address [hex] \n",
      "- Note: A dump file %s shall be created \n", "under your user application data roaming folder.\n",
      "  EXAMPLE: C:\\Users\\YourUserName\\AppData\\Roaming\\%s\n"},
     {"0x00 <= 0xXX <= 0x23\n", "0x00 <= 0xYY <= 0x23\n", "0xXX <= 0xYY\n"},
     0},
    // Underlined like the WRITE MULTIPLE REGISTER section.
    {"SOFT RESET option \n",
     "DOMAIN: REGISTER \n",
     "  KORV47xx  -SR ... \n",
     {"Send a Software Reset \n", " - Note: Force a reboot \n"},
     {"No\n"},
     30},
};

const Section debugSections[] = {
    {"Debug HELP option \n", nullptr, "KORV47xx -DBG_H\n", {"Display debug command line usage\n"}, {}, 0},
    {"DEBUG READ MULTIPLE option \n",
     nullptr,
     "KORV47xx  -DBG_RM 0xXX 0xYY \n",
     {"Read multiple and contiguous bytes [hex] \n", "Support regs and EEprom address \n",
      "0xXX Byte Start Address and 0xYY Byte Stop Address [hex] \n",
      "- Note: A dump file %s shall be created \n", "under your user application data roaming folder.\n",
      "EXAMPLE: C:\\Users\\YourUserName\\AppData\\Roaming\\%s\n"},
     {"0x00 <= 0xXX <= 0x7F\n", "0x00 <= 0xYY <= 0x7F\n", "0xXX <= 0xYY\n"},
     0},
    {"DEBUG CONFIGURE MULTIPLE option \n",
     nullptr,
     "KORV47xx  -DBG_CM 0xAA 0xBB 0xCC ... \n",
     {"Configure multiple bytes \n", "0xAA 1st Byte - 0xBB 2nd Byte etc ... [hex] \n"},
     {"Support all regs and e2prom access !\n", "Keys for regs and e2prom are automatically managed !\n",
      "If test mode is required use -DBG_CMR instead\n"},
     0},
    {"DEBUG CONFIGURE MULTIPLE REGS WITHIN A SINGLE TRANSACTION option \n",
     nullptr,
     "KORV47xx  -DBG_CMR 0xAA 0xBB 0xCC ... \n",
     {"Configure multiple regs in the same I2C transaction \n",
      "0xAA 1st Byte - 0xBB 2nd Byte - etc ... [hex] \n"},
     {"Support only regs access !\n", "Key for regs is automatically managed !\n",
      "This commannd is required to set test mode \n",
      // Test-mode key register, the test-mode key, the test-mode register and a mode value.
      "EXAMPLE: KORV47xx  -DBG_CMR 0x31 0xC6 0x24 0x02 \n"},
     0},
    {"DEBUG FORCE DEFAULT CONFIG option \n",
     nullptr,
     "KORV47xx  -DBG_FDC \n",
     {"Force to the default value the EEProm content \n"},
     {"Suppose slave address is 0x77 !\n", "After such config the device is not trimmed !\n"},
     0},
};

void PrintUnderline(const Section& section) {
    size_t length = section.underline != 0 ? section.underline : std::strlen(section.title) - 2;
    for (size_t i = 0; i < length; ++i) {
        std::putchar('=');
    }
    std::putchar('\n');
}

void PrintSectionBody(const Section& section) {
    Put("COMMAND LINE: \n");
    Put(section.commandLine);
    Put("COMMENTS:\n");
    PutAll(section.comments);
    if (section.conditions.size() != 0) {
        Put("CONDITIONS:\n");
        PutAll(section.conditions);
    }
}

// The sections of a screen, each after a rule line, and the closing rule.
template <size_t N> void PrintRuledSections(const Section (&sections)[N]) {
    for (const Section& section : sections) {
        Put(ruleLine);
        Put(section.title);
        PrintUnderline(section);
        if (section.domain != nullptr) {
            Put(section.domain);
        }
        PrintSectionBody(section);
    }
    PutAll({ruleLine, "\n"});
}

} // namespace

void PrintUsage() {
    PutAll({"\n", ruleLine, ruleLine, "                KORV47XX Configuration Tool Utility        \n",
            "                               ===== \n", "                 COMMAND USAGE FORMAT AND EXAMPLES\n",
            ruleLine, ruleLine});
    PutAll({"USAGE:                                              \n",
            "  KORV47xx  <Options> <Filename> <Parameters>          \n",
            "GENERAL:\n",
            "- Command lines is not case sensitive.\n",
            "- Values are hexadecimal values [hex]:  0xXX.\n",
            "- KORV47xx_PATH environement variable is available.\n",
            "  It defines your KORV47xx installation path folder\n",
            "  %%KORV47xx_PATH%% can be used for your scripts or command\n",
            "  lines.\n",
            "    Example: %%KORV47xx_PATH%%\\KORV47xx - DF\n",
            "  Use \"%%KORV47xx_PATH%%\" if your installation folder\n",
            "  contains blank spaces.\n",
            "  This variable is removed during uninstallation.\n",
            "- Relative path: Not supported\n",
            "- All commands taking CFG file as parameter support full paths.\n",
            "- Use \"\" if your CFG path contains some blank spaces.\n",
            "    Example:\n",
            "    Same location: KORV47xx -CF MyFile.cfg\n",
            "    Absolute path: KORV47xx -CF D:\\MyFolder\\MyFile.cfg\n",
            "    Absolute path: KORV47xx -CF \"D:\\My Folder\\MyFile.cfg\"\n"});
    PrintRuledSections(mainSections);
}

void PrintDebugUsage() {
    PutAll({"\n", "       KORV47XX Debug Tool utility                \n", "\n", "\n",
            "Command usage format and examples:\n", "\n",
            "USAGE                                               \n",
            "KORV47xx  <Options> <Parameters>          \n", "\n", "GENERAL \n",
            "COMMAND LINE: is not case sensitive.\n", "- Values are hexadecimal values [hex]:  0xXX.\n"});
    for (const Section& section : debugSections) {
        Put("\n");
        Put(section.title);
        PrintSectionBody(section);
    }
    Put("\n");
}

int HandleHelp(const CommandLine&, BridgeLibrary&, RunRecord&) {
    PrintUsage();
    std::printf("\n");
    return 1;
}

int HandleDebugHelp(const CommandLine&, BridgeLibrary&, RunRecord&) {
    std::printf("\n");
    std::printf("- Help requested:\n");
    std::printf("\n");
    PrintDebugUsage();
    std::printf("\n");
    return 1;
}

namespace {

const Section productionSections[] = {
    {"VERIFY FULL option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx -VF MyFile.cfg\n",
     {"Compare the EEPROM with the file MyFile.cfg, writing nothing\n",
      "One line per differing byte: address, file value, device value,\n",
      "then their number, then the Hardware CRC against the Software\n", "CRC of the file's addresses\n",
      "Exit status 0 only when the models, every byte and the CRC agree\n"},
     {},
     0},
    {"SAVE FULL option \n",
     "DOMAIN: EEPROM \n",
     "  KORV47xx -SF MyFile.cfg\n",
     {"Save the EEPROM from 0x40 to 0x74 as the new CFG file MyFile.cfg\n",
      "once the Hardware CRC confirms the bytes read\n", "- Note: An existing file is never replaced\n"},
     {},
     0},
    {"PRODUCTION HELP option \n", nullptr, "  KORV47xx -XH\n", {"Display this usage\n"}, {}, 0},
    {"LOG FILE \n",
     nullptr,
     "  set KORV47XX_LOG=D:\\MyFolder\\MyLog.csv\n",
     {"Every run of a command that uses the device appends one line\n",
      "to the file named by KORV47XX_LOG (CSV, a header line first):\n",
      "time_utc,command_line,bridge_serial,chip_model,slave_address,\n",
      "cfg_file,file_crc,chip_crc,exit_status,outcome\n",
      "outcome: ok, mismatch, cancelled, no-bridge, no-chip, refused,\n", "interrupted or error\n",
      "- Note: A log that cannot be written stops the command \n", "before it uses the device.\n"},
     {},
     0},
};

void PrintProductionUsage() {
    PutAll({"\n", ruleLine, ruleLine, "                KORV47XX Configuration Tool Utility        \n",
            "                               ===== \n", "                   PRODUCTION OPTIONS AND LOG FILE\n",
            ruleLine, ruleLine});
    PutAll({"USAGE:\n", "  KORV47xx  <Options> <Filename>\n", "GENERAL:\n",
            "- Options are not case sensitive.\n", "- KORV47xx -H displays the other options.\n",
            "- Exit status 0: done and, where it compares, all equal.\n", "  1: anything else.\n"});
    PrintRuledSections(productionSections);
}

} // namespace

// A script may ask for this screen to learn whether the tool has these options: it ends with 0.
int HandleProductionHelp(const CommandLine&, BridgeLibrary&, RunRecord&) {
    PrintProductionUsage();
    return 0;
}
