// What the stand-ins of desktop services on a private bus (KWin's
// scripting, GNOME Shell, the user's service manager and logind) share:
// saying they are ready, then answering calls until the bus ends.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>

// Prints "ready" (the line the tests wait for once the names are taken),
// then handles what comes on `bus`, waiting for more as long as it takes.
// Returns when the bus fails or ends.
inline void ServeBusUntilItEnds(sd_bus* bus) {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int result = sd_bus_process(bus, nullptr);
        if (result < 0 || (result == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)) {
            return;
        }
    }
}
