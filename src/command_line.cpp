/*
 * Splits a command line in one pass from left to right, with `at` as the only position. The
 * program's name comes first and has simpler rules: a quote opens it only as its first character,
 * and a backslash is ordinary there. The other arguments go through a loop that keeps one flag for
 * quoting.
 */
#include "command_line.h"

#include <cstddef>

#include "platform.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsLeadByte(char c) {
    return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0;
}

// Appends the character at `line[at]` to `out` and returns where the next
// one starts: a lead byte and its partner travel together, and a lead byte
// with nothing after it goes alone.
std::size_t CopyCharacter(std::string_view line, std::size_t at, std::string* out) {
    std::size_t width = (IsLeadByte(line[at]) && at + 1 < line.size()) ? 2 : 1;
    out->append(line.data() + at, width);
    return at + width;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    const std::size_t end = line.size();

    while (at < end && IsBlank(line[at])) {
        ++at;
    }
    std::string program;
    if (at < end && line[at] == '"') {
        ++at;
        while (at < end && line[at] != '"') {
            at = CopyCharacter(line, at, &program);
        }
        if (at < end) {
            ++at;
        }
    } else {
        while (at < end && !IsBlank(line[at])) {
            at = CopyCharacter(line, at, &program);
        }
    }
    // Added even when empty, so the list has a first entry for an empty line too.
    arguments.push_back(program);

    for (;;) {
        while (at < end && IsBlank(line[at])) {
            ++at;
        }
        if (at == end) {
            break;
        }
        std::string argument;
        bool quoted = false;
        // `"a b"c d` gives `a bc` and `d`: quotes flip the flag and are dropped. An unclosed quote
        // runs to the end of the line.
        while (at < end) {
            char c = line[at];
            if (IsLeadByte(c)) {
                at = CopyCharacter(line, at, &argument);
            } else if (IsBlank(c) && !quoted) {
                break;
            } else if (c == '\\' && at + 1 < end && line[at + 1] == '"') {
                // In `\\"` the first backslash is kept and the second escapes the quote, giving
                // `\"`.
                argument.push_back('"');
                at += 2;
            } else if (c == '"') {
                quoted = !quoted;
                ++at;
            } else {
                argument.push_back(c);
                ++at;
            }
        }
        // An empty `""` still counts as an argument.
        arguments.push_back(argument);
    }
    return arguments;
}
