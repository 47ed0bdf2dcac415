// System tests of the Quellmar binary on a private headless compositor
// (started by scripts/with-wayland-desktop): on sway, whose window list the
// wlroots desktop reads, and on weston, which offers none. The windows are
// toplevels of wayland_window_host, and the oracle is what it reports: the
// compositor giving one of them the activated state.
//
//   wlroots_system_tests --quellmar PATH --host PATH --fake PATH
//                        [--announced newest-first|oldest-first|recently-focused-first|listed]
//                        [--oracle host|compositor] [GoogleTest flags]
//
// Runs the Sway* tests under sway (with --xwayland), the Wlroots* tests
// under the other compositors with a window list (labwc, wayfire, phoc,
// the Mir compositors, kylin-wlcom), the MirWithoutWindowList tests under a
// Mir compositor started without its window list, the Weston* tests under
// weston and cage, which have none, and the FakeCompositor* tests
// anywhere: those start fake_toplevel_compositor for what a real
// compositor does only by chance. --announced tells the order
// in which the compositor announces its toplevels.
// The Hyprland* tests run under Hyprland (with --xwayland), in its virtual
// machine.
// The HiddenLibrary tests, under sway with --xwayland too, start the
// command through bwrap with an empty file bound over one of the libraries
// it opens.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "await.h"
#include "test_options.h"
#include "window_host_driver.h"
#include "x11_fixture.h"

extern char** environ;

namespace {

std::string gQuellmar;
std::string gHost;
std::string gFake;
// The order in which the compositor announces its toplevels, newest-first
// or oldest-first, as its wlroots release has it, or, on Mir,
// recently-focused-first (--announced); "listed": as the compositor's list
// shows it, for a compositor of whichever release the machine has.
std::string gAnnounced;
// Where the tests learn which window is active (--oracle): "host", from
// the activated state the compositor gives the host's toplevels, or
// "compositor", from the compositor's own toplevel list, for a compositor
// that never takes that state back (phoc).
std::string gOracle = "host";

// Which of the host's toplevels is active, by the oracle.
long ActiveWindow(WindowHost& host) {
    if (gOracle == "compositor") {
        return CompositorActiveWindow(host);
    }
    return SyncHost(host) ? host.active : -1;
}

// Waits until toplevel `id` of `host` is the active one (0: none of its
// toplevels), by the oracle.
::testing::AssertionResult AwaitActive(WindowHost& host, long id) {
    return AwaitValue("toplevel " + std::to_string(id) + " active", id,
                      [&host] { return ActiveWindow(host); });
}

// RunProgram's bound, in seconds, for a run of the command or of a
// desktop's own tool.
constexpr int kRunSeconds = static_cast<int>(kRunBound.count() / 1000);

ProgramRun RunQuellmar(const std::string& pattern,
                       const std::vector<std::string>& environment = {}) {
    return RunProgram({gQuellmar, pattern}, environment, kRunSeconds);
}

ProgramRun Swaymsg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"swaymsg"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, {}, kRunSeconds);
}

// The name of the node sway has focused: in sway's tree, the first "name"
// after a node's "focused" is that node's own.
std::string FocusedName() {
    std::string tree = Swaymsg({"-t", "get_tree"}).out;
    std::size_t focused = tree.find("\"focused\": true");
    std::size_t name = tree.find("\"name\": \"", focused);
    if (focused == std::string::npos || name == std::string::npos) {
        return "";
    }
    name += 9;
    return tree.substr(name, tree.find('"', name) - name);
}

// Whether sway's tree shows a window titled `title` now.
bool SwayTreeHasTitle(const std::string& title) {
    return Swaymsg({"-t", "get_tree"}).out.find("\"name\": \"" + title + "\"") != std::string::npos;
}

// Binds a Unix socket of this process's own at `path`. With `listening`,
// the socket listening there; without, 0, the socket closed again and its
// path left for nobody to serve. -1 when it cannot be made.
int BindUnixSocket(const std::string& path, bool listening) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    int bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bound < 0) {
        return -1;
    }
    if (bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(bound, 8) != 0)) {
        close(bound);
        return -1;
    }
    if (!listening) {
        close(bound);
        return 0;
    }
    return bound;
}

// A listening socket of this process's own, as a SWAYSOCK that names some
// other program than the compositor; its path, or "" when it cannot be
// made.
int gStranger = -1;
std::string gStrangerPath;

std::string StrangerSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) {
        return "";
    }
    gStrangerPath = std::string(runtime) + "/stranger.sock";
    unlink(gStrangerPath.c_str());
    gStranger = BindUnixSocket(gStrangerPath, true);
    return gStranger >= 0 ? gStrangerPath : "";
}

void CloseStrangerSocket() {
    close(gStranger);
    gStranger = -1;
    unlink(gStrangerPath.c_str());
}

// Waits until sway focuses the window titled `title`: it acts on an X11
// activation request after the command has ended.
::testing::AssertionResult AwaitSwayFocus(const std::string& title) {
    return AwaitValue("sway focusing \"" + title + "\"", title, FocusedName);
}

// A test's own wayland_window_host, closed with all its toplevels at the
// end of the test.
struct HostSession {
    WindowHost host;
    HostSession() { StartWindowHost(host, gHost); }
    ~HostSession() { StopWindowHost(host); }
};

// Runs the command with `pattern` and expects it to find a window quietly
// and the compositor to activate toplevel `id` of `host`.
void ExpectActivates(WindowHost& host, const std::string& pattern, long id,
                     const std::vector<std::string>& environment = {}) {
    SCOPED_TRACE("pattern \"" + pattern + "\"");
    ProgramRun run = RunQuellmar(pattern, environment);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(AwaitActive(host, id));
}

// Runs the command with `pattern` and expects it to find nothing, quietly,
// and to leave the active toplevel as it was.
void ExpectNotFound(WindowHost& host, const std::string& pattern) {
    SCOPED_TRACE("pattern \"" + pattern + "\"");
    long before = ActiveWindow(host);
    ProgramRun run = RunQuellmar(pattern);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(before, ActiveWindow(host));
}

// Runs the command with `pattern` and expects it to find a window quietly
// but to leave the activation as it was: the one it found was active.
void ExpectKeepsActive(WindowHost& host, const std::string& pattern) {
    SCOPED_TRACE("pattern \"" + pattern + "\"");
    long before = ActiveWindow(host);
    ProgramRun run = RunQuellmar(pattern);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    // The command made its request before it ended (a roundtrip of its own
    // on the window list, an answer on sway's or Hyprland's IPC): an
    // activation of another toplevel reaches the host before the end of a
    // roundtrip that starts now, which ActiveWindow waits for.
    EXPECT_EQ(before, ActiveWindow(host));
}

// Whether `run` ended on its own with status 0 or 1, printing nothing.
::testing::AssertionResult EndedQuietly(const ProgramRun& run) {
    if (!run.exited || (run.status != 0 && run.status != 1) || !run.out.empty() ||
        !run.err.empty()) {
        return ::testing::AssertionFailure()
               << (run.exited ? "status " : "signal ") << run.status << ", out \"" << run.out
               << "\", err \"" << run.err << "\"";
    }
    return ::testing::AssertionSuccess();
}

