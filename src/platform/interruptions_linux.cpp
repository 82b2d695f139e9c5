#include "platform/interruptions.h"

#include <csignal>
#include <initializer_list>

namespace platform {

namespace {

// The signal that asked the run to stop; 0: none. Written by the signal handler.
volatile std::sig_atomic_t interruptSignal = 0;
volatile std::sig_atomic_t interruptCount = 0;

void OnInterruptSignal(int signal) {
    NoteInterruption(signal);
}

} // namespace

void CatchInterruptions() {
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a read waiting for an answer ends
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
}

bool InterruptRequested() {
    return interruptSignal != 0;
}

void NoteInterruption(int signal) {
    interruptSignal = signal;
    if (signal != 0) {
        interruptCount = interruptCount + 1;
    }
}

unsigned InterruptionCount() {
    return static_cast<unsigned>(interruptCount);
}

int InterruptedStatus() {
    return 128 + interruptSignal;
}

} // namespace platform
