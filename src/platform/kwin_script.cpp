// One run of the window script in KWin, over the bus operations of a
// KWinBus table. A handle is the position of a window in the script's
// list, plus one.
#include "kwin_script.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kwin_window_script_text.h"

namespace {

// The place in the script's fixed text where the command's bus name goes.
const char kCallerPlaceholder[] = "QUELLMAR_CALLER";

// Unique bus names are short; a longer one is not one.
constexpr std::size_t kMaxUniqueName = 64;

KWinBus gBus = {};

// The run in progress: the script loaded under gScriptName, its windows,
// and whether it is waiting for the answer.
bool gLoaded = false;
std::string gScriptName;
std::vector<KWinWindow> gWindows;
bool gAwaitingAnswer = false;
// Runs made over this bus connection, so that each gets a script name of
// its own.
unsigned gRuns = 0;

void ReportError(const std::string& line) {
    std::fprintf(stderr, "Quellmar: %s\n", line.c_str());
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

// A script name no other run uses: the bus daemon never gives a unique name
// twice, and the count tells apart the runs of one process.
std::string ScriptNameFor(const std::string& uniqueName) {
    std::string name = "quellmar-";
    for (std::size_t index = 1; index < uniqueName.size(); ++index) {
        name += uniqueName[index] == '.' ? '-' : uniqueName[index];
    }
    return name + "-" + std::to_string(gRuns++);
}

const KWinWindow* WindowOf(HWND handle) {
    auto position = reinterpret_cast<std::uintptr_t>(handle);
    if (position == 0 || position > gWindows.size()) {
        return nullptr;
    }
    return &gWindows[position - 1];
}

HWND HandleOf(std::size_t index) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(index + 1));
}

void UnloadScript() {
    if (!gLoaded) {
        return;
    }
    gLoaded = false;
    std::string error;
    if (!gBus.UnloadScript(gScriptName, error)) {
        ReportError("KWin did not unload the window script: " + error);
    }
}

// Runs the loaded script. Plasma 6 serves it at /Scripting/Script<id>,
// KWin 5.27 at /<id>, and the other path answers UnknownObject; both calls
// go out at once, so that neither version waits for a failed call.
bool RunLoadedScript(std::int32_t id, std::string& error) {
    const std::vector<std::string> paths = {"/Scripting/Script" + std::to_string(id),
                                            "/" + std::to_string(id)};
    return gBus.RunScript(paths, error);
}

// Loads the script, runs it and takes its windows; on success the script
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
    std::string name = ScriptNameFor(uniqueName);
    std::int32_t id = -1;
    if (!gBus.LoadScript(path, name, id, error)) {
        error = "KWin did not load the window script: " + error;
        return false;
    }
    if (id < 0) {
        error = "KWin did not load the window script: a script named " + name + " is loaded";
        return false;
    }
    gLoaded = true;
    gScriptName = name;
    if (!RunLoadedScript(id, error)) {
        error = "KWin did not run the window script: " + error;
        return false;
    }
    switch (gBus.AwaitWindows(kKWinCallbackTimeout, gWindows, error)) {
    case KWinCalled:
        gAwaitingAnswer = true;
        return true;
    case KWinTimedOut:
        error = "KWin did not run the window script within " +
                std::to_string(kKWinCallbackTimeout / 1000) + " s (is scripting disabled?)";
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
    gLoaded = false;
    gScriptName.clear();
    gWindows.clear();
    gAwaitingAnswer = false;
    gRuns = 0;
}

void FinishKWinRun() {
    if (gAwaitingAnswer) {
        gAwaitingAnswer = false;
        std::string error;
        // The script is unloaded next whatever it makes of the answer.
        gBus.Answer("", error);
    }
    UnloadScript();
    if (gBus.DiscardScriptFile != nullptr) {
        gBus.DiscardScriptFile();
    }
}

BOOL KWinEnumWindows(WNDENUMPROC callback, LPARAM context) {
    // Each walk is a run of its own, on the windows of that moment.
    FinishKWinRun();
    gWindows.clear();
    std::string error;
    bool started = LoadAndRunScript(error);
    // KWin has read the script once it ran it, or will never read it.
    gBus.DiscardScriptFile();
    if (!started) {
        ReportError(error);
        FinishKWinRun();
        gWindows.clear();
        return 0;
    }
    for (std::size_t index = 0; index < gWindows.size(); ++index) {
        if (callback(HandleOf(index), context) == 0) {
            // The answer is SetForegroundWindow's to give.
            return 1;
        }
    }
    FinishKWinRun();
    return 1;
}

BOOL KWinIsWindow(HWND window) {
    return WindowOf(window) != nullptr ? 1 : 0;
}

int KWinGetWindowTextLengthA(HWND window) {
    const KWinWindow* found = WindowOf(window);
    if (found == nullptr) {
        return 0;
    }
    return static_cast<int>(std::min<std::size_t>(found->caption.size(), INT32_MAX - 1));
}

int KWinGetWindowTextA(HWND window, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    const KWinWindow* found = WindowOf(window);
    std::size_t written = 0;
    if (found != nullptr) {
        written = std::min(found->caption.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, found->caption.data(), written);
    }
    buffer[written] = '\0';
    return static_cast<int>(written);
}

BOOL KWinSetForegroundWindow(HWND window) {
    const KWinWindow* found = WindowOf(window);
    if (found == nullptr || !gAwaitingAnswer) {
        return 0;
    }
    gAwaitingAnswer = false;
    std::string error;
    bool answered = gBus.Answer(found->id, error);
    if (!answered) {
        ReportError("KWin's window script did not take the answer: " + error);
    } else {
        // Unloading before the script acted would cancel the activation.
        // Whether the window was still there to be activated is not
        // examined, as on every desktop.
        bool activated = false;
        gBus.AwaitDone(kKWinCallbackTimeout, activated, error);
    }
    FinishKWinRun();
    return answered ? 1 : 0;
}
