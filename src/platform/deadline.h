// The deadline of the desktop layers: every wait of a run on its desktop
// ends by one moment, set as the layer connects. A layer asks how long it
// may still wait (CountMillisecondsLeft), waits on a socket through one
// poll (AwaitSocket), and says in its error line how long the desktop had
// (DescribeWithin); it never keeps a clock or a poll loop of its own.
#pragma once

#include <cstdint>
#include <string>

// A moment on the deadline clock, in milliseconds.
struct Deadline {
    std::int64_t milliseconds;
};

// The deadline clock now, in milliseconds: the monotonic clock, or the one
// UseDeadlineClock set.
std::int64_t ReadDeadlineClock();

// Makes `now` the deadline clock, for tests that play time; null brings
// back the monotonic clock.
void UseDeadlineClock(std::int64_t (*now)());

// The deadline `milliseconds` from now (0 or less: now).
Deadline ComputeDeadline(int milliseconds);

// The deadline `milliseconds` after `deadline`.
Deadline ExtendDeadline(Deadline deadline, int milliseconds);

// The milliseconds left until `deadline`: 0 once it has passed.
int CountMillisecondsLeft(Deadline deadline);

// Waits until `socket` is ready for `events` (or broken) or `deadline`
// passes, polling again after a signal. The poll() result: above 0 when
// ready, with what it is ready for in `ready` when that is not null; 0
// when the deadline passed first, at once when it had passed already;
// below 0 when poll failed (errno set).
int AwaitSocket(int socket, short events, Deadline deadline, short* ready = nullptr);

// Whether `socket` is ready for `events` (or broken) now, without waiting;
// false when poll fails.
bool IsSocketReady(int socket, short events);

// How the error lines say how long a desktop had: "within 5 s", or with
// the fraction of a second, "within 0.25 s".
std::string DescribeWithin(int milliseconds);
