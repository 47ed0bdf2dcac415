// System tests of the Quellmar binary on a private headless GNOME Shell
// (scripts/with-wayland-desktop --compositor gnome), with Quellmar's shell
// extension enabled, and, in a run of their own, without it (and with
// Xwayland, whose windows are then searched through X11). The windows
// are native Wayland toplevels of the shared window host; what a run
// activated is what the host was told by the shell (the activated state of
// its toplevels), and the stacking order is the extension's list. What
// every desktop shows is the conformance suite's, over
// gnome_conformance_driver.cpp; these are GNOME's own: the extension's
// methods and forms, the lines for a missing, disabled or out-of-date
// extension, Xwayland windows without it, a stalled shell, and churn.
//
//   gnome_system_tests --quellmar PATH --host PATH [--extensions DIR]
//                      [--stand-in PATH] [GoogleTest flags]
//
// The StalledShell tests need no desktop: they start a session bus of
// their own, where the stand-in of --stand-in plays a shell that stops
// replying.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "await.h"
#include "gnome_fixture.h"
#include "test_options.h"
#include "x11_fixture.h"

namespace {

std::string gQuellmar;
std::string gHostPath;
// The extension folders as installed, named by their UUIDs.
std::string gExtensions;
// The stand-in shell of the StalledShell tests.
std::string gStandIn;
WindowHost gHost;

// The two forms of the extension.
const char kScriptUuid[] = "quellmar@quellmar.dev";
const char kModuleUuid[] = "quellmar-45@quellmar.dev";

// The shell's major version.
long ShellMajor() {
    return std::strtol(ShellVersion().c_str(), nullptr, 10);
}

// The UUID of the form that this shell loads, and of the one it does not.
std::string ThisShellsUuid() {
    return ShellMajor() < 45 ? kScriptUuid : kModuleUuid;
}
std::string OtherUuid() {
    return ShellMajor() < 45 ? kModuleUuid : kScriptUuid;
}

// The line a search prints when the shell is there and the extension does
// not answer, up to "which ", and the command it names.
std::string LineStart() {
    return "GNOME Shell " + ShellVersion() +
           " shows its windows only to Quellmar's shell extension " + ThisShellsUuid() + ", which ";
}
std::string EnableCommand() {
    return "`gnome-extensions enable " + ThisShellsUuid() + "`";
}

// The line for a shell that has not found the extension.
std::string NotInstalledLine() {
    return LineStart() +
           "is not installed: install it (Quellmar's package does), log in again, then enable it "
           "with " +
           EnableCommand();
}

// The environment of a run whose line may depend on the extension folders
// on disk: the shell's own HOME, and no system folder of this machine.
std::vector<std::string> ShellsUserEnvironment() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string home = runtime != nullptr ? runtime : "/nonexistent";
    return {"HOME=" + home, "XDG_DATA_HOME", "XDG_DATA_DIRS=" + home + "/no-system-data"};
}

// The window that is made active before each search; no pattern of these
// tests matches its caption.
const int kBaseline = 1;
const char kBaselineTitle[] = "\xe2\x9a\x93";  // U+2693 ANCHOR

ProgramRun RunQuellmarBinary(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {gQuellmar};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, environment);
}

void CloseWindow(long id) {
    SendToHost(gHost, "close " + std::to_string(id));
}

bool gReady = false;

// The desktop every test starts from: the host running, the baseline
// window open (and, with the extension, listed), the overview closed.
void ReadyDesktop(bool withExtension = true) {
    if (!gReady) {
        ASSERT_TRUE(ConnectShellBus()) << "no session bus";
        ASSERT_TRUE(StartWindowHost(gHost, gHostPath)) << "the window host did not start";
        ASSERT_TRUE(OpenHostWindow(gHost, kBaseline, kBaselineTitle));
        if (withExtension) {
            ASSERT_TRUE(WaitForExtension(true, kStartBound)) << "the extension does not answer";
            ASSERT_NE(0u, AwaitListedId(kBaselineTitle)) << "the baseline is not listed";
        }
        // The desktop closed the overview before it started the tests.
        ASSERT_FALSE(IsOverviewActive());
        gReady = true;
    }
}

