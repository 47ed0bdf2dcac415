#include "deadline.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

namespace {

std::int64_t gFakeNow = 0;

std::int64_t FakeNow() {
    return gFakeNow;
}

// The fake clock as the deadline clock, while it is in scope.
struct FakeClock {
    explicit FakeClock(std::int64_t now) {
        gFakeNow = now;
        UseDeadlineClock(FakeNow);
    }
    ~FakeClock() { UseDeadlineClock(nullptr); }
};

TEST(Deadline, CountsDownOnTheMonotonicClock) {
    EXPECT_EQ(0, CountMillisecondsLeft(ComputeDeadline(0)));
    EXPECT_EQ(0, CountMillisecondsLeft(ComputeDeadline(-5)));
    int left = CountMillisecondsLeft(ComputeDeadline(60000));
    EXPECT_GT(left, 59000);
    EXPECT_LE(left, 60000);
    EXPECT_EQ(0, CountMillisecondsLeft({0}));
}

TEST(Deadline, CountsOnTheClockATestGives) {
    FakeClock clock(1000);
    Deadline deadline = ComputeDeadline(2000);
    EXPECT_EQ(3000, deadline.milliseconds);
    EXPECT_EQ(3250, ExtendDeadline(deadline, 250).milliseconds);
    struct Case {
        std::int64_t now;
        int left;
    };
    const Case cases[] = {{1000, 2000}, {2999, 1}, {3000, 0}, {9000, 0}};
    for (const Case& test : cases) {
        gFakeNow = test.now;
        EXPECT_EQ(test.left, CountMillisecondsLeft(deadline)) << "at " << test.now;
    }
    gFakeNow = 0;
    EXPECT_EQ(INT_MAX, CountMillisecondsLeft({std::int64_t{INT_MAX} * 4}));
}

TEST(Deadline, SaysWithinHowManySeconds) {
    struct Case {
        int milliseconds;
        const char* text;
    };
    const Case cases[] = {
        {5000, "within 5 s"},      {2000, "within 2 s"},     {250, "within 0.25 s"},
        {1500, "within 1.5 s"},    {1001, "within 1.001 s"}, {0, "within 0 s"},
        {12050, "within 12.05 s"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.text, DescribeWithin(test.milliseconds));
    }
}

// A connected pair of sockets, closed at the end of the scope.
struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends); }
    ~SocketPair() {
        close(ends[0]);
        close(ends[1]);
    }
};

TEST(AwaitSocket, IsReadyOnceBytesCameAndWaitsUntilTheDeadlineOtherwise) {
    SocketPair pair;
    ASSERT_GE(pair.ends[0], 0);
    Deadline deadline = ComputeDeadline(50);
    EXPECT_EQ(0, AwaitSocket(pair.ends[0], POLLIN, deadline));
    EXPECT_EQ(0, CountMillisecondsLeft(deadline)) << "returned before the deadline";
    EXPECT_FALSE(IsSocketReady(pair.ends[0], POLLIN));

    ASSERT_EQ(1, write(pair.ends[1], "x", 1));
    short ready = 0;
    EXPECT_GT(AwaitSocket(pair.ends[0], POLLIN, ComputeDeadline(30000), &ready), 0);
    EXPECT_NE(0, ready & POLLIN);
    EXPECT_TRUE(IsSocketReady(pair.ends[0], POLLIN));
    // Once the deadline has passed, not even a ready socket is looked at.
    EXPECT_EQ(0, AwaitSocket(pair.ends[0], POLLIN, ComputeDeadline(0)));
}

void IgnoreAlarm(int /*signal*/) {}

// A signal that arrives while it waits neither ends the wait early nor
// makes it fail.
TEST(AwaitSocket, WaitsOnThroughASignal) {
    SocketPair pair;
    ASSERT_GE(pair.ends[0], 0);
    struct sigaction action = {};
    struct sigaction before = {};
    action.sa_handler = IgnoreAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGALRM, &action, &before));
    itimerval timer = {{0, 5000}, {0, 5000}};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &timer, nullptr));
    Deadline deadline = ComputeDeadline(100);
    int result = AwaitSocket(pair.ends[0], POLLIN, deadline);
    int left = CountMillisecondsLeft(deadline);
    itimerval stop = {};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, left) << "returned before the deadline";
}

}  // namespace
