// The KWin desktop, over KWin's scripting interface on the session bus
// (sd-bus of libsystemd, opened when the layer is first tried and called
// through its table, libsystemd.h): the bus operations of a window-script
// run (kwin_script.h) and the Connect function of the layer.
//
// The script reaches the command by calling methods on this connection's
// own object, /org/quellmar/WindowScript; only calls from the connection
// that owns org.kde.KWin are taken. KWin reads the script from a path, so
// the text lives in a memfd, named by /proc/<pid>/fd/<n>: nothing touches
// a disk, and it goes away with the process whatever happens.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop_layer.h"
#include "kwin_script.h"
#include "libsystemd.h"

namespace {

const char kKWinService[] = "org.kde.KWin";
const char kScriptObject[] = "/org/quellmar/WindowScript";
const char kScriptInterface[] = "org.quellmar.WindowScript";

sd_bus* gBus = nullptr;
// The unique name of the connection that owns org.kde.KWin.
std::string gKWinOwner;
sd_bus_slot* gObjectSlot = nullptr;
int gScriptFile = -1;

// The script's calls as they arrive: the list call, held until answered,
// and whether (and how) it has said it acted on the answer. The list is
// expected from the run call on until the wait for it ends: Plasma 6
// replies to run only after the script has called.
sd_bus_message* gWindowsCall = nullptr;
bool gWindowsExpected = false;
std::vector<KWinWindow> gWindows;
bool gWindowsFailed = false;
std::string gWindowsError;
bool gDone = false;
bool gActivated = false;

// Errors start empty ({}, which is what SD_BUS_ERROR_NULL spells in C).
std::string DescribeError(const sd_bus_error* error, int code) {
    if (error != nullptr && libsystemd.sd_bus_error_is_set(error)) {
        std::string line = error->name;
        if (error->message != nullptr && error->message[0] != '\0') {
            line += ": ";
            line += error->message;
        }
        return line;
    }
    return std::strerror(code < 0 ? -code : code);
}

std::uint64_t Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Reads an array of variants holding strings (what KWin's callDBus makes of
// a script's array of strings) into `values`.
int ReadStringArray(sd_bus_message* message, std::vector<std::string>& values) {
    int result = libsystemd.sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "v");
    if (result < 0) {
        return result;
    }
    for (;;) {
        result = libsystemd.sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, "s");
        if (result <= 0) {
            break;
        }
        const char* value = nullptr;
        result = libsystemd.sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &value);
        if (result < 0) {
            return result;
        }
        values.emplace_back(value);
        result = libsystemd.sd_bus_message_exit_container(message);
        if (result < 0) {
            return result;
        }
    }
    if (result < 0) {
        return result;
    }
    return libsystemd.sd_bus_message_exit_container(message);
}

// Takes the script's "Windows" call (the captions, topmost first): the list
// is kept, each window's id being its position, and the call is left
// unanswered until the command chooses.
int TakeWindowsCall(sd_bus_message* message, sd_bus_error* error) {
    if (!gWindowsExpected || gWindowsCall != nullptr) {
        return libsystemd.sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "no window list expected");
    }
    std::vector<std::string> captions;
    if (ReadStringArray(message, captions) < 0) {
        gWindowsFailed = true;
        gWindowsError = "the window list came in an unexpected form";
        return libsystemd.sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                           "expected av of strings");
    }
    gWindows.clear();
    gWindows.reserve(captions.size());
    for (std::size_t index = 0; index < captions.size(); ++index) {
        gWindows.push_back({std::to_string(index), std::move(captions[index])});
    }
    gWindowsCall = libsystemd.sd_bus_message_ref(message);
    return 1;
}

int TakeDoneCall(sd_bus_message* message) {
    int activated = 0;
    libsystemd.sd_bus_message_read_basic(message, SD_BUS_TYPE_BOOLEAN, &activated);
    gDone = true;
    gActivated = activated != 0;
    return libsystemd.sd_bus_reply_method_return(message, "");
}

// Every call to the command's object. Only KWin may call it.
int HandleScriptCall(sd_bus_message* message, void* /*data*/, sd_bus_error* error) {
    std::uint8_t type = 0;
    if (libsystemd.sd_bus_message_get_type(message, &type) < 0 ||
        type != SD_BUS_MESSAGE_METHOD_CALL) {
        return 0;
    }
    const char* sender = libsystemd.sd_bus_message_get_sender(message);
    if (sender == nullptr || gKWinOwner != sender) {
        return libsystemd.sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin may call");
    }
    if (libsystemd.sd_bus_message_is_method_call(message, kScriptInterface, "Windows")) {
        return TakeWindowsCall(message, error);
    }
    if (libsystemd.sd_bus_message_is_method_call(message, kScriptInterface, "Done")) {
        return TakeDoneCall(message);
    }
    return 0;
}

