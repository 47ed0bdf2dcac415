// System tests of the Quellmar binary on a private headless KWin, with
// native Wayland windows (the wayland_window_host client, driven over
// pipes) and Xwayland windows (the X11 fixture). What the binary did is read
// back from the desktop: the activated state KWin gives a native window,
// _NET_ACTIVE_WINDOW for an X window, and the scripts KWin has loaded.
//
//   kwin_system_tests --quellmar PATH --host PATH [GoogleTest flags]
//
// Run under scripts/with-wayland-desktop --compositor kwin --xwayland.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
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

#include "test_options.h"
#include "window_host_driver.h"
#include "x11_fixture.h"

extern char** environ;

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

// Reads a line helper's output for `milliseconds`.
void ReadFor(WindowHost& host, int milliseconds) {
    WaitForHostLine(host, "\n", milliseconds);
}

// Starts a helper program with `variable` ("NAME=value") added to its
// environment.
bool StartWithVariable(WindowHost& host, const std::string& variable,
                       const std::vector<std::string>& argv) {
    std::vector<std::string> arguments = {variable};
    arguments.insert(arguments.end(), argv.begin(), argv.end());
    return StartWindowHost(host, "/usr/bin/env", arguments);
}

// Stops a helper that does not end with its input.
void TerminateHelper(WindowHost& host) {
    if (host.pid > 0) {
        kill(host.pid, SIGTERM);
    }
    StopWindowHost(host);
}

WindowHost gHost;
long gNextId = 1;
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
    return RunProgram({gQuellmar, argument}, environment, 30);
}

