// The wlroots desktop, on libwayland-client: the window functions of
// window_api.h for the toplevels that a wlroots compositor (sway and the
// others built on wlroots) lists through zwlr_foreign_toplevel_manager_v1.
//
// A handle is a toplevel's place in the order the compositor announced it,
// plus one. The whole list arrives in the roundtrip after the manager is
// bound, each toplevel with its title and state, closed by done; so a search
// costs two roundtrips, whatever the number of windows. Wayland keeps the
// stacking order to itself: the nearest thing to "topmost first" is the
// activated toplevel first, then the others as announced, which is creation
// order: newest first up to wlroots 0.19, oldest first from 0.20.
// libwayland-client is opened when the layer is first tried, and called
// through its table (libwayland_client.h).
//
// Every wait on the compositor ends by one deadline, set as the layer
// connects: a compositor that stops answering, or never finishes
// describing a toplevel, ends the run with its error line instead of
// holding it.
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "deadline.h"
#include "desktop_layer.h"
#include "wayland_protocols.h"
#include "window_table.h"

namespace {

// The highest version of the manager whose events this layer handles.
constexpr std::uint32_t kManagerVersion = 3;

// How long the compositor has, in all, to answer a run: its globals, its
// window list with every toplevel described, and the roundtrip after an
// activation. A compositor answers all of it in milliseconds, even with
// thousands of windows.
constexpr int kAnswerTimeoutMs = 5000;

// One toplevel as the compositor described it, its title in the window
// table at `place`. Its properties change at done, as the protocol has it;
// the pending ones are those received since.
struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::size_t place = 0;
    std::string pendingTitle;
    bool titlePending = false;
    bool pendingActivated = false;
    bool activated = false;
    // Whether a done arrived: before it, the toplevel is not described yet.
    bool described = false;
    bool closed = false;
};

wl_display* gDisplay = nullptr;
wl_registry* gRegistry = nullptr;
zwlr_foreign_toplevel_manager_v1* gManager = nullptr;
wl_seat* gSeat = nullptr;
// Whether the compositor is a Mir one, which offers the window list only
// when it is started with an option that adds it; Mir alone offers this
// global.
bool gMir = false;
const char kMirGlobal[] = "mir_shell_v1";
// Every toplevel announced, in the order of announcement, each at its place
// in the window table. A deque, so that the toplevels announced during a
// search leave the others where they are.
std::deque<Toplevel> gToplevels;
// Whether the connection failed: nothing more can be read or sent.
bool gBroken = false;
// The roundtrip under way, until the compositor answers it, and whether it
// has.
wl_callback* gSync = nullptr;
bool gSynced = false;
// When the compositor's time to answer ends (kAnswerTimeoutMs after the
// connection was made).
Deadline gDeadline = {0};

// What a wait on the compositor came to.
enum WaitOutcome {
    kWaitDone,
    // The connection failed before.
    kWaitBroken,
    // The deadline passed first.
    kWaitLate,
};

void HandleTitle(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/, const char* title) {
    Toplevel* toplevel = static_cast<Toplevel*>(data);
    toplevel->pendingTitle = title != nullptr ? title : "";
    toplevel->titlePending = true;
}

void HandleAppId(void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                 const char* /*appId*/) {}

void HandleOutputEnter(void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                       wl_output* /*output*/) {}

void HandleOutputLeave(void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                       wl_output* /*output*/) {}

void HandleState(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/, wl_array* states) {
    Toplevel* toplevel = static_cast<Toplevel*>(data);
    toplevel->pendingActivated = false;
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t index = 0; index < states->size / sizeof *state; ++index) {
        if (state[index] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) {
            toplevel->pendingActivated = true;
        }
    }
}

void HandleDone(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/) {
    Toplevel* toplevel = static_cast<Toplevel*>(data);
    // A title is sent only when it changes: without one, the old one stays.
    ListedWindow& window = WindowTable::Windows[toplevel->place];
    if (toplevel->titlePending) {
        window.caption.swap(toplevel->pendingTitle);
        toplevel->titlePending = false;
    }
    toplevel->activated = toplevel->pendingActivated;
    toplevel->described = true;
    window.present = !toplevel->closed;
}

void HandleClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    Toplevel* toplevel = static_cast<Toplevel*>(data);
    toplevel->closed = true;
    toplevel->handle = nullptr;
    WindowTable::Windows[toplevel->place].present = false;
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

void HandleParent(void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                  zwlr_foreign_toplevel_handle_v1* /*parent*/) {}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    HandleTitle, HandleAppId, HandleOutputEnter, HandleOutputLeave,
    HandleState, HandleDone,  HandleClosed,      HandleParent,
};

void HandleToplevel(void* /*data*/, zwlr_foreign_toplevel_manager_v1* /*manager*/,
                    zwlr_foreign_toplevel_handle_v1* handle) {
    gToplevels.emplace_back();
    Toplevel& toplevel = gToplevels.back();
    toplevel.handle = handle;
    toplevel.place = WindowTable::Windows.size();
    WindowTable::Windows.push_back({std::string(), false});
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, &toplevel);
}

