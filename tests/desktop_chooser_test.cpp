/*
 * Checks which desktop layer ChooseDesktop settles on, what it reports when none will do, and how
 * EnumChosenDesktop walks the windows of the chosen one. No real desktop is touched: four fake
 * layers read their answers from globals, so a test fills those globals first, then makes the
 * choice, then compares the result. A fake that is asked notes its name in a shared list, which
 * lets a test check the order of asking as well as the outcome. A fake that connects also hands
 * over a window walk over a shared list, used by the last test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_layer.h"

namespace {

// A fake desktop: what each layer's Connect answers, and which were asked.
struct FakeDesktop {
    // Also decides whether Answer fills in the layer's window walk: only DesktopConnected does.
    DesktopProbe probe;
    // Must not be null once the layer can be asked, since Answer assigns it to a std::string. An
    // empty string means the layer gave no reason.
    const char* message;
};
// These start zeroed, with a null message, so a test sets each one its walk can reach before
// choosing. A test that reaches only X11 needs to set only gX11.
FakeDesktop gWlroots, gKWin, gGnome, gX11;
// Names in the order of asking. It grows with each probe and has to be emptied before a choice, or
// names from the previous one would still be there.
std::vector<std::string> gProbed;

// Each fake layer answers its windows from one list, so a walk shows which
// layer the choice went to.
std::vector<HWND> gWindows;

// Returns 1 even when the callback ended the walk early. The return value therefore can't tell a
// stop from the end of the list, and EnumChosenDesktop has to learn that another way.
BOOL FakeEnumWindows(WNDENUMPROC callback, LPARAM context) {
    for (HWND window : gWindows) {
        if (callback(window, context) == 0) {
            break;
        }
    }
    return 1;
}

// Shared body of the four fakes. It records the name before anything else, so a layer that turns
// the choice down still shows up in gProbed.
DesktopProbe Answer(const char* name, const FakeDesktop& fake, DesktopLayer& layer,
                    std::string& message) {
    gProbed.push_back(name);
    message = fake.message;
    // A layer that did not connect leaves EnumWindows untouched, so a walk can reach gWindows only
    // through a layer that said it was connected.
    if (fake.probe == DesktopConnected) {
        layer.EnumWindows = FakeEnumWindows;
    }
    return fake.probe;
}

// The candidate table holds plain functions with no room for context, so each layer needs its own
// function to tie a name to its global.
DesktopProbe FakeWlroots(DesktopLayer& layer, std::string& message) {
    return Answer("wlroots", gWlroots, layer, message);
}
DesktopProbe FakeKWin(DesktopLayer& layer, std::string& message) {
    return Answer("kwin", gKWin, layer, message);
}
DesktopProbe FakeGnome(DesktopLayer& layer, std::string& message) {
    return Answer("gnome", gGnome, layer, message);
}
DesktopProbe FakeX11(DesktopLayer& layer, std::string& message) {
    return Answer("x11", gX11, layer, message);
}

// The order here is the order the tests expect the layers to be asked in. The flag is true for the
// three routes that need a Wayland display and false for X11, and it decides which display
// variable makes a layer worth asking.
const DesktopCandidate kCandidates[] = {
    {"wlroots", true, FakeWlroots},
    {"kwin", true, FakeKWin},
    {"gnome", true, FakeGnome},
    {"x11", false, FakeX11},
};

// The plain answers for cases where the wording does not matter.
const FakeDesktop kThere = {DesktopConnected, ""};
// With no message, a forced layer that is absent gets the stock reason "that desktop is not
// running", and an unforced one adds nothing to the error or note.
const FakeDesktop kAbsent = {DesktopAbsent, ""};

// Makes one choice over the full table. Emptying gProbed first means that the list afterwards
// holds just the layers this call asked.
DesktopChoice Choose(const char* forced, const char* wayland, const char* display) {
    gProbed.clear();
    DesktopEnvironment environment = {forced, wayland, display};
    // The count must match the length of kCandidates; a layer added to the table needs it raised
    // too.
    return ChooseDesktop(environment, kCandidates, 4);
}

// Runs each row through the same four fakes and checks the choice, the layers asked, the error and
// the note. Rows give all four layers an answer, even those that must not be asked, so that a
// needless probe shows up as an extra name rather than a crash on a null message.
TEST(ChooseDesktop, TriesTheWaylandRoutesInOrderThenX11) {
    struct Case {
        const char* forced;
        const char* wayland;
        const char* display;
        FakeDesktop wlroots, kwin, gnome, x11;
        const char* chosen;  // null: none
        // Compared as a whole and in order, so asking one layer too many fails the row even when
        // the right desktop is chosen.
        std::vector<std::string> probed;
        std::string error;
        std::string note;
    };
    // Where several layers are absent with a reason, the last reason given is the one reported:
    // with "the compositor offers no window list" from wlroots and "GNOME Shell lacks the
    // extension" from gnome, the note names only the second. An absent layer with an empty message
    // does not wipe an earlier reason, which is why the next row reports the compositor's. An
    // empty wayland value counts as unset, and a forced name must match in case, so "X11" names
    // nothing.
    const Case cases[] = {
        // sway: the window list answers first.
        {nullptr,
         "wayland-1",
         ":0",
         kThere,
         kThere,
         kThere,
         kThere,
         "wlroots",
         {"wlroots"},
         "",
         ""},
        // KDE: no window list, KWin on the bus.
        {nullptr,
         "wayland-0",
         ":1",
         kAbsent,
         kThere,
         kThere,
         kThere,
         "kwin",
         {"wlroots", "kwin"},
         "",
         ""},
        {nullptr,
         "wayland-0",
         nullptr,
         kAbsent,
         kAbsent,
         kThere,
         kThere,
         "gnome",
         {"wlroots", "kwin", "gnome"},
         "",
         ""},
        // A plain X session never talks to Wayland.
        {nullptr, nullptr, ":0", kThere, kThere, kThere, kThere, "x11", {"x11"}, "", ""},
        {nullptr, "", ":0", kThere, kThere, kThere, kThere, "x11", {"x11"}, "", ""},
        // weston with Xwayland: X11, and a note for a search that finds nothing.
        {nullptr,
         "wayland-0",
         ":0",
         {DesktopAbsent, "the compositor offers no window list"},
         kAbsent,
         {DesktopAbsent, "GNOME Shell lacks the extension"},
         kThere,
         "x11",
         {"wlroots", "kwin", "gnome", "x11"},
         "",
         "only X11 windows were searched; native Wayland windows could not be listed: GNOME Shell "
         "lacks the extension"},
        {nullptr,
         "wayland-0",
         ":0",
         {DesktopAbsent, "the compositor offers no window list"},
         kAbsent,
         kAbsent,
         kThere,
         "x11",
         {"wlroots", "kwin", "gnome", "x11"},
         "",
         "only X11 windows were searched; native Wayland windows could not be listed: the "
         "compositor offers no window list"},
        // Nothing reachable.
        {nullptr,
         nullptr,
         nullptr,
         kThere,
         kThere,
         kThere,
         kThere,
         nullptr,
         {},
         "no desktop to talk to: neither WAYLAND_DISPLAY nor DISPLAY is set",
         ""},
        {nullptr,
         "wayland-9",
         nullptr,
         {DesktopAbsent, "cannot connect to Wayland display \"wayland-9\""},
         kAbsent,
         kAbsent,
         kThere,
         nullptr,
         {"wlroots", "kwin", "gnome"},
         "cannot connect to Wayland display \"wayland-9\"",
         ""},
        // A desktop that is there but cannot be used ends the choice.
        {nullptr,
         "wayland-1",
         ":0",
         {DesktopUnusable, "the compositor offers no seat"},
         kThere,
         kThere,
         kThere,
         nullptr,
         {"wlroots"},
         "the compositor offers no seat",
         ""},
        {nullptr,
         nullptr,
         ":7",
         kThere,
         kThere,
         kThere,
         {DesktopUnusable, "cannot open display \":7\""},
         nullptr,
         {"x11"},
         "cannot open display \":7\"",
         ""},
        // Forced: only that layer is asked, whatever the variables say.
        {"x11", "wayland-1", ":0", kThere, kThere, kThere, kThere, "x11", {"x11"}, "", ""},
        {"kwin", nullptr, nullptr, kThere, kThere, kThere, kThere, "kwin", {"kwin"}, "", ""},
        {"gnome",
         "wayland-0",
         nullptr,
         kThere,
         kThere,
         {DesktopAbsent, "no extension"},
         kThere,
         nullptr,
         {"gnome"},
         "QUELLMAR_DESKTOP=gnome: no extension",
         ""},
        {"wlroots",
         "wayland-0",
         nullptr,
         kAbsent,
         kThere,
         kThere,
         kThere,
         nullptr,
         {"wlroots"},
         "QUELLMAR_DESKTOP=wlroots: that desktop is not running",
         ""},
        {"X11",
         nullptr,
         ":0",
         kThere,
         kThere,
         kThere,
         kThere,
         nullptr,
         {},
         "QUELLMAR_DESKTOP=X11 names no desktop (wlroots, kwin, gnome, x11)",
         ""},
    };
    for (const Case& c : cases) {
        // The fakes read these globals at the moment they are asked, so they have to be in place
        // before Choose runs.
        gWlroots = c.wlroots;
        gKWin = c.kwin;
        gGnome = c.gnome;
        gX11 = c.x11;
        DesktopChoice choice = Choose(c.forced, c.wayland, c.display);
        // Building a std::string from a null pointer is undefined, so unset values appear as "-".
        // An empty value appears as nothing, which keeps the two apart in a failure.
        std::string label = std::string(c.forced ? c.forced : "-") + " " +
                            (c.wayland ? c.wayland : "-") + " " + (c.display ? c.display : "-");
        EXPECT_EQ(choice.chosen, c.chosen != nullptr) << label;
        // EXPECT_STREQ takes two null pointers as equal, so a row that expects no desktop also
        // requires the name to be null.
        EXPECT_STREQ(choice.name, c.chosen) << label;
        EXPECT_EQ(gProbed, c.probed) << label;
        EXPECT_EQ(choice.error, c.error) << label;
        EXPECT_EQ(choice.fallbackNote, c.note) << label;
    }
}

// A missing library passes the choice on to the next layer, as absence does, but its reason is
// kept separately. Library reasons are joined with "; " after the last absence reason, whatever
// the order of asking: wlroots lacking its library, then gnome lacking its extension, gives the
// extension first and the library second. When a later layer connects by a Wayland route, both
// error and note stay empty.
TEST(ChooseDesktop, PassesOverALayerWhoseLibraryIsMissingAndSaysWhy) {
    const FakeDesktop noXcb = {DesktopNoLibrary, "cannot load libxcb.so.1: file too short"};
    const FakeDesktop noWayland = {DesktopNoLibrary,
                                   "cannot load libwayland-client.so.0: file too short"};
    const FakeDesktop noSystemd = {DesktopNoLibrary, "cannot load libsystemd.so.0: file too short"};
    // There is no column for the layers asked; these rows check only the name and the wording.
    struct Case {
        const char* forced;
        const char* wayland;
        const char* display;
        FakeDesktop wlroots, kwin, gnome, x11;
        const char* chosen;  // null: none
        std::string error;
        std::string note;
    };
    const Case cases[] = {
        // The next route is taken quietly.
        {nullptr, "wayland-0", ":0", noWayland, kThere, kThere, kThere, "kwin", "", ""},
        {nullptr, "wayland-0", nullptr, kAbsent, noSystemd, kThere, kThere, "gnome", "", ""},
        // The library joins the reason, once for the two layers that share it.
        {nullptr, "wayland-0", ":0", noWayland, noSystemd, noSystemd, kThere, "x11", "",
         "only X11 windows were searched; native Wayland windows could not be listed: cannot "
         "load libwayland-client.so.0: file too short; cannot load libsystemd.so.0: file too "
         "short"},
        {nullptr,
         "wayland-0",
         ":0",
         {DesktopAbsent, "the compositor offers no window list"},
         noSystemd,
         noSystemd,
         kThere,
         "x11",
         "",
         "only X11 windows were searched; native Wayland windows could not be listed: the "
         "compositor offers no window list; cannot load libsystemd.so.0: file too short"},
        {nullptr,
         "wayland-0",
         nullptr,
         noWayland,
         kAbsent,
         {DesktopAbsent, "GNOME Shell lacks the extension"},
         kThere,
         nullptr,
         "GNOME Shell lacks the extension; cannot load libwayland-client.so.0: file too short",
         ""},
        {nullptr, nullptr, ":0", kThere, kThere, kThere, noXcb, nullptr,
         "cannot load libxcb.so.1: file too short", ""},
        {nullptr, "wayland-0", ":0", noWayland, kAbsent, kAbsent, noXcb, nullptr,
         "cannot load libwayland-client.so.0: file too short; cannot load libxcb.so.1: file too "
         "short",
         ""},
        // Forced: the one line names the library.
        {"x11", nullptr, ":0", kThere, kThere, kThere, noXcb, nullptr,
         "QUELLMAR_DESKTOP=x11: cannot load libxcb.so.1: file too short", ""},
        {"kwin", "wayland-0", nullptr, kThere, noSystemd, kThere, kThere, nullptr,
         "QUELLMAR_DESKTOP=kwin: cannot load libsystemd.so.0: file too short", ""},
    };
    for (const Case& c : cases) {
        gWlroots = c.wlroots;
        gKWin = c.kwin;
        gGnome = c.gnome;
        gX11 = c.x11;
        DesktopChoice choice = Choose(c.forced, c.wayland, c.display);
        std::string label = std::string(c.forced ? c.forced : "-") + " " +
                            (c.wayland ? c.wayland : "-") + " " + (c.display ? c.display : "-");
        EXPECT_STREQ(choice.name, c.chosen) << label;
        EXPECT_EQ(choice.error, c.error) << label;
        EXPECT_EQ(choice.fallbackNote, c.note) << label;
    }
}

// A null function in the table marks a layer that was not built in. Left to itself the choice
// steps over it and goes on to X11; forced to it, the choice fails with an error that says so.
TEST(ChooseDesktop, SkipsLayersThisBinaryWasBuiltWithout) {
    const DesktopCandidate partial[] = {
        {"wlroots", true, nullptr},
        {"x11", false, FakeX11},
    };
    gX11 = kThere;
    gProbed.clear();
    // Calls ChooseDesktop directly because Choose is tied to the full table. Only gX11 needs an
    // answer, since the other entry has no function to call.
    DesktopChoice choice = ChooseDesktop({nullptr, "wayland-1", ":0"}, partial, 2);
    EXPECT_STREQ(choice.name, "x11");
    EXPECT_EQ(
        choice.fallbackNote,
        "only X11 windows were searched; native Wayland windows could not be listed: no route "
        "to them is built in");
    choice = ChooseDesktop({"wlroots", "wayland-1", ":0"}, partial, 2);
    EXPECT_FALSE(choice.chosen);
    EXPECT_EQ(choice.error, "QUELLMAR_DESKTOP=wlroots: this binary was built without that desktop");
}

// Makes a handle out of a small number. The handles are only compared, never followed, so they
// need not point at anything.
HWND Window(std::uintptr_t id) {
    return reinterpret_cast<HWND>(id);
}

std::vector<HWND> gSeen;
// Null stops nowhere: the listed windows are numbered from 1, so none of them equals it.
HWND gStopAt = nullptr;

// Notes the window before deciding, so the one it stops at is counted as seen. The check on 42
// proves that the caller's context reaches the callback unchanged.
BOOL CALLBACK TakeUntil(HWND window, LPARAM context) {
    EXPECT_EQ(context, 42);
    gSeen.push_back(window);
    return window == gStopAt ? 0 : 1;
}

TEST(EnumChosenDesktop, TellsAStopFromTheEndOfTheWindows) {
    gX11 = kThere;
    DesktopChoice choice = Choose(nullptr, nullptr, ":0");
    ASSERT_TRUE(choice.chosen);
    // The fake reads this list when it is walked, not when it connects, so it may be filled after
    // the choice is made.
    gWindows = {Window(1), Window(2), Window(3)};
    struct Case {
        HWND stopAt;
        std::vector<HWND> seen;
        bool stopped;
    };
    // Stopping at window 3 and never stopping see the same three windows; only the flag tells the
    // two apart.
    const Case cases[] = {
        {Window(2), {Window(1), Window(2)}, true},
        {Window(3), {Window(1), Window(2), Window(3)}, true},
        {nullptr, {Window(1), Window(2), Window(3)}, false},
    };
    for (const Case& c : cases) {
        gSeen.clear();
        gStopAt = c.stopAt;
        // Starts as the opposite of what is expected, so a call that never writes the flag fails
        // the row.
        bool stopped = !c.stopped;
        EXPECT_EQ(EnumChosenDesktop(choice, TakeUntil, 42, stopped), 1);
        EXPECT_EQ(gSeen, c.seen);
        EXPECT_EQ(stopped, c.stopped);
    }
    // A choice with nothing chosen has no walk to run: the call returns 0 and still clears the
    // flag, which starts true to show it.
    DesktopChoice none;
    bool stopped = true;
    EXPECT_EQ(EnumChosenDesktop(none, TakeUntil, 42, stopped), 0);
    EXPECT_FALSE(stopped);
}

}  // namespace
