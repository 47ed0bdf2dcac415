/*
 * Checks how a title argument becomes a text and a match mode, and how captions are then matched
 * against the two. Two tables of worked cases pin the parsing and the matching, and another test
 * fixes the mode's numeric values. The last two tests build patterns directly, without parsing, to
 * put the substring search through every short word and one very long input.
 */
#include "title_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// At most one star is taken from each end, and what is left is literal: "**abc" gives "*abc" as a
// suffix, and the star in "a*c" stays. A lone "*" counts for both ends and gives an empty
// substring pattern.
TEST(ParseTitlePattern, StarsAtTheEndsChooseTheMode) {
    struct Case {
        std::string argument;
        std::string text;
        TitleMatchMode mode;
    };
    // The row with a NUL passes its length, as a string built from the bare literal would end at
    // the NUL and be empty.
    const Case cases[] = {
        {"", "", ExactTitle},           {"*", "", TitleSubstring},
        {"**", "", TitleSubstring},     {"***", "*", TitleSubstring},
        {"abc", "abc", ExactTitle},     {"*abc", "abc", TitleSuffix},
        {"abc*", "abc", TitlePrefix},   {"*abc*", "abc", TitleSubstring},
        {"a*c", "a*c", ExactTitle},     {"**abc", "*abc", TitleSuffix},
        {"abc**", "abc*", TitlePrefix}, {"**abc**", "*abc*", TitleSubstring},
        {"*a", "a", TitleSuffix},       {"a*", "a", TitlePrefix},
        {" * ", " * ", ExactTitle},     {std::string("\0*", 2), std::string("\0", 1), TitlePrefix},
    };
    for (const Case& c : cases) {
        TitlePattern pattern = ParseTitlePattern(c.argument);
        EXPECT_EQ(pattern.text, c.text) << "argument '" << c.argument << "'";
        EXPECT_EQ(pattern.mode, c.mode) << "argument '" << c.argument << "'";
    }
}

// A trailing star sets bit 1 and a leading star bit 2, so both together give 3, the substring
// mode.
TEST(ParseTitlePattern, ModeIsTheTwoStarBits) {
    EXPECT_EQ(sizeof(TitleMatchMode), 1u);
    EXPECT_EQ(static_cast<int>(ExactTitle), 0);
    EXPECT_EQ(static_cast<int>(TitlePrefix), 1);
    EXPECT_EQ(static_cast<int>(TitleSuffix), 2);
    EXPECT_EQ(static_cast<int>(TitleSubstring), 3);
}

// Matching is by bytes and minds case, so \xC9 does not match \xE9. An empty argument matches any
// caption, though its mode is ExactTitle.
TEST(TitleMatches, EachModeAgainstCaptions) {
    struct Case {
        std::string argument;
        std::string caption;
        bool matches;
    };
    // The last rows need a search that keeps part of a failed match: for "abcabd" in "abcabcabd"
    // the sixth letter differs, but the "ab" before it already begins the match at offset 3.
    const Case cases[] = {
        {"Mail", "Mail", true},
        {"Mail", "Mail - Inbox", false},
        {"Mail", "mail", false},
        {"Mail", "Mai", false},
        {"Mail*", "Mail - Inbox", true},
        {"Mail*", "Inbox - Mail", false},
        {"Mail*", "Mail", true},
        {"*Mail", "Inbox - Mail", true},
        {"*Mail", "Mail - Inbox", false},
        {"*Mail", "Mail", true},
        {"*Mail*", "Mail", true},
        {"*Mail*", "Your Mail here", true},
        {"*Mail*", "Your mail here", false},
        {"*Mail*", "Mai", false},
        {"a*c", "a*c", true},
        {"a*c", "abc", false},
        {"***", "a*b", true},
        {"***", "ab", false},
        {"", "", true},
        {"", "anything", true},
        {"*", "", true},
        {"**", "x", true},
        {"*abc*", "ab", false},
        {"abc*", "ab", false},
        {"*abc", "bc", false},
        {"\xE9t\xE9*", "\xE9t\xE9 - Notes", true},
        {"\xC9t\xE9*", "\xE9t\xE9 - Notes", false},
        {"*\xFF", std::string("a\0\xFF", 3), true},
        {std::string("*\0*", 3), std::string("a\0b", 3), true},
        {"*aab*", "aaab", true},
        {"*abab*", "abaabab", true},
        {"*abcabd*", "abcabcabd", true},
        {"*abcabd*", "abcabcabe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TitleMatches(ParseTitlePattern(c.argument), c.caption), c.matches)
            << "argument '" << c.argument << "' caption '" << c.caption << "'";
    }
}

// The substring search against the plain definition, over every needle and
// haystack of up to six letters from a two-letter alphabet, where periodic
// and self-overlapping needles are most common.
TEST(TitleMatches, SubstringAgreesWithPlainSearch) {
    // Bit i chooses letter i, lowest first: length 3 with bits 6 gives "abb".
    auto words = [](std::size_t length, unsigned bits) {
        std::string word;
        for (std::size_t i = 0; i < length; ++i) {
            word.push_back((bits >> i) & 1 ? 'b' : 'a');
        }
        return word;
    };
    // Needles start at one letter, but captions at none, so needles longer than the caption are
    // covered too.
    for (std::size_t m = 1; m <= 6; ++m) {
        for (unsigned needleBits = 0; needleBits < (1u << m); ++needleBits) {
            TitlePattern pattern{words(m, needleBits), TitleSubstring};
            for (std::size_t n = 0; n <= 6; ++n) {
                for (unsigned hayBits = 0; hayBits < (1u << n); ++hayBits) {
                    std::string caption = words(n, hayBits);
                    bool expected = caption.find(pattern.text) != std::string::npos;
                    ASSERT_EQ(TitleMatches(pattern, caption), expected)
                        << "'" << pattern.text << "' in '" << caption << "'";
                }
            }
        }
    }
}

// Comparing afresh at each offset would take some 33 billion steps here, as 32768 letters agree
// before the final "b" fails. Once the caption ends in "b", the pattern fits only at its very end,
// so suffix and substring match but prefix does not.
TEST(TitleMatches, LongCaptionsAndPatterns) {
    std::string caption(1 << 20, 'a');
    TitlePattern worst{std::string(32 << 10, 'a') + "b", TitleSubstring};
    EXPECT_FALSE(TitleMatches(worst, caption));
    caption.back() = 'b';
    EXPECT_TRUE(TitleMatches(worst, caption));
    TitlePattern suffix{worst.text, TitleSuffix};
    EXPECT_TRUE(TitleMatches(suffix, caption));
    TitlePattern prefix{worst.text, TitlePrefix};
    EXPECT_FALSE(TitleMatches(prefix, caption));
}

}  // namespace
