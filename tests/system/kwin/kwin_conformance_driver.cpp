// The conformance suite's driver for KWin: native windows of a
// wayland_window_host on the KWin of WAYLAND_DISPLAY and
// DBUS_SESSION_BUS_ADDRESS, in KWin's stacking order. What KWin has (each
// window's caption, place in the stacking order, minimised state, and the
// active window) is read, and windows are activated, by scripts of the
// driver's own, run through KWin's scripting as another client would, with
// none of the command's; a window is known to them by the internal id KWin
// gave it.
//
//   kwin_conformance_tests --quellmar PATH --host PATH [GoogleTest flags]
//
// Run under scripts/with-wayland-desktop --compositor kwin.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "await.h"
#include "desktop_driver.h"
#include "kwin_scripting_client.h"
#include "linux_command_run.h"
#include "test_options.h"
#include "window_host_driver.h"
#include "x11_fixture.h"

namespace {

std::string gHostPath;
WindowHost gHost;
ScriptingClient gScripting;
// The number of the driver's next script, for a name of its own.
int gNextScript = 0;
// The internal id KWin gave the window of each id the suite opened.
std::map<long, std::string> gInternalIds;
// KWin 5.27 marks the second of two windows of one caption (" <2>").
bool gMarksSameCaptions = false;

// One window as KWin has it.
struct KWinWindow {
    std::string internalId;
    // Its place in the stacking order, higher nearer the top.
    long place = 0;
    bool minimised = false;
    bool active = false;
    std::string caption;
};

// A JavaScript expression whose value lists KWin's windows, a line each:
// internal id, place, minimised (0 or 1), active (0 or 1) and the caption,
// URI-encoded. KWin 5.27 names its window list clientList() and its active
// window activeClient, Plasma 6 windowList() and activeWindow.
const char kListWindows[] = R"((function () {
    var all = typeof workspace.windowList === "function" ? workspace.windowList()
                                                         : workspace.clientList();
    var active = workspace.activeWindow !== undefined ? workspace.activeWindow
                                                      : workspace.activeClient;
    var lines = [];
    for (var i = 0; i < all.length; ++i) {
        var window = all[i];
        if (window.normalWindow && !window.deleted) {
            lines.push([String(window.internalId), window.stackingOrder, window.minimized ? 1 : 0,
                        window === active ? 1 : 0, encodeURIComponent(String(window.caption))]
                           .join(" "));
        }
    }
    return lines.join("\n");
})())";

// The expression that activates the windows of the internal ids in
// `order` (a JavaScript array), one after the other, and then lists the
// windows as kListWindows does.
std::string ActivateInOrder(const std::string& order) {
    return R"((function (order) {
    var all = typeof workspace.windowList === "function" ? workspace.windowList()
                                                         : workspace.clientList();
    for (var k = 0; k < order.length; ++k) {
        for (var i = 0; i < all.length; ++i) {
            if (String(all[i].internalId) === order[k]) {
                if (workspace.activeWindow !== undefined) {
                    workspace.activeWindow = all[i];
                } else {
                    workspace.activeClient = all[i];
                }
            }
        }
    }
    return )" +
           std::string(kListWindows) + ";\n})(" + order + ")";
}

std::string DecodeUri(const std::string& text) {
    std::string decoded;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size()) {
            decoded +=
                static_cast<char>(std::strtol(text.substr(index + 1, 2).c_str(), nullptr, 16));
            index += 2;
        } else {
            decoded += text[index];
        }
    }
    return decoded;
}

// The windows of a listing's text, topmost first.
std::vector<KWinWindow> ReadListing(const std::string& text) {
    std::vector<KWinWindow> windows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        KWinWindow window;
        int minimised = 0;
        int active = 0;
        std::string caption;
        if (fields >> window.internalId >> window.place >> minimised >> active) {
            fields >> caption;
            window.minimised = minimised != 0;
            window.active = active != 0;
            window.caption = DecodeUri(caption);
            windows.push_back(window);
        }
    }
    std::stable_sort(windows.begin(), windows.end(),
                     [](const KWinWindow& a, const KWinWindow& b) { return a.place > b.place; });
    return windows;
}

