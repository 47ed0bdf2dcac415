// Waiting in the system tests: every wait is for a condition, until a
// named bound, so that a fast machine and a slow or busy one pass alike. No
// test counts tries or sleeps for a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

// The bounds a test waits within. They are far above what a quiet machine
// needs, so that a loaded one passes too; a wait ends as soon as its
// condition holds, so a generous bound costs nothing when all is well.
//
// A desktop's answer to one change a test made: a window mapped, stacked,
// retitled, minimised, closed or activated, a line from a window host.
constexpr std::chrono::milliseconds kDesktopAnswerBound{15000};
// A program or desktop service starting: a window host, a private bus, a
// compositor's socket, a shell extension answering.
constexpr std::chrono::milliseconds kStartBound{60000};
// A run of the command, which bounds its own waits by a few seconds.
constexpr std::chrono::milliseconds kRunBound{60000};

// Calls `condition` until it returns true or `bound` has passed: at once,
// then after pauses that grow from 1 ms to 25 ms. True when it held; its
// last call comes after the bound passed, so that a condition that holds
// by then is not missed for a pause.
bool PollUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = kDesktopAnswerBound);

// PollUntil for a test: on a miss, the failure says what was awaited
// (`awaited`, "window 3 active"), for how long, and what was last seen, as
// `lastSeen` describes it after the last call ("window 1 active").
::testing::AssertionResult Await(const std::string& awaited, const std::function<bool()>& condition,
                                 const std::function<std::string()>& lastSeen = nullptr,
                                 std::chrono::milliseconds bound = kDesktopAnswerBound);

// Await for a value: polls `current` until it returns `expected`, and on a
// miss says what it returned last.
template <typename Value, typename Current>
::testing::AssertionResult AwaitValue(const std::string& awaited, const Value& expected,
                                      Current current,
                                      std::chrono::milliseconds bound = kDesktopAnswerBound) {
    Value last{};
    return Await(
        awaited,
        [&] {
            last = current();
            return last == expected;
        },
        [&] { return ::testing::PrintToString(last); }, bound);
}
