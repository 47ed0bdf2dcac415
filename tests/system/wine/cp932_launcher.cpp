// Starts a program the way a program running in the Japanese code page 932
// does: with CreateProcessA and a command line in that code page, which the
// system converts to UTF-16 for the new process.
//
//   quellmar_cp932_launcher PROGRAM [ARGUMENTS]
//
// Everything after the launcher's own name on its command line is the new
// program's command line. Standard input, output and error are passed on.
// Exits with the program's status, or with 3 when this process does not run
// in code page 932 (its manifest asks for it) or the line holds a character
// that the code page lacks, 4 when the program cannot be started. It waits
// for the program as long as it runs: whoever starts the launcher bounds the
// two together (the desktop fixture's launch ends both).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// What follows the program name and the blanks after it; the name ends at
// the closing quote when it starts with one, otherwise at a blank or tab.
const wchar_t* SkipProgramName(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') {
            ++line;
        }
        if (*line == L'"') {
            ++line;
        }
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') {
            ++line;
        }
    }
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    return line;
}

}  // namespace

int main() {
    UINT codePage = GetACP();
    if (codePage != 932) {
        std::fprintf(stderr, "quellmar_cp932_launcher: runs in code page %u, not 932\n", codePage);
        return 3;
    }
    const wchar_t* rest = SkipProgramName(GetCommandLineW());
    BOOL lost = FALSE;
    int size =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, rest, -1, nullptr, 0, nullptr, &lost);
    std::vector<char> line(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    if (size <= 0 || lost ||
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, rest, -1, line.data(), size, nullptr,
                            &lost) != size) {
        std::fputs("quellmar_cp932_launcher: the command line does not fit code page 932\n",
                   stderr);
        return 3;
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        std::fprintf(stderr, "quellmar_cp932_launcher: cannot start [%s]: error %lu\n", line.data(),
                     static_cast<unsigned long>(GetLastError()));
        return 4;
    }
    DWORD status = 4;
    if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