// Runs a script of the driver's own that reports `expression`, and reads
// KWin's windows from what it sent.
::testing::AssertionResult RunDriverScript(const std::string& expression,
                                           std::vector<KWinWindow>& windows) {
    std::string name = "quellmar_driver_" + std::to_string(gNextScript++);
    int id = LoadClientScript(gScripting, name, expression);
    if (id < 0) {
        return ::testing::AssertionFailure() << "KWin did not load the driver's script " << name;
    }
    ::testing::AssertionResult ran = RunClientScript(gScripting, name, id);
    UnloadClientScript(gScripting, name);
    windows = ReadListing(gScripting.reports[name]);
    gScripting.reports.erase(name);
    return ran;
}

// Why the last listing failed, "" when it did not: a wait on the listing
// says so with what it saw last.
std::string gListingFailure;

std::vector<KWinWindow> ListKWinWindows() {
    std::vector<KWinWindow> windows;
    ::testing::AssertionResult listed = RunDriverScript(kListWindows, windows);
    gListingFailure = listed ? "" : listed.message();
    return windows;
}

// The suite's id of KWin's window `internalId`, 0 for none of the suite's.
long SuiteId(const std::string& internalId) {
    for (const auto& [id, known] : gInternalIds) {
        if (known == internalId) {
            return id;
        }
    }
    return 0;
}

// KWin's windows as a failure shows them, topmost first.
std::string Describe(const std::vector<KWinWindow>& windows) {
    std::string text;
    for (const KWinWindow& window : windows) {
        long id = SuiteId(window.internalId);
        text += (text.empty() ? "" : ", ") +
                (id != 0 ? "window " + std::to_string(id) : window.internalId) + " \"" +
                window.caption + "\"" + (window.minimised ? " minimised" : "") +
                (window.active ? " active" : "");
    }
    return "[" + text + "]" + (gListingFailure.empty() ? "" : " (" + gListingFailure + ")");
}

// KWin's window of suite id `id` in `windows`, or nullptr.
const KWinWindow* Find(const std::vector<KWinWindow>& windows, long id) {
    auto known = gInternalIds.find(id);
    for (const KWinWindow& window : windows) {
        if (known != gInternalIds.end() && window.internalId == known->second) {
            return &window;
        }
    }
    return nullptr;
}

// Awaits a state of KWin's windows that `holds` tells.
template <typename Holds>
::testing::AssertionResult AwaitKWin(const std::string& awaited, Holds holds) {
    std::vector<KWinWindow> windows;
    return Await(
        awaited,
        [&] {
            windows = ListKWinWindows();
            return holds(windows);
        },
        [&] { return Describe(windows); });
}

// Opens window `id` and learns which of KWin's windows it is: the one
// KWin lists that none of the suite's was. (KWin 5.27 may have added a
// mark to its caption.)
::testing::AssertionResult OpenWindow(const DriverWindow& window) {
    if (!OpenHostWindow(gHost, window.id, window.caption)) {
        return ::testing::AssertionFailure() << "window " << window.id << " was not mapped";
    }
    return AwaitKWin("window " + std::to_string(window.id) + " listed",
                     [&window](const std::vector<KWinWindow>& windows) {
                         for (const KWinWindow& listed : windows) {
                             if (SuiteId(listed.internalId) == 0) {
                                 gInternalIds[window.id] = listed.internalId;
                                 return true;
                             }
                         }
                         return false;
                     });
}

}  // namespace

bool StartDesktopDriver(int argc, char** argv) {
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &LinuxDriverCommand(), true},
                          {"--host", "PATH", &gHostPath, true}})) {
        return false;
    }
    if (!OpenScriptingClient(gScripting)) {
        std::fprintf(stderr, "kwin_conformance_tests: no session bus\n");
        return false;
    }
    ::testing::AssertionResult layout = FindScriptLayout(gScripting);
    if (!layout) {
        std::fprintf(stderr, "kwin_conformance_tests: %s\n", layout.message());
        return false;
    }
    if (!StartWindowHost(gHost, gHostPath)) {
        std::fprintf(stderr, "kwin_conformance_tests: cannot start %s\n", gHostPath.c_str());
        return false;
    }
    // U+2693 ANCHOR, as no pattern of the suite matches it.
    ::testing::AssertionResult opened = OpenWindow({kBaselineWindow, "\xe2\x9a\x93"});
    if (!opened) {
        std::fprintf(stderr, "kwin_conformance_tests: %s\n", opened.message());
        return false;
    }
    // Plasma 6 serves scripts under /Scripting, and no longer marks
    // captions.
    gMarksSameCaptions = ScriptObjectPath(0) == "/0";
    ::testing::AssertionResult arranged = ArrangeBelowBaseline({});
    if (!arranged) {
        std::fprintf(stderr, "kwin_conformance_tests: %s\n", arranged.message());
        return false;
    }
    return true;
}

