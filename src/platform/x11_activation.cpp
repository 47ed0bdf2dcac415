// The X11 layer's activation of a window: through the window manager where
// it takes a pager's requests, directly otherwise (see x11_layer.h).
#include <poll.h>

#include <algorithm>
#include <cstdlib>

#include "x11_layer.h"

namespace X11Layer {

namespace {

// The source of a _NET_ACTIVE_WINDOW request from a pager or taskbar, which
// window managers grant without focus-stealing checks.
constexpr std::uint32_t kPagerSource = 2;

// The _NET_WM_DESKTOP of a window shown on every desktop.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// The ICCCM state (WM_STATE) of a minimised client.
constexpr std::uint32_t kIconicState = 3;

// How long a minimised client may take to be shown again, with no window
// manager that announces activation, before it is given up on; twm takes a
// few milliseconds.
constexpr int kDeiconifyWaitMs = 50;

// A window of our own, never mapped, whose property changes tell the
// server's time; made at the first activation.
xcb_window_t gClockWindow = XCB_WINDOW_NONE;

// What an activation needs to know, asked for in one batch: what the window
// manager announces, the desktop shown and the window's own, the window's
// ICCCM state and whether it is mapped, and the server's time.
struct ActivationFacts {
    bool exists = false;
    bool managerActivates = false;
    bool managerSwitchesDesktops = false;
    bool desktopsKnown = false;
    std::uint32_t currentDesktop = 0;
    std::uint32_t windowDesktop = 0;
    bool iconic = false;
    std::uint8_t mapState = XCB_MAP_STATE_UNMAPPED;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
};

// Asks for a property change on the clock window, whose PropertyNotify
// event carries the server's time of it.
void RequestServerTime() {
    if (!RoomForRequests(2)) {
        return;
    }
    if (gClockWindow == XCB_WINDOW_NONE) {
        gClockWindow = libxcb.xcb_generate_id(gConnection);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
        libxcb.xcb_create_window(gConnection, 0, gClockWindow, gRoot, -1, -1, 1, 1, 0,
                                 XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                 XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    }
    libxcb.xcb_change_property(gConnection, XCB_PROP_MODE_APPEND, gClockWindow, XCB_ATOM_WM_NAME,
                               XCB_ATOM_STRING, 8, 0, nullptr);
}

// The time of the clock window's property change, once a reply to a later
// request has been read (the event is queued by then); CurrentTime when it
// did not come.
xcb_timestamp_t CollectServerTime() {
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* event = libxcb.xcb_poll_for_queued_event(gConnection)) {
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == gClockWindow) {
                time = notify->time;
            }
        }
        std::free(event);
    }
    return time;
}

// The first value of a CARDINAL property, when it has one.
bool CollectCardinal(xcb_get_property_cookie_t cookie, std::uint32_t& value) {
    xcb_get_property_reply_t* reply = CollectProperty(cookie);
    bool found = reply != nullptr && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
                 libxcb.xcb_get_property_value_length(reply) >= 4;
    if (found) {
        value = *static_cast<const std::uint32_t*>(libxcb.xcb_get_property_value(reply));
    }
    std::free(reply);
    return found;
}

