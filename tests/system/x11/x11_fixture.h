// Window-making helpers for the X11 system tests and the demo: windows with
// chosen caption properties, stacking, and what became active, on the
// display named by DISPLAY; and a runner for the command under test.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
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

// Whether a window manager of any kind holds the root, one that announces
// nothing included: a client has its substructure redirection.
bool WindowManagerHoldsRoot();

// A new top-level window without a caption, not yet mapped.
xcb_window_t CreateTopLevelWindow();

// Sets a property of any type and format on `window`; `bytes` holds the
// value as it goes on the wire (format 32 values in host byte order).
void SetWindowProperty(xcb_window_t window, const char* property, const char* type,
                       std::uint8_t format, const std::string& bytes);

// _NET_WM_NAME as UTF8_STRING, and WM_NAME as STRING (Latin-1 bytes).
void SetUtf8Caption(xcb_window_t window, const std::string& caption);
void SetLatin1Caption(xcb_window_t window, const std::string& caption);

// Maps `window` and waits, within ShownBound(), until it is shown:
// viewable, and managed by the window manager, if any. False when it was
// not.
bool MapTopLevelWindow(xcb_window_t window);

// How long a window just mapped may take to be shown: kStartBound for the
// first window this process maps (the window manager has announced itself
// but may not yet have finished its start), kDesktopAnswerBound after it.
std::chrono::milliseconds ShownBound();

// A mapped top-level window with the UTF-8 caption `caption`.
xcb_window_t CreateCaptionedWindow(const std::string& caption);

// Destroys every window the fixture created.
void DestroyFixtureWindows();

// Sends the window manager the client message `type` about `window`, as a
// pager does (to the root, with substructure redirect); at most five values.
void SendRootMessage(xcb_window_t window, const char* type, std::vector<std::uint32_t> data);

// The first 32-bit value of property `name` of `window` (WM_STATE's state,
// say), -1 when it has none.
long FirstCardinal(xcb_window_t window, const char* name);

// The root's child that holds `window`: its frame, or the window itself;
// none when the window is gone.
xcb_window_t RootChildHolding(xcb_window_t window);

// The position of the root's child that holds `window` in the stacking
// order, 0 being the topmost; -1 when the window is gone.
int StackingRank(xcb_window_t window);

// Restacks the fixture's windows so that `windows` lie topmost first, each
// directly or indirectly above the next, and waits until they do, each
// step within kDesktopAnswerBound. False when the stacking could not be
// arranged.
bool StackTopmostFirst(const std::vector<xcb_window_t>& windows);

// Asks the window manager to activate `window`, as a pager would; without
// one, gives it the input focus. Waits, within kDesktopAnswerBound, until
// the request took effect (asking again each second meanwhile): the window
// is active and has the input focus. False when it did not.
bool ActivateWindow(xcb_window_t window);

// The window with the input focus.
xcb_window_t InputFocus();

// The active window (_NET_ACTIVE_WINDOW) under a window manager, the input
// focus without one.
xcb_window_t ActiveWindow();

// Waits, within kDesktopAnswerBound, for another window than `before` to
// be active and returns it (`before` when nothing changed).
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
