// System tests of the Quellmar binary on a private headless KWin: what is
// KWin's own beside the behaviours every desktop shows (the conformance
// suite, kwin_conformance_driver.cpp): Xwayland windows among native ones
// (the wayland_window_host client, driven over pipes, and the X11
// fixture), the files a run leaves, the fall-through to X11 without the
// session bus, runs while windows come and go, other scripting clients of
// KWin, a stand-in KWin for the failures a working one never shows, and
// the check that no script of the command stays loaded. What the binary did
// is read back from the desktop: the activated state KWin gives a native
// window, _NET_ACTIVE_WINDOW for an X window, and the scripts KWin has
// loaded.
//
//   kwin_system_tests --quellmar PATH --host PATH --stand-in PATH [GoogleTest flags]
//
// Run under scripts/with-wayland-desktop --compositor kwin --xwayland.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "await.h"
#include "kwin_scripting_client.h"
#include "test_options.h"
#include "window_host_driver.h"
#include "x11_fixture.h"

namespace {

std::string gQuellmar;
std::string gHostPath;
std::string gStandInPath;

// The ids of the toplevels `host` reported activated since its line `mark`.
std::vector<long> ActivationsSince(const WindowHost& host, std::size_t mark) {
    std::vector<long> ids;
    for (std::size_t index = mark; index < host.lines.size(); ++index) {
        long id = 0;
        if (std::sscanf(host.lines[index].c_str(), "activated %ld", &id) == 1) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Starts a helper program with `variable` ("NAME=value") added to its
// environment.
bool StartWithVariable(WindowHost& host, const std::string& variable,
                       const std::vector<std::string>& argv) {
    std::vector<std::string> arguments = {variable};
    arguments.insert(arguments.end(), argv.begin(), argv.end());
    return StartWindowHost(host, "/usr/bin/env", arguments);
}

// Stops a helper that does not end with its input, and reads what it
// printed until then.
void TerminateHelper(WindowHost& host) {
    if (host.pid > 0) {
        kill(host.pid, SIGTERM);
    }
    StopWindowHost(host);
}

WindowHost gHost;
long gNextId = 1;
// The tests' own scripting client, which also lists the scripts KWin holds.
ScriptingClient gScripting;
// The captions of the windows the tests opened, native by id and X by
// window, to name the window that became active.
std::map<long, std::string> gNativeCaptions;
std::map<xcb_window_t, std::string> gX11Captions;

// The native window that stays between tests; no pattern here matches it.
const char kBaselineCaption[] = "(baseline)";
const long kBaselineId = 1;

long OpenNative(const std::string& caption) {
    long id = gNextId++;
    EXPECT_TRUE(OpenHostWindow(gHost, id, caption)) << caption;
    gNativeCaptions[id] = caption;
    return id;
}

void CloseNative(long id) {
    SendToHost(gHost, "close " + std::to_string(id));
    gNativeCaptions.erase(id);
}

xcb_window_t OpenX11(const std::string& caption) {
    xcb_window_t window = CreateCaptionedWindow(caption);
    gX11Captions[window] = caption;
    return window;
}

// Closes every window of the tests but the baseline.
void CloseTestWindows() {
    std::vector<long> ids;
    for (const auto& entry : gNativeCaptions) {
        if (entry.first != kBaselineId) {
            ids.push_back(entry.first);
        }
    }
    for (long id : ids) {
        CloseNative(id);
    }
    DestroyFixtureWindows();
    gX11Captions.clear();
    SyncHost(gHost);
}

ProgramRun RunQuellmar(const std::string& argument,
                       const std::vector<std::string>& environment = {}) {
    return RunProgram({gQuellmar, argument}, environment,
                      static_cast<int>(kRunBound.count() / 1000));
}

void ExpectQuiet(const ProgramRun& run) {
    EXPECT_TRUE(run.exited) << "ended by signal or timeout: " << run.status;
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
}

// The native window the host was told is active, once it has heard what
// KWin sent before a roundtrip.
long NativeActive() {
    SyncHost(gHost);
    return gHost.active;
}

// What _NET_ACTIVE_WINDOW names, as a failure shows it.
std::string DescribeX11Active() {
    xcb_window_t active = ActiveWindow();
    auto known = gX11Captions.find(active);
    return known != gX11Captions.end() ? "\"" + known->second + "\""
                                       : "X window " + std::to_string(active);
}

// Whether _NET_ACTIVE_WINDOW names none of the tests' X windows, as it must
// while a native window is active.
bool NoX11WindowActive() {
    return gX11Captions.count(ActiveWindow()) == 0;
}

// Makes the baseline the active window, through the command itself, and
// waits until Xwayland says so too: KWin tells the native window and
// Xwayland apart, and on a busy machine _NET_ACTIVE_WINDOW may still name
// the X window activated before for a while. A search that started then
// and activated that same window again would change nothing there.
void ActivateBaseline() {
    if (NativeActive() != kBaselineId) {
        ProgramRun run = RunQuellmar(kBaselineCaption);
        ExpectQuiet(run);
        ASSERT_EQ(0, run.status);
        ASSERT_TRUE(AwaitValue("the baseline active", kBaselineId, NativeActive));
    }
    ASSERT_TRUE(Await("no X window active beside the native baseline", NoX11WindowActive,
                      DescribeX11Active));
}

// What a search did: its run, and the captions of the windows that became
// active after it began.
struct SearchOutcome {
    ProgramRun run;
    std::vector<std::string> allActivated;
    // The windows the command asked to activate over X11.
    std::vector<xcb_window_t> x11Requests;
};

// Activates the baseline, runs the command with `argument` and reports
// which window became active.
SearchOutcome SearchFor(const std::string& argument,
                        const std::vector<std::string>& environment = {}) {
    SearchOutcome outcome;
    ActivateBaseline();
    SyncHost(gHost);
    TakeActivationRequests();
    std::size_t mark = gHost.lines.size();
    xcb_window_t x11Before = ActiveWindow();
    outcome.run = RunQuellmar(argument, environment);
    // Takes in what the windows were told since: KWin tells a native
    // window, and _NET_ACTIVE_WINDOW names an X window.
    auto takeActivations = [&] {
        SyncHost(gHost);
        xcb_window_t x11Now = ActiveWindow();
        if (x11Now != x11Before && gX11Captions.count(x11Now) != 0) {
            outcome.allActivated.push_back(gX11Captions[x11Now]);
        }
        x11Before = x11Now;
        for (long id : ActivationsSince(gHost, mark)) {
            outcome.allActivated.push_back(gNativeCaptions.count(id) ? gNativeCaptions[id]
                                                                     : "(unknown)");
        }
        mark = gHost.lines.size();
        return !outcome.allActivated.empty();
    };
    if (outcome.run.status == 0) {
        // The run ended once KWin had activated the window, or, over X11,
        // once it asked to; the window hears of it after.
        PollUntil(takeActivations);
    }
    // KWin has done all a run asked of it before the run ends (it waits for
    // the unloading of its script), and a roundtrip with the host takes in
    // what KWin told the windows until then; an X11 roundtrip, every
    // request the command sent to the root.
    takeActivations();
    outcome.x11Requests = TakeActivationRequests();
    return outcome;
}

// A quiet run that activated the window captioned `expected` and no other
// (status 0), or, for "", found nothing, activated nothing and asked for
// nothing (status 1).
void ExpectFound(const SearchOutcome& outcome, const std::string& expected) {
    ExpectQuiet(outcome.run);
    EXPECT_EQ(expected.empty() ? 1 : 0, outcome.run.status);
    std::vector<std::string> wanted;
    if (!expected.empty()) {
        wanted.push_back(expected);
    }
    EXPECT_EQ(wanted, outcome.allActivated);
    if (expected.empty()) {
        EXPECT_EQ(std::vector<xcb_window_t>{}, outcome.x11Requests);
    }
}

// Starts a test with only the baseline window open.
void ResetDesktop() {
    CloseTestWindows();
}

// Ends a test: no script of the command may still be loaded in KWin. KWin
// answers an unload before it drops the script's object, which it does on
// its next turn: the check waits for the list to empty, and a script left
// loaded stays listed past the bound.
void ExpectNoScriptLoaded() {
    EXPECT_TRUE(AwaitValue("no script loaded in KWin", std::vector<std::string>{},
                           [] { return LoadedScripts(gScripting); }));
}

// KWin lists Xwayland windows with its native ones: every match mode finds
// either kind, by its UTF-8 caption, byte for byte.
TEST(Xwayland, EveryMatchModeFindsXwaylandWindowsBesideNativeOnesWithUnicodeCaptions) {
    ResetDesktop();
    OpenNative("Posteingang – Mail");
    OpenX11("Mail – Entwürfe ✉");
    OpenNative("日本語のメール 📬");
    OpenX11("Ωmega Kalender");
    struct Case {
        const char* argument;
        const char* activated;  // "" for none
    };
    const Case cases[] = {
        {"Posteingang*", "Posteingang – Mail"},
        {"Mail – Entwürfe ✉", "Mail – Entwürfe ✉"},
        {"*Entwürfe ✉", "Mail – Entwürfe ✉"},
        {"*Entwürfe*", "Mail – Entwürfe ✉"},
        {"*のメール*", "日本語のメール 📬"},
        {"Ωmega*", "Ωmega Kalender"},
        {"*mega Kal*", "Ωmega Kalender"},
        // No case folding, no normalisation, no partial characters.
        {"ωmega*", ""},
        {"*Entwu\xcc\x88rfe*", ""},
        {"Ωmega Kalender ", ""},
        {"Mail – Entwürfe", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.argument);
        ExpectFound(SearchFor(test.argument), test.activated);
    }
    ExpectNoScriptLoaded();
}

TEST(Xwayland, TopmostOfANativeAndAnXwaylandWindowOfOneCaptionWins) {
    ResetDesktop();
    OpenNative("Twin – one");
    OpenX11("Twin – two");
    // Each of them in turn is activated last, which puts it on top; then
    // the baseline goes above both, and the search must take that one.
    const char* const order[] = {"Twin – one", "Twin – two", "Twin – one", "Twin – two"};
    for (const char* last : order) {
        SCOPED_TRACE(last);
        ExpectFound(SearchFor(last), last);
        ExpectFound(SearchFor("Twin*"), last);
    }
    ExpectNoScriptLoaded();
}

TEST(Xwayland, AMinimisedXwaylandWindowIsFoundAndRestored) {
    ResetDesktop();
    xcb_window_t x11 = OpenX11("Hidden X ☾");
    // ICCCM: a client asks to be iconified with WM_CHANGE_STATE, and the
    // window manager puts it in IconicState.
    SendRootMessage(x11, "WM_CHANGE_STATE", {3});
    ASSERT_TRUE(AwaitValue("the X window in IconicState", 3L,
                           [x11] { return FirstCardinal(x11, "WM_STATE"); }));
    ExpectFound(SearchFor("Hidden X*"), "Hidden X ☾");
    EXPECT_EQ(1, FirstCardinal(x11, "WM_STATE")) << "NormalState";
    ExpectNoScriptLoaded();
}

// KWin shows a line end in a caption as a blank: the text before it
// matches as it is, and a pattern with a line end matches nothing.
TEST(Captions, KWinShowsALineEndInACaptionAsABlank) {
    ResetDesktop();
    OpenNative("first line\nsecond line");
    ExpectFound(SearchFor("first line*"), "first line\nsecond line");
    ExpectFound(SearchFor("first line second line"), "first line\nsecond line");
    ExpectFound(SearchFor("*\n*"), "");
    ExpectNoScriptLoaded();
}

// The files in a directory tree, by path.
void ListTree(const std::string& directory, std::set<std::string>& paths) {
    ProgramRun run = RunProgram({"find", directory, "-mindepth", "1"});
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        paths.insert(line);
    }
}

TEST(Cleanliness, RunsLeaveNoFileBehind) {
    ResetDesktop();
    OpenNative("Left behind?");
    OpenX11("Left behind? (X)");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(nullptr, runtime);
    char homeTemplate[] = "/tmp/kwin-system-home.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(homeTemplate));
    std::string home = homeTemplate;
    std::set<std::string> runtimeBefore;
    ListTree(runtime, runtimeBefore);

    // Every file the runs create anywhere, as the kernel saw it.
    std::string trace = home + ".trace";
    const char* const arguments[] = {"Left behind?", "*(X)", "nothing at all"};
    for (const char* argument : arguments) {
        SCOPED_TRACE(argument);
        ProgramRun run = RunProgram({"strace", "-f", "-qq", "-o", trace, "-e",
                                     "trace=creat,open,openat,mkdir,mkdirat,link,linkat,symlink,"
                                     "symlinkat,rename,renameat,renameat2,mknod,mknodat,bind",
                                     gQuellmar, argument},
                                    // LeakSanitizer cannot run under ptrace.
                                    {"HOME=" + home, "ASAN_OPTIONS=detect_leaks=0"}, 30);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(argument[0] == 'n' ? 1 : 0, run.status);
        std::ifstream calls(trace);
        for (std::string line; std::getline(calls, line);) {
            // A socket bound to an abstract address (sun_path=@..., as
            // libsystemd 257 binds its bus client) or to none makes no
            // file; one bound to a path does.
            bool binds = line.find("bind(") != std::string::npos;
            bool creates = line.find("O_CREAT") != std::string::npos ||
                           std::regex_search(line, std::regex("(mkdir|link|rename|mknod)")) ||
                           (binds && line.find("sun_path=\"") != std::string::npos);
            bool failed = line.find(") = -1") != std::string::npos;
            EXPECT_FALSE(creates && !failed) << line;
        }
        std::remove(trace.c_str());
    }

    std::set<std::string> runtimeAfter;
    ListTree(runtime, runtimeAfter);
    EXPECT_EQ(runtimeBefore, runtimeAfter);
    std::set<std::string> homeAfter;
    ListTree(home, homeAfter);
    EXPECT_EQ(std::set<std::string>{}, homeAfter);
    rmdir(home.c_str());
    ExpectNoScriptLoaded();
}

TEST(Chooser, WithoutTheSessionBusTheSearchFallsThroughToX11) {
    ResetDesktop();
    OpenNative("Native only");
    OpenX11("Xwayland too");
    const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
    ExpectFound(SearchFor("Xwayland too", noBus), "Xwayland too");
    SearchOutcome native = SearchFor("Native only", noBus);
    EXPECT_TRUE(native.run.exited);
    EXPECT_EQ(1, native.run.status);
    EXPECT_EQ("", native.run.out);
    // One line saying that only X11 windows were searched.
    EXPECT_EQ(native.run.err.size() - 1, native.run.err.find('\n')) << native.run.err;
    EXPECT_NE(std::string::npos, native.run.err.find("only X11 windows")) << native.run.err;
    EXPECT_EQ(std::vector<std::string>{}, native.allActivated);
    // Forced, the KWin layer says it is not there.
    ProgramRun forced = RunQuellmar("Native only", {noBus[0], "QUELLMAR_DESKTOP=kwin"});
    EXPECT_EQ(1, forced.status);
    EXPECT_EQ("Quellmar: QUELLMAR_DESKTOP=kwin: that desktop is not running\n", forced.err);
    ExpectNoScriptLoaded();
}

// A peer's thread, which runs until told to stop.
struct PeerThread {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~PeerThread();
};

// Stops the peer's thread and waits for it; also when the test ends, a
// failed assertion included.
void StopPeer(PeerThread& peer) {
    peer.stop = true;
    if (peer.thread.joinable()) {
        peer.thread.join();
    }
}

PeerThread::~PeerThread() {
    StopPeer(*this);
}

TEST(Churn, HundredRunsWhileWindowsComeAndGo) {
    ResetDesktop();
    // Native, so that no activation of theirs goes unseen.
    long steady[2] = {OpenNative("Steady A"), OpenNative("Steady B")};
    // A second client keeps opening and closing windows whose captions
    // match the same patterns as the steady ones would if they were first.
    // KWin gives a new native window the focus as it maps, so one that
    // maps while a run activates a steady window may take the focus at
    // once; the count of such activations tells that case apart.
    WindowHost churn;
    ASSERT_TRUE(StartWindowHost(churn, gHostPath));
    std::atomic<int> churnActivations(0);
    PeerThread churner;
    churner.thread = std::thread([&churn, &churner, &churnActivations] {
        long id = 1;
        while (!churner.stop) {
            std::size_t mark = churn.lines.size();
            if (!OpenHostWindow(churn, id, "Steady churn " + std::to_string(id))) {
                return;
            }
            churnActivations += static_cast<int>(ActivationsSince(churn, mark).size());
            if (id > 3) {
                SendToHost(churn, "close " + std::to_string(id - 3));
            }
            ++id;
        }
    });
    int seen = 0;
    int taken = 0;
    for (int run = 0; run < 100; ++run) {
        long wanted = steady[run % 2];
        SCOPED_TRACE(testing::Message() << "run " << run << ": " << gNativeCaptions[wanted]);
        ASSERT_TRUE(SyncHost(gHost));
        bool alreadyActive = gHost.active == wanted;
        int churnBefore = churnActivations;
        std::size_t mark = gHost.lines.size();
        ProgramRun outcome = RunQuellmar(gNativeCaptions[wanted]);
        ExpectQuiet(outcome);
        EXPECT_EQ(0, outcome.status);
        bool activated = false;
        EXPECT_TRUE(Await("the steady window activated, or a new window given the focus", [&] {
            SyncHost(gHost);
            std::vector<long> activations = ActivationsSince(gHost, mark);
            activated =
                std::find(activations.begin(), activations.end(), wanted) != activations.end();
            return activated || alreadyActive || churnActivations.load() > churnBefore;
        }));
        seen += activated ? 1 : 0;
        taken += !activated && !alreadyActive ? 1 : 0;
        // A window that may close while the command runs.
        ProgramRun racing = RunQuellmar("Steady churn*");
        ExpectQuiet(racing);
        EXPECT_TRUE(racing.status == 0 || racing.status == 1) << racing.status;
    }
    StopPeer(churner);
    StopWindowHost(churn);
    std::printf(
        "steady window seen activated in %d of 100 runs; focus taken by a new window in %d\n", seen,
        taken);
    EXPECT_LT(0, seen);
    ExpectNoScriptLoaded();
}

// How long a set of runs took: the median and the longest, in ms.
std::string DescribeTimes(std::vector<long long> times) {
    if (times.empty()) {
        return "no runs";
    }
    std::sort(times.begin(), times.end());
    return "median " + std::to_string(times[times.size() / 2]) + " ms, longest " +
           std::to_string(times.back()) + " ms";
}

// KWin runs every loaded script that is not running, by itself, when it
// reconfigures: main() has it do so before the tests, and it does not
// again while they run. A script loaded first, while no other is loaded,
// and never run by its client, would tell if it did: no id of the
// command's leads to its path (0), so a start seen then is not the
// command's doing.
const char kSentinel[] = "sentinel";

void LoadSentinel(ScriptingClient& client) {
    ASSERT_EQ(0, LoadClientScript(client, kSentinel));
}

void ExpectSentinelNotStarted(const ScriptingClient& client) {
    EXPECT_EQ(client.started.end(),
              std::find(client.started.begin(), client.started.end(), kSentinel))
        << "KWin ran every loaded script itself";
}

// Another client's scripts, loaded, some run, one unloaded that was not the
// last: the id KWin gives the command's next script leads to a path that
// another script holds. Every run still finds its window, and the other
// client's scripts stay loaded and as started or not as they were.
TEST(Sharing, RunsBesideAnotherClientsScriptsFindTheWindowAndLeaveThemAsTheyWere) {
    ResetDesktop();
    OpenNative("Shared desktop – one");
    OpenX11("Shared desktop – two (X)");
    struct Case {
        const char* name;
        std::vector<std::string> loaded;  // in this order
        std::vector<std::string> run;
        std::vector<std::string> unloaded;
    };
    const Case cases[] = {
        {"a and b run, a unloaded", {"a", "b"}, {"a", "b"}, {"a"}},
        {"a runs, b loaded but not started, a unloaded", {"a", "b"}, {"a"}, {"a"}},
        {"a, b and c run, a and b unloaded", {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b"}},
    };
    std::vector<long long> times;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptingClient client;
        ASSERT_TRUE(OpenScriptingClient(client));
        LoadSentinel(client);
        std::map<std::string, int> ids;
        for (const std::string& name : test.loaded) {
            ids[name] = LoadClientScript(client, name);
            ASSERT_LE(0, ids[name]) << name;
        }
        for (const std::string& name : test.run) {
            EXPECT_TRUE(RunClientScript(client, name, ids[name]));
        }
        for (const std::string& name : test.unloaded) {
            UnloadClientScript(client, name);
        }
        // KWin drops an unloaded script's object on its next turn, after
        // answering the unload: the listing to compare with is the one
        // without them.
        std::size_t others = 1 + test.loaded.size() - test.unloaded.size();
        std::vector<std::string> othersObjects;
        ASSERT_TRUE(Await(
            "the other client's " + std::to_string(others) + " scripts alone loaded",
            [&] {
                othersObjects = LoadedScripts(gScripting);
                return othersObjects.size() == others;
            },
            [&] { return testing::PrintToString(othersObjects); }));
        for (const char* wanted : {"Shared desktop – one", "Shared desktop – two (X)"}) {
            SearchOutcome outcome = SearchFor(wanted);
            ExpectFound(outcome, wanted);
            times.push_back(std::llround(outcome.run.seconds * 1000));
        }
        // The other client's scripts are where they were, and none that was
        // not started has started: KWin answers the client only after
        // sending every call its scripts made before.
        EXPECT_TRUE(AwaitValue("the other client's scripts alone loaded", othersObjects,
                               [] { return LoadedScripts(gScripting); }));
        ASSERT_TRUE(SyncScriptingClient(client));
        ExpectSentinelNotStarted(client);
        for (const std::string& name : test.loaded) {
            bool unloaded =
                std::find(test.unloaded.begin(), test.unloaded.end(), name) != test.unloaded.end();
            bool run = std::find(test.run.begin(), test.run.end(), name) != test.run.end();
            EXPECT_EQ(!unloaded, IsClientScriptLoaded(client, name)) << name;
            EXPECT_EQ(run ? 1 : 0, std::count(client.started.begin(), client.started.end(), name))
                << name;
            // A script left unstarted still starts when its own client runs
            // it: the check above could see a start.
            if (!unloaded && !run) {
                EXPECT_TRUE(RunClientScript(client, name, ids[name]));
            }
        }
        for (const std::string& name : test.loaded) {
            if (std::find(test.unloaded.begin(), test.unloaded.end(), name) ==
                test.unloaded.end()) {
                UnloadClientScript(client, name);
            }
        }
        UnloadClientScript(client, kSentinel);
        CloseScriptingClient(client);
        ExpectNoScriptLoaded();
    }
    std::printf("runs beside another client's scripts: %s\n", DescribeTimes(times).c_str());
}

// Another client loads a script and unloads its previous one every 50 ms,
// which leaves a path taken at the next id again and again, while the
// command runs 40 times, each begun right after the other client loaded or
// right after it unloaded, in turn: every run finds its window, and none of
// the other client's scripts, never run by their client, is ever started.
TEST(Sharing, FortyRunsWhileAnotherClientLoadsAndUnloadsEveryFiftyMilliseconds) {
    ResetDesktop();
    long windows[2] = {OpenNative("Churned – one"), OpenNative("Churned – two")};
    ScriptingClient churn;
    ASSERT_TRUE(OpenScriptingClient(churn));
    LoadSentinel(churn);
    // Every load and every unload of the other client counts a step: odd
    // after a load, even after an unload.
    std::atomic<int> steps(0);
    PeerThread churner;
    churner.thread = std::thread([&churn, &churner, &steps] {
        for (int index = 0; !churner.stop; ++index) {
            auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            LoadClientScript(churn, "churn_" + std::to_string(index));
            steps = 2 * index + 1;
            if (index > 0) {
                UnloadClientScript(churn, "churn_" + std::to_string(index - 1));
            }
            steps = 2 * index + 2;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                next - std::chrono::steady_clock::now());
            PumpScriptingClient(churn, static_cast<int>(std::max<long long>(0, left.count())));
        }
    });
    std::vector<long long> times;
    int found = 0;
    for (int run = 0; run < 40; ++run) {
        long wanted = windows[run % 2];
        SCOPED_TRACE(testing::Message() << "run " << run);
        ASSERT_TRUE(SyncHost(gHost));
        // The other client's next step that ends a load (odd), or an
        // unload (even).
        int awaited = steps + 1;
        if (awaited % 2 != (run % 2 == 0 ? 1 : 0)) {
            ++awaited;
        }
        ASSERT_TRUE(Await(
            std::string(run % 2 == 0 ? "the other client's next load" : "its next unload") +
                ", step " + std::to_string(awaited),
            [&steps, awaited] { return steps.load() >= awaited; },
            [&steps] { return "step " + std::to_string(steps.load()); }));
        std::size_t mark = gHost.lines.size();
        ProgramRun outcome = RunQuellmar(gNativeCaptions[wanted]);
        times.push_back(std::llround(outcome.seconds * 1000));
        ExpectQuiet(outcome);
        EXPECT_EQ(0, outcome.status);
        ::testing::AssertionResult activated =
            Await("window " + std::to_string(wanted) + " activated", [&] {
                SyncHost(gHost);
                std::vector<long> activations = ActivationsSince(gHost, mark);
                return std::find(activations.begin(), activations.end(), wanted) !=
                       activations.end();
            });
        EXPECT_TRUE(activated);
        found += outcome.status == 0 && activated ? 1 : 0;
    }
    StopPeer(churner);
    ASSERT_TRUE(SyncScriptingClient(churn));
    ExpectSentinelNotStarted(churn);
    EXPECT_EQ(std::vector<std::string>{}, churn.started);
    std::vector<std::string> left;
    for (const auto& file : churn.files) {
        left.push_back(file.first);
    }
    for (const std::string& name : left) {
        UnloadClientScript(churn, name);
    }
    std::printf(
        "40 runs beside a client loading and unloading every 50 ms (%d steps): %d found "
        "and activated; %s\n",
        steps.load(), found, DescribeTimes(times).c_str());
    CloseScriptingClient(churn);
    ExpectNoScriptLoaded();
}

TEST(StandInKWin, BothGenerationsRunTheScriptAndBrokenRepliesEndTheRunWithOneLine) {
    // A session bus of its own, where a stand-in owns org.kde.KWin.
    PrivateSessionBus bus;
    ASSERT_TRUE(StartPrivateSessionBus(bus, "kwin-stand-in"));
    const std::string& onBus = bus.variable;

    struct Case {
        const char* mode;
        int status;
        const char* line;  // "" for a quiet run
        bool loaded;       // the stand-in saw the load
        bool ran;
        const char* answer;  // the reply to the script's call, "" for none
    };
    const Case cases[] = {
        {"silent", 1, "KWin ran the window script, which did not call back within 5 s", true, true,
         ""},
        {"load-error", 1,
         "KWin did not load the window script: org.kde.kwin.Error.Disabled: scripting is disabled",
         true, false, ""},
        {"run-error", 1,
         "KWin did not run the window script: org.freedesktop.DBus.Error.AccessDenied: not for you",
         true, true, ""},
        // A working KWin with no windows: the path of each generation runs
        // the script, whichever the stand-in plays.
        {"empty", 1, "", true, true, "answer ''"},
        // A KWin that answers nothing at all, or not the run.
        {"wedged", 1, "KWin did not answer the call to load the window script within 5 s", false,
         false, ""},
        {"run-stalls", 1, "KWin did not answer the call to run the window script within 5 s", true,
         true, ""},
        // The activation was asked for: found, though KWin never says it
        // acted.
        {"one-window", 0, "", true, true, "answer '0'"},
    };
    for (const char* generation : {"5.27", "6"}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(generation) + " " + test.mode);
            WindowHost standIn;
            ASSERT_TRUE(StartWithVariable(standIn, onBus, {gStandInPath, generation, test.mode}));
            ASSERT_TRUE(WaitForHostLine(standIn, "ready", static_cast<int>(kStartBound.count())));
            ProgramRun run =
                RunQuellmar(test.status == 0 ? "Stand-in window" : "anything", {onBus});
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(test.status, run.status);
            EXPECT_EQ("", run.out);
            EXPECT_EQ(test.line[0] == '\0' ? "" : std::string("Quellmar: ") + test.line + "\n",
                      run.err);
            // Whatever KWin does, a run ends within its longest wait, 5.25 s,
            // and a second.
            EXPECT_GT(6.25, run.seconds);
            std::printf("%s %s: %.0f ms\n", generation, test.mode, run.seconds * 1000);
            // The stand-in printed each line before it answered the call,
            // and the run ended after the answer to its unloading, or
            // never reached one that was read: every line is there to read
            // until the stand-in ends.
            TerminateHelper(standIn);
            std::vector<std::string> expected = {"ready"};
            std::smatch load;
            if (test.loaded) {
                ASSERT_LT(1u, standIn.lines.size());
                // KWin could read the script by its path, and it names the
                // caller.
                ASSERT_TRUE(std::regex_match(
                    standIn.lines[1], load,
                    std::regex("loadScript (quellmar-[0-9-]+) [1-9][0-9]* caller")))
                    << standIn.lines[1];
                expected.push_back(standIn.lines[1]);
            }
            if (test.ran) {
                expected.push_back(generation == std::string("6") ? "run /Scripting/Script0"
                                                                  : "run /0");
            }
            if (test.answer[0] != '\0') {
                expected.push_back(test.answer);
            }
            // Every name a load was asked for is unloaded, also after an error.
            if (test.loaded) {
                expected.push_back("unloadScript " + load[1].str());
            }
            EXPECT_EQ(expected, standIn.lines);
        }
    }
    StopPrivateSessionBus(bus);
}

