// The desktops of the Linux binary. Each desktop layer (X11, sway's IPC,
// Hyprland's IPC, the wlroots window list, KWin's scripting, our GNOME Shell
// extension) fills a DesktopLayer with its window functions when its
// Connect function finds its desktop; those that keep their windows in a
// list take the caption functions of their window table (window_table.h),
// and all wait by the run's deadline (deadline.h). The chooser picks one
// layer at first use, and the window functions of window_api.h forward to
// it. The core never learns which layer answered.
#pragma once

#include <cstddef>
#include <string>

#include "window_api.h"

// What a layer's activation of a window came to.
enum ActivationResult {
    // The request was made (SetForegroundWindow's nonzero).
    ActivationRequested,
    // The window is gone, or the desktop declined or failed the request
    // (SetForegroundWindow's zero).
    ActivationDeclined,
    // The desktop stopped answering before the request could go out, and
    // the layer printed its error line: nothing was asked, and the run
    // ends with status 1 as one that found no window.
    ActivationNotRequested,
};

// The window functions of one desktop, with the meanings window_api.h gives
// them; ActivateWindow is SetForegroundWindow, telling also whether a
// request was made at all.
struct DesktopLayer {
    BOOL (*EnumWindows)(WNDENUMPROC callback, LPARAM context);
    BOOL (*IsWindow)(HWND window);
    int (*GetWindowTextLengthA)(HWND window);
    int (*GetWindowTextA)(HWND window, char* buffer, int size);
    ActivationResult (*ActivateWindow)(HWND window);
};

// What a layer's Connect function found.
enum DesktopProbe {
    // Its desktop is there; the layer is filled in and stays connected.
    DesktopConnected,
    // Its desktop is not there; nothing is left open. The message, when not
    // empty, says why native windows could not be reached, for the line
    // printed when a later layer finds nothing; the reason of the last route
    // that gave one is the one printed, as later routes know their desktop
    // better.
    DesktopAbsent,
    // Its desktop is there but cannot be used; the message is the error line
    // (without the "Quellmar: " prefix), and no later layer is tried.
    DesktopUnusable,
    // The shared library the layer calls cannot be loaded; the message names
    // it. Counts as absent, and the message is added to the reason printed
    // when nothing is found or a later layer finds nothing (once, however
    // many layers share the library).
    DesktopNoLibrary,
};

// Connects to one desktop, first loading the library it calls. Cheap when
// the desktop is not there, and leaves nothing open then.
typedef DesktopProbe (*ConnectDesktopProc)(DesktopLayer& layer, std::string& message);

// One layer the chooser may pick.
struct DesktopCandidate {
    // Its value of QUELLMAR_DESKTOP.
    const char* name;
    // Tried only when WAYLAND_DISPLAY is set; the others (X11) only when
    // DISPLAY is.
    bool wayland;
    // Null for a layer that this binary was built without.
    ConnectDesktopProc Connect;
};

// What the chooser sees of the environment: each value null when unset.
struct DesktopEnvironment {
    const char* forced;          // QUELLMAR_DESKTOP
    const char* waylandDisplay;  // WAYLAND_DISPLAY
    const char* display;         // DISPLAY
};

// The outcome of the choice.
struct DesktopChoice {
    bool chosen = false;
    const char* name = nullptr;
    DesktopLayer layer = {};
    // When nothing was chosen: the one line for standard error, without its
    // line end.
    std::string error;
    // When a layer was chosen after the Wayland routes failed: the one line
    // for standard error, should a search on it find nothing.
    std::string fallbackNote;
};

// Picks a layer: the one QUELLMAR_DESKTOP names, when it is set; otherwise
// the first of `candidates`, in their order, whose display variable is set
// and whose Connect finds its desktop. Empty values count as unset.
DesktopChoice ChooseDesktop(const DesktopEnvironment& environment,
                            const DesktopCandidate* candidates, std::size_t count);

// Walks the windows of the chosen layer as EnumWindows does, and tells in
// `stopped` whether the callback stopped the walk (a window was taken).
BOOL EnumChosenDesktop(const DesktopChoice& choice, WNDENUMPROC callback, LPARAM context,
                       bool& stopped);

// The Connect functions of the layers, each defined in its own file and
// built where its library is found.
DesktopProbe ConnectX11Desktop(DesktopLayer& layer, std::string& message);
DesktopProbe ConnectSwayDesktop(DesktopLayer& layer, std::string& message);
DesktopProbe ConnectHyprlandDesktop(DesktopLayer& layer, std::string& message);
DesktopProbe ConnectWlrootsDesktop(DesktopLayer& layer, std::string& message);
DesktopProbe ConnectKWinDesktop(DesktopLayer& layer, std::string& message);
DesktopProbe ConnectGnomeDesktop(DesktopLayer& layer, std::string& message);
