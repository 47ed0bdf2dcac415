// The X11 desktop, on XCB: the window functions of window_api.h for the
// top-level windows of the default screen (under a Wayland compositor, the
// Xwayland windows).
//
// A handle is a window's XID. The top-level windows are the children of the
// root window, topmost first; where a window manager has put a client into a
// frame, the client stands in the frame's place. A caption is _NET_WM_NAME
// (UTF-8) where it is set, otherwise WM_NAME (Latin-1 converted to UTF-8).
//
// A search costs a handful of round trips, not one per window: the order is
// worked out in a few batches, and EnumWindows keeps the caption requests of
// the next windows in flight while the callback looks at the current one.
// XCB reports protocol errors as values, never by ending the process, so a
// window that vanishes mid-search simply has no caption. libxcb is opened
// when the layer is first tried, and called through its table (libxcb.h).
//
// Every wait on the server ends by one deadline, set as the layer connects:
// a server that another client holds with a server grab, or that is
// stopped, answers nothing, and the run ends with its error line instead
// of waiting for it. libxcb's own reply functions wait without end, so
// replies are polled for (AwaitReply); the connection is made on a thread
// of its own (ConnectBefore), which then ends by the deadline a libxcb call
// that waits inside libxcb (ConnectionThread).
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "x11_layer.h"

namespace X11Layer {

xcb_connection_t* gConnection = nullptr;
xcb_window_t gRoot = XCB_WINDOW_NONE;
xcb_atom_t gAtoms[kAtomCount] = {};

namespace {

const char* const kAtomNames[kAtomCount] = {
    "_NET_WM_NAME",         "UTF8_STRING",     "WM_STATE",
    "_NET_CLIENT_LIST",     "_NET_SUPPORTED",  "_NET_ACTIVE_WINDOW",
    "_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP",
};

void DisconnectDisplay() {
    ForgetCaption();
    EndConnectionThread();
    if (gConnection != nullptr) {
        libxcb.xcb_disconnect(gConnection);
        gConnection = nullptr;
    }
}

// Opens the display named by DISPLAY, or says in `message` why it cannot.
bool ConnectDisplay(std::string& message) {
    int screenNumber = 0;
    gAwaited = "the connection's setup";
    xcb_connection_t* connection = ConnectBefore(screenNumber);
    if (connection == nullptr) {
        message = LateLine();
        return false;
    }
    if (libxcb.xcb_connection_has_error(connection)) {
        libxcb.xcb_disconnect(connection);
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            message = "cannot open display: DISPLAY is not set";
        } else {
            message = std::string("cannot open display \"") + display + "\"";
        }
        return false;
    }
    xcb_screen_iterator_t screens =
        libxcb.xcb_setup_roots_iterator(libxcb.xcb_get_setup(connection));
    for (int skip = screenNumber; skip > 0 && screens.rem > 0; --skip) {
        libxcb.xcb_screen_next(&screens);
    }
    gConnection = connection;
    gRoot = screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};

    gAwaited = "the names of the properties it is asked for";
    xcb_intern_atom_cookie_t cookies[kAtomCount] = {};
    if (RoomForRequests(kAtomCount)) {
        for (int atom = 0; atom < kAtomCount; ++atom) {
            cookies[atom] = libxcb.xcb_intern_atom(
                connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[atom])),
                kAtomNames[atom]);
        }
    }
    for (int atom = 0; atom < kAtomCount; ++atom) {
        auto* reply = CollectReply<xcb_intern_atom_reply_t>(cookies[atom]);
        gAtoms[atom] = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
    }
    if (gLate) {
        message = LateLine();
        DisconnectDisplay();
        return false;
    }
    std::atexit(DisconnectDisplay);
    return true;
}

}  // namespace

}  // namespace X11Layer

// Without libxcb the layer is not there. libxcb writes to the server without
// MSG_NOSIGNAL: a server that goes away while requests are on their way
// must end the search, not the process. Each call begins a run: the
// server's time to answer starts anew.
DesktopProbe ConnectX11Desktop(DesktopLayer& layer, std::string& message) {
    using namespace X11Layer;
    if (!LoadLibxcb(message)) {
        return DesktopNoLibrary;
    }
    std::signal(SIGPIPE, SIG_IGN);
    gDeadline = ComputeDeadline(kAnswerTimeoutMs);
    gLate = false;
    gLateReported = false;
    WatchUntil(gDeadline);
    if (gConnection == nullptr && !ConnectDisplay(message)) {
        return DesktopUnusable;
    }
    layer = {X11EnumWindows, X11IsWindow, X11GetWindowTextLengthA, X11GetWindowTextA,
             X11ActivateWindow};
    return DesktopConnected;
}
