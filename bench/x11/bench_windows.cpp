// The desktop of the X11 benchmark, on XCB:
//   bench_windows make N    maps N windows captioned "Bench window 00001" and
//                           up, prints "ready N" once the window manager lists
//                           them all in _NET_CLIENT_LIST, and then keeps them
//                           until it is killed or the display goes away;
//   bench_windows stacking  prints "id caption" for every managed client,
//                           topmost first in the stacking order of the root
//                           window's children, a client standing in for the
//                           frame it was put into;
//   bench_windows clients   prints the same in _NET_CLIENT_LIST order;
//   bench_windows active    prints the id in _NET_ACTIVE_WINDOW, or 0;
//   bench_windows lower ID  asks for window ID to be stacked below all others
//                           and returns once it is the bottom-most client.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

enum BenchAtom {
    NetClientList,
    NetWmName,
    Utf8String,
    NetSupportingWmCheck,
    NetActiveWindow,
    BenchWaiting,
    NetRequestFrameExtents,
    NetFrameExtents,
    BenchAtomCount
};

const char* const kAtomNames[BenchAtomCount] = {
    "_NET_CLIENT_LIST",           "_NET_WM_NAME",       "UTF8_STRING",
    "_NET_SUPPORTING_WM_CHECK",   "_NET_ACTIVE_WINDOW", "_BENCH_WINDOWS_WAITING",
    "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS",
};

xcb_connection_t* Connection = nullptr;
xcb_window_t Root = 0;
xcb_atom_t Atoms[BenchAtomCount];

void ExitWithError(const char* message) {
    std::fprintf(stderr, "bench_windows: %s\n", message);
    std::exit(2);
}

