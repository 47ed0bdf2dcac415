// A Wayland client that opens xdg-shell toplevels on command, for the
// system tests and the benchmarks: the caller drives it with lines on
// standard input and reads its answers on standard output.
//
//   open ID TITLE...   opens toplevel ID; answers "mapped ID" once it is
//                      configured and committed with a buffer
//   title ID TITLE...  changes its title, and commits the surface
//   minimize ID        asks the compositor to minimise it
//   close ID           destroys it
//   frame ID           commits it with a frame callback, and answers
//                      "frame ID" once the compositor has drawn a frame after
//                      that commit (a visible toplevel's only)
//   sync               answers "ok" after a roundtrip with the compositor
//   toplevels          asks the compositor's toplevel list
//                      (zwlr_foreign_toplevel_manager_v1) for its windows and
//                      answers "toplevel STATE OWN TITLE" for each, STATE
//                      being "-" or one or both of "active" and "minimized"
//                      joined by a comma, OWN the ID of a toplevel of ours
//                      (with --app-id-per-window) or "-", then "ok"; without
//                      that list it answers "ok" alone
//   activate ID        asks the compositor's toplevel list to activate
//                      toplevel ID with the seat (with --app-id-per-window),
//                      and answers "ok" after a roundtrip, "unlisted ID"
//                      before it when the list does not show that toplevel
//
// and, unasked, "activated ID" / "deactivated ID" whenever the compositor
// gives or takes XDG_TOPLEVEL_STATE_ACTIVATED. IDs are small integers of
// the caller's choice; in TITLE, "\n" stands for a line end and "\\" for a
// backslash. Exits at the end of its input, and with status 1 when the
// compositor goes away.
//
//   wayland_window_host [--app-id-per-window]
//
// Each toplevel's app_id is "wayland_window_host", or, with
// --app-id-per-window, "wayland_window_host.PID.ID", by which the host
// tells its toplevels apart in the compositor's list, whatever their
// titles.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wlr-foreign-toplevel-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// One toplevel of ours.
struct HostWindow {
    long id = 0;
    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    bool configured = false;
    bool activated = false;
    // Whether the next xdg_surface.configure brings the activated state.
    bool pendingActivated = false;
};

const int kWidth = 64;
const int kHeight = 48;

wl_display* gDisplay = nullptr;
wl_compositor* gCompositor = nullptr;
wl_shm* gShm = nullptr;
xdg_wm_base* gShell = nullptr;
// One buffer serves every window: they all show the same grey.
wl_buffer* gBuffer = nullptr;
std::map<long, HostWindow*> gWindows;
// The registry's name and version of the compositor's toplevel list; 0 when
// it offers none.
uint32_t gToplevelListName = 0;
uint32_t gToplevelListVersion = 0;
wl_registry* gRegistry = nullptr;
// The first seat the compositor offers, for activate; null when it offers
// none.
wl_seat* gSeat = nullptr;
// Whether each toplevel has an app_id of its own (--app-id-per-window).
bool gAppIdPerWindow = false;

void Say(const char* word, long id) {
    std::printf("%s %ld\n", word, id);
    std::fflush(stdout);
}

void Fail(const char* what) {
    std::fprintf(stderr, "wayland_window_host: %s\n", what);
    std::exit(1);
}

void HandleGlobal(void* /*data*/, wl_registry* registry, uint32_t name, const char* interface,
                  uint32_t version) {
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        gCompositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        gShm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        gShell = static_cast<xdg_wm_base*>(
            wl_registry_bind(registry, name, &xdg_wm_base_interface, version < 2 ? version : 2));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && gSeat == nullptr) {
        gSeat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        gToplevelListName = name;
        gToplevelListVersion = version < 3 ? version : 3;
    }
}

