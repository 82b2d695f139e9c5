// Runs code with stdout and stderr captured, for checking exact console texts.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct Captured {
    std::string out;
    std::string err;
    int result = 0;
};

template <typename Run> Captured Capture(Run run) {
    Captured captured;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    captured.result = run();
    captured.out = testing::internal::GetCapturedStdout();
    captured.err = testing::internal::GetCapturedStderr();
    return captured;
}
