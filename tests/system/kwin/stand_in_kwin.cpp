// A stand-in for KWin's scripting interface on a session bus, for the cases
// a working KWin never shows and for the KWin generation a machine lacks:
// it takes org.kde.KWin and answers loadScript, run and unloadScript the
// way it is told, but evaluates nothing.
//
//   stand_in_kwin 5.27|6 silent|load-error|run-error|empty|wedged|run-stalls|one-window
//
// 5.27 serves each loaded script at /<id>, 6 at /Scripting/Script<id>, as
// those KWin versions do; an id is the number of scripts loaded before it,
// so ids are reused after an unload.
// silent: every call succeeds, and the script never calls back.
// load-error, run-error: that call answers a D-Bus error.
// empty: run makes the script's call with no windows, in the order of the
// generation: 6 calls before it replies to run, 5.27 after.
// wedged: once it owns the name it never reads the bus again.
// run-stalls: run is never answered, and the script never calls back.
// one-window: as empty, with the one window "Stand-in window", and the
// script never says it acted on the answer.
//
// It prints "ready" once it owns the name, then one line per call:
// "loadScript NAME BYTES" (the size of the file KWin would read, -1 when it
// cannot be read, then "caller" when the text names the calling
// connection), "run PATH", "answer 'ID'" (the reply to the script's call),
// "unloadScript NAME".
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stand_in_bus.h"

namespace {

std::string gGeneration;
std::string gMode;
sd_bus* gBus = nullptr;

// The loaded scripts, in the order of loading, with their objects.
struct LoadedScript {
    std::string name;
    sd_bus_slot* object;
};
std::vector<LoadedScript> gScripts;

int TakeAnswer(sd_bus_message* message, void* /*data*/, sd_bus_error* /*error*/) {
    const char* answer = nullptr;
    if (sd_bus_message_is_method_error(message, nullptr) ||
        sd_bus_message_read(message, "s", &answer) < 0) {
        std::printf("answer failed\n");
    } else {
        std::printf("answer '%s'\n", answer);
    }
    std::fflush(stdout);
    return 1;
}

// The script's call with its window list, a JSON array of captions (empty,
// or the one window of one-window) and, as 5.27's script sends them, their
// places, to the connection that ran it.
void CallWithWindows(const char* caller) {
    sd_bus_message* call = nullptr;
    bool oneWindow = gMode == "one-window";
    if (sd_bus_message_new_method_call(gBus, &call, caller, "/org/quellmar/WindowScript",
                                       "org.quellmar.WindowScript", "Windows") >= 0 &&
        sd_bus_message_append(call, "ss", oneWindow ? "[\"Stand-in window\"]" : "[]",
                              gGeneration == "6" ? ""
                              : oneWindow        ? "[0]"
                                                 : "[]") >= 0) {
        sd_bus_call_async(gBus, nullptr, call, TakeAnswer, nullptr, 0);
    }
    sd_bus_message_unref(call);
}

int RunScript(sd_bus_message* message, void* /*data*/, sd_bus_error* error) {
    std::printf("run %s\n", sd_bus_message_get_path(message));
    std::fflush(stdout);
    if (gMode == "run-error") {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not for you");
    }
    if (gMode == "run-stalls") {
        // Held, and so never answered.
        sd_bus_message_ref(message);
        return 1;
    }
    bool calls = gMode == "empty" || gMode == "one-window";
    if (calls && gGeneration == "6") {
        CallWithWindows(sd_bus_message_get_sender(message));
    }
    int result = sd_bus_reply_method_return(message, "");
    if (calls && gGeneration != "6") {
        CallWithWindows(sd_bus_message_get_sender(message));
    }
    return result;
}

const sd_bus_vtable kScript[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("run", "", "", RunScript, 0),
    SD_BUS_VTABLE_END,
};

std::string ObjectPath(std::size_t id) {
    return (gGeneration == "6" ? "/Scripting/Script" : "/") + std::to_string(id);
}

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
    std::size_t id = gScripts.size();
    // A reused id whose path is still taken leaves the new script without
    // an object, as in KWin.
    sd_bus_slot* object = nullptr;
    sd_bus_add_object_vtable(gBus, &object, ObjectPath(id).c_str(), "org.kde.kwin.Script", kScript,
                             nullptr);
    gScripts.push_back({name, object});
    return sd_bus_reply_method_return(message, "i", static_cast<int>(id));
}

int UnloadScript(sd_bus_message* message, void* /*data*/, sd_bus_error* /*error*/) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0) {
        return -1;
    }
    std::printf("unloadScript %s\n", name);
    std::fflush(stdout);
    bool found = false;
    for (auto script = gScripts.begin(); script != gScripts.end(); ++script) {
        if (script->name == name) {
            sd_bus_slot_unref(script->object);
            gScripts.erase(script);
            found = true;
            break;
        }
    }
    return sd_bus_reply_method_return(message, "b", found ? 1 : 0);
}

const sd_bus_vtable kScripting[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("loadScript", "ss", "i", LoadScript, 0),
    SD_BUS_METHOD("unloadScript", "s", "b", UnloadScript, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    gGeneration = argc > 1 ? argv[1] : "";
    gMode = argc > 2 ? argv[2] : "";
    if ((gGeneration != "5.27" && gGeneration != "6") ||
        (gMode != "silent" && gMode != "load-error" && gMode != "run-error" && gMode != "empty" &&
         gMode != "wedged" && gMode != "run-stalls" && gMode != "one-window")) {
        std::fprintf(stderr,
                     "usage: stand_in_kwin 5.27|6 "
                     "silent|load-error|run-error|empty|wedged|run-stalls|one-window\n");
        return 2;
    }
    if (sd_bus_open_user(&gBus) < 0 ||
        sd_bus_add_object_vtable(gBus, nullptr, "/Scripting", "org.kde.kwin.Scripting", kScripting,
                                 nullptr) < 0 ||
        sd_bus_request_name(gBus, "org.kde.KWin", 0) < 0) {
        std::fprintf(stderr, "stand_in_kwin: cannot take org.kde.KWin\n");
        return 1;
    }
    if (gMode == "wedged") {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            pause();
        }
    }
    ServeBusUntilItEnds(gBus);
    return 0;
}
