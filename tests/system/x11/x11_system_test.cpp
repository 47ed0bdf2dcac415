// System tests of the Quellmar binary on a real X server, with or without a
// window manager (the script that starts the desktop chooses). The binary
// is run with an exact argument vector; what it did is read back from the
// server: the active window or input focus, the stacking order, and the
// activation requests sent to the root window.
//
//   x11_system_tests --quellmar PATH [--valgrind PATH] [--login-namespace PATH]
//                    [GoogleTest flags]
//
// --login-namespace names the script that runs a command in mount and pid
// namespaces of their own with an empty /run/user, where no desktop
// session is there to be found: the runs that must find no desktop run
// there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Quellmar.h"
#include "await.h"
#include "desktop_layer.h"
#include "test_options.h"
#include "usage_text.h"
#include "x11_fixture.h"
#include "x11_relay.h"

namespace {

std::string gQuellmar;
std::string gValgrind;
std::string gLoginNamespace;

// The caption of the window that stays active between runs; no pattern of
// these tests matches it.
const char kBaselineCaption[] = "(fixture baseline)";

xcb_window_t gBaseline = XCB_WINDOW_NONE;

// Starts a test on a desktop holding only the baseline window, active.
void ResetDesktop() {
    ASSERT_TRUE(ConnectFixture()) << "no X display";
    DestroyFixtureWindows();
    gBaseline = CreateCaptionedWindow(kBaselineCaption);
    ASSERT_TRUE(ActivateWindow(gBaseline));
}

ProgramRun RunQuellmarBinary(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {gQuellmar};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, environment);
}

// What a search run did: its outcome and the window it brought forward.
struct SearchOutcome {
    ProgramRun run;
    xcb_window_t activated = XCB_WINDOW_NONE;
};

// Makes the baseline active, runs the command with `argument` and reports
// the window that became active (or got the focus).
SearchOutcome SearchFor(const std::string& argument) {
    SearchOutcome outcome;
    if (!ActivateWindow(gBaseline)) {
        ADD_FAILURE() << "the baseline window could not be activated";
    }
    outcome.run = RunQuellmarBinary({argument});
    if (outcome.run.exited && outcome.run.status == 0) {
        xcb_window_t active = WaitForActiveWindowChange(gBaseline);
        outcome.activated = active == gBaseline ? xcb_window_t{XCB_WINDOW_NONE} : active;
    }
    return outcome;
}

// The window a search asked to bring forward, for windows that cannot take
// the focus: the one named in its activation request under a window
// manager, the one raised to the top without.
xcb_window_t RequestedWindow(const ProgramRun& run) {
    if (!run.exited || run.status != 0) {
        return XCB_WINDOW_NONE;
    }
    if (WindowManagerRunning()) {
        std::vector<xcb_window_t> requests = TakeActivationRequests();
        return requests.size() == 1 ? requests[0] : xcb_window_t{XCB_WINDOW_NONE};
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
        FixtureConnection(), xcb_query_tree(FixtureConnection(), FixtureRoot()), nullptr);
    xcb_window_t top = XCB_WINDOW_NONE;
    if (tree != nullptr && xcb_query_tree_children_length(tree) > 0) {
        top = xcb_query_tree_children(tree)[xcb_query_tree_children_length(tree) - 1];
    }
    std::free(tree);
    return top;
}

// Runs the command with `argument` and reports the window it asked to bring
// forward, whether or not that window could take the focus.
SearchOutcome RequestFor(const std::string& argument) {
    SearchOutcome outcome;
    TakeActivationRequests();
    outcome.run = RunQuellmarBinary({argument});
    outcome.activated = RequestedWindow(outcome.run);
    return outcome;
}

void ExpectQuiet(const ProgramRun& run) {
    EXPECT_TRUE(run.exited) << "ended by signal or timeout: " << run.status;
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
}

// A quiet run that found `expected` (status 0) and activated it, or, for
// XCB_WINDOW_NONE, found nothing (status 1) and activated nothing.
void ExpectFound(const SearchOutcome& outcome, xcb_window_t expected) {
    ExpectQuiet(outcome.run);
    EXPECT_EQ(expected == XCB_WINDOW_NONE ? 1 : 0, outcome.run.status);
    EXPECT_EQ(expected, outcome.activated);
}

// A display number with no server behind it.
std::string UnusedDisplay() {
    for (int number = 4242;; ++number) {
        struct stat info;
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (stat(socket.c_str(), &info) != 0) {
            return ":" + std::to_string(number);
        }
    }
}

TEST(Usage, WrongArgumentCountPrintsTheTextAndNeedsNoDisplay) {
    struct Case {
        std::vector<std::string> arguments;
        bool withDisplay;
    };
    const Case cases[] = {
        {{}, true},  {{"Inbox", "Mail"}, true}, {{"", ""}, true},
        {{}, false}, {{"a", "b", "c"}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message()
                     << test.arguments.size() << " arguments, display " << test.withDisplay);
        ProgramRun run = RunQuellmarBinary(
            test.arguments,
            test.withDisplay ? std::vector<std::string>{} : std::vector<std::string>{"DISPLAY"});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(std::string(kUsageText), run.out);
        EXPECT_EQ(304u, run.out.size());
        EXPECT_EQ("", run.err);
    }
}

