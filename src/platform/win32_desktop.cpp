// The Windows desktop: the window functions are USER32's own, so all this
// layer adds is the argument list, split from the command line exactly as
// the system hands it over, never from the C runtime's argv, whose rules
// for quotes and backslashes differ.
#include "command_line.h"
#include "platform.h"

std::vector<std::string> GetProcessArguments(int /*argc*/, char** /*argv*/) {
    const char* line = GetCommandLineA();
    return SplitCommandLine(line != nullptr ? line : "");
}

int ConcludeRun(int status) {
    return status;
}
