// A stand-in for KWin's scripting interface on a session bus, for the cases
// a working KWin never shows: it takes org.kde.KWin and answers
// loadScript, run and unloadScript the way it is told, but runs nothing.
//
//   stand_in_kwin silent|load-error|run-error
//
// silent: every call succeeds, and the script never calls back.
// load-error, run-error: that call answers a D-Bus error.
//
// It prints "ready" once it owns the name, then one line per call:
// "loadScript NAME BYTES" (the size of the file KWin would read, -1 when it
// cannot be read, then "caller" when the text names the calling
// connection), "run PATH", "unloadScript NAME".
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string gMode;

int LoadScript(sd_bus_message* message, void* /*data*/, sd_bus_error* error) {
    const char* path = nullptr;
    const char* name = nullptr;
    if (sd_bus_message_read(message, "ss", &path, &name) < 0) {
        return -1;
    }
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const char* sender = sd_bus_message_get_sender(message);
    bool namesCaller =
        sender != nullptr && text.find(std::string("\"") + sender + "\"") != std::string::npos;
    std::printf("loadScript %s %ld%s\n", name, file ? static_cast<long>(text.size()) : -1L,
                namesCaller ? " caller" : "");
    std::fflush(stdout);
    if (gMode == "load-error") {
        return sd_bus_error_set(error, "org.kde.kwin.Error.Disabled", "scripting is disabled");
    }
    return sd_bus_reply_method_return(message, "i", 0);
}

int UnloadScript(sd_bus_message* message, void* /*data*/, sd_bus_error* /*error*/) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0) {
        return -1;
    }
    std::printf("unloadScript %s\n", name);
    std::fflush(stdout);
    return sd_bus_reply_method_return(message, "b", 1);
}

int RunScript(sd_bus_message* message, void* /*data*/, sd_bus_error* error) {
    std::printf("run %s\n", sd_bus_message_get_path(message));
    std::fflush(stdout);
    if (gMode == "run-error") {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not for you");
    }
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kScripting[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("loadScript", "ss", "i", LoadScript, 0),
    SD_BUS_METHOD("unloadScript", "s", "b", UnloadScript, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kScript[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("run", "", "", RunScript, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    gMode = argc > 1 ? argv[1] : "";
    if (gMode != "silent" && gMode != "load-error" && gMode != "run-error") {
        std::fprintf(stderr, "usage: stand_in_kwin silent|load-error|run-error\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/Scripting", "org.kde.kwin.Scripting", kScripting,
                                 nullptr) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/0", "org.kde.kwin.Script", kScript, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.kde.KWin", 0) < 0) {
        std::fprintf(stderr, "stand_in_kwin: cannot take org.kde.KWin\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int result = sd_bus_process(bus, nullptr);
        if (result < 0) {
            return 0;
        }
        if (result == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 0;
        }
    }
}
