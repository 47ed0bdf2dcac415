// Fuzz target for SplitCommandLine.
//
// The first input byte holds the settings: bit 0 chooses the double-byte code
// page, bits 1 to 4 how a list is written back into a command line. The rest
// is read twice: as a command line to split, and as an argument list, one
// entry per line (the program's name first), to write into a command line
// and split again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "fuzz_property.h"
#include "memory_desktop.h"

namespace {

using Arguments = std::vector<std::string>;

enum Setting : unsigned {
    DoubleByteCodePage = 1u << 0,
    BareArguments = 1u << 1,
    BareProgramName = 1u << 2,
    TabSeparators = 1u << 3,
    TrailingBlanks = 1u << 4,
};

// Stops the run with a message naming the property that failed, so that
// libFuzzer keeps the input.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The bytes that the splitter may drop: separators, quotes and the
// backslash of an escaped quote.
bool IsSyntaxByte(char c) {
    return IsBlank(c) || c == '"' || c == '\\';
}

bool IsLeadByte(char c) {
    return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0;
}

// The split of `line`, read from a heap block of exactly its size, so that
// the sanitizer reports any read past its end.
Arguments SplitExactCopy(std::string_view line) {
    std::unique_ptr<char[]> copy(new char[line.size()]);
    if (!line.empty()) {
        std::memcpy(copy.get(), line.data(), line.size());
    }
    return SplitCommandLine(std::string_view(copy.get(), line.size()));
}

// The bytes of all entries one after another. They must be the line with
// some of its syntax bytes left out: in order, each byte of the line used at
// most once, and every byte other than a blank, tab, quote or backslash
// present.
void CheckBytesComeFromLine(std::string_view line, const Arguments& arguments) {
    std::size_t at = 0;
    std::size_t kept = 0;
    for (const std::string& argument : arguments) {
        for (char c : argument) {
            while (at < line.size() && line[at] != c) {
                ++at;
            }
            RequireProperty(at < line.size(), "each argument byte comes from the line, in order");
            ++at;
            kept += IsSyntaxByte(c) ? 0 : 1;
        }
    }
    std::size_t present = 0;
    for (char c : line) {
        present += IsSyntaxByte(c) ? 0 : 1;
    }
    RequireProperty(kept == present, "only blanks, tabs, quotes and backslashes are dropped");
}

// Calls `visit(at, width)` for each character of `text`: a lead byte and the
// byte after it are one character, a lead byte at the very end is one alone.
template <typename Visit>
void VisitCharacters(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t width = IsLeadByte(text[at]) && at + 1 < text.size() ? 2 : 1;
        visit(at, width);
        at += width;
    }
}

// True when `text` holds a character of its own (not the second half of a
// double-byte one) that `matches` accepts.
bool HoldsCharacter(std::string_view text, bool (*matches)(char)) {
    bool holds = false;
    VisitCharacters(text, [&](std::size_t at, std::size_t width) {
        holds = holds || (width == 1 && matches(text[at]));
    });
    return holds;
}

bool IsQuote(char c) {
    return c == '"';
}

bool EndsInLoneLeadByte(std::string_view text) {
    bool lone = false;
    VisitCharacters(text, [&](std::size_t at, std::size_t width) {
        lone = width == 1 && IsLeadByte(text[at]);
    });
    return lone;
}

// `text` without its quote characters (quote bytes that are second halves
// stay).
std::string DropQuoteCharacters(std::string_view text) {
    std::string kept;
    VisitCharacters(text, [&](std::size_t at, std::size_t width) {
        if (width == 2 || !IsQuote(text[at])) {
            kept.append(text.data() + at, width);
        }
    });
    return kept;
}

// Whether the program's name can stand unquoted: the splitter ends it at the
// first blank and opens quotes when it starts with one.
bool CanWriteBare(std::string_view name) {
    return !name.empty() && name[0] != '"' && !HoldsCharacter(name, IsBlank);
}

// Changes `arguments` into a list that has a command line: a name that can
// be neither bare nor quoted loses its quote characters, and an entry
// followed by another loses a lone lead byte at its end, since that byte
// would take the separator along. Lists the splitter made need no change.
Arguments MakeWritable(Arguments arguments) {
    std::string& name = arguments[0];
    if (!CanWriteBare(name) && HoldsCharacter(name, IsQuote)) {
        name = DropQuoteCharacters(name);
    }
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (EndsInLoneLeadByte(arguments[i])) {
            arguments[i].pop_back();
        }
    }
    return arguments;
}