// Without DISPLAY, the command looks for a desktop session of its user,
// and would find this test's own through its processes: the runs without
// one run where there is none (a login namespace of their own).
TEST(NoDisplay, OneLineOnStandardErrorNamesTheDisplay) {
    std::string unused = UnusedDisplay();
    struct Case {
        std::string environment;
        std::string named;
        bool alone;  // in a namespace where no session is there
    };
    const Case cases[] = {
        {"DISPLAY", "DISPLAY", true},
        {"DISPLAY=", "DISPLAY", true},
        {"DISPLAY=" + unused, unused, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.environment);
        std::vector<std::string> argv = {gQuellmar, "*Mail"};
        if (test.alone) {
            argv.insert(argv.begin(), {gLoginNamespace, "--"});
        }
        ProgramRun run = RunProgram(argv, {test.environment});
        if (test.alone && (gLoginNamespace.empty() || (run.exited && run.status == 77))) {
            std::printf("skipped without a login namespace: %s\n", test.environment.c_str());
            continue;
        }
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(test.named)) << run.err;
        // A display that is not there is no server to wait for.
        EXPECT_LT(run.seconds, 2.5) << run.err;
    }
}

TEST(NeverMapped, HiddenWindowsAreFoundInStackingOrder) {
    ResetDesktop();
    xcb_window_t shown = CreateCaptionedWindow("Ledger");
    // Created last, so it lies above every window so far.
    xcb_window_t hidden = CreateTopLevelWindow();
    SetUtf8Caption(hidden, "Ledger");
    xcb_window_t hiddenOnly = CreateTopLevelWindow();
    SetLatin1Caption(hiddenOnly, "Hidden ledger");
    ASSERT_LT(StackingRank(hidden), StackingRank(shown));

    SearchOutcome outcome = RequestFor("Ledger");
    ExpectFound(outcome, hidden);

    outcome = RequestFor("*ledger");
    ExpectFound(outcome, hiddenOnly);
}

TEST(Captions, PropertiesAreReadAsTheDesktopMeansThem) {
    struct Case {
        const char* name;
        const char* netWmName;  // UTF8_STRING, or null for unset
        const char* wmName;     // STRING (Latin-1), or null for unset
        std::string argument;
        bool matches;
    };
    const Case cases[] = {
        {"_NET_WM_NAME wins", "Modern title", "Legacy title", "Modern title", true},
        {"WM_NAME ignored beside _NET_WM_NAME", "Modern title", "Legacy title", "Legacy title",
         false},
        {"Latin-1 WM_NAME in UTF-8", nullptr, "Caf\xe9 M\xfcller", "Caf\xc3\xa9 M\xc3\xbcller",
         true},
        {"Latin-1 WM_NAME prefix", nullptr, "Caf\xe9 M\xfcller", "Caf\xc3\xa9*", true},
        {"Latin-1 bytes do not match", nullptr, "Caf\xe9 M\xfcller", "Caf\xe9 M\xfcller", false},
        {"bytes compare as bytes", "\xff\xfe raw", nullptr, "\xff\xfe raw", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ResetDesktop();
        xcb_window_t window = CreateTopLevelWindow();
        if (test.netWmName != nullptr) {
            SetUtf8Caption(window, test.netWmName);
        }
        if (test.wmName != nullptr) {
            SetLatin1Caption(window, test.wmName);
        }
        MapTopLevelWindow(window);
        SearchOutcome outcome = SearchFor(test.argument);
        ExpectQuiet(outcome.run);
        EXPECT_EQ(test.matches ? 0 : 1, outcome.run.status);
        if (test.matches) {
            EXPECT_EQ(window, outcome.activated);
        }
    }
}

TEST(Captions, WmNameOfOtherTextTypesIsReadAsBytes) {
    ResetDesktop();
    xcb_window_t window = CreateTopLevelWindow();
    SetWindowProperty(window, "WM_NAME", "UTF8_STRING", 8, "Gr\xc3\xbc\xc3\x9f\x65");
    MapTopLevelWindow(window);
    SearchOutcome outcome = SearchFor("Gr\xc3\xbc\xc3\x9f\x65");
    ExpectFound(outcome, window);
}

TEST(Captions, VeryLongCaptionsAreReadWhole) {
    ResetDesktop();
    // The longest single argument Linux passes to a program is 128 KiB with
    // its terminator; a caption of that length, and a decoy that differs
    // only in its last byte, lying above it.
    std::string caption(128 * 1024 - 1, 'x');
    caption.back() = 'y';
    std::string decoyCaption(caption);
    decoyCaption.back() = 'z';
    xcb_window_t window = CreateCaptionedWindow(caption);
    xcb_window_t decoy = CreateCaptionedWindow(decoyCaption);
    std::string head(1000, 'x');
    std::string nearMiss(caption);
    nearMiss[1000] = 'w';
    struct Case {
        std::string argument;
        xcb_window_t expected;
    };
    const Case cases[] = {
        {caption, window},   {decoyCaption, decoy},       {"*xxy", window},
        {head + "*", decoy}, {"*" + head + "y*", window}, {nearMiss, XCB_WINDOW_NONE},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.argument.size());
        ASSERT_TRUE(StackTopmostFirst({decoy, window}));
        SearchOutcome outcome = SearchFor(test.argument);
        ExpectFound(outcome, test.expected);
    }
}

