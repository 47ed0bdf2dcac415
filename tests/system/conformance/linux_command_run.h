// What the Linux drivers share: the command they run, named by their
// "--quellmar PATH" option, and RunCommandOnDesktop over it, defined once
// for all of them (linux_command_run.cpp).
#pragma once

#include <string>

// Where a Linux driver's option puts the path of the command.
std::string& LinuxDriverCommand();
