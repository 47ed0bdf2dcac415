// Opens top-level windows with the given captions, runs a command among
// them and tells which window became active.
//
//   x11_window_host CAPTION... -- COMMAND [ARGUMENT...]
//
// Exits with the command's status.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "x11_fixture.h"

int main(int argc, char** argv) {
    std::vector<std::string> captions;
    std::vector<std::string> command;
    bool inCommand = false;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        if (!inCommand && argument == "--") {
            inCommand = true;
        } else {
            (inCommand ? command : captions).push_back(argument);
        }
    }
    if (command.empty()) {
        std::fprintf(stderr, "usage: x11_window_host CAPTION... -- COMMAND [ARGUMENT...]\n");
        return 2;
    }
    if (!ConnectFixture()) {
        std::fprintf(stderr, "x11_window_host: cannot open the display\n");
        return 2;
    }
    std::map<xcb_window_t, std::string> windows;
    std::vector<xcb_window_t> opened;
    for (const std::string& caption : captions) {
        xcb_window_t window = CreateCaptionedWindow(caption);
        windows[window] = caption;
        opened.push_back(window);
        std::printf("opened window 0x%08x \"%s\"\n", window, caption.c_str());
    }
    // A window manager activates each new window as it maps it, in its own
    // time; settle on the last one first, so that what changes afterwards is
    // the command's doing.
    if (!opened.empty()) {
        ActivateWindow(opened.back());
    }
    xcb_window_t before = ActiveWindow();
    auto describe = [&windows](xcb_window_t window) {
        auto known = windows.find(window);
        return known != windows.end() ? "\"" + known->second + "\"" : std::string("(another)");
    };
    std::printf("active before: 0x%08x %s\n", before, describe(before).c_str());
    std::fflush(stdout);

    ProgramRun run = RunProgram(command);
    std::fputs(run.out.c_str(), stdout);
    std::fputs(run.err.c_str(), stderr);
    xcb_window_t after = run.exited && run.status == 0 ? WaitForActiveWindowChange(before) : before;
    std::printf("active after:  0x%08x %s\n", after, describe(after).c_str());
    DestroyFixtureWindows();
    return run.exited ? run.status : 128 + run.status;
}
