/*
 * Turns millisecond limits into absolute points on a replaceable clock, so that several waits can
 * share one limit. A wait recomputes the time left before each poll, so interruptions do not
 * lengthen it. The clock is one global, and a deadline made under one clock means nothing under
 * another.
 */
#include "deadline.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

namespace {

std::int64_t ReadMonotonicClock() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t (*gClock)() = ReadMonotonicClock;

}  // namespace

std::int64_t ReadDeadlineClock() {
    return gClock();
}

void UseDeadlineClock(std::int64_t (*now)()) {
    gClock = now != nullptr ? now : ReadMonotonicClock;
}

Deadline ComputeDeadline(int milliseconds) {
    return {ReadDeadlineClock() + std::max(milliseconds, 0)};
}

// Counts from the old deadline, not from now, so time already spent stays spent.
Deadline ExtendDeadline(Deadline deadline, int milliseconds) {
    return {deadline.milliseconds + milliseconds};
}

int CountMillisecondsLeft(Deadline deadline) {
    std::int64_t left = deadline.milliseconds - ReadDeadlineClock();
    // Clamped because poll takes an int and reads a negative timeout as endless.
    return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(left, 0), INT_MAX));
}

namespace {

// Polls `socket` for `events` for at most `milliseconds` (0: a look), as
// AwaitSocket and IsSocketReady describe.
int PollSocket(int socket, short events, int milliseconds, short* ready) {
    pollfd entry = {socket, events, 0};
    int result = poll(&entry, 1, milliseconds);
    if (result > 0 && ready != nullptr) {
        *ready = entry.revents;
    }
    return result;
}

}  // namespace

int AwaitSocket(int socket, short events, Deadline deadline, short* ready) {
    while (true) {
        // No look once the deadline has passed: a peer that keeps sending
        // cannot hold a wait past it.
        int left = CountMillisecondsLeft(deadline);
        int result = left > 0 ? PollSocket(socket, events, left, ready) : 0;
        // Only EINTR loops; 0 means the deadline passed, and other failures go to the caller with
        // errno set.
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

bool IsSocketReady(int socket, short events) {
    int result;
    do {
        result = PollSocket(socket, events, 0, nullptr);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

std::string DescribeWithin(int milliseconds) {
    std::string text = "within " + std::to_string(milliseconds / 1000);
    if (milliseconds % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", milliseconds % 1000);
        text += fraction;
        // 1500 gives "1.500", trimmed to "1.5"; the nonzero remainder leaves a digit that stops
        // the trim before the point.
        text.erase(text.find_last_not_of('0') + 1);
    }
    return text + " s";
}