// A title of two lines, as each route carries it (sway's and Hyprland's
// JSON, the window list's wire): matched whole, line end and all.
void CheckTitleWithALineEnd() {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "First line\nsecond line"));
    ASSERT_TRUE(OpenHostWindow(host, 2, "Elsewhere"));
    ASSERT_TRUE(AwaitActive(host, 2));
    ExpectActivates(host, "First line\nsecond line", 1);
    ExpectActivates(host, "Elsewhere", 2);
    ExpectActivates(host, "*second line", 1);
    ExpectActivates(host, "Elsewhere", 2);
    ExpectActivates(host, "First line\n*", 1);
    for (const char* pattern : {"First line", "second line", "*line\n*x"}) {
        ExpectNotFound(host, pattern);
    }
}

TEST(SwayDesktop, TitleWithALineEndIsMatchedWhole) {
    CheckTitleWithALineEnd();
}

// Where each window of an order case lives, and what it is.
enum WindowPlace {
    Tiled,
    Floating,
    OtherWorkspace,
    XClient,
};

pid_t StartXClient(const std::string& title);

bool CompositorListHasTitle(WindowHost& host, const std::string& title);

// Starts an X client as StartXClient does and waits until the compositor
// lists its window: sway in its tree, or, with `host`, any compositor in its
// toplevel list. An earlier client's window of the same title, ended but
// still listed for a moment, would pass for the new one, so the wait for
// the new one starts once no window of that title is listed. Xwayland 24.1,
// busy, now and then never hands the compositor the window of a client that
// connected (it never appears): a client whose window is not listed within
// kDesktopAnswerBound is ended and another started, until kStartBound has
// passed. -1 when none was listed.
pid_t StartListedXClient(const std::string& title, WindowHost* host = nullptr) {
    auto listedNow = [&] {
        return host != nullptr ? CompositorListHasTitle(*host, title) : SwayTreeHasTitle(title);
    };
    EXPECT_TRUE(Await("no window titled \"" + title + "\" listed before its client starts",
                      [&] { return !listedNow(); }));
    pid_t listed = -1;
    PollUntil(
        [&] {
            pid_t client = StartXClient(title);
            if (client > 0 && PollUntil(listedNow)) {
                listed = client;
                return true;
            }
            if (client > 0) {
                kill(client, SIGTERM);
                waitpid(client, nullptr, 0);
            }
            return false;
        },
        kStartBound);
    return listed;
}

// The windows "Alpha Mail" (1), "Beta Mail" (2) and "Gamma" (3), opened in
// that order and each put in its place; an X client's window is found by
// its title in sway's tree instead of the host's reports.
struct OrderCase {
    WindowPlace places[3];
    // The windows, by number, in the order the user focuses them.
    int focused[3];
    // The window "*Mail" must bring forward.
    int expected;
};

// Two windows of one workspace in tiles, focused one after the other, are
// the suite's; here they float, lie on workspaces of their own, or belong
// to X clients.
TEST(SwayDesktop, MostRecentlyFocusedOfTwoMatchesWinsWhereverTheyAre) {
    const char* titles[] = {"Alpha Mail", "Beta Mail", "Gamma"};
    // Alpha is the oldest of the two and Beta the newest, so an order of
    // creation, either way, fails one of a pair of cases that differ in
    // the order of focus only.
    const OrderCase cases[] = {
        {{Floating, Tiled, Tiled}, {1, 2, 3}, 2},
        {{Floating, Tiled, Tiled}, {2, 1, 3}, 1},
        {{Tiled, Floating, Tiled}, {2, 1, 3}, 1},
        {{OtherWorkspace, Tiled, Tiled}, {1, 2, 3}, 2},
        {{OtherWorkspace, Tiled, OtherWorkspace}, {2, 1, 3}, 1},
        // sway keeps the focus history per container: of two workspaces,
        // the one used last comes first, whatever was focused before.
        {{OtherWorkspace, Tiled, Tiled}, {2, 1, 3}, 2},
        {{XClient, Tiled, Tiled}, {1, 2, 3}, 2},
        {{XClient, Tiled, Tiled}, {2, 1, 3}, 1},
        {{Tiled, XClient, Tiled}, {1, 2, 3}, 2},
    };
    bool xwayland = std::getenv("DISPLAY") != nullptr;
    for (const OrderCase& test : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&test - cases) << ", focused "
                                        << test.focused[0] << test.focused[1] << test.focused[2]);
        bool usesX = test.places[0] == XClient || test.places[1] == XClient;
        if (usesX && !xwayland) {
            ADD_FAILURE() << "run under with-wayland-desktop --xwayland";
            continue;
        }
        // The windows of the case before go away a moment after their
        // clients end; one left would be matched in place of its successor.
        ASSERT_TRUE(Await("the windows of the case before gone from sway's tree", [&] {
            return !SwayTreeHasTitle(titles[0]) && !SwayTreeHasTitle(titles[1]) &&
                   !SwayTreeHasTitle(titles[2]);
        }));
        HostSession session;
        WindowHost& host = session.host;
        std::vector<pid_t> clients;
        for (int window = 1; window <= 3; ++window) {
            WindowPlace place = test.places[window - 1];
            std::string title = titles[window - 1];
            ASSERT_EQ(0, Swaymsg({"workspace", place == OtherWorkspace ? "far" : "1"}).status);
            if (place == XClient) {
                pid_t client = StartListedXClient(title);
                ASSERT_GT(client, 0);
                clients.push_back(client);
            } else {
                ASSERT_TRUE(OpenHostWindow(host, window, title));
            }
            if (place == Floating) {
                ASSERT_EQ(0, Swaymsg({"[title=\"^" + title + "$\"]", "floating", "enable"}).status);
            }
        }
        for (int window : test.focused) {
            std::string title = titles[window - 1];
            ProgramRun run = RunQuellmar(title);
            ASSERT_EQ(0, run.status) << title << ": " << run.err;
            if (test.places[window - 1] == XClient) {
                EXPECT_TRUE(WaitForHostActivation(host, 0));
                EXPECT_EQ(title, FocusedName());
            } else {
                EXPECT_TRUE(WaitForHostActivation(host, window)) << title;
            }
        }
        ProgramRun run = RunQuellmar("*Mail");
        EXPECT_EQ(0, run.status) << run.err;
        std::string expected = titles[test.expected - 1];
        if (test.places[test.expected - 1] == XClient) {
            EXPECT_TRUE(WaitForHostActivation(host, 0));
        } else {
            EXPECT_TRUE(WaitForHostActivation(host, test.expected)) << "active: " << host.active;
        }
        EXPECT_EQ(expected, FocusedName());
        for (pid_t client : clients) {
            kill(client, SIGTERM);
            waitpid(client, nullptr, 0);
        }
        ASSERT_EQ(0, Swaymsg({"workspace", "1"}).status);
    }
}

