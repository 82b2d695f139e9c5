// korv47xx-station: serves one page on this computer that shows every board of a production station
// and runs the tool on them.
#include "common/console.h"
#include "common/run_settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/interruptions.h"
#include "platform/locks.h"
#include "platform/station/browser.h"
#include "platform/station/child_processes.h"
#include "platform/station/private_files.h"
#include "station/api.h"
#include "station/part_log.h"
#include "station/station.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Serve takes the port by reference, and SayWhere prints the value it holds afterwards rather than
// this default, so with --port 0 the printed port is whatever Serve left in it.
constexpr int defaultPort = 4770;
// Kept directly in the per-user data folder, not in the private one, and held from TakeConsoleLock
// until Release, so a second console stops before it makes a work folder or a credential.
constexpr const char* lockName = "korv47xx-station.lock";
// The console's own folder in the per-user data folder (0700): its address, its credential for a line's
// automation and the start file the browser is opened on, each 0600.
constexpr const char* privateName = "korv47xx-station";
constexpr const char* addressName = "korv47xx-station.address";
constexpr const char* tokenName = "korv47xx-station.token";
// Its path goes into access.startFile in MakeCredential; when serving fails after the page's
// address is known, Serve reports it as a start file that could not be written.
constexpr const char* startName = "korv47xx-station-start.html";
// The longest a database that does not answer holds the console's start.
constexpr auto databaseWait = std::chrono::seconds(3);

// Printed to stdout both for --help (exit 0) and after any option ParseOptions refuses (exit 1).
const char* const usageText =
    "Usage: korv47xx-station [--golden DIR] [--port N] [--sim] [--no-browser] [--listen ADDRESS]\n"
    "                        [--log FILE] [--time-limit SECONDS] [--no-serials]\n"
    "Serves the station's page on this computer (127.0.0.1 and [::1]) and runs the tool on every board.\n"
    "  --golden DIR        the folder of golden CFG files (default: korv47xx-golden in the per-user\n"
    "                      data folder, made when missing)\n"
    "  --port N            the port (default 4770; 0: any free one)\n"
    "  --sim               run korv47xx-sim on the boards KORV47XX_SIM_BOARD lists\n"
    "  --no-browser        do not open the page in the default browser\n"
    "  --listen ADDRESS    also serve other computers on this address\n"
    "  --log FILE          the per-part log file of the runs (default: KORV47XX_LOG as given, a\n"
    "                      file or a postgresql:// address, else korv47xx-station-parts.csv in\n"
    "                      the per-user data folder)\n"
    "  --time-limit S      a run still going after S seconds is stopped and fails (default 60)\n"
    "  --no-serials        a line without part serials: runs start without a scanned part\n"
    "Ctrl-C ends it, after ending the runs it started.\n";

// The defaults match the usage text. --help and --version only set flags, so the whole command
// line is still parsed and an unknown option after them still fails.
struct Options {
    std::string golden;
    int port = defaultPort;
    bool sim = false;
    bool browser = true;
    std::string listen;
    std::string log;
    int timeLimit = 60;
    bool serials = true;
    bool help = false;
    bool version = false;
};

// The range is checked on the long before narrowing, so the cast cannot overflow. strtol skips
// leading blanks but end must land on the terminator: " 4770" gives 4770, while "4770 ", "80x" and
// "" are refused.
bool ParseNumber(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number < low || number > high) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// Index 0 is the program's name. An option that needs a value but is last falls through to the
// unknown-option message. A value is taken whatever it looks like, so "--golden --sim" makes
// "--sim" the golden folder. Repeated options keep the last value.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (option == "--sim") {
            options.sim = true;
        } else if (option == "--no-serials") {
            options.serials = false;
        } else if (option == "--no-browser") {
            options.browser = false;
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--golden" && hasValue) {
            options.golden = arguments[++i];
        } else if (option == "--listen" && hasValue) {
            options.listen = arguments[++i];
        } else if (option == "--log" && hasValue) {
            options.log = arguments[++i];
        } else if (option == "--port" && hasValue) {
            // After ++i, arguments[i] in the message below is the refused value, not the option.
            if (!ParseNumber(arguments[++i], 0, 65535, options.port)) {
                console::Red("--port takes a number from 0 to 65535, not %s\n",
                             console::Printable(arguments[i]).c_str());
                return false;
            }
        } else if (option == "--time-limit" && hasValue) {
            if (!ParseNumber(arguments[++i], 1, 86400, options.timeLimit)) {
                console::Red("--time-limit takes seconds from 1 to 86400, not %s\n",
                             console::Printable(arguments[i]).c_str());
                return false;
            }
        } else {
            console::Red("Unknown option or missing value: %s\n", console::Printable(option).c_str());
            return false;
        }
    }
    return true;
}