// The argument list is handed over untouched: a 1 MiB argument, beyond what
// the kernel lets a program be started with, goes through the same entry
// point and the X11 desktop in this process.
TEST(LongArgument, OneMebibyteArgumentIsMatchedWhole) {
    ResetDesktop();
    std::string caption(1 << 20, 'q');
    std::string decoyCaption(caption);
    caption.back() = 'r';
    xcb_window_t window = CreateCaptionedWindow(caption);
    xcb_window_t decoy = CreateCaptionedWindow(decoyCaption);
    ASSERT_TRUE(StackTopmostFirst({decoy, window}));
    ASSERT_TRUE(ActivateWindow(gBaseline));
    EXPECT_EQ(0, RunQuellmar({"Quellmar", caption}));
    EXPECT_EQ(window, WaitForActiveWindowChange(gBaseline));
    EXPECT_EQ(1, RunQuellmar({"Quellmar", caption + "r"}));
}

// The hostile windows are never mapped, so that no window manager spends its
// time drawing titles of 16 MiB; the search reads them all the same.
TEST(Hostile, MalformedCaptionPropertiesNeverStopTheSearch) {
    struct Case {
        const char* name;
        const char* property;
        const char* type;
        std::uint8_t format;
        std::string value;
    };
    const Case cases[] = {
        {"WM_NAME of CARDINALs", "WM_NAME", "CARDINAL", 32, std::string(12, '\x7f')},
        {"_NET_WM_NAME of CARDINALs", "_NET_WM_NAME", "CARDINAL", 32, std::string(16, '\x01')},
        {"_NET_WM_NAME in 16-bit units", "_NET_WM_NAME", "UTF8_STRING", 16,
         std::string("H\0o\0s\0t\0", 8)},
        {"WM_NAME of atoms, empty", "WM_NAME", "ATOM", 32, ""},
        {"empty UTF-8 _NET_WM_NAME", "_NET_WM_NAME", "UTF8_STRING", 8, ""},
        {"16 MiB _NET_WM_NAME", "_NET_WM_NAME", "UTF8_STRING", 8, std::string(16 << 20, 'H')},
        {"16 MiB WM_NAME", "WM_NAME", "STRING", 8, std::string(16 << 20, '\xe9')},
        {"NUL bytes inside", "_NET_WM_NAME", "UTF8_STRING", 8, std::string("Host\0ile", 8)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ResetDesktop();
        xcb_window_t sentinel = CreateCaptionedWindow("Hostile sentinel");
        xcb_window_t hostile = CreateTopLevelWindow();
        SetWindowProperty(hostile, test.property, test.type, test.format, test.value);
        for (const char* argument : {"Hostile sentinel", "*sentinel", "Host*"}) {
            SCOPED_TRACE(argument);
            ASSERT_TRUE(StackTopmostFirst({hostile, sentinel}));
            SearchOutcome outcome = RequestFor(argument);
            ExpectQuiet(outcome.run);
            EXPECT_EQ(0, outcome.run.status);
            // A caption ends at its first NUL byte: "Host\0ile" reads as "Host".
            bool hostileMatches =
                std::string(argument) == "Host*" && test.value == std::string("Host\0ile", 8);
            EXPECT_EQ(hostileMatches ? hostile : sentinel, outcome.activated);
        }
    }
}

TEST(Hostile, SixteenMebibyteCaptionIsReadWhole) {
    ResetDesktop();
    std::string caption(16 << 20, 'a');
    caption.replace(caption.size() - 3, 3, "END");
    xcb_window_t window = CreateTopLevelWindow();
    SetUtf8Caption(window, caption);
    xcb_window_t latin1 = CreateTopLevelWindow();
    SetLatin1Caption(latin1, std::string(16 << 20, '\xe9') + "!");
    struct Case {
        std::string argument;
        xcb_window_t expected;
    };
    const Case cases[] = {
        {"*END", window},
        {std::string(4096, 'a') + "*", window},
        {"*aEND*", window},
        {"*\xc3\xa9\xc3\xa9!", latin1},
        {"\xc3\xa9\xc3\xa9*", latin1},
        {"*Q*", XCB_WINDOW_NONE},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.argument.substr(0, 16));
        SearchOutcome outcome = RequestFor(test.argument);
        ExpectFound(outcome, test.expected);
    }
}