// Processes bus traffic until `arrived` holds or `milliseconds` pass.
KWinWait ProcessUntil(bool (*arrived)(), int milliseconds, std::string& error) {
    std::uint64_t deadline = Now() + static_cast<std::uint64_t>(milliseconds) * 1000u;
    for (;;) {
        if (arrived()) {
            return KWinCalled;
        }
        int result = libsystemd.sd_bus_process(gBus, nullptr);
        if (result < 0) {
            error = DescribeError(nullptr, result);
            return KWinFailed;
        }
        if (result > 0) {
            continue;
        }
        std::uint64_t now = Now();
        if (now >= deadline) {
            return KWinTimedOut;
        }
        result = libsystemd.sd_bus_wait(gBus, deadline - now);
        if (result < 0) {
            error = DescribeError(nullptr, result);
            return KWinFailed;
        }
    }
}

bool WindowsArrived() {
    return gWindowsCall != nullptr || gWindowsFailed;
}

bool DoneArrived() {
    return gDone;
}

std::string BusUniqueName() {
    const char* name = nullptr;
    if (libsystemd.sd_bus_get_unique_name(gBus, &name) < 0 || name == nullptr) {
        return std::string();
    }
    return name;
}

void BusDiscardScriptFile() {
    if (gScriptFile >= 0) {
        close(gScriptFile);
        gScriptFile = -1;
    }
}

bool BusStoreScriptFile(const std::string& text, std::string& path, std::string& error) {
    BusDiscardScriptFile();
    int file = memfd_create("quellmar-kwin-script", MFD_CLOEXEC);
    if (file < 0) {
        error = std::string("memfd_create: ") + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t count = write(file, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            error = std::string("writing the script: ") + std::strerror(errno);
            close(file);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    gScriptFile = file;
    path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file);
    return true;
}

bool BusLoadScript(const std::string& path, const std::string& name, std::int32_t& id,
                   std::string& error) {
    sd_bus_error busError = {};
    sd_bus_message* reply = nullptr;
    int result = libsystemd.sd_bus_call_method(gBus, kKWinService, "/Scripting",
                                               "org.kde.kwin.Scripting", "loadScript", &busError,
                                               &reply, "ss", path.c_str(), name.c_str());
    if (result >= 0) {
        result = libsystemd.sd_bus_message_read(reply, "i", &id);
    }
    if (result < 0) {
        error = DescribeError(&busError, result);
    }
    libsystemd.sd_bus_error_free(&busError);
    libsystemd.sd_bus_message_unref(reply);
    return result >= 0;
}

// The replies to the run calls of BusRunScript, one per object path.
struct RunReply {
    bool arrived = false;
    bool missing = false;
    std::string error;
};
std::vector<RunReply> gRunReplies;

int TakeRunReply(sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
    RunReply& reply = gRunReplies[reinterpret_cast<std::uintptr_t>(data)];
    reply.arrived = true;
    const sd_bus_error* failure = libsystemd.sd_bus_message_get_error(message);
    if (failure != nullptr) {
        reply.missing = libsystemd.sd_bus_error_has_name(failure, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
                        libsystemd.sd_bus_error_has_name(failure, SD_BUS_ERROR_UNKNOWN_METHOD) ||
                        libsystemd.sd_bus_error_has_name(failure, SD_BUS_ERROR_UNKNOWN_INTERFACE);
        reply.error = DescribeError(failure, libsystemd.sd_bus_message_get_errno(message));
    }
    return 1;
}

// Whether a run call succeeded, or every one has failed.
bool RunSettled() {
    bool allFailed = true;
    for (const RunReply& reply : gRunReplies) {
        if (reply.arrived && reply.error.empty()) {
            return true;
        }
        allFailed = allFailed && reply.arrived;
    }
    return allFailed;
}

bool BusRunScript(const std::vector<std::string>& objectPaths, std::string& error) {
    gRunReplies.assign(objectPaths.size(), RunReply());
    std::vector<sd_bus_slot*> slots(objectPaths.size(), nullptr);
    gWindowsExpected = true;
    gWindowsFailed = false;
    int result = 0;
    for (std::size_t index = 0; index < objectPaths.size() && result >= 0; ++index) {
        result = libsystemd.sd_bus_call_method_async(
            gBus, &slots[index], kKWinService, objectPaths[index].c_str(), "org.kde.kwin.Script",
            "run", TakeRunReply, reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)), "");
    }
    KWinWait wait = KWinFailed;
    if (result < 0) {
        error = DescribeError(nullptr, result);
    } else {
        // Each call times out by itself; the deadline only bounds the wait.
        wait = ProcessUntil(RunSettled, 2 * kKWinCallbackTimeout, error);
        if (wait == KWinTimedOut) {
            error = DescribeError(nullptr, -ETIMEDOUT);
        }
    }
    // A reply still to come is dropped with its slot.
    for (sd_bus_slot*& slot : slots) {
        slot = libsystemd.sd_bus_slot_unref(slot);
    }
    const RunReply* failure = nullptr;
    for (const RunReply& reply : gRunReplies) {
        if (wait == KWinCalled && reply.arrived && reply.error.empty()) {
            return true;
        }
        if (failure == nullptr || (failure->missing && !reply.missing)) {
            failure = &reply;
        }
    }
    if (wait == KWinCalled) {
        error = failure != nullptr ? failure->error : "no object path to run";
    }
    gWindowsExpected = false;
    return false;
}

