// The parts of the X11 desktop layer and the state they share; for those
// files alone. The layer is x11_desktop.cpp (its Connect function and the
// connection it makes), x11_connection.cpp (the connection's thread and its
// watchdog), x11_requests.cpp (requests and replies, bounded by the run's
// deadline), x11_frames.cpp (the top-level windows, each frame replaced by
// its client), x11_captions.cpp (the captions, Latin-1 among them, and the
// window functions that read them) and x11_activation.cpp (the requests
// that bring a window forward).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "deadline.h"
#include "desktop_layer.h"
#include "libxcb.h"

namespace X11Layer {

// How long the X server has, in all, to answer a run: the connection's
// setup, the window list and the captions, the activation. A server answers
// all of it in milliseconds, even with thousands of windows.
constexpr int kAnswerTimeoutMs = 5000;

// A property's whole value, in the 32-bit units GetProperty counts in.
constexpr std::uint32_t kWholeProperty = UINT32_MAX / 4;

enum AtomName {
    kNetWmName,
    kUtf8String,
    kWmState,
    kNetClientList,
    kNetSupported,
    kNetActiveWindow,
    kNetCurrentDesktop,
    kNetWmDesktop,
    kAtomCount
};

// The connection, its screen's root window and the atoms of kAtomNames,
// once the layer has connected.
extern xcb_connection_t* gConnection;
extern xcb_window_t gRoot;
extern xcb_atom_t gAtoms[kAtomCount];

// When the server's time to answer ends (kAnswerTimeoutMs after the layer's
// Connect began), and whether it passed before an answer came: nothing is
// sent or waited for after that. The error line is printed once in a run.
extern Deadline gDeadline;
extern bool gLate;
extern bool gLateReported;
// What the run is waiting for the server to answer, for the error line.
extern const char* gAwaited;
// How many times requests were sent to the server.
extern std::uint64_t gFlushes;
// Whether a libxcb call that may wait is under way, and whether the
// connection's thread shut the socket down under one.
extern std::atomic<bool> gInsideLibxcb;
extern std::atomic<bool> gCutOff;

// A handle is a window's XID.
inline HWND HandleOf(xcb_window_t window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

inline xcb_window_t WindowOf(HWND handle) {
    return static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// x11_connection.cpp

// Connects to the display named by DISPLAY on the connection's thread,
// waiting no later than the deadline: the connection (with its error when
// it failed), or null when the server did not answer in time (gLate is set
// then).
xcb_connection_t* ConnectBefore(int& screen);

// Tells the connection's thread the run's deadline.
void WatchUntil(Deadline deadline);

// Ends the connection's thread, before the connection is closed.
void EndConnectionThread();

// x11_requests.cpp

// The error line of a server that missed the deadline.
std::string LateLine();

// Prints the error line, once in a run.
void ReportLate();

// Makes sure, before `count` requests are issued, that libxcb will find
// room in the socket whenever it writes them. False, and they are not to
// be issued, once the deadline has passed.
bool RoomForRequests(std::size_t count);

// Sends the requests issued so far, once the socket has room for them.
// False when the deadline passed first: they are not sent.
bool Flush();

// Waits for the reply to request `sequence`, no later than the deadline,
// as libxcb's typed reply functions do without one. The reply (freed with
// free), or null when the request failed (its error is dropped), the
// connection broke, or the deadline passed first.
void* AwaitReply(unsigned int sequence);

// The typed reply to the request of `cookie`, as AwaitReply gives it.
template <typename Reply, typename Cookie>
Reply* CollectReply(Cookie cookie) {
    return static_cast<Reply*>(AwaitReply(cookie.sequence));
}

// Drops the reply to request `sequence` when it comes; a request never
// issued (0) has none.
void DiscardReply(unsigned int sequence);

// The requests the layer issues, each first making sure of the socket's
// room; a request not issued, once the deadline has passed, has the cookie
// of none (sequence 0), whose reply is never waited for.
xcb_get_property_cookie_t RequestProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                          std::uint32_t length);
xcb_query_tree_cookie_t RequestTree(xcb_window_t window);
xcb_get_window_attributes_cookie_t RequestAttributes(xcb_window_t window);

// The reply to a property request, or null when the window is gone (or the
// connection broke); the error, if any, is dropped.
xcb_get_property_reply_t* CollectProperty(xcb_get_property_cookie_t cookie);

// The reply to a QueryTree request, or null when the window is gone (or the
// connection broke); the error, if any, is dropped.
xcb_query_tree_reply_t* CollectTree(xcb_query_tree_cookie_t cookie);

// The window list of a property of type WINDOW; empty when it is unset or
// of another type.
std::vector<xcb_window_t> CollectWindowList(xcb_get_property_cookie_t cookie);

// x11_frames.cpp

// The top-level windows, topmost first, each frame replaced by its client.
std::vector<xcb_window_t> ListTopLevelWindows();

// x11_captions.cpp

// The window functions of window_api.h that walk and read the windows. A
// server that misses the deadline ends the walk, with its error line: no
// window is handed to the callback after it, so none is found.
BOOL X11EnumWindows(WNDENUMPROC callback, LPARAM context);
BOOL X11IsWindow(HWND handle);
int X11GetWindowTextLengthA(HWND handle);
int X11GetWindowTextA(HWND handle, char* buffer, int size);

// Frees the caption last read, before the connection is closed.
void ForgetCaption();

// x11_activation.cpp

// Brings `handle` forward, as SetForegroundWindow; ActivationNotRequested
// when the server missed the deadline before the activation's first
// request went out.
ActivationResult X11ActivateWindow(HWND handle);

}  // namespace X11Layer
