// The conformance suite's driver for X11: windows of the X11 fixture on the
// display of DISPLAY, under the window manager that scripts/with-x-desktop
// started there (or none), ordered by their stacking.
//
//   x11_conformance_tests --quellmar PATH --wm NAME [GoogleTest flags]
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "await.h"
#include "desktop_driver.h"
#include "linux_command_run.h"
#include "test_options.h"
#include "x11_fixture.h"
#include "x11_window_managers.h"

namespace {

std::string gWindowManager;
const WindowManagerTraits* gTraits = nullptr;
// The X11 window of each id the suite opened.
std::map<long, xcb_window_t> gWindows;

// The caption of `window` as the desktop shows it: _NET_WM_NAME.
std::string Caption(xcb_window_t window) {
    xcb_connection_t* connection = FixtureConnection();
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, FixtureAtom("_NET_WM_NAME"),
                                                XCB_ATOM_ANY, 0, UINT32_MAX / 4),
                               nullptr);
    std::string caption;
    if (reply != nullptr) {
        caption.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return caption;
}

std::string DescribeActive() {
    xcb_window_t active = ActiveWindow();
    for (const auto& [id, window] : gWindows) {
        if (window == active) {
            return "window " + std::to_string(id);
        }
    }
    return "X11 window " + std::to_string(active) + ", none of the suite's";
}

// Opens window `id` with the UTF-8 caption `caption` where it asks to be:
// window managers that place windows as they like (twm at random) leave it
// there, away from the pointer. Once it is shown, it is made active, so
// that a window manager that focuses a new window has done so before a
// case activates another.
::testing::AssertionResult OpenWindow(long id, const std::string& caption) {
    xcb_window_t window = CreateTopLevelWindow();
    gWindows[id] = window;
    SetUtf8Caption(window, caption);
    // WM_NORMAL_HINTS: USPosition and USSize, 20,20 240x120 as created.
    const std::uint32_t hints[18] = {1 | 2, 20, 20, 240, 120};
    SetWindowProperty(window, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", 32,
                      std::string(reinterpret_cast<const char*>(hints), sizeof hints));
    if (!MapTopLevelWindow(window)) {
        return ::testing::AssertionFailure() << "window " << id << " was not shown";
    }
    if (!ActivateWindow(window)) {
        return ::testing::AssertionFailure()
               << "window " << id << " could not be activated; active: " << DescribeActive();
    }
    return ::testing::AssertionSuccess();
}

// Waits until the windows `ids` lie topmost first.
::testing::AssertionResult AwaitStacking(const std::vector<long>& ids) {
    return Await("the windows stacked in order", [&ids] {
        for (std::size_t index = 0; index + 1 < ids.size(); ++index) {
            if (StackingRank(gWindows.at(ids[index])) >=
                StackingRank(gWindows.at(ids[index + 1]))) {
                return false;
            }
        }
        return true;
    });
}

// Stacks the windows `ids` topmost first in the way the window manager
// allows, and waits until they lie so: restacked when asked, raised by
// activating them from the bottom up, or, where the stacking is the window
// manager's own, only waited for.
::testing::AssertionResult Stack(const std::vector<long>& ids) {
    if (gTraits->stacking == kRestacksWhenAsked) {
        std::vector<xcb_window_t> windows;
        for (long id : ids) {
            windows.push_back(gWindows.at(id));
        }
        if (!StackTopmostFirst(windows)) {
            return ::testing::AssertionFailure() << "the windows could not be stacked in order";
        }
    }
    if (gTraits->stacking == kRaisesAsItActivates) {
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            if (!ActivateWindow(gWindows.at(*id))) {
                return ::testing::AssertionFailure()
                       << "window " << *id
                       << " could not be activated; active: " << DescribeActive();
            }
        }
    }
    return AwaitStacking(ids);
}

}  // namespace

