// Splitting a Windows command line into its argument list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The argument list of `line`, the program's name first (without its
// quotes). Blanks and tabs separate arguments; a double quote opens or
// closes a quoted run, in which they are ordinary; a backslash directly
// before a double quote makes it literal, every other backslash is
// ordinary; a lead byte of a double-byte code page takes the byte after it
// along, so that byte is never read as a quote, blank or backslash; `*` and
// `?` are kept. Never reads outside `line`.
std::vector<std::string> SplitCommandLine(std::string_view line);
