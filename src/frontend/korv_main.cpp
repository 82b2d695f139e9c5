#include "frontend/korv_main.h"

#include "common/console.h"
#include "common/version.h"
#include "frontend/command_line.h"
#include "frontend/run_channel.h"
#include "frontend/usage.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/interruptions.h"
#include "records/records.h"
#include "records/run_log.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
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

std::string LowerCase(const char* argument) {
    std::string text = argument;
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The usage screen and 0 for the options every console program understands; -1 when the argument is
// none of them.
int StandardOption(const char* argument) {
    const std::string option = LowerCase(argument);
    if (option == "--help" || option == "-?" || option == "/?") {
        PrintUsage();
        PrintEveryOption();
        return 0;
    }
    return -1;
}

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

RunSettings ReadRunSettings() {
    RunSettings settings;
    settings.bridgeChoice = EnvironmentText(bridgeChoiceVariable);
    settings.i2cAdapter = EnvironmentText(i2cAdapterVariable);
    settings.runLog = EnvironmentText(runLogVariable);
    settings.runLogPath = platform::EnvironmentPath(runLogVariable);
    settings.partSerial = EnvironmentText(partVariable);
    settings.station = EnvironmentText(stationVariable);
    settings.rework = EnvironmentText(reworkVariable) == "1";
    if (settings.station.empty()) {
        settings.station = platform::ComputerName();
    }
    settings.channelPath = platform::EnvironmentPath(channelVariable);
    return settings;
}

namespace {

// The command line run, after the banner, to the record; what the channel's end tells is left in `end`.
int RunCommandLine(int argc, char** argv, const RunLinks& links, const RunSettings& settings,
                   RunChannel& channel, RunEnd& end) {
    RunRecord& record = end.record;
    if (argc < 2) {
        console::SetColour(platform::colourError);
        const std::string usage =
            "Parameter Error: Usage: " + console::Printable(argc > 0 ? argv[0] : "") + " <Parameters>";
        std::printf("%s\n", usage.c_str());
        console::NoteRedLine(usage);
        std::fflush(stdout);
        console::Normal();
        std::fprintf(stderr, "%s --help lists every option\n",
                     console::Printable(argc > 0 ? argv[0] : "").c_str());
        record.outcome = RunOutcome::Refused;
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
        record.outcome = RunOutcome::Refused;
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
    end.cfgFileName = command.cfgFileName;
    end.job = command.row->job != nullptr ? command.row->job : "";
    // A part programmed again on purpose is told apart from its first programming in the records.
    if (settings.rework && end.job == "program") {
        end.job = "rework";
    }
    // The log is opened before the chip is touched: a part nobody could log is not worked on.
    Records records;
    const bool logged = command.row->job != nullptr;
    if (logged && OpenRecords(records, settings) == 0) {
        if (platform::InterruptRequested()) {
            record.outcome = RunOutcome::Interrupted;
            return platform::InterruptedStatus();
        }
        record.outcome = RunOutcome::Refused;
        return 1;
    }
    command.settings = settings;
    command.channel = &channel;
    command.links = &links;
    const int status = command.row->handler(command, *links.used, record);
    // Whatever step noticed it (a question, a transaction), a run that stopped for Ctrl-C says so.
    if (status != 0 && platform::InterruptRequested()) {
        record.outcome = RunOutcome::Interrupted;
    }
    if (!logged) {
        return status;
    }
    const RunFacts facts{platform::UtcTimestamp(), end.commandLine, command.cfgFileName, end.job,
                         platform::LastRedLine(),  status};
    end.timeUtc = facts.timeUtc; // the channel's record is the log's row
    const int finished = FinishRecords(records, facts, record);
    end.store = records.store;
    end.waiting = records.waiting;
    end.countedAt = records.countedAt;
    return finished;
}

} // namespace

int KorvMain(int argc, char** argv, const RunLinks& links, const RunSettings& settings) {
    platform::InitConsole();
    platform::CatchInterruptions();
    // Alone on its line, so that scripts read the version as they read other programs'. Not a run: no
    // channel either.
    if (argc == 2 && LowerCase(argv[1]) == "--version") {
        std::printf("%s\n", toolNameAndVersion);
        return 0;
    }
    PrintBanner();
    // Before anything else the run does: whatever it does next, its caller learns from the channel.
    RunChannel channel;
    if (!OpenRunChannel(channel, settings.channelPath)) {
        return 1;
    }
    RunEnd end;
    end.commandLine = CommandLineText(argc, argv);
    end.partSerial = settings.partSerial;
    end.station = settings.station;
    TellStart(&channel, argc > 1 ? argv[1] : "", end.commandLine, settings.bridgeChoice, settings.partSerial);
    end.status = RunCommandLine(argc, argv, links, settings, channel, end);
    if (end.timeUtc.empty()) {
        end.timeUtc = platform::UtcTimestamp();
    }
    end.reason = platform::LastRedLine();
    TellEnd(&channel, end);
    CloseRunChannel(channel);
    return end.status;
}

int KorvProcessMain(int argc, char** argv, const RunLinks& links, const RunSettings& settings) {
    std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return KorvMain(static_cast<int>(arguments.size()), pointers.data(), links, settings);
}
