#include "frontend/korv_main.h"

#include "common/console.h"
#include "common/version.h"
#include "frontend/command_line.h"
#include "frontend/run_log.h"
#include "frontend/usage.h"
#include "platform/platform.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const bannerRule = "===================================================================\n";

void PrintBanner() {
    console::Normal();
    std::printf("%s%s", bannerRule, bannerRule);
    std::printf("=                     NORVANE SEMICONDUCTOR SA                    =\n");
    std::printf("=               KORV47XX Configuration Tool Utility               =\n");
    std::printf("=                 Version %s                 =\n", toolVersion);
    std::printf("%s%s", bannerRule, bannerRule);
    console::Normal();
    platform::SetConsoleTitleText(L" KORV47xx CONFIGURATOR TOOL");
}

int InvalidCommand() {
    console::SetColour(platform::colourError);
    std::printf("The arguments of this command are not allowed\n ");
    std::printf("Please check your command !\n");
    std::printf("\n");
    std::fputs(" Do you want to see the command usage (1 = Yes / 0 = No) ? \n", stderr);
    console::Normal();
    // The screen is shown, but nothing the command line asked for was done: never a success.
    if (console::ReadAnswer() == '1') {
        PrintUsage();
    }
    return 1;
}

// The options every console program understands: the usage screen, or the name and version, and 0.
// -1 when the argument is none of them.
int StandardOption(const char* argument) {
    std::string option = argument;
    for (char& c : option) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (option == "--help" || option == "-?" || option == "/?") {
        PrintUsage();
        PrintEveryOption();
        return 0;
    }
    if (option == "--version") {
        std::printf("%s\n", toolNameAndVersion);
        return 0;
    }
    return -1;
}

} // namespace

int KorvMain(int argc, char** argv, BridgeLibrary& bridge) {
    platform::InitConsole();
    platform::CatchInterruptions();
    PrintBanner();
    if (argc < 2) {
        console::SetColour(platform::colourError);
        std::printf("Parameter Error: Usage: %s <Parameters>\n",
                    console::Printable(argc > 0 ? argv[0] : "").c_str());
        std::fflush(stdout);
        console::Normal();
        std::fprintf(stderr, "%s --help lists every option\n",
                     console::Printable(argc > 0 ? argv[0] : "").c_str());
        return 1;
    }
    if (argc == 2) {
        const int standard = StandardOption(argv[1]);
        if (standard >= 0) {
            return standard;
        }
    }
    CommandLine command;
    const ParseResult parsed = ParseCommandLine(argc, argv, command);
    // What is wrong, named before the screen or the question (standard output stays as it was).
    if (parsed != ParseResult::Dispatch) {
        console::RedErr("%s\n", command.refusal.c_str());
    }
    switch (parsed) {
    case ParseResult::TooManyArguments:
        PrintUsage();
        return 1;
    case ParseResult::Invalid:
        return InvalidCommand();
    case ParseResult::Dispatch:
        break;
    }
    // The log is opened before the chip is touched: a part nobody could log is not worked on.
    RunLog log;
    const bool logged = command.row->usesBridge;
    if (logged && OpenRunLog(log) == 0) {
        return 1;
    }
    RunRecord record;
    const int status = command.row->handler(command, bridge, record);
    // Whatever step noticed it (a question, a transaction), a run that stopped for Ctrl-C says so.
    if (status != 0 && platform::InterruptRequested()) {
        record.outcome = RunOutcome::Interrupted;
    }
    return logged ? FinishRunLog(log, CommandLineText(argc, argv), command.cfgFileName, record, status)
                  : status;
}

int KorvProcessMain(int argc, char** argv, BridgeLibrary& bridge) {
    std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return KorvMain(static_cast<int>(arguments.size()), pointers.data(), bridge);
}