KWinWait BusAwaitWindows(int milliseconds, std::vector<KWinWindow>& windows, std::string& error) {
    KWinWait wait = ProcessUntil(WindowsArrived, milliseconds, error);
    gWindowsExpected = false;
    windows = std::move(gWindows);
    gWindows.clear();
    if (wait == KWinCalled && gWindowsFailed) {
        error = gWindowsError;
        return KWinFailed;
    }
    return wait;
}

bool BusAnswer(const std::string& id, std::string& error) {
    if (gWindowsCall == nullptr) {
        error = "no call to answer";
        return false;
    }
    gDone = false;
    int result = libsystemd.sd_bus_reply_method_return(gWindowsCall, "s", id.c_str());
    gWindowsCall = libsystemd.sd_bus_message_unref(gWindowsCall);
    if (result >= 0) {
        result = libsystemd.sd_bus_flush(gBus);
    }
    if (result < 0) {
        error = DescribeError(nullptr, result);
    }
    return result >= 0;
}

KWinWait BusAwaitDone(int milliseconds, bool& activated, std::string& error) {
    KWinWait wait = ProcessUntil(DoneArrived, milliseconds, error);
    activated = gActivated;
    return wait;
}

bool BusUnloadScript(const std::string& name, std::string& error) {
    sd_bus_error busError = {};
    int result =
        libsystemd.sd_bus_call_method(gBus, kKWinService, "/Scripting", "org.kde.kwin.Scripting",
                                      "unloadScript", &busError, nullptr, "s", name.c_str());
    if (result < 0) {
        error = DescribeError(&busError, result);
    }
    libsystemd.sd_bus_error_free(&busError);
    return result >= 0;
}

const KWinBus kSessionBus = {
    BusUniqueName,   BusStoreScriptFile, BusDiscardScriptFile, BusLoadScript,   BusRunScript,
    BusAwaitWindows, BusAnswer,          BusAwaitDone,         BusUnloadScript,
};

void DisconnectBus() {
    FinishKWinRun();
    if (gWindowsCall != nullptr) {
        gWindowsCall = libsystemd.sd_bus_message_unref(gWindowsCall);
    }
    gObjectSlot = libsystemd.sd_bus_slot_unref(gObjectSlot);
    if (gBus != nullptr) {
        gBus = libsystemd.sd_bus_flush_close_unref(gBus);
    }
}

// The owner of org.kde.KWin, or empty when the bus has none.
std::string FindKWin() {
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    std::string found;
    if (libsystemd.sd_bus_call_method(gBus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s",
                                      kKWinService) >= 0 &&
        libsystemd.sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) {
        found = owner;
    }
    libsystemd.sd_bus_message_unref(reply);
    return found;
}

}  // namespace

DesktopProbe ConnectKWinDesktop(DesktopLayer& layer, std::string& message) {
    if (!LoadLibsystemd(message)) {
        return DesktopNoLibrary;
    }
    if (gBus == nullptr) {
        sd_bus* bus = nullptr;
        if (libsystemd.sd_bus_open_user(&bus) < 0) {
            return DesktopAbsent;
        }
        gBus = bus;
        // A wedged KWin or bus ends a call the same way a silent script does.
        libsystemd.sd_bus_set_method_call_timeout(
            gBus, static_cast<std::uint64_t>(kKWinCallbackTimeout) * 1000u);
        gKWinOwner = FindKWin();
        if (gKWinOwner.empty() || libsystemd.sd_bus_add_object(gBus, &gObjectSlot, kScriptObject,
                                                               HandleScriptCall, nullptr) < 0) {
            gBus = libsystemd.sd_bus_flush_close_unref(gBus);
            return DesktopAbsent;
        }
        UseKWinBus(kSessionBus);
        std::atexit(DisconnectBus);
    }
    layer.EnumWindows = KWinEnumWindows;
    layer.IsWindow = KWinIsWindow;
    layer.GetWindowTextLengthA = KWinGetWindowTextLengthA;
    layer.GetWindowTextA = KWinGetWindowTextA;
    layer.SetForegroundWindow = KWinSetForegroundWindow;
    return DesktopConnected;
}