// Thousands of windows, every other one captioned only by WM_NAME, and the
// match below them all: the search reads every caption and misses none.
// Never mapped, so that they are ready at once.
TEST(ManyWindows, MatchBelowThreeThousandWindowsIsFound) {
    ResetDesktop();
    xcb_window_t deepest = CreateTopLevelWindow();
    SetLatin1Caption(deepest, "Deepest window \xe9");
    for (int index = 0; index < 3000; ++index) {
        xcb_window_t filler = CreateTopLevelWindow();
        std::string caption = "Deep filler " + std::to_string(index);
        if (index % 2 == 0) {
            SetUtf8Caption(filler, caption);
        } else {
            SetLatin1Caption(filler, caption);
        }
    }
    ASSERT_GE(StackingRank(deepest), 3000);
    for (const char* argument : {"Deepest window \xc3\xa9", "*window \xc3\xa9", "Deepest*"}) {
        SCOPED_TRACE(argument);
        SearchOutcome outcome = RequestFor(argument);
        ExpectFound(outcome, deepest);
        // Raised by a search without a window manager: back to the bottom.
        const std::uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(FixtureConnection(), deepest, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    }
    SearchOutcome outcome = RequestFor("Deep filler 3000");
    ExpectQuiet(outcome.run);
    EXPECT_EQ(1, outcome.run.status);
}

// Without a window manager, a frame made by hand: a top-level window
// holding the client that carries WM_STATE. The client stands in the
// frame's place, whether the root's client list is missing, lists it, or
// does not list it yet (window managers add a client a moment after they
// frame it); the frame's own caption is never read.
TEST(Frames, ClientStandsInPlaceOfItsFrame) {
    ResetDesktop();
    if (WindowManagerRunning()) {
        GTEST_SKIP() << "frames are the window manager's here";
    }
    enum ClientList { kNoList, kListsTheClient, kListsOnlyOthers };
    struct Case {
        const char* name;
        ClientList list;
    };
    const Case cases[] = {
        {"no client list", kNoList},
        {"listed", kListsTheClient},
        {"not listed yet", kListsOnlyOthers},
    };
    xcb_connection_t* connection = FixtureConnection();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ResetDesktop();
        xcb_window_t frame = CreateTopLevelWindow();
        SetUtf8Caption(frame, "Framed");
        xcb_window_t decoration = CreateTopLevelWindow();
        xcb_reparent_window(connection, decoration, frame, 0, 0);
        xcb_window_t client = CreateTopLevelWindow();
        xcb_reparent_window(connection, client, frame, 4, 20);
        SetUtf8Caption(client, "Framed client");
        SetWindowProperty(client, "WM_STATE", "WM_STATE", 32, std::string(8, '\0'));
        xcb_map_window(connection, decoration);
        xcb_map_window(connection, client);
        MapTopLevelWindow(frame);
        if (test.list != kNoList) {
            std::vector<xcb_window_t> listed = {gBaseline};
            if (test.list == kListsTheClient) {
                listed.push_back(client);
            }
            SetWindowProperty(FixtureRoot(), "_NET_CLIENT_LIST", "WINDOW", 32,
                              std::string(reinterpret_cast<const char*>(listed.data()),
                                          listed.size() * sizeof listed[0]));
        }

        SearchOutcome outcome = SearchFor("Framed client");
        ExpectFound(outcome, client);

        outcome = SearchFor("Framed");
        ExpectQuiet(outcome.run);
        EXPECT_EQ(1, outcome.run.status);
        xcb_delete_property(connection, FixtureRoot(), FixtureAtom("_NET_CLIENT_LIST"));
    }
}

// A program keeps creating and destroying windows, half of them never
// mapped, most with captions that match; the command runs meanwhile.
TEST(Churn, WindowsComingAndGoingNeverBreakTheSearch) {
    ResetDesktop();
    for (const char* caption : {"Chur", "xChurn", "churn 1"}) {
        CreateCaptionedWindow(caption);
    }
    int records[2];
    ASSERT_EQ(0, pipe2(records, O_CLOEXEC | O_NONBLOCK));
    pid_t churner = fork();
    ASSERT_GE(churner, 0);
    if (churner == 0) {
        // Its own connection: the parent's is not to be touched here.
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_intern_atom_reply_t* name = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, 12, "_NET_WM_NAME"), nullptr);
        xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, 11, "UTF8_STRING"), nullptr);
        std::vector<xcb_window_t> alive;
        for (std::uint32_t serial = 0;; ++serial) {
            xcb_window_t window = xcb_generate_id(connection);
            bool matching = serial % 4 != 3;
            std::string caption = (matching ? "Churn " : "Other ") + std::to_string(serial);
            std::uint32_t record[2] = {window, matching ? 1u : 0u};
            // Told before the window exists, so the parent always knows it.
            if (write(records[1], record, sizeof record) != sizeof record) {
                _exit(1);
            }
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 50, 50,
                              0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, name->atom, utf8->atom,
                                8, static_cast<std::uint32_t>(caption.size()), caption.data());
            if (serial % 2 == 0) {
                xcb_map_window(connection, window);
            }
            alive.push_back(window);
            if (alive.size() > 12) {
                xcb_destroy_window(connection, alive.front());
                alive.erase(alive.begin());
            }
            std::free(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            if (xcb_connection_has_error(connection)) {
                _exit(1);
            }
            // Its pace, not a wait for anything: a program busy with
            // windows, not a flood that leaves the server no time for the
            // runs.
            usleep(300);
        }
    }
    close(records[1]);

    std::set<xcb_window_t> matching;
    std::set<xcb_window_t> other;
    auto readRecords = [&] {
        std::uint32_t record[2];
        while (read(records[0], record, sizeof record) == sizeof record) {
            (record[1] != 0 ? matching : other).insert(record[0]);
        }
    };
    const bool manager = WindowManagerRunning();
    const int kRuns = 300;
    int survived = 0;
    int found = 0;
    std::size_t requested = 0;
    for (int runIndex = 0; runIndex < kRuns; ++runIndex) {
        if (!manager) {
            ActivateWindow(gBaseline);
        }
        TakeActivationRequests();
        ProgramRun run = RunQuellmarBinary({"Churn*"});
        std::vector<xcb_window_t> requests = TakeActivationRequests();
        xcb_window_t focus = manager ? xcb_window_t{XCB_WINDOW_NONE} : ActiveWindow();
        readRecords();
        bool good = run.exited && (run.status == 0 || run.status == 1) && run.out.empty() &&
                    run.err.empty();
        if (manager) {
            // At most one request per window found, and it named a window
            // whose caption matched. None is sent for a window that was
            // destroyed between the search and its activation, which the
            // churner does often enough to be seen.
            good = good && requests.size() <= (run.status == 0 ? 1u : 0u);
            requested += requests.size();
            for (xcb_window_t window : requests) {
                good = good && matching.count(window) != 0;
            }
        } else {
            // The focus is where it was (a hidden or vanished window cannot
            // take it), on the root, or on a matching window.
            good = good && (focus == gBaseline || focus <= XCB_INPUT_FOCUS_POINTER_ROOT ||
                            focus == FixtureRoot() || matching.count(focus) != 0);
        }
        EXPECT_TRUE(good) << "run " << runIndex << ": status " << run.status << ", out '" << run.out
                          << "', err '" << run.err << "', requests " << requests.size();
        survived += good ? 1 : 0;
        found += run.status == 0 ? 1 : 0;
    }
    kill(churner, SIGKILL);
    waitpid(churner, nullptr, 0);
    close(records[0]);
    std::printf("churn: %d of %d runs survived, %d found a window, %zu windows churned\n", survived,
                kRuns, found, matching.size() + other.size());
    RecordProperty("runs_survived", survived);
    EXPECT_EQ(kRuns, survived);
    EXPECT_GT(found, 0);
    if (manager) {
        EXPECT_GT(requested, 0u);
    }
}

