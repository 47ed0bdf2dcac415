// Helpers for the system tests on GNOME Shell: calls to the shell over the
// session bus (the methods of Quellmar's extension, the overview, the
// shell's version and its view of extensions), the shell's log, and the
// activations the window host reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "await.h"
#include "window_host_driver.h"

// Forgets what the host reported so far, after a roundtrip with the
// compositor: the shell tells a toplevel of its activation in the call that
// made it, so every activation made before this call is reported before
// the mark. False when the host did not answer.
bool ForgetActivations(WindowHost& host);

// The host's toplevels reported activated since the last ForgetActivations,
// in order, after a roundtrip with the compositor.
std::vector<long> ActivationsSince(WindowHost& host);

// A window as the extension lists it.
struct ShellWindow {
    std::uint64_t id;
    std::string title;
};

// Connects to the session bus of DBUS_SESSION_BUS_ADDRESS.
bool ConnectShellBus();

// Waits within `bound` for the extension's interface to answer, or with
// `answering` false, to stop answering: the shell may take its time over
// switching an extension on or off after the call that asked for it. False
// when it did not.
bool WaitForExtension(bool answering = true, std::chrono::milliseconds bound = kDesktopAnswerBound);

// The extension's ListWindows; `answered` tells whether it answered.
std::vector<ShellWindow> ListShellWindows(bool* answered = nullptr);

// The extension's ActivateWindow; -1 when it did not answer.
int ActivateShellWindow(std::uint64_t id);

// The shell's id of the first listed window titled `title`; 0 for none.
std::uint64_t ShellIdOf(const std::string& title);

// The shell's id of the first listed window titled `title` that is not
// among `known`, waiting within `bound` for the extension to list one: the
// shell lists a toplevel the host has mapped once it has shown it, which
// is also when it gives a new window the focus. 0 when none was listed.
std::uint64_t AwaitListedId(const std::string& title, const std::vector<std::uint64_t>& known = {},
                            std::chrono::milliseconds bound = kDesktopAnswerBound);

// Activates the listed window `id` through the extension, waits until the
// host reports its toplevel `hostId` active, and forgets the activations
// so far. False when the extension refused or the host never heard of it.
bool ActivateAndForget(WindowHost& host, std::uint64_t id, long hostId);

// Whether the shell shows its overview.
bool IsOverviewActive();

// Enables or disables an extension through the shell's own Extensions
// interface, as `gnome-extensions` does.
bool SwitchExtension(const std::string& uuid, bool enable);

// The shell's ShellVersion ("43.9"); empty when it does not answer.
std::string ShellVersion();

// The state the shell's Extensions interface gives the extension `uuid`
// (1 running, 2 stopped, 4 out of date, 6 loaded, ...); 0 when the shell
// has no entry for it, -1 when it does not answer.
int ExtensionState(const std::string& uuid);

// The lines of the shell's log (WAYLAND_DESKTOP_LOG) that contain `text`.
std::vector<std::string> ShellLogLinesWith(const std::string& text);
