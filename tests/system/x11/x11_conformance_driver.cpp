// The conformance suite's driver for X11: windows of the X11 fixture on the
// display of DISPLAY, under whichever window manager runs there (or none),
// ordered by their stacking.
//
//   x11_conformance_tests --quellmar PATH [GoogleTest flags]
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "await.h"
#include "desktop_driver.h"
#include "test_options.h"
#include "x11_fixture.h"

namespace {

std::string gQuellmar;
// The X11 window of each id the suite opened.
std::map<long, xcb_window_t> gWindows;

// The first 32-bit value of property `name` of `window`, -1 when it has
// none.
long FirstCardinal(xcb_window_t window, const char* name) {
    xcb_connection_t* connection = FixtureConnection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, FixtureAtom(name), XCB_ATOM_ANY, 0, 1),
        nullptr);
    long value = -1;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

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

}  // namespace

bool StartDesktopDriver(int argc, char** argv) {
    if (!ReadTestOptions(argc, argv, {{"--quellmar", "PATH", &gQuellmar, true}})) {
        return false;
    }
    if (!ConnectFixture()) {
        std::fprintf(stderr, "x11_conformance_tests: no X display (DISPLAY)\n");
        return false;
    }
    gWindows[kBaselineWindow] = CreateCaptionedWindow("\xe2\x9a\x93");  // U+2693 ANCHOR
    return ActivateWindow(gWindows[kBaselineWindow]);
}

void StopDesktopDriver() {
    DestroyFixtureWindows();
    gWindows.clear();
}

std::string DriverDesktopName() {
    return WindowManagerRunning() ? "X11 under a window manager" : "X11 without a window manager";
}

DriverAbilities DriverDesktopAbilities() {
    DriverAbilities abilities;
    // Without a window manager there is nobody to minimise to.
    abilities.minimise = WindowManagerRunning();
    return abilities;
}

::testing::AssertionResult OpenDriverWindows(const std::vector<DriverWindow>& windows) {
    for (const DriverWindow& window : windows) {
        gWindows[window.id] = CreateCaptionedWindow(window.caption);
    }
    std::vector<xcb_window_t> order;
    for (const DriverWindow& window : windows) {
        order.push_back(gWindows[window.id]);
    }
    if (!StackTopmostFirst(order)) {
        return ::testing::AssertionFailure() << "the new windows could not be stacked in order";
    }
    return ::testing::AssertionSuccess();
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
    std::vector<xcb_window_t> order = {gWindows.at(kBaselineWindow)};
    for (long id : ids) {
        order.push_back(gWindows.at(id));
    }
    if (!StackTopmostFirst(order)) {
        return ::testing::AssertionFailure() << "the windows could not be stacked in order";
    }
    if (!ActivateWindow(order.front())) {
        return ::testing::AssertionFailure()
               << "the baseline could not be activated; active: " << DescribeActive();
    }
    // Activating may raise the baseline's transients and the like; the
    // order must still hold.
    if (!StackTopmostFirst(order)) {
        return ::testing::AssertionFailure() << "the stacking changed with the activation";
    }
    TakeActivationRequests();
    return ::testing::AssertionSuccess();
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

DriverRun RunCommandOnDesktop(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {gQuellmar};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRun run = RunProgram(argv, {}, static_cast<int>(kRunBound.count() / 1000));
    return {run.exited, run.status, run.out, run.err};
}