// Repeated titles: each window is told apart by sway's container id, so
// the order holds among windows of one title too.
TEST(SwayDesktop, RepeatedTitlesKeepTheirFocusOrder) {
    HostSession session;
    WindowHost& host = session.host;
    for (long id = 1; id <= 3; ++id) {
        ASSERT_TRUE(OpenHostWindow(host, id, "Twin"));
    }
    ASSERT_TRUE(OpenHostWindow(host, 4, "Other"));
    // Focused in the order 2, 1, 3 (each found under a title of its own
    // for the moment), then Other.
    for (long id : {2L, 1L, 3L}) {
        ASSERT_TRUE(RetitleHostWindow(host, id, "Single"));
        ASSERT_TRUE(SyncHost(host));
        ExpectActivates(host, "Single", id);
        ASSERT_TRUE(RetitleHostWindow(host, id, "Twin"));
        ASSERT_TRUE(SyncHost(host));
    }
    ExpectActivates(host, "Other", 4);
    ExpectActivates(host, "Twin", 3);
    ExpectKeepsActive(host, "Twin");
    ExpectActivates(host, "Other", 4);
    // The twin focused last goes away under another title: the one before
    // it comes next.
    ASSERT_TRUE(RetitleHostWindow(host, 3, "Gone"));
    ASSERT_TRUE(SyncHost(host));
    ExpectActivates(host, "Tw*", 1);
    ExpectActivates(host, "Other", 4);
    ASSERT_TRUE(SendToHost(host, "close 1"));
    ASSERT_TRUE(SyncHost(host));
    ExpectActivates(host, "Twin", 2);
}

// The order in which the compositor announces toplevels: --announced, or,
// for "listed", newest-first or oldest-first as its list shows two windows
// opened one after the other (toplevels `older` and `newer` of `host`, closed
// again); empty when the list does not show both.
std::string AnnouncedOrder(WindowHost& host, long older, long newer) {
    if (gAnnounced != "listed") {
        return gAnnounced;
    }
    std::string order;
    if (OpenHostWindow(host, older, "Opened first") &&
        OpenHostWindow(host, newer, "Opened second")) {
        PollUntil([&host, &order] {
            std::vector<ListedToplevel> toplevels;
            ListCompositorToplevels(host, toplevels);
            std::vector<std::string> titles;
            for (const ListedToplevel& toplevel : toplevels) {
                if (toplevel.title == "Opened first" || toplevel.title == "Opened second") {
                    titles.push_back(toplevel.title);
                }
            }
            if (titles.size() == 2) {
                order = titles[0] == "Opened first" ? "oldest-first" : "newest-first";
            }
            return !order.empty();
        });
    }
    SendToHost(host, "close " + std::to_string(older));
    SendToHost(host, "close " + std::to_string(newer));
    SyncHost(host);
    return order;
}

// Without sway's IPC (SWAYSOCK unset, or naming another program's socket),
// or with the wlroots desktop forced, the toplevel list serves: the
// activated toplevel first, then the others as sway announces them.
TEST(SwayDesktop, WithoutItsIpcTheAnnouncedOrderServes) {
    HostSession session;
    WindowHost& host = session.host;
    std::string announced = AnnouncedOrder(host, 5, 6);
    ASSERT_TRUE(announced == "newest-first" || announced == "oldest-first")
        << "--announced newest-first, oldest-first or listed; the order was '" << announced << "'";
    ASSERT_TRUE(OpenHostWindow(host, 1, "Twin"));
    ASSERT_TRUE(OpenHostWindow(host, 2, "Twin"));
    ASSERT_TRUE(OpenHostWindow(host, 3, "Twin"));
    ASSERT_TRUE(OpenHostWindow(host, 4, "Other"));
    ASSERT_TRUE(WaitForHostActivation(host, 4));
    std::string stranger = StrangerSocket();
    ASSERT_NE("", stranger);
    long announcedFirst = announced == "oldest-first" ? 1 : 3;
    for (const std::vector<std::string>& environment : {std::vector<std::string>{"SWAYSOCK"},
                                                        {"SWAYSOCK=" + stranger},
                                                        {"SWAYSOCK=/nonexistent/sway-ipc.sock"},
                                                        {"QUELLMAR_DESKTOP=wlroots"}}) {
        SCOPED_TRACE(environment[0]);
        ExpectActivates(host, "Other", 4);
        ExpectActivates(host, "Twin", announcedFirst, environment);
        ProgramRun run = RunQuellmar("Twin", environment);
        EXPECT_EQ(0, run.status) << run.err;
        ASSERT_TRUE(SyncHost(host));
        EXPECT_EQ(announcedFirst, host.active);
    }
    CloseStrangerSocket();
}

// On an empty workspace nothing is activated: for an empty pattern the
// window focused last comes first, not the newest.
TEST(SwayDesktop, OnAnEmptyWorkspaceTheWindowFocusedLastComesFirst) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Older"));
    ASSERT_TRUE(OpenHostWindow(host, 2, "Newer"));
    ExpectActivates(host, "Older", 1);
    ASSERT_EQ(0, Swaymsg({"workspace", "empty"}).status);
    ASSERT_TRUE(WaitForHostActivation(host, 0));
    ExpectActivates(host, "", 1);
    ASSERT_EQ(0, Swaymsg({"workspace", "1"}).status);
}

TEST(SwayDesktop, WindowOnAnotherWorkspaceIsBroughtThere) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_EQ(0, Swaymsg({"workspace", "far"}).status);
    ASSERT_TRUE(OpenHostWindow(host, 1, "Far away"));
    ASSERT_EQ(0, Swaymsg({"workspace", "1"}).status);
    ASSERT_TRUE(OpenHostWindow(host, 2, "Close by"));
    ASSERT_TRUE(WaitForHostActivation(host, 2));
    ExpectActivates(host, "Far away", 1);
    EXPECT_EQ("Far away", FocusedName());
    ASSERT_EQ(0, Swaymsg({"workspace", "1"}).status);
}

TEST(SwayDesktop, ScratchpadWindowIsShown) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Stashed away"));
    ASSERT_TRUE(OpenHostWindow(host, 2, "In view"));
    ASSERT_EQ(0, Swaymsg({"[title=\"^Stashed away$\"]", "move", "scratchpad"}).status);
    ASSERT_TRUE(WaitForHostActivation(host, 2));
    ExpectActivates(host, "*Stashed*", 1);
    EXPECT_EQ("Stashed away", FocusedName());
}

// The start of a command line that runs a program as the compositor's
// user, whom alone Xwayland admits; empty when that is who runs the tests.
std::vector<std::string> AsDesktopUser() {
    const char* uid = std::getenv("WAYLAND_DESKTOP_UID");
    const char* gid = std::getenv("WAYLAND_DESKTOP_GID");
    if (getuid() == 0 && uid != nullptr && gid != nullptr && std::string(uid) != "0") {
        return {"setpriv", std::string("--reuid=") + uid, std::string("--regid=") + gid,
                "--clear-groups"};
    }
    return {};
}

// Starts an X client with a window titled `title` on the compositor's
// Xwayland, as the compositor's user.
pid_t StartXClient(const std::string& title) {
    std::vector<std::string> argv = AsDesktopUser();
    argv.insert(argv.end(), {"xmessage", "-title", title, "An X client"});
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(&argument[0]);
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(SwayDesktop, XwaylandWindowIsFoundAmongNativeOnes) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-wayland-desktop --xwayland";
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Native before"));
    pid_t client = StartListedXClient("Xwayland window");
    ASSERT_GT(client, 0);
    ASSERT_TRUE(OpenHostWindow(host, 2, "Native after"));
    ASSERT_TRUE(WaitForHostActivation(host, 2));

    ProgramRun run = RunQuellmar("Xwayland*");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(WaitForHostActivation(host, 0));
    EXPECT_EQ("Xwayland window", FocusedName());
    // Of the others, the window focused last: the native one opened after
    // it.
    ExpectActivates(host, "Native*", 2);
    ExpectActivates(host, "Native before", 1);

    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);
}

