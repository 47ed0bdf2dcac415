// Puts windows with chosen captions on the desktop, runs a program among
// them and says which window came to the foreground and how it ended:
//
//   quellmar_window_fixture [WINDOW...] -- PROGRAM [ARGUMENT...]
//
// A WINDOW is a caption (a shown window), `--hidden CAPTION` (a hidden
// one) or `--filler N` (N shown windows captioned "Filler window 1" to N).
// EnumWindows delivers them in the order they are listed. With
// `--repeat N` before the windows, the program runs N times and the
// median, fastest and slowest run times are printed as well. The arguments
// are taken in UTF-16 and the program is started through CreateProcessW,
// so captions and titles may hold any character; the report is in UTF-8.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "median.h"

// The arguments reach the program as they were typed: no file-name
// expansion of `*`.
int _dowildcard = 0;

namespace {

struct WantedWindow {
    std::string caption;
    bool visible;
};

std::string Describe(HWND window) {
    if (window == nullptr) {
        return "(none)";
    }
    return "\"" + CaptionOf(window) + "\"";
}

// Activating a window raises it; this puts `window`, if it is one of ours,
// back where it was listed, so that every run sees the same order, and
// waits until EnumWindows shows them so. False when it did not within
// kDesktopAnswerBound.
bool PutBack(const std::vector<HWND>& windows, HWND window) {
    auto at = std::find(windows.begin(), windows.end(), window);
    if (at == windows.end()) {
        return AreTopmostInOrder(windows);
    }
    HWND above = at == windows.begin() ? HWND_TOP : *(at - 1);
    SetWindowPos(window, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return PollUntil([&windows] { return AreTopmostInOrder(windows); });
}

int PrintUsageAndFail() {
    std::fputs(
        "usage: quellmar_window_fixture [--repeat N] [CAPTION | --hidden CAPTION | --filler N]..."
        " -- PROGRAM [ARGUMENT...]\n",
        stderr);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> arguments;
    std::vector<const char*> pointers;
    for (int n = 0; n < argc; ++n) {
        arguments.push_back(Utf8FromUtf16(wideArgv[n]));
    }
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    const char* const* argv = pointers.data();
    std::vector<WantedWindow> windows;
    int repeat = 1;
    int at = 1;
    for (; at < argc && std::string(argv[at]) != "--"; ++at) {
        std::string option = argv[at];
        bool hasValue = at + 1 < argc;
        if (option == "--repeat" && hasValue) {
            repeat = std::max(1, std::atoi(argv[++at]));
        } else if (option == "--hidden" && hasValue) {
            windows.push_back({argv[++at], false});
        } else if (option == "--filler" && hasValue) {
            int count = std::atoi(argv[++at]);
            for (int n = 1; n <= count; ++n) {
                windows.push_back({"Filler window " + std::to_string(n), true});
            }
        } else {
            windows.push_back({option, true});
        }
    }
    if (at + 1 >= argc) {
        return PrintUsageAndFail();
    }
    std::string program = WindowsPath(argv[at + 1]);
    std::string commandLine = QuoteArgument(program);
    for (int n = at + 2; n < argc; ++n) {
        commandLine += " " + QuoteArgument(argv[n]);
    }

    if (!StartWindowThread()) {
        std::fputs("quellmar_window_fixture: cannot start the window thread\n", stderr);
        return 2;
    }
    std::vector<HWND> made;
    for (const WantedWindow& window : windows) {
        made.push_back(CreateTestWindow(window.caption, window.visible));
        if (made.back() == nullptr) {
            std::fprintf(stderr, "quellmar_window_fixture: cannot create \"%s\"\n",
                         window.caption.c_str());
            StopWindowThread();
            return 2;
        }
    }
    if (!StackTestWindows(made)) {
        std::fputs("quellmar_window_fixture: the windows do not come first in the listed order\n",
                   stderr);
        StopWindowThread();
        return 2;
    }

    std::printf("windows: %zu of ours, %zu on the desktop\n", windows.size(),
                TopLevelWindows().size());
    std::printf("foreground before: %s\n", Describe(ForegroundWindow()).c_str());
    std::printf("running: %s\n", commandLine.c_str());
    std::fflush(stdout);

    std::vector<double> times;
    LaunchResult last;
    int inOrder = 0;
    for (int run = 0; run < repeat; ++run) {
        bool ordered = run == 0 || PutBack(made, ForegroundWindow());
        inOrder += ordered ? 1 : 0;
        last = LaunchProgramWide(program, commandLine, OutputSink::Pipe);
        if (!last.started) {
            std::fprintf(stderr, "quellmar_window_fixture: cannot start %s\n", program.c_str());
            StopWindowThread();
            return 2;
        }
        times.push_back(last.seconds * 1000);
    }
    std::printf("foreground after: %s\n", Describe(ForegroundWindow()).c_str());
    std::printf("exit status: %lu\n", static_cast<unsigned long>(last.exitCode));
    std::printf("output: %zu bytes\n", last.output.size());
    if (repeat > 1) {
        std::sort(times.begin(), times.end());
        std::printf("run time over %d runs: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
                    repeat, MedianOf(times), times.front(), times.back());
        std::printf("windows in the listed order before %d of the %d runs\n", inOrder, repeat);
    }
    StopWindowThread();
    return 0;
}
