// Helpers for the system tests on GNOME Shell: a window host (the shared
// Wayland test client, driven over its standard input) whose toplevels the
// tests open, retitle, minimise and close, and calls to the shell over the
// session bus: the methods of Quellmar's extension, the overview and the
// extension's own switch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts the window host at `path` on the compositor of WAYLAND_DISPLAY.
// False when it could not be started.
bool StartWindowHost(const std::string& path);

// Ends the window host and waits for it.
void StopWindowHost();

// Opens toplevel `id` with `title` (as the host writes it: "\n" for a line
// end, "\\" for a backslash) and waits until it is mapped.
bool OpenHostWindow(int id, const std::string& title);
void RetitleHostWindow(int id, const std::string& title);
void MinimizeHostWindow(int id);
void CloseHostWindow(int id);

// Waits until the host has seen everything the compositor sent so far.
bool SyncWindowHost();

// Forgets the activation changes reported so far, once no more come.
void ForgetActivations();

// Waits up to a few seconds for the host to report a window activated and
// returns its id; 0 when none was.
int WaitForActivation();

// The host windows reported activated since the last ForgetActivations,
// after a roundtrip with the compositor.
std::vector<int> ActivationsSoFar();

// A window as the extension lists it.
struct ShellWindow {
    std::uint64_t id;
    std::string title;
};

// Connects to the session bus of DBUS_SESSION_BUS_ADDRESS.
bool ConnectShellBus();

// Waits up to ten seconds for the extension's interface to answer.
bool WaitForExtension();

// The extension's ListWindows; `answered` tells whether it answered.
std::vector<ShellWindow> ListShellWindows(bool* answered = nullptr);

// The extension's ActivateWindow; -1 when it did not answer.
int ActivateShellWindow(std::uint64_t id);

// The shell's id of the first listed window titled `title`; 0 for none.
std::uint64_t ShellIdOf(const std::string& title);

// Sets the shell's OverviewActive property.
bool SetOverviewActive(bool active);

// Enables or disables an extension through the shell's own Extensions
// interface, as `gnome-extensions` does.
bool SwitchExtension(const std::string& uuid, bool enable);