// Opens host window `id` titled `title` and waits until the extension
// lists it, so that the shell has shown it and given it the focus a new
// window takes before the test goes on. Its shell id, 0 when it was not
// listed.
std::uint64_t OpenListedWindow(long id, const std::string& title) {
    return OpenHostWindow(gHost, id, title) ? AwaitListedId(title) : 0;
}

// The listed titles, topmost first, that are among `titles`.
std::vector<std::string> ListedAmong(const std::vector<std::string>& titles) {
    std::vector<std::string> listed;
    for (const ShellWindow& window : ListShellWindows()) {
        for (const std::string& title : titles) {
            if (window.title == title) {
                listed.push_back(title);
                break;
            }
        }
    }
    return listed;
}

// Stacks the listed windows titled `titles` topmost first through the
// extension, then activates the baseline above them all, waits until the
// host hears of it, and forgets the activations so far. False when the
// shell did not stack them so.
bool ArrangeBelowBaseline(const std::vector<std::string>& titles) {
    for (auto title = titles.rbegin(); title != titles.rend(); ++title) {
        if (ActivateShellWindow(ShellIdOf(*title)) != 1) {
            return false;
        }
    }
    if (!ActivateAndForget(gHost, ShellIdOf(kBaselineTitle), kBaseline)) {
        return false;
    }
    std::vector<std::string> expected = {kBaselineTitle};
    expected.insert(expected.end(), titles.begin(), titles.end());
    return ListedAmong(expected) == expected;
}

void ExpectQuiet(const ProgramRun& run) {
    EXPECT_TRUE(run.exited) << "ended by signal or timeout: " << run.status;
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
}

// Runs a search and checks that it was quiet and activated the host window
// `expected` (status 0), or, for 0, nothing (status 1).
void ExpectSearchActivates(const std::string& argument, long expected) {
    ProgramRun run = RunQuellmarBinary({argument});
    ExpectQuiet(run);
    EXPECT_EQ(expected == 0 ? 1 : 0, run.status);
    if (expected != 0) {
        EXPECT_TRUE(
            WaitForHostActivation(gHost, expected, static_cast<int>(kDesktopAnswerBound.count())))
            << "window " << expected;
    }
    EXPECT_EQ(expected != 0 ? std::vector<long>{expected} : std::vector<long>{},
              ActivationsSince(gHost));
}

// Captions that this route carries beyond the suite's: a line end, which
// GNOME Shell keeps in a title and the extension passes on, and text shaped
// like the shell's own JavaScript, in which the extension runs.
TEST(Captions, ALineEndAndTheShellsScriptAreMatchedAsText) {
    ReadyDesktop();
    const struct {
        long id;
        std::string caption;
        std::vector<std::string> arguments;
    } windows[] = {
        {40, "line one\nline two", {"line one\nline two", "line one\n*", "*one\nline*"}},
        {41,
         "') + global.context.unsafe_mode + ('",
         {"') + global.context.unsafe_mode + ('", "') + global*", "*unsafe_mode + ('"}},
    };
    for (const auto& window : windows) {
        ASSERT_NE(0u, OpenListedWindow(window.id, window.caption)) << window.caption;
    }
    for (const auto& window : windows) {
        for (const std::string& argument : window.arguments) {
            SCOPED_TRACE(argument);
            ASSERT_TRUE(ActivateAndForget(gHost, ShellIdOf(kBaselineTitle), kBaseline));
            ExpectSearchActivates(argument, window.id);
        }
    }
    for (const auto& window : windows) {
        CloseWindow(window.id);
    }
    SyncHost(gHost);
}

