#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The terminal that shows our colours: stdout if it is one, else stderr; -1 when neither is.
int consoleOut = -1;
// A colour went to the terminal: the run must end with the terminal's colour reset.
bool colourWritten = false;
bool restoreRegistered = false;
// The red lines go to a pipe that a station reads (redMarksVariable).
bool redMarks = false;
// The last red line, for the run's reason.
std::string lastRedLine;

bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    return consoleOut >= 0 && (redMarks || noColour == nullptr || noColour[0] == '\0');
}

void WriteToConsole(const char* text) {
    // Flush first so the escape lands between the texts it belongs to.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* stream = consoleOut == 1 ? stdout : stderr;
    std::fputs(text, stream);
    std::fflush(stream);
}

} // namespace

void InitConsole() {
    PrepareStandardStreams();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    consoleOut = isatty(1) ? 1 : (isatty(2) ? 2 : -1);
    const char* marks = std::getenv(redMarksVariable);
    redMarks = consoleOut < 0 && marks != nullptr && std::strcmp(marks, "1") == 0;
    if (redMarks) {
        consoleOut = 1;
    }
    if (!restoreRegistered) {
        restoreRegistered = std::atexit(RestoreConsole) == 0;
    }
}

void PrepareStandardStreams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower ones are open by now, so open gives this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened > descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void RestoreConsole() {
    if (!colourWritten) {
        return;
    }
    WriteToConsole("\033[0m");
    colourWritten = false;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void SetTextColour(int attribute) {
    if (!ColourWanted()) {
        return;
    }
    WriteToConsole(attribute == colourError ? "\033[91m" : "\033[96m");
    colourWritten = true;
}

void KeepRedLine(const std::string& line) {
    lastRedLine = line;
}

std::string LastRedLine() {
    return lastRedLine;
}

void SetConsoleTitleText(const wchar_t* title) {
    if (!ColourWanted()) {
        return;
    }
    std::string text = "\033]0;";
    for (const wchar_t* c = title; *c != L'\0'; ++c) {
        text += static_cast<char>(*c < 0x80 ? *c : '?');
    }
    text += "\007";
    WriteToConsole(text.c_str());
}

} // namespace platform
