// The GNOME Shell desktop, over sd-bus of libsystemd (opened when the layer
// is first tried and called through its table, libsystemd.h): the window
// functions of window_api.h for the windows GNOME Shell manages, native
// Wayland and Xwayland alike.
//
// GNOME Shell lets no outside program list or activate its windows; only
// code inside the shell can. Quellmar's own shell extension exports one
// interface on the shell's connection, so it is reached at the shell's own
// name, org.gnome.Shell:
//   ListWindows() -> a(ts)      the windows, topmost first, as (id, title)
//   ActivateWindow(t id) -> b   activates one; false when it is gone
// The extension does no matching; that stays in the core, as on every other
// desktop.
//
// A handle is the window's position in the last list plus one. The list is
// fetched once per walk, the first time already by the Connect function,
// which must call the extension anyway to know it is there.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop_layer.h"
#include "libsystemd.h"

namespace {

const char kShellName[] = "org.gnome.Shell";
const char kObjectPath[] = "/dev/quellmar/Windows";
const char kInterface[] = "dev.quellmar.Windows";

// Long enough for a shell busy with thousands of windows, short enough that
// a shell that hangs does not hang the command with it.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5 * 1000 * 1000;

struct ShellWindow {
    std::uint64_t id;
    std::string title;
};

sd_bus* gBus = nullptr;
std::vector<ShellWindow> gWindows;
// Whether gWindows was fetched by Connect and not walked yet.
bool gFreshList = false;

// What a call to the extension came to.
enum CallOutcome {
    kCallAnswered,
    // No one owns org.gnome.Shell: this is not GNOME Shell.
    kCallNoShell,
    // The shell is there, the extension's interface is not.
    kCallNoExtension,
    kCallFailed,
};

void CloseBus() {
    gBus = libsystemd.sd_bus_flush_close_unref(gBus);
    gWindows.clear();
}

// Calls `method` of the extension; on an answer, `reply` holds it and must
// be unreferenced by the caller. `failure` describes any other outcome.
CallOutcome CallExtension(const char* method, const std::uint64_t* id, sd_bus_message*& reply,
                          std::string& failure) {
    reply = nullptr;
    sd_bus_message* call = nullptr;
    int result = libsystemd.sd_bus_message_new_method_call(gBus, &call, kShellName, kObjectPath,
                                                           kInterface, method);
    // A bus may know how to start a service of that name; a desktop that is
    // not running must not be started by a search.
    if (result >= 0) {
        result = libsystemd.sd_bus_message_set_auto_start(call, 0);
    }
    if (result >= 0 && id != nullptr) {
        result = libsystemd.sd_bus_message_append(call, "t", *id);
    }
    // SD_BUS_ERROR_NULL, written without its C compound literal.
    sd_bus_error error = {};
    if (result >= 0) {
        result = libsystemd.sd_bus_call(gBus, call, kCallTimeoutMicroseconds, &error, &reply);
    }
    libsystemd.sd_bus_message_unref(call);
    CallOutcome outcome = kCallAnswered;
    if (result < 0) {
        if (libsystemd.sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                              SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
            outcome = kCallNoShell;
        } else if (libsystemd.sd_bus_error_has_names(&error, SD_BUS_ERROR_UNKNOWN_METHOD,
                                                     SD_BUS_ERROR_UNKNOWN_OBJECT,
                                                     SD_BUS_ERROR_UNKNOWN_INTERFACE)) {
            outcome = kCallNoExtension;
        } else {
            outcome = kCallFailed;
            // An error reply need not carry a message; its name always
            // comes with it.
            if (!libsystemd.sd_bus_error_is_set(&error)) {
                failure = std::strerror(-result);
            } else if (error.message != nullptr && error.message[0] != '\0') {
                failure = error.message;
            } else {
                failure = error.name;
            }
        }
    }
    libsystemd.sd_bus_error_free(&error);
    return outcome;
}

// Replaces gWindows with the shell's list.
CallOutcome FetchWindows(std::string& failure) {
    gWindows.clear();
    sd_bus_message* reply = nullptr;
    CallOutcome outcome = CallExtension("ListWindows", nullptr, reply, failure);
    if (outcome != kCallAnswered) {
        return outcome;
    }
    int result = libsystemd.sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ts)");
    while (result > 0) {
        std::uint64_t id = 0;
        const char* title = nullptr;
        result = libsystemd.sd_bus_message_read(reply, "(ts)", &id, &title);
        if (result > 0) {
            gWindows.push_back({id, title});
        }
    }
    if (result == 0) {
        result = libsystemd.sd_bus_message_exit_container(reply);
    }
    libsystemd.sd_bus_message_unref(reply);
    if (result < 0) {
        gWindows.clear();
        failure =
            "GNOME Shell's window list could not be read: " + std::string(std::strerror(-result));
        return kCallFailed;
    }
    return kCallAnswered;
}