// Connects to $DISPLAY and interns every atom in one round trip.
void ConnectToDisplay() {
    int screenNumber = 0;
    Connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(Connection)) {
        ExitWithError("cannot open the display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(Connection));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    Root = screens.data->root;
    xcb_intern_atom_cookie_t cookies[BenchAtomCount];
    for (int i = 0; i < BenchAtomCount; ++i) {
        cookies[i] = xcb_intern_atom(
            Connection, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    }
    for (int i = 0; i < BenchAtomCount; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(Connection, cookies[i], nullptr);
        if (reply == nullptr) {
            ExitWithError("cannot intern the atoms");
        }
        Atoms[i] = reply->atom;
        std::free(reply);
    }
}

// The 32-bit values of a property of the root window, empty when unset.
std::vector<uint32_t> GetRootWindows(xcb_atom_t property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        Connection,
        xcb_get_property(Connection, 0, Root, property, XCB_ATOM_WINDOW, 0, UINT32_MAX / 4),
        nullptr);
    std::vector<uint32_t> values;
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

void WaitBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// True while another client redirects the root window's map requests,
// which only the window manager does: asking for the redirection ourselves
// then fails with BadAccess. When it succeeds, it is given back at once.
bool IsRootRedirected() {
    uint32_t redirect[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
    xcb_generic_error_t* error = xcb_request_check(
        Connection,
        xcb_change_window_attributes_checked(Connection, Root, XCB_CW_EVENT_MASK, redirect));
    if (error != nullptr) {
        std::free(error);
        return true;
    }
    uint32_t none[] = {0};
    xcb_change_window_attributes(Connection, Root, XCB_CW_EVENT_MASK, none);
    xcb_flush(Connection);
    return false;
}

// Windows mapped while the window manager is still starting may be left
// unmanaged, so `make` waits until it both announces itself and redirects
// the root window.
void WaitForWindowManager() {
    for (int attempt = 0; attempt < 1500; ++attempt) {
        if (!GetRootWindows(Atoms[NetSupportingWmCheck]).empty() && IsRootRedirected()) {
            return;
        }
        WaitBriefly();
    }
    ExitWithError("no window manager took over the root window within 30 s");
}

void SetTextProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                     const std::string& text) {
    xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<uint32_t>(text.size()), text.data());
}

std::string FormatCaption(int number) {
    char caption[32];
    std::snprintf(caption, sizeof caption, "Bench window %05d", number);
    return caption;
}

// Small windows at positions of their own (USPosition), so that the window
// manager spends no time looking for free room when thousands are mapped.
xcb_window_t MapCaptionedWindow(xcb_screen_t* screen, int number) {
    xcb_window_t window = xcb_generate_id(Connection);
    auto x = static_cast<int16_t>((number * 7) % 1000);
    auto y = static_cast<int16_t>((number * 13) % 700);
    uint32_t values[] = {screen->white_pixel};
    xcb_create_window(Connection, XCB_COPY_FROM_PARENT, window, Root, x, y, 160, 90, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    std::string caption = FormatCaption(number);
    SetTextProperty(window, Atoms[NetWmName], Atoms[Utf8String], caption);
    SetTextProperty(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, caption);
    // WM_NORMAL_HINTS: flags USPosition | USSize, then x, y, width, height.
    uint32_t hints[18] = {1 | 2, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 160, 90};
    xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(Connection, window);
    return window;
}

// Returns once the window manager has dealt with every event sent to it so
// far: it answers a frame-extents request by setting _NET_FRAME_EXTENTS on a
// window of ours, and it handles its events in order.
void WaitForWindowManagerToCatchUp(xcb_screen_t* screen) {
    xcb_window_t probe = xcb_generate_id(Connection);
    xcb_create_window(Connection, XCB_COPY_FROM_PARENT, probe, Root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_client_message_event_t request = {};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = probe;
    request.type = Atoms[NetRequestFrameExtents];
    xcb_send_event(Connection, 0, Root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(Connection);
    for (int attempt = 0; attempt < 15000; ++attempt) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            Connection,
            xcb_get_property(Connection, 0, probe, Atoms[NetFrameExtents], XCB_ATOM_ANY, 0, 4),
            nullptr);
        bool answered = reply != nullptr && reply->type != XCB_ATOM_NONE;
        std::free(reply);
        if (answered) {
            break;
        }
        WaitBriefly();
    }
    xcb_destroy_window(Connection, probe);
    xcb_flush(Connection);
}

// After mapping thousands of windows the window manager goes on moving the
// focus from one new window to the next for a while; the desktop is ready
// when the active window has not changed for a second.
void WaitForActiveWindowToSettle() {
    std::vector<uint32_t> last = GetRootWindows(Atoms[NetActiveWindow]);
    int unchanged = 0;
    for (int attempt = 0; attempt < 15000 && unchanged < 50; ++attempt) {
        WaitBriefly();
        std::vector<uint32_t> now = GetRootWindows(Atoms[NetActiveWindow]);
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
    }
}

int MakeWindows(int count) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data;
    WaitForWindowManager();
    std::unordered_set<uint32_t> ours;
    for (int number = 1; number <= count; ++number) {
        ours.insert(MapCaptionedWindow(screen, number));
    }
    xcb_flush(Connection);
    // Ready only when every window is managed: before that the window
    // manager is still reparenting and the clients list is short.
    for (int attempt = 0;; ++attempt) {
        std::vector<uint32_t> clients = GetRootWindows(Atoms[NetClientList]);
        auto managed = std::count_if(clients.begin(), clients.end(),
                                     [&](uint32_t client) { return ours.count(client) != 0; });
        if (managed == count) {
            break;
        }
        if (attempt == 15000) {
            ExitWithError("the window manager did not manage every window within 5 min");
        }
        // A window manager that has just started can leave map requests
        // unread in its queue until the next event reaches it; a property
        // change on the root window is such an event.
        if (attempt % 25 == 24) {
            SetTextProperty(Root, Atoms[BenchWaiting], XCB_ATOM_STRING, std::to_string(managed));
            xcb_flush(Connection);
        }
        WaitBriefly();
    }
    WaitForWindowManagerToCatchUp(screen);
    WaitForActiveWindowToSettle();
    std::printf("ready %d\n", count);
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(Connection)) {
        std::free(event);
    }
    return 0;
}

