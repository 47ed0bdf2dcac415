// The activation of the real binary under one real window manager: a plain
// window, a window on a desktop not shown, and a minimised window, each
// lying under other windows and without the focus before the run. A case
// has landed when the input focus is on the client, the client is shown,
// and no other window of the test covers any of it.
//
//   x11_wm_tests --quellmar PATH --wm NAME [GoogleTest flags]
//
// NAME is the window manager that scripts/with-x-desktop started (none for
// no window manager); it tells which cases that window manager can have.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "await.h"
#include "test_options.h"
#include "x11_fixture.h"
#include "x11_window_managers.h"

namespace {

std::string gQuellmar;
std::string gWindowManager;

const WindowManagerTraits* gTraits = nullptr;

void Sync() {
    xcb_connection_t* connection = FixtureConnection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

std::string Words(std::initializer_list<std::uint32_t> values) {
    std::string bytes;
    for (std::uint32_t value : values) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return bytes;
}

// The first 32-bit value of a property, or `fallback` when it has none.
std::uint32_t PropertyValue(xcb_window_t window, const char* name, std::uint32_t fallback) {
    xcb_connection_t* connection = FixtureConnection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, FixtureAtom(name), XCB_ATOM_ANY, 0, 1),
        nullptr);
    std::uint32_t value = fallback;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

void SendToRoot(xcb_window_t window, const char* type, std::vector<std::uint32_t> data) {
    SendRootMessage(window, type, std::move(data));
    Sync();
}

bool IsViewable(xcb_window_t window) {
    xcb_connection_t* connection = FixtureConnection();
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

// Whether the window is on the screen: mapped, and not minimised or on a
// desktop not shown, which some window managers keep mapped.
bool IsShown(xcb_window_t window) {
    return IsViewable(window) && PropertyValue(window, "WM_STATE", 1) != 3;
}

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a window lies on the screen, in root coordinates.
Rectangle ScreenRectangle(xcb_window_t window) {
    xcb_connection_t* connection = FixtureConnection();
    Rectangle area;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, FixtureRoot(), 0, 0), nullptr);
    if (geometry != nullptr && origin != nullptr) {
        area = {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }
    std::free(geometry);
    std::free(origin);
    return area;
}

bool Overlap(const Rectangle& a, const Rectangle& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// The shown windows among `others` whose frames overlap `window` and lie
// above it.
std::vector<xcb_window_t> WindowsCovering(xcb_window_t window,
                                          const std::vector<xcb_window_t>& others) {
    std::vector<xcb_window_t> covering;
    Rectangle area = ScreenRectangle(window);
    for (xcb_window_t other : others) {
        if (other != window && IsShown(other) &&
            Overlap(area, ScreenRectangle(RootChildHolding(other))) &&
            StackingRank(other) < StackingRank(window)) {
            covering.push_back(other);
        }
    }
    return covering;
}

// A client of the test, at a position and size the window manager is asked
// to keep, that takes the focus when given it.
xcb_window_t CreateClient(const std::string& caption, int x, int y, int width, int height) {
    xcb_window_t window = CreateTopLevelWindow();
    const std::uint32_t geometry[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                      static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height)};
    xcb_configure_window(FixtureConnection(), window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
    SetUtf8Caption(window, caption);
    SetLatin1Caption(window, caption);
    // WM_NORMAL_HINTS: the position and size were chosen by the user.
    SetWindowProperty(
        window, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", 32,
        Words({1 | 2 | 4 | 8, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
               static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0, 0, 0, 0, 0,
               0, 0, 0, 0, 0, 0, 0, 0}));
    // WM_HINTS: takes the input focus, starts in NormalState.
    SetWindowProperty(window, "WM_HINTS", "WM_HINTS", 32, Words({1 | 2, 1, 1, 0, 0, 0, 0, 0, 0}));
    SetWindowProperty(window, "WM_CLASS", "STRING", 8, std::string("matrix\0Matrix\0", 14));
    xcb_map_window(FixtureConnection(), window);
    Sync();
    EXPECT_TRUE(Await(
        "client " + caption + " shown",
        [window] {
            return IsViewable(window) &&
                   (gWindowManager == "none" || PropertyValue(window, "WM_STATE", 0) == 1);
        },
        [window] {
            return "viewable " + std::to_string(IsViewable(window)) + ", WM_STATE " +
                   std::to_string(PropertyValue(window, "WM_STATE", 0));
        },
        ShownBound()));
    return window;
}

// Gives `window` the focus the way the user would: through the window
// manager where it takes requests, else directly; and waits until it has
// it.
::testing::AssertionResult FocusWindow(xcb_window_t window) {
    if (WindowManagerRunning()) {
        // Not asked again for a window that has the focus: the request
        // would change nothing to wait for, and a window manager that
        // handled it later might take its time as the user's latest and
        // refuse the run's activation, of an older time.
        if (InputFocus() != window) {
            SendToRoot(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, XCB_WINDOW_NONE});
        }
    } else {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(FixtureConnection(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(FixtureConnection(), XCB_INPUT_FOCUS_POINTER_ROOT, window,
                            XCB_CURRENT_TIME);
        Sync();
    }
    return AwaitValue("the input focus on the window", window, InputFocus);
}

std::string DescribeDesktop(xcb_window_t target, const std::vector<xcb_window_t>& windows) {
    std::ostringstream text;
    text << std::hex << "focus 0x" << InputFocus() << ", target 0x" << target << std::dec
         << " viewable " << IsViewable(target) << " WM_STATE "
         << PropertyValue(target, "WM_STATE", 0) << " desktop "
         << PropertyValue(target, "_NET_WM_DESKTOP", 0xFFFFFFFF) << " of current "
         << PropertyValue(FixtureRoot(), "_NET_CURRENT_DESKTOP", 0xFFFFFFFF) << ", covered by "
         << WindowsCovering(target, windows).size() << " windows";
    return text.str();
}

// The windows of a case: the target, and two larger windows over it, the
// last of which has the focus.
struct Scene {
    xcb_window_t target = XCB_WINDOW_NONE;
    std::vector<xcb_window_t> windows;
};

Scene SetUpScene() {
    Scene scene;
    DestroyFixtureWindows();
    scene.target = CreateClient("Matrix target", 200, 200, 240, 140);
    scene.windows = {scene.target, CreateClient("Matrix cover one", 120, 120, 480, 360),
                     CreateClient("Matrix cover two", 160, 160, 480, 360)};
    // The newest window, which a window manager may still focus of its
    // own accord after it has shown it: that changes nothing then.
    EXPECT_TRUE(FocusWindow(scene.windows[2]));
    return scene;
}

// Runs the command for the target's caption and waits for the case to land.
void ExpectActivationLands(const Scene& scene) {
    ASSERT_NE(scene.target, InputFocus()) << "the target had the focus before the run";
    ProgramRun run = RunProgram({gQuellmar, "Matrix target"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(Await(
        "the target focused, shown and uncovered",
        [&scene] {
            return InputFocus() == scene.target && IsShown(scene.target) &&
                   WindowsCovering(scene.target, scene.windows).empty();
        },
        [&scene] { return DescribeDesktop(scene.target, scene.windows); }));
}

TEST(Activation, PlainWindowComesForward) {
    Scene scene = SetUpScene();
    ExpectActivationLands(scene);
}

// The user has switched to another desktop, leaving the target's behind.
TEST(Activation, WindowOnAnotherDesktopIsShownThere) {
    if (!gTraits->desktops) {
        GTEST_SKIP() << gWindowManager << " has no desktops";
    }
    Scene scene = SetUpScene();
    xcb_window_t root = FixtureRoot();
    if (gWindowManager == "i3") {
        // i3 keeps only the workspaces in use; a new one is made by name.
        ProgramRun run = RunProgram({"i3-msg", "workspace", "2"});
        ASSERT_EQ(0, run.status) << run.out << run.err;
    } else {
        if (PropertyValue(root, "_NET_NUMBER_OF_DESKTOPS", 0) < 2) {
            SendToRoot(root, "_NET_NUMBER_OF_DESKTOPS", {2});
            ASSERT_TRUE(Await("two desktops or more", [root] {
                return PropertyValue(root, "_NET_NUMBER_OF_DESKTOPS", 0) >= 2;
            }));
        }
        SendToRoot(root, "_NET_CURRENT_DESKTOP", {1, XCB_CURRENT_TIME});
    }
    xcb_window_t target = scene.target;
    ASSERT_TRUE(Await(
        "the second desktop shown, the target not",
        [root, target] {
            return PropertyValue(root, "_NET_CURRENT_DESKTOP", 0) == 1 && !IsShown(target);
        },
        [&scene] { return DescribeDesktop(scene.target, scene.windows); }));
    ExpectActivationLands(scene);
    // Shown on its own desktop, not brought over to the other one.
    EXPECT_EQ(0u, PropertyValue(root, "_NET_CURRENT_DESKTOP", 0xFFFFFFFF));
    EXPECT_EQ(0u, PropertyValue(target, "_NET_WM_DESKTOP", 0));
}

TEST(Activation, MinimisedWindowIsShownAgain) {
    if (!gTraits->minimises) {
        GTEST_SKIP() << gWindowManager << " does not minimise windows";
    }
    Scene scene = SetUpScene();
    // What a program sends to minimise its own window.
    SendToRoot(scene.target, "WM_CHANGE_STATE", {3});
    xcb_window_t target = scene.target;
    ASSERT_TRUE(Await(
        "the target minimised",
        [target] { return PropertyValue(target, "WM_STATE", 0) == 3 && !IsShown(target); },
        [&scene] { return DescribeDesktop(scene.target, scene.windows); }));
    ASSERT_TRUE(FocusWindow(scene.windows[2]));
    ExpectActivationLands(scene);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(
            argc, argv,
            {{"--quellmar", "PATH", &gQuellmar, true}, {"--wm", "NAME", &gWindowManager, true}})) {
        return 2;
    }
    gTraits = FindWindowManagerTraits(gWindowManager);
    if (gTraits == nullptr) {
        std::fprintf(stderr, "%s: no window manager %s among the tested ones\n", argv[0],
                     gWindowManager.c_str());
        return 2;
    }
    if (!ConnectFixture()) {
        std::fprintf(stderr, "%s: no X display\n", argv[0]);
        return 2;
    }
    // The pointer rests in a corner that no window of the tests reaches, so
    // that window managers whose focus follows the pointer leave it alone.
    xcb_warp_pointer(FixtureConnection(), XCB_WINDOW_NONE, FixtureRoot(), 0, 0, 0, 0, 1270, 1010);
    return RUN_ALL_TESTS();
}
