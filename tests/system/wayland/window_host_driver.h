// Drives a wayland_window_host from a test: starts it, sends it commands,
// and follows what it reports, above all which of its toplevels the
// compositor activated.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "await.h"

// A running wayland_window_host.
struct WindowHost {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    // Output read but not yet split into lines.
    std::string unread;
    // Every line it printed, in order.
    std::vector<std::string> lines;
    // How many of them WaitForHostLine has gone past.
    std::size_t waitedPast = 0;
    // The toplevel activated last and not deactivated since, 0 for none.
    long active = 0;
    // The title of each toplevel opened, as last set.
    std::map<long, std::string> titles;
};

// Starts the program at `path` on the compositor of WAYLAND_DISPLAY, with
// `arguments`. (Any program that talks in lines can be driven so.) From
// then on SIGPIPE is ignored in this process, so that a host that died
// fails the test that writes to it rather than ending the whole run.
bool StartWindowHost(WindowHost& host, const std::string& path,
                     const std::vector<std::string>& arguments = {});

// Ends its input, so that it closes its toplevels and exits, and waits for
// it to end (killing it after kDesktopAnswerBound).
void StopWindowHost(WindowHost& host);

// Sends one command line, without its line end. False when the host is
// gone.
bool SendToHost(WindowHost& host, const std::string& line);

// Finds `line` among the reports after the one the last wait found,
// reading more until it comes or `bound` passed. False then, or when the
// host ended without printing it.
bool WaitForHostLine(WindowHost& host, const std::string& line,
                     std::chrono::milliseconds bound = kDesktopAnswerBound);
bool WaitForHostLine(WindowHost& host, const std::string& line, int timeoutMs);

// Reads its reports until toplevel `id` is the active one (0: none of its
// toplevels), or `bound` passed.
bool WaitForHostActivation(WindowHost& host, long id,
                           std::chrono::milliseconds bound = kDesktopAnswerBound);
bool WaitForHostActivation(WindowHost& host, long id, int timeoutMs);

// Opens toplevel `id` titled `title` (any text, line ends included) and
// waits, within kDesktopAnswerBound, until it is mapped.
bool OpenHostWindow(WindowHost& host, long id, const std::string& title);

// Changes the title of toplevel `id`.
bool RetitleHostWindow(WindowHost& host, long id, const std::string& title);

// Waits for a roundtrip of the host with the compositor, reading the
// reports that came before it.
bool SyncHost(WindowHost& host);

// A toplevel of any client as the compositor's own toplevel list shows it.
struct ListedToplevel {
    std::string title;
    bool active = false;
    bool minimised = false;
    // The id of the host's own toplevel that it is, for a host started with
    // --app-id-per-window; 0 for any other.
    long own = 0;
};

// Asks the host for the compositor's toplevel list (empty when the
// compositor offers none). False when the host did not answer.
bool ListCompositorToplevels(WindowHost& host, std::vector<ListedToplevel>& toplevels);

// Which of the host's toplevels the compositor's own toplevel list shows
// activated: its id, 0 for none, -1 when the host could not tell (without
// --app-id-per-window, titles must be unique among the host's toplevels for
// this to say which).
long CompositorActiveWindow(WindowHost& host);

// Asks the compositor, through its toplevel list, to activate toplevel `id`
// of a host started with --app-id-per-window, as a task bar would. False
// when the list does not show it or the host did not answer.
bool ActivateHostWindow(WindowHost& host, long id);

// Has toplevel `id` drawn anew and waits until the compositor has drawn a
// frame after it: a sign that the compositor has done what it was doing
// when the host asked. False when no frame came within `bound` (a hidden
// toplevel's never comes).
bool DrawHostFrame(WindowHost& host, long id,
                   std::chrono::milliseconds bound = kDesktopAnswerBound);

struct PrivateSessionBus;

// Ends the daemon, prints its log on stderr, less the line that dbus-daemon
// started as root prints where the hard limit of open files is below the
// one it raises itself to (in a container, say): a fact of the machine, not
// of the test, which every run would repeat. Then removes the directory.
// Does nothing for a bus that is not running.
void StopPrivateSessionBus(PrivateSessionBus& bus);

// A session bus of a test's own: a dbus-daemon listening on `directory`/bus,
// stopped at the latest when it goes out of scope (a failed assertion
// included).
struct PrivateSessionBus {
    WindowHost daemon;
    std::string directory;
    // DBUS_SESSION_BUS_ADDRESS=..., as RunProgram and a host's environment
    // take it.
    std::string variable;
    ~PrivateSessionBus() { StopPrivateSessionBus(*this); }
};

// Whether a program listens on the Unix socket at `path`: it takes a
// connection. A socket file alone is not enough, as a server binds its
// path a moment before it listens there, and a client that comes in
// between is refused.
bool UnixSocketListens(const std::string& path);

// Starts dbus-daemon in a new directory under /tmp named after `name`, and
// waits until it listens on its socket (within kStartBound). False when it
// did not start, ended, or did not listen; what was made is gone again
// then.
bool StartPrivateSessionBus(PrivateSessionBus& bus, const std::string& name);