bool StartDesktopDriver(int argc, char** argv) {
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &LinuxDriverCommand(), true},
                          {"--wm", "NAME", &gWindowManager, true}})) {
        return false;
    }
    gTraits = FindWindowManagerTraits(gWindowManager);
    if (gTraits == nullptr) {
        std::fprintf(stderr, "x11_conformance_tests: no window manager %s among the tested ones\n",
                     gWindowManager.c_str());
        return false;
    }
    if (!ConnectFixture()) {
        std::fprintf(stderr, "x11_conformance_tests: no X display (DISPLAY)\n");
        return false;
    }
    // The pointer rests in a corner that no window reaches, so that window
    // managers whose focus follows the pointer leave the focus alone.
    xcb_warp_pointer(FixtureConnection(), XCB_WINDOW_NONE, FixtureRoot(), 0, 0, 0, 0, 1270, 1010);
    ::testing::AssertionResult opened =
        OpenWindow(kBaselineWindow, "\xe2\x9a\x93");  // U+2693 ANCHOR
    if (!opened) {
        std::fprintf(stderr, "x11_conformance_tests: %s\n", opened.message());
    }
    return opened;
}

void StopDesktopDriver() {
    DestroyFixtureWindows();
    gWindows.clear();
}

std::string DriverDesktopName() {
    return gWindowManager == "none" ? "X11 without a window manager"
                                    : "X11 under " + gWindowManager;
}

DriverAbilities DriverDesktopAbilities() {
    DriverAbilities abilities;
    abilities.minimise = gTraits->minimises;
    abilities.reorder = gTraits->stacking != kStacksAsOpened;
    return abilities;
}

::testing::AssertionResult OpenDriverWindows(const std::vector<DriverWindow>& windows) {
    std::vector<DriverWindow> opening = windows;
    if (gTraits->stacking == kStacksAsOpened) {
        // The newest window is topmost: the last first.
        opening.assign(windows.rbegin(), windows.rend());
    }
    for (const DriverWindow& window : opening) {
        ::testing::AssertionResult opened = OpenWindow(window.id, window.caption);
        if (!opened) {
            return opened;
        }
    }
    std::vector<long> ids;
    for (const DriverWindow& window : windows) {
        ids.push_back(window.id);
    }
    return Stack(ids);
}

::testing::AssertionResult RetitleDriverWindow(long id, const std::string& caption) {
    xcb_window_t window = gWindows.at(id);
    SetUtf8Caption(window, caption);
    return AwaitValue("window " + std::to_string(id) + " retitled", caption,
                      [window] { return Caption(window); });
}

::testing::AssertionResult MinimiseDriverWindow(long id) {
    xcb_window_t window = gWindows.at(id);
    // As a client asks to be iconified (ICCCM 4.1.4): IconicState.
    SendRootMessage(window, "WM_CHANGE_STATE", {3});
    return AwaitValue("window " + std::to_string(id) + " in IconicState", 3L,
                      [window] { return FirstCardinal(window, "WM_STATE"); });
}

::testing::AssertionResult CloseDriverWindow(long id) {
    auto found = gWindows.find(id);
    if (found == gWindows.end()) {
        return ::testing::AssertionFailure() << "no window " << id;
    }
    xcb_window_t window = found->second;
    gWindows.erase(found);
    xcb_destroy_window(FixtureConnection(), window);
    return Await("window " + std::to_string(id) + " gone",
                 [window] { return RootChildHolding(window) == XCB_WINDOW_NONE; });
}

::testing::AssertionResult ArrangeBelowBaseline(const std::vector<long>& ids) {
    std::vector<long> order = ids;
    // Where the stacking is the window manager's own, the baseline lies
    // where it opened, below the case's windows.
    if (gTraits->stacking != kStacksAsOpened) {
        order.insert(order.begin(), kBaselineWindow);
    }
    ::testing::AssertionResult stacked = Stack(order);
    if (!stacked) {
        return stacked;
    }
    if (!ActivateWindow(gWindows.at(kBaselineWindow))) {
        return ::testing::AssertionFailure()
               << "the baseline could not be activated; active: " << DescribeActive();
    }
    TakeActivationRequests();
    // Activating may raise the baseline's transients and the like; the
    // order must still hold.
    return AwaitStacking(order);
}

long DriverActiveWindow() {
    xcb_window_t active = ActiveWindow();
    for (const auto& [id, window] : gWindows) {
        if (window == active) {
            return id;
        }
    }
    return 0;
}
