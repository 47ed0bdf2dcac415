// The search's questions to the user's bus and to logind (session_bus.h).
#include "session_bus.h"

#include <cstdint>
#include <cstdlib>

#include "deadline.h"
#include "libsystemd.h"

namespace {

// How long the search may wait for the buses, in all: a bus that answers
// does so in milliseconds; one that hangs must not hold the run.
constexpr int kBusTimeoutMs = 2000;

Deadline gDeadline = {0};
bool gStarted = false;

// The microseconds left of the search's bound (started at the first call);
// 0 once it has passed.
std::uint64_t MicrosecondsLeft() {
    if (!gStarted) {
        gStarted = true;
        gDeadline = ComputeDeadline(kBusTimeoutMs);
    }
    return static_cast<std::uint64_t>(CountMillisecondsLeft(gDeadline)) * 1000;
}

// A bus with the rest of the bound as the timeout of its calls, or null.
sd_bus* BoundBus(sd_bus* bus) {
    std::uint64_t left = MicrosecondsLeft();
    // A timeout of 0 would be sd-bus's own default, not "none left".
    if (bus == nullptr || left == 0 || libsystemd.sd_bus_set_method_call_timeout(bus, left) < 0) {
        return bus == nullptr ? nullptr : libsystemd.sd_bus_flush_close_unref(bus);
    }
    return bus;
}

bool LoadLibrary() {
    std::string message;
    return LoadLibsystemd(message);
}

}  // namespace

bool ReadManagerEnvironment(const std::string& busPath, std::vector<std::string>& environment) {
    if (!LoadLibrary()) {
        return false;
    }
    sd_bus* bus = nullptr;
    std::string address = "unix:path=" + busPath;
    if (libsystemd.sd_bus_new(&bus) < 0) {
        return false;
    }
    if (libsystemd.sd_bus_set_address(bus, address.c_str()) < 0 ||
        libsystemd.sd_bus_set_bus_client(bus, 1) < 0 || libsystemd.sd_bus_start(bus) < 0) {
        libsystemd.sd_bus_flush_close_unref(bus);
        return false;
    }
    bus = BoundBus(bus);
    if (bus == nullptr) {
        return false;
    }
    sd_bus_error error = {};
    char** values = nullptr;
    int result = libsystemd.sd_bus_get_property_strv(
        bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
        "org.freedesktop.systemd1.Manager", "Environment", &error, &values);
    libsystemd.sd_bus_error_free(&error);
    libsystemd.sd_bus_flush_close_unref(bus);
    if (result < 0 || values == nullptr) {
        return false;
    }
    for (char** value = values; *value != nullptr; ++value) {
        environment.emplace_back(*value);
        std::free(*value);
    }
    std::free(values);
    return true;
}

int IsActiveOnSeat(pid_t pid) {
    if (!LoadLibrary()) {
        return -1;
    }
    sd_bus* bus = nullptr;
    if (libsystemd.sd_bus_open_system(&bus) < 0) {
        return -1;
    }
    bus = BoundBus(bus);
    if (bus == nullptr) {
        return -1;
    }
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    int answer = -1;
    if (libsystemd.sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "GetSessionByPID", &error,
                                      &reply, "u", static_cast<std::uint32_t>(pid)) >= 0 &&
        libsystemd.sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr) {
        std::string session = path;
        int active = 0;
        sd_bus_message* seat = nullptr;
        const char* seatName = nullptr;
        const char* seatPath = nullptr;
        if (libsystemd.sd_bus_get_property_trivial(bus, "org.freedesktop.login1", session.c_str(),
                                                   "org.freedesktop.login1.Session", "Active",
                                                   &error, 'b', &active) >= 0 &&
            libsystemd.sd_bus_get_property(bus, "org.freedesktop.login1", session.c_str(),
                                           "org.freedesktop.login1.Session", "Seat", &error, &seat,
                                           "(so)") >= 0 &&
            libsystemd.sd_bus_message_read(seat, "(so)", &seatName, &seatPath) >= 0) {
            answer = active != 0 && seatName != nullptr && seatName[0] != '\0' ? 1 : 0;
        }
        libsystemd.sd_bus_message_unref(seat);
    } else if (libsystemd.sd_bus_error_has_name(&error, "org.freedesktop.login1.NoSessionForPID")) {
        answer = 0;
    }
    libsystemd.sd_bus_message_unref(reply);
    libsystemd.sd_bus_error_free(&error);
    libsystemd.sd_bus_flush_close_unref(bus);
    return answer;
}
