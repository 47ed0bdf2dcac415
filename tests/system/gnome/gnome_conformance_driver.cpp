// The conformance suite's driver for GNOME Shell: toplevels of the Wayland
// window host, listed, ordered and activated through Quellmar's shell
// extension (which must be enabled), and active as the shell tells the
// host. The search order is the extension's list, topmost first.
//
//   gnome_conformance_tests --quellmar PATH --host PATH [GoogleTest flags]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

#include "await.h"
#include "desktop_driver.h"
#include "gnome_fixture.h"
#include "linux_command_run.h"
#include "test_options.h"
#include "x11_fixture.h"

namespace {

std::string gHostPath;
WindowHost gHost;
// The shell's id of each window the driver opened, by the suite's id.
std::map<long, std::uint64_t> gShellIds;

std::string Named(long id) {
    return "window " + std::to_string(id);
}

std::string DescribeActive() {
    long active = DriverActiveWindow();
    return active != 0 ? Named(active) + " active" : "none of the driver's windows active";
}

// The title the extension lists for the shell's window `shellId`; "(not
// listed)" when it lists no such window.
std::string ListedTitle(std::uint64_t shellId) {
    for (const ShellWindow& window : ListShellWindows()) {
        if (window.id == shellId) {
            return window.title;
        }
    }
    return "(not listed)";
}

// The suite's ids of the listed windows, topmost first.
std::vector<long> ListedOrder() {
    std::vector<long> order;
    for (const ShellWindow& window : ListShellWindows()) {
        for (const auto& [id, shellId] : gShellIds) {
            if (shellId == window.id) {
                order.push_back(id);
            }
        }
    }
    return order;
}

// Opens toplevel `id` captioned `caption` and waits until the extension
// lists it, which is when the shell has shown it and given it the focus a
// new window takes; notes its shell id, told from those of the windows
// opened before by being new.
::testing::AssertionResult OpenListedWindow(long id, const std::string& caption) {
    if (!OpenHostWindow(gHost, id, caption)) {
        return ::testing::AssertionFailure() << "the host did not map " << Named(id);
    }
    std::vector<std::uint64_t> known;
    for (const auto& opened : gShellIds) {
        known.push_back(opened.second);
    }
    std::uint64_t shellId = AwaitListedId(caption, known);
    if (shellId == 0) {
        return ::testing::AssertionFailure()
               << "awaited " << Named(id) << " listed by the extension for "
               << kDesktopAnswerBound.count() << " ms";
    }
    gShellIds[id] = shellId;
    return ::testing::AssertionSuccess();
}

// Activates window `id` through the extension, as the command does, and
// waits until the host hears that it is active.
::testing::AssertionResult ActivateListedWindow(long id) {
    if (ActivateShellWindow(gShellIds.at(id)) != 1) {
        return ::testing::AssertionFailure() << "the extension did not activate " << Named(id)
                                             << " (" << ListedTitle(gShellIds.at(id)) << ")";
    }
    return AwaitValue(Named(id) + " active", id, DriverActiveWindow);
}

}  // namespace

bool StartDesktopDriver(int argc, char** argv) {
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &LinuxDriverCommand(), true},
                          {"--host", "PATH", &gHostPath, true}})) {
        return false;
    }
    if (!ConnectShellBus()) {
        std::fprintf(stderr, "gnome_conformance_tests: no session bus\n");
        return false;
    }
    if (!WaitForExtension(true, kStartBound)) {
        std::fprintf(stderr,
                     "gnome_conformance_tests: Quellmar's shell extension does not answer\n");
        return false;
    }
    // The desktop closed the overview before it started the tests; a
    // window mapped while it is open would take the focus back later.
    if (IsOverviewActive()) {
        std::fprintf(stderr, "gnome_conformance_tests: the shell shows its overview\n");
        return false;
    }
    if (!StartWindowHost(gHost, gHostPath)) {
        std::fprintf(stderr, "gnome_conformance_tests: the window host did not start\n");
        return false;
    }
    ::testing::AssertionResult baseline = OpenListedWindow(kBaselineWindow, "\xe2\x9a\x93");
    if (baseline) {
        baseline = ActivateListedWindow(kBaselineWindow);
    }
    if (!baseline) {
        std::fprintf(stderr, "gnome_conformance_tests: the baseline window: %s\n",
                     baseline.message());
        StopDesktopDriver();
        return false;
    }
    return true;
}