// A folder of our own for the runs' copies of the golden files: new, so nobody else's.
std::filesystem::path MakeWorkFolder() {
    // On failure base is left empty and failure is set, so the loop below never runs and the empty
    // path returned tells MakeSettings to stop.
    std::error_code failure;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failure);
    // create_directory returns false without an error when the name already exists, so a name
    // collision only costs one of the ten attempts; any real error sets failure and ends the loop.
    for (int attempt = 0; attempt < 10 && !failure; ++attempt) {
        const std::string name = station::RandomHex(8);
        // An empty random name gives up at once rather than making a folder with a fixed name.
        if (name.empty()) {
            return {};
        }
        const std::filesystem::path folder = base / ("korv47xx-station-" + name);
        if (std::filesystem::create_directory(folder, failure)) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, failure);
            return folder;
        }
    }
    return {};
}

// KORV47XX_LOG of the runs: a database's address as given; a file as a whole path, since each run
// works in a folder of its own.
std::string LogSetting(const Options& options, const std::filesystem::path& data) {
    // Precedence: --log, then the KORV47XX_LOG environment variable, then a CSV file in the
    // per-user data folder.
    std::filesystem::path log = options.log.empty() ? platform::EnvironmentPath("KORV47XX_LOG")
                                                    : platform::NarrowPath(options.log.c_str());
    if (log.empty()) {
        log = data / "korv47xx-station-parts.csv";
    }
    // The path's UTF-8 bytes are copied one by one into a std::string, so non-ASCII names reach
    // the runs unchanged.
    const std::u8string given = log.u8string();
    if (station::IsDatabaseUriText(std::string(given.begin(), given.end()))) {
        return std::string(given.begin(), given.end());
    }
    std::error_code failure;
    const std::u8string whole = std::filesystem::absolute(log, failure).u8string();
    return std::string(whole.begin(), whole.end());
}

// This computer's station as the runs name it in their records.
std::string StationName() {
    // stationVariable set to a non-empty value names the station. When it is unset or empty, the
    // computer's name is used, and with it the database query in TakeRecordedRuns reads this
    // station's rows.
    const char* given = std::getenv(stationVariable);
    return given != nullptr && given[0] != '\0' ? given : platform::ComputerName();
}

// What the console knows of earlier runs after a restart: the results table's last runs and, for
// duplicates, the parts recorded as programmed. From the log file's end, or this station's last rows
// of the line's database; read before serving, so never under the station's lock.
void TakeRecordedRuns(station::Station& station) {
    // For duplicates, as far back as is read: the log's end (thousands of runs), or the database's
    // bounded query.
    constexpr size_t runsRead = 1000000;
    // Stays empty when the database cannot be read. Then both programmed and the results table
    // start empty, and the console still serves.
    std::vector<station::LoggedRun> runs;
    const std::string& log = station.settings.log;
    if (!station::IsDatabaseUriText(log)) {
        runs = station::LastLoggedRuns(platform::NarrowPath(log.c_str()), runsRead);
    } else if (std::string why;
               !station::LastDatabaseRuns(log, StationName(), runsRead, databaseWait, runs, why)) {
        std::printf("The last runs of this station could not be read from %s (%s): the results table starts "
                    "empty\n",
                    console::Printable(station::ShownLog(log)).c_str(), why.c_str());
    }
    for (const station::LoggedRun& run : runs) {
        // Only passed program or rework jobs with a part serial count as programmed; a passed
        // verify or a failed program leaves the part free to program without rework.
        if (run.exitStatus == 0 && !run.part.empty() && (run.job == "program" || run.job == "rework")) {
            station.programmed.insert(run.part);
        }
    }
    // Only the last resultsKept runs are shown. For example, with 120 runs read, first is 70, so
    // runs 70 to 119 are taken.
    const size_t first = runs.size() > station::resultsKept ? runs.size() - station::resultsKept : 0;
    for (size_t i = first; i < runs.size(); ++i) {
        station::Result result;
        result.time = runs[i].time;
        result.board = runs[i].bridge;
        result.part = runs[i].part;
        result.passed = runs[i].exitStatus == 0;
        result.outcome = runs[i].outcome;
        result.job = runs[i].job;
        // push_front puts each later element of runs before the earlier ones, so the last element
        // read ends up first. Stopped, why and advice keep their defaults, and the passed and
        // failed counters are not touched.
        station.results.push_front(result);
    }
}

// The address the first console wrote, for a second one to show.
std::string ReadAddressFile(const std::filesystem::path& path) {
    // A missing or unreadable file gives an empty address, and TakeConsoleLock then prints its
    // message without the ": " part.
    FILE* file = platform::OpenRegularFile(path);
    if (file == nullptr) {
        return {};
    }
    char line[512] = {};
    // Reads at most 511 characters of the first line; the trailing CR and LF are then stripped, so
    // a file written with CRLF endings reads the same.
    const char* got = std::fgets(line, sizeof line, file);
    std::fclose(file);
    std::string address = got != nullptr ? line : "";
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) {
        address.pop_back();
    }
    return address;
}