// Runs `work` with standard error going to a file, and gives what it wrote.
template <typename Work>
std::string CaptureStandardError(Work work) {
    std::fflush(stderr);
    FILE* captured = std::tmpfile();
    if (captured == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return "";
    }
    int saved = dup(2);
    dup2(fileno(captured), 2);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(captured);
    for (int character = std::fgetc(captured); character != EOF; character = std::fgetc(captured)) {
        text += static_cast<char>(character);
    }
    std::fclose(captured);
    return text;
}

// One walk of the layer's windows: the first whose caption is `caption`
// (null when none is), and how many windows the layer handed out.
struct LayerSearch {
    HWND found = nullptr;
    int handedOut = 0;
};

LayerSearch SearchWithLayer(DesktopLayer& layer, const char* caption) {
    struct Walk {
        DesktopLayer* layer;
        const char* caption;
        LayerSearch result;
    } walk = {&layer, caption, {}};
    layer.EnumWindows(
        [](HWND handle, LPARAM context) -> BOOL {
            auto* state = reinterpret_cast<Walk*>(context);
            ++state->result.handedOut;
            char text[64];
            state->layer->GetWindowTextA(handle, text, sizeof text);
            if (std::strcmp(text, state->caption) == 0) {
                state->result.found = handle;
                return 0;
            }
            return 1;
        },
        reinterpret_cast<LPARAM>(&walk));
    return walk.result;
}

// The window found by the search is destroyed before it is activated: the
// layer's own requests fail, and it says nothing and stays usable.
TEST(Activation, WindowGoneBeforeTheActivationEndsQuietly) {
    ResetDesktop();
    DesktopLayer layer = {};
    std::string message;
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "never mapped");
        // Each call of the layer's Connect begins a run, and the
        // server's time to answer starts anew.
        ASSERT_EQ(DesktopConnected, ConnectX11Desktop(layer, message)) << message;
        xcb_window_t window = CreateTopLevelWindow();
        SetUtf8Caption(window, "Vanishing window");
        if (mapped) {
            MapTopLevelWindow(window);
        }
        // A window manager lists a new client a moment after it manages it.
        HWND found = nullptr;
        ASSERT_TRUE(AwaitValue("the layer finding the window", window, [&] {
            found = SearchWithLayer(layer, "Vanishing window").found;
            return static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(found));
        }));
        xcb_destroy_window(FixtureConnection(), window);
        TakeActivationRequests();

        ActivationResult result = ActivationDeclined;
        std::string err = CaptureStandardError([&] { result = layer.ActivateWindow(found); });
        EXPECT_EQ("", err) << "something was written";

        EXPECT_EQ(ActivationRequested, result);
        EXPECT_TRUE(TakeActivationRequests().empty());
        // The layer's connection took no harm: the next search works.
        EXPECT_EQ(nullptr, SearchWithLayer(layer, "Vanishing window").found);
        EXPECT_EQ(1,
                  layer.IsWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(gBaseline))));
    }
}

// What a stand-in window manager does with a request to map a window.
enum MapRequestAnswer { kMapTheWindow, kIgnoreTheRequest, kDestroyTheWindow, kMapThenDestroy };

// Starts a process that takes the root window's substructure redirection,
// as a window manager without EWMH does, and answers every map request with
// `answer`. Returns its pid once it holds the root.
pid_t StartStandInWindowManager(MapRequestAnswer answer) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid != 0) {
        close(ready[1]);
        char byte = 0;
        bool holds = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!holds && pid > 0) {
            waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_generic_error_t* error = xcb_request_check(
        connection,
        xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &events));
    if (error != nullptr || write(ready[1], "r", 1) != 1) {
        _exit(1);
    }
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        if ((event->response_type & 0x7F) == XCB_MAP_REQUEST) {
            xcb_window_t window = reinterpret_cast<xcb_map_request_event_t*>(event)->window;
            if (answer == kMapTheWindow || answer == kMapThenDestroy) {
                xcb_map_window(connection, window);
            }
            if (answer == kDestroyTheWindow || answer == kMapThenDestroy) {
                xcb_destroy_window(connection, window);
            }
            xcb_flush(connection);
        }
        std::free(event);
    }
    _exit(0);
}

