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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop_layer.h"
#include "kwin_replies.h"
#include "kwin_script.h"
#include "libsystemd.h"
#include "window_table.h"

namespace {

const char kKWinService[] = "org.kde.KWin";
const char kScriptObject[] = "/org/quellmar/WindowScript";
const char kScriptInterface[] = "org.quellmar.WindowScript";
// Where KWin serves script objects: /<id> on KWin 5, /Scripting/Script<id>
// on Plasma 6.
const char* const kScriptParents[2] = {"/", "/Scripting"};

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

// Takes the script's "Windows" call (its captions and, unless they come
// topmost first, their stacking places, each as JSON text): the list is
// kept, topmost first, and the call is left unanswered until the command
// chooses.
int TakeWindowsCall(sd_bus_message* message, sd_bus_error* error) {
    if (!gWindowsExpected || gWindowsCall != nullptr) {
        return libsystemd.sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "no window list expected");
    }
    const char* captions = nullptr;
    const char* places = nullptr;
    if (libsystemd.sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &captions) <= 0 ||
        libsystemd.sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &places) <= 0 ||
        captions == nullptr || places == nullptr ||
        !ReadKWinWindowList(captions, places, gWindows)) {
        gWindowsFailed = true;
        gWindowsError = "the window list came in an unexpected form";
        return libsystemd.sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                           "expected the captions and their places as JSON");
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

// Processes bus traffic until `arrived()` holds or `deadline` passes.
template <typename Arrived>
KWinWait ProcessUntil(Arrived arrived, Deadline deadline, std::string& error) {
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
        int left = CountMillisecondsLeft(deadline);
        if (left == 0) {
            return KWinTimedOut;
        }
        result = libsystemd.sd_bus_wait(gBus, static_cast<std::uint64_t>(left) * 1000u);
        if (result < 0) {
            error = DescribeError(nullptr, result);
            return KWinFailed;
        }
    }
}

// A call to KWin sent by SendToKWin, and its reply once it came: the error
// it answered ("" for a return), or the return itself, held for reading.
struct PendingCall {
    sd_bus_slot* slot = nullptr;
    bool arrived = false;
    std::string error;
    sd_bus_message* reply = nullptr;
};

int TakeReply(sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
    PendingCall& call = *static_cast<PendingCall*>(data);
    call.arrived = true;
    const sd_bus_error* failure = libsystemd.sd_bus_message_get_error(message);
    if (failure != nullptr) {
        call.error = DescribeError(failure, libsystemd.sd_bus_message_get_errno(message));
    } else {
        call.reply = libsystemd.sd_bus_message_ref(message);
    }
    return 1;
}

// Sends a call to KWin whose reply goes to `call`, which must stay in
// place until ForgetCall.
template <typename... Arguments>
int SendToKWin(PendingCall& call, const char* path, const char* interface, const char* member,
               const char* types, Arguments... arguments) {
    return libsystemd.sd_bus_call_method_async(gBus, &call.slot, kKWinService, path, interface,
                                               member, TakeReply, &call, types, arguments...);
}

