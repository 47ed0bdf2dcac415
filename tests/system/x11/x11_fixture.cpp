/*
 * Drives an X display over one shared XCB connection: it makes windows, sets their properties,
 * asks for stacking and focus changes, and reads back what the server reports. ConnectFixture must
 * succeed before anything that talks to the server; RunProgram needs no display and only starts a
 * command and collects its output. Changes go out as requests, and a round trip in SyncWithServer
 * then makes sure the server has handled them and empties the event queue. That queue is kept for
 * one purpose, the activation requests seen on the root, which gather in gActivationRequests until
 * TakeActivationRequests hands them over. Waits therefore poll the server's state instead of
 * listening for events.
 */
#include "x11_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "await.h"

// The process's own environment, which RunProgram copies and edits for the child; POSIX leaves its
// declaration to the program.
extern char** environ;

namespace {

// Null until ConnectFixture succeeds, so a failed attempt can be repeated.
xcb_connection_t* gConnection = nullptr;
xcb_window_t gRoot = XCB_WINDOW_NONE;
std::map<std::string, xcb_atom_t> gAtoms;
// Ids stay here until DestroyFixtureWindows, even when a caller has destroyed the window itself in
// the meantime.
std::vector<xcb_window_t> gWindows;
// Oldest first, with repeated requests for the same window kept.
std::vector<xcb_window_t> gActivationRequests;

// Waits for every request sent so far to be handled, and keeps the
// activation requests among the events that arrived meanwhile.
void SyncWithServer() {
    // The server handles a connection's requests in order, so the reply to this cheap query proves
    // that the earlier ones are done. Waiting for it also flushes the output buffer.
    std::free(xcb_get_input_focus_reply(gConnection, xcb_get_input_focus(gConnection), nullptr));
    xcb_atom_t activeWindow = FixtureAtom("_NET_ACTIVE_WINDOW");
    while (xcb_generic_event_t* event = xcb_poll_for_event(gConnection)) {
        // The top bit marks an event sent by a client through SendEvent, as these messages are.
        // Client message is code 33, which arrives as 161 and is 33 again after the mask.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == activeWindow) {
                gActivationRequests.push_back(message->window);
            }
        }
        std::free(event);
    }
}

// The caller frees the reply. It is null when the query fails, as for a destroyed window; a
// property that is merely unset gives a reply of type none and length 0. The length is counted in
// 4-byte units, hence the division.
xcb_get_property_reply_t* GetProperty(xcb_window_t window, const char* name) {
    return xcb_get_property_reply(gConnection,
                                  xcb_get_property(gConnection, 0, window, FixtureAtom(name),
                                                   XCB_ATOM_ANY, 0, UINT32_MAX / 4),
                                  nullptr);
}

// Whether a window manager manages `window`: it marks its clients with
// WM_STATE.
bool IsManaged(xcb_window_t window) {
    xcb_get_property_reply_t* state = GetProperty(window, "WM_STATE");
    bool managed = state != nullptr && state->type != XCB_ATOM_NONE;
    std::free(state);
    return managed;
}

}  // namespace

void SendRootMessage(xcb_window_t window, const char* type, std::vector<std::uint32_t> data) {
    // Zeroed, so that values the caller leaves out go to the window manager as 0.
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = FixtureAtom(type);
    for (std::size_t index = 0; index < data.size() && index < 5; ++index) {
        event.data.data32[index] = data[index];
    }
    // The event reaches clients that selected either mask on the root: the window manager through
    // the redirect, and this fixture through the notify mask set in ConnectFixture. The fixture
    // thus receives its own activation requests too. Nothing is flushed here; a later round trip
    // does that.
    xcb_send_event(gConnection, 0, gRoot,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

long FirstCardinal(xcb_window_t window, const char* name) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        gConnection,
        xcb_get_property(gConnection, 0, window, FixtureAtom(name), XCB_ATOM_ANY, 0, 1), nullptr);
    long value = -1;
    // The format is checked as well as the length, because a text property of four characters also
    // holds 4 bytes but is no 32-bit value.
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

// Climbs from parent to parent. For a window W inside a frame F, the parent of W is F, which is
// not the root, so the climb goes on; the parent of F is the root, and F is returned. The root
// itself has no parent and gives none.
xcb_window_t RootChildHolding(xcb_window_t window) {
    while (window != XCB_WINDOW_NONE) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(gConnection, xcb_query_tree(gConnection, window), nullptr);
        if (tree == nullptr) {
            return XCB_WINDOW_NONE;
        }
        xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == gRoot) {
            return window;
        }
        window = parent;
    }
    return XCB_WINDOW_NONE;
}