// Without EWMH, a minimised client is mapped again before it is raised and
// focused, and only once the server has it mapped; whatever the window
// manager makes of the request, the run is quiet and quick.
TEST(Activation, MinimisedClientWithoutEwmhIsMappedFirst) {
    ResetDesktop();
    if (WindowManagerRunning()) {
        GTEST_SKIP() << "a window manager holds the root here";
    }
    struct Case {
        const char* name;
        MapRequestAnswer answer;
        bool focused;
    };
    const Case cases[] = {
        {"mapped", kMapTheWindow, true},
        {"request ignored", kIgnoreTheRequest, false},
        {"destroyed instead", kDestroyTheWindow, false},
        {"mapped, then destroyed", kMapThenDestroy, false},
    };
    xcb_connection_t* connection = FixtureConnection();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(ActivateWindow(gBaseline));
        xcb_window_t window = CreateTopLevelWindow();
        SetUtf8Caption(window, "Minimised client");
        // IconicState, no icon window.
        SetWindowProperty(window, "WM_STATE", "WM_STATE", 32, std::string("\3\0\0\0\0\0\0\0", 8));
        pid_t manager = StartStandInWindowManager(test.answer);
        ASSERT_GT(manager, 0) << "the stand-in window manager could not take the root";
        ProgramRun run = RunQuellmarBinary({"Minimised client"});
        kill(manager, SIGKILL);
        waitpid(manager, nullptr, 0);
        ExpectQuiet(run);
        EXPECT_EQ(0, run.status);
        EXPECT_LT(run.seconds, 1.0);
        EXPECT_EQ(test.focused ? window : gBaseline, ActiveWindow());
        if (test.answer == kIgnoreTheRequest) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, window), nullptr);
            ASSERT_NE(nullptr, attributes);
            EXPECT_EQ(XCB_MAP_STATE_UNMAPPED, attributes->map_state);
            std::free(attributes);
        }
    }
}

// The requests sent under a window manager that announces EWMH, seen on a
// display where none runs: the root's properties say what a window manager
// would, and the test reads the messages from the root.
TEST(Activation, DesktopRequestComesFirstOnlyForAnotherDesktop) {
    ResetDesktop();
    if (WindowManagerRunning()) {
        GTEST_SKIP() << "a real window manager answers here";
    }
    const std::uint32_t kUnset = 0xFFFFFFFE;
    struct Case {
        const char* name;
        bool desktopsAnnounced;
        std::uint32_t current;
        std::uint32_t windowDesktop;  // kUnset for none
        bool switches;
    };
    const Case cases[] = {
        {"another desktop", true, 0, 1, true},
        {"another desktop, higher", true, 3, 2, true},
        {"the desktop shown", true, 2, 2, false},
        {"every desktop", true, 1, 0xFFFFFFFF, false},
        {"no desktop of its own", true, 0, kUnset, false},
        {"desktops not announced", false, 0, 1, false},
    };
    xcb_connection_t* connection = FixtureConnection();
    xcb_window_t root = FixtureRoot();
    // Its own connection, which keeps every client message to the root.
    xcb_connection_t* observer = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(0, xcb_connection_has_error(observer));
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(observer, root, XCB_CW_EVENT_MASK, &events);
    std::free(xcb_get_input_focus_reply(observer, xcb_get_input_focus(observer), nullptr));
    auto words = [](std::vector<std::uint32_t> values) {
        return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        xcb_window_t window = CreateCaptionedWindow("Desktop client");
        xcb_window_t other = CreateCaptionedWindow("Desktop cover");
        if (test.windowDesktop != kUnset) {
            SetWindowProperty(window, "_NET_WM_DESKTOP", "CARDINAL", 32,
                              words({test.windowDesktop}));
        }
        std::vector<std::uint32_t> supported = {FixtureAtom("_NET_ACTIVE_WINDOW")};
        if (test.desktopsAnnounced) {
            supported.push_back(FixtureAtom("_NET_CURRENT_DESKTOP"));
        }
        SetWindowProperty(root, "_NET_CURRENT_DESKTOP", "CARDINAL", 32, words({test.current}));
        SetWindowProperty(root, "_NET_SUPPORTED", "ATOM", 32, words(supported));

        ProgramRun run = RunQuellmarBinary({"Desktop client"});
        std::free(xcb_get_input_focus_reply(observer, xcb_get_input_focus(observer), nullptr));
        std::vector<xcb_client_message_event_t> messages;
        while (xcb_generic_event_t* event = xcb_poll_for_event(observer)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                messages.push_back(*reinterpret_cast<xcb_client_message_event_t*>(event));
            }
            std::free(event);
        }
        xcb_delete_property(connection, root, FixtureAtom("_NET_SUPPORTED"));
        xcb_delete_property(connection, root, FixtureAtom("_NET_CURRENT_DESKTOP"));
        TakeActivationRequests();

        ExpectQuiet(run);
        EXPECT_EQ(0, run.status);
        ASSERT_EQ(test.switches ? 2u : 1u, messages.size());
        if (test.switches) {
            EXPECT_EQ(FixtureAtom("_NET_CURRENT_DESKTOP"), messages[0].type);
            EXPECT_EQ(root, messages[0].window);
            EXPECT_EQ(test.windowDesktop, messages[0].data.data32[0]);
        }
        const xcb_client_message_event_t& activation = messages.back();
        EXPECT_EQ(FixtureAtom("_NET_ACTIVE_WINDOW"), activation.type);
        EXPECT_EQ(window, activation.window);
        EXPECT_EQ(2u, activation.data.data32[0]);
        EXPECT_NE(0u, activation.data.data32[1]) << "no server time";
        // Then raised; no window manager is there to refuse it.
        EXPECT_EQ(0, StackingRank(window));
        EXPECT_GT(StackingRank(other), 0);
        DestroyFixtureWindows();
        gBaseline = CreateCaptionedWindow(kBaselineCaption);
    }
    xcb_disconnect(observer);
}

