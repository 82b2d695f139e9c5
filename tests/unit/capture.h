// Runs code with stdout and stderr captured, for checking exact console texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

// What the code printed, and what it returned: an exit status, or a transfer's Result.
template <typename Returned> struct CapturedAs {
    std::string out;
    std::string err;
    Returned result{};
};
using Captured = CapturedAs<int>;

template <typename Run> CapturedAs<std::invoke_result_t<Run>> Capture(Run run) {
    CapturedAs<std::invoke_result_t<Run>> captured;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    captured.result = run();
    captured.out = testing::internal::GetCapturedStdout();
    captured.err = testing::internal::GetCapturedStderr();
    return captured;
}