// The program's name as the splitter reads it back. A quoted name ending in
// a lone lead byte is the whole line, so it needs no closing quote.
void AppendProgramName(std::string_view name, unsigned settings, std::string* line) {
    if (CanWriteBare(name) && ((settings & BareProgramName) || HoldsCharacter(name, IsQuote))) {
        line->append(name);
        return;
    }
    line->push_back('"');
    line->append(name);
    if (!EndsInLoneLeadByte(name)) {
        line->push_back('"');
    }
}

// The argument as the splitter reads it back. Each quote character is
// written as \", and since only the backslash right before a quote pairs
// with it, other backslashes stay as they are. The argument is put in quotes
// unless bare arguments are asked for and it is neither empty nor holds a
// blank. (The usual doubling of backslashes before a quote would not
// survive: here a backslash pairs only with the quote right after it.) A
// closing quote must not follow a backslash, which would escape
// it, nor a lone lead byte, which would take it along: such an end is
// written after the closing quote.
void AppendArgument(std::string_view argument, unsigned settings, std::string* line) {
    bool quoted =
        !(settings & BareArguments) || argument.empty() || HoldsCharacter(argument, IsBlank);
    std::size_t body = argument.size();
    if (quoted) {
        std::vector<std::size_t> starts;
        VisitCharacters(argument, [&](std::size_t at, std::size_t) { starts.push_back(at); });
        std::size_t count = starts.size();
        if (EndsInLoneLeadByte(argument)) {
            --count;
        }
        // A backslash is never a lead byte, so each one here is a character.
        while (count > 0 && argument[starts[count - 1]] == '\\') {
            --count;
        }
        body = count < starts.size() ? starts[count] : argument.size();
        line->push_back('"');
    }
    std::string_view head = argument.substr(0, body);
    VisitCharacters(head, [&](std::size_t at, std::size_t width) {
        if (width == 1 && IsQuote(head[at])) {
            line->push_back('\\');
        }
        line->append(head.data() + at, width);
    });
    if (quoted) {
        line->push_back('"');
        line->append(argument.substr(body));
    }
}

std::string WriteCommandLine(const Arguments& arguments, unsigned settings) {
    const char* separator = (settings & TabSeparators) ? " \t\t " : " ";
    std::string line = (settings & TabSeparators) ? "\t " : "";
    AppendProgramName(arguments[0], settings, &line);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        line.append(separator);
        AppendArgument(arguments[i], settings, &line);
    }
    if ((settings & TrailingBlanks) && !EndsInLoneLeadByte(arguments.back())) {
        line.append(separator);
    }
    return line;
}

// Writes `arguments` into a command line and requires that it splits back
// into the same list.
void CheckRoundTrip(const Arguments& arguments, unsigned settings, const char* property) {
    std::string line = WriteCommandLine(arguments, settings);
    RequireProperty(SplitExactCopy(line) == arguments, property);
}

Arguments SplitIntoLines(std::string_view text) {
    Arguments entries(1);
    for (char c : text) {
        if (c == '\n') {
            entries.emplace_back();
        } else {
            entries.back().push_back(c);
        }
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned settings = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool doubleByte = (settings & DoubleByteCodePage) != 0;
    UseDoubleByteCodePage(doubleByte);

    Arguments split = SplitExactCopy(rest);
    RequireProperty(!split.empty(), "the program's name is always there");
    CheckBytesComeFromLine(rest, split);
    RequireProperty(MakeWritable(split) == split, "every split list has a command line");
    CheckRoundTrip(split, settings, "a split list written back splits the same");

    Arguments written = MakeWritable(SplitIntoLines(rest));
    CheckRoundTrip(written, settings, "an argument list written as a command line splits back");

    if (doubleByte) {
        bool leadBytes = false;
        for (char c : rest) {
            leadBytes = leadBytes || IsLeadByte(c);
        }
        UseDoubleByteCodePage(false);
        if (!leadBytes) {
            RequireProperty(SplitExactCopy(rest) == split,
                            "a line without lead bytes splits alike in both code pages");
        }
    }
    return 0;
}