// How the server comes to answer no client but one, or none, and how it
// answers again.
struct ServerHold {
    const char* what;
    bool (*Hold)();
    void (*Release)();
};

// Waits until the server has handled the fixture's requests so far.
void SyncFixture() {
    std::free(xcb_get_input_focus_reply(FixtureConnection(),
                                        xcb_get_input_focus(FixtureConnection()), nullptr));
}

// As a client that grabs the server and then does nothing more: the server
// answers the fixture's connection alone.
bool GrabServer() {
    xcb_grab_server(FixtureConnection());
    SyncFixture();
    return xcb_connection_has_error(FixtureConnection()) == 0;
}

void UngrabServer() {
    xcb_ungrab_server(FixtureConnection());
    SyncFixture();
}

// The X server's process, as the kernel recorded it for the fixture's
// socket; 0 when unknown.
pid_t ServerProcess() {
    ucred peer = {};
    socklen_t size = sizeof peer;
    int socket = xcb_get_file_descriptor(FixtureConnection());
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

// Stopped, the server answers nobody.
bool StopServer() {
    pid_t server = ServerProcess();
    return server > 0 && kill(server, SIGSTOP) == 0;
}

void ContinueServer(pid_t server) {
    if (server > 0) {
        kill(server, SIGCONT);
    }
}

void ContinueServer() {
    ContinueServer(ServerProcess());
}

const ServerHold kServerHolds[] = {
    {"another client holds a server grab", GrabServer, UngrabServer},
    {"the server is stopped", StopServer, ContinueServer},
};

// One line on standard error that says the X server did not answer.
void ExpectLateLine(const std::string& err) {
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.size() - 1, err.find('\n')) << err;
    EXPECT_EQ(0u, err.find("Quellmar: the X server did not answer ")) << err;
    EXPECT_NE(std::string::npos, err.find("within 5 s")) << err;
}

// A server that answers nobody, from before the run starts: the run ends
// by its deadline (it never learns the window list) with status 1 and the
// line, and brings nothing forward; once the server answers again, the
// next run finds the window as usual.
TEST(Deadline, ServerThatAnswersNobodyEndsTheRunInTime) {
    ResetDesktop();
    xcb_window_t window = CreateCaptionedWindow("Deadline target");
    // A window manager that gives a new window the focus may say so only
    // after the window is managed: once the window is seen active, the
    // baseline's activation below is one the manager has to carry out,
    // not one it might undo as the server answers again.
    ASSERT_TRUE(ActivateWindow(window));
    for (const ServerHold& hold : kServerHolds) {
        SCOPED_TRACE(hold.what);
        ASSERT_TRUE(ActivateWindow(gBaseline));
        TakeActivationRequests();
        bool held = hold.Hold();
        // Under a timeout of its own, well beyond the deadline, for a run
        // that would wait for ever.
        ProgramRun run;
        if (held) {
            run = RunProgram({gQuellmar, "Deadline target"}, {}, 15);
        }
        hold.Release();
        ASSERT_TRUE(held) << "the server could not be held";
        EXPECT_TRUE(run.exited) << "ended by signal or timeout: " << run.status;
        EXPECT_EQ(1, run.status);
        EXPECT_LE(run.seconds, 6.0);
        EXPECT_EQ("", run.out);
        ExpectLateLine(run.err);
        EXPECT_TRUE(TakeActivationRequests().empty());
        EXPECT_NE(window, ActiveWindow());

        ExpectFound(SearchFor("Deadline target"), window);
    }
}

// The relay of a run, stopped however the test ends.
struct RelaySession {
    X11Relay relay;
    ~RelaySession() { StopX11Relay(relay); }
};

// A server that falls silent in the middle of a search, while the replies
// of long captions are on their way and one of them has begun to arrive
// (libxcb reads a reply whole once it has begun): the run ends by the
// deadline all the same, with the line, and once the server is heard
// again, the next run finds the window below them. The test's relay
// between the command and the server stops forwarding the server's bytes
// at a point inside the first long reply, and holds the connection open.
TEST(Deadline, ServerSilentWhileALongCaptionArrivesEndsTheRunInTime) {
    ResetDesktop();
    xcb_window_t window = CreateTopLevelWindow();
    SetUtf8Caption(window, "Deadline below");
    // Above the window, each reply far longer than the relay lets through.
    for (int count = 0; count < 4; ++count) {
        SetUtf8Caption(CreateTopLevelWindow(), std::string(16 << 20, 'c'));
    }
    struct Case {
        const char* name;
        std::size_t holdAfter;
    };
    const Case cases[] = {
        {"within the reply's header", 16},
        {"within its caption", 32 + 65536},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RelaySession session;
        ASSERT_TRUE(StartX11Relay(session.relay, 1 << 20, test.holdAfter))
            << "the relay could not be set up";
        ProgramRun run = RunProgram(
            {gQuellmar, "Deadline below"},
            {"DISPLAY=" + session.relay.display, "XAUTHORITY=" + session.relay.authority},
            static_cast<int>(kRunBound.count() / 1000));
        EXPECT_TRUE(session.relay.holding) << "the run ended before the relay held the reply";
        StopX11Relay(session.relay);
        EXPECT_TRUE(run.exited) << "ended by signal or timeout: " << run.status;
        EXPECT_EQ(1, run.status);
        EXPECT_LE(run.seconds, 6.0);
        EXPECT_EQ("", run.out);
        ExpectLateLine(run.err);

        ExpectFound(RequestFor("Deadline below"), window);
    }
}