// Drops a call's reply, and the reply still to come with its slot.
void ForgetCall(PendingCall& call) {
    call.slot = libsystemd.sd_bus_slot_unref(call.slot);
    call.reply = libsystemd.sd_bus_message_unref(call.reply);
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

// Whether every call of `calls` has its reply.
template <std::size_t Count>
bool AllArrived(const PendingCall (&calls)[Count]) {
    for (const PendingCall& call : calls) {
        if (!call.arrived) {
            return false;
        }
    }
    return true;
}

// Reads the script objects an introspection reply lists under `parent`.
bool ReadObjects(PendingCall& call, const char* parent, std::vector<std::string>& objects,
                 std::string& error) {
    const char* xml = nullptr;
    int result = call.error.empty() ? libsystemd.sd_bus_message_read(call.reply, "s", &xml) : 0;
    if (!call.error.empty() || result < 0 || xml == nullptr) {
        error = std::string("introspecting ") + parent + ": " +
                (call.error.empty() ? DescribeError(nullptr, result) : call.error);
        return false;
    }
    std::vector<std::string> found = ReadKWinScriptObjects(parent, xml);
    objects.insert(objects.end(), found.begin(), found.end());
    return true;
}

// Sends the introspection of each parent of script objects, into `calls`.
int SendListings(PendingCall (&calls)[2]) {
    int result = 0;
    for (std::size_t index = 0; index < 2 && result >= 0; ++index) {
        result = SendToKWin(calls[index], kScriptParents[index],
                            "org.freedesktop.DBus.Introspectable", "Introspect", "");
    }
    return result;
}

// The first listing goes out with the load. The second waits for the
// load's reply: KWin serves the introspection of "/" from its D-Bus thread
// at once, and that of "/Scripting" with the parent's children as they were
// when the call came, though in its main thread, in turn with every other
// client's calls, as it runs loadScript. The wait for the second ends at
// the first parent whose listing shows the new id's path appeared there:
// KWin serves every script object under that one parent, so the other
// one's listing, Plasma 6's in the main thread, is not waited for.
KWinWait BusLoadScript(const std::string& path, const std::string& name, Deadline deadline,
                       KWinScriptLoad& load, std::string& error) {
    PendingCall before[2];
    PendingCall loading;
    PendingCall after[2];
    std::vector<std::string> objectsBefore[2];
    std::vector<std::string> objectsAfter[2];
    int result = SendListings(before);
    if (result >= 0) {
        result = SendToKWin(loading, "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss",
                            path.c_str(), name.c_str());
    }
    KWinWait wait = KWinFailed;
    if (result < 0) {
        error = DescribeError(nullptr, result);
    } else {
        wait = ProcessUntil([&] { return AllArrived(before) && loading.arrived; }, deadline, error);
    }
    for (std::size_t index = 0; index < 2 && wait == KWinCalled; ++index) {
        if (!ReadObjects(before[index], kScriptParents[index], objectsBefore[index], error)) {
            wait = KWinFailed;
        }
    }
    if (wait == KWinCalled) {
        if (!loading.error.empty()) {
            error = loading.error;
            wait = KWinFailed;
        } else if (libsystemd.sd_bus_message_read(loading.reply, "i", &load.id) < 0) {
            error = "loadScript answered no id";
            wait = KWinFailed;
        } else if ((result = SendListings(after)) < 0) {
            error = DescribeError(nullptr, result);
            wait = KWinFailed;
        }
    }
    // The parent whose listing after showed the new path, once one did.
    int holder = -1;
    bool read[2] = {false, false};
    bool failed = false;
    if (wait == KWinCalled) {
        wait = ProcessUntil(
            [&] {
                for (std::size_t index = 0; index < 2 && holder < 0 && !failed; ++index) {
                    if (after[index].arrived && !read[index]) {
                        read[index] = true;
                        failed = !ReadObjects(after[index], kScriptParents[index],
                                              objectsAfter[index], error);
                        if (!failed && HoldsNewScriptObject(load.id, objectsBefore[index],
                                                            objectsAfter[index])) {
                            holder = static_cast<int>(index);
                        }
                    }
                }
                return holder >= 0 || failed || (read[0] && read[1]);
            },
            deadline, error);
    }
    if (wait == KWinCalled && failed) {
        wait = KWinFailed;
    } else if (wait == KWinCalled && holder >= 0) {
        load.objectsBefore = std::move(objectsBefore[holder]);
        load.objectsAfter = std::move(objectsAfter[holder]);
    } else if (wait == KWinCalled) {
        for (std::size_t index = 0; index < 2; ++index) {
            load.objectsBefore.insert(load.objectsBefore.end(), objectsBefore[index].begin(),
                                      objectsBefore[index].end());
            load.objectsAfter.insert(load.objectsAfter.end(), objectsAfter[index].begin(),
                                     objectsAfter[index].end());
        }
    }
    for (PendingCall& call : before) {
        ForgetCall(call);
    }
    ForgetCall(loading);
    for (PendingCall& call : after) {
        ForgetCall(call);
    }
    return wait;
}

KWinWait BusRunScript(const std::string& objectPath, Deadline deadline, std::string& error) {
    gWindowsExpected = true;
    gWindowsFailed = false;
    PendingCall run;
    int result = SendToKWin(run, objectPath.c_str(), "org.kde.kwin.Script", "run", "");
    KWinWait wait = KWinFailed;
    if (result < 0) {
        error = DescribeError(nullptr, result);
    } else {
        wait = ProcessUntil([&run] { return run.arrived || WindowsArrived(); }, deadline, error);
    }
    if (wait == KWinCalled && !WindowsArrived() && !run.error.empty()) {
        error = run.error;
        wait = KWinFailed;
    }
    if (wait != KWinCalled) {
        gWindowsExpected = false;
    }
    ForgetCall(run);
    return wait;
}

KWinWait BusAwaitWindows(Deadline deadline, std::vector<KWinWindow>& windows, std::string& error) {
    KWinWait wait = ProcessUntil(WindowsArrived, deadline, error);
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

KWinWait BusAwaitDone(Deadline deadline, bool& activated, std::string& error) {
    KWinWait wait = ProcessUntil(DoneArrived, deadline, error);
    activated = gActivated;
    return wait;
}

bool BusUnloadScripts(const std::vector<std::string>& names, Deadline deadline,
                      std::string& error) {
    std::vector<PendingCall> calls(names.size());
    int result = 0;
    for (std::size_t index = 0; index < names.size() && result >= 0; ++index) {
        result = SendToKWin(calls[index], "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                            "s", names[index].c_str());
    }
    bool unloaded = false;
    if (result < 0) {
        error = DescribeError(nullptr, result);
    } else {
        KWinWait wait = ProcessUntil(
            [&calls] {
                return std::all_of(calls.begin(), calls.end(),
                                   [](const PendingCall& call) { return call.arrived; });
            },
            deadline, error);
        unloaded = wait == KWinCalled;
        if (wait == KWinTimedOut) {
            error = "no answer in time";
        }
        for (const PendingCall& call : calls) {
            if (unloaded && !call.error.empty()) {
                error = call.error;
                unloaded = false;
            }
        }
    }
    for (PendingCall& call : calls) {
        ForgetCall(call);
    }
    return unloaded;
}

const KWinBus kSessionBus = {
    BusUniqueName,   BusStoreScriptFile, BusDiscardScriptFile, BusLoadScript,    BusRunScript,
    BusAwaitWindows, BusAnswer,          BusAwaitDone,         BusUnloadScripts,
};

void DisconnectBus() {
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

// The end of the layer with the process: the run still open first, over
// the bus, then the bus.
void EndKWinDesktop() {
    FinishKWinRun();
    DisconnectBus();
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
        // The calls of a run wait by their own deadline; this bounds those
        // that do not, to the bus daemon.
        libsystemd.sd_bus_set_method_call_timeout(
            gBus, static_cast<std::uint64_t>(kKWinLongestWaitMs) * 1000u);
        gKWinOwner = FindKWin();
        if (gKWinOwner.empty() || libsystemd.sd_bus_add_object(gBus, &gObjectSlot, kScriptObject,
                                                               HandleScriptCall, nullptr) < 0) {
            gBus = libsystemd.sd_bus_flush_close_unref(gBus);
            return DesktopAbsent;
        }
        UseKWinBus(kSessionBus);
        std::atexit(EndKWinDesktop);
    }
    layer = MakeListedLayer(KWinEnumWindows, KWinActivateWindow);
    return DesktopConnected;
}