ActivationFacts CollectActivationFacts(xcb_window_t window) {
    RequestServerTime();
    xcb_get_property_cookie_t supported =
        RequestProperty(gRoot, gAtoms[kNetSupported], XCB_ATOM_ATOM, kWholeProperty);
    xcb_get_property_cookie_t current =
        RequestProperty(gRoot, gAtoms[kNetCurrentDesktop], XCB_ATOM_CARDINAL, 1);
    xcb_get_property_cookie_t desktop =
        RequestProperty(window, gAtoms[kNetWmDesktop], XCB_ATOM_CARDINAL, 1);
    xcb_get_property_cookie_t state =
        RequestProperty(window, gAtoms[kWmState], gAtoms[kWmState], 1);
    xcb_get_window_attributes_cookie_t attributes = RequestAttributes(window);

    ActivationFacts facts;
    xcb_get_property_reply_t* reply = CollectProperty(supported);
    if (reply != nullptr && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(libxcb.xcb_get_property_value(reply));
        const xcb_atom_t* end = atoms + libxcb.xcb_get_property_value_length(reply) / 4;
        facts.managerActivates = gAtoms[kNetActiveWindow] != XCB_ATOM_NONE &&
                                 std::find(atoms, end, gAtoms[kNetActiveWindow]) != end;
        facts.managerSwitchesDesktops = gAtoms[kNetCurrentDesktop] != XCB_ATOM_NONE &&
                                        std::find(atoms, end, gAtoms[kNetCurrentDesktop]) != end;
    }
    std::free(reply);
    bool currentKnown = CollectCardinal(current, facts.currentDesktop);
    bool windowKnown = CollectCardinal(desktop, facts.windowDesktop);
    facts.desktopsKnown = currentKnown && windowKnown;
    std::uint32_t wmState = 0;
    reply = CollectProperty(state);
    if (reply != nullptr && reply->type == gAtoms[kWmState] && reply->format == 32 &&
        libxcb.xcb_get_property_value_length(reply) >= 4) {
        wmState = *static_cast<const std::uint32_t*>(libxcb.xcb_get_property_value(reply));
    }
    std::free(reply);
    facts.iconic = wmState == kIconicState;
    auto* mapping = CollectReply<xcb_get_window_attributes_reply_t>(attributes);
    facts.exists = mapping != nullptr;
    if (mapping != nullptr) {
        facts.mapState = mapping->map_state;
    }
    std::free(mapping);
    facts.time = CollectServerTime();
    return facts;
}

// Whether the checked requests of `cookies` went through, once the server
// has answered a request sent after them, which also makes sure that it
// has acted on them; their errors, if any, are dropped. False when the
// deadline passed first.
bool AllSucceeded(const xcb_void_cookie_t* cookies, int count) {
    if (!RoomForRequests(1)) {
        return false;
    }
    void* later = AwaitReply(libxcb.xcb_get_input_focus(gConnection).sequence);
    if (later == nullptr) {
        return false;
    }
    std::free(later);
    bool succeeded = libxcb.xcb_connection_has_error(gConnection) == 0;
    for (int index = 0; index < count; ++index) {
        // Answered by now: the reply to a later request has been read.
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        libxcb.xcb_poll_for_reply(gConnection, cookies[index].sequence, &reply, &error);
        succeeded = succeeded && error == nullptr;
        std::free(error);
        std::free(reply);
    }
    return succeeded;
}

// Sends the client message a pager sends to the window manager.
xcb_void_cookie_t SendToWindowManager(xcb_window_t window, xcb_atom_t type, std::uint32_t first,
                                      std::uint32_t second) {
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = first;
    event.data.data32[1] = second;
    return libxcb.xcb_send_event_checked(
        gConnection, 0, gRoot,
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&event));
}

xcb_void_cookie_t RequestRaise(xcb_window_t window) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    return libxcb.xcb_configure_window_checked(gConnection, window, XCB_CONFIG_WINDOW_STACK_MODE,
                                               &above);
}

// Under a window manager that takes pager requests: shows the window's
// desktop when it is another one (several ignore activation requests for a
// window they do not show), asks for the window to be activated, and for it
// to be raised, which some of them do not do on activation. The requests
// go out together and are checked together, in one round trip. The desktop
// request carries no time: given one, xfwm4 hands the focus to that
// desktop's last active window after it has handled the activation.
void ActivateThroughWindowManager(xcb_window_t window, const ActivationFacts& facts) {
    if (!RoomForRequests(3)) {
        return;
    }
    xcb_void_cookie_t requests[3];
    int count = 0;
    if (facts.managerSwitchesDesktops && facts.desktopsKnown &&
        facts.windowDesktop != kAllDesktops && facts.windowDesktop != facts.currentDesktop) {
        requests[count++] = SendToWindowManager(gRoot, gAtoms[kNetCurrentDesktop],
                                                facts.windowDesktop, XCB_CURRENT_TIME);
    }
    requests[count++] =
        SendToWindowManager(window, gAtoms[kNetActiveWindow], kPagerSource, facts.time);
    requests[count++] = RequestRaise(window);
    AllSucceeded(requests, count);
}

