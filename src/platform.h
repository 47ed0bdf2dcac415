// What a desktop layer provides: the window functions of window_api.h (on
// Windows, USER32 itself) and the process's argument list.
#pragma once

#include <string>
#include <vector>

#include "window_api.h"

typedef HWND WindowHandle;

// The argument list the command runs with, its first entry the program's
// name. On Windows it is split from the process command line; elsewhere it
// is the process's own argv.
std::vector<std::string> GetProcessArguments(int argc, char** argv);

// The status the process exits with after a run whose command returned
// `status`. On Windows `status` itself; on Linux 1 when the desktop
// stopped answering before the activation's request could go out (the
// layer printed its error line then), as no window was brought forward,
// and `status` otherwise.
int ConcludeRun(int status);
