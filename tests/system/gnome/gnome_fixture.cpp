/*
 * Drives GNOME Shell over the user's D-Bus bus and reads from the window host's lines which
 * windows became active. The bus calls share one connection, so ConnectShellBus has to succeed
 * before them. Activations are counted from a mark in the host's lines: ForgetActivations sets it
 * and ActivationsSince reads on from it. Each failed bus call ends in a plain value such as an
 * empty list, -1 or false, which the polling functions take as "not yet".
 */
#include "gnome_fixture.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

const char kShellName[] = "org.gnome.Shell";
const char kWindowsPath[] = "/dev/quellmar/Windows";
const char kWindowsInterface[] = "dev.quellmar.Windows";

// How many of the host's lines had been read at the last ForgetActivations.
std::size_t gMark = 0;

sd_bus* gBus = nullptr;

}  // namespace

// Syncs first, so that activations the host has yet to report fall before the mark. The mark moves
// even when the sync fails, and it is one for the program, not one per host.
bool ForgetActivations(WindowHost& host) {
    bool answered = SyncHost(host);
    gMark = host.lines.size();
    return answered;
}

std::vector<long> ActivationsSince(WindowHost& host) {
    SyncHost(host);
    std::vector<long> activated;
    for (std::size_t index = gMark; index < host.lines.size(); ++index) {
        const std::string& line = host.lines[index];
        // The prefix is 10 characters long, so "activated 12" yields 12. The mark stays put, and a
        // second call returns the same activations again.
        if (line.compare(0, 10, "activated ") == 0) {
            activated.push_back(std::strtol(line.c_str() + 10, nullptr, 10));
        }
    }
    return activated;
}

bool ConnectShellBus() {
    return gBus != nullptr || sd_bus_open_user(&gBus) >= 0;
}

// With `answering` false this waits for the opposite: it succeeds once the list call fails.
bool WaitForExtension(bool answering, std::chrono::milliseconds bound) {
    return PollUntil(
        [answering] {
            bool answered = false;
            ListShellWindows(&answered);
            return answered == answering;
        },
        bound);
}

// An empty result can mean no windows or a failed call; only `answered` tells the two apart.
std::vector<ShellWindow> ListShellWindows(bool* answered) {
    std::vector<ShellWindow> windows;
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(gBus, kShellName, kWindowsPath, kWindowsInterface,
                                    "ListWindows", &error, &reply, "");
    sd_bus_error_free(&error);
    if (answered != nullptr) {
        *answered = result >= 0;
    }
    if (result < 0) {
        return windows;
    }
    result = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ts)");
    // Reading gives 0 at the end of the array and a negative number on an error. Either ends the
    // loop, and the windows read so far are kept.
    while (result > 0) {
        std::uint64_t id = 0;
        const char* title = nullptr;
        result = sd_bus_message_read(reply, "(ts)", &id, &title);
        if (result > 0) {
            windows.push_back({id, title});
        }
    }
    // The reply owns the text that `title` points to, so it is released only after the loop.
    sd_bus_message_unref(reply);
    return windows;
}

// Gives 1 or 0 as the extension answers, and -1 when the call fails or its reply holds no boolean.
// As -1 counts as true, callers must compare with 1.
int ActivateShellWindow(std::uint64_t id) {
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(gBus, kShellName, kWindowsPath, kWindowsInterface,
                                    "ActivateWindow", &error, &reply, "t", id);
    sd_bus_error_free(&error);
    int existed = -1;
    if (result >= 0 && sd_bus_message_read(reply, "b", &existed) < 0) {
        existed = -1;
    }
    sd_bus_message_unref(reply);
    return existed;
}

std::uint64_t ShellIdOf(const std::string& title) {
    for (const ShellWindow& window : ListShellWindows()) {
        if (window.title == title) {
            return window.id;
        }
    }
    return 0;
}

