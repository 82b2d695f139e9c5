// A child the station asks to stop ends through its own interruption path, as at a Ctrl-C: Linux by
// SIGINT to its group, Windows by its stop event (Ctrl-Break reaches no run started from a pipe, nor
// any under wine). The child is this program again, running the one test below.
#include "platform/clock.h"
#include "platform/interruptions.h"
#include "platform/station/child_processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* childVariable = "KORV_UNIT_STOP_CHILD";
constexpr const char* childTest = "ChildStopTest.ChildWaitsToBeStopped";
#ifdef _WIN32
constexpr const char* selfName = "korv_unit_tests.exe";
constexpr int interruptedStatus = 1;
#else
constexpr const char* selfName = "korv_unit_tests";
constexpr int interruptedStatus = 130; // 128 + SIGINT
#endif

// The child's part: waits 20 s to be stopped; an interruption ends it with the interruption's status,
// none with 0. Skipped in the program's own run.
TEST(ChildStopTest, ChildWaitsToBeStopped) {
    if (std::getenv(childVariable) == nullptr) {
        GTEST_SKIP() << "run by AskedToStopEndsThroughItsInterruption as its child";
    }
    platform::CatchInterruptions();
    std::printf("ready to be stopped\n");
    std::fflush(stdout);
    for (int tick = 0; tick < 200; ++tick) {
        if (platform::InterruptRequested()) {
            std::fflush(stdout);
            std::_Exit(platform::InterruptedStatus());
        }
        platform::SleepMs(100);
    }
    std::_Exit(0);
}

TEST(ChildStopTest, AskedToStopEndsThroughItsInterruption) {
    platform::ChildProcess child;
    std::string reason;
    ASSERT_TRUE(platform::StartChild(platform::ProgramFolder() / selfName,
                                     {std::string("--gtest_filter=") + childTest}, {},
                                     {{childVariable, "1", false}}, child, reason))
        << reason;
    std::string output;
    char buffer[4096];
    while (output.find("ready to be stopped") == std::string::npos) {
        const size_t got = platform::ReadChildOutput(child, buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        output.append(buffer, got);
    }
    const bool ready = output.find("ready to be stopped") != std::string::npos;
    const auto asked = std::chrono::steady_clock::now();
    if (ready) {
        platform::InterruptChild(child);
    } else {
        platform::KillChild(child);
    }
    while (platform::ReadChildOutput(child, buffer, sizeof buffer) > 0) {
    }
    const int status = platform::WaitChild(child);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(ready) << output;
    EXPECT_EQ(status, interruptedStatus);
    EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
