#include "platform/interruptions.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <windows.h>

namespace platform {

namespace {

// The signal that asked the run to stop; 0: none. Set on the console's own handler thread.
std::atomic<int> interruptSignal{0};
std::atomic<unsigned> interruptCount{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        NoteInterruption(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        NoteInterruption(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        NoteInterruption(SIGTERM);
        // The system ends the process when this returns, or after its own few seconds: wait here so
        // that the command finishes its write sequence and the process ends from main.
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

// The stop event the console gave this run, if any: a handle value it made us inherit.
HANDLE GivenStopEvent() {
    const char* text = std::getenv(stopEventVariable);
    if (text == nullptr || *text < '1' || *text > '9') {
        return nullptr;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    HANDLE event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    DWORD flags = 0;
    if (*end != '\0' || GetHandleInformation(event, &flags) == 0) {
        return nullptr;
    }
    return event;
}

DWORD WINAPI WatchStopEvent(LPVOID event) {
    if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) {
        NoteInterruption(SIGINT);
    }
    return 0;
}

} // namespace

void CatchInterruptions() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    static std::once_flag watching;
    std::call_once(watching, [] {
        if (HANDLE event = GivenStopEvent(); event != nullptr) {
            const HANDLE thread = CreateThread(nullptr, 64 * 1024, WatchStopEvent, event,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (thread != nullptr) {
                CloseHandle(thread);
            }
        }
    });
}

bool InterruptRequested() {
    return interruptSignal.load() != 0;
}

void NoteInterruption(int signal) {
    interruptSignal.store(signal);
    if (signal != 0) {
        ++interruptCount;
    }
}

unsigned InterruptionCount() {
    return interruptCount.load();
}

int InterruptedStatus() {
    return 1;
}

} // namespace platform
