/*
 * Turns the one command-line argument into a title pattern, walks the top-level windows until one
 * fits, and asks for that window to come to the foreground. FindWindowByTitle and its callback
 * share the pattern and the result through SearchState, so two searches must not overlap.
 */
#include "Quellmar.h"

#include <cstdio>

#include "window_text.h"

namespace SearchState {
TitlePattern Pattern;
WindowHandle FoundWindow = nullptr;
}  // namespace SearchState

void PrintUsage() {
    static const char* const kUsage[] = {
        "\nQuellmar - activates a window specified on the command-line",
        "\n",
        "\nUsage:",
        "\n\tQuellmar \"window title\"",
        "\n",
        "\nwhere \"window title\" is the caption of the window to switch to.",
        "\nWildcards \"*\" are accepted at the beginning or end of the title",
        "\nto match substrings.",
        "\nIf the window is not found, an error code of 1 is returned.",
        "\n",
    };
    for (const char* line : kUsage) {
        std::fputs(line, stdout);
    }
    std::fflush(stdout);
}

BOOL CALLBACK MatchWindowTitle(HWND window, LPARAM /*context*/) {
    if (SearchState::Pattern.text.empty() ||
        TitleMatches(SearchState::Pattern, GetWindowCaption(window))) {
        SearchState::FoundWindow = window;
        return 0;
    }
    return 1;
}

WindowHandle FindWindowByTitle(std::string argument) {
    SearchState::Pattern = ParseTitlePattern(argument);
    // Cleared before the walk because the callback writes it only on a match; a later search
    // without one would otherwise return the earlier window.
    SearchState::FoundWindow = nullptr;
    EnumWindows(MatchWindowTitle, 0);
    return SearchState::FoundWindow;
}

int RunQuellmar(const std::vector<std::string>& arguments) {
    // The program's name counts too, so an unquoted `My App` gives a size of 3 and ends here.
    if (arguments.size() != 2) {
        PrintUsage();
        return 1;
    }
    WindowHandle window = FindWindowByTitle(arguments[1]);
    if (window == nullptr) {
        return 1;
    }
    SetForegroundWindow(window);
    return 0;
}
