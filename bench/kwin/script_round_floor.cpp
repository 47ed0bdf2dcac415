// The floor of the KWin benchmark: one round of KWin's scripting interface
// with nothing in it. It loads a script that calls back at once with an
// empty window list, answers that call with "none" and unloads the script,
// as Quellmar does, but lists no window.
//
//   script_round_floor [PLASMA [captions]]
//
// PLASMA is the major version of the KWin running (5 unless given): Plasma
// 6 serves a loaded script at /Scripting/Script<id>, 5 at /<id>. The floor
// is told, so that it makes no call that the release answers with an error.
// With "captions", the script sends the caption of every window KWin lists
// instead of an empty list: the least that a search of them takes.
//
// Exits 0 after a full round, 1 on any failure (named on stderr).
#include <sys/mman.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

sd_bus_message* gCall = nullptr;

int TakeCall(sd_bus_message* message, void* /*data*/, sd_bus_error* /*error*/) {
    if (sd_bus_message_is_method_call(message, "org.quellmar.WindowScript", "Windows")) {
        gCall = sd_bus_message_ref(message);
        return 1;
    }
    return 0;
}

int Fail(const char* what, int code) {
    std::fprintf(stderr, "script_round_floor: %s: %s\n", what, std::strerror(-code));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool plasma6 = argc > 1 && std::strcmp(argv[1], "5") != 0;
    bool captions = argc > 2 && std::strcmp(argv[2], "captions") == 0;
    sd_bus* bus = nullptr;
    int result = sd_bus_open_user(&bus);
    if (result < 0) {
        return Fail("session bus", result);
    }
    result = sd_bus_add_object(bus, nullptr, "/org/quellmar/WindowScript", TakeCall, nullptr);
    const char* unique = nullptr;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    // The same look for KWin that Quellmar makes.
    if (result >= 0) {
        result = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s",
                                    "org.kde.KWin");
    }
    if (result >= 0) {
        result = sd_bus_message_read(reply, "s", &owner);
    }
    if (result >= 0) {
        result = sd_bus_get_unique_name(bus, &unique);
    }
    if (result < 0) {
        return Fail("finding KWin", result);
    }
    std::string list = "[]";
    if (captions) {
        list = plasma6 ? "workspace.windowList()" : "workspace.clientList()";
        list += ".map(function (window) { return String(window.caption); })";
    }
    std::string text = std::string("callDBus(\"") + unique +
                       "\", \"/org/quellmar/WindowScript\", \"org.quellmar.WindowScript\", "
                       "\"Windows\", " +
                       list + ", function (answer) {});\n";
    int file = memfd_create("script-round-floor", MFD_CLOEXEC);
    if (file < 0 || write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return Fail("memfd", -errno);
    }
    std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file);
    std::string name = std::string("floor-") + (unique + 1);
    int id = -1;
    sd_bus_message* loaded = nullptr;
    result = sd_bus_call_method(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                "loadScript", nullptr, &loaded, "ss", path.c_str(), name.c_str());
    if (result >= 0) {
        result = sd_bus_message_read(loaded, "i", &id);
    }
    if (result >= 0) {
        std::string script = (plasma6 ? "/Scripting/Script" : "/") + std::to_string(id);
        result = sd_bus_call_method(bus, "org.kde.KWin", script.c_str(), "org.kde.kwin.Script",
                                    "run", nullptr, nullptr, "");
    }
    if (result < 0) {
        return Fail("loading the script", result);
    }
    while (gCall == nullptr) {
        result = sd_bus_process(bus, nullptr);
        if (result < 0) {
            return Fail("waiting", result);
        }
        if (result == 0 && sd_bus_wait(bus, 2000000) <= 0) {
            return Fail("waiting for the script", -ETIMEDOUT);
        }
    }
    close(file);
    result = sd_bus_reply_method_return(gCall, "s", "");
    if (result >= 0) {
        result = sd_bus_call_method(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                    "unloadScript", nullptr, nullptr, "s", name.c_str());
    }
    if (result < 0) {
        return Fail("unloading", result);
    }
    sd_bus_message_unref(gCall);
    sd_bus_message_unref(loaded);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return 0;
}
