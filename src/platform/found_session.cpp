// The search for the user's session, on this machine's places.
#include "found_session.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "session_finder.h"
#if QUELLMAR_WITH_SESSION_BUS
#include "session_bus.h"
#endif

namespace {

// The variables that point a run at a desktop: with any of them set, the
// run's environment says where its desktop is.
const char* const kDesktopVariables[] = {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK",
                                         "HYPRLAND_INSTANCE_SIGNATURE", "DBUS_SESSION_BUS_ADDRESS"};

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool UseFoundSession(std::string& line) {
    for (const char* name : kDesktopVariables) {
        if (IsSet(name)) {
            return true;
        }
    }
    SessionPlaces places = {};
    places.proc = "/proc";
    places.runtimeBase = "/run/user";
    places.x11Sockets = "/tmp/.X11-unix";
    places.uid = getuid();
    passwd* user = getpwuid(places.uid);
    places.userName = user != nullptr && user->pw_name != nullptr
                          ? std::string(user->pw_name)
                          : "uid " + std::to_string(places.uid);
    if (IsSet("HOME")) {
        places.home = std::getenv("HOME");
    } else if (user != nullptr && user->pw_dir != nullptr) {
        places.home = user->pw_dir;
    }
    if (IsSet("XDG_RUNTIME_DIR")) {
        places.runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    }
#if QUELLMAR_WITH_SESSION_BUS
    places.ReadManagerEnvironment = ReadManagerEnvironment;
    places.IsActiveOnSeat = IsActiveOnSeat;
#endif
    SessionSearch search = FindDesktopSessions(places);
    if (search.outcome != kOneSession) {
        line = DescribeSessionSearch(search, places);
        return false;
    }
    for (const auto& [name, value] : ListSessionVariables(search)) {
        setenv(name.c_str(), value.c_str(), 0);
    }
    return true;
}
