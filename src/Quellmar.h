// The command: its entry point, its usage text and the window search.
#pragma once

#include <string>
#include <vector>

#include "platform.h"
#include "title_pattern.h"

// The state of the one search a run makes. Written only by
// FindWindowByTitle and MatchWindowTitle; read by the enumeration callback,
// which gets nothing else from EnumWindows.
namespace SearchState {
// The parsed argument: the pattern text and its match mode.
extern TitlePattern Pattern;
// The first matching window, or null until one matches.
extern WindowHandle FoundWindow;
}  // namespace SearchState

// Writes the usage text to standard output.
void PrintUsage();

// The enumeration callback: takes `window` and stops the walk (returns 0)
// when its caption matches SearchState::Pattern, or at once when the pattern
// text is empty, without reading a caption; otherwise returns 1 for the
// next window. `context` is not used.
BOOL CALLBACK MatchWindowTitle(HWND window, LPARAM context);

// The first top-level window, in the desktop's enumeration order, whose
// caption matches `argument`, or null when none does.
WindowHandle FindWindowByTitle(std::string argument);

// The entry point. `arguments` holds the program's name and then the
// command's arguments. With exactly one argument, brings the first matching
// window to the foreground (one request, its result not examined) and
// returns 0, or returns 1 when none matches; with any other count, prints
// the usage text and returns 1.
int RunQuellmar(const std::vector<std::string>& arguments);
