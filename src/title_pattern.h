// The pattern language: an argument with an optional `*` at either end,
// and the byte-for-byte test of a caption against it.
#pragma once

#include <string>
#include <string_view>

// How a caption is compared with the pattern text. The value is two bits:
// bit 0 for a `*` at the end of the argument, bit 1 for one at its start.
enum TitleMatchMode : unsigned char {
    ExactTitle = 0,
    TitlePrefix = 1,
    TitleSuffix = 2,
    TitleSubstring = 3,
};

// The parsed argument: its text without the outermost `*` at each end, and
// the mode those stars asked for.
struct TitlePattern {
    std::string text;
    TitleMatchMode mode = ExactTitle;
};

// Splits the argument into pattern text and mode. Only one `*` is taken from
// each end; a lone `*` asks for a substring match of the empty text.
TitlePattern ParseTitlePattern(std::string_view argument);

// True when the caption matches the pattern. An empty pattern text matches
// every caption; a caption equal to the text matches in every mode. The
// substring search runs in time linear in caption plus text, whatever bytes
// either holds, and allocates nothing.
bool TitleMatches(const TitlePattern& pattern, std::string_view caption);
