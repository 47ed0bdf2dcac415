// The usage text, as the tests expect the command to print it, to the byte.
#pragma once

#include <string>

// The ten lines with LF line ends: 304 bytes.
inline const char kUsageText[] =
    "\nQuellmar - activates a window specified on the command-line"
    "\n"
    "\nUsage:"
    "\n\tQuellmar \"window title\""
    "\n"
    "\nwhere \"window title\" is the caption of the window to switch to."
    "\nWildcards \"*\" are accepted at the beginning or end of the title"
    "\nto match substrings."
    "\nIf the window is not found, an error code of 1 is returned."
    "\n";

// `text` with every LF written as CR LF, as standard output in text mode
// writes it on Windows.
inline std::string WithCrLfLineEnds(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        if (c == '\n') {
            crlf.push_back('\r');
        }
        crlf.push_back(c);
    }
    return crlf;
}