// Whether the window is mapped with all its ancestors; false when it is gone.
bool IsViewable(xcb_window_t window) {
    auto* reply = CollectReply<xcb_get_window_attributes_reply_t>(RequestAttributes(window));
    bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

// Drops the events that have arrived; whether there were any.
bool DropArrivedEvents() {
    bool any = false;
    while (xcb_generic_event_t* event = libxcb.xcb_poll_for_queued_event(gConnection)) {
        any = true;
        std::free(event);
    }
    return any;
}

// Maps a minimised client, the ICCCM way of asking to show it again, and
// waits a little for it to be shown; false when it was not. The changes
// of the client and of the root's children (the frames) are the layer's to
// hear from then on, so that each one that may have shown it ends the
// wait for the next look.
bool Deiconify(xcb_window_t window) {
    if (!RoomForRequests(3)) {
        return false;
    }
    const std::uint32_t clientEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const std::uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    libxcb.xcb_change_window_attributes(gConnection, window, XCB_CW_EVENT_MASK, &clientEvents);
    libxcb.xcb_change_window_attributes(gConnection, gRoot, XCB_CW_EVENT_MASK, &rootEvents);
    xcb_void_cookie_t map = libxcb.xcb_map_window_checked(gConnection, window);
    if (!AllSucceeded(&map, 1)) {
        return false;
    }
    Deadline shown = ComputeDeadline(kDeiconifyWaitMs);
    Deadline look = shown.milliseconds < gDeadline.milliseconds ? shown : gDeadline;
    DropArrivedEvents();
    while (!IsViewable(window)) {
        if (CountMillisecondsLeft(shown) == 0 || gLate ||
            libxcb.xcb_connection_has_error(gConnection) != 0) {
            return false;
        }
        // Events read with the reply may have shown it: it is looked at
        // again at once. Otherwise the next event brings the next look, or
        // the end of the wait (or of the run's time) the last one.
        if (!DropArrivedEvents()) {
            AwaitSocket(libxcb.xcb_get_file_descriptor(gConnection), POLLIN, look);
        }
    }
    return true;
}

// Without such a window manager: raises the window and gives it the input
// focus, first showing a minimised client again. A window that is not
// shown cannot take the focus, and one that its program never mapped is not
// mapped here: it is only raised.
void ActivateDirectly(xcb_window_t window, const ActivationFacts& facts) {
    bool viewable = facts.mapState == XCB_MAP_STATE_VIEWABLE;
    if (!viewable && facts.iconic) {
        if (!Deiconify(window)) {
            return;
        }
        viewable = true;
    }
    if (!RoomForRequests(2)) {
        return;
    }
    xcb_void_cookie_t requests[2] = {RequestRaise(window)};
    if (!viewable) {
        AllSucceeded(requests, 1);
        return;
    }
    // CurrentTime, not the time read before: a window manager may have
    // moved the focus since, and an older time would be refused.
    requests[1] = libxcb.xcb_set_input_focus_checked(gConnection, XCB_INPUT_FOCUS_POINTER_ROOT,
                                                     window, XCB_CURRENT_TIME);
    AllSucceeded(requests, 2);
}

}  // namespace

// Every request is checked, which also makes sure that the server has acted
// on them before the process ends. A window that is gone, or a request
// that fails, ends the activation quietly.
//
// A server that misses the deadline gets the error line. Before the
// activation's first request went out, nothing was asked of the server
// (ActivationNotRequested); after it, the request was made, and the run
// ends as one whose request the desktop declined.
ActivationResult X11ActivateWindow(HWND handle) {
    xcb_window_t window = WindowOf(handle);
    if (window == XCB_WINDOW_NONE) {
        return ActivationDeclined;
    }
    gAwaited = "the requests to activate the window";
    ActivationFacts facts = CollectActivationFacts(window);
    // The first flush from here on carries the activation's first request.
    std::uint64_t flushesBefore = gFlushes;
    if (!gLate && facts.exists) {
        if (facts.managerActivates) {
            ActivateThroughWindowManager(window, facts);
        } else {
            ActivateDirectly(window, facts);
        }
    }
    if (gLate) {
        ReportLate();
        if (gFlushes == flushesBefore) {
            return ActivationNotRequested;
        }
    }
    return ActivationRequested;
}

}  // namespace X11Layer