// The extension switched off while the shell runs: its interface is gone
// at once, the command says to enable it, and that is enough: no new login.
TEST(DisabledExtension, TheLineSaysToEnableItAndThatIsEnough) {
    ReadyDesktop();
    ASSERT_NE(0u, OpenListedWindow(70, "Abgeschaltet"));
    ASSERT_TRUE(SwitchExtension(ThisShellsUuid(), false));
    ASSERT_TRUE(WaitForExtension(false)) << "the interface is still exported";

    const std::string line = LineStart() + "is not enabled: enable it with " + EnableCommand();
    ProgramRun run = RunQuellmarBinary({"Abgeschaltet"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("Quellmar: " + line + "\n", run.err);

    run = RunQuellmarBinary({"Abgeschaltet"}, {"QUELLMAR_DESKTOP=gnome"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Quellmar: QUELLMAR_DESKTOP=gnome: " + line + "\n", run.err);

    ASSERT_TRUE(SwitchExtension(ThisShellsUuid(), true));
    ASSERT_TRUE(WaitForExtension());
    ASSERT_TRUE(ActivateAndForget(gHost, ShellIdOf(kBaselineTitle), kBaseline));
    ExpectSearchActivates("Abgeschaltet", 70);
    CloseWindow(70);
    SyncHost(gHost);
}

// Both forms are installed and enabled; the shell runs the one for its
// version and finds the other out of date.
TEST(Forms, TheShellRunsTheFormForItsVersionOnly) {
    ReadyDesktop();
    SCOPED_TRACE("GNOME Shell " + ShellVersion());
    EXPECT_EQ(1, ExtensionState(ThisShellsUuid())) << ThisShellsUuid();
    EXPECT_EQ(4, ExtensionState(OtherUuid())) << OtherUuid();
}

TEST(NoShell, AnUnreachableBusIsNoGnomeDesktop) {
    ReadyDesktop();
    const std::string noBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quellmar-bus";
    ProgramRun run = RunQuellmarBinary({"*"}, {noBus});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("gnome-extensions")) << run.err;

    run = RunQuellmarBinary({"*"}, {noBus, "QUELLMAR_DESKTOP=gnome"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Quellmar: QUELLMAR_DESKTOP=gnome: that desktop is not running\n", run.err);

    // A bus where no one owns org.gnome.Shell: the shell's system bus,
    // which with-wayland-desktop keeps beside the session bus.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(nullptr, runtime);
    run = RunQuellmarBinary(
        {"*"}, {std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=") + runtime + "/system-bus",
                "QUELLMAR_DESKTOP=gnome"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Quellmar: QUELLMAR_DESKTOP=gnome: that desktop is not running\n", run.err);
}

// What mutter says when it is asked to raise a window it has not stacked.
const char kUnstackedCritical[] = "meta_window_set_stack_position_no_sync";

TEST(Churn, HundredRunsWhileWindowsComeAndGo) {
    ReadyDesktop();
    const std::size_t criticals = ShellLogLinesWith(kUnstackedCritical).size();
    std::atomic<bool> stop(false);
    std::atomic<int> churned(0);
    // The host is the churner's alone until it is joined.
    std::thread churner([&] {
        for (int serial = 0; !stop; ++serial) {
            int id = 1000 + serial % 200;
            std::string caption = (serial % 4 != 3 ? "Churn " : "Other ") + std::to_string(serial);
            OpenHostWindow(gHost, id, caption);
            if (serial >= 6) {
                CloseWindow(1000 + (serial - 6) % 200);
            }
            if (serial % 3 == 0) {
                SendToHost(gHost, "minimize " + std::to_string(id));
            }
            churned = serial + 1;
        }
        for (int serial = churned - 6; serial < churned; ++serial) {
            if (serial >= 0) {
                CloseWindow(1000 + serial % 200);
            }
        }
        SyncHost(gHost);
    });
    const int kRuns = 100;
    int good = 0;
    int found = 0;
    for (int index = 0; index < kRuns; ++index) {
        ProgramRun run = RunQuellmarBinary({"Churn*"});
        bool quiet = run.exited && (run.status == 0 || run.status == 1) && run.out.empty() &&
                     run.err.empty();
        EXPECT_TRUE(quiet) << "run " << index << ": status " << run.status << ", out '" << run.out
                           << "', err '" << run.err << "'";
        good += quiet ? 1 : 0;
        found += run.status == 0 ? 1 : 0;
    }
    stop = true;
    churner.join();
    std::printf("churn: %d of %d runs quiet, %d found a window, %d windows churned\n", good, kRuns,
                found, churned.load());
    EXPECT_GT(found, 0);
    EXPECT_GT(churned.load(), 10);
    // The extension still answers, and the churned windows go from it.
    bool answered = false;
    std::string churnedListed;
    EXPECT_TRUE(Await(
        "the churned windows gone from the list",
        [&] {
            churnedListed.clear();
            for (const ShellWindow& window : ListShellWindows(&answered)) {
                if (window.title.compare(0, 6, "Churn ") == 0) {
                    churnedListed += " '" + window.title + "'";
                }
            }
            return answered && churnedListed.empty();
        },
        [&] { return answered ? "listed:" + churnedListed : "no answer"; }));
    ForgetActivations(gHost);
    EXPECT_EQ(criticals, ShellLogLinesWith(kUnstackedCritical).size())
        << "a listed window was not stacked";
}

// The extension's two methods, called directly.
TEST(Extension, ListsTopmostFirstWithIdsThatActivateTheirWindow) {
    ReadyDesktop();
    const std::vector<std::string> titles = {"Reihe eins", "Reihe zwei", "Reihe drei"};
    for (std::size_t index = 0; index < titles.size(); ++index) {
        ASSERT_NE(0u, OpenListedWindow(static_cast<long>(80 + index), titles[index]));
    }
    ASSERT_TRUE(ArrangeBelowBaseline(titles));
    std::vector<ShellWindow> windows = ListShellWindows();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(kBaselineTitle, windows[0].title);
    for (std::size_t index = 0; index < windows.size(); ++index) {
        EXPECT_NE(0u, windows[index].id);
        for (std::size_t other = index + 1; other < windows.size(); ++other) {
            EXPECT_NE(windows[index].id, windows[other].id);
        }
    }
    // Each id activates its own window, which then lies on top.
    for (std::size_t index = 0; index < titles.size(); ++index) {
        SCOPED_TRACE(titles[index]);
        ForgetActivations(gHost);
        EXPECT_EQ(1, ActivateShellWindow(ShellIdOf(titles[index])));
        EXPECT_TRUE(WaitForHostActivation(gHost, static_cast<long>(80 + index),
                                          static_cast<int>(kDesktopAnswerBound.count())));
        EXPECT_EQ(std::vector<long>{static_cast<long>(80 + index)}, ActivationsSince(gHost));
        EXPECT_EQ(titles[index], ListShellWindows().at(0).title);
    }
    // A minimised window stays listed, and its id restores it: active and
    // on top.
    const long last = static_cast<long>(80 + titles.size() - 1);
    ASSERT_TRUE(SendToHost(gHost, "minimize " + std::to_string(last)));
    ASSERT_TRUE(Await("the minimised window's focus gone", [last] {
        SyncHost(gHost);
        return gHost.active != last;
    }));
    std::uint64_t minimised = ShellIdOf(titles.back());
    EXPECT_NE(0u, minimised);
    ForgetActivations(gHost);
    EXPECT_EQ(1, ActivateShellWindow(minimised));
    EXPECT_TRUE(WaitForHostActivation(gHost, last, static_cast<int>(kDesktopAnswerBound.count())));
    EXPECT_EQ(std::vector<long>{last}, ActivationsSince(gHost));
    EXPECT_EQ(titles.back(), ListShellWindows().at(0).title);
    // Every call lists afresh: a new title shows at once.
    RetitleHostWindow(gHost, 80, "Reihe eins, umbenannt");
    EXPECT_NE(0u, AwaitListedId("Reihe eins, umbenannt"));
    EXPECT_EQ(0u, ShellIdOf("Reihe eins"));
    for (std::size_t index = 0; index < titles.size(); ++index) {
        CloseWindow(static_cast<long>(80 + index));
    }
    SyncHost(gHost);
}

TEST(Extension, AWindowClosedAfterTheListingIsReportedGone) {
    ReadyDesktop();
    const std::string title = "Verg\xc3\xa4nglich";
    std::uint64_t id = OpenListedWindow(90, title);
    ASSERT_NE(0u, id);
    CloseWindow(90);
    ASSERT_TRUE(AwaitValue("the closed window unlisted", std::uint64_t{0},
                           [&title] { return ShellIdOf(title); }));
    EXPECT_EQ(0, ActivateShellWindow(id));
    EXPECT_EQ(0, ActivateShellWindow(0));
    EXPECT_EQ(0, ActivateShellWindow(UINT64_MAX));
    EXPECT_EQ(1, ActivateShellWindow(ShellIdOf(kBaselineTitle)));
}

// Runs a search as the shell's own user would: with the shell's HOME, so
// that the command sees the extension folders the shell sees.
ProgramRun RunAsShellsUser(const std::vector<std::string>& arguments,
                           std::vector<std::string> environment = {}) {
    std::vector<std::string> user = ShellsUserEnvironment();
    environment.insert(environment.begin(), user.begin(), user.end());
    return RunQuellmarBinary(arguments, environment);
}

void ExpectLine(const ProgramRun& run, const std::string& line) {
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("Quellmar: " + line + "\n", run.err);
}

// Run on a shell started without the extension, with Xwayland.
TEST(WithoutExtension, WithoutDisplayTheLineSaysToInstallIt) {
    ReadyDesktop(false);
    ASSERT_TRUE(OpenHostWindow(gHost, 100, "Ohne Erweiterung"));
    bool answered = true;
    ListShellWindows(&answered);
    ASSERT_FALSE(answered) << "the extension is there";
    EXPECT_EQ(0, ExtensionState(ThisShellsUuid()));
    const std::string line = NotInstalledLine();
    for (const char* argument : {"Ohne Erweiterung", "*", "Nirgendwo"}) {
        SCOPED_TRACE(argument);
        ExpectLine(RunAsShellsUser({argument}, {"DISPLAY"}), line);
    }
}

// A mapped X11 window captioned `caption` that asks not to be focused when
// first shown (_NET_WM_USER_TIME 0): the shell shows an Xwayland window
// once its surface has a buffer, which may come after the map, and a
// window focused then would undo an activation made before.
xcb_window_t CreateUnfocusedWindow(const std::string& caption) {
    xcb_window_t window = CreateTopLevelWindow();
    SetUtf8Caption(window, caption);
    SetWindowProperty(window, "_NET_WM_USER_TIME", "CARDINAL", 32, std::string(4, '\0'));
    MapTopLevelWindow(window);
    return window;
}

// Xwayland windows are still reached, through X11; when none matches, the
// line tells that native windows were not searched, and why.
TEST(WithoutExtension, XwaylandWindowsAreSearchedThroughX11) {
    ReadyDesktop(false);
    ASSERT_TRUE(ConnectFixture()) << "no Xwayland display";
    // The shell may start Xwayland, and its window manager there, only
    // for the first X client.
    ASSERT_TRUE(PollUntil(WindowManagerRunning, kStartBound)) << "no window manager on Xwayland";
    xcb_window_t anchor = CreateUnfocusedWindow("Xwayland-Anker");
    xcb_window_t target = CreateUnfocusedWindow("Xwayland-Fenster \xe2\x9c\x93");
    ASSERT_TRUE(ActivateWindow(anchor));
    ProgramRun run = RunQuellmarBinary({"Xwayland-Fenster*"});
    ExpectQuiet(run);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(target, WaitForActiveWindowChange(anchor));

    const std::string line =
        "only X11 windows were searched; native Wayland windows could not be listed: " +
        NotInstalledLine();
    for (const char* argument : {"Ohne Erweiterung", "Nirgendwo"}) {
        SCOPED_TRACE(argument);
        ExpectLine(RunAsShellsUser({argument}), line);
    }
    DestroyFixtureWindows();
}

// The extension installed into the user's folder while the shell runs, and
// enabled: the shell does not load it before the next login.
TEST(WithoutExtension, InstalledAfterTheStartTheLineSaysToLogInAgain) {
    ReadyDesktop(false);
    ASSERT_FALSE(gExtensions.empty()) << "--extensions is needed";
    const std::string folder =
        std::string(std::getenv("XDG_RUNTIME_DIR")) + "/.local/share/gnome-shell/extensions";
    ProgramRun copy = RunProgram({"/bin/sh", "-c", "mkdir -p \"$0\" && cp -R \"$1\" \"$0\"", folder,
                                  gExtensions + "/" + ThisShellsUuid()});
    ASSERT_EQ(0, copy.status) << copy.err;
    const std::string line = LineStart() +
                             "was installed after the shell started: log in again, then "
                             "enable it with " +
                             EnableCommand();
    ExpectLine(RunAsShellsUser({"Ohne Erweiterung"}, {"DISPLAY"}), line);
    SwitchExtension(ThisShellsUuid(), true);
    EXPECT_EQ(0, ExtensionState(ThisShellsUuid())) << "the shell loaded it after all";
    ExpectLine(RunAsShellsUser({"Ohne Erweiterung"}, {"DISPLAY"}), line);
    SwitchExtension(ThisShellsUuid(), false);
    RunProgram({"/bin/rm", "-rf", folder + "/" + ThisShellsUuid()});
}

// Run on a shell started with both forms enabled, their metadata naming
// only a version older than any the command serves.
TEST(OutOfDate, TheLineSaysTheExtensionIsOutOfDate) {
    ReadyDesktop(false);
    EXPECT_EQ(4, ExtensionState(ThisShellsUuid()));
    const std::string line =
        LineStart() +
        "is out of date for this shell: install a newer Quellmar, or turn the shell's version "
        "check off with `gsettings set org.gnome.shell disable-extension-version-validation "
        "true` and log in again";
    for (const char* argument : {"*", "Nirgendwo"}) {
        SCOPED_TRACE(argument);
        ExpectLine(RunAsShellsUser({argument}, {"DISPLAY"}), line);
    }
}

// A helper program of a test, ended with the test.
struct Helper {
    WindowHost host;
    ~Helper() {
        if (host.pid > 0) {
            kill(host.pid, SIGTERM);
        }
        StopWindowHost(host);
    }
};

// A shell that never replies to one of the calls of a run: the run ends
// within the command's five seconds plus one with a line naming the call,
// or, when the call left unanswered asked for the activation, with the
// status of a request made.
TEST(StalledShell, EachCallLeftUnansweredEndsTheRunInTime) {
    ASSERT_FALSE(gStandIn.empty()) << "--stand-in PATH";
    PrivateSessionBus bus;
    ASSERT_TRUE(StartPrivateSessionBus(bus, "gnome-stand-in"));
    const std::string& onBus = bus.variable;
    const std::string late = "Quellmar: GNOME Shell did not reply to ";
    const struct {
        const char* mode;
        int status;
        std::string line;
        // The calls the stand-in received, in order.
        std::vector<std::string> calls;
    } cases[] = {
        {"list", 1, late + "ListWindows within 5 s\n", {"call ListWindows"}},
        {"activate", 0, "", {"call ListWindows", "call ActivateWindow"}},
        {"version", 1, late + "the read of its ShellVersion within 5 s\n", {"call Get"}},
        {"info", 1, late + "GetExtensionInfo within 5 s\n", {"call Get", "call GetExtensionInfo"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mode);
        Helper helper;
        WindowHost& standIn = helper.host;
        ASSERT_TRUE(StartWindowHost(standIn, "/usr/bin/env", {onBus, gStandIn, test.mode}));
        ASSERT_TRUE(WaitForHostLine(standIn, "ready"));
        // The way to GNOME Shell past the other Wayland routes: a display
        // no one listens on, no KWin on the bus.
        ProgramRun run = RunQuellmarBinary(
            {"Window"}, {onBus, "XDG_RUNTIME_DIR=" + bus.directory, "WAYLAND_DISPLAY=wayland-none",
                         "SWAYSOCK", "DISPLAY", "QUELLMAR_DESKTOP"});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(test.status, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(test.line, run.err);
        EXPECT_LT(run.seconds, 6.0);
        WaitForHostLine(standIn, test.calls.back(), static_cast<int>(kDesktopAnswerBound.count()));
        std::vector<std::string> calls(standIn.lines.begin() + 1, standIn.lines.end());
        EXPECT_EQ(test.calls, calls);
    }
    StopPrivateSessionBus(bus);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &gQuellmar, true},
                          {"--host", "PATH", &gHostPath, true},
                          {"--extensions", "DIR", &gExtensions, false},
                          {"--stand-in", "PATH", &gStandIn, false}})) {
        return 2;
    }
    int status = RUN_ALL_TESTS();
    StopWindowHost(gHost);
    return status;
}
