// The window functions of the Linux binary: at first use, the chooser picks
// the desktop layer, and every call goes to it. Each layer is compiled in
// where its library was found (QUELLMAR_WITH_* set by the build).
#include <cstdio>
#include <cstdlib>

#include "desktop_layer.h"
#include "found_session.h"
#include "platform.h"

namespace {

// The layers, in the order they are tried: the Wayland routes, most
// specific first (sway's and Hyprland's own IPC before the toplevel list
// that they share with the other wlroots compositors), then X11, which
// under a Wayland compositor reaches only Xwayland windows.
const DesktopCandidate kCandidates[] = {
#if QUELLMAR_WITH_SWAY
    {"sway", true, ConnectSwayDesktop},
#else
    {"sway", true, nullptr},
#endif
#if QUELLMAR_WITH_HYPRLAND
    {"hyprland", true, ConnectHyprlandDesktop},
#else
    {"hyprland", true, nullptr},
#endif
#if QUELLMAR_WITH_WLROOTS
    {"wlroots", true, ConnectWlrootsDesktop},
#else
    {"wlroots", true, nullptr},
#endif
#if QUELLMAR_WITH_KWIN
    {"kwin", true, ConnectKWinDesktop},
#else
    {"kwin", true, nullptr},
#endif
#if QUELLMAR_WITH_GNOME
    {"gnome", true, ConnectGnomeDesktop},
#else
    {"gnome", true, nullptr},
#endif
#if QUELLMAR_WITH_X11
    {"x11", false, ConnectX11Desktop},
#else
    {"x11", false, nullptr},
#endif
};

// Whether the last activation asked nothing of the desktop, which missed
// its deadline before the request could go out.
bool gNothingAsked = false;

const char* Variable(const char* name) {
    return std::getenv(name);
}

// The chosen layer, picked at first use. A failed choice is reported once,
// on standard error.
const DesktopChoice& ChosenDesktop() {
    static bool picked = false;
    static DesktopChoice choice;
    if (!picked) {
        picked = true;
        // A run that no variable points at a desktop looks for the user's
        // own session first; QUELLMAR_DESKTOP may still force a layer then.
        std::string sessionLine;
        if (!UseFoundSession(sessionLine) && Variable("QUELLMAR_DESKTOP") == nullptr) {
            choice.error = sessionLine;
            std::fprintf(stderr, "Quellmar: %s\n", choice.error.c_str());
            return choice;
        }
        DesktopEnvironment environment = {Variable("QUELLMAR_DESKTOP"), Variable("WAYLAND_DISPLAY"),
                                          Variable("DISPLAY")};
        choice =
            ChooseDesktop(environment, kCandidates, sizeof kCandidates / sizeof kCandidates[0]);
        if (!choice.chosen) {
            std::fprintf(stderr, "Quellmar: %s\n", choice.error.c_str());
        }
    }
    return choice;
}

}  // namespace

BOOL EnumWindows(WNDENUMPROC callback, LPARAM context) {
    const DesktopChoice& choice = ChosenDesktop();
    bool stopped = false;
    BOOL result = EnumChosenDesktop(choice, callback, context, stopped);
    if (choice.chosen && !stopped && !choice.fallbackNote.empty()) {
        std::fprintf(stderr, "Quellmar: %s\n", choice.fallbackNote.c_str());
    }
    return result;
}

BOOL IsWindow(HWND window) {
    const DesktopChoice& choice = ChosenDesktop();
    return choice.chosen ? choice.layer.IsWindow(window) : 0;
}

int GetWindowTextLengthA(HWND window) {
    const DesktopChoice& choice = ChosenDesktop();
    return choice.chosen ? choice.layer.GetWindowTextLengthA(window) : 0;
}

int GetWindowTextA(HWND window, char* buffer, int size) {
    const DesktopChoice& choice = ChosenDesktop();
    if (choice.chosen) {
        return choice.layer.GetWindowTextA(window, buffer, size);
    }
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    return 0;
}

BOOL SetForegroundWindow(HWND window) {
    const DesktopChoice& choice = ChosenDesktop();
    if (!choice.chosen) {
        return 0;
    }
    ActivationResult result = choice.layer.ActivateWindow(window);
    gNothingAsked = result == ActivationNotRequested;
    return result == ActivationRequested ? 1 : 0;
}

int ConcludeRun(int status) {
    return gNothingAsked ? 1 : status;
}

char* GetCommandLineA() {
    // Linux hands a process its arguments already split.
    static char empty[1] = "";
    return empty;
}

BOOL IsDBCSLeadByte(BYTE /*byte*/) {
    return 0;
}

std::vector<std::string> GetProcessArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