bool ConnectFixture() {
    if (gConnection != nullptr) {
        return true;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure, which has to be released with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    gConnection = connection;
    gRoot = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Substructure events on the root carry the activation requests that
    // the command sends, whether or not a window manager acts on them.
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Any number of clients may select this mask on the root, unlike the redirect, so it does not
    // get in a window manager's way.
    xcb_change_window_attributes(gConnection, gRoot, XCB_CW_EVENT_MASK, &events);
    SyncWithServer();
    return true;
}

xcb_connection_t* FixtureConnection() {
    return gConnection;
}

xcb_window_t FixtureRoot() {
    return gRoot;
}

// The first use of a name costs a round trip and creates the atom if the server lacks it; later
// uses are answered from gAtoms.
xcb_atom_t FixtureAtom(const char* name) {
    auto known = gAtoms.find(name);
    if (known != gAtoms.end()) {
        return known->second;
    }
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        gConnection,
        xcb_intern_atom(gConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    gAtoms[name] = atom;
    return atom;
}

namespace {

// Whether the window manager names `atom` in _NET_SUPPORTED.
bool WindowManagerSupports(const char* atom) {
    xcb_get_property_reply_t* reply = GetProperty(gRoot, "_NET_SUPPORTED");
    bool supported = false;
    if (reply != nullptr && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes are 3 atoms.
        int count = xcb_get_property_value_length(reply) / 4;
        for (int index = 0; index < count; ++index) {
            supported = supported || atoms[index] == FixtureAtom(atom);
        }
    }
    std::free(reply);
    return supported;
}

}  // namespace

// Asked anew at each call, so the answer follows a window manager that starts or ends. One that
// holds the root without listing this atom counts as absent here, and activation then goes through
// the input focus.
bool WindowManagerRunning() {
    return WindowManagerSupports("_NET_ACTIVE_WINDOW");
}

xcb_window_t CreateTopLevelWindow() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(gConnection)).data;
    xcb_window_t window = xcb_generate_id(gConnection);
    const std::uint32_t background = screen->white_pixel;
    // The conformance driver repeats this position and size in its WM_NORMAL_HINTS, so the two
    // have to change together.
    xcb_create_window(gConnection, XCB_COPY_FROM_PARENT, window, gRoot, 20, 20, 240, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      &background);
    gWindows.push_back(window);
    return window;
}

void SetWindowProperty(xcb_window_t window, const char* property, const char* type,
                       std::uint8_t format, const std::string& bytes) {
    // Values beyond one request's size go in pieces, appended.
    std::size_t unit = format / 8u;
    // A chunk is a whole number of values, so no value is split: 1 MiB at format 8, 4 MiB at
    // format 32. A caption of 2.5 MiB goes in three requests, the last of 524288 bytes.
    std::size_t chunk = (std::size_t{1} << 20) * unit;
    std::size_t offset = 0;
    std::uint8_t mode = XCB_PROP_MODE_REPLACE;
    // Runs once even for empty `bytes`, so that an empty value replaces the old one.
    do {
        std::size_t size = std::min(chunk, bytes.size() - offset);
        // The server counts the data in units of the format, not in bytes.
        xcb_change_property(gConnection, mode, window, FixtureAtom(property), FixtureAtom(type),
                            format, static_cast<std::uint32_t>(size / unit), bytes.data() + offset);
        offset += size;
        mode = XCB_PROP_MODE_APPEND;
    } while (offset < bytes.size());
    SyncWithServer();
}

void SetUtf8Caption(xcb_window_t window, const std::string& caption) {
    SetWindowProperty(window, "_NET_WM_NAME", "UTF8_STRING", 8, caption);
}

void SetLatin1Caption(xcb_window_t window, const std::string& caption) {
    SetWindowProperty(window, "WM_NAME", "STRING", 8, caption);
}

bool WindowManagerHoldsRoot() {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        gConnection, xcb_get_window_attributes(gConnection, gRoot), nullptr);
    // all_event_masks joins the selections of all clients; the fixture's own mask would say
    // nothing about a window manager.
    bool held = attributes != nullptr &&
                (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    std::free(attributes);
    return held;
}

// Each call counts as a window being mapped: the first one uses up the long bound, so a call for
// any other purpose would take it from the window that needs it.
std::chrono::milliseconds ShownBound() {
    static bool first = true;
    std::chrono::milliseconds bound = first ? kStartBound : kDesktopAnswerBound;
    first = false;
    return bound;
}

