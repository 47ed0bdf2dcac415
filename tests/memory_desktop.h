// An in-memory desktop that implements the window functions of
// window_api.h, for tests: top-level windows with captions of any bytes and
// length, shown or hidden, in an enumeration order (topmost first), a
// foreground window, a code page, a command line, and a record of what the
// command read and asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// Empties the desktop: no windows, no foreground window, a single-byte code
// page, an empty command line, nothing recorded.
void ResetMemoryDesktop();

// Adds a top-level window below all existing ones and returns it.
HWND AddMemoryWindow(std::string_view caption, bool visible = true);

// Destroys `window`, as its owner would.
void DestroyMemoryWindow(HWND window);

// Makes `window` disappear right after EnumWindows has listed it and before
// the callback is handed it, as when its owner destroys it mid-search.
void VanishWhenEnumerated(HWND window);

// Makes GetWindowTextLengthA announce `length` for `window`, whatever the
// caption GetWindowTextA then copies.
void AnnounceCaptionLength(HWND window, int length);

// When set, SetForegroundWindow declines every request (and says so), as
// Windows does for a process it does not let take the foreground.
void RefuseForegroundRequests(bool refuse);

// Chooses the code page: with `doubleByte`, bytes 0x81-0x9F and 0xE0-0xFC
// are lead bytes (as in Shift JIS); otherwise no byte is.
void UseDoubleByteCodePage(bool doubleByte);

// The text GetCommandLineA returns.
void SetMemoryCommandLine(std::string_view line);

// The window that last came to the foreground, or null.
HWND MemoryForegroundWindow();

// Whether `window` is shown.
bool IsMemoryWindowVisible(HWND window);

// The windows whose captions were copied with GetWindowTextA, in order.
const std::vector<HWND>& CaptionReads();

// Every SetForegroundWindow request, in order, granted or not.
const std::vector<HWND>& ForegroundRequests();