void HandleFinished(void* /*data*/, zwlr_foreign_toplevel_manager_v1* /*manager*/) {}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {HandleToplevel, HandleFinished};

// Binds the manager and the first seat as the registry announces them. The
// manager's existing toplevels follow in the next roundtrip.
void HandleGlobal(void* /*data*/, wl_registry* registry, std::uint32_t name, const char* interface,
                  std::uint32_t version) {
    if (gManager == nullptr &&
        std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        gManager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                             version < kManagerVersion ? version : kManagerVersion));
        zwlr_foreign_toplevel_manager_v1_add_listener(gManager, &kManagerListener, nullptr);
    } else if (gSeat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
        gSeat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, kMirGlobal) == 0) {
        gMir = true;
    }
}

void HandleGlobalRemove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

const wl_registry_listener kRegistryListener = {HandleGlobal, HandleGlobalRemove};

// Frees everything of the connection and closes it. The handles are freed
// here only, not destroyed with a request each: the compositor forgets them
// with the connection.
void Disconnect() {
    for (Toplevel& toplevel : gToplevels) {
        if (toplevel.handle != nullptr) {
            libwayland.wl_proxy_destroy(reinterpret_cast<wl_proxy*>(toplevel.handle));
        }
    }
    gToplevels.clear();
    WindowTable::Windows.clear();
    if (gSync != nullptr) {
        wl_callback_destroy(gSync);
        gSync = nullptr;
    }
    if (gManager != nullptr) {
        zwlr_foreign_toplevel_manager_v1_destroy(gManager);
        gManager = nullptr;
    }
    if (gSeat != nullptr) {
        wl_seat_destroy(gSeat);
        gSeat = nullptr;
    }
    if (gRegistry != nullptr) {
        wl_registry_destroy(gRegistry);
        gRegistry = nullptr;
    }
    if (gDisplay != nullptr) {
        libwayland.wl_display_disconnect(gDisplay);
        gDisplay = nullptr;
    }
    gBroken = false;
    gMir = false;
}

// Reads and dispatches the compositor's events, sending what is queued,
// until `Finished` holds, the connection fails or the deadline passes.
WaitOutcome WaitUntil(bool (*Finished)()) {
    while (!gBroken && !Finished()) {
        while (libwayland.wl_display_prepare_read(gDisplay) != 0) {
            if (libwayland.wl_display_dispatch_pending(gDisplay) < 0) {
                gBroken = true;
                return kWaitBroken;
            }
        }
        if (Finished()) {
            libwayland.wl_display_cancel_read(gDisplay);
            break;
        }
        // A compositor that stops reading fills the socket: its requests
        // then wait to be sent, within the same deadline.
        short events = POLLIN;
        if (libwayland.wl_display_flush(gDisplay) < 0) {
            if (errno != EAGAIN) {
                libwayland.wl_display_cancel_read(gDisplay);
                gBroken = true;
                break;
            }
            events |= POLLOUT;
        }
        short revents = 0;
        int ready =
            AwaitSocket(libwayland.wl_display_get_fd(gDisplay), events, gDeadline, &revents);
        if (ready <= 0) {
            libwayland.wl_display_cancel_read(gDisplay);
            if (ready < 0) {
                gBroken = true;
                break;
            }
            return kWaitLate;
        }
        if ((revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
            // Only room to send: the next round sends.
            libwayland.wl_display_cancel_read(gDisplay);
            continue;
        }
        if (libwayland.wl_display_read_events(gDisplay) < 0 ||
            libwayland.wl_display_dispatch_pending(gDisplay) < 0) {
            gBroken = true;
        }
    }
    return gBroken ? kWaitBroken : kWaitDone;
}

bool Synced() {
    return gSynced;
}

void HandleSyncDone(void* /*data*/, wl_callback* callback, std::uint32_t /*serial*/) {
    gSynced = true;
    gSync = nullptr;
    wl_callback_destroy(callback);
}

const wl_callback_listener kSyncListener = {HandleSyncDone};

// Waits until the compositor has handled every request sent before and
// sent every event that they caused, within the deadline.
WaitOutcome Roundtrip() {
    if (gBroken) {
        return kWaitBroken;
    }
    gSynced = false;
    gSync = wl_display_sync(gDisplay);
    if (gSync == nullptr) {
        gBroken = true;
        return kWaitBroken;
    }
    wl_callback_add_listener(gSync, &kSyncListener, nullptr);
    return WaitUntil(Synced);
}

// Whether every toplevel announced is described or closed.
bool AllDescribed() {
    for (const Toplevel& toplevel : gToplevels) {
        if (!toplevel.described && !toplevel.closed) {
            return false;
        }
    }
    return true;
}

// The error line of a compositor that missed the deadline, `what` saying
// what it did not send.
std::string LateLine(const char* what) {
    return std::string("the Wayland compositor did not send ") + what + " " +
           DescribeWithin(kAnswerTimeoutMs);
}

// Takes in whatever the compositor has sent by now, without waiting for
// more. False once the connection is gone.
bool ReadArrivedEvents() {
    if (gBroken) {
        return false;
    }
    while (libwayland.wl_display_prepare_read(gDisplay) != 0) {
        if (libwayland.wl_display_dispatch_pending(gDisplay) < 0) {
            gBroken = true;
            return false;
        }
    }
    if (IsSocketReady(libwayland.wl_display_get_fd(gDisplay), POLLIN)) {
        if (libwayland.wl_display_read_events(gDisplay) < 0) {
            gBroken = true;
            return false;
        }
    } else {
        libwayland.wl_display_cancel_read(gDisplay);
    }
    if (libwayland.wl_display_dispatch_pending(gDisplay) < 0) {
        gBroken = true;
    }
    return !gBroken;
}

// Connects to the compositor named by WAYLAND_DISPLAY, or says in `message`
// why it cannot.
bool ConnectDisplay(std::string& message) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        message = "WAYLAND_DISPLAY is not set";
        return false;
    }
    message = std::string("cannot connect to Wayland display \"") + name + "\"";
    // A relative name lies in XDG_RUNTIME_DIR; without it libwayland would
    // print a line of its own before failing.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (runtime == nullptr || runtime[0] == '\0')) {
        message += ": XDG_RUNTIME_DIR is not set";
        return false;
    }
    gDisplay = libwayland.wl_display_connect(nullptr);
    if (gDisplay != nullptr) {
        message.clear();
        return true;
    }
    int error = errno;
    if (name[0] == '/') {
        message += std::string(": ") + std::strerror(error);
    } else {
        message += std::string(" (") + runtime + "/" + name + "): " + std::strerror(error);
    }
    return false;
}