void CheckWindowsClosingDuringTheSearch() {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Staying"));
    for (int round = 0; round < 10; ++round) {
        for (long id = 100; id < 140; ++id) {
            ASSERT_TRUE(OpenHostWindow(host, id, "Leaving " + std::to_string(id)));
        }
        // The closes reach the compositor while the command reads the list
        // or walks it.
        std::thread closer([&host] {
            for (long id = 100; id < 140; ++id) {
                SendToHost(host, "close " + std::to_string(id));
            }
        });
        ProgramRun run = RunQuellmar("Leaving 100");
        closer.join();
        EXPECT_TRUE(EndedQuietly(run));
        ASSERT_TRUE(SyncHost(host));
    }
    ExpectNotFound(host, "Leaving*");
    ExpectActivates(host, "Staying", 1);
}

TEST(SwayDesktop, WindowsClosingDuringTheSearchArePassedOver) {
    CheckWindowsClosingDuringTheSearch();
}

TEST(SwayDesktop, ChurnNeitherCrashesNorPrints) {
    HostSession session;
    WindowHost& churner = session.host;
    std::atomic<bool> running(true);
    // Each window stays open while the next 30 open, so that a run slower
    // than the churn (the command under emulation, a loaded machine) still
    // finds some of the windows it read open when it activates one.
    std::thread churn([&churner, &running] {
        long next = 1;
        while (running) {
            OpenHostWindow(churner, next, "Churn " + std::to_string(next));
            if (next > 30) {
                SendToHost(churner, "close " + std::to_string(next - 30));
            }
            ++next;
        }
    });
    int found = 0;
    for (int run = 0; run < 300; ++run) {
        ProgramRun outcome = RunQuellmar(run % 2 == 0 ? "Churn*" : "*no such window*");
        EXPECT_TRUE(EndedQuietly(outcome)) << "run " << run;
        found += outcome.status == 0 ? 1 : 0;
    }
    running = false;
    churn.join();
    EXPECT_GT(found, 0);
}

TEST(SwayDesktop, ForcedDesktopIsUsed) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Forced"));
    ASSERT_TRUE(OpenHostWindow(host, 2, "Other"));
    ExpectActivates(host, "Forced", 1, {"QUELLMAR_DESKTOP=wlroots"});
    ExpectActivates(host, "Other", 2, {"QUELLMAR_DESKTOP=sway"});
}

TEST(SwayDesktop, ErrorsAreOneLine) {
    const struct {
        std::vector<std::string> environment;
        std::string line;
    } errors[] = {
        {{"WAYLAND_DISPLAY=no-such-socket", "DISPLAY"},
         "Quellmar: cannot connect to Wayland display \"no-such-socket\" ("},
        {{"WAYLAND_DISPLAY=wayland-1", "XDG_RUNTIME_DIR", "DISPLAY"},
         "Quellmar: cannot connect to Wayland display \"wayland-1\": XDG_RUNTIME_DIR is not "
         "set\n"},
        {{"QUELLMAR_DESKTOP=unknown"}, "Quellmar: QUELLMAR_DESKTOP=unknown names no desktop ("},
        {{"QUELLMAR_DESKTOP=wlroots", "WAYLAND_DISPLAY=no-such-socket"},
         "Quellmar: QUELLMAR_DESKTOP=wlroots: cannot connect to Wayland display "
         "\"no-such-socket\" ("},
        {{"QUELLMAR_DESKTOP=sway", "SWAYSOCK=/nonexistent/sway-ipc.sock"},
         "Quellmar: QUELLMAR_DESKTOP=sway: cannot connect to sway's IPC socket "
         "\"/nonexistent/sway-ipc.sock\" (SWAYSOCK): No such file or directory\n"},
        {{"QUELLMAR_DESKTOP=sway", "WAYLAND_DISPLAY=no-such-socket"},
         "Quellmar: QUELLMAR_DESKTOP=sway: sway's IPC socket \""},
    };
    for (const auto& test : errors) {
        ProgramRun run = RunQuellmar("*", test.environment);
        SCOPED_TRACE(test.line);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(0u, run.err.find(test.line)) << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    }
}

// Where the loader finds `soname`, or empty.
std::string FindLibrary(const char* soname) {
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    link_map* map = nullptr;
    std::string path;
    if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        path = map->l_name;
    }
    if (handle != nullptr) {
        dlclose(handle);
    }
    return path;
}

// `path` with every symbolic link resolved, or empty.
std::string ResolvedPath(const std::string& path) {
    char* resolved = path.empty() ? nullptr : realpath(path.c_str(), nullptr);
    std::string result = resolved != nullptr ? resolved : "";
    std::free(resolved);
    return result;
}

// An empty file, removed at the end of the test.
struct EmptyFile {
    std::string path;
    EmptyFile() {
        const char* directory = std::getenv("TMPDIR");
        path = std::string(directory != nullptr && directory[0] != '\0' ? directory : "/tmp") +
               "/quellmar-empty-XXXXXX";
        int file = mkstemp(&path[0]);
        if (file < 0) {
            path.clear();
        } else {
            fchmod(file, 0644);
            close(file);
        }
    }
    ~EmptyFile() {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
};

// Runs the command, as the compositor's user so that Xwayland admits it,
// where the file of a library (at `library`) is empty: the loader cannot
// use it, and finds no other. bwrap, run by root, passes on only the
// capabilities named.
ProgramRun RunHiding(const std::string& library, const std::string& empty,
                     const std::string& pattern, const std::vector<std::string>& environment) {
    std::vector<std::string> argv = {"bwrap",      "--dev-bind", "/",         "/",
                                     "--ro-bind",  empty,        library,     "--cap-add",
                                     "CAP_SETUID", "--cap-add",  "CAP_SETGID"};
    std::vector<std::string> user = AsDesktopUser();
    argv.insert(argv.end(), user.begin(), user.end());
    argv.insert(argv.end(), {gQuellmar, pattern});
    return RunProgram(argv, environment, kRunSeconds);
}

TEST(HiddenLibrary, OtherRoutesWorkAndTheForcedRouteSaysWhichIsMissing) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-wayland-desktop --xwayland";
    EmptyFile empty;
    ASSERT_FALSE(empty.path.empty());
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Native window"));
    pid_t client = StartListedXClient("Xwayland window");
    ASSERT_GT(client, 0);
    ASSERT_TRUE(OpenHostWindow(host, 2, "Elsewhere"));
    // By default sway only marks an X11 window urgent when it is asked to
    // activate it.
    ASSERT_EQ(0, Swaymsg({"focus_on_window_activation focus"}).status);