// What the console holds while it runs, given back at its end or at a failed start.
struct Holding {
    // Release undoes only what has been filled in: an empty work path and an empty files list are
    // skipped.
    platform::FileLock lock = platform::noFileLock;
    std::filesystem::path work;     // the runs' temporary folder
    std::filesystem::path own;      // the console's own folder
    std::vector<const char*> files; // files of its own folder that go with it
};

// Errors are collected in failure and ignored, so a file already gone never stops the lock from
// being given back last.
void Release(const Holding& holding) {
    std::error_code failure;
    for (const char* name : holding.files) {
        std::filesystem::remove(holding.own / name, failure);
    }
    if (!holding.work.empty()) {
        std::filesystem::remove_all(holding.work, failure);
    }
    platform::UnlockFile(holding.lock);
}

// One console per user and computer: a second one shows where the first one is.
bool TakeConsoleLock(const std::filesystem::path& data, Holding& holding) {
    std::string unopened;
    holding.lock = platform::TryLockFile(data / lockName, unopened);
    // An empty message together with no lock means the file opened but another console holds it; a
    // message means the file itself could not be opened.
    if (holding.lock == platform::noFileLock && !unopened.empty()) {
        console::Red("Can't open the lock file %s: %s\n", console::PrintablePath(data / lockName).c_str(),
                     console::Printable(unopened).c_str());
        return false;
    }
    if (holding.lock == platform::noFileLock) {
        const std::string address = ReadAddressFile(data / privateName / addressName);
        console::Red("KORV47xx Station is already running on this computer%s%s\n",
                     address.empty() ? "" : ": ", console::Printable(address).c_str());
        return false;
    }
    return true;
}

// The golden folder, the log, the time limit and the runs' temporary folder.
bool MakeSettings(const Options& options, const std::filesystem::path& data, station::Settings& settings,
                  Holding& holding) {
    // The tool, or the simulator with --sim, is looked for beside this program, not on the PATH.
    settings.tool =
        platform::ProgramFolder() / (options.sim ? platform::simProgramName : platform::toolProgramName);
    std::error_code failure;
    // Only the default folder is made when missing; a folder given with --golden must already
    // exist, or the directory check below refuses it. An error from create_directories is caught
    // by that same check.
    if (options.golden.empty()) {
        settings.golden = data / "korv47xx-golden";
        std::filesystem::create_directories(settings.golden, failure);
    } else {
        settings.golden = std::filesystem::absolute(platform::NarrowPath(options.golden.c_str()), failure);
    }
    if (!std::filesystem::is_directory(settings.golden, failure)) {
        console::Red("The golden folder %s is no folder\n", console::PrintablePath(settings.golden).c_str());
        return false;
    }
    settings.log = LogSetting(options, data);
    settings.timeLimitSeconds = options.timeLimit;
    // Made last, after every check that can fail, and recorded in holding only on success, so an
    // earlier failure leaves nothing for Release to remove.
    settings.work = MakeWorkFolder();
    if (settings.work.empty()) {
        console::Red("Can't make a folder of our own in the temporary folder\n");
        return false;
    }
    holding.work = settings.work;
    settings.serials = options.serials;
    return true;
}

// Nothing that carries the credential is ever on a command line or readable by anyone else: it is in
// files of the console's own folder, which only this user can enter.
bool MakeCredential(const std::filesystem::path& own, station::Access& access) {
    std::string refused;
    if (!platform::MakePrivateFolder(own, refused)) {
        console::Red("Can't have the console's own folder %s: %s\n", console::PrintablePath(own).c_str(),
                     console::Printable(refused).c_str());
        return false;
    }
    // An empty token means no random text was had; that, like a failed write, ends the start.
    access.token = station::RandomHex(16);
    access.startFile = own / startName;
    if (access.token.empty() || !platform::WritePrivateFile(own / tokenName, access.token + "\n")) {
        console::Red("Can't make the page's credential in %s\n",
                     console::PrintablePath(own / tokenName).c_str());
        return false;
    }
    return true;
}

std::vector<std::string> ServedAddresses(const Options& options) {
    // The loopback addresses are always served, and --listen only adds to them, last, which
    // SayWhere relies on through addresses.back().
    std::vector<std::string> addresses{"127.0.0.1", "[::1]"};
    if (!options.listen.empty()) {
        addresses.push_back(options.listen.find(':') != std::string::npos && options.listen.front() != '['
                                ? "[" + options.listen + "]"
                                : options.listen);
    }
    return addresses;
}

