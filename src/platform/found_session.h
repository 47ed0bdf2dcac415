// The run that no variable points at a desktop (a cron job, a timer, an SSH
// login): the user's own desktop session, looked for (session_finder.h) and
// used as if its variables had been set.
#pragma once

#include <string>

// When none of the variables that name a desktop is set, looks for the
// desktop sessions of the run's real user and sets the variables of the
// one to use. True when a variable was set already or the search set them;
// false, with `line` (without "Quellmar: "), when it found none, several,
// or, run as root, only another user's.
bool UseFoundSession(std::string& line);
