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
//
// When the shell answers but the extension's interface does not, the
// shell's version and what its org.gnome.Shell.Extensions interface says of
// the extension decide the line that tells the user the next step
// (gnome_extension_advice.h).
//
// Every call of a run shares one deadline, set as the layer connects: a
// shell that does not reply in time ends the run with a line that names
// the call.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deadline.h"
#include "desktop_layer.h"
#include "gnome_extension_advice.h"
#include "libsystemd.h"
#include "window_table.h"

namespace {

const char kShellName[] = "org.gnome.Shell";
const char kObjectPath[] = "/dev/quellmar/Windows";
const char kInterface[] = "dev.quellmar.Windows";
// The shell's own object, with its version and its extensions.
const char kShellPath[] = "/org/gnome/Shell";
const char kShellInterface[] = "org.gnome.Shell";
const char kExtensionsInterface[] = "org.gnome.Shell.Extensions";

// How long the shell has, in all, to reply to the calls of a run: long
// enough for a shell busy with thousands of windows, short enough that a
// shell that hangs does not hang the command with it.
constexpr int kAnswerTimeoutMs = 5000;

sd_bus* gBus = nullptr;
// When the shell's time to reply ends (kAnswerTimeoutMs after the layer
// connected).
Deadline gDeadline = {0};
// The id of each window of the table, at its place.
std::vector<std::uint64_t> gWindowIds;
// Whether the table was fetched by Connect and not walked yet.
bool gFreshList = false;

// What a call to the extension came to.
enum CallOutcome {
    kCallAnswered,
    // No one owns org.gnome.Shell: this is not GNOME Shell.
    kCallNoShell,
    // The shell is there, the extension's interface is not.
    kCallNoExtension,
    kCallFailed,
    // No reply came before the deadline.
    kCallLate,
};

void CloseBus() {
    gBus = libsystemd.sd_bus_flush_close_unref(gBus);
    WindowTable::Windows.clear();
    gWindowIds.clear();
}

// Starts a call of `method` of the shell's name at `path`, for the caller to
// append its arguments to and hand to SendShellCall; null on failure.
sd_bus_message* NewShellCall(const char* path, const char* interface, const char* method) {
    sd_bus_message* call = nullptr;
    if (libsystemd.sd_bus_message_new_method_call(gBus, &call, kShellName, path, interface,
                                                  method) < 0) {
        return nullptr;
    }
    // A bus may know how to start a service of that name; a desktop that is
    // not running must not be started by a search.
    if (libsystemd.sd_bus_message_set_auto_start(call, 0) < 0) {
        return libsystemd.sd_bus_message_unref(call);
    }
    return call;
}

// Sends `call` (from NewShellCall, null when that failed, or when appending
// its arguments did: `appended` < 0) and takes it over, waiting for the reply
// until the deadline; on an answer, `reply` holds it and must be
// unreferenced by the caller. `failure` describes any other outcome; for a
// late one, it is the error line, naming the call as `what`.
CallOutcome SendShellCall(sd_bus_message* call, int appended, const char* what,
                          sd_bus_message*& reply, std::string& failure) {
    reply = nullptr;
    int result = call == nullptr ? -ENOMEM : appended;
    // SD_BUS_ERROR_NULL, written without its C compound literal.
    sd_bus_error error = {};
    if (result >= 0) {
        int left = CountMillisecondsLeft(gDeadline);
        // A timeout of 0 would be sd-bus's own default, not "none left".
        result = left > 0
                     ? libsystemd.sd_bus_call(gBus, call, static_cast<std::uint64_t>(left) * 1000u,
                                              &error, &reply)
                     : -ETIMEDOUT;
    }
    libsystemd.sd_bus_message_unref(call);
    CallOutcome outcome = kCallAnswered;
    if (result == -ETIMEDOUT) {
        outcome = kCallLate;
        failure = std::string("GNOME Shell did not reply to ") + what + " " +
                  DescribeWithin(kAnswerTimeoutMs);
    } else if (result < 0) {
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

// Calls `method` of the extension, with `id` as its argument unless null;
// as SendShellCall.
CallOutcome CallExtension(const char* method, const std::uint64_t* id, sd_bus_message*& reply,
                          std::string& failure) {
    sd_bus_message* call = NewShellCall(kObjectPath, kInterface, method);
    int appended = 0;
    if (call != nullptr && id != nullptr) {
        appended = libsystemd.sd_bus_message_append(call, "t", *id);
    }
    return SendShellCall(call, appended, method, reply, failure);
}

// Fills the window table with the shell's list.
CallOutcome FetchWindows(std::string& failure) {
    WindowTable::Windows.clear();
    gWindowIds.clear();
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
            WindowTable::Windows.push_back({title, true});
            gWindowIds.push_back(id);
        }
    }
    if (result == 0) {
        result = libsystemd.sd_bus_message_exit_container(reply);
    }
    libsystemd.sd_bus_message_unref(reply);
    if (result < 0) {
        WindowTable::Windows.clear();
        gWindowIds.clear();
        failure =
            "GNOME Shell's window list could not be read: " + std::string(std::strerror(-result));
        return kCallFailed;
    }
    return kCallAnswered;
}

BOOL GnomeEnumWindows(WNDENUMPROC callback, LPARAM context) {
    if (!gFreshList) {
        std::string failure;
        if (FetchWindows(failure) != kCallAnswered) {
            return 0;
        }
    }
    gFreshList = false;
    return EnumListedWindows(callback, context);
}

// Requested when the shell took the request, which it does for a window
// that still exists.
ActivationResult GnomeActivateWindow(HWND handle) {
    std::size_t place = 0;
    if (!FindListedWindow(handle, place)) {
        return ActivationDeclined;
    }
    sd_bus_message* reply = nullptr;
    std::string failure;
    // A shell that does not reply in time has still been asked: the
    // status stays that of a request made.
    if (CallExtension("ActivateWindow", &gWindowIds[place], reply, failure) != kCallAnswered) {
        return ActivationDeclined;
    }
    int existed = 0;
    if (libsystemd.sd_bus_message_read(reply, "b", &existed) < 0) {
        existed = 0;
    }
    libsystemd.sd_bus_message_unref(reply);
    return existed != 0 ? ActivationRequested : ActivationDeclined;
}

// The shell's version (its ShellVersion property), empty when it cannot be
// read. `late` is the error line when the shell did not reply in time.
std::string ReadShellVersion(std::string& late) {
    sd_bus_message* call = NewShellCall(kShellPath, "org.freedesktop.DBus.Properties", "Get");
    int appended = call != nullptr ? libsystemd.sd_bus_message_append(call, "ss", kShellInterface,
                                                                      "ShellVersion")
                                   : 0;
    sd_bus_message* reply = nullptr;
    std::string failure;
    std::string version;
    switch (SendShellCall(call, appended, "the read of its ShellVersion", reply, failure)) {
    case kCallAnswered: {
        const char* text = nullptr;
        if (libsystemd.sd_bus_message_read(reply, "v", "s", &text) > 0 && text != nullptr) {
            version = text;
        }
        libsystemd.sd_bus_message_unref(reply);
        break;
    }
    case kCallLate:
        late = failure;
        break;
    default:
        break;
    }
    return version;
}

// Reads one entry of a GetExtensionInfo answer, its key already read, into
// `info`; the entries that do not matter here are skipped.
int ReadExtensionInfoEntry(sd_bus_message* reply, const char* key, ExtensionInfo& info) {
    int result = 0;
    if (std::strcmp(key, "state") == 0) {
        double state = 0;
        result = libsystemd.sd_bus_message_read(reply, "v", "d", &state);
        info.state = static_cast<int>(state);
    } else if (std::strcmp(key, "enabled") == 0) {
        int enabled = 0;
        result = libsystemd.sd_bus_message_read(reply, "v", "b", &enabled);
        info.enabled = enabled != 0 ? 1 : 0;
    } else if (std::strcmp(key, "error") == 0) {
        const char* error = nullptr;
        result = libsystemd.sd_bus_message_read(reply, "v", "s", &error);
        info.error = error != nullptr ? error : "";
    } else {
        result = libsystemd.sd_bus_message_skip(reply, "v");
    }
    return result;
}

// What the shell says of the extension `uuid`; not known when the shell
// does not answer or has no entry for it. `late` is the error line when
// the shell did not reply in time.
ExtensionInfo ReadExtensionInfo(const char* uuid, std::string& late) {
    ExtensionInfo info;
    sd_bus_message* call = NewShellCall(kShellPath, kExtensionsInterface, "GetExtensionInfo");
    int appended = call != nullptr ? libsystemd.sd_bus_message_append(call, "s", uuid) : 0;
    sd_bus_message* reply = nullptr;
    std::string failure;
    CallOutcome outcome = SendShellCall(call, appended, "GetExtensionInfo", reply, failure);
    if (outcome == kCallLate) {
        late = failure;
    }
    if (outcome != kCallAnswered) {
        return info;
    }
    int result = libsystemd.sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
    while (result > 0) {
        result = libsystemd.sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv");
        const char* key = nullptr;
        if (result > 0) {
            result = libsystemd.sd_bus_message_read(reply, "s", &key);
        }
        if (result > 0) {
            info.known = true;
            result = ReadExtensionInfoEntry(reply, key, info);
        }
        if (result > 0) {
            result = libsystemd.sd_bus_message_exit_container(reply);
        }
    }
    libsystemd.sd_bus_message_unref(reply);
    if (result < 0) {
        return ExtensionInfo();
    }
    return info;
}

// The line for a shell that answers while the extension does not; or, when
// the shell did not reply to one of the questions in time, false and the
// error line that says so.
bool DiagnoseMissingExtension(std::string& line) {
    line.clear();
    std::string version = ReadShellVersion(line);
    const char* uuid = ExtensionUuidFor(version);
    ExtensionInfo info;
    bool onDisk = false;
    if (line.empty() && uuid != nullptr) {
        info = ReadExtensionInfo(uuid, line);
        onDisk =
            !info.known && ExtensionFolderExists(uuid, std::getenv("XDG_DATA_HOME"),
                                                 std::getenv("HOME"), std::getenv("XDG_DATA_DIRS"));
    }
    if (!line.empty()) {
        return false;
    }
    line = DescribeMissingExtension(version, info, onDisk);
    return true;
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
    gDeadline = ComputeDeadline(kAnswerTimeoutMs);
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
    case kCallNoExtension: {
        bool answered = DiagnoseMissingExtension(message);
        CloseBus();
        return answered ? DesktopAbsent : DesktopUnusable;
    }
    case kCallLate:
        CloseBus();
        message = failure;
        return DesktopUnusable;
    case kCallFailed:
        CloseBus();
        message = "GNOME Shell did not list its windows: " + failure;
        return DesktopUnusable;
    }
    gFreshList = true;
    layer = MakeListedLayer(GnomeEnumWindows, GnomeActivateWindow);
    return DesktopConnected;
}