    struct Run {
        std::vector<std::string> environment;
        std::string pattern;
        int status;
        // What sway has focused afterwards, for a run that finds a window.
        std::string focused;
        // The start of the one line on standard error; empty: none.
        std::string line;
    };
    const struct {
        const char* soname;
        std::vector<Run> runs;
    } cases[] = {
        {"libxcb.so.1",
         {
             {{}, "Native window", 0, "Native window", ""},
             {{"QUELLMAR_DESKTOP=x11"},
              "Xwayland window",
              1,
              "",
              "Quellmar: QUELLMAR_DESKTOP=x11: cannot load libxcb.so.1: "},
             {{"WAYLAND_DISPLAY"}, "Xwayland window", 1, "", "Quellmar: cannot load libxcb.so.1: "},
         }},
        // sway's IPC needs no library; without it, the toplevel list is
        // the route that cannot load.
        {"libwayland-client.so.0",
         {
             {{}, "Native window", 0, "Native window", ""},
             {{"SWAYSOCK"}, "Xwayland window", 0, "Xwayland window", ""},
             {{"QUELLMAR_DESKTOP=wlroots"},
              "Native window",
              1,
              "",
              "Quellmar: QUELLMAR_DESKTOP=wlroots: cannot load libwayland-client.so.0: "},
             {{"SWAYSOCK"},
              "Native window",
              1,
              "",
              "Quellmar: only X11 windows were searched; native Wayland windows could not be "
              "listed: cannot load libwayland-client.so.0: "},
         }},
        {"libsystemd.so.0",
         {
             {{}, "Native window", 0, "Native window", ""},
             {{"WAYLAND_DISPLAY"}, "Xwayland window", 0, "Xwayland window", ""},
             {{"QUELLMAR_DESKTOP=kwin"},
              "Native window",
              1,
              "",
              "Quellmar: QUELLMAR_DESKTOP=kwin: cannot load libsystemd.so.0: "},
             {{"QUELLMAR_DESKTOP=gnome"},
              "Native window",
              1,
              "",
              "Quellmar: QUELLMAR_DESKTOP=gnome: cannot load libsystemd.so.0: "},
         }},
    };
    for (const auto& test : cases) {
        // bwrap mounts over the file itself: from 0.12 on it refuses a
        // symbolic link (the soname's usual form) as a mount target.
        std::string library = ResolvedPath(FindLibrary(test.soname));
        ASSERT_FALSE(library.empty()) << test.soname;
        for (const Run& expected : test.runs) {
            SCOPED_TRACE(std::string(test.soname) + " hidden, pattern \"" + expected.pattern +
                         "\"" +
                         (expected.environment.empty() ? "" : ", " + expected.environment[0]));
            // Another window has the focus before each run.
            ASSERT_EQ(0, Swaymsg({"[title=\"^Elsewhere$\"] focus"}).status);
            ProgramRun run = RunHiding(library, empty.path, expected.pattern, expected.environment);
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(expected.status, run.status) << run.err;
            EXPECT_EQ("", run.out);
            if (expected.line.empty()) {
                EXPECT_EQ("", run.err);
            } else {
                EXPECT_EQ(0u, run.err.find(expected.line)) << run.err;
                EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
            }
            if (!expected.focused.empty()) {
                EXPECT_TRUE(AwaitSwayFocus(expected.focused));
            }
        }
    }
    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);
}

TEST(WlrootsDesktop, TitleWithALineEndIsMatchedWhole) {
    CheckTitleWithALineEnd();
}

// A compositor that tells no order: whatever the user focused, the
// activated toplevel comes first, then the others as announced; Mir
// announces them most recently focused first.
TEST(WlrootsDesktop, AnnouncedOrderServesWhereNoneIsTold) {
    ASSERT_TRUE(gAnnounced == "newest-first" || gAnnounced == "oldest-first" ||
                gAnnounced == "recently-focused-first")
        << "--announced newest-first, oldest-first or recently-focused-first";
    const char* titles[] = {"Alpha Mail", "Beta Mail", "Gamma"};
    for (const std::vector<long>& focused : {std::vector<long>{1, 2, 3}, {2, 1, 3}}) {
        SCOPED_TRACE(testing::Message() << "focused " << focused[0] << focused[1] << focused[2]);
        // Of the two Mail windows: Beta is the newer, and the one focused
        // last is the one that comes later in `focused`.
        long focusedLast = std::find(focused.begin(), focused.end(), 1) >
                                   std::find(focused.begin(), focused.end(), 2)
                               ? 1
                               : 2;
        long announcedFirst = gAnnounced == "oldest-first"             ? 1
                              : gAnnounced == "recently-focused-first" ? focusedLast
                                                                       : 2;
        HostSession session;
        WindowHost& host = session.host;
        for (long id = 1; id <= 3; ++id) {
            ASSERT_TRUE(OpenHostWindow(host, id, titles[id - 1]));
        }
        for (long id : focused) {
            ExpectActivates(host, titles[id - 1], id);
        }
        ExpectActivates(host, "*Mail", announcedFirst);
        ExpectKeepsActive(host, "*Mail");
        ExpectKeepsActive(host, "");
    }
}

// Whether the compositor's toplevel list shows a window titled `title`
// now.
bool CompositorListHasTitle(WindowHost& host, const std::string& title) {
    std::vector<ListedToplevel> toplevels;
    ListCompositorToplevels(host, toplevels);
    for (const ListedToplevel& toplevel : toplevels) {
        if (toplevel.title == title) {
            return true;
        }
    }
    return false;
}

// The title of the toplevel the compositor's list shows active, "" for
// none.
std::string ListedActiveTitle(WindowHost& host) {
    std::vector<ListedToplevel> toplevels;
    std::string active;
    ListCompositorToplevels(host, toplevels);
    for (const ListedToplevel& toplevel : toplevels) {
        active = toplevel.active ? toplevel.title : active;
    }
    return active;
}

// An X client's window among native ones, told active by the compositor's
// toplevel list.
void CheckXwaylandWindowAmongNativeOnes() {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-wayland-desktop --xwayland";
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Native before"));
    pid_t client = StartListedXClient("Xwayland window", &host);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(OpenHostWindow(host, 2, "Native after"));
    ExpectActivates(host, "Native before", 1);
    for (const char* pattern : {"Xwayland*", "*land window", "Xwayland window"}) {
        ProgramRun run = RunQuellmar(pattern);
        EXPECT_EQ(0, run.status) << pattern << ": " << run.err;
        EXPECT_TRUE(AwaitValue("the X client's window active", std::string("Xwayland window"),
                               [&host] { return ListedActiveTitle(host); }))
            << pattern;
        ExpectActivates(host, "Native after", 2);
    }
    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);
}

TEST(WlrootsDesktop, XwaylandWindowIsFoundAmongNativeOnes) {
    CheckXwaylandWindowAmongNativeOnes();
}

TEST(WlrootsDesktop, WindowsClosingDuringTheSearchArePassedOver) {
    CheckWindowsClosingDuringTheSearch();
}

// Hyprland, which runs in a virtual machine with this program: its own
// view of the windows comes from hyprctl.
ProgramRun Hyprctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"hyprctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRun run;
    // Its IPC may not answer in time while windows map: asked again until
    // it does.
    PollUntil([&] {
        run = RunProgram(argv, {}, kRunSeconds);
        return run.status == 0 && run.out.find("didn't respond") == std::string::npos;
    });
    return run;
}

// Runs one of Hyprland's dispatchers, a Lua call such as
// hl.dsp.focus({ workspace = 2 }).
bool HyprlandDispatch(const std::string& call) {
    ProgramRun run = Hyprctl({"dispatch", call});
    return run.status == 0 && run.out.compare(0, 2, "ok") == 0;
}

// The text of the first string field `name` in `json` from `from` on.
std::string JsonString(const std::string& json, const std::string& name, std::size_t from = 0) {
    std::size_t start = json.find("\"" + name + "\": \"", from);
    if (start == std::string::npos) {
        return "";
    }
    start += name.size() + 5;
    return json.substr(start, json.find('"', start) - start);
}