// The check that ends the tests, on a script loaded here and left loaded:
// it must fail while the script is there, on either generation's path.
// Defined last, so that it runs last: KWin 6.7 has been seen to drop a
// script loaded in the first moments after its start.
TEST(Leftovers, AScriptLeftLoadedFailsTheCheckUntilUnloaded) {
    ASSERT_EQ(std::vector<std::string>{}, LoadedScripts(gScripting));
    int file = memfd_create("kwin-system-tests-leftover", MFD_CLOEXEC);
    ASSERT_LE(0, file);
    const char text[] = "// Loaded and never run by the KWin system tests.\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(file, text, sizeof text - 1));
    std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file);
    const std::string name = "kwin-system-tests-leftover";
    ProgramRun load =
        RunProgram({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
                    "org.kde.kwin.Scripting.loadScript", "string:" + path, "string:" + name});
    close(file);
    ASSERT_EQ(0, load.status) << load.err;
    std::smatch id;
    ASSERT_TRUE(std::regex_search(load.out, id, std::regex("int32 ([0-9]+)"))) << load.out;

    std::vector<std::string> loaded = LoadedScripts(gScripting);
    const std::vector<std::string> atKWin5 = {"/" + id[1].str()};
    const std::vector<std::string> atPlasma6 = {"/Scripting/Script" + id[1].str()};
    EXPECT_TRUE(loaded == atKWin5 || loaded == atPlasma6)
        << testing::PrintToString(loaded) << load.out;
    std::printf("a script left loaded is seen at %s\n",
                loaded.empty() ? "no path" : loaded[0].c_str());
    if (!loaded.empty()) {
        EXPECT_NONFATAL_FAILURE(ExpectNoScriptLoaded(), loaded[0]);
    }

    ProgramRun unload =
        RunProgram({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
                    "org.kde.kwin.Scripting.unloadScript", "string:" + name});
    EXPECT_EQ(0, unload.status) << unload.err;
    ExpectNoScriptLoaded();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &gQuellmar, true},
                          {"--host", "PATH", &gHostPath, true},
                          {"--stand-in", "PATH", &gStandInPath, true}})) {
        return 2;
    }
    if (!ConnectFixture()) {
        std::fprintf(stderr, "kwin_system_tests: no X display (run under Xwayland)\n");
        return 2;
    }
    if (!OpenScriptingClient(gScripting)) {
        std::fprintf(stderr, "kwin_system_tests: no session bus\n");
        return 2;
    }
    // Where KWin serves its scripts; and KWin past the reconfigure that
    // follows its start, so that it runs no script of the tests by itself.
    ::testing::AssertionResult ready = FindScriptLayout(gScripting);
    if (ready) {
        ready = AwaitKWinReconfigured(gScripting);
    }
    if (!ready) {
        std::fprintf(stderr, "kwin_system_tests: %s\n", ready.message());
        return 2;
    }
    if (!StartWindowHost(gHost, gHostPath)) {
        std::fprintf(stderr, "kwin_system_tests: cannot start %s\n", gHostPath.c_str());
        return 2;
    }
    gNextId = kBaselineId;
    OpenNative(kBaselineCaption);
    int status = RUN_ALL_TESTS();
    StopWindowHost(gHost);
    CloseScriptingClient(gScripting);
    return status;
}
