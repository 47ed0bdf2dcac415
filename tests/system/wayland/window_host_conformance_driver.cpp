// The conformance suite's driver for the Wayland compositors that list
// their windows to clients (zwlr_foreign_toplevel_manager_v1): sway,
// labwc, wayfire, phoc, the Mir compositors, kylin-wlcom and Hyprland. The
// windows are toplevels of one wayland_window_host, each with an app_id of
// its own, so that the compositor's list tells them apart whatever their
// captions; the driver orders and activates them through that list, as a
// task bar would.
//
//   wayland_conformance_tests --quellmar PATH --host PATH --desktop NAME
//       --order recently-focused-first|newest-first|oldest-first
//       [--oracle host|compositor] [--minimise honoured|ignored]
//       [GoogleTest flags]
//
// --order is the order in which the command meets the windows there:
// recently-focused-first where the compositor tells which window was
// focused when (sway's and Hyprland's IPC, Mir's window list), otherwise
// the window list's order of announcement, fixed when a window opens
// (newest first up to wlroots 0.19, oldest first from 0.20). --oracle says
// where the active window is read: "host", from the activated state the
// compositor gives the host's toplevels, or "compositor", from its list,
// for a compositor that never takes that state back (phoc). --minimise
// says whether the compositor minimises a toplevel that asks for it.
#include <cstdio>
#include <string>
#include <vector>

#include "await.h"
#include "desktop_driver.h"
#include "linux_command_run.h"
#include "test_options.h"
#include "window_host_driver.h"
#include "x11_fixture.h"

namespace {

std::string gHostPath;
std::string gDesktop;
std::string gOrder;
std::string gOracle = "host";
std::string gMinimise = "honoured";
WindowHost gHost;

// Reads the compositor's list: `listed` says whether it shows toplevel
// `id` of the host, and `found` how. False when the host did not answer.
bool ReadListed(long id, bool& listed, ListedToplevel& found) {
    std::vector<ListedToplevel> toplevels;
    listed = false;
    if (!ListCompositorToplevels(gHost, toplevels)) {
        return false;
    }
    for (const ListedToplevel& toplevel : toplevels) {
        if (toplevel.own == id) {
            found = toplevel;
            listed = true;
        }
    }
    return true;
}

// Toplevel `id` of the host as the compositor's list shows it. False when
// the list does not show it, or the host did not answer.
bool FindListed(long id, ListedToplevel& found) {
    bool listed = false;
    return ReadListed(id, listed, found) && listed;
}

// What the compositor's list shows of toplevel `id`, for a failure.
std::string DescribeListed(long id) {
    ListedToplevel toplevel;
    if (!FindListed(id, toplevel)) {
        return "not listed";
    }
    return "listed as \"" + toplevel.title + "\"" + (toplevel.active ? ", active" : "") +
           (toplevel.minimised ? ", minimised" : "");
}

// Activates toplevel `id` and waits until the oracle shows it active.
::testing::AssertionResult ActivateAndAwait(long id) {
    if (!ActivateHostWindow(gHost, id)) {
        return ::testing::AssertionFailure()
               << "window " << id << " could not be activated: " << DescribeListed(id);
    }
    return AwaitValue("window " + std::to_string(id) + " active", id, DriverActiveWindow);
}

}  // namespace

bool StartDesktopDriver(int argc, char** argv) {
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &LinuxDriverCommand(), true},
                          {"--host", "PATH", &gHostPath, true},
                          {"--desktop", "NAME", &gDesktop, true},
                          {"--order", "ORDER", &gOrder, true},
                          {"--oracle", "host|compositor", &gOracle, false},
                          {"--minimise", "honoured|ignored", &gMinimise, false}})) {
        return false;
    }
    if (gOrder != "recently-focused-first" && gOrder != "newest-first" &&
        gOrder != "oldest-first") {
        std::fprintf(stderr,
                     "wayland_conformance_tests: --order recently-focused-first, newest-first "
                     "or oldest-first\n");
        return false;
    }
    if (!StartWindowHost(gHost, gHostPath, {"--app-id-per-window"})) {
        std::fprintf(stderr, "wayland_conformance_tests: the window host did not start\n");
        return false;
    }
    ::testing::AssertionResult started =
        OpenDriverWindows({{kBaselineWindow, "\xe2\x9a\x93"}});  // U+2693 ANCHOR
    if (started) {
        started = ActivateAndAwait(kBaselineWindow);
    }
    if (!started) {
        std::fprintf(stderr, "wayland_conformance_tests: %s\n", started.message());
        return false;
    }
    return true;
}

