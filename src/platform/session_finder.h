// The desktop session of the user a run belongs to, for a run that no
// variable points at a desktop (a cron job, a systemd timer, an SSH login):
// where a session leaves its traces (the environment the user's service
// manager holds, the environments of the user's processes, the sockets of
// the user's runtime directory), each checked before it is believed. Pure
// over the places it looks and the two questions it asks a bus, so that
// tests can stage any tree.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Where the search looks, and whose session it looks for.
struct SessionPlaces {
    std::string proc;         // the processes: /proc
    std::string runtimeBase;  // the runtime directories of the users: /run/user
    std::string x11Sockets;   // the X servers' sockets: /tmp/.X11-unix
    uid_t uid;                // the user (the run's real uid)
    std::string userName;     // for the lines printed
    std::string home;         // the user's home, for ~/.Xauthority; may be empty
    // XDG_RUNTIME_DIR, when it is set (an SSH login); else empty, and the
    // runtime directory is runtimeBase/uid.
    std::string runtimeDirectory;
    // Asks the user's service manager, over the bus whose socket is at
    // `busPath` (already checked to be the user's), for the environment it
    // holds ("NAME=value" each). False when no answer came within the
    // search's bound. Null: not asked.
    bool (*ReadManagerEnvironment)(const std::string& busPath,
                                   std::vector<std::string>& environment);
    // Whether logind counts the login of process `pid` as active on a seat:
    // 1 when it does, 0 when it does not, -1 when it gave no answer. Null:
    // not asked.
    int (*IsActiveOnSeat)(pid_t pid);
};

// One desktop session of the user: the values of its variables, each
// checked (empty when it has none).
struct DesktopSession {
    std::string waylandDisplay;     // a socket's name in the runtime directory
    std::string swaySocket;         // a path in the runtime directory
    std::string hyprlandSignature;  // a directory's name in RUNTIME/hypr
    std::string display;            // a local X display, ":N" or ":N.S"
    std::string xauthority;         // the user's own cookie file for it
    // The processes that carried it, the service manager's as 0 (logind is
    // asked about them when there are several sessions).
    std::vector<pid_t> processes;
    // Where it was first seen, for the lines printed.
    std::string origin;
};

enum SessionOutcome {
    // None of the user's was found (see otherUser).
    kNoSession,
    // One to use: sessions[chosen].
    kOneSession,
    // Several, and logind did not single out one.
    kSeveralSessions,
};

struct SessionSearch {
    SessionOutcome outcome = kNoSession;
    std::vector<DesktopSession> sessions;
    std::size_t chosen = 0;
    // The user's runtime directory, once checked; empty when it is not
    // there or not the user's own.
    std::string runtimeDirectory;
    // Whether RUNTIME/bus is the user's own socket.
    bool bus = false;
    // Run as root, with none of its own: the name of a user whose desktop
    // session is running (empty when none was seen).
    std::string otherUser;
    // What was seen and refused (a symbolic link, a foreign owner, a
    // hostile value), for the line printed when nothing is found.
    std::vector<std::string> refused;
};

// Looks for the desktop sessions of `places.uid`. Never fails: what cannot
// be read or does not pass its checks counts as absent.
SessionSearch FindDesktopSessions(const SessionPlaces& places);

// The variables that make the chosen session the run's desktop, as if they
// had been set: each "NAME", "value", in the order the layers need them
// (the runtime directory and the bus too, where not already set).
std::vector<std::pair<std::string, std::string>> ListSessionVariables(const SessionSearch& search);

// The one line (without "Quellmar: " and its end) for a search that gives
// no session to use.
std::string DescribeSessionSearch(const SessionSearch& search, const SessionPlaces& places);

// Whether `value` is a local X display name this search accepts (":N",
// ":N.S", "unix:N"), which names the socket X`N`.
bool IsLocalDisplayName(const std::string& value, std::string& number);