void HandleGlobalRemove(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

const wl_registry_listener kRegistryListener = {HandleGlobal, HandleGlobalRemove};

void HandlePing(void* /*data*/, xdg_wm_base* shell, uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}

const xdg_wm_base_listener kShellListener = {HandlePing};

void HandleSurfaceConfigure(void* data, xdg_surface* shellSurface, uint32_t serial) {
    HostWindow* window = static_cast<HostWindow*>(data);
    xdg_surface_ack_configure(shellSurface, serial);
    if (!window->configured) {
        window->configured = true;
        wl_surface_attach(window->surface, gBuffer, 0, 0);
        wl_surface_damage(window->surface, 0, 0, kWidth, kHeight);
    }
    wl_surface_commit(window->surface);
    if (window->pendingActivated != window->activated) {
        window->activated = window->pendingActivated;
        Say(window->activated ? "activated" : "deactivated", window->id);
    }
}

const xdg_surface_listener kSurfaceListener = {HandleSurfaceConfigure};

void HandleToplevelConfigure(void* data, xdg_toplevel* /*toplevel*/, int32_t /*width*/,
                             int32_t /*height*/, wl_array* states) {
    HostWindow* window = static_cast<HostWindow*>(data);
    window->pendingActivated = false;
    const uint32_t* state = static_cast<const uint32_t*>(states->data);
    for (size_t index = 0; index < states->size / sizeof *state; ++index) {
        if (state[index] == XDG_TOPLEVEL_STATE_ACTIVATED) {
            window->pendingActivated = true;
        }
    }
}

void HandleToplevelClose(void* /*data*/, xdg_toplevel* /*toplevel*/) {
    // The caller decides when a window goes.
}

void HandleToplevelBounds(void* /*data*/, xdg_toplevel* /*toplevel*/, int32_t /*width*/,
                          int32_t /*height*/) {}

void HandleToplevelCapabilities(void* /*data*/, xdg_toplevel* /*toplevel*/,
                                wl_array* /*capabilities*/) {}

const xdg_toplevel_listener kToplevelListener = {HandleToplevelConfigure, HandleToplevelClose,
                                                 HandleToplevelBounds, HandleToplevelCapabilities};

// A buffer of kWidth x kHeight pixels in shared memory.
wl_buffer* CreateBuffer() {
    const int stride = kWidth * 4;
    const int size = stride * kHeight;
    int fd = memfd_create("wayland_window_host", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        Fail("cannot make shared memory for a buffer");
    }
    void* pixels =
        mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        Fail("cannot map the buffer");
    }
    std::memset(pixels, 0x80, static_cast<size_t>(size));
    munmap(pixels, static_cast<size_t>(size));
    wl_shm_pool* pool = wl_shm_create_pool(gShm, fd, size);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// TITLE with its escapes resolved.
std::string Unescape(const std::string& text) {
    std::string result;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\\' && index + 1 < text.size()) {
            char next = text[index + 1];
            if (next == 'n' || next == '\\') {
                result += next == 'n' ? '\n' : '\\';
                ++index;
                continue;
            }
        }
        result += text[index];
    }
    return result;
}

// One toplevel of the compositor's list, as described up to its done.
struct ListedToplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string title;
    std::string appId;
    bool active = false;
    bool minimized = false;
};

void HandleListedTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<ListedToplevel*>(data)->title = title;
}
void HandleListedAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
    static_cast<ListedToplevel*>(data)->appId = appId;
}
void HandleListedOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void HandleListedState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    ListedToplevel* toplevel = static_cast<ListedToplevel*>(data);
    toplevel->active = false;
    toplevel->minimized = false;
    const uint32_t* state = static_cast<const uint32_t*>(states->data);
    for (size_t index = 0; index < states->size / sizeof *state; ++index) {
        toplevel->active |= state[index] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        toplevel->minimized |= state[index] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED;
    }
}
void HandleListedDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void HandleListedClosed(void*, zwlr_foreign_toplevel_handle_v1*) {}
void HandleListedParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {
}

const zwlr_foreign_toplevel_handle_v1_listener kListedListener = {
    HandleListedTitle, HandleListedAppId, HandleListedOutput, HandleListedOutput,
    HandleListedState, HandleListedDone,  HandleListedClosed, HandleListedParent,
};

// The toplevels a manager of the host's announced, and whether it has
// finished, as it does once it has taken the stop request.
struct ToplevelList {
    std::vector<ListedToplevel*> toplevels;
    bool finished = false;
};

void HandleListed(void* data, zwlr_foreign_toplevel_manager_v1*,
                  zwlr_foreign_toplevel_handle_v1* handle) {
    auto* list = static_cast<ToplevelList*>(data);
    ListedToplevel* toplevel = new ListedToplevel;
    toplevel->handle = handle;
    list->toplevels.push_back(toplevel);
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kListedListener, toplevel);
}
void HandleListFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    static_cast<ToplevelList*>(data)->finished = true;
}

const zwlr_foreign_toplevel_manager_v1_listener kListListener = {HandleListed, HandleListFinished};

void Roundtrip();

// The start of the app_id of each toplevel of ours with
// --app-id-per-window; its ID follows.
std::string OwnAppIdPrefix() {
    return "wayland_window_host." + std::to_string(getpid()) + ".";
}

std::string AppIdOf(long id) {
    return gAppIdPerWindow ? OwnAppIdPrefix() + std::to_string(id) : "wayland_window_host";
}

