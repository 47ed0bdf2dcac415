// The choice among the desktop layers of the Linux binary. Pure over its
// inputs: the environment and the candidates' Connect functions are given,
// so that tests can stage any combination.
#include <cstring>

#include "desktop_layer.h"

namespace {

// The caller's callback and context while EnumChosenDesktop walks, so that
// the walk can tell a stop from the end of the windows.
WNDENUMPROC gCallback = nullptr;
LPARAM gContext = 0;
bool gStopped = false;

BOOL CALLBACK NoteStop(HWND window, LPARAM /*context*/) {
    BOOL next = gCallback(window, gContext);
    if (next == 0) {
        gStopped = true;
    }
    return next;
}

bool IsSet(const char* value) {
    return value != nullptr && value[0] != '\0';
}

std::string KnownNames(const DesktopCandidate* candidates, std::size_t count) {
    std::string names;
    for (std::size_t index = 0; index < count; ++index) {
        names += index == 0 ? "" : ", ";
        names += candidates[index].name;
    }
    return names;
}

DesktopChoice ChooseForced(const char* forced, const DesktopCandidate* candidates,
                           std::size_t count) {
    DesktopChoice choice;
    for (std::size_t index = 0; index < count; ++index) {
        const DesktopCandidate& candidate = candidates[index];
        if (std::strcmp(candidate.name, forced) != 0) {
            continue;
        }
        if (candidate.Connect == nullptr) {
            choice.error = std::string("QUELLMAR_DESKTOP=") + forced +
                           ": this binary was built without that desktop";
            return choice;
        }
        std::string message;
        if (candidate.Connect(choice.layer, message) == DesktopConnected) {
            choice.chosen = true;
            choice.name = candidate.name;
            return choice;
        }
        choice.error = std::string("QUELLMAR_DESKTOP=") + forced + ": " +
                       (message.empty() ? std::string("that desktop is not running") : message);
        return choice;
    }
    choice.error = std::string("QUELLMAR_DESKTOP=") + forced + " names no desktop (" +
                   KnownNames(candidates, count) + ")";
    return choice;
}

// Adds `part` to the reason `line`, unless it is in it already.
void JoinReason(std::string& line, const std::string& part) {
    if (part.empty() || line.find(part) != std::string::npos) {
        return;
    }
    line += line.empty() ? "" : "; ";
    line += part;
}

}  // namespace

DesktopChoice ChooseDesktop(const DesktopEnvironment& environment,
                            const DesktopCandidate* candidates, std::size_t count) {
    if (IsSet(environment.forced)) {
        return ChooseForced(environment.forced, candidates, count);
    }
    bool wayland = IsSet(environment.waylandDisplay);
    bool x11 = IsSet(environment.display);
    // The reason of the last route that gave one, and what every route
    // whose library is missing said, in the order tried.
    std::string reason;
    std::string libraries;
    DesktopChoice choice;
    for (std::size_t index = 0; index < count; ++index) {
        const DesktopCandidate& candidate = candidates[index];
        if (candidate.Connect == nullptr || !(candidate.wayland ? wayland : x11)) {
            continue;
        }
        std::string message;
        DesktopProbe probe = candidate.Connect(choice.layer, message);
        if (probe == DesktopConnected) {
            choice.chosen = true;
            choice.name = candidate.name;
            if (wayland && !candidate.wayland) {
                JoinReason(reason, libraries);
                choice.fallbackNote =
                    "only X11 windows were searched; native Wayland windows could not be listed: " +
                    (reason.empty() ? std::string("no route to them is built in") : reason);
            }
            return choice;
        }
        if (probe == DesktopUnusable) {
            choice.layer = {};
            choice.error = message;
            return choice;
        }
        choice.layer = {};
        if (probe == DesktopNoLibrary) {
            JoinReason(libraries, message);
        } else if (!message.empty()) {
            // A later route knows its desktop better: its reason wins.
            reason = message;
        }
    }
    JoinReason(reason, libraries);
    if (!wayland && !x11) {
        choice.error = "no desktop to talk to: neither WAYLAND_DISPLAY nor DISPLAY is set";
    } else if (!reason.empty()) {
        choice.error = reason;
    } else {
        choice.error = "no desktop to talk to: no layer of this binary reaches this one";
    }
    return choice;
}

BOOL EnumChosenDesktop(const DesktopChoice& choice, WNDENUMPROC callback, LPARAM context,
                       bool& stopped) {
    stopped = false;
    if (!choice.chosen) {
        return 0;
    }
    gCallback = callback;
    gContext = context;
    gStopped = false;
    BOOL result = choice.layer.EnumWindows(NoteStop, 0);
    stopped = gStopped;
    gCallback = nullptr;
    return result;
}
