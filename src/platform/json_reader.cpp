// The one-pass JSON reader shared by the sway and Hyprland desktops.
#include "json_reader.h"

#include <cstdint>
#include <cstring>

namespace {

// Reads JSON by moving one cursor, `next`, forward through text that the reader points into and
// does not own. Strings and member names go through the same search for a quote or backslash;
// escapes are decoded only where that search stops at one. Callers drive the pass with the object
// and array templates of the header, and SkipJsonValue uses the same templates to recurse through
// values nobody asked for. A failure is kept in the reader, so a caller may check once after
// several reads. The name of the current member is shared state that the next name read replaces.
int HexDigit(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// Reads the four hex digits of a \u escape.
bool ReadCodeUnit(JsonReader& reader, unsigned& unit) {
    if (reader.end - reader.next < 4) {
        return FailJson(reader);
    }
    unit = 0;
    // Builds the unit from the highest digit down: 00e9 goes 0, 0, 14, 14 * 16 + 9 = 233. `next`
    // moves only once all four digits have proved valid.
    for (int index = 0; index < 4; ++index) {
        int digit = HexDigit(reader.next[index]);
        if (digit < 0) {
            return FailJson(reader);
        }
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    reader.next += 4;
    return true;
}

// Picks the shortest form for the point: 0xE9 becomes 0xC3 0xA9. Four bytes are enough, as the
// largest point a surrogate pair can give is 0x10FFFF; ReadEscape has replaced lone halves before
// this call.
void AppendUtf8(std::string& text, unsigned point) {
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (point >> 18));
        text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Reads the escape after a backslash into `text` (null: only checks it). A
// \u escape of half a surrogate pair without its other half stands for
// U+FFFD, as it names no character.
bool ReadEscape(JsonReader& reader, std::string* text) {
    if (reader.next >= reader.end) {
        return FailJson(reader);
    }
    char kind = *reader.next++;
    const char* plain = std::strchr("\"\\/bfnrt", kind);
    // strchr also finds the terminating zero of its string, so without the first test a zero byte
    // after the backslash would pass for a known escape.
    if (kind != '\0' && plain != nullptr) {
        if (text != nullptr) {
            static const char kMeaning[] = "\"\\/\b\f\n\r\t";
            *text += kMeaning[plain - "\"\\/bfnrt"];
        }
        return true;
    }
    unsigned unit = 0;
    if (kind != 'u' || !ReadCodeUnit(reader, unit)) {
        return FailJson(reader);
    }
    unsigned point = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
        point = 0xFFFD;
        unsigned low = 0;
        if (reader.end - reader.next >= 6 && reader.next[0] == '\\' && reader.next[1] == 'u') {
            // The second half is tried on a separate reader, so that bad digits there do not fail
            // this one. If it is no low half, `next` stays before its backslash and ReadJsonString
            // reads that escape on its own.
            JsonReader lookahead = StartJsonReader(
                reader.next + 2, static_cast<std::size_t>(reader.end - reader.next - 2));
            if (ReadCodeUnit(lookahead, low) && low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                reader.next += 6;
            }
        }
    } else if (unit >= 0xDC00 && unit < 0xE000) {
        point = 0xFFFD;
    }
    if (text != nullptr) {
        AppendUtf8(*text, point);
    }
    return true;
}

// The first quote or backslash from `next` on, or `end`. The strings of a
// window list are short (member names, titles, addresses), so they are
// looked through eight bytes at a time in place, which costs less than a
// call to the library's search.
const char* EndOfPlainRun(const char* next, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    while (end - next >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, next, sizeof word);
        // The exclusive or turns each byte sought into zero, which the subtraction below then
        // reveals by its borrow. That borrow can also mark a following byte of value 1, hence the
        // doubt about later bytes.
        std::uint64_t quotes = word ^ (kOnes * '"');
        std::uint64_t backslashes = word ^ (kOnes * '\\');
        // The high bit of each byte that is zero, and perhaps of bytes
        // after the first such: the lowest bit set is the first stop.
        std::uint64_t stops =
            (((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes)) & kHighBits;
        if (stops != 0) {
            if (kLittleEndian) {
                // For ab"c the mark is bit 23, and 23 >> 3 = 2 is the offset of the quote. On a
                // big-endian machine the lowest bit belongs to the last byte, so the loop below
                // finds the stop instead.
                return next + (__builtin_ctzll(stops) >> 3);
            }
            break;
        }
        next += 8;
    }
    while (next < end && *next != '"' && *next != '\\') {
        ++next;
    }
    return next;
}

bool IsNumberByte(char byte) {
    return (byte >= '0' && byte <= '9') || byte == '-' || byte == '+' || byte == '.' ||
           byte == 'e' || byte == 'E';
}

// Steps over a number, in JSON's form.
bool SkipNumber(JsonReader& reader) {
    SkipJsonSpace(reader);
    const char* start = reader.next;
    if (reader.next < reader.end && *reader.next == '-') {
        ++reader.next;
    }
    if (reader.next >= reader.end || *reader.next < '0' || *reader.next > '9') {
        return FailJson(reader);
    }
    while (reader.next < reader.end && IsNumberByte(*reader.next)) {
        ++reader.next;
    }
    return reader.next > start;
}

// A member's name that holds an escape, unescaped into the reader.
// Kept out of line, so that the common case, a name without escapes, sets
// up no string.
[[gnu::noinline]] bool ReadEscapedJsonKey(JsonReader& reader) {
    std::string name;
    if (!ReadJsonString(reader, &name)) {
        return false;
    }
    reader.unescaped.swap(name);
    // The name lies in this reader's own string, so a copy of the reader would still point into
    // the original.
    reader.key = reader.unescaped.data();
    reader.keyLength = reader.unescaped.size();
    return true;
}

}  // namespace

// The text is not copied: it must outlive the reader and the names read in place. A key length of
// 0 keeps IsJsonKey from matching a non-empty name before one has been read.
JsonReader StartJsonReader(const char* json, std::size_t size) {
    return {json, json + size, false, nullptr, 0, {}};
}

bool FailJson(JsonReader& reader) {
    reader.failed = true;
    return false;
}

// A value that starts with another byte is left unread and the reader unfailed, so the caller can
// go on to read it; an n that does not begin null fails.
bool TakeJsonNull(JsonReader& reader) {
    return PeekJson(reader) == 'n' && TakeJsonWord(reader, "null");
}

bool IsJsonAtEnd(JsonReader& reader) {
    SkipJsonSpace(reader);
    return !reader.failed && reader.next == reader.end;
}

// On failure `text` may hold the part read so far.
bool ReadJsonString(JsonReader& reader, std::string* text) {
    if (!TakeJson(reader, '"')) {
        return false;
    }
    if (text != nullptr) {
        text->clear();
    }
    while (true) {
        const char* start = reader.next;
        reader.next = EndOfPlainRun(reader.next, reader.end);
        if (text != nullptr) {
            text->append(start, static_cast<std::size_t>(reader.next - start));
        }
        if (reader.next >= reader.end) {
            return FailJson(reader);
        }
        // The search stops only at a quote or a backslash, so any other byte here is the
        // backslash, now stepped over as ReadEscape expects.
        if (*reader.next++ == '"') {
            return true;
        }
        if (!ReadEscape(reader, text)) {
            return false;
        }
    }
}

bool ReadJsonStringOrNull(JsonReader& reader, std::string& text) {
    if (PeekJson(reader) == 'n') {
        text.clear();
        return TakeJsonWord(reader, "null");
    }
    return ReadJsonString(reader, &text);
}

bool ReadJsonInteger(JsonReader& reader, std::int64_t& value) {
    SkipJsonSpace(reader);
    // The digits are read straight from the text, not through PeekJson, so an earlier failure has
    // to be checked here.
    if (reader.failed) {
        return false;
    }
    bool negative = reader.next < reader.end && *reader.next == '-';
    if (negative) {
        ++reader.next;
    }
    if (reader.next >= reader.end || *reader.next < '0' || *reader.next > '9') {
        return FailJson(reader);
    }
    std::uint64_t magnitude = 0;
    while (reader.next < reader.end && *reader.next >= '0' && *reader.next <= '9') {
        std::uint64_t digit = static_cast<std::uint64_t>(*reader.next - '0');
        // Tests before multiplying, so the magnitude stays within INT64_MAX and can be negated.
        // After 922337203685477580 a digit 7 still passes, while 8 lowers the bound to
        // 922337203685477579 and fails.
        if (magnitude > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) {
            return FailJson(reader);
        }
        magnitude = magnitude * 10 + digit;
        ++reader.next;
    }
    // Refuses 12.5 or 1e3 rather than returning the leading digits; `value` is set only on
    // success.
    if (reader.next < reader.end && IsNumberByte(*reader.next)) {
        return FailJson(reader);
    }
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// `value` is also false when the read fails, so only the result tells the two apart.
bool ReadJsonBool(JsonReader& reader, bool& value) {
    value = PeekJson(reader) == 't';
    return value ? TakeJsonWord(reader, "true") : TakeJsonWord(reader, "false");
}

bool ReadJsonKey(JsonReader& reader) {
    SkipJsonSpace(reader);
    if (!reader.failed && reader.next < reader.end && *reader.next == '"') {
        const char* start = reader.next + 1;
        const char* stop = EndOfPlainRun(start, reader.end);
        if (stop < reader.end && *stop == '"') {
            reader.key = start;
            reader.keyLength = static_cast<std::size_t>(stop - start);
            reader.next = stop + 1;
            return true;
        }
    }
    // `next` still stands before the opening quote, so the slow path reads the name from its
    // start. It also handles a missing or unclosed quote, by failing.
    return ReadEscapedJsonKey(reader);
}

// Skipping an object replaces the reader's key with the names inside it, so compare the key before
// skipping its value. A value at depth 512 is still read; one at 513 fails.
bool SkipJsonValue(JsonReader& reader, int depth) {
    if (depth > kMaxJsonDepth) {
        return FailJson(reader);
    }
    switch (PeekJson(reader)) {
    case '\0':
        return FailJson(reader);
    case '{':
        return ReadJsonObject(reader,
                              [&reader, depth] { return SkipJsonValue(reader, depth + 1); });
    case '[':
        return ReadJsonArray(reader, [&reader, depth] { return SkipJsonValue(reader, depth + 1); });
    case '"':
        return ReadJsonString(reader, nullptr);
    case 't':
        return TakeJsonWord(reader, "true");
    case 'f':
        return TakeJsonWord(reader, "false");
    case 'n':
        return TakeJsonWord(reader, "null");
    default:
        return SkipNumber(reader);
    }
}