// Skipping `known` tells windows of one title apart: with 7 known and both 7 and 9 listed under
// it, the result is 9. It is 0 when the bound passes.
std::uint64_t AwaitListedId(const std::string& title, const std::vector<std::uint64_t>& known,
                            std::chrono::milliseconds bound) {
    std::uint64_t found = 0;
    PollUntil(
        [&] {
            for (const ShellWindow& window : ListShellWindows()) {
                if (window.title == title &&
                    std::find(known.begin(), known.end(), window.id) == known.end()) {
                    found = window.id;
                    return true;
                }
            }
            return false;
        },
        bound);
    return found;
}

// The order matters: the mark is set only after the host has reported the activation, or
// ActivationsSince would count it later. The last check catches a focus that moved on meanwhile.
bool ActivateAndForget(WindowHost& host, std::uint64_t id, long hostId) {
    return ActivateShellWindow(id) == 1 &&
           WaitForHostActivation(host, hostId, static_cast<int>(kDesktopAnswerBound.count())) &&
           ForgetActivations(host) && host.active == hostId;
}

bool IsOverviewActive() {
    sd_bus_error error = {};
    // sd-bus stores a D-Bus boolean as an int, so a bool would be too small here.
    int active = 0;
    int result =
        sd_bus_get_property_trivial(gBus, kShellName, "/org/gnome/Shell", "org.gnome.Shell",
                                    "OverviewActive", &error, 'b', &active);
    sd_bus_error_free(&error);
    return result >= 0 && active != 0;
}

// True only if the shell itself answers true; a failed call gives false.
bool SwitchExtension(const std::string& uuid, bool enable) {
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(
        gBus, kShellName, "/org/gnome/Shell", "org.gnome.Shell.Extensions",
        enable ? "EnableExtension" : "DisableExtension", &error, &reply, "s", uuid.c_str());
    sd_bus_error_free(&error);
    int done = 0;
    if (result >= 0 && sd_bus_message_read(reply, "b", &done) < 0) {
        done = 0;
    }
    sd_bus_message_unref(reply);
    return done != 0;
}

std::string ShellVersion() {
    sd_bus_error error = {};
    char* version = nullptr;
    int result = sd_bus_get_property_string(gBus, kShellName, "/org/gnome/Shell", "org.gnome.Shell",
                                            "ShellVersion", &error, &version);
    sd_bus_error_free(&error);
    std::string text = result >= 0 && version != nullptr ? version : "";
    // sd-bus hands over an allocated copy of the property, which the caller must free.
    std::free(version);
    return text;
}

// Gives -1 when the call or the parsing fails, and 0 when the reply has no "state" entry.
int ExtensionState(const std::string& uuid) {
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    int result =
        sd_bus_call_method(gBus, kShellName, "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                           "GetExtensionInfo", &error, &reply, "s", uuid.c_str());
    sd_bus_error_free(&error);
    if (result < 0) {
        return -1;
    }
    int state = 0;
    result = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
    while (result > 0 &&
           (result = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        result = sd_bus_message_read(reply, "s", &key);
        if (result > 0 && std::strcmp(key, "state") == 0) {
            // The number arrives as a double inside a variant, so 1.0 becomes 1; a variant of
            // another type makes the read fail.
            double value = 0;
            result = sd_bus_message_read(reply, "v", "d", &value);
            state = static_cast<int>(value);
        } else if (result > 0) {
            // A dictionary entry can be left only once it is read to its end, so unwanted values
            // are skipped.
            result = sd_bus_message_skip(reply, "v");
        }
        if (result > 0) {
            result = sd_bus_message_exit_container(reply);
        }
    }
    sd_bus_message_unref(reply);
    return result < 0 ? -1 : state;
}

// Rereads the log from its start on each call. When the variable is unset or the file cannot be
// opened, the result is empty.
std::vector<std::string> ShellLogLinesWith(const std::string& text) {
    std::vector<std::string> lines;
    const char* path = std::getenv("WAYLAND_DESKTOP_LOG");
    std::ifstream log(path != nullptr ? path : "");
    std::string line;
    while (std::getline(log, line)) {
        if (line.find(text) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}
