// The window managers that scripts/with-x-desktop starts, and what each
// offers that the X11 tests need beyond managing windows: one table for
// the activation matrix and the conformance driver alike.
#pragma once

#include <string>

// How the tests can put a window manager's clients in a stacking order.
enum StackingControl {
    // Restacked when asked, by a pager or the client (StackTopmostFirst).
    kRestacksWhenAsked,
    // Raised only as it activates them.
    kRaisesAsItActivates,
    // Not at all: i3 stacks tiled windows in the order they opened, the
    // newest topmost.
    kStacksAsOpened,
};

struct WindowManagerTraits {
    // As scripts/with-x-desktop names it; "none" for no window manager.
    const char* name;
    // Desktops that the user can switch between, in _NET_CURRENT_DESKTOP.
    bool desktops;
    // Minimising a client at its request (ICCCM WM_CHANGE_STATE).
    bool minimises;
    StackingControl stacking;
};

// The traits of the window manager `name`; null for one not among them.
const WindowManagerTraits* FindWindowManagerTraits(const std::string& name);
