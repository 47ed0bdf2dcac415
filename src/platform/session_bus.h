// The two questions the search for a desktop session (session_finder.h)
// asks a bus, over sd-bus of libsystemd (libsystemd.h): the environment the
// user's service manager holds, and whether logind counts a process's login
// active on a seat. All of a run's calls share one bound, set at the first:
// a bus that does not answer in time counts as no answer.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Asks org.freedesktop.systemd1 on the bus at `busPath` for its Environment.
// False when libsystemd is missing, the bus does not answer in time, or the
// reply is not a list of strings.
bool ReadManagerEnvironment(const std::string& busPath, std::vector<std::string>& environment);

// Asks logind, on the system bus, for the session of `pid`: 1 when it is
// active and has a seat, 0 when it is not, -1 when no answer came.
int IsActiveOnSeat(pid_t pid);