void StopDesktopDriver() {
    StopWindowHost(gHost);
    gInternalIds.clear();
    CloseScriptingClient(gScripting);
}

std::string DriverDesktopName() {
    return gMarksSameCaptions ? "KWin 5" : "KWin 6";
}

DriverAbilities DriverDesktopAbilities() {
    DriverAbilities abilities;
    abilities.sameCaptions = !gMarksSameCaptions;
    return abilities;
}

::testing::AssertionResult OpenDriverWindows(const std::vector<DriverWindow>& windows) {
    for (const DriverWindow& window : windows) {
        ::testing::AssertionResult opened = OpenWindow(window);
        if (!opened) {
            return opened;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RetitleDriverWindow(long id, const std::string& caption) {
    if (!RetitleHostWindow(gHost, id, caption)) {
        return ::testing::AssertionFailure() << "the window host is gone";
    }
    return AwaitKWin("window " + std::to_string(id) + " captioned \"" + caption + "\"",
                     [id, &caption](const std::vector<KWinWindow>& windows) {
                         const KWinWindow* window = Find(windows, id);
                         return window != nullptr && window->caption == caption;
                     });
}

::testing::AssertionResult MinimiseDriverWindow(long id) {
    if (!SendToHost(gHost, "minimize " + std::to_string(id))) {
        return ::testing::AssertionFailure() << "the window host is gone";
    }
    return AwaitKWin("window " + std::to_string(id) + " minimised",
                     [id](const std::vector<KWinWindow>& windows) {
                         const KWinWindow* window = Find(windows, id);
                         return window != nullptr && window->minimised;
                     });
}

::testing::AssertionResult CloseDriverWindow(long id) {
    if (gInternalIds.count(id) == 0) {
        return ::testing::AssertionFailure() << "no window " << id;
    }
    if (!SendToHost(gHost, "close " + std::to_string(id))) {
        return ::testing::AssertionFailure() << "the window host is gone";
    }
    ::testing::AssertionResult gone = AwaitKWin(
        "window " + std::to_string(id) + " gone",
        [id](const std::vector<KWinWindow>& windows) { return Find(windows, id) == nullptr; });
    gInternalIds.erase(id);
    return gone;
}

::testing::AssertionResult ArrangeBelowBaseline(const std::vector<long>& ids) {
    // Activated bottom-most first, each raised above all others, and the
    // baseline last.
    std::vector<long> wanted = {kBaselineWindow};
    wanted.insert(wanted.end(), ids.begin(), ids.end());
    std::string order;
    for (auto id = wanted.rbegin(); id != wanted.rend(); ++id) {
        order += (order.empty() ? "\"" : ", \"") + gInternalIds.at(*id) + "\"";
    }
    std::vector<KWinWindow> windows;
    ::testing::AssertionResult ran = RunDriverScript(ActivateInOrder("[" + order + "]"), windows);
    if (!ran) {
        return ran;
    }
    auto arranged = [&wanted](const std::vector<KWinWindow>& listed) {
        if (listed.size() < wanted.size()) {
            return false;
        }
        for (std::size_t index = 0; index < wanted.size(); ++index) {
            if (SuiteId(listed[index].internalId) != wanted[index]) {
                return false;
            }
        }
        return listed[0].active;
    };
    if (arranged(windows)) {
        return ::testing::AssertionSuccess();
    }
    std::string awaited = "the baseline active above windows";
    for (long id : ids) {
        awaited += " " + std::to_string(id);
    }
    return AwaitKWin(awaited + ", in that order", arranged);
}

long DriverActiveWindow() {
    for (const KWinWindow& window : ListKWinWindows()) {
        if (window.active) {
            return SuiteId(window.internalId);
        }
    }
    return 0;
}