// A toplevel that closed since the list arrived is passed over; a
// connection that broke ends the walk.
BOOL WlrootsEnumWindows(WNDENUMPROC callback, LPARAM context) {
    // The activated toplevels first, then the others, each group in the
    // order of announcement.
    std::vector<std::size_t> order;
    order.reserve(gToplevels.size());
    for (int activated = 1; activated >= 0; --activated) {
        for (const Toplevel& toplevel : gToplevels) {
            if (toplevel.described && !toplevel.closed && toplevel.activated == (activated != 0)) {
                order.push_back(toplevel.place);
            }
        }
    }
    WalkListedWindows(callback, context, &order, ReadArrivedEvents);
    return 1;
}

ActivationResult WlrootsActivateWindow(HWND handle) {
    std::size_t place = 0;
    if (!FindListedWindow(handle, place) || !ReadArrivedEvents() || gToplevels[place].closed) {
        return ActivationDeclined;
    }
    zwlr_foreign_toplevel_handle_v1_activate(gToplevels[place].handle, gSeat);
    // A roundtrip, so that the compositor has the request before the
    // process ends and the connection closes. One that does not answer in
    // time has still been asked: the status stays that of a request made.
    return Roundtrip() != kWaitBroken ? ActivationRequested : ActivationDeclined;
}

}  // namespace

DesktopProbe ConnectWlrootsDesktop(DesktopLayer& layer, std::string& message) {
    if (!LoadLibwaylandClient(message)) {
        return DesktopNoLibrary;
    }
    if (gDisplay == nullptr) {
        if (!ConnectDisplay(message)) {
            return DesktopAbsent;
        }
        gDeadline = ComputeDeadline(kAnswerTimeoutMs);
        gRegistry = wl_display_get_registry(gDisplay);
        wl_registry_add_listener(gRegistry, &kRegistryListener, nullptr);
        switch (Roundtrip()) {
        case kWaitDone:
            break;
        case kWaitBroken:
            message = "the Wayland compositor closed the connection";
            Disconnect();
            return DesktopAbsent;
        case kWaitLate:
            message = LateLine("its list of globals");
            Disconnect();
            return DesktopUnusable;
        }
        if (gManager == nullptr) {
            message = gMir ? "the Wayland compositor (Mir) lists its windows to clients only when "
                             "it is started with --add-wayland-extensions "
                             "zwlr_foreign_toplevel_manager_v1 (it offers no "
                             "zwlr_foreign_toplevel_manager_v1)"
                           : "the Wayland compositor does not list its windows to clients "
                             "(it offers no zwlr_foreign_toplevel_manager_v1)";
            Disconnect();
            return DesktopAbsent;
        }
        if (gSeat == nullptr) {
            message = "the Wayland compositor offers no seat (wl_seat) to activate a window with";
            Disconnect();
            return DesktopUnusable;
        }
        // The existing toplevels, each up to its done, which the compositor
        // sends before it answers the roundtrip; a toplevel announced while
        // the roundtrip was under way may have its done a moment later. A
        // connection lost on the way leaves the ones that arrived whole:
        // the search then ends with them, as if the windows had run out.
        WaitOutcome listed = Roundtrip();
        if (listed == kWaitDone) {
            listed = WaitUntil(AllDescribed);
        }
        if (listed == kWaitLate) {
            message = gSynced ? LateLine("the done event that ends a window's description")
                              : LateLine("its window list");
            Disconnect();
            return DesktopUnusable;
        }
        std::atexit(Disconnect);
    }
    layer = MakeListedLayer(WlrootsEnumWindows, WlrootsActivateWindow);
    return DesktopConnected;
}
