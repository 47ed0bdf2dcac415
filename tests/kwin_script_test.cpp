// The run of KWin's window script over a fake bus that plays KWin and its
// script: it records every operation in order, and each step can be made to
// fail the way a real KWin fails.
#include "kwin_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The fake KWin: what it answers, and what it was asked, in order.
struct FakeKWin {
    std::string uniqueName = ":1.42";
    std::string loadError;      // a D-Bus error for loadScript
    std::int32_t scriptId = 3;  // the id loadScript answers
    bool plasma6 = false;       // script objects under /Scripting/Script<id>, not /<id>
    std::string runError;       // a D-Bus error for the run of the script
    bool noObject = false;      // the script has no object at any path
    KWinWait windowsWait = KWinCalled;
    std::vector<KWinWindow> windows;
    bool windowGone = false;  // the answered window has closed meanwhile
    std::vector<std::string> log;
    std::string scriptText;
    std::string storedPath;
    bool fileStored = false;
};
FakeKWin gKWin;

std::string FakeUniqueName() {
    return gKWin.uniqueName;
}

bool FakeStoreScriptFile(const std::string& text, std::string& path, std::string& /*error*/) {
    gKWin.log.push_back("store");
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

bool FakeLoadScript(const std::string& path, const std::string& name, std::int32_t& id,
                    std::string& error) {
    gKWin.log.push_back("load " + name + (path == gKWin.storedPath ? "" : " (wrong path)"));
    if (!gKWin.loadError.empty()) {
        error = gKWin.loadError;
        return false;
    }
    id = gKWin.scriptId;
    return true;
}

// The paths of one call, all sent at once, are logged as one step.
bool FakeRunScript(const std::vector<std::string>& objectPaths, std::string& error) {
    std::string step = "run";
    for (const std::string& path : objectPaths) {
        step += " " + path;
    }
    gKWin.log.push_back(step);
    std::string id = std::to_string(gKWin.scriptId);
    std::string object = gKWin.plasma6 ? "/Scripting/Script" + id : "/" + id;
    if (gKWin.noObject ||
        std::find(objectPaths.begin(), objectPaths.end(), object) == objectPaths.end()) {
        error = "org.freedesktop.DBus.Error.UnknownObject: No such object path";
        return false;
    }
    if (!gKWin.runError.empty()) {
        error = gKWin.runError;
        return false;
    }
    return true;
}

KWinWait FakeAwaitWindows(int milliseconds, std::vector<KWinWindow>& windows, std::string& error) {
    gKWin.log.push_back("await windows " + std::to_string(milliseconds) + " ms");
    if (gKWin.windowsWait == KWinCalled) {
        windows = gKWin.windows;
    } else if (gKWin.windowsWait == KWinFailed) {
        error = "org.freedesktop.DBus.Error.Disconnected: the bus went away";
    }
    return gKWin.windowsWait;
}

bool FakeAnswer(const std::string& id, std::string& /*error*/) {
    gKWin.log.push_back("answer '" + id + "'");
    return true;
}

KWinWait FakeAwaitDone(int /*milliseconds*/, bool& activated, std::string& /*error*/) {
    gKWin.log.push_back("await done");
    activated = !gKWin.windowGone;
    return KWinCalled;
}

bool FakeUnloadScript(const std::string& name, std::string& /*error*/) {
    gKWin.log.push_back("unload " + name);
    return true;
}

const KWinBus kFakeBus = {
    FakeUniqueName,   FakeStoreScriptFile, FakeDiscardScriptFile, FakeLoadScript,   FakeRunScript,
    FakeAwaitWindows, FakeAnswer,          FakeAwaitDone,         FakeUnloadScript,
};

// The core's part: walks the windows and takes the first whose caption is
// gWanted, reading captions through the layer's own functions.
std::string gWanted;
HWND gTaken = nullptr;
std::vector<std::string> gSeen;

BOOL TakeWanted(HWND window, LPARAM /*context*/) {
    std::string caption(static_cast<std::size_t>(KWinGetWindowTextLengthA(window)) + 1, '\0');
    int length = KWinGetWindowTextA(window, &caption[0], static_cast<int>(caption.size()));
    caption.resize(static_cast<std::size_t>(length));
    gSeen.push_back(caption);
    if (KWinIsWindow(window) && caption == gWanted) {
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
        outcome.requested = KWinSetForegroundWindow(gTaken);
    }
    FinishKWinRun();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

// A fresh fake KWin with three windows, topmost first.
void ResetKWin() {
    gKWin = FakeKWin();
    gKWin.windows = {{"{a1}", "Mail – Inbox"}, {"{b2}", "Calendar"}, {"{c3}", "Mail – Inbox"}};
    UseKWinBus(kFakeBus);
}

TEST(KWinScriptRun, AnswersTheTakenWindowOrNoneAndUnloadsOnEveryOutcome) {
    struct Case {
        const char* wanted;
        bool windowGone;
        BOOL requested;
        std::vector<std::string> seen;
        std::vector<std::string> answerSteps;
    };
    const Case cases[] = {
        // Topmost first: the first of two equal captions is taken.
        {"Mail – Inbox", false, 1, {"Mail – Inbox"}, {"answer '{a1}'", "await done"}},
        {"Calendar", false, 1, {"Mail – Inbox", "Calendar"}, {"answer '{b2}'", "await done"}},
        // Not found: "none" goes back before the script is unloaded.
        {"Notes", false, 0, {"Mail – Inbox", "Calendar", "Mail – Inbox"}, {"answer ''"}},
        // The window closed before the answer reached the script: the
        // request was still made, and nothing else differs.
        {"Calendar", true, 1, {"Mail – Inbox", "Calendar"}, {"answer '{b2}'", "await done"}},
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
        std::vector<std::string> expected = {"store", "load quellmar-1-42-0",
                                             "run /Scripting/Script3 /3", "await windows 2000 ms",
                                             "discard"};
        expected.insert(expected.end(), test.answerSteps.begin(), test.answerSteps.end());
        expected.push_back("unload quellmar-1-42-0");
        EXPECT_EQ(expected, gKWin.log);
    }
}

TEST(KWinScriptRun, EachRunHasAScriptNameOfItsOwnAndRunsOnPlasma6AndKWin5) {
    for (bool plasma6 : {true, false}) {
        SCOPED_TRACE(plasma6 ? "Plasma 6" : "KWin 5.27");
        ResetKWin();
        gKWin.plasma6 = plasma6;
        Outcome first = Search("Calendar");
        EXPECT_EQ(1, first.requested);
        Outcome second = Search("Calendar");
        EXPECT_EQ(1, second.requested);
        EXPECT_EQ("", first.err + second.err);
        // Plasma 6's path comes first, and both go in one step, whichever
        // KWin serves the script.
        const std::vector<std::string> expected = {
            "store",
            "load quellmar-1-42-0",
            "run /Scripting/Script3 /3",
            "await windows 2000 ms",
            "discard",
            "answer '{b2}'",
            "await done",
            "unload quellmar-1-42-0",
            "store",
            "load quellmar-1-42-1",
            "run /Scripting/Script3 /3",
            "await windows 2000 ms",
            "discard",
            "answer '{b2}'",
            "await done",
            "unload quellmar-1-42-1",
        };
        EXPECT_EQ(expected, gKWin.log);
    }
}

TEST(KWinScriptRun, ARunEndedWithoutForegroundRequestAnswersNone) {
    ResetKWin();
    gWanted = "Calendar";
    gTaken = nullptr;
    EXPECT_EQ(1, KWinEnumWindows(TakeWanted, 0));
    ASSERT_NE(nullptr, gTaken);
    FinishKWinRun();
    ASSERT_GE(gKWin.log.size(), 2u);
    EXPECT_EQ("answer ''", gKWin.log[gKWin.log.size() - 2]);
    EXPECT_EQ("unload quellmar-1-42-0", gKWin.log.back());
    // The run is over: its handles no longer bring anything forward.
    EXPECT_EQ(0, KWinSetForegroundWindow(gTaken));
    EXPECT_EQ("unload quellmar-1-42-0", gKWin.log.back());
}

TEST(KWinScriptRun, FailuresPrintOneLineLeaveNoWindowsAndCleanUp) {
    struct Case {
        const char* name;
        std::string loadError;
        std::string runError;
        bool noObject;
        KWinWait windowsWait;
        std::string line;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"KWin never calls back",
         "",
         "",
         false,
         KWinTimedOut,
         "Quellmar: KWin did not run the window script within 2 s (is scripting disabled?)\n",
         {"store", "load quellmar-1-42-0", "run /Scripting/Script3 /3", "await windows 2000 ms",
          "discard", "unload quellmar-1-42-0"}},
        {"the bus breaks while waiting",
         "",
         "",
         false,
         KWinFailed,
         "Quellmar: KWin's window script did not call back: "
         "org.freedesktop.DBus.Error.Disconnected: the bus went away\n",
         {"store", "load quellmar-1-42-0", "run /Scripting/Script3 /3", "await windows 2000 ms",
          "discard", "unload quellmar-1-42-0"}},
        {"loadScript answers an error",
         "org.freedesktop.DBus.Error.AccessDenied: not allowed",
         "",
         false,
         KWinCalled,
         "Quellmar: KWin did not load the window script: "
         "org.freedesktop.DBus.Error.AccessDenied: not allowed\n",
         {"store", "load quellmar-1-42-0", "discard"}},
        {"run answers an error",
         "",
         "org.freedesktop.DBus.Error.AccessDenied: not allowed",
         false,
         KWinCalled,
         "Quellmar: KWin did not run the window script: "
         "org.freedesktop.DBus.Error.AccessDenied: not allowed\n",
         {"store", "load quellmar-1-42-0", "run /Scripting/Script3 /3", "discard",
          "unload quellmar-1-42-0"}},
        {"no script object at either path",
         "",
         "",
         true,
         KWinCalled,
         "Quellmar: KWin did not run the window script: "
         "org.freedesktop.DBus.Error.UnknownObject: No such object path\n",
         {"store", "load quellmar-1-42-0", "run /Scripting/Script3 /3", "discard",
          "unload quellmar-1-42-0"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ResetKWin();
        gKWin.loadError = test.loadError;
        gKWin.runError = test.runError;
        gKWin.noObject = test.noObject;
        gKWin.windowsWait = test.windowsWait;
        Outcome outcome = Search("Calendar");
        EXPECT_EQ(0, outcome.walked);
        EXPECT_TRUE(gSeen.empty());
        EXPECT_EQ(test.line, outcome.err);
        EXPECT_EQ(test.log, gKWin.log);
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
