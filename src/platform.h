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