// The ID of the toplevel of ours that `toplevel` is, by its app_id; 0 when
// it is none of ours, or without --app-id-per-window.
long OwnId(const ListedToplevel& toplevel) {
    std::string prefix = OwnAppIdPrefix();
    if (!gAppIdPerWindow || toplevel.appId.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    char* end = nullptr;
    long id = std::strtol(toplevel.appId.c_str() + prefix.size(), &end, 10);
    return *end == '\0' ? id : 0;
}

// Reads the compositor's toplevels into `list` from a manager of their own,
// so that the list is the compositor's of the moment, and returns that
// manager for ReleaseToplevelList; null when the compositor offers no list.
zwlr_foreign_toplevel_manager_v1* ReadToplevelList(ToplevelList& list) {
    if (gToplevelListName == 0) {
        return nullptr;
    }
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(gRegistry, gToplevelListName, &zwlr_foreign_toplevel_manager_v1_interface,
                         gToplevelListVersion));
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &kListListener, &list);
    // The first brings the toplevels, the second their descriptions.
    Roundtrip();
    Roundtrip();
    return manager;
}

// Gives up a manager of ReadToplevelList and its toplevels. The manager is
// destroyed only once it has finished: a toplevel the compositor announces
// between the stop request and its finished event, sent to a manager
// already destroyed, would leave its new id unknown to the client, and the
// next such id would end the connection.
void ReleaseToplevelList(zwlr_foreign_toplevel_manager_v1* manager, ToplevelList& list) {
    if (manager == nullptr) {
        return;
    }
    zwlr_foreign_toplevel_manager_v1_stop(manager);
    while (!list.finished) {
        Roundtrip();
    }
    for (ListedToplevel* toplevel : list.toplevels) {
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        delete toplevel;
    }
    list.toplevels.clear();
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
}

void SayOk() {
    std::printf("ok\n");
    std::fflush(stdout);
}

void PrintToplevels() {
    ToplevelList list;
    zwlr_foreign_toplevel_manager_v1* manager = ReadToplevelList(list);
    for (ListedToplevel* toplevel : list.toplevels) {
        std::string title;
        for (char byte : toplevel->title) {
            title += byte == '\n'   ? std::string("\\n")
                     : byte == '\\' ? std::string("\\\\")
                                    : std::string(1, byte);
        }
        std::string state = toplevel->active ? "active" : "";
        if (toplevel->minimized) {
            state += state.empty() ? "minimized" : ",minimized";
        }
        long own = OwnId(*toplevel);
        std::printf("toplevel %s %s %s\n", state.empty() ? "-" : state.c_str(),
                    own != 0 ? std::to_string(own).c_str() : "-", title.c_str());
    }
    ReleaseToplevelList(manager, list);
    SayOk();
}

void ActivateListed(long id) {
    ToplevelList list;
    zwlr_foreign_toplevel_manager_v1* manager = ReadToplevelList(list);
    bool listed = false;
    for (ListedToplevel* toplevel : list.toplevels) {
        if (gSeat != nullptr && OwnId(*toplevel) == id) {
            zwlr_foreign_toplevel_handle_v1_activate(toplevel->handle, gSeat);
            listed = true;
            break;
        }
    }
    // The request is taken before the list is given up.
    Roundtrip();
    ReleaseToplevelList(manager, list);
    if (!listed) {
        Say("unlisted", id);
    }
    SayOk();
}

void HandleFrameDone(void* data, wl_callback* callback, uint32_t /*time*/) {
    Say("frame", static_cast<long>(reinterpret_cast<intptr_t>(data)));
    wl_callback_destroy(callback);
}

const wl_callback_listener kFrameListener = {HandleFrameDone};

void Roundtrip() {
    if (wl_display_roundtrip(gDisplay) < 0) {
        Fail("the compositor went away");
    }
}

void OpenWindow(long id, const std::string& title) {
    if (gWindows.count(id) != 0) {
        Fail("that ID is open already");
    }
    HostWindow* window = new HostWindow;
    window->id = id;
    window->surface = wl_compositor_create_surface(gCompositor);
    window->shellSurface = xdg_wm_base_get_xdg_surface(gShell, window->surface);
    xdg_surface_add_listener(window->shellSurface, &kSurfaceListener, window);
    window->toplevel = xdg_surface_get_toplevel(window->shellSurface);
    xdg_toplevel_add_listener(window->toplevel, &kToplevelListener, window);
    xdg_toplevel_set_app_id(window->toplevel, AppIdOf(id).c_str());
    xdg_toplevel_set_title(window->toplevel, title.c_str());
    wl_surface_commit(window->surface);
    gWindows[id] = window;
    while (!window->configured) {
        if (wl_display_dispatch(gDisplay) < 0) {
            Fail("the compositor went away");
        }
    }
    // The roundtrip makes sure the compositor has taken the commit with the
    // buffer, and so has mapped the window, before the caller hears of it.
    Roundtrip();
    Say("mapped", id);
}

