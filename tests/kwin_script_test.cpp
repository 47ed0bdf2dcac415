// The run of KWin's window script over a fake bus that plays KWin and its
// script: it records every operation in order, and each step can be made to
// fail the way a real KWin fails.
#include "kwin_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "window_table.h"

namespace {

// A script loaded in the fake KWin: its name, its object path ("" when
// its id's path was taken at its load), and whether it was run.
struct FakeScript {
    std::string name;
    std::string object;
    bool started = false;
};

// A step of a run that KWin never answers: the wait for it lasts until
// its deadline.
enum FakeStall {
    NoStall,
    StallLoad,
    StallRun,
    StallWindows,
    StallDone,
    StallUnload,
};

// The fake KWin: what it answers, and what it was asked, in order.
struct FakeKWin {
    std::string uniqueName = ":1.42";
    std::string loadError;  // a D-Bus error for loadScript
    bool plasma6 = false;   // script objects under /Scripting/Script<id>, not /<id>
    std::string runError;   // a D-Bus error for the run of the script
    FakeStall stall = NoStall;
    KWinWait windowsWait = KWinCalled;
    std::vector<KWinWindow> windows;
    bool windowGone = false;  // the answered window has closed meanwhile
    // Other clients' scripts first, then the command's, in the order of
    // loading; an id is the number of scripts loaded before it.
    std::vector<FakeScript> scripts;
    // What another client does between the listing before a load and the
    // load itself, once per load: a script of its own loaded ("+NAME") or
    // unloaded ("-NAME").
    std::vector<std::vector<std::string>> meanwhile;
    std::int64_t now = 1000;  // the deadline clock, in milliseconds
    std::int64_t start = 0;   // the time the run began, for the log
    std::vector<std::string> log;
    std::string scriptText;
    std::string storedPath;
    bool fileStored = false;
};
FakeKWin gKWin;

std::string ObjectPathOf(std::size_t id) {
    return (gKWin.plasma6 ? "/Scripting/Script" : "/") + std::to_string(id);
}

std::vector<std::string> ScriptObjects() {
    std::vector<std::string> objects;
    for (const FakeScript& script : gKWin.scripts) {
        if (!script.object.empty()) {
            objects.push_back(script.object);
        }
    }
    return objects;
}

void LoadFakeScript(const std::string& name) {
    std::string object = ObjectPathOf(gKWin.scripts.size());
    std::vector<std::string> taken = ScriptObjects();
    if (std::find(taken.begin(), taken.end(), object) != taken.end()) {
        object.clear();
    }
    gKWin.scripts.push_back({name, object, false});
}

bool UnloadFakeScript(const std::string& name) {
    for (auto script = gKWin.scripts.begin(); script != gKWin.scripts.end(); ++script) {
        if (script->name == name) {
            gKWin.scripts.erase(script);
            return true;
        }
    }
    return false;
}

// A deadline as the log shows it: milliseconds after the run began.
std::string By(Deadline deadline) {
    return " by " + std::to_string(deadline.milliseconds - gKWin.start);
}

// A stalled step: its wait ends at its deadline.
KWinWait StallUntil(Deadline deadline) {
    gKWin.now = std::max(gKWin.now, deadline.milliseconds);
    return KWinTimedOut;
}

std::int64_t FakeNow() {
    return gKWin.now;
}

std::string FakeUniqueName() {
    return gKWin.uniqueName;
}

bool FakeStoreScriptFile(const std::string& text, std::string& path, std::string& /*error*/) {
    gKWin.log.push_back("store");
    gKWin.start = gKWin.now;
    gKWin.scriptText = text;
    gKWin.fileStored = true;
    path = gKWin.storedPath = "/proc/1/fd/7";
    return true;
}

void FakeDiscardScriptFile() {
    if (gKWin.fileStored) {
        gKWin.log.push_back("discard");
        gKWin.fileStored = false;
    }
}

KWinWait FakeLoadScript(const std::string& path, const std::string& name, Deadline deadline,
                        KWinScriptLoad& load, std::string& error) {
    gKWin.log.push_back("load " + name + (path == gKWin.storedPath ? "" : " (wrong path)") +
                        By(deadline));
    if (gKWin.stall == StallLoad) {
        return StallUntil(deadline);
    }
    if (!gKWin.loadError.empty()) {
        error = gKWin.loadError;
        return KWinFailed;
    }
    load.objectsBefore = ScriptObjects();
    if (!gKWin.meanwhile.empty()) {
        for (const std::string& step : gKWin.meanwhile.front()) {
            if (step[0] == '+') {
                LoadFakeScript(step.substr(1));
            } else {
                UnloadFakeScript(step.substr(1));
            }
        }
        gKWin.meanwhile.erase(gKWin.meanwhile.begin());
    }
    load.id = static_cast<std::int32_t>(gKWin.scripts.size());
    LoadFakeScript(name);
    load.objectsAfter = ScriptObjects();
    ++gKWin.now;
    return KWinCalled;
}

KWinWait FakeRunScript(const std::string& objectPath, Deadline deadline, std::string& error) {
    gKWin.log.push_back("run " + objectPath + By(deadline));
    if (gKWin.stall == StallRun) {
        return StallUntil(deadline);
    }
    for (FakeScript& script : gKWin.scripts) {
        if (script.object == objectPath) {
            script.started = true;
            if (!gKWin.runError.empty()) {
                error = gKWin.runError;
                return KWinFailed;
            }
            return KWinCalled;
        }
    }
    error = "org.freedesktop.DBus.Error.UnknownObject: No such object path";
    return KWinFailed;
}

KWinWait FakeAwaitWindows(Deadline deadline, std::vector<KWinWindow>& windows, std::string& error) {
    gKWin.log.push_back("await windows" + By(deadline));
    if (gKWin.stall == StallWindows || gKWin.windowsWait == KWinTimedOut) {
        return StallUntil(deadline);
    }
    if (gKWin.windowsWait == KWinCalled) {
        windows = gKWin.windows;
    } else {
        error = "org.freedesktop.DBus.Error.Disconnected: the bus went away";
    }
    return gKWin.windowsWait;
}

bool FakeAnswer(const std::string& id, std::string& /*error*/) {
    gKWin.log.push_back("answer '" + id + "'");
    return true;
}

KWinWait FakeAwaitDone(Deadline deadline, bool& activated, std::string& /*error*/) {
    gKWin.log.push_back("await done" + By(deadline));
    if (gKWin.stall == StallDone) {
        return StallUntil(deadline);
    }
    activated = !gKWin.windowGone;
    return KWinCalled;
}

bool FakeUnloadScripts(const std::vector<std::string>& names, Deadline deadline,
                       std::string& error) {
    std::string step = "unload";
    for (const std::string& name : names) {
        step += " " + name;
        UnloadFakeScript(name);
    }
    gKWin.log.push_back(step + By(deadline));
    if (gKWin.stall == StallUnload) {
        StallUntil(deadline);
        error = "no answer in time";
        return false;
    }
    return true;
}

const KWinBus kFakeBus = {
    FakeUniqueName,   FakeStoreScriptFile, FakeDiscardScriptFile, FakeLoadScript,    FakeRunScript,
    FakeAwaitWindows, FakeAnswer,          FakeAwaitDone,         FakeUnloadScripts,
};

// The core's part: walks the windows and takes the first whose caption is
// gWanted, reading captions through the layer's own functions.
std::string gWanted;
HWND gTaken = nullptr;
std::vector<std::string> gSeen;

BOOL TakeWanted(HWND window, LPARAM /*context*/) {
    std::string caption(static_cast<std::size_t>(GetListedWindowTextLengthA(window)) + 1, '\0');
    int length = GetListedWindowTextA(window, &caption[0], static_cast<int>(caption.size()));
    caption.resize(static_cast<std::size_t>(length));
    gSeen.push_back(caption);
    if (IsListedWindow(window) && caption == gWanted) {
        gTaken = window;
        return 0;
    }
    return 1;
}

// What a whole run did: the walk, then the foreground request when a window
// was taken, then the end of the process.
struct Outcome {
    BOOL walked = 0;
    BOOL requested = 0;
    std::string err;
};

Outcome Search(const std::string& wanted) {
    gWanted = wanted;
    gTaken = nullptr;
    gSeen.clear();
    Outcome outcome;
    testing::internal::CaptureStderr();
    outcome.walked = KWinEnumWindows(TakeWanted, 0);
    if (gTaken != nullptr) {
        outcome.requested = KWinActivateWindow(gTaken) == ActivationRequested ? 1 : 0;
    }
    FinishKWinRun();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

// Scripts of another client, loaded and running, one per name.
void LoadOthers(const std::vector<std::string>& names, bool started = true) {
    for (const std::string& name : names) {
        LoadFakeScript(name);
        gKWin.scripts.back().started = started;
    }
}

// A fresh fake KWin with three windows, topmost first, and three scripts of
// another client, so that the command's first script gets the id 3.
void ResetKWin(bool plasma6 = false) {
    gKWin = FakeKWin();
    gKWin.plasma6 = plasma6;
    gKWin.windows = {{"{a1}", "Mail – Inbox"}, {"{b2}", "Calendar"}, {"{c3}", "Mail – Inbox"}};
    LoadOthers({"other-a", "other-b", "other-c"});
    UseKWinBus(kFakeBus);
}

// The fake KWin's clock as the deadline clock, while it is in scope.
struct FakeClock {
    FakeClock() { UseDeadlineClock(FakeNow); }
    ~FakeClock() { UseDeadlineClock(nullptr); }
};

// The steps of a run that loads its script once, as the id 3, up to the
// script's call: the whole run is due 5000 ms after it began.
const std::vector<std::string> kStartSteps = {"store", "load quellmar-1-42-0 by 5000",
                                              "run /3 by 5000", "await windows by 5000", "discard"};

std::vector<std::string> Steps(std::vector<std::string> steps,
                               const std::vector<std::string>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

TEST(KWinScriptRun, AnswersTheTakenWindowOrNoneAndUnloadsOnEveryOutcome) {
    FakeClock clock;
    struct Case {
        const char* wanted;
        bool windowGone;
        BOOL requested;
        std::vector<std::string> seen;
        std::vector<std::string> answerSteps;
    };
    const Case cases[] = {
        // Topmost first: the first of two equal captions is taken.
        {"Mail – Inbox", false, 1, {"Mail – Inbox"}, {"answer '{a1}'", "await done by 5000"}},
        {"Calendar",
         false,
         1,
         {"Mail – Inbox", "Calendar"},
         {"answer '{b2}'", "await done by 5000"}},
        // Not found: "none" goes back before the script is unloaded.
        {"Notes", false, 0, {"Mail – Inbox", "Calendar", "Mail – Inbox"}, {"answer ''"}},
        // The window closed before the answer reached the script: the
        // request was still made, and nothing else differs.
        {"Calendar",
         true,
         1,
         {"Mail – Inbox", "Calendar"},
         {"answer '{b2}'", "await done by 5000"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.wanted) + (test.windowGone ? ", gone" : ""));
        ResetKWin();
        gKWin.windowGone = test.windowGone;
        Outcome outcome = Search(test.wanted);
        EXPECT_EQ(1, outcome.walked);
        EXPECT_EQ(test.requested, outcome.requested);
        EXPECT_EQ("", outcome.err);
        EXPECT_EQ(test.seen, gSeen);
        std::vector<std::string> expected = Steps(kStartSteps, test.answerSteps);
        expected.push_back("unload quellmar-1-42-0 by 5000");
        EXPECT_EQ(expected, gKWin.log);
    }
}

TEST(KWinScriptRun, EachRunHasAScriptNameOfItsOwnAndRunsItsOwnObjectOnPlasma6AndKWin5) {
    FakeClock clock;
    for (bool plasma6 : {true, false}) {
        SCOPED_TRACE(plasma6 ? "Plasma 6" : "KWin 5.27");
        ResetKWin(plasma6);
        Outcome first = Search("Calendar");
        EXPECT_EQ(1, first.requested);
        Outcome second = Search("Calendar");
        EXPECT_EQ(1, second.requested);
        EXPECT_EQ("", first.err + second.err);
        const std::string object = plasma6 ? "/Scripting/Script3" : "/3";
        const std::vector<std::string> expected = {
            "store",
            "load quellmar-1-42-0 by 5000",
            "run " + object + " by 5000",
            "await windows by 5000",
            "discard",
            "answer '{b2}'",
            "await done by 5000",
            "unload quellmar-1-42-0 by 5000",
            "store",
            "load quellmar-1-42-1 by 5000",
            "run " + object + " by 5000",
            "await windows by 5000",
            "discard",
            "answer '{b2}'",
            "await done by 5000",
            "unload quellmar-1-42-1 by 5000",
        };
        EXPECT_EQ(expected, gKWin.log);
        for (const FakeScript& script : gKWin.scripts) {
            EXPECT_TRUE(script.started) << script.name;
        }
    }
}

TEST(KWinScriptRun, ARunEndedWithoutForegroundRequestAnswersNone) {
    FakeClock clock;
    ResetKWin();
    gWanted = "Calendar";
    gTaken = nullptr;
    EXPECT_EQ(1, KWinEnumWindows(TakeWanted, 0));
    ASSERT_NE(nullptr, gTaken);
    FinishKWinRun();
    ASSERT_GE(gKWin.log.size(), 2u);
    EXPECT_EQ("answer ''", gKWin.log[gKWin.log.size() - 2]);
    EXPECT_EQ("unload quellmar-1-42-0 by 5000", gKWin.log.back());
    // The run is over: its handles no longer bring anything forward.
    EXPECT_EQ(ActivationDeclined, KWinActivateWindow(gTaken));
    EXPECT_EQ("unload quellmar-1-42-0 by 5000", gKWin.log.back());
}

// Another client's scripts hold paths that KWin's ids lead to, or come and
// go while the command loads its own: the command runs only a script whose
// object is certainly its own, and every other client's script stays as it
// was, loaded and as started or not as before.
TEST(KWinScriptRun, OnlyTheRunsOwnScriptObjectIsEverRun) {
    FakeClock clock;
    struct Case {
        const char* name;
        std::vector<std::string> others;    // loaded, in order
        std::vector<std::string> unloaded;  // then unloaded
        std::vector<std::vector<std::string>> meanwhile;
        std::vector<std::string> loads;  // the command's loads, by id
        const char* ran;                 // the object run, "" for none
        const char* line;
    };
    const Case cases[] = {
        {"alone", {}, {}, {}, {"0"}, "0", ""},
        // a and b, a unloaded: the id 1 leads to b's path.
        {"the next id's path is held", {"a", "b"}, {"a"}, {}, {"1", "2"}, "2", ""},
        {"several paths are held", {"a", "b", "c", "d"}, {"a", "b"}, {}, {"2", "3", "4"}, "4", ""},
        // Between the listing and the load another client loads x (taking
        // the id's path) and unloads y: the listing after shows the change.
        {"another client loads and unloads meanwhile",
         {"y"},
         {},
         {{"+x", "-y"}},
         {"1", "2"},
         "2",
         ""},
        {"another client loads meanwhile", {}, {}, {{"+x"}}, {"1", "2"}, "2", ""},
        {"every id's path is held or changing",
         {},
         {},
         std::vector<std::vector<std::string>>(kKWinLoadAttempts, {"+x"}),
         {},
         "",
         "Quellmar: KWin gave none of the 16 window scripts loaded an object of its own (0 had "
         "their id's path held by another script, the others saw KWin's scripts change while "
         "loading)\n"},
    };
    for (bool plasma6 : {false, true}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + (plasma6 ? ", Plasma 6" : ", KWin 5.27"));
            ResetKWin(plasma6);
            gKWin.scripts.clear();
            LoadOthers(test.others, false);
            for (const std::string& name : test.unloaded) {
                UnloadFakeScript(name);
            }
            gKWin.meanwhile = test.meanwhile;
            // The other client's scripts as they were, but x, which comes
            // meanwhile: x is every time a script of its own.
            std::vector<FakeScript> othersBefore = gKWin.scripts;
            Outcome outcome = Search("Calendar");
            EXPECT_EQ(test.line, outcome.err);
            EXPECT_EQ(test.ran[0] == '\0' ? 0 : 1, outcome.requested);
            std::vector<std::string> runs;
            std::vector<std::string> loads;
            std::vector<std::string> unloads;
            for (const std::string& step : gKWin.log) {
                if (step.compare(0, 4, "run ") == 0) {
                    runs.push_back(step.substr(4, step.find(" by ") - 4));
                } else if (step.compare(0, 5, "load ") == 0) {
                    loads.push_back(step.substr(5, step.find(" by ") - 5));
                } else if (step.compare(0, 7, "unload ") == 0) {
                    unloads.push_back(step.substr(7, step.find(" by ") - 7));
                }
            }
            std::vector<std::string> expectedRuns;
            if (test.ran[0] != '\0') {
                expectedRuns.push_back(ObjectPathOf(std::stoul(test.ran)));
            }
            EXPECT_EQ(expectedRuns, runs);
            // Every load is unloaded, newest first, in one step.
            std::size_t loadCount = test.loads.empty() ? kKWinLoadAttempts : test.loads.size();
            EXPECT_EQ(loadCount, loads.size());
            std::string newestFirst;
            for (std::size_t index = loads.size(); index > 0; --index) {
                newestFirst += (newestFirst.empty() ? "" : " ") + loads[index - 1];
            }
            EXPECT_EQ(std::vector<std::string>{newestFirst}, unloads);
            // What remains is the other client's, untouched.
            for (const FakeScript& script : gKWin.scripts) {
                EXPECT_EQ(std::string::npos, script.name.find("quellmar")) << script.name;
                if (script.name == "x") {
                    EXPECT_FALSE(script.started);
                }
            }
            for (const FakeScript& before : othersBefore) {
                auto now = std::find_if(
                    gKWin.scripts.begin(), gKWin.scripts.end(),
                    [&before](const FakeScript& script) { return script.name == before.name; });
                if (now != gKWin.scripts.end()) {
                    EXPECT_EQ(before.object, now->object) << before.name;
                    EXPECT_FALSE(now->started) << before.name;
                } else {
                    EXPECT_EQ("y", before.name) << "unloaded by the command";
                }
            }
        }
    }
}

// Each step of the run waits for KWin until the run's one deadline, 5 s
// after it began; the unloading then gets a quarter of a second more.
TEST(KWinScriptRun, FailuresAndStallsPrintOneLineLeaveNoWindowsAndCleanUpInTime) {
    FakeClock clock;
    struct Case {
        const char* name;
        std::string loadError;
        std::string runError;
        KWinWait windowsWait;
        FakeStall stall;
        std::string line;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"the script never calls back", "", "", KWinTimedOut, NoStall,
         "Quellmar: KWin ran the window script, which did not call back within 5 s\n",
         Steps(kStartSteps, {"unload quellmar-1-42-0 by 5250"})},
        {"the bus breaks while waiting", "", "", KWinFailed, NoStall,
         "Quellmar: KWin's window script did not call back: "
         "org.freedesktop.DBus.Error.Disconnected: the bus went away\n",
         Steps(kStartSteps, {"unload quellmar-1-42-0 by 5000"})},
        {"loadScript answers an error",
         "org.freedesktop.DBus.Error.AccessDenied: not allowed",
         "",
         KWinCalled,
         NoStall,
         "Quellmar: KWin did not load the window script: "
         "org.freedesktop.DBus.Error.AccessDenied: not allowed\n",
         {"store", "load quellmar-1-42-0 by 5000", "discard", "unload quellmar-1-42-0 by 5000"}},
        {"loadScript is never answered",
         "",
         "",
         KWinCalled,
         StallLoad,
         "Quellmar: KWin did not answer the call to load the window script within 5 s\n",
         {"store", "load quellmar-1-42-0 by 5000", "discard", "unload quellmar-1-42-0 by 5250"}},
        {"run answers an error",
         "",
         "org.freedesktop.DBus.Error.AccessDenied: not allowed",
         KWinCalled,
         NoStall,
         "Quellmar: KWin did not run the window script: "
         "org.freedesktop.DBus.Error.AccessDenied: not allowed\n",
         {"store", "load quellmar-1-42-0 by 5000", "run /3 by 5000", "discard",
          "unload quellmar-1-42-0 by 5000"}},
        {"run is never answered",
         "",
         "",
         KWinCalled,
         StallRun,
         "Quellmar: KWin did not answer the call to run the window script within 5 s\n",
         {"store", "load quellmar-1-42-0 by 5000", "run /3 by 5000", "discard",
          "unload quellmar-1-42-0 by 5250"}},
        // Unloading is not answered either: still the first line alone.
        {"the script never calls back and unloading is never answered", "", "", KWinCalled,
         StallWindows, "Quellmar: KWin ran the window script, which did not call back within 5 s\n",
         Steps(kStartSteps, {"unload quellmar-1-42-0 by 5250"})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ResetKWin();
        gKWin.loadError = test.loadError;
        gKWin.runError = test.runError;
        gKWin.windowsWait = test.windowsWait;
        gKWin.stall = test.stall;
        Outcome outcome = Search("Calendar");
        EXPECT_EQ(0, outcome.walked);
        EXPECT_TRUE(gSeen.empty());
        EXPECT_EQ(test.line, outcome.err);
        EXPECT_EQ(test.log, gKWin.log);
        EXPECT_LE(gKWin.now, gKWin.start + kKWinLongestWaitMs);
    }
}

// Once the answer naming the window went out, the request was made: the
// run counts as found whatever KWin does next, and still ends in time.
TEST(KWinScriptRun, AnActivationRequestMadeStandsWhenKWinStallsAfterIt) {
    FakeClock clock;
    struct Case {
        const char* name;
        FakeStall stall;
        std::string line;
        std::string unload;
    };
    const Case cases[] = {
        {"no word that it acted", StallDone, "", "unload quellmar-1-42-0 by 5250"},
        {"unloading is never answered", StallUnload,
         "Quellmar: KWin did not unload the window script: no answer in time\n",
         "unload quellmar-1-42-0 by 5000"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ResetKWin();
        gKWin.stall = test.stall;
        Outcome outcome = Search("Calendar");
        EXPECT_EQ(1, outcome.walked);
        EXPECT_EQ(1, outcome.requested);
        EXPECT_EQ(test.line, outcome.err);
        EXPECT_EQ(Steps(kStartSteps, {"answer '{b2}'", "await done by 5000", test.unload}),
                  gKWin.log);
        EXPECT_LE(gKWin.now, gKWin.start + kKWinLongestWaitMs);
    }
}

TEST(KWinScript, ScriptObjectsAreReadFromKWinsIntrospectionAndOnlyAPathFreeBeforeIsOwn) {
    const std::string root =
        "<node>\n  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
        "    <method name=\"Introspect\"/>\n  </interface>\n"
        "  <node name=\"0\"/>\n  <node name=\"ColorCorrect\"/>\n  <node name=\"12\"/>\n"
        "  <node name=\"Scripting\"/>\n  <node name=\"1a\"/>\n  <node name=\"\"/>\n</node>\n";
    EXPECT_EQ((std::vector<std::string>{"/0", "/12"}), ReadKWinScriptObjects("/", root));
    const std::string scripting =
        "<node><node name=\"Script0\"/><node name=\"Script\"/><node name=\"Script7\"/>"
        "<node name=\"Scripts7\"/><node name=\"0\"/></node>";
    EXPECT_EQ((std::vector<std::string>{"/Scripting/Script0", "/Scripting/Script7"}),
              ReadKWinScriptObjects("/Scripting", scripting));
    EXPECT_EQ(std::vector<std::string>{}, ReadKWinScriptObjects("/", "<node name=\"3"));
    EXPECT_EQ(std::vector<std::string>{}, ReadKWinScriptObjects("/org", root));

    struct Case {
        std::int32_t id;
        std::vector<std::string> before;
        std::vector<std::string> after;
        const char* own;
    };
    const Case cases[] = {
        {0, {}, {"/0"}, "/0"},
        {2, {"/1"}, {"/2", "/1"}, "/2"},
        {2,
         {"/Scripting/Script1"},
         {"/Scripting/Script1", "/Scripting/Script2"},
         "/Scripting/Script2"},
        // The path was held before: the script has no object.
        {1, {"/1"}, {"/1"}, ""},
        // Something else changed too: whose the path is cannot be told.
        {1, {"/0"}, {"/1"}, ""},
        {1, {}, {"/1", "/2"}, ""},
        // Nothing new: not even the id's path.
        {1, {}, {}, ""},
        {-1, {}, {"/-1"}, ""},
    };
    for (const Case& test : cases) {
        KWinScriptLoad load;
        load.id = test.id;
        load.objectsBefore = test.before;
        load.objectsAfter = test.after;
        EXPECT_EQ(test.own, OwnScriptObject(load)) << testing::PrintToString(test.after);
    }

    // The parent whose listings show the id's path newly there is the one
    // whose listings decide; one where it was before, or never came, is not.
    struct Parent {
        std::int32_t id;
        std::vector<std::string> before;
        std::vector<std::string> after;
        bool holds;
    };
    const Parent parents[] = {
        {0, {}, {"/0"}, true},
        {3, {"/1"}, {"/3"}, true},
        {2, {"/Scripting/Script1"}, {"/Scripting/Script1", "/Scripting/Script2"}, true},
        {2, {"/2"}, {"/2"}, false},
        {2, {}, {"/1", "/Scripting/Script1"}, false},
        {2, {}, {}, false},
        {-1, {}, {"/-1"}, false},
    };
    for (const Parent& test : parents) {
        EXPECT_EQ(test.holds, HoldsNewScriptObject(test.id, test.before, test.after))
            << test.id << " " << testing::PrintToString(test.after);
    }
}

TEST(KWinScript, TheWindowListIsAJsonArrayOfCaptionsPutInTheirStackingPlaces) {
    struct Case {
        const char* json;
        std::vector<std::string> captions;
    };
    // What JSON.stringify makes of the script's captions: escapes for the
    // quote, the backslash and control characters, every other character as
    // itself; \u escapes, pairs included, are read all the same.
    const Case cases[] = {
        {"[]", {}},
        {" [ ] ", {}},
        {"[\"Inbox - Mail\"]", {"Inbox - Mail"}},
        {"[\"a\",\"\",\"c\"]", {"a", "", "c"}},
        {"[\"say \\\"hi\\\"\",\"C:\\\\dir\",\"tab\\there\",\"\\u0001\"]",
         {"say \"hi\"", "C:\\dir", "tab\there", "\x01"}},
        {"[\"\xd0\x9f\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0\",\"\\u00e9\\ud83d\\ude00\","
         "\"\xe2\x80\xa8\"]",
         {"\xd0\x9f\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0", "\xc3\xa9\xf0\x9f\x98\x80", "\xe2\x80\xa8"}},
        {"[null,\"b\"]", {"", "b"}},
        {"[\"]\",\"[\",\",\"]", {"]", "[", ","}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.json);
        std::vector<KWinWindow> windows = {{"stale", "stale"}};
        ASSERT_TRUE(ReadKWinWindowList(test.json, "", windows));
        ASSERT_EQ(test.captions.size(), windows.size());
        for (std::size_t index = 0; index < windows.size(); ++index) {
            EXPECT_EQ(std::to_string(index), windows[index].id);
            EXPECT_EQ(test.captions[index], windows[index].caption);
        }
    }

    const char* const refused[] = {
        "",
        "[",
        "]",
        "[\"a\"",
        "[\"a\",]",
        "[,\"a\"]",
        "[\"a\" \"b\"]",
        "[\"a\"]]",
        "[\"a\"] [\"b\"]",
        "[1]",
        "[true]",
        "[[\"a\"]]",
        "{\"a\":\"b\"}",
        "\"a\"",
        "[\"a\\\"]",
        "[\"\\x41\"]",
        "null",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        std::vector<KWinWindow> windows = {{"stale", "stale"}};
        EXPECT_FALSE(ReadKWinWindowList(json, "", windows));
        EXPECT_TRUE(windows.empty());
    }

    // 5.27's places, higher nearer the top: the windows go in their order,
    // each keeping the id of its position in the list sent.
    struct Placed {
        const char* places;
        std::vector<std::string> ids;
    };
    const Placed placed[] = {
        {"[0,1,2,3]", {"3", "2", "1", "0"}},
        {"[7,2,9,4]", {"2", "0", "3", "1"}},
        // Places as KWin numbers them, with gaps for windows not listed.
        {"[12, 3, 40, 5]", {"2", "0", "3", "1"}},
        // One place twice, or none known: in the order sent, the unknown
        // ones last.
        {"[1,5,1,null]", {"1", "0", "2", "3"}},
        {"[null,null,0,-3]", {"2", "3", "0", "1"}},
    };
    const std::string captions = "[\"a\",\"b\",\"c\",\"d\"]";
    for (const Placed& test : placed) {
        SCOPED_TRACE(test.places);
        std::vector<KWinWindow> windows;
        ASSERT_TRUE(ReadKWinWindowList(captions, test.places, windows));
        std::vector<std::string> ids;
        for (const KWinWindow& window : windows) {
            ids.push_back(window.id);
            EXPECT_EQ(std::string(1, static_cast<char>('a' + std::stoi(window.id))),
                      window.caption);
        }
        EXPECT_EQ(test.ids, ids);
    }
    const char* const refusedPlaces[] = {
        "[]",          "[0,1,2]",  "[0,1,2,3,4]", "[0,1,2,\"3\"]",
        "[0,1,2,3.5]", "[0,1,2,3", "0",           "[0,1,2,3] 4",
    };
    for (const char* places : refusedPlaces) {
        SCOPED_TRACE(places);
        std::vector<KWinWindow> windows = {{"stale", "stale"}};
        EXPECT_FALSE(ReadKWinWindowList(captions, places, windows));
        EXPECT_TRUE(windows.empty());
    }
}

TEST(KWinScript, OnlyAUniqueBusNameIsFilledIn) {
    std::string text;
    ASSERT_TRUE(BuildKWinScript(":1.42", text));
    EXPECT_NE(std::string::npos, text.find("var caller = \":1.42\";"));
    EXPECT_EQ(std::string::npos, text.find("QUELLMAR_CALLER"));
    ASSERT_TRUE(BuildKWinScript(":12.3456", text));

    const char* const refused[] = {
        "",      ":",        ":1",     ":1.",          ":.1",    "1.42",  "org.kde.KWin",
        ":1..2", ":1.2\"",   ":1.2;",  ":1.2\\",       ":1.2\n", ":1.2 ", "\":1.2",
        ":a.b",  ":1.2\");", ":1.${}", ":1.4\xc2\xa0",
    };
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        text = "unchanged";
        EXPECT_FALSE(BuildKWinScript(name, text));
        EXPECT_EQ("unchanged", text);
    }
    EXPECT_FALSE(BuildKWinScript(":" + std::string(100, '1') + ".2", text));
}

}  // namespace
