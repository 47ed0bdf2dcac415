// The window table of the desktop layers that keep their windows in a list
// (GNOME, Hyprland, KWin, sway, wlroots): each window of the layer's last
// list, in the order it was listed, with its caption and whether it is
// still there. A handle is a window's place in the table plus one; the
// layer keeps what else it knows of a window (its id, its address) at the
// same place of a list of its own.
//
// One table serves them all, as a run chooses one layer: the layer fills
// it as it lists its windows, and leaves it empty when its Connect finds no
// desktop to use.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "desktop_layer.h"

// A window of the table.
struct ListedWindow {
    std::string caption;
    // False once the window is gone (closed since it was listed), or while
    // it is not described yet: it then has no caption and is no window.
    bool present = true;
};

namespace WindowTable {
// The windows, in the order listed.
extern std::vector<ListedWindow> Windows;
}  // namespace WindowTable

// The handle of the window at `place` of the table.
HWND HandleOfListedWindow(std::size_t place);

// The place in the table of the window of `handle`; false for a handle
// that names none of its windows.
bool FindListedWindow(HWND handle, std::size_t& place);

// Hands `callback` each present window of the table, in the order of
// `order` (places of the table) or, when it is null, in the table's order,
// until it returns zero. When `ReadArrived` is not null, it is called
// before every few windows, so that a window gone meanwhile is passed
// over; the walk ends when it returns false. Whether the callback stopped
// the walk.
bool WalkListedWindows(WNDENUMPROC callback, LPARAM context,
                       const std::vector<std::size_t>* order = nullptr,
                       bool (*ReadArrived)() = nullptr);

// The window functions of window_api.h over the table, for a layer that
// needs nothing else: EnumWindows walks the table in its order.
BOOL EnumListedWindows(WNDENUMPROC callback, LPARAM context);
BOOL IsListedWindow(HWND handle);
int GetListedWindowTextLengthA(HWND handle);
int GetListedWindowTextA(HWND handle, char* buffer, int size);

// A layer over the table: its own EnumWindows and ActivateWindow, and the
// table's functions for the captions.
DesktopLayer MakeListedLayer(BOOL (*EnumWindows)(WNDENUMPROC, LPARAM),
                             ActivationResult (*ActivateWindow)(HWND));
