// One run of the window script in KWin, over the bus operations of a
// KWinBus table. A handle is the position of a window in the script's
// list, plus one.
#include "kwin_script.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "desktop_layer.h"
#include "json_reader.h"
#include "kwin_window_script_text.h"
#include "window_table.h"

namespace {

// The place in the script's fixed text where the command's bus name goes.
const char kCallerPlaceholder[] = "QUELLMAR_CALLER";

// Unique bus names are short; a longer one is not one.
constexpr std::size_t kMaxUniqueName = 64;

KWinBus gBus = {};

// The run in progress: its deadline, the names of the scripts it asked
// KWin to load, oldest first, its windows, and whether the script waits
// for the answer. A run reports one error at most.
Deadline gDeadline = {0};
std::vector<std::string> gLoadedNames;
// The script's id of each window of the table, at its place.
std::vector<std::string> gWindowIds;
bool gAwaitingAnswer = false;
bool gReported = false;
// Scripts loaded over this bus connection, so that each gets a name of its
// own.
unsigned gLoads = 0;

void ReportError(const std::string& line) {
    if (!gReported) {
        gReported = true;
        std::fprintf(stderr, "Quellmar: %s\n", line.c_str());
    }
}

// Whether `name` is ":" followed by dot-separated runs of digits, as the
// bus daemon names connections.
bool IsUniqueBusName(const std::string& name) {
    if (name.size() < 4 || name.size() > kMaxUniqueName || name[0] != ':') {
        return false;
    }
    bool digitBefore = false;
    bool dotSeen = false;
    for (std::size_t index = 1; index < name.size(); ++index) {
        char character = name[index];
        if (character >= '0' && character <= '9') {
            digitBefore = true;
        } else if (character == '.' && digitBefore) {
            digitBefore = false;
            dotSeen = true;
        } else {
            return false;
        }
    }
    return digitBefore && dotSeen;
}

// A script name no other script uses: the bus daemon never gives a unique
// name twice, and the count tells apart the loads of one process.
std::string ScriptNameFor(const std::string& uniqueName) {
    std::string name = "quellmar-";
    for (std::size_t index = 1; index < uniqueName.size(); ++index) {
        name += uniqueName[index] == '.' ? '-' : uniqueName[index];
    }
    return name + "-" + std::to_string(gLoads++);
}

// Empties the window table and gWindowIds.
void ForgetWindows() {
    WindowTable::Windows.clear();
    gWindowIds.clear();
}

// Fills the window table, and gWindowIds, with the script's `windows`.
void ListWindows(std::vector<KWinWindow>& windows) {
    ForgetWindows();
    WindowTable::Windows.reserve(windows.size());
    gWindowIds.reserve(windows.size());
    for (KWinWindow& window : windows) {
        WindowTable::Windows.push_back({std::move(window.caption), true});
        gWindowIds.push_back(std::move(window.id));
    }
}

// Unloads every script of the run, newest first, so that KWin's list ends
// as the run found it when no other client changed it meanwhile. The
// unloading gets its own short time when the run used up its own.
void UnloadScripts() {
    if (gLoadedNames.empty()) {
        return;
    }
    std::vector<std::string> names(gLoadedNames.rbegin(), gLoadedNames.rend());
    gLoadedNames.clear();
    Deadline deadline = {
        std::max(gDeadline.milliseconds, ComputeDeadline(kKWinUnloadTimeoutMs).milliseconds)};
    std::string error;
    if (!gBus.UnloadScripts(names, deadline, error)) {
        ReportError("KWin did not unload the window script: " + error);
    }
}

// Loads the script until KWin gives one of the loads an object of its own,
// and leaves its path in `objectPath`. Each load is remembered for the
// unloading, whatever KWin answered; a load whose object is not certainly
// its own is never run.
bool LoadOwnScript(const std::string& path, const std::string& uniqueName, std::string& objectPath,
                   std::string& error) {
    int taken = 0;
    for (int attempt = 0; attempt < kKWinLoadAttempts; ++attempt) {
        std::string name = ScriptNameFor(uniqueName);
        gLoadedNames.push_back(name);
        KWinScriptLoad load;
        switch (gBus.LoadScript(path, name, gDeadline, load, error)) {
        case KWinCalled:
            break;
        case KWinTimedOut:
            error = "KWin did not answer the call to load the window script " +
                    DescribeWithin(kKWinRunTimeoutMs);
            return false;
        case KWinFailed:
            error = "KWin did not load the window script: " + error;
            return false;
        }
        if (load.id < 0) {
            gLoadedNames.pop_back();
            error = "KWin did not load the window script: a script named " + name + " is loaded";
            return false;
        }
        objectPath = OwnScriptObject(load);
        if (!objectPath.empty()) {
            return true;
        }
        for (const std::string& candidate : KWinScriptObjectPaths(load.id)) {
            if (std::find(load.objectsBefore.begin(), load.objectsBefore.end(), candidate) !=
                load.objectsBefore.end()) {
                ++taken;
            }
        }
    }
    error = "KWin gave none of the " + std::to_string(kKWinLoadAttempts) +
            " window scripts loaded an object of its own (" + std::to_string(taken) +
            " had their id's path held by another script, the others saw KWin's scripts change "
            "while loading)";
    return false;
}

// Loads and runs the script and takes its windows; on success the script
// waits for the answer.
bool LoadAndRunScript(std::string& error) {
    std::string uniqueName = gBus.UniqueName();
    std::string text;
    if (!BuildKWinScript(uniqueName, text)) {
        error = "the session bus gave this connection no usable name";
        return false;
    }
    std::string path;
    if (!gBus.StoreScriptFile(text, path, error)) {
        error = "cannot hand KWin the window script: " + error;
        return false;
    }
    std::string objectPath;
    if (!LoadOwnScript(path, uniqueName, objectPath, error)) {
        return false;
    }
    switch (gBus.RunScript(objectPath, gDeadline, error)) {
    case KWinCalled:
        break;
    case KWinTimedOut:
        error = "KWin did not answer the call to run the window script " +
                DescribeWithin(kKWinRunTimeoutMs);
        return false;
    case KWinFailed:
        error = "KWin did not run the window script: " + error;
        return false;
    }
    std::vector<KWinWindow> windows;
    switch (gBus.AwaitWindows(gDeadline, windows, error)) {
    case KWinCalled:
        ListWindows(windows);
        gAwaitingAnswer = true;
        return true;
    case KWinTimedOut:
        error = "KWin ran the window script, which did not call back " +
                DescribeWithin(kKWinRunTimeoutMs);
        return false;
    case KWinFailed:
        break;
    }
    error = "KWin's window script did not call back: " + error;
    return false;
}

}  // namespace