// The address of the window titled `title` in Hyprland's list, "" when
// there is none: the client's own address comes before its workspace's.
std::string HyprlandAddress(const std::string& title) {
    std::string clients = Hyprctl({"-j", "clients"}).out;
    std::size_t at = clients.find("\"title\": \"" + title + "\"");
    std::size_t client = clients.rfind("\"address\": \"0x", at);
    if (at == std::string::npos || client == std::string::npos) {
        return "";
    }
    return JsonString(clients, "address", client);
}

bool HyprlandFocus(const std::string& address) {
    return !address.empty() &&
           HyprlandDispatch("hl.dsp.focus({ window = \"address:" + address + "\" })");
}

std::string HyprlandActiveTitle() {
    return JsonString(Hyprctl({"-j", "activewindow"}).out, "title");
}

std::string HyprlandActiveWorkspace() {
    return JsonString(Hyprctl({"-j", "activeworkspace"}).out, "name");
}

TEST(HyprlandDesktop, TitleWithALineEndIsMatchedWhole) {
    CheckTitleWithALineEnd();
}

TEST(HyprlandDesktop, WindowOnAnotherWorkspaceIsBroughtThere) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(HyprlandDispatch("hl.dsp.focus({ workspace = 2 })"));
    ASSERT_TRUE(OpenHostWindow(host, 1, "Far away"));
    ASSERT_TRUE(HyprlandDispatch("hl.dsp.focus({ workspace = 1 })"));
    ASSERT_TRUE(OpenHostWindow(host, 2, "Close by"));
    ASSERT_TRUE(WaitForHostActivation(host, 2));
    ExpectActivates(host, "Far away", 1);
    EXPECT_EQ("Far away", HyprlandActiveTitle());
    EXPECT_EQ("2", HyprlandActiveWorkspace());
    ASSERT_TRUE(HyprlandDispatch("hl.dsp.focus({ workspace = 1 })"));
}

// A window on a special workspace that is not shown.
TEST(HyprlandDesktop, HiddenWindowIsShown) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Stashed away"));
    ASSERT_TRUE(OpenHostWindow(host, 2, "In view"));
    ASSERT_TRUE(HyprlandFocus(HyprlandAddress("Stashed away")));
    ASSERT_TRUE(HyprlandDispatch("hl.dsp.window.move({ workspace = \"special:stash\" })"));
    ASSERT_TRUE(HyprlandDispatch("hl.dsp.workspace.toggle_special(\"stash\")"));
    ASSERT_TRUE(HyprlandFocus(HyprlandAddress("In view")));
    ASSERT_TRUE(WaitForHostActivation(host, 2));
    ExpectActivates(host, "*Stashed*", 1);
    EXPECT_EQ("Stashed away", HyprlandActiveTitle());
}

TEST(HyprlandDesktop, OneOfAHundredWindowsIsFoundAndStaysInFront) {
    HostSession session;
    WindowHost& host = session.host;
    for (long id = 1; id <= 100; ++id) {
        ASSERT_TRUE(OpenHostWindow(host, id, "Window " + std::to_string(id)));
    }
    for (long id : {42L, 1L}) {
        std::string title = "Window " + std::to_string(id);
        ExpectActivates(host, title, id);
        // Nothing takes the focus back: not the window under the pointer.
        // Once Hyprland has drawn the window in front, it has done all
        // that the activation led to.
        ASSERT_TRUE(DrawHostFrame(host, id));
        ASSERT_TRUE(SyncHost(host));
        EXPECT_EQ(id, host.active);
        EXPECT_EQ(title, HyprlandActiveTitle());
    }
}

TEST(HyprlandDesktop, XwaylandWindowIsFoundAmongNativeOnes) {
    CheckXwaylandWindowAmongNativeOnes();
}

// An instance signature that names no running Hyprland, or a socket of
// another program, is passed over: the window list serves.
TEST(HyprlandDesktop, StaleInstanceSignatureIsPassedOver) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "Reached"));
    ASSERT_TRUE(OpenHostWindow(host, 2, "Other"));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(nullptr, runtime);
    std::string stranger = std::string(runtime) + "/hypr/stranger";
    ASSERT_EQ(0, RunProgram({"mkdir", "-p", stranger}).status);
    int listener = BindUnixSocket(stranger + "/.socket.sock", true);
    ASSERT_LE(0, listener);
    for (const char* signature :
         {"HYPRLAND_INSTANCE_SIGNATURE=ended-long-ago", "HYPRLAND_INSTANCE_SIGNATURE=stranger"}) {
        SCOPED_TRACE(signature);
        ExpectActivates(host, "Reached", 1, {signature});
        ExpectActivates(host, "Other", 2, {signature});
    }
    close(listener);
    RunProgram({"rm", "-rf", stranger});
}