// A server that stops answering once the layer is connected, in the middle
// of a run: the search hands the callback no window after the deadline,
// and says what went unanswered; once the server answers again, the
// layer's next run finds the window, its connection none the worse.
TEST(Deadline, SearchOnAServerThatStopsAnsweringEndsInTime) {
    ResetDesktop();
    xcb_window_t window = CreateCaptionedWindow("Deadline search");
    for (const ServerHold& hold : kServerHolds) {
        SCOPED_TRACE(hold.what);
        DesktopLayer layer = {};
        std::string message;
        ASSERT_EQ(DesktopConnected, ConnectX11Desktop(layer, message)) << message;
        // A search that would wait for ever ends the test process.
        alarm(60);
        LayerSearch search;
        auto start = std::chrono::steady_clock::now();
        bool held = hold.Hold();
        std::string err;
        if (held) {
            err = CaptureStandardError([&] { search = SearchWithLayer(layer, "Deadline search"); });
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        hold.Release();
        alarm(0);
        ASSERT_TRUE(held) << "the server could not be held";
        EXPECT_EQ(0, search.handedOut);
        EXPECT_LE(seconds, 6.0);
        ExpectLateLine(err);

        ASSERT_EQ(DesktopConnected, ConnectX11Desktop(layer, message)) << message;
        err = CaptureStandardError([&] { search = SearchWithLayer(layer, "Deadline search"); });
        EXPECT_EQ(window,
                  static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(search.found)));
        EXPECT_EQ("", err);
    }
}

// A run of its own that finds a window, has the server held, and asks the
// desktop to activate the window; ends the process. The status says which
// step failed, when one did, and is the run's otherwise, as the binary
// ends it (ConcludeRun).
void ActivateOnAHeldServer(const ServerHold& hold) {
    // Never mapped, so that no window manager activates it of its own
    // accord.
    xcb_window_t window = CreateTopLevelWindow();
    SetUtf8Caption(window, "Deadline activation");
    HWND found = FindWindowByTitle("Deadline activation");
    if (static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(found)) != window) {
        std::exit(4);
    }
    if (!hold.Hold()) {
        std::exit(5);
    }
    SetForegroundWindow(found);
    std::exit(ConcludeRun(6));
}

// A server that stops answering between the search and the activation:
// the run ends by the deadline with the line and status 1, and no
// activation is asked for, none made once the server answers again. The
// run is a process of its own, started afresh, in which only the statement
// of the death test runs.
TEST(Deadline, ActivationOnAServerThatStopsAnsweringAsksForNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(ConnectFixture()) << "no X display";
    for (const ServerHold& hold : kServerHolds) {
        SCOPED_TRACE(hold.what);
        TakeActivationRequests();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EXIT(ActivateOnAHeldServer(hold), testing::ExitedWithCode(1),
                    "^Quellmar: the X server did not answer the requests to activate the window "
                    "within 5 s [^\n]*\n$");
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A grab ended with its process; a stopped server goes on here.
        ContinueServer();
        EXPECT_LE(seconds, 6.0);
        EXPECT_TRUE(TakeActivationRequests().empty());
    }
}

TEST(Memcheck, SearchAndActivationReportNoError) {
    if (gValgrind.empty()) {
        GTEST_SKIP() << "no --valgrind given";
    }
    ResetDesktop();
    xcb_window_t target = CreateCaptionedWindow("Memcheck target");
    xcb_window_t latin1 = CreateTopLevelWindow();
    SetLatin1Caption(latin1, "Memcheck \xe9t\xe9");
    MapTopLevelWindow(latin1);
    xcb_window_t hidden = CreateTopLevelWindow();
    SetUtf8Caption(hidden, "Memcheck hidden");
    ASSERT_TRUE(StackTopmostFirst({target, latin1}));
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"*target"}, 0}, {{"*\xc3\xa9t\xc3\xa9"}, 0}, {{"Memcheck hidden"}, 0}, {{"*nothing*"}, 1},
        {{}, 1},
    };
    for (const Case& test : cases) {
        std::vector<std::string> argv = {
            gValgrind,           "--tool=memcheck", "--error-exitcode=97",
            "--leak-check=full", "--quiet",         gQuellmar};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        ProgramRun run = RunProgram(argv, {}, 120);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(test.status, run.status) << run.err;
        EXPECT_EQ("", run.err);
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &gQuellmar, true},
                          {"--valgrind", "PATH", &gValgrind, false},
                          {"--login-namespace", "PATH", &gLoginNamespace, false}})) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