bool MapTopLevelWindow(xcb_window_t window) {
    xcb_map_window(gConnection, window);
    SyncWithServer();
    const bool manager = WindowManagerHoldsRoot();
    // Shown, not only managed: a window manager that focuses a new window
    // does so as it shows it, which may come after it has taken it on.
    return PollUntil(
        [window, manager] {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                gConnection, xcb_get_window_attributes(gConnection, window), nullptr);
            bool viewable =
                attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            // Viewable means that the window and its ancestors are mapped, a frame included.
            // Without a window manager nobody sets WM_STATE, so it is not waited for.
            return viewable && (!manager || IsManaged(window));
        },
        ShownBound());
}

xcb_window_t CreateCaptionedWindow(const std::string& caption) {
    xcb_window_t window = CreateTopLevelWindow();
    // Set before mapping, so that the window manager finds the caption when it takes the window
    // on.
    SetUtf8Caption(window, caption);
    MapTopLevelWindow(window);
    return window;
}

void DestroyFixtureWindows() {
    // An id that is already destroyed makes the server report an error, which arrives as an event
    // and is dropped in the sync below.
    for (xcb_window_t window : gWindows) {
        xcb_destroy_window(gConnection, window);
    }
    gWindows.clear();
    SyncWithServer();
}

int StackingRank(xcb_window_t window) {
    xcb_window_t top = RootChildHolding(window);
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(gConnection, xcb_query_tree(gConnection, gRoot), nullptr);
    int rank = -1;
    if (tree != nullptr && top != XCB_WINDOW_NONE) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        int count = xcb_query_tree_children_length(tree);
        for (int index = 0; index < count; ++index) {
            if (children[index] == top) {
                // The server lists children from the bottom up. Of 5 children, the one at index 4
                // gets rank 0 and the one at index 1 gets rank 3.
                rank = count - 1 - index;
            }
        }
    }
    std::free(tree);
    return rank;
}

bool StackTopmostFirst(const std::vector<xcb_window_t>& windows) {
    // A lower rank is nearer the top. `index` must have a successor in `windows`.
    auto above = [&windows](std::size_t index) {
        return StackingRank(windows[index]) < StackingRank(windows[index + 1]);
    };
    const bool restacks = WindowManagerRunning() && WindowManagerSupports("_NET_RESTACK_WINDOW");
    // From the bottom up, each raised above the one before. Window managers
    // differ in the request they act on, a pager's restack or the client's
    // own: a managed window is asked for in both ways.
    for (std::size_t index = windows.size(); index-- > 0;) {
        xcb_window_t window = windows[index];
        if (restacks && IsManaged(window)) {
            // The 2 names a pager as the source, and no sibling means above all others.
            SendRootMessage(window, "_NET_RESTACK_WINDOW",
                            {2, XCB_WINDOW_NONE, XCB_STACK_MODE_ABOVE});
        }
        const std::uint32_t stackMode = XCB_STACK_MODE_ABOVE;
        // With a window manager holding the root, the server passes this on to it as a request;
        // otherwise the server restacks the window itself.
        xcb_configure_window(gConnection, window, XCB_CONFIG_WINDOW_STACK_MODE, &stackMode);
        SyncWithServer();
        // The bottom window has nothing below it to compare with. Waiting for each pair keeps a
        // slow window manager from handling the next raise before this one shows.
        if (index + 1 < windows.size() && !PollUntil([&above, index] { return above(index); })) {
            return false;
        }
    }
    // A window manager may still restack what it raised before.
    return PollUntil([&windows, &above] {
        // With fewer than two windows there is no pair to check, and the order holds at once.
        for (std::size_t index = 0; index + 1 < windows.size(); ++index) {
            if (!above(index)) {
                return false;
            }
        }
        return true;
    });
}

bool ActivateWindow(xcb_window_t window) {
    auto request = [window] {
        if (WindowManagerRunning()) {
            SendRootMessage(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, XCB_WINDOW_NONE});
        } else {
            // The server refuses the focus to a window that is not viewable, so the window has to
            // be mapped first.
            xcb_set_input_focus(gConnection, XCB_INPUT_FOCUS_POINTER_ROOT, window,
                                XCB_CURRENT_TIME);
        }
        SyncWithServer();
    };
    request();
    // The request again each second while it has not taken effect: mutter
    // 43, loaded, once dropped the request for the first window it showed
    // after its start, and the window was never activated.
    constexpr std::chrono::seconds kRequestAgainAfter{1};
    auto requested = std::chrono::steady_clock::now();
    // Active, and with the input focus: a window manager may say a window
    // is active before the focus has moved, and would still have to hear
    // of the move then, when the next request is on its way.
    bool active = PollUntil([&] {
        if (ActiveWindow() == window && InputFocus() == window) {
            return true;
        }
        if (std::chrono::steady_clock::now() - requested >= kRequestAgainAfter) {
            request();
            requested = std::chrono::steady_clock::now();
        }
        return false;
    });
    // Drops the echoes of the fixture's own requests, along with anything not yet taken, so that
    // the next TakeActivationRequests reports what came after this activation.
    TakeActivationRequests();
    return active;
}