// weston and cage: no window list.
TEST(WestonDesktop, CompositorWithoutWindowListIsAnError) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "On weston"));
    for (const char* forced : {"QUELLMAR_DESKTOP", "QUELLMAR_DESKTOP=wlroots"}) {
        ProgramRun run = RunQuellmar("On weston", {forced, "DISPLAY"});
        SCOPED_TRACE(forced);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(0u, run.err.find("Quellmar: ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("zwlr_foreign_toplevel_manager_v1")) << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    }
}

// A Mir compositor offers the window list only when an option of its own
// adds it: the line says which.
TEST(MirWithoutWindowList, TheLineNamesTheOptionThatAddsIt) {
    HostSession session;
    WindowHost& host = session.host;
    ASSERT_TRUE(OpenHostWindow(host, 1, "On Mir"));
    for (const char* forced : {"QUELLMAR_DESKTOP", "QUELLMAR_DESKTOP=wlroots"}) {
        SCOPED_TRACE(forced);
        ProgramRun run = RunQuellmar("On Mir", {forced, "DISPLAY"});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(0u, run.err.find("Quellmar: ")) << run.err;
        EXPECT_NE(std::string::npos,
                  run.err.find("--add-wayland-extensions zwlr_foreign_toplevel_manager_v1"))
            << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    }
}

// A fake compositor listening in a runtime directory of its own, stopped
// and removed at the end of the test.
struct FakeSession {
    std::string runtime;
    WindowHost fake;
    explicit FakeSession(const std::vector<std::string>& arguments) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary != nullptr ? temporary : "/tmp") + "/quellmar-fake.XXXXXX";
        const char* made = mkdtemp(&pattern[0]);
        runtime = made != nullptr ? made : "";
        std::vector<std::string> all = {"fake-0"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // The fake makes its socket in XDG_RUNTIME_DIR.
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        std::string kept = previous != nullptr ? previous : "";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        StartWindowHost(fake, gFake, all);
        if (previous != nullptr) {
            setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        WaitForHostLine(fake, "ready", kStartBound);
    }
    ~FakeSession() {
        if (fake.pid > 0) {
            kill(fake.pid, SIGTERM);
        }
        StopWindowHost(fake);
        RunProgram({"rm", "-rf", runtime});
    }
    ProgramRun Run(const std::string& pattern, const std::vector<std::string>& more = {}) {
        std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime,
                                                "WAYLAND_DISPLAY=fake-0", "DISPLAY",
                                                "QUELLMAR_DESKTOP", "HYPRLAND_INSTANCE_SIGNATURE"};
        environment.insert(environment.end(), more.begin(), more.end());
        return RunQuellmar(pattern, environment);
    }
};

// The driver of every Wayland desktop's tests: a write to a host that has
// ended fails, and the test program goes on.
TEST(FakeCompositor, HostThatEndedFailsTheSendNotTheRun) {
    WindowHost host;
    ASSERT_TRUE(StartWindowHost(host, "/bin/true"));
    ASSERT_EQ(host.pid, waitpid(host.pid, nullptr, 0));
    EXPECT_FALSE(SendToHost(host, "open 1 Nobody reads this"));
    StopWindowHost(host);
}

TEST(FakeCompositor, ActivatedFirstThenAsAnnouncedWithTheSeat) {
    FakeSession session({"-:Older", "n:", "a:Focused", "-:Newer"});
    const struct {
        const char* pattern;
        const char* activate;
    } cases[] = {
        {"", "activate 3 seat"},      {"*", "activate 3 seat"},  {"*er", "activate 1 seat"},
        {"Newer", "activate 4 seat"}, {"F*", "activate 3 seat"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern);
        ProgramRun run = session.Run(test.pattern);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("", run.err);
        EXPECT_TRUE(WaitForHostLine(session.fake, test.activate));
    }
}

TEST(FakeCompositor, UntitledToplevelHasAnEmptyCaption) {
    FakeSession session({"n:"});
    ProgramRun run = session.Run("*a*");
    EXPECT_TRUE(EndedQuietly(run));
    EXPECT_EQ(1, run.status);
    run = session.Run("");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(WaitForHostLine(session.fake, "activate 1 seat"));
}

TEST(FakeCompositor, ClosedToplevelIsPassedOver) {
    FakeSession session({"c:Leaving", "-:Staying", "c:Leaving too"});
    for (const char* pattern : {"Leaving", "*too", "Leaving*"}) {
        ProgramRun run = session.Run(pattern);
        EXPECT_TRUE(EndedQuietly(run)) << pattern;
        EXPECT_EQ(1, run.status) << pattern;
    }
    ProgramRun run = session.Run("*ing");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(WaitForHostLine(session.fake, "activate 2 seat"));
    for (const std::string& line : session.fake.lines) {
        EXPECT_NE(0u, line.find("activate 1")) << line;
        EXPECT_NE(0u, line.find("activate 3")) << line;
    }
}

TEST(FakeCompositor, DroppedConnectionEndsTheSearchQuietly) {
    FakeSession session({"-:Listed", "h:Half", "-:Never sent"});
    for (const char* pattern : {"Half", "Never sent", "*nothing*", "Listed", ""}) {
        ProgramRun run = session.Run(pattern);
        SCOPED_TRACE(pattern);
        EXPECT_TRUE(EndedQuietly(run));
    }
    EXPECT_EQ(1, session.Run("Half").status);
    EXPECT_EQ(1, session.Run("Never sent").status);
}

TEST(FakeCompositor, ManagerIsBoundAtTheVersionBothKnow) {
    for (const char* version : {"1", "2", "3", "4"}) {
        FakeSession session({"--manager-version", version, "-:Window"});
        ProgramRun run = session.Run("Window");
        EXPECT_EQ(0, run.status) << run.err;
        std::string bound =
            std::string("bound manager ") + (std::string(version) == "4" ? "3" : version);
        EXPECT_TRUE(WaitForHostLine(session.fake, bound)) << version;
        EXPECT_TRUE(WaitForHostLine(session.fake, "activate 1 seat")) << version;
    }
}

// A compositor that stops answering, at each point where the command waits
// on it, or never finishes describing a toplevel: the run ends within the
// command's five seconds plus one, with one line that says what did not
// come, and activates nothing; after an activate request, the status is
// that of a request made.
TEST(FakeCompositor, StalledCompositorEndsTheRunInTime) {
    const char* late = "Quellmar: the Wayland compositor did not send ";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string line;
        // What the fake says last.
        const char* said;
    } cases[] = {
        {{"--stall", "globals", "-:Window"},
         1,
         std::string(late) + "its list of globals within 5 s\n",
         "stalled at globals"},
        {{"--stall", "list", "-:Window"},
         1,
         std::string(late) + "its window list within 5 s\n",
         "stalled at list"},
        {{"-:Window", "d:Undone", "-:Window too"},
         1,
         std::string(late) + "the done event that ends a window's description within 5 s\n",
         "bound manager 3"},
        {{"--stall", "activate", "-:Window"}, 0, "", "stalled at activate"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        FakeSession session(test.arguments);
        ProgramRun run = session.Run("Window");
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(test.status, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(test.line, run.err);
        EXPECT_LT(run.seconds, 6.0);
        EXPECT_TRUE(WaitForHostLine(session.fake, test.said));
        for (const std::string& line : session.fake.lines) {
            EXPECT_TRUE(test.status == 0 || line.find("activate") != 0) << line;
        }
    }
}

TEST(FakeCompositor, NoSeatIsAnError) {
    FakeSession session({"--no-seat", "-:Window"});
    ProgramRun run = session.Run("Window");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(
        "Quellmar: the Wayland compositor offers no seat (wl_seat) to activate a window with\n",
        run.err);
}

// The fake compositor as Hyprland too, answering over its IPC socket as
// `arguments` (its --client, --reply and --dispatch options) say, with its
// own toplevels for the wlroots route, so that a run tells which route
// served it: a dispatch request on the IPC socket, or an activate request
// on the window list.
struct FakeHyprland : FakeSession {
    explicit FakeHyprland(const std::vector<std::string>& arguments)
        : FakeSession(WithSignature(arguments)) {}
    static std::vector<std::string> WithSignature(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"--hyprland", "instance-1"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }
    ProgramRun Run(const std::string& pattern, const std::vector<std::string>& more = {}) {
        std::vector<std::string> environment = {"HYPRLAND_INSTANCE_SIGNATURE=instance-1"};
        environment.insert(environment.end(), more.begin(), more.end());
        return FakeSession::Run(pattern, environment);
    }
    std::string SocketPath() const { return runtime + "/hypr/instance-1/.socket.sock"; }
};

// The request that 0.57 takes to focus the window at `address`, as the
// fake reports it.
std::string LuaFocus(const std::string& address) {
    return "request dispatch hl.dsp.focus({ window = \"address:" + address + "\" })";
}

std::string LegacyFocus(const std::string& address) {
    return "request dispatch focuswindow address:" + address;
}

// The lines the fake printed about requests on its IPC socket.
std::vector<std::string> Requests(const WindowHost& fake) {
    std::vector<std::string> requests;
    for (const std::string& line : fake.lines) {
        if (line.compare(0, 8, "request ") == 0) {
            requests.push_back(line);
        }
    }
    return requests;
}

// The fake's lines up to now, read after a run: a request is printed before
// the fake answers it, so every request of an ended run comes before the
// answer to a sync.
std::vector<std::string> RequestsAfterRun(WindowHost& fake) {
    EXPECT_TRUE(SendToHost(fake, "sync") && WaitForHostLine(fake, "ok"));
    return Requests(fake);
}

TEST(FakeHyprland, WindowsComeInFocusHistoryOrder) {
    // Created oldest first; focused: "Focused", then "Mail B", then "Mail A";
    // "Mail C" never.
    FakeHyprland session({"--client", "2:Mail A", "--client", "0:Focused", "--client", "1:Mail B",
                          "--client", "-1:Mail C", "a:Mail A", "-:Focused", "-:Mail B",
                          "-:Mail C"});
    const struct {
        const char* pattern;
        const char* address;
    } cases[] = {
        {"", "0x55d00002"},        {"*", "0x55d00002"},      {"Mail*", "0x55d00003"},
        {"*A", "0x55d00001"},      {"Mail C", "0x55d00004"}, {"*ai*", "0x55d00003"},
        {"Focused", "0x55d00002"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern);
        ProgramRun run = session.Run(test.pattern);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("", run.err);
        EXPECT_TRUE(WaitForHostLine(session.fake, LuaFocus(test.address)));
    }
    std::size_t before = Requests(session.fake).size();
    ProgramRun run = session.Run("Mail D");
    EXPECT_TRUE(EndedQuietly(run));
    EXPECT_EQ(1, run.status);
    std::vector<std::string> requests = RequestsAfterRun(session.fake);
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ("request j/clients", requests.back());
    for (const std::string& line : session.fake.lines) {
        EXPECT_NE(0u, line.find("activate ")) << "the window list was used: " << line;
    }
}

TEST(FakeHyprland, ActivationTakesTheFormTheHyprlandKnows) {
    const struct {
        const char* form;
        std::vector<std::string> dispatches;
    } cases[] = {
        {"lua", {LuaFocus("0x55d00001")}},
        {"legacy", {LuaFocus("0x55d00001"), LegacyFocus("0x55d00001")}},
        // Refused both ways: asked both ways, no more, and the request was
        // made.
        {"refuse", {LuaFocus("0x55d00001"), LegacyFocus("0x55d00001")}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.form);
        FakeHyprland session({"--dispatch", test.form, "--client", "0:Window", "-:Window"});
        ProgramRun run = session.Run("Window");
        EXPECT_TRUE(EndedQuietly(run));
        EXPECT_EQ(0, run.status);
        std::vector<std::string> expected = {"request j/clients"};
        expected.insert(expected.end(), test.dispatches.begin(), test.dispatches.end());
        EXPECT_EQ(expected, RequestsAfterRun(session.fake));
    }
}

// A socket in the place of a stale HYPRLAND_INSTANCE_SIGNATURE's: bound
// and left without a listener, or listened on by this test program, which
// is not the compositor of WAYLAND_DISPLAY.
int MakeStaleSocket(const std::string& path, bool listening) {
    RunProgram({"mkdir", "-p", path.substr(0, path.rfind('/'))});
    return BindUnixSocket(path, listening);
}

TEST(FakeHyprland, StaleSignaturePassesOverToTheWindowList) {
    const struct {
        const char* what;
        const char* socket;  // "none", "unserved" or "stranger"
        const char* forcedError;
    } cases[] = {
        {"no socket", "none", "cannot connect to Hyprland's IPC socket"},
        {"a socket nobody serves", "unserved", "cannot connect to Hyprland's IPC socket"},
        {"a socket of another process", "stranger",
         "(HYPRLAND_INSTANCE_SIGNATURE) is not that "
         "of the compositor of WAYLAND_DISPLAY"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // The fake serves the window list only: another session's
        // signature is named.
        FakeSession session({"-:Older", "a:Window"});
        std::string path = session.runtime + "/hypr/stale/.socket.sock";
        int stranger = -1;
        if (std::string(test.socket) != "none") {
            stranger = MakeStaleSocket(path, std::string(test.socket) == "stranger");
            ASSERT_LE(0, stranger);
        }
        ProgramRun run = session.Run("Window", {"HYPRLAND_INSTANCE_SIGNATURE=stale"});
        EXPECT_TRUE(EndedQuietly(run));
        EXPECT_EQ(0, run.status);
        EXPECT_TRUE(WaitForHostLine(session.fake, "activate 2 seat"));
        run = session.Run("Window",
                          {"HYPRLAND_INSTANCE_SIGNATURE=stale", "QUELLMAR_DESKTOP=hyprland"});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(0u, run.err.find("Quellmar: QUELLMAR_DESKTOP=hyprland: ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(test.forcedError)) << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        if (stranger > 0) {
            // Connected to, and never asked anything.
            int connection = accept4(stranger, nullptr, nullptr, SOCK_NONBLOCK);
            ASSERT_LE(0, connection);
            char byte = 0;
            EXPECT_EQ(0, recv(connection, &byte, 1, 0));
            close(connection);
            close(stranger);
        }
    }
}

TEST(FakeHyprland, LargeOrTrickledListIsReadWhole) {
    const struct {
        std::vector<std::string> arguments;
        const char* pattern;
        const char* address;
    } cases[] = {
        {{"--reply", "trickle", "--client", "1:Slow", "--client", "0:Slow"}, "Slow", "0x55d00002"},
        {{"--many", "10000"}, "Many*", "0x77002710"},
        {{"--many", "10000"}, "Many 1", "0x77000001"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern);
        FakeHyprland session(test.arguments);
        ProgramRun run = session.Run(test.pattern);
        EXPECT_TRUE(EndedQuietly(run));
        EXPECT_EQ(0, run.status);
        EXPECT_TRUE(WaitForHostLine(session.fake, LuaFocus(test.address)));
    }
}

TEST(FakeHyprland, MisbehavingHyprlandPassesOverToTheWindowListInBoundedTime) {
    const struct {
        std::vector<std::string> arguments;
        const char* forcedError;
    } cases[] = {
        {{"--reply", "cut"}, "a window list that cannot be read"},
        {{"--reply", "stall"}, "did not answer over its IPC socket within 5 s"},
        {{"--reply", "silent"}, "did not answer over its IPC socket within 5 s"},
        {{"--reply", "endless"}, "a window list of more than 64 MiB"},
        {{"--clients-text", "unknown request"}, "a window list that cannot be read"},
        {{"--clients-text", R"([{"address": "0x1\" }) os.exit() --", "title": "Window"}])"},
         "a window list that cannot be read"},
        {{"--clients-text", R"([{"title": "Window", "focusHistoryID": 0}])"},
         "a window list that cannot be read"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments.back());
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.end(), {"--client", "0:Window", "-:Older", "a:Window"});
        FakeHyprland session(arguments);
        ProgramRun run = session.Run("Window");
        // The bound is 5 s for the whole exchange; the rest is headroom for
        // a loaded machine.
        EXPECT_LT(run.seconds, 9.0);
        EXPECT_TRUE(EndedQuietly(run));
        EXPECT_EQ(0, run.status);
        EXPECT_TRUE(WaitForHostLine(session.fake, "activate 2 seat"));
        run = session.Run("Window", {"QUELLMAR_DESKTOP=hyprland"});
        EXPECT_LT(run.seconds, 9.0);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(0u, run.err.find("Quellmar: QUELLMAR_DESKTOP=hyprland: ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(test.forcedError)) << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        for (const std::string& line : Requests(session.fake)) {
            EXPECT_EQ("request j/clients", line);
        }
    }
}

TEST(FakeHyprland, SilentDispatchEndsTheRunInBoundedTime) {
    FakeHyprland session({"--dispatch", "silent", "--client", "0:Window", "-:Window"});
    ProgramRun run = session.Run("Window");
    EXPECT_LT(run.seconds, 9.0);
    EXPECT_TRUE(EndedQuietly(run));
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(WaitForHostLine(session.fake, LuaFocus("0x55d00001")));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &gQuellmar, true},
                          {"--host", "PATH", &gHost, true},
                          {"--fake", "PATH", &gFake, true},
                          {"--announced", "ORDER", &gAnnounced, false},
                          {"--oracle", "host|compositor", &gOracle, false}})) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
