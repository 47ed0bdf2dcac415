// Stand-ins for the two services a search for the user's desktop session
// asks, each on a bus of the test's own:
//
//   stand_in_session_services manager ADDRESS [NAME=value...]
//   stand_in_session_services logind ADDRESS PID ACTIVE
//
// manager: the user's service manager, org.freedesktop.systemd1, whose
// Environment (on /org/freedesktop/systemd1, of
// org.freedesktop.systemd1.Manager) is the NAME=value arguments, as
// `systemctl --user import-environment` leaves it.
// logind: org.freedesktop.login1, for which process PID is in session c2
// and every other process in session c1, both on seat0; ACTIVE (c1, c2 or
// none) is the one that is active. A process it is asked about is "asked
// PID" on its output.
//
// It prints "ready" once it owns its name.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stand_in_bus.h"

namespace {

std::vector<char*> gEnvironment;
unsigned gPid = 0;
std::string gActive;

const char kSessionPrefix[] = "/org/freedesktop/login1/session/";

bool IsMember(sd_bus_message* message, const char* interface, const char* member) {
    return sd_bus_message_is_method_call(message, interface, member) > 0;
}

// The reply to Properties.Get of the manager's Environment.
int ReplyEnvironment(sd_bus_message* message) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(message, &reply);
    if (result >= 0) {
        result = sd_bus_message_open_container(reply, 'v', "as");
    }
    if (result >= 0) {
        result = sd_bus_message_append_strv(reply, gEnvironment.data());
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(reply);
    }
    if (result >= 0) {
        result = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return result < 0 ? result : 1;
}

int HandleManager(sd_bus_message* message, void* /*data*/, sd_bus_error* /*error*/) {
    const char* interface = nullptr;
    const char* property = nullptr;
    if (!IsMember(message, "org.freedesktop.DBus.Properties", "Get") ||
        sd_bus_message_read(message, "ss", &interface, &property) < 0 ||
        std::strcmp(interface, "org.freedesktop.systemd1.Manager") != 0 ||
        std::strcmp(property, "Environment") != 0) {
        return 0;
    }
    return ReplyEnvironment(message);
}

int HandleLogind(sd_bus_message* message, void* /*data*/, sd_bus_error* /*error*/) {
    if (IsMember(message, "org.freedesktop.login1.Manager", "GetSessionByPID")) {
        unsigned pid = 0;
        if (sd_bus_message_read(message, "u", &pid) < 0) {
            return 0;
        }
        std::printf("asked %u\n", pid);
        std::fflush(stdout);
        std::string session = std::string(kSessionPrefix) + (pid == gPid ? "c2" : "c1");
        return sd_bus_reply_method_return(message, "o", session.c_str());
    }
    const char* path = sd_bus_message_get_path(message);
    const char* interface = nullptr;
    const char* property = nullptr;
    if (!IsMember(message, "org.freedesktop.DBus.Properties", "Get") || path == nullptr ||
        std::strncmp(path, kSessionPrefix, sizeof kSessionPrefix - 1) != 0 ||
        sd_bus_message_read(message, "ss", &interface, &property) < 0 ||
        std::strcmp(interface, "org.freedesktop.login1.Session") != 0) {
        return 0;
    }
    std::string session = path + sizeof kSessionPrefix - 1;
    if (std::strcmp(property, "Active") == 0) {
        return sd_bus_reply_method_return(message, "v", "b", session == gActive ? 1 : 0);
    }
    if (std::strcmp(property, "Seat") == 0) {
        return sd_bus_reply_method_return(message, "v", "(so)", "seat0",
                                          "/org/freedesktop/login1/seat/seat0");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc >= 3 ? argv[1] : "";
    if (mode != "manager" && !(mode == "logind" && argc == 5)) {
        std::fprintf(stderr,
                     "usage: stand_in_session_services manager ADDRESS [NAME=value...]\n"
                     "       stand_in_session_services logind ADDRESS PID c1|c2|none\n");
        return 2;
    }
    bool manager = mode == "manager";
    if (manager) {
        gEnvironment.assign(argv + 3, argv + argc);
        gEnvironment.push_back(nullptr);
    } else {
        gPid = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        gActive = argv[4];
    }
    const char* name = manager ? "org.freedesktop.systemd1" : "org.freedesktop.login1";
    sd_bus* bus = nullptr;
    bool taken = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, argv[2]) >= 0 &&
                 sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                 (manager ? sd_bus_add_object(bus, nullptr, "/org/freedesktop/systemd1",
                                              HandleManager, nullptr)
                          : sd_bus_add_fallback(bus, nullptr, "/org/freedesktop/login1",
                                                HandleLogind, nullptr)) >= 0 &&
                 sd_bus_request_name(bus, name, 0) >= 0;
    if (!taken) {
        std::fprintf(stderr, "stand_in_session_services: cannot take %s on %s\n", name, argv[2]);
        return 1;
    }
    ServeBusUntilItEnds(bus);
    return 1;
}
