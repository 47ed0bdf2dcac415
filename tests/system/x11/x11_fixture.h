// Window-making helpers for the X11 system tests and the demo: windows with
// chosen caption properties, stacking, and what became active, on the
// display named by DISPLAY; and a runner for the command under test.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

// Opens the display; false when there is none. Everything below needs it.
bool ConnectFixture();

xcb_connection_t* FixtureConnection();
xcb_window_t FixtureRoot();
xcb_atom_t FixtureAtom(const char* name);

// Whether a window manager runs that takes _NET_ACTIVE_WINDOW requests.
bool WindowManagerRunning();

// A new top-level window without a caption, not yet mapped.
xcb_window_t CreateTopLevelWindow();

// Sets a property of any type and format on `window`; `bytes` holds the
// value as it goes on the wire (format 32 values in host byte order).
void SetWindowProperty(xcb_window_t window, const char* property, const char* type,
                       std::uint8_t format, const std::string& bytes);

// _NET_WM_NAME as UTF8_STRING, and WM_NAME as STRING (Latin-1 bytes).
void SetUtf8Caption(xcb_window_t window, const std::string& caption);
void SetLatin1Caption(xcb_window_t window, const std::string& caption);

// Maps `window` and waits until the window manager, if any, manages it.
void MapTopLevelWindow(xcb_window_t window);

// A mapped top-level window with the UTF-8 caption `caption`.
xcb_window_t CreateCaptionedWindow(const std::string& caption);

// Destroys every window the fixture created.
void DestroyFixtureWindows();

// Sends the window manager the client message `type` about `window`, as a
// pager does (to the root, with substructure redirect); at most five values.
void SendRootMessage(xcb_window_t window, const char* type, std::vector<std::uint32_t> data);

// The root's child that holds `window`: its frame, or the window itself;
// none when the window is gone.
xcb_window_t RootChildHolding(xcb_window_t window);

// The position of the root's child that holds `window` in the stacking
// order, 0 being the topmost; -1 when the window is gone.
int StackingRank(xcb_window_t window);

// Restacks the fixture's windows so that `windows` lie topmost first, each
// directly or indirectly above the next, and waits until they do. False
// when the stacking could not be arranged.
bool StackTopmostFirst(const std::vector<xcb_window_t>& windows);

// Waits until the window manager has handled the requests sent to it so
// far: it handles them in order, and answers a _NET_REQUEST_FRAME_EXTENTS
// for a window it does not manage by setting _NET_FRAME_EXTENTS there.
// False when it does not answer (or announces no such request).
bool WaitForWindowManager();

// Asks the window manager to activate `window`, as a pager would; without
// one, gives it the input focus. Waits until the request took effect.
bool ActivateWindow(xcb_window_t window);

// The active window (_NET_ACTIVE_WINDOW) under a window manager, the input
// focus without one.
xcb_window_t ActiveWindow();

// Waits up to a few seconds for another window than `before` to be active
// and returns it (`before` when nothing changed).
xcb_window_t WaitForActiveWindowChange(xcb_window_t before);

// The windows named by _NET_ACTIVE_WINDOW requests sent to the root since
// the last call, in order.
std::vector<xcb_window_t> TakeActivationRequests();

// The outcome of a program run.
struct ProgramRun {
    bool exited = false;  // ended by exit, not by a signal or the timeout
    int status = -1;      // exit status, or the signal number
    std::string out;
    std::string err;
    // Wall-clock time from the start to the end, the wait for the exit
    // included.
    double seconds = 0;
};

// Runs `argv` (argv[0] is the path) with exactly that argument vector, no
// standard input, and the environment changed by `environment` entries:
// "NAME=value" sets, "NAME" removes. Kills the program after `timeoutSeconds`.
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment = {}, int timeoutSeconds = 60);