station::Servers* Serve(station::Station& station, station::Access& access,
                        const std::vector<std::string>& addresses, int& port) {
    std::string where;
    station::Servers* servers = station::StartServing(station, access, addresses, port, where);
    // A page address that is already set tells a served page whose start file failed apart from an
    // address or port that could not be bound.
    if (servers == nullptr && !access.pageAddress.empty()) {
        console::Red("Can't write the start file %s\n", console::PrintablePath(access.startFile).c_str());
    } else if (servers == nullptr) {
        console::Red("Can't serve the page on %s port %d: it is in use or not this computer's "
                     "(--port chooses another)\n",
                     console::Printable(where).c_str(), port);
    }
    return servers;
}

void SayWhere(const Options& options, const station::Settings& settings, const station::Access& access,
              const std::vector<std::string>& addresses, int port) {
    // Called only after serving and the first scans, so the address and port it prints are the
    // ones in use.
    std::printf("KORV47xx Station %s, %s on %s\n", KORV_VERSION,
                options.sim ? "simulated boards" : "the tool",
                console::PrintablePath(settings.golden).c_str());
    std::printf("The runs' records: %s\n", console::Printable(station::ShownLog(settings.log)).c_str());
    std::printf("The station's page: %s, opened from the start file %s\n", access.pageAddress.c_str(),
                console::PrintablePath(access.startFile).c_str());
    std::printf("A line's automation reads the credential from %s\n",
                console::PrintablePath(settings.own / tokenName).c_str());
    if (!options.listen.empty()) {
        console::Red("Other computers are served too: http://%s:%d/ - whoever has the credential can program "
                     "the boards\n",
                     console::Printable(addresses.back()).c_str(), port);
    }
    std::printf("Ctrl-C ends the station.\n");
    // Flushed so the address reaches a pipe or a log at once, before the console waits for Ctrl-C.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Interruptions are caught before anything is made, so Ctrl-C during the start is held for the
    // loop below rather than killing the process with files and the lock left behind.
    platform::InitConsole();
    platform::CatchInterruptions();
    console::Normal();
    Options options;
    if (!ParseOptions(platform::CommandLineArguments(argc, argv), options)) {
        std::fputs(usageText, stdout);
        return 1;
    }
    // Help and version return before the lock is taken, so they also work while another console is
    // running.
    if (options.help || options.version) {
        std::printf("KORV47xx Station %s\n", KORV_VERSION);
        if (options.help) {
            std::fputs(usageText, stdout);
        }
        return 0;
    }

    const std::filesystem::path data = platform::UserDataFolder();
    Holding holding;
    if (!TakeConsoleLock(data, holding)) {
        return 1;
    }
    station::Station station;
    station::Settings& settings = station.settings;
    if (!MakeSettings(options, data, settings, holding)) {
        Release(holding);
        return 1;
    }
    // Read with settings.log already set and before any thread or server exists, so it can fill
    // programmed and results without the lock.
    TakeRecordedRuns(station);
    // Set before LoadGoldenChoice, which reads the kept choice from this folder.
    settings.own = data / privateName;
    holding.own = settings.own;
    station::Access access;
    if (!MakeCredential(settings.own, access)) {
        Release(holding);
        return 1;
    }
    station::LoadGoldenChoice(station);
    const std::vector<std::string> addresses = ServedAddresses(options);
    int port = options.port;
    station::Servers* servers = Serve(station, access, addresses, port);
    // Listed even when serving failed, so Release removes a token or start file left from this
    // start.
    holding.files = {tokenName, startName};
    if (servers == nullptr) {
        Release(holding);
        return 1;
    }
    // Before the first scans: a scan that hangs is ended at its deadline.
    std::thread limits(station::WatchLimits, std::ref(station));
    station::ScanBoards(station);
    station::ScanGolden(station);
    // Written only now, once the page answers, so a second console never shows the address of one
    // still starting.
    platform::WritePrivateFile(settings.own / addressName, access.pageAddress + "\n");
    holding.files.push_back(addressName);
    SayWhere(options, settings, access, addresses, port);
    if (options.browser && !platform::OpenInBrowser(access.startFile)) {
        std::printf("Open the start file in a browser.\n");
    }

    std::thread housekeeping(station::Housekeeping, std::ref(station));
    // Polls every 200 ms; this thread does nothing else while the housekeeping and the watch run.
    while (!platform::InterruptRequested()) {
        platform::SleepMs(200);
    }
    std::printf("Ending the runs and the station...\n");
    // CloseStation ends the housekeeping and the runs, and WatchLimits runs until the station
    // closes, so both joins below can return. Serving stops only after the runs have ended, and
    // the lock is given back last.
    station::CloseStation(station);
    housekeeping.join();
    limits.join();
    station::StopServing(servers);
    Release(holding);
    std::printf("Bye\n");
    return 0;
}
