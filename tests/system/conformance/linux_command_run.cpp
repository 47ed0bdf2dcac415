/*
 * Runs the command whose path one function-local string holds, to be set before the first run, and
 * passes kRunBound on as 60 whole seconds.
 */
#include "linux_command_run.h"

#include "await.h"
#include "desktop_driver.h"
#include "x11_fixture.h"

std::string& LinuxDriverCommand() {
    static std::string command;
    return command;
}

DriverRun RunCommandOnDesktop(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {LinuxDriverCommand()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRun run = RunProgram(argv, {}, static_cast<int>(kRunBound.count() / 1000));
    return {run.exited, run.status, run.out, run.err};
}
