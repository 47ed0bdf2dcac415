// GoogleTest's Notification for MinGW-w64's win32 thread model, which has no
// std::mutex or std::condition_variable. Only GoogleTest's own thread
// helpers use it, and none of our tests start such a thread, so a plain
// atomic flag serves.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true); }
    void WaitForNotification() {
        while (!notified_.load()) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
