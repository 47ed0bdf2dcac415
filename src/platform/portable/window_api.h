// The window functions that the command calls, under the names and with the
// meanings they have in USER32 and KERNEL32, for desktops other than
// Windows. Each desktop layer (X11, the in-memory desktop of the tests)
// implements every function declared here.
#pragma once

#include <cstdint>

// A window of the desktop. Each layer decides what a handle points at; a
// null handle is no window.
struct DesktopWindowTag;
typedef DesktopWindowTag* HWND;

typedef int BOOL;
typedef std::intptr_t LPARAM;
typedef unsigned char BYTE;
#define CALLBACK

// Called once per top-level window; returns nonzero for the next window and
// zero to stop.
typedef BOOL (*WNDENUMPROC)(HWND window, LPARAM context);

// Calls `callback` for each top-level window, topmost first, synchronously
// on this thread, until it returns zero or the windows run out. Returns
// nonzero when the walk was not stopped by an error.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM context);

// Nonzero while `window` names an existing window.
BOOL IsWindow(HWND window);

// The caption's length in bytes; may be more than GetWindowTextA later
// copies. Zero for no caption or no window.
int GetWindowTextLengthA(HWND window);

// Copies at most `size` - 1 bytes of the caption into `buffer` and always
// ends them with a NUL when `size` is positive. Returns the bytes copied.
int GetWindowTextA(HWND window, char* buffer, int size);

// Asks the desktop to make `window` the active window. Nonzero when the
// request was made.
BOOL SetForegroundWindow(HWND window);

// The process command line as one 8-bit text.
char* GetCommandLineA();

// Nonzero when `byte` starts a two-byte character in the 8-bit code page.
BOOL IsDBCSLeadByte(BYTE byte);