void StopDesktopDriver() {
    StopWindowHost(gHost);
    gShellIds.clear();
}

std::string DriverDesktopName() {
    return "GNOME Shell " + ShellVersion();
}

DriverAbilities DriverDesktopAbilities() {
    return DriverAbilities{};
}

::testing::AssertionResult OpenDriverWindows(const std::vector<DriverWindow>& windows) {
    // One after the other, so that each shell id is known to be whose.
    for (const DriverWindow& window : windows) {
        ::testing::AssertionResult opened = OpenListedWindow(window.id, window.caption);
        if (!opened) {
            return opened;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RetitleDriverWindow(long id, const std::string& caption) {
    std::uint64_t shellId = gShellIds.at(id);
    if (!RetitleHostWindow(gHost, id, caption)) {
        return ::testing::AssertionFailure() << "the host is gone";
    }
    return AwaitValue(Named(id) + " listed retitled", caption,
                      [shellId] { return ListedTitle(shellId); });
}

::testing::AssertionResult MinimiseDriverWindow(long id) {
    // The host learns nothing of its toplevel being minimised but that it
    // loses the focus: so it is made active first, and the window that was
    // active is given the focus back afterwards.
    long before = DriverActiveWindow();
    if (before != id) {
        ::testing::AssertionResult activated = ActivateListedWindow(id);
        if (!activated) {
            return activated;
        }
    }
    if (!SendToHost(gHost, "minimize " + std::to_string(id))) {
        return ::testing::AssertionFailure() << "the host is gone";
    }
    ::testing::AssertionResult minimised = Await(
        Named(id) + " minimised, the focus gone from it",
        [id] { return DriverActiveWindow() != id; }, DescribeActive);
    if (!minimised || before == id || before == 0) {
        return minimised;
    }
    return ActivateListedWindow(before);
}

::testing::AssertionResult CloseDriverWindow(long id) {
    auto found = gShellIds.find(id);
    if (found == gShellIds.end()) {
        return ::testing::AssertionFailure() << "no " << Named(id);
    }
    std::uint64_t shellId = found->second;
    gShellIds.erase(found);
    if (!SendToHost(gHost, "close " + std::to_string(id))) {
        return ::testing::AssertionFailure() << "the host is gone";
    }
    return Await(
        Named(id) + " gone from the list",
        [shellId] { return ListedTitle(shellId) == "(not listed)"; },
        [shellId] { return "listed as '" + ListedTitle(shellId) + "'"; });
}

::testing::AssertionResult ArrangeBelowBaseline(const std::vector<long>& ids) {
    // Each activation raises its window: the last one lies on top.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        if (ActivateShellWindow(gShellIds.at(*id)) != 1) {
            return ::testing::AssertionFailure() << "the extension did not activate " << Named(*id);
        }
    }
    ::testing::AssertionResult baseline = ActivateListedWindow(kBaselineWindow);
    if (!baseline) {
        return baseline;
    }
    std::vector<long> expected = {kBaselineWindow};
    expected.insert(expected.end(), ids.begin(), ids.end());
    std::vector<long> order = ListedOrder();
    if (order.size() < expected.size() ||
        !std::equal(expected.begin(), expected.end(), order.begin())) {
        return ::testing::AssertionFailure()
               << "the extension lists " << ::testing::PrintToString(order)
               << ", not topmost first " << ::testing::PrintToString(expected);
    }
    return ::testing::AssertionSuccess();
}

long DriverActiveWindow() {
    // After a roundtrip, the host has heard of every activation the shell
    // made before it.
    SyncHost(gHost);
    return gShellIds.count(gHost.active) != 0 ? gHost.active : 0;
}
