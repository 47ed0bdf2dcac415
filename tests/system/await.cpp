/*
 * Polls a condition with short, growing sleeps until it holds or a steady clock reaches the
 * deadline, and turns a miss into a GoogleTest failure message.
 */
#include "await.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

// The win32 thread model of MinGW-w64 has no std::this_thread::sleep_for.
void Pause(std::chrono::milliseconds pause) {
#ifdef _WIN32
    Sleep(static_cast<DWORD>(pause.count()));
#else
    // The whole pause goes into the nanosecond field, which must stay below one second; 25 ms, the
    // longest pause used here, gives 25,000,000.
    timespec time = {0, static_cast<long>(pause.count()) * 1000000L};
    nanosleep(&time, nullptr);
#endif
}

}  // namespace

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::chrono::milliseconds pause(1);
    for (;;) {
        // Read before the condition runs, so the try that gives up began at or after the deadline.
        // A bound of zero still gets one call.
        bool late = std::chrono::steady_clock::now() >= deadline;
        if (condition()) {
            return true;
        }
        if (late) {
            return false;
        }
        Pause(pause);
        // Pauses run 1, 2, 4, 8, 16, then 25 ms, as 32 is cut.
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

::testing::AssertionResult Await(const std::string& awaited, const std::function<bool()>& condition,
                                 const std::function<std::string()>& lastSeen,
                                 std::chrono::milliseconds bound) {
    if (PollUntil(condition, bound)) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "awaited " << awaited << " for " << bound.count() << " ms";
    if (lastSeen) {
        failure << "; last seen: " << lastSeen();
    }
    return failure;
}