bool BuildKWinScript(const std::string& uniqueName, std::string& text) {
    if (!IsUniqueBusName(uniqueName)) {
        return false;
    }
    text = kKWinWindowScript;
    std::size_t at = text.find(kCallerPlaceholder);
    if (at == std::string::npos) {
        return false;
    }
    text.replace(at, std::strlen(kCallerPlaceholder), uniqueName);
    return true;
}

void UseKWinBus(const KWinBus& bus) {
    gBus = bus;
    gDeadline = {0};
    gLoadedNames.clear();
    ForgetWindows();
    gAwaitingAnswer = false;
    gReported = false;
    gLoads = 0;
}

void FinishKWinRun() {
    if (gAwaitingAnswer) {
        gAwaitingAnswer = false;
        std::string error;
        // The script is unloaded next whatever it makes of the answer.
        gBus.Answer("", error);
    }
    UnloadScripts();
    if (gBus.DiscardScriptFile != nullptr) {
        gBus.DiscardScriptFile();
    }
}

BOOL KWinEnumWindows(WNDENUMPROC callback, LPARAM context) {
    // Each walk is a run of its own, on the windows of that moment.
    FinishKWinRun();
    ForgetWindows();
    gReported = false;
    gDeadline = ComputeDeadline(kKWinRunTimeoutMs);
    std::string error;
    bool started = LoadAndRunScript(error);
    // KWin has read the script once it ran it, or will never read it.
    gBus.DiscardScriptFile();
    if (!started) {
        ReportError(error);
        FinishKWinRun();
        ForgetWindows();
        return 0;
    }
    // When the callback took a window, the answer is ActivateWindow's to
    // give.
    if (!WalkListedWindows(callback, context)) {
        FinishKWinRun();
    }
    return 1;
}

ActivationResult KWinActivateWindow(HWND window) {
    std::size_t place = 0;
    if (!FindListedWindow(window, place) || !gAwaitingAnswer) {
        return ActivationDeclined;
    }
    gAwaitingAnswer = false;
    std::string error;
    bool answered = gBus.Answer(gWindowIds[place], error);
    if (!answered) {
        ReportError("KWin's window script did not take the answer: " + error);
    } else {
        // Unloading before the script acted would cancel the activation.
        // Whether the window was still there to be activated is not
        // examined, as on every desktop.
        bool activated = false;
        gBus.AwaitDone(gDeadline, activated, error);
    }
    FinishKWinRun();
    return answered ? ActivationRequested : ActivationDeclined;
}