HWND HandleOf(std::size_t index) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(index + 1));
}

// The listed window behind `handle`, or null.
const ShellWindow* WindowOf(HWND handle) {
    auto position = reinterpret_cast<std::uintptr_t>(handle);
    if (position == 0 || position > gWindows.size()) {
        return nullptr;
    }
    return &gWindows[position - 1];
}

BOOL GnomeEnumWindows(WNDENUMPROC callback, LPARAM context) {
    if (!gFreshList) {
        std::string failure;
        if (FetchWindows(failure) != kCallAnswered) {
            return 0;
        }
    }
    gFreshList = false;
    for (std::size_t index = 0; index < gWindows.size(); ++index) {
        if (callback(HandleOf(index), context) == 0) {
            break;
        }
    }
    return 1;
}

BOOL GnomeIsWindow(HWND handle) {
    return WindowOf(handle) != nullptr ? 1 : 0;
}

int GnomeGetWindowTextLengthA(HWND handle) {
    const ShellWindow* window = WindowOf(handle);
    if (window == nullptr) {
        return 0;
    }
    return static_cast<int>(std::min<std::size_t>(window->title.size(), INT_MAX - 1));
}

int GnomeGetWindowTextA(HWND handle, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    const ShellWindow* window = WindowOf(handle);
    std::size_t length = 0;
    if (window != nullptr) {
        length = std::min(window->title.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, window->title.data(), length);
    }
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// Nonzero when the shell took the request, which it does for a window that
// still exists.
BOOL GnomeSetForegroundWindow(HWND handle) {
    const ShellWindow* window = WindowOf(handle);
    if (window == nullptr) {
        return 0;
    }
    sd_bus_message* reply = nullptr;
    std::string failure;
    if (CallExtension("ActivateWindow", &window->id, reply, failure) != kCallAnswered) {
        return 0;
    }
    int existed = 0;
    if (libsystemd.sd_bus_message_read(reply, "b", &existed) < 0) {
        existed = 0;
    }
    libsystemd.sd_bus_message_unref(reply);
    return existed != 0 ? 1 : 0;
}

}  // namespace

DesktopProbe ConnectGnomeDesktop(DesktopLayer& layer, std::string& message) {
    static bool closedAtExit = false;
    if (!LoadLibsystemd(message)) {
        return DesktopNoLibrary;
    }
    if (gBus == nullptr && libsystemd.sd_bus_open_user(&gBus) < 0) {
        gBus = nullptr;
        return DesktopAbsent;
    }
    if (!closedAtExit) {
        closedAtExit = true;
        std::atexit(CloseBus);
    }
    std::string failure;
    switch (FetchWindows(failure)) {
    case kCallAnswered:
        break;
    case kCallNoShell:
        CloseBus();
        return DesktopAbsent;
    case kCallNoExtension:
        CloseBus();
        message =
            "GNOME Shell shows its windows only to Quellmar's shell extension, which is not "
            "running: enable it with `gnome-extensions enable quellmar@quellmar.dev` and log in "
            "again";
        return DesktopAbsent;
    case kCallFailed:
        CloseBus();
        message = "GNOME Shell did not list its windows: " + failure;
        return DesktopUnusable;
    }
    gFreshList = true;
    layer.EnumWindows = GnomeEnumWindows;
    layer.IsWindow = GnomeIsWindow;
    layer.GetWindowTextLengthA = GnomeGetWindowTextLengthA;
    layer.GetWindowTextA = GnomeGetWindowTextA;
    layer.SetForegroundWindow = GnomeSetForegroundWindow;
    return DesktopConnected;
}
