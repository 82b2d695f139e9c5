// The usage screens, composed from the help sections of the command table's rows.
#pragma once

#include <cstddef>
#include <initializer_list>

// The screen a command's help section is printed on; None: the command has no section.
enum class UsageScreen { None, Main, Debug, Production };

// A command's section of its usage screen. Each line is a printf format: "%%" prints a percent sign,
// "%s" the dump file name.
struct HelpSection {
    UsageScreen screen = UsageScreen::None;
    const char* title = nullptr;
    const char* domain = nullptr; // null: none; the debug screen prints none
    const char* commandLine = nullptr;
    std::initializer_list<const char*> comments = {};
    std::initializer_list<const char*> conditions = {}; // empty: no conditions part
    size_t underline = 0; // 0: as long as the title without its final blank; the debug screen prints none
};

void PrintUsage();
// Every option, by the screen that shows it; for --help, whose screen is -H's.
void PrintEveryOption();
void PrintDebugUsage();
