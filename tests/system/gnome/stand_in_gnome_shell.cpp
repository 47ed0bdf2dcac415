// A stand-in for GNOME Shell on a session bus, for a shell that stops
// replying, which a working one never shows: it takes org.gnome.Shell and
// answers the calls of Quellmar's extension and of the shell's own
// interfaces that a run makes, except the one it is told to leave
// unanswered for good.
//
//   stand_in_gnome_shell list|activate|version|info
//
// list: ListWindows gets no reply.
// activate: ListWindows lists one window, (7, "Window"); ActivateWindow
// gets no reply.
// version: there is no extension (its object is missing, so that the call
// to it is not seen here); the read of the shell's ShellVersion gets no
// reply.
// info: no extension; ShellVersion is "48.7"; GetExtensionInfo gets no
// reply.
//
// It prints "ready" once it owns the name, then "call MEMBER" for each
// call it receives.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "stand_in_bus.h"

namespace {

std::string gMode;

// Whether the call is the one this stand-in leaves unanswered.
bool Unanswered(const char* member) {
    return (gMode == "list" && std::strcmp(member, "ListWindows") == 0) ||
           (gMode == "activate" && std::strcmp(member, "ActivateWindow") == 0) ||
           (gMode == "version" && std::strcmp(member, "Get") == 0) ||
           (gMode == "info" && std::strcmp(member, "GetExtensionInfo") == 0);
}

// Every call to one of the objects, by member; what is not answered here
// is left to sd-bus, which replies that the method is unknown.
int HandleCall(sd_bus_message* message, void* /*data*/, sd_bus_error* /*error*/) {
    uint8_t type = 0;
    if (sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) {
        return 0;
    }
    const char* member = sd_bus_message_get_member(message);
    std::printf("call %s\n", member);
    std::fflush(stdout);
    if (Unanswered(member)) {
        // Handled, and never replied to.
        return 1;
    }
    if (std::strcmp(member, "ListWindows") == 0) {
        return sd_bus_reply_method_return(message, "a(ts)", 1, static_cast<uint64_t>(7), "Window");
    }
    if (std::strcmp(member, "Get") == 0) {
        return sd_bus_reply_method_return(message, "v", "s", "48.7");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stand_in_gnome_shell list|activate|version|info\n");
        return 2;
    }
    gMode = argv[1];
    bool extension = gMode == "list" || gMode == "activate";
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 ||
        (extension &&
         sd_bus_add_object(bus, nullptr, "/dev/quellmar/Windows", HandleCall, nullptr) < 0) ||
        sd_bus_add_object(bus, nullptr, "/org/gnome/Shell", HandleCall, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.gnome.Shell", 0) < 0) {
        std::fprintf(stderr, "stand_in_gnome_shell: cannot take org.gnome.Shell\n");
        return 1;
    }
    ServeBusUntilItEnds(bus);
    return 1;
}
