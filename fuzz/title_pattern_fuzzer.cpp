// Fuzz target for ParseTitlePattern and TitleMatches.
//
// The first input byte is the argument's length; that many bytes (or what
// there is) are the argument, the rest is a caption. Besides the parse, the
// pattern text is tried in all four modes against the caption and against
// the caption with the text put into it, and each answer is compared with a
// plain reading of the mode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_property.h"
#include "title_pattern.h"

namespace {

// Stops the run with a message naming the property that failed, so that
// libFuzzer keeps the input.
// A heap block of exactly `text`'s size holding its bytes, so that the
// sanitizer reports any read past the end.
std::unique_ptr<char[]> CopyExactly(std::string_view text) {
    std::unique_ptr<char[]> copy(new char[text.size()]);
    if (!text.empty()) {
        std::memcpy(copy.get(), text.data(), text.size());
    }
    return copy;
}

// The argument with one `*` taken from each end that has one, as long as
// there are bytes left to take.
std::string_view ExpectedPatternText(std::string_view argument) {
    std::size_t leading = !argument.empty() && argument.front() == '*' ? 1 : 0;
    std::size_t trailing = !argument.empty() && argument.back() == '*' ? 1 : 0;
    if (leading + trailing >= argument.size()) {
        return {};
    }
    return argument.substr(leading, argument.size() - leading - trailing);
}

TitleMatchMode ExpectedMode(std::string_view argument) {
    if (argument.empty()) {
        return ExactTitle;
    }
    bool prefix = argument.back() == '*';
    bool suffix = argument.front() == '*';
    if (prefix && suffix) {
        return TitleSubstring;
    }
    return prefix ? TitlePrefix : suffix ? TitleSuffix : ExactTitle;
}

// The modes read plainly: the whole caption, its first or its last m bytes,
// or any run of m bytes in it equals the text; an empty text matches all.
bool MatchesPlainly(std::string_view text, TitleMatchMode mode, std::string_view caption) {
    const std::size_t m = text.size();
    if (m == 0) {
        return true;
    }
    switch (mode) {
    case ExactTitle:
        return caption == text;
    case TitlePrefix:
        return caption.size() >= m && caption.substr(0, m) == text;
    case TitleSuffix:
        return caption.size() >= m && caption.substr(caption.size() - m) == text;
    case TitleSubstring:
        for (std::size_t at = 0; at + m <= caption.size(); ++at) {
            if (caption.substr(at, m) == text) {
                return true;
            }
        }
        return false;
    }
    return false;
}

void CheckEveryMode(std::string_view text, std::string_view captionBytes) {
    std::unique_ptr<char[]> copy = CopyExactly(captionBytes);
    std::string_view caption(copy.get(), captionBytes.size());
    for (TitleMatchMode mode : {ExactTitle, TitlePrefix, TitleSuffix, TitleSubstring}) {
        TitlePattern pattern{std::string(text), mode};
        RequireProperty(TitleMatches(pattern, caption) == MatchesPlainly(text, mode, caption),
                        "TitleMatches agrees with the plain reading of the mode");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t length = data[0] < rest.size() ? data[0] : rest.size();
    const std::string_view argumentBytes = rest.substr(0, length);
    const std::string_view caption = rest.substr(length);

    std::unique_ptr<char[]> copy = CopyExactly(argumentBytes);
    const std::string_view argument(copy.get(), argumentBytes.size());
    const TitlePattern pattern = ParseTitlePattern(argument);
    RequireProperty(pattern.text == ExpectedPatternText(argument),
                    "the pattern text is the argument less one * at each end");
    RequireProperty(pattern.mode == ExpectedMode(argument),
                    "the mode has bit 0 for a final * and bit 1 for a first *");

    CheckEveryMode(pattern.text, caption);
    // Random captions seldom hold the text; these do, at the start, at the
    // end and at a place the input chooses, so near misses around a real
    // occurrence are tried as well.
    const std::size_t place = caption.empty() ? 0 : data[size - 1] % (caption.size() + 1);
    for (std::size_t at : {std::size_t{0}, place, caption.size()}) {
        std::string holding(caption.substr(0, at));
        holding.append(pattern.text);
        holding.append(caption.substr(at));
        CheckEveryMode(pattern.text, holding);
    }
    return 0;
}
