/*
 * Prints the tool's help screens. Each screen prints its fixed header lines, then walks Commands()
 * and prints, in table order, the help section of every command assigned to that screen. Every
 * text line goes through Put as a printf format whose only argument is the dump file name, so a
 * literal percent sign must be written "%%". The main and production screens precede each section
 * with a rule line and underline its title; the debug screen prints only the title and body.
 * HandleHelp and HandleDebugHelp return 1, and HandleProductionHelp returns 0.
 */
#include "frontend/usage.h"

#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "frontend/read_report.h"

#include "platform/append_files.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

using Lines = std::initializer_list<const char*>;

// Each piece is a printf format: "%%" prints a percent sign, "%s" the dump file name.
void Put(const char* piece) {
    // A piece without "%s" ignores the extra argument.
    std::printf(piece, dumpFileName);
}

void PutAll(Lines pieces) {
    for (const char* piece : pieces) {
        Put(piece);
    }
}

const char* const ruleLine = "===================================================================\n";

void PrintUnderline(const HelpSection& section) {
    // Titles end in a blank and a line end, hence the minus 2. For example, "LOG FILE \n" is 10
    // characters and gets 8 '=' characters, matching "LOG FILE".
    size_t length = section.underline != 0 ? section.underline : std::strlen(section.title) - 2;
    for (size_t i = 0; i < length; ++i) {
        std::putchar('=');
    }
    std::putchar('\n');
}

void PrintSectionBody(const HelpSection& section) {
    // The body is always the command line, then the comments, then the conditions when there are
    // any.
    Put("COMMAND LINE: \n");
    Put(section.commandLine);
    Put("COMMENTS:\n");
    PutAll(section.comments);
    // A section with no conditions prints no CONDITIONS heading.
    if (section.conditions.size() != 0) {
        Put("CONDITIONS:\n");
        PutAll(section.conditions);
    }
}

// A section after a rule line, its title underlined.
void PrintRuledSection(const HelpSection& section) {
    Put(ruleLine);
    Put(section.title);
    PrintUnderline(section);
    // The domain line is optional and sits between the underline and the body.
    if (section.domain != nullptr) {
        Put(section.domain);
    }
    PrintSectionBody(section);
}

// The sections of the screen's commands, in the table's order.
void PrintRuledSections(UsageScreen screen) {
    // A command whose section is on another screen, or on None, is skipped here.
    for (const Command& command : Commands()) {
        if (command.help.screen == screen) {
            PrintRuledSection(command.help);
        }
    }
}

} // namespace

void PrintUsage() {
    // Through Put, "%%KORV47xx_PATH%%" below prints as %KORV47xx_PATH%.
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
    // The main screen's command sections follow the general notes, each under its own rule line.
    PrintRuledSections(UsageScreen::Main);
    PutAll({ruleLine, "\n"});
}

void PrintEveryOption() {
    // The typo hint sends users here: the screen above shows only the operators' commands.
    struct ScreenLine {
        UsageScreen screen;
        const char* label;
    };
    // The None row collects commands that have no help section, so each table row appears under
    // exactly one label.
    const ScreenLine lines[] = {{UsageScreen::Main, "  KORV47xx -H     "},
                                {UsageScreen::Production, "  KORV47xx -XH    "},
                                {UsageScreen::Debug, "  KORV47xx -DBG_H "},
                                {UsageScreen::None, "  on no screen    "}};
    std::printf("EVERY OPTION, by the screen that describes it:\n");
    for (const ScreenLine& line : lines) {
        std::printf("%s", line.label);
        for (const Command& command : Commands()) {
            if (command.help.screen == line.screen) {
                std::printf(" %s", command.option);
            }
        }
        std::printf("\n");
    }
    // These two are printed as fixed text, not taken from Commands().
    std::printf("  --help --version\n\n");
}

void PrintDebugUsage() {
    PutAll({"\n", "       KORV47XX Debug Tool utility                \n", "\n", "\n",
            "Command usage format and examples:\n", "\n",
            "USAGE                                               \n",
            "KORV47xx  <Options> <Parameters>          \n", "\n", "GENERAL \n",
            "COMMAND LINE: is not case sensitive.\n", "- Values are hexadecimal values [hex]:  0xXX.\n"});
    // Debug sections get a blank line and their title but no rule line, no underline and no
    // domain.
    for (const Command& command : Commands()) {
        if (command.help.screen == UsageScreen::Debug) {
            Put("\n");
            Put(command.help.title);
            PrintSectionBody(command.help);
        }
    }
    Put("\n");
}

int HandleHelp(const CommandLine&, I2cLink&, RunRecord&) {
    PrintUsage();
    std::printf("\n");
    // Help exits with 1, as a run that did no work.
    return 1;
}

int HandleDebugHelp(const CommandLine&, I2cLink&, RunRecord&) {
    std::printf("\n");
    std::printf("- Help requested:\n");
    std::printf("\n");
    PrintDebugUsage();
    std::printf("\n");
    return 1;
}

namespace {

// Not a command's: what the per-run log writes, after the production options.
const HelpSection logFileSection{
    UsageScreen::Production,
    "LOG FILE \n",
    nullptr,
    platform::setLogVariableExample,
    {"Every run of a command that uses the device appends one line\n",
     "to the file named by KORV47XX_LOG (CSV, a header line first):\n",
     "time_utc,command_line,bridge_serial,chip_model,slave_address,\n",
     "cfg_file,file_crc,chip_crc,exit_status,outcome,part_serial,\n", "station,job,reason\n",
     "outcome: ok, mismatch, cancelled, no-bridge, no-chip, refused,\n", "interrupted or error\n",
     "part_serial: what KORV47XX_PART says (the part's serial)\n",
     "station: what KORV47XX_STATION says, else the computer's name\n",
     "job: program, verify, ...; reason: a failed run's red line\n",
     "A postgresql:// URI as KORV47XX_LOG: one row per run in the\n",
     "table korv47xx_runs of that database; while it is out of\n",
     "reach, the rows wait on this computer for the next run.\n",
     "- Note: A log that cannot be written stops the command \n", "before it uses the device.\n"}};

// The log file section is printed after the production commands' sections, in the same ruled form.
void PrintProductionUsage() {
    PutAll({"\n", ruleLine, ruleLine, "                KORV47XX Configuration Tool Utility        \n",
            "                               ===== \n", "                   PRODUCTION OPTIONS AND LOG FILE\n",
            ruleLine, ruleLine});
    PutAll({"USAGE:\n", "  KORV47xx  <Options> <Filename>\n", "GENERAL:\n",
            "- Options are not case sensitive.\n", "- KORV47xx -H displays the other options.\n",
            "- Exit status 0: done and, where it compares, all equal.\n", "  1: anything else.\n"});
    PrintRuledSections(UsageScreen::Production);
    PrintRuledSection(logFileSection);
    PutAll({ruleLine, "\n"});
}

} // namespace

// A script may ask for this screen to learn whether the tool has these options: it ends with 0.
int HandleProductionHelp(const CommandLine&, I2cLink&, RunRecord&) {
    // Ends with 0, unlike -H and -DBG_H, so a script can use it as a probe.
    PrintProductionUsage();
    return 0;
}
