// The conformance suite's driver for Windows: windows of the desktop
// fixture, owned by a thread of this process, on the desktop this process
// runs on (Wine's, under scripts/with-wine-desktop), ordered by their
// z-order, and Quellmar.exe started with an exact command line. The
// foreground window is the active one.
//
//   quellmar_wine_conformance_tests --quellmar PATH-TO-Quellmar.exe [GoogleTest flags]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "await.h"
#include "desktop_driver.h"
#include "desktop_fixture.h"
#include "test_options.h"

namespace {

// The full Windows path of the program under test.
std::string gQuellmar;
// The window of each id the suite opened.
std::map<long, HWND> gWindows;

// The id of `window`, 0 when it is none of the suite's.
long IdOf(HWND window) {
    for (const auto& [id, known] : gWindows) {
        if (known == window) {
            return id;
        }
    }
    return 0;
}

std::string DescribeWindow(HWND window) {
    long id = IdOf(window);
    if (id != 0) {
        return "window " + std::to_string(id);
    }
    return window == nullptr ? "no window" : "\"" + CaptionOf(window) + "\", none of the suite's";
}

// The first windows EnumWindows delivers, for messages.
std::string DescribeTopWindows(std::size_t count) {
    std::vector<HWND> all = TopLevelWindows();
    std::string text;
    for (std::size_t n = 0; n < all.size() && n < count; ++n) {
        text += (n == 0 ? "" : ", ") + DescribeWindow(all[n]);
    }
    return text;
}

// Puts the windows of `ids` first, in their order.
::testing::AssertionResult Stack(const std::vector<long>& ids) {
    std::vector<HWND> windows;
    for (long id : ids) {
        windows.push_back(gWindows.at(id));
    }
    if (!StackTestWindows(windows)) {
        return ::testing::AssertionFailure()
               << "the windows could not be stacked in order; first delivered: "
               << DescribeTopWindows(ids.size() + 1);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

bool StartDesktopDriver(int argc, char** argv) {
    std::string path;
    if (!ReadTestOptions(argc, argv, {{"--quellmar", "PATH", &path, true}})) {
        return false;
    }
    gQuellmar = WindowsPath(path);
    if (GetFileAttributesA(gQuellmar.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "quellmar_wine_conformance_tests: no program at %s\n",
                     gQuellmar.c_str());
        return false;
    }
    if (!StartWindowThread()) {
        std::fprintf(stderr, "quellmar_wine_conformance_tests: cannot start the window thread\n");
        return false;
    }
    HWND baseline = CreateTestWindow("\xe2\x9a\x93", true);  // U+2693 ANCHOR
    if (baseline == nullptr || !BringTestWindowForward(baseline)) {
        std::fprintf(stderr,
                     "quellmar_wine_conformance_tests: the baseline window does not come "
                     "forward\n");
        return false;
    }
    gWindows[kBaselineWindow] = baseline;
    return true;
}

void StopDesktopDriver() {
    DestroyAllTestWindows();
    StopWindowThread();
    gWindows.clear();
}

std::string DriverDesktopName() {
    // Wine's own ntdll has this export; Windows' has not.
    bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine ? "Windows under Wine" : "Windows";
}

DriverAbilities DriverDesktopAbilities() {
    return DriverAbilities();
}

::testing::AssertionResult OpenDriverWindows(const std::vector<DriverWindow>& windows) {
    std::vector<long> ids;
    for (const DriverWindow& window : windows) {
        HWND made = CreateTestWindow(window.caption, true);
        if (made == nullptr) {
            return ::testing::AssertionFailure() << "window " << window.id << " was not made";
        }
        gWindows[window.id] = made;
        ids.push_back(window.id);
    }
    return Stack(ids);
}

::testing::AssertionResult RetitleDriverWindow(long id, const std::string& caption) {
    HWND window = gWindows.at(id);
    SetWindowTextW(window, Utf16FromUtf8(caption).c_str());
    return AwaitValue("window " + std::to_string(id) + " retitled", caption,
                      [window] { return CaptionOf(window); });
}

::testing::AssertionResult MinimiseDriverWindow(long id) {
    HWND window = gWindows.at(id);
    ShowWindow(window, SW_MINIMIZE);
    return Await("window " + std::to_string(id) + " minimised",
                 [window] { return IsIconic(window) != FALSE; });
}

::testing::AssertionResult CloseDriverWindow(long id) {
    auto found = gWindows.find(id);
    if (found == gWindows.end()) {
        return ::testing::AssertionFailure() << "no window " << id;
    }
    HWND window = found->second;
    gWindows.erase(found);
    DestroyTestWindow(window);
    return Await("window " + std::to_string(id) + " gone", [window] {
        std::vector<HWND> all = TopLevelWindows();
        return !IsWindow(window) && std::find(all.begin(), all.end(), window) == all.end();
    });
}

::testing::AssertionResult ArrangeBelowBaseline(const std::vector<long>& ids) {
    // Activating raises a window, so the baseline comes forward first and
    // the stacking, which activates none, follows.
    if (!BringTestWindowForward(gWindows.at(kBaselineWindow))) {
        return ::testing::AssertionFailure() << "the baseline could not be activated; active: "
                                             << DescribeWindow(ForegroundWindow());
    }
    std::vector<long> order = {kBaselineWindow};
    order.insert(order.end(), ids.begin(), ids.end());
    ::testing::AssertionResult stacked = Stack(order);
    if (!stacked) {
        return stacked;
    }
    return AwaitValue("the baseline still active", kBaselineWindow, DriverActiveWindow);
}

long DriverActiveWindow() {
    return IdOf(ForegroundWindow());
}

DriverRun RunCommandOnDesktop(const std::vector<std::string>& arguments) {
    std::string line = QuoteArgument(gQuellmar);
    for (const std::string& argument : arguments) {
        line += " " + QuoteArgument(argument);
    }
    LaunchResult launch = LaunchProgramWide(gQuellmar, line, OutputSink::Pipe, kRunBound);
    DriverRun run;
    run.exited = launch.started && !launch.timedOut;
    run.status = launch.started ? static_cast<int>(launch.exitCode) : -1;
    run.out = launch.output;
    run.err = launch.errors;
    return run;
}