void CloseWindow(HostWindow* window) {
    xdg_toplevel_destroy(window->toplevel);
    xdg_surface_destroy(window->shellSurface);
    wl_surface_destroy(window->surface);
    gWindows.erase(window->id);
    delete window;
}

HostWindow* FindWindow(long id) {
    auto found = gWindows.find(id);
    if (found == gWindows.end()) {
        Fail("no window has that ID");
    }
    return found->second;
}

void RunCommand(const std::string& line) {
    std::string verb = line.substr(0, line.find(' '));
    std::string rest = verb.size() < line.size() ? line.substr(verb.size() + 1) : std::string();
    if (verb == "sync") {
        Roundtrip();
        SayOk();
        return;
    }
    if (verb == "toplevels") {
        PrintToplevels();
        return;
    }
    char* end = nullptr;
    long id = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str()) {
        Fail(("bad command: " + line).c_str());
    }
    std::string title = Unescape(*end == ' ' ? std::string(end + 1) : std::string());
    if (verb == "open") {
        OpenWindow(id, title);
    } else if (verb == "title") {
        // Committed, as a client that draws its new title does: some
        // compositors (Mir) announce a new title only with the next commit.
        xdg_toplevel_set_title(FindWindow(id)->toplevel, title.c_str());
        wl_surface_commit(FindWindow(id)->surface);
    } else if (verb == "minimize") {
        xdg_toplevel_set_minimized(FindWindow(id)->toplevel);
    } else if (verb == "close") {
        CloseWindow(FindWindow(id));
    } else if (verb == "activate") {
        ActivateListed(id);
    } else if (verb == "frame") {
        // Drawn anew, so that the compositor has something to draw.
        HostWindow* window = FindWindow(id);
        wl_callback_add_listener(wl_surface_frame(window->surface), &kFrameListener,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(id)));
        wl_surface_attach(window->surface, gBuffer, 0, 0);
        wl_surface_damage(window->surface, 0, 0, kWidth, kHeight);
        wl_surface_commit(window->surface);
    } else {
        Fail(("bad command: " + line).c_str());
    }
    wl_display_flush(gDisplay);
}

}  // namespace

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--app-id-per-window") == 0) {
            gAppIdPerWindow = true;
        } else {
            Fail((std::string("unknown option ") + argv[index]).c_str());
        }
    }
    gDisplay = wl_display_connect(nullptr);
    if (gDisplay == nullptr) {
        Fail("cannot connect to the compositor (WAYLAND_DISPLAY)");
    }
    gRegistry = wl_display_get_registry(gDisplay);
    wl_registry_add_listener(gRegistry, &kRegistryListener, nullptr);
    Roundtrip();
    if (gCompositor == nullptr || gShm == nullptr || gShell == nullptr) {
        Fail("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
    }
    xdg_wm_base_add_listener(gShell, &kShellListener, nullptr);
    gBuffer = CreateBuffer();

    std::string input;
    bool inputOpen = true;
    while (inputOpen) {
        while (wl_display_prepare_read(gDisplay) != 0) {
            wl_display_dispatch_pending(gDisplay);
        }
        wl_display_flush(gDisplay);
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(gDisplay), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(gDisplay);
            Fail("poll failed");
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (wl_display_read_events(gDisplay) < 0) {
                Fail("the compositor went away");
            }
        } else {
            wl_display_cancel_read(gDisplay);
        }
        if (wl_display_dispatch_pending(gDisplay) < 0) {
            Fail("the compositor went away");
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[4096];
            ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                inputOpen = false;
            } else {
                input.append(chunk, static_cast<size_t>(got));
            }
            size_t lineEnd;
            while ((lineEnd = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, lineEnd);
                input.erase(0, lineEnd + 1);
                if (!line.empty()) {
                    RunCommand(line);
                }
            }
        }
    }
    while (!gWindows.empty()) {
        CloseWindow(gWindows.begin()->second);
    }
    wl_buffer_destroy(gBuffer);
    wl_display_roundtrip(gDisplay);
    wl_display_disconnect(gDisplay);
    return 0;
}