void StopDesktopDriver() {
    StopWindowHost(gHost);
}

std::string DriverDesktopName() {
    return gDesktop;
}

DriverAbilities DriverDesktopAbilities() {
    DriverAbilities abilities;
    abilities.minimise = gMinimise == "honoured";
    abilities.reorder = gOrder == "recently-focused-first";
    return abilities;
}

::testing::AssertionResult OpenDriverWindows(const std::vector<DriverWindow>& windows) {
    // Newest first, the window to come first opens last.
    std::vector<DriverWindow> opening = windows;
    if (gOrder == "newest-first") {
        opening.assign(windows.rbegin(), windows.rend());
    }
    for (const DriverWindow& window : opening) {
        if (!OpenHostWindow(gHost, window.id, window.caption)) {
            return ::testing::AssertionFailure() << "window " << window.id << " was not mapped";
        }
        ::testing::AssertionResult listed = Await(
            "window " + std::to_string(window.id) + " listed",
            [&window] {
                ListedToplevel toplevel;
                return FindListed(window.id, toplevel) && toplevel.title == window.caption;
            },
            [&window] { return DescribeListed(window.id); });
        if (!listed) {
            return listed;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RetitleDriverWindow(long id, const std::string& caption) {
    if (!RetitleHostWindow(gHost, id, caption)) {
        return ::testing::AssertionFailure() << "the window host is gone";
    }
    return Await(
        "window " + std::to_string(id) + " listed as retitled",
        [id, &caption] {
            ListedToplevel toplevel;
            return FindListed(id, toplevel) && toplevel.title == caption;
        },
        [id] { return DescribeListed(id); });
}

::testing::AssertionResult MinimiseDriverWindow(long id) {
    if (!SendToHost(gHost, "minimize " + std::to_string(id))) {
        return ::testing::AssertionFailure() << "the window host is gone";
    }
    return Await(
        "window " + std::to_string(id) + " listed as minimised",
        [id] {
            ListedToplevel toplevel;
            return FindListed(id, toplevel) && toplevel.minimised;
        },
        [id] { return DescribeListed(id); });
}

::testing::AssertionResult CloseDriverWindow(long id) {
    if (gHost.titles.erase(id) == 0) {
        return ::testing::AssertionFailure() << "no window " << id;
    }
    if (!SendToHost(gHost, "close " + std::to_string(id))) {
        return ::testing::AssertionFailure() << "the window host is gone";
    }
    return Await(
        "window " + std::to_string(id) + " no longer listed",
        [id] {
            bool listed = true;
            ListedToplevel toplevel;
            return ReadListed(id, listed, toplevel) && !listed;
        },
        [id] { return DescribeListed(id); });
}

::testing::AssertionResult ArrangeBelowBaseline(const std::vector<long>& ids) {
    // Focused in reverse, so that the first was focused last. Where the
    // order is fixed when windows open, they are in it already.
    if (DriverDesktopAbilities().reorder) {
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            ::testing::AssertionResult active = ActivateAndAwait(*id);
            if (!active) {
                return active;
            }
        }
    }
    return ActivateAndAwait(kBaselineWindow);
}

long DriverActiveWindow() {
    long active = 0;
    if (gOracle == "compositor") {
        active = CompositorActiveWindow(gHost);
    } else if (SyncHost(gHost)) {
        active = gHost.active;
    }
    // A toplevel that was closed while active is reported by nobody.
    return gHost.titles.count(active) != 0 ? active : 0;
}