void ExpectQuiet(const ProgramRun& run) {
    EXPECT_TRUE(run.exited) << "ended by signal or timeout: " << run.status;
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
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
    ASSERT_TRUE(SyncHost(gHost));
    if (gHost.active != kBaselineId) {
        ProgramRun run = RunQuellmar(kBaselineCaption);
        ExpectQuiet(run);
        ASSERT_EQ(0, run.status);
        ASSERT_TRUE(WaitForHostActivation(gHost, kBaselineId, 5000));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!NoX11WindowActive() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(NoX11WindowActive()) << "an X window stays active beside the native baseline";
}

// What a search did: its run, and the caption of the window that became
// active ("" when none did).
struct SearchOutcome {
    ProgramRun run;
    std::string activated;
    // Every window activated during and after the run.
    std::vector<std::string> allActivated;
};

// Activates the baseline, runs the command with `argument` and reports
// which window became active. A run that found nothing is given time to
// do anything it should not.
SearchOutcome SearchFor(const std::string& argument,
                        const std::vector<std::string>& environment = {}) {
    SearchOutcome outcome;
    ActivateBaseline();
    SyncHost(gHost);
    std::size_t mark = gHost.lines.size();
    xcb_window_t x11Before = ActiveWindow();
    outcome.run = RunQuellmar(argument, environment);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(outcome.run.status == 0 ? 3000 : 300);
    while (std::chrono::steady_clock::now() < deadline) {
        SyncHost(gHost);
        xcb_window_t x11Now = ActiveWindow();
        if (x11Now != x11Before && x11Now != XCB_WINDOW_NONE && gX11Captions.count(x11Now)) {
            outcome.allActivated.push_back(gX11Captions[x11Now]);
            x11Before = x11Now;
        }
        for (long id : ActivationsSince(gHost, mark)) {
            outcome.allActivated.push_back(gNativeCaptions.count(id) ? gNativeCaptions[id]
                                                                     : "(unknown)");
        }
        mark = gHost.lines.size();
        if (outcome.run.status == 0 && !outcome.allActivated.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!outcome.allActivated.empty()) {
        outcome.activated = outcome.allActivated.back();
    }
    return outcome;
}

// A quiet run that activated the window captioned `expected` and no other
// (status 0), or, for "", found and activated nothing (status 1).
void ExpectFound(const SearchOutcome& outcome, const std::string& expected) {
    ExpectQuiet(outcome.run);
    EXPECT_EQ(expected.empty() ? 1 : 0, outcome.run.status);
    std::vector<std::string> wanted;
    if (!expected.empty()) {
        wanted.push_back(expected);
    }
    EXPECT_EQ(wanted, outcome.allActivated);
}

// The object paths of the children of `parent` in KWin whose names match
// `name`.
void ListChildren(const std::string& parent, const std::string& name,
                  std::vector<std::string>& paths) {
    ProgramRun run = RunProgram({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin",
                                 parent, "org.freedesktop.DBus.Introspectable.Introspect"});
    EXPECT_EQ(0, run.status) << run.err;
    std::regex node("<node name=\"(" + name + ")\"/>");
    for (std::sregex_iterator match(run.out.begin(), run.out.end(), node), end; match != end;
         ++match) {
        paths.push_back((parent == "/" ? "/" : parent + "/") + (*match)[1].str());
    }
}

// The scripts KWin holds loaded, by object path: /<id> on KWin 5.27,
// /Scripting/Script<id> on Plasma 6.
std::vector<std::string> LoadedScripts() {
    std::vector<std::string> scripts;
    ListChildren("/", "[0-9]+", scripts);
    ListChildren("/Scripting", "Script[0-9]+", scripts);
    return scripts;
}

// Starts a test with only the baseline window open.
void ResetDesktop() {
    CloseTestWindows();
}

// Ends a test: no script of the command may still be loaded in KWin.
void ExpectNoScriptLoaded() {
    EXPECT_EQ(std::vector<std::string>{}, LoadedScripts());
}

TEST(MatchModes, EveryMatchModeFindsNativeAndXwaylandWindowsWithUnicodeCaptions) {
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
        {"Posteingang – Mail", "Posteingang – Mail"},
        {"Posteingang*", "Posteingang – Mail"},
        {"*– Mail", "Posteingang – Mail"},
        {"Mail – Entwürfe ✉", "Mail – Entwürfe ✉"},
        {"*Entwürfe ✉", "Mail – Entwürfe ✉"},
        {"*Entwürfe*", "Mail – Entwürfe ✉"},
        {"日本語*", "日本語のメール 📬"},
        {"*のメール*", "日本語のメール 📬"},
        {"*📬", "日本語のメール 📬"},
        {"Ωmega*", "Ωmega Kalender"},
        {"*mega Kal*", "Ωmega Kalender"},
        // Byte for byte: no case folding, no normalisation, no partial
        // characters.
        {"ωmega*", ""},
        {"posteingang*", ""},
        {"*Entwu\xcc\x88rfe*", ""},
        {"日本語", ""},
        {"Ωmega Kalender ", ""},
        // Part of a character's bytes is matched as bytes.
        {"*\xf0\x9f*", "日本語のメール 📬"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.argument);
        ExpectFound(SearchFor(test.argument), test.activated);
    }
    ExpectNoScriptLoaded();
}

TEST(Stacking, TopmostOfTwoMatchingWindowsWinsNativeOrXwayland) {
    ResetDesktop();
    long first = OpenNative("Twin – one");
    xcb_window_t second = OpenX11("Twin – two");
    (void)first;
    (void)second;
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

TEST(MatchModes, AnEmptyPatternTakesTheTopmostWindow) {
    ResetDesktop();
    OpenNative("Topmost candidate");
    ExpectFound(SearchFor("Topmost candidate"), "Topmost candidate");
    // The baseline is on top now: the search of "" or "*" takes it, which
    // activates nothing new.
    ActivateBaseline();
    for (const char* argument : {"", "*", "**"}) {
        SCOPED_TRACE(argument);
        ProgramRun run = RunQuellmar(argument);
        ExpectQuiet(run);
        EXPECT_EQ(0, run.status);
        ASSERT_TRUE(SyncHost(gHost));
        EXPECT_EQ(kBaselineId, gHost.active);
    }
    ExpectNoScriptLoaded();
}

TEST(Minimised, MinimisedWindowsAreFoundAndRestored) {
    ResetDesktop();
    long native = OpenNative("Hidden native ☾");
    xcb_window_t x11 = OpenX11("Hidden X ☾");
    SendToHost(gHost, "minimize " + std::to_string(native));
    // ICCCM: a client asks to be iconified with WM_CHANGE_STATE.
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = x11;
    event.type = FixtureAtom("WM_CHANGE_STATE");
    event.data.data32[0] = 3;
    xcb_send_event(FixtureConnection(), 0, FixtureRoot(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(FixtureConnection());
    ASSERT_TRUE(SyncHost(gHost));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ExpectFound(SearchFor("Hidden native*"), "Hidden native ☾");
    ExpectFound(SearchFor("Hidden X*"), "Hidden X ☾");
    ExpectNoScriptLoaded();
}

TEST(Hostile, CaptionsAndPatternsShapedLikeScriptCodeAreOnlyText) {
    ResetDesktop();
    const char* const captions[] = {
        "\"); workspace.activeClient = null; (\"",
        "'); print('x'); //",
        "${caller} `${1 + 1}`",
        "back\\slash \\n \\\" \\u0041",
        "*/ } callDBus(\"org.kde.KWin\", \"/\", \"x\", \"y\"); /*",
        "</script><!--",
    };
    for (const char* caption : captions) {
        OpenNative(caption);
    }
    for (const char* caption : captions) {
        SCOPED_TRACE(caption);
        ExpectFound(SearchFor(caption), caption);
    }
    // Patterns shaped like code match nothing here and must do nothing.
    const char* const patterns[] = {
        "\"); workspace.activeClient = workspace.clientList()[0]; (\"",
        "\\",
        "\"",
        "'",
        "${caller}",
        "*\"); print(*",
        "\n",
        "*\n*",
        "*\\u0042*",
        "\"\n});\nworkspace.activeClient = workspace.clientList()[0];\n({\"",
    };
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        ExpectFound(SearchFor(pattern), "");
    }
    // KWin shows a line end in a caption as a blank; the text before it
    // matches as it is.
    OpenNative("first line\nsecond line");
    ExpectFound(SearchFor("first line*"), "first line\nsecond line");
    ExpectNoScriptLoaded();
}

TEST(NoMatch, NoMatchIsStatusOneAndSilent) {
    ResetDesktop();
    OpenNative("Calendar");
    OpenX11("Calendar (X)");
    for (const char* argument : {"Calendar!", "calendar", "*Mail*", "Cal", "*(X) "}) {
        SCOPED_TRACE(argument);
        ExpectFound(SearchFor(argument), "");
    }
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
    std::atomic<bool> stop(false);
    std::atomic<int> churnActivations(0);
    std::thread churner([&churn, &stop, &churnActivations] {
        long id = 1;
        while (!stop) {
            std::size_t mark = churn.lines.size();
            SendToHost(churn, "open " + std::to_string(id) + " Steady churn " + std::to_string(id));
            ReadFor(churn, 20);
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
        ProgramRun outcome = RunQuellmar(gNativeCaptions[wanted]);
        ExpectQuiet(outcome);
        EXPECT_EQ(0, outcome.status);
        std::size_t mark = gHost.lines.size();
        WaitForHostActivation(gHost, wanted, 1000);
        std::vector<long> activations = ActivationsSince(gHost, mark);
        bool activated =
            std::find(activations.begin(), activations.end(), wanted) != activations.end();
        seen += activated ? 1 : 0;
        if (!activated && !alreadyActive) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_LT(churnBefore, churnActivations.load())
                << "neither activated nor overtaken by a new window";
            ++taken;
        }
        // A window that may close while the command runs.
        ProgramRun racing = RunQuellmar("Steady churn*");
        ExpectQuiet(racing);
        EXPECT_TRUE(racing.status == 0 || racing.status == 1) << racing.status;
    }
    stop = true;
    churner.join();
    StopWindowHost(churn);
    std::printf(
        "steady window seen activated in %d of 100 runs; focus taken by a new window in %d\n", seen,
        taken);
    EXPECT_LT(0, seen);
    ExpectNoScriptLoaded();
}

// Another scripting client of KWin, on a bus connection of its own: it
// loads, runs and unloads scripts of its own, and each of its scripts, once
// run, says so by calling the client's object
// /org/quellmar/test/started/<script name>.
struct OtherClient {
    sd_bus* bus = nullptr;
    sd_bus_slot* object = nullptr;
    // Each script's text, in a memfd of this process, by script name.
    std::map<std::string, int> files;
    // The scripts that said they were started, in that order.
    std::vector<std::string> started;
};

const char kStartedPrefix[] = "/org/quellmar/test/started/";

int TakeStarted(sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
    auto& client = *static_cast<OtherClient*>(data);
    if (sd_bus_message_is_method_call(message, "org.quellmar.test.Client", "Started") <= 0) {
        return 0;
    }
    std::string path = sd_bus_message_get_path(message);
    client.started.push_back(path.substr(sizeof kStartedPrefix - 1));
    return sd_bus_reply_method_return(message, "");
}

bool OpenOtherClient(OtherClient& client) {
    return sd_bus_open_user(&client.bus) >= 0 &&
           sd_bus_add_fallback(client.bus, &client.object, "/org/quellmar/test/started",
                               TakeStarted, &client) >= 0;
}

// Takes the calls of the client's scripts that came in for `milliseconds`.
void PumpOtherClient(OtherClient& client, int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int result = sd_bus_process(client.bus, nullptr);
        if (result > 0) {
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (result < 0 || left.count() <= 0) {
            return;
        }
        sd_bus_wait(client.bus, static_cast<std::uint64_t>(left.count()));
    }
}

// Calls org.kde.kwin.Scripting.METHOD with one or two strings; the reply,
// or nullptr when the call failed.
sd_bus_message* CallScripting(OtherClient& client, const char* method, const std::string& first,
                              const std::string& second = "") {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = {};
    int result =
        second.empty()
            ? sd_bus_call_method(client.bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                 method, &error, &reply, "s", first.c_str())
            : sd_bus_call_method(client.bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                 method, &error, &reply, "ss", first.c_str(), second.c_str());
    EXPECT_LE(0, result) << method << " " << first << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    return result >= 0 ? reply : nullptr;
}

// Loads the client's script `name` (letters, digits and _) and returns the
// id KWin gave it, -1 on failure.
int LoadOtherScript(OtherClient& client, const std::string& name) {
    const char* uniqueName = "";
    sd_bus_get_unique_name(client.bus, &uniqueName);
    std::string text = std::string("callDBus(\"") + uniqueName + "\", \"" + kStartedPrefix + name +
                       "\", \"org.quellmar.test.Client\", \"Started\");\n";
    int file = memfd_create(name.c_str(), MFD_CLOEXEC);
    EXPECT_LE(0, file);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(file, text.data(), text.size()));
    client.files[name] = file;
    std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file);
    sd_bus_message* reply = CallScripting(client, "loadScript", path, name);
    std::int32_t id = -1;
    if (reply != nullptr) {
        sd_bus_message_read(reply, "i", &id);
    }
    sd_bus_message_unref(reply);
    return id;
}

void UnloadOtherScript(OtherClient& client, const std::string& name) {
    sd_bus_message_unref(CallScripting(client, "unloadScript", name));
    auto file = client.files.find(name);
    if (file != client.files.end()) {
        close(file->second);
        client.files.erase(file);
    }
}

bool IsScriptLoaded(OtherClient& client, const std::string& name) {
    sd_bus_message* reply = CallScripting(client, "isScriptLoaded", name);
    int loaded = 0;
    if (reply != nullptr) {
        sd_bus_message_read(reply, "b", &loaded);
    }
    sd_bus_message_unref(reply);
    return loaded != 0;
}

// The start of the object path of a script, by KWin's generation:
// "/Scripting/Script" on Plasma 6, "/" on KWin 5. Found by loading a probe
// script while no other script is loaded.
std::string gScriptPathPrefix;

void FindScriptLayout(OtherClient& client) {
    if (!gScriptPathPrefix.empty()) {
        return;
    }
    ASSERT_EQ(std::vector<std::string>{}, LoadedScripts());
    ASSERT_EQ(0, LoadOtherScript(client, "layout_probe"));
    std::vector<std::string> loaded = LoadedScripts();
    UnloadOtherScript(client, "layout_probe");
    ASSERT_EQ(1u, loaded.size());
    gScriptPathPrefix = loaded[0].substr(0, loaded[0].size() - 1);
}

std::string ScriptObjectPath(int id) {
    return gScriptPathPrefix + std::to_string(id);
}

// Runs the client's script of id `id` and waits for it to say so.
void RunOtherScript(OtherClient& client, const std::string& name, int id) {
    std::string path = ScriptObjectPath(id);
    sd_bus_error error = {};
    EXPECT_LE(0, sd_bus_call_method(client.bus, "org.kde.KWin", path.c_str(), "org.kde.kwin.Script",
                                    "run", &error, nullptr, ""))
        << path << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    for (int tries = 0; tries < 100 && std::find(client.started.begin(), client.started.end(),
                                                 name) == client.started.end();
         ++tries) {
        PumpOtherClient(client, 20);
    }
    EXPECT_NE(client.started.end(), std::find(client.started.begin(), client.started.end(), name))
        << name << " did not start";
}

void CloseOtherClient(OtherClient& client) {
    for (const auto& file : client.files) {
        close(file.second);
    }
    client.files.clear();
    client.object = sd_bus_slot_unref(client.object);
    client.bus = sd_bus_flush_close_unref(client.bus);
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

// KWin 6.7 has been seen to run every loaded script that was not running,
// by itself, in the first moments after its start. A script loaded first,
// while no other is loaded, and never run by its client, tells when it
// did: no id of the command's leads to its path (0), so a start seen then
// is not the command's doing.
const char kSentinel[] = "sentinel";

void LoadSentinel(OtherClient& client) {
    ASSERT_EQ(0, LoadOtherScript(client, kSentinel));
}

bool KWinRanScriptsItself(const OtherClient& client) {
    return std::find(client.started.begin(), client.started.end(), kSentinel) !=
           client.started.end();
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
        bool checked = false;
        for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
            OtherClient client;
            ASSERT_TRUE(OpenOtherClient(client));
            FindScriptLayout(client);
            LoadSentinel(client);
            std::map<std::string, int> ids;
            for (const std::string& name : test.loaded) {
                ids[name] = LoadOtherScript(client, name);
                ASSERT_LE(0, ids[name]) << name;
            }
            for (const std::string& name : test.run) {
                RunOtherScript(client, name, ids[name]);
            }
            for (const std::string& name : test.unloaded) {
                UnloadOtherScript(client, name);
            }
            std::vector<std::string> othersObjects = LoadedScripts();
            for (const char* wanted : {"Shared desktop – one", "Shared desktop – two (X)"}) {
                SearchOutcome outcome = SearchFor(wanted);
                ExpectFound(outcome, wanted);
                times.push_back(std::llround(outcome.run.seconds * 1000));
            }
            // The other client's scripts are where they were, and none that
            // was not started has started.
            EXPECT_EQ(othersObjects, LoadedScripts());
            PumpOtherClient(client, 200);
            checked = !KWinRanScriptsItself(client);
            if (!checked) {
                std::printf("KWin ran the loaded scripts itself meanwhile; once more\n");
            }
            for (const std::string& name : test.loaded) {
                bool unloaded = std::find(test.unloaded.begin(), test.unloaded.end(), name) !=
                                test.unloaded.end();
                bool run = std::find(test.run.begin(), test.run.end(), name) != test.run.end();
                EXPECT_EQ(!unloaded, IsScriptLoaded(client, name)) << name;
                if (checked) {
                    EXPECT_EQ(run ? 1 : 0,
                              std::count(client.started.begin(), client.started.end(), name))
                        << name;
                }
                // A script left unstarted still starts when its own client
                // runs it: the check above could see a start.
                if (checked && !unloaded && !run) {
                    RunOtherScript(client, name, ids[name]);
                }
            }
            for (const std::string& name : test.loaded) {
                if (std::find(test.unloaded.begin(), test.unloaded.end(), name) ==
                    test.unloaded.end()) {
                    UnloadOtherScript(client, name);
                }
            }
            UnloadOtherScript(client, kSentinel);
            CloseOtherClient(client);
            ExpectNoScriptLoaded();
        }
        EXPECT_TRUE(checked) << "KWin ran every loaded script itself at each attempt";
    }
    std::printf("runs beside another client's scripts: %s\n", DescribeTimes(times).c_str());
}

// Another client loads a script and unloads its previous one every 50 ms,
// which leaves a path taken at the next id again and again, while the
// command runs 40 times: every run finds its window, and none of the other
// client's scripts, never run by their client, is ever started.
TEST(Sharing, FortyRunsWhileAnotherClientLoadsAndUnloadsEveryFiftyMilliseconds) {
    ResetDesktop();
    long windows[2] = {OpenNative("Churned – one"), OpenNative("Churned – two")};
    bool checked = false;
    for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
        OtherClient churn;
        ASSERT_TRUE(OpenOtherClient(churn));
        LoadSentinel(churn);
        std::atomic<bool> stop(false);
        std::atomic<int> cycles(0);
        std::thread churner([&churn, &stop, &cycles] {
            for (int index = 0; !stop; ++index) {
                auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                LoadOtherScript(churn, "churn_" + std::to_string(index));
                if (index > 0) {
                    UnloadOtherScript(churn, "churn_" + std::to_string(index - 1));
                }
                ++cycles;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    next - std::chrono::steady_clock::now());
                PumpOtherClient(churn, static_cast<int>(std::max<long long>(0, left.count())));
            }
        });
        std::vector<long long> times;
        int found = 0;
        for (int run = 0; run < 40; ++run) {
            long wanted = windows[run % 2];
            SCOPED_TRACE(testing::Message() << "run " << run);
            // Runs start at varied points of the other client's cycle.
            std::this_thread::sleep_for(std::chrono::milliseconds(run % 5 * 11));
            ASSERT_TRUE(SyncHost(gHost));
            std::size_t mark = gHost.lines.size();
            ProgramRun outcome = RunQuellmar(gNativeCaptions[wanted]);
            times.push_back(std::llround(outcome.seconds * 1000));
            ExpectQuiet(outcome);
            EXPECT_EQ(0, outcome.status);
            WaitForHostActivation(gHost, wanted, 2000);
            std::vector<long> activations = ActivationsSince(gHost, mark);
            bool activated =
                std::find(activations.begin(), activations.end(), wanted) != activations.end();
            EXPECT_TRUE(activated);
            found += outcome.status == 0 && activated ? 1 : 0;
        }
        stop = true;
        churner.join();
        PumpOtherClient(churn, 200);
        checked = !KWinRanScriptsItself(churn);
        if (checked) {
            EXPECT_EQ(std::vector<std::string>{}, churn.started);
        }
        std::vector<std::string> left;
        for (const auto& file : churn.files) {
            left.push_back(file.first);
        }
        for (const std::string& name : left) {
            UnloadOtherScript(churn, name);
        }
        CloseOtherClient(churn);
        std::printf(
            "40 runs beside a client loading and unloading every 50 ms (%d cycles): %d found "
            "and activated; %s%s\n",
            cycles.load(), found, DescribeTimes(times).c_str(),
            checked ? "" : "; KWin ran the loaded scripts itself meanwhile, once more");
        ExpectNoScriptLoaded();
    }
    EXPECT_TRUE(checked) << "KWin ran every loaded script itself at each attempt";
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
        {"silent", 1, "KWin ran the window script, which did not call back within 2 s", true, true,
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
        {"wedged", 1, "KWin did not answer the call to load the window script within 2 s", false,
         false, ""},
        {"run-stalls", 1, "KWin did not answer the call to run the window script within 2 s", true,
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
            ASSERT_TRUE(WaitForHostLine(standIn, "ready", 5000));
            ProgramRun run =
                RunQuellmar(test.status == 0 ? "Stand-in window" : "anything", {onBus});
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(test.status, run.status);
            EXPECT_EQ("", run.out);
            EXPECT_EQ(test.line[0] == '\0' ? "" : std::string("Quellmar: ") + test.line + "\n",
                      run.err);
            // Whatever KWin does, a run ends within its longest wait, 2.25 s,
            // and a second.
            EXPECT_GT(3.25, run.seconds);
            std::printf("%s %s: %.0f ms\n", generation, test.mode, run.seconds * 1000);
            ReadFor(standIn, 200);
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
            TerminateHelper(standIn);
        }
    }
    StopPrivateSessionBus(bus);
}

// The check that ends the tests, on a script loaded here and left loaded:
// it must fail while the script is there, on either generation's path.
// Defined last, so that it runs last: KWin 6.7 has been seen to drop a
// script loaded in the first moments after its start.
TEST(Leftovers, AScriptLeftLoadedFailsTheCheckUntilUnloaded) {
    ASSERT_EQ(std::vector<std::string>{}, LoadedScripts());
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

    std::vector<std::string> loaded = LoadedScripts();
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
    if (!StartWindowHost(gHost, gHostPath)) {
        std::fprintf(stderr, "kwin_system_tests: cannot start %s\n", gHostPath.c_str());
        return 2;
    }
    gNextId = kBaselineId;
    OpenNative(kBaselineCaption);
    int status = RUN_ALL_TESTS();
    StopWindowHost(gHost);
    return status;
}
