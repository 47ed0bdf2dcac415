/*
 * Checks how a command line is split into arguments by running tables of lines and expected
 * results through SplitCommandLine. The same bytes can split differently under a single-byte and a
 * double-byte code page, so each test resets the desktop and the double-byte ones then switch the
 * code page on, and off again at the end.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_desktop.h"

namespace {

using Arguments = std::vector<std::string>;

// The program name comes first in the expected arguments, even for an empty line, which yields one
// empty string.
struct SplitCase {
    std::string line;
    Arguments arguments;
};

void ExpectSplits(const SplitCase* begin, const SplitCase* end) {
    for (const SplitCase* c = begin; c != end; ++c) {
        EXPECT_EQ(SplitCommandLine(c->line), c->arguments) << "command line [" << c->line << "]";
    }
}

// A backslash is special only right before a quote, where the two give a plain quote; backslashes
// are not halved. So a\\"b c" keeps the first backslash, turns the rest into a quote, splits at
// the blank and yields a\"b and c. The program name differs: its closing quote ends it, even with
// no blank after it.
TEST(SplitCommandLine, SingleByteCodePage) {
    ResetMemoryDesktop();
    const SplitCase cases[] = {
        {"", {""}},
        {"Quellmar", {"Quellmar"}},
        {"   \tQuellmar   ", {"Quellmar"}},
        {"Quellmar Mail", {"Quellmar", "Mail"}},
        {"Quellmar  \t Mail \t ", {"Quellmar", "Mail"}},
        {"Quellmar Inbox Mail", {"Quellmar", "Inbox", "Mail"}},
        {"Quellmar \"Inbox - Mail\"", {"Quellmar", "Inbox - Mail"}},
        {"\"C:\\Program Files\\Quellmar.exe\" *Mail", {"C:\\Program Files\\Quellmar.exe", "*Mail"}},
        {"\"C:\\a b\\Quellmar.exe\"Mail", {"C:\\a b\\Quellmar.exe", "Mail"}},
        {"\"unterminated program", {"unterminated program"}},
        {"Quellmar \"\"", {"Quellmar", ""}},
        {"Quellmar \"\" \"\"", {"Quellmar", "", ""}},
        {"Quellmar a\"b c\"d", {"Quellmar", "ab cd"}},
        {"Quellmar \"a\"\"b\"", {"Quellmar", "ab"}},
        {"Quellmar a\"\"b", {"Quellmar", "ab"}},
        {"Quellmar \"\"\"\"", {"Quellmar", ""}},
        {"Quellmar \"open to the end  ", {"Quellmar", "open to the end  "}},
        {"Quellmar \\\"quoted\\\"", {"Quellmar", "\"quoted\""}},
        {"Quellmar \"say \\\"hi\\\" now\"", {"Quellmar", "say \"hi\" now"}},
        {"Quellmar a\\\\\"b c\"", {"Quellmar", "a\\\"b", "c"}},
        {"Quellmar a\\\\\\\"b", {"Quellmar", "a\\\\\"b"}},
        {"Quellmar C:\\dir\\ x", {"Quellmar", "C:\\dir\\", "x"}},
        {"Quellmar \"C:\\dir\\\\\"",
         {
             "Quellmar",
             "C:\\dir\\\"",
         }},
        {"Quellmar trailing\\", {"Quellmar", "trailing\\"}},
        {"Quellmar *Mail* ?x", {"Quellmar", "*Mail*", "?x"}},
        {"Quellmar \"*\"", {"Quellmar", "*"}},
        {"Quellmar a\nb\rc\vd", {"Quellmar", "a\nb\rc\vd"}},
        {"Quellmar \xE9t\xE9", {"Quellmar", "\xE9t\xE9"}},
        {"Quellmar \x81\"x y\"", {"Quellmar", "\x81x y"}},
    };
    ExpectSplits(std::begin(cases), std::end(cases));
}

// A lead byte takes the next byte with it, whatever that is. After 0x81 the quote in "x y" opens
// nothing, so the blank splits the text, whereas the single-byte test expects one argument from
// the same line.
TEST(SplitCommandLine, DoubleByteCodePage) {
    ResetMemoryDesktop();
    UseDoubleByteCodePage(true);
    const SplitCase cases[] = {
        // A trail byte that reads as a quote, a backslash or a blank is
        // still only half of a character.
        {"Quellmar \x81\"x y\"", {"Quellmar", "\x81\"x", "y"}},
        {"Quellmar \x83\\\"", {"Quellmar", "\x83\\"}},
        {"Quellmar \xE0 x", {"Quellmar", "\xE0 x"}},
        {"Quellmar \"\x81\" x\"", {"Quellmar", "\x81\" x"}},
        {"Quellmar \x82\ty", {"Quellmar", "\x82\ty"}},
        {"\"C:\\\x95\"\\Quellmar.exe\" \x95\\x", {"C:\\\x95\"\\Quellmar.exe", "\x95\\x"}},
        {"Q\x81 x", {"Q\x81 x"}},
        // A lead byte at the very end has no partner: it stands alone.
        {"Quellmar a\x81", {"Quellmar", "a\x81"}},
        {"Quellmar \"a\x9F", {"Quellmar", "a\x9F"}},
        {"\x81", {"\x81"}},
        {"\"\x81", {"\x81"}},
        // Bytes that are not lead bytes keep their usual meaning.
        {"Quellmar \xA0\"x y\"", {"Quellmar", "\xA0x y"}},
        {"Quellmar \x80\\\"", {"Quellmar", "\x80\""}},
        {"Quellmar \xFD \xFC\x40", {"Quellmar", "\xFD", "\xFC\x40"}},
    };
    ExpectSplits(std::begin(cases), std::end(cases));
    // A failed EXPECT does not leave the test, so the code page is switched back even when a case
    // fails.
    UseDoubleByteCodePage(false);
}

TEST(SplitCommandLine, NeverReadsPastTheLine) {
    ResetMemoryDesktop();
    UseDoubleByteCodePage(true);
    // The line ends inside a larger buffer whose next byte would pair with
    // the lead byte; only the bytes of the line may be used.
    const char buffer[] = "Quellmar x\x81\"rest";
    // Eleven bytes are the name, the blank, x and the lead byte; the quote at index 11 stays
    // outside. Pairing with it would add a quote to the second argument.
    std::string_view line(buffer, 11);
    EXPECT_EQ(SplitCommandLine(line), (Arguments{"Quellmar", "x\x81"}));
    UseDoubleByteCodePage(false);
}

}  // namespace