// The child of the root window that holds each window, asked for one level
// at a time for all windows at once.
std::vector<uint32_t> FindTopLevelWindows(const std::vector<uint32_t>& windows) {
    std::vector<uint32_t> current = windows;
    std::vector<size_t> pending(windows.size());
    for (size_t i = 0; i < pending.size(); ++i) {
        pending[i] = i;
    }
    while (!pending.empty()) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        for (size_t index : pending) {
            cookies.push_back(xcb_query_tree(Connection, current[index]));
        }
        std::vector<size_t> next;
        for (size_t i = 0; i < pending.size(); ++i) {
            xcb_query_tree_reply_t* reply = xcb_query_tree_reply(Connection, cookies[i], nullptr);
            if (reply != nullptr && reply->parent != Root && reply->parent != XCB_NONE) {
                current[pending[i]] = reply->parent;
                next.push_back(pending[i]);
            }
            std::free(reply);
        }
        pending.swap(next);
    }
    return current;
}

std::vector<std::string> GetCaptions(const std::vector<uint32_t>& windows) {
    std::vector<xcb_get_property_cookie_t> cookies;
    for (uint32_t window : windows) {
        cookies.push_back(xcb_get_property(Connection, 0, window, Atoms[NetWmName],
                                           Atoms[Utf8String], 0, UINT32_MAX / 4));
    }
    std::vector<std::string> captions;
    for (xcb_get_property_cookie_t cookie : cookies) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(Connection, cookie, nullptr);
        std::string caption;
        if (reply != nullptr) {
            caption.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<size_t>(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        captions.push_back(caption);
    }
    return captions;
}

// The managed clients, topmost first.
std::vector<uint32_t> GetClientsByStacking() {
    std::vector<uint32_t> clients = GetRootWindows(Atoms[NetClientList]);
    std::vector<uint32_t> topLevels = FindTopLevelWindows(clients);
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(Connection, xcb_query_tree(Connection, Root), nullptr);
    if (tree == nullptr) {
        ExitWithError("cannot read the root window's children");
    }
    std::unordered_map<uint32_t, int> height;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        height[children[i]] = i;
    }
    std::free(tree);
    std::vector<size_t> order(clients.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return height[topLevels[a]] > height[topLevels[b]]; });
    std::vector<uint32_t> stacked;
    for (size_t index : order) {
        stacked.push_back(clients[index]);
    }
    return stacked;
}

int PrintClients(const std::vector<uint32_t>& clients) {
    std::vector<std::string> captions = GetCaptions(clients);
    for (size_t i = 0; i < clients.size(); ++i) {
        std::printf("%u %s\n", clients[i], captions[i].c_str());
    }
    return 0;
}

// A stacking request on the client itself reaches the window manager as a
// ConfigureRequest, which it applies to the frame.
int LowerWindow(uint32_t window) {
    uint32_t below[] = {XCB_STACK_MODE_BELOW};
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (attempt % 50 == 0) {
            xcb_configure_window(Connection, window, XCB_CONFIG_WINDOW_STACK_MODE, below);
            xcb_flush(Connection);
        }
        std::vector<uint32_t> clients = GetClientsByStacking();
        if (!clients.empty() && clients.back() == window) {
            return 0;
        }
        WaitBriefly();
    }
    ExitWithError("the window did not go to the bottom within 10 s");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        ExitWithError("usage: bench_windows make N | stacking | clients | active | lower WINDOW");
    }
    ConnectToDisplay();
    std::string command = argv[1];
    if (command == "make" && argc == 3) {
        return MakeWindows(std::atoi(argv[2]));
    }
    if (command == "stacking" && argc == 2) {
        return PrintClients(GetClientsByStacking());
    }
    if (command == "clients" && argc == 2) {
        return PrintClients(GetRootWindows(Atoms[NetClientList]));
    }
    if (command == "active" && argc == 2) {
        std::vector<uint32_t> active = GetRootWindows(Atoms[NetActiveWindow]);
        std::printf("%u\n", active.empty() ? 0 : active[0]);
        return 0;
    }
    if (command == "lower" && argc == 3) {
        return LowerWindow(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)));
    }
    ExitWithError("usage: bench_windows make N | stacking | clients | active | lower WINDOW");
    return 2;
}