xcb_window_t InputFocus() {
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(gConnection, xcb_get_input_focus(gConnection), nullptr);
    // The focus may also be 0 for none or 1 for pointer root, neither of which is a window.
    xcb_window_t window = focus != nullptr ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(focus);
    return window;
}

xcb_window_t ActiveWindow() {
    if (!WindowManagerRunning()) {
        return InputFocus();
    }
    xcb_get_property_reply_t* reply = GetProperty(gRoot, "_NET_ACTIVE_WINDOW");
    xcb_window_t window = XCB_WINDOW_NONE;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return window;
}

xcb_window_t WaitForActiveWindowChange(xcb_window_t before) {
    xcb_window_t now = before;
    // On its way from one window to the next, the active window may be
    // none for a moment.
    PollUntil([&now, before] {
        now = ActiveWindow();
        return now != before && now != XCB_WINDOW_NONE;
    });
    // When the wait runs out, this is the last value read.
    return now;
}

std::vector<xcb_window_t> TakeActivationRequests() {
    SyncWithServer();
    std::vector<xcb_window_t> requests;
    // The swap leaves the shared list empty, so a request is handed out once.
    requests.swap(gActivationRequests);
    return requests;
}

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, int timeoutSeconds) {
    ProgramRun run;
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    for (const std::string& change : environment) {
        std::string name = change.substr(0, change.find('='));
        std::vector<std::string> kept;
        for (const std::string& variable : variables) {
            // Comparing with the equals sign included keeps longer names apart: a change to LANG
            // looks for "LANG=" and leaves "LANGUAGE=de" alone.
            if (variable.compare(0, name.size() + 1, name + "=") != 0) {
                kept.push_back(variable);
            }
        }
        // An entry without an equals sign ends here, with the variable removed; "NAME=" sets it to
        // an empty value.
        if (change.find('=') != std::string::npos) {
            kept.push_back(change);
        }
        variables.swap(kept);
    }
    std::vector<char*> argPointers;
    for (const std::string& argument : argv) {
        // These pointers lead into the strings of `argv` and, below, `variables`, which must stay
        // unchanged until the spawn.
        argPointers.push_back(const_cast<char*>(argument.c_str()));
    }
    argPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (const std::string& variable : variables) {
        envPointers.push_back(const_cast<char*>(variable.c_str()));
    }
    envPointers.push_back(nullptr);

    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the copies made by dup2 as 1
    // and 2 stay open in it.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        run.err = "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argPointers.data(),
                               envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must go, or the reads below would never see the end of the output.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        // posix_spawnp returns the error number instead of setting errno.
        run.err = std::string("cannot start: ") + std::strerror(spawned);
        return run;
    }

    auto deadline = start + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        // Both pipes are watched together, so the child cannot block on a full one while the other
        // is read. The 100 ms limit lets the deadline be checked even when the child is silent.
        if (poll(streams, 2, 100) < 0 && errno != EINTR) {
            break;
        }
        for (int index = 0; index < 2; ++index) {
            if (streams[index].fd >= 0 && streams[index].revents != 0) {
                char buffer[65536];
                ssize_t count = read(streams[index].fd, buffer, sizeof buffer);
                if (count > 0) {
                    sinks[index]->append(buffer, static_cast<std::size_t>(count));
                } else if (count == 0 || errno != EINTR) {
                    close(streams[index].fd);
                    // poll skips negative descriptors, so the finished stream drops out while the
                    // other goes on.
                    streams[index].fd = -1;
                    --open;
                }
            }
        }
        if (!timedOut && std::chrono::steady_clock::now() > deadline) {
            // The flag makes the kill happen once. Reading then continues to the end of both
            // pipes, which keeps the output written before it.
            timedOut = true;
            kill(pid, SIGKILL);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exited = !timedOut && WIFEXITED(status);
    // An exit with 3 gives 3, a death by SIGKILL gives 9; `exited` tells the two kinds apart.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    return run;
}
