// The one-pass JSON reader shared by the sway and Hyprland desktops.
#include "json_reader.h"

#include <cstring>

namespace {

void SkipSpace(JsonReader& reader) {
    while (reader.next < reader.end && (*reader.next == ' ' || *reader.next == '\n' ||
                                        *reader.next == '\r' || *reader.next == '\t')) {
        ++reader.next;
    }
}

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
            JsonReader lookahead = StartJsonReader(
                reader.next + 2, static_cast<std::size_t>(reader.end - reader.next - 2));
            if (ReadCodeUnit(lookahead, low) && low >= 0xDC00 && low < 0xE000) {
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

// The first quote or backslash from `next` on, or `end`: most strings hold
// no escape, so the quote is looked for first and the run before it checked
// for a backslash.
const char* EndOfPlainRun(const char* next, const char* end) {
    const void* quote = std::memchr(next, '"', static_cast<std::size_t>(end - next));
    const char* stop = quote != nullptr ? static_cast<const char*>(quote) : end;
    const void* backslash = std::memchr(next, '\\', static_cast<std::size_t>(stop - next));
    return backslash != nullptr ? static_cast<const char*>(backslash) : stop;
}

bool IsNumberByte(char byte) {
    return (byte >= '0' && byte <= '9') || byte == '-' || byte == '+' || byte == '.' ||
           byte == 'e' || byte == 'E';
}

// Steps over a number, in JSON's form.
bool SkipNumber(JsonReader& reader) {
    SkipSpace(reader);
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

}  // namespace

JsonReader StartJsonReader(const char* json, std::size_t size) {
    return {json, json + size, false, nullptr, 0, {}};
}

bool FailJson(JsonReader& reader) {
    reader.failed = true;
    return false;
}

char PeekJson(JsonReader& reader) {
    SkipSpace(reader);
    return reader.failed || reader.next >= reader.end ? '\0' : *reader.next;
}

bool TakeJson(JsonReader& reader, char expected) {
    SkipSpace(reader);
    if (reader.failed || reader.next >= reader.end || *reader.next != expected) {
        return FailJson(reader);
    }
    ++reader.next;
    return true;
}

bool TakeJsonIf(JsonReader& reader, char expected) {
    SkipSpace(reader);
    if (!reader.failed && reader.next < reader.end && *reader.next == expected) {
        ++reader.next;
        return true;
    }
    return false;
}

bool TakeJsonWord(JsonReader& reader, const char* word) {
    SkipSpace(reader);
    std::size_t length = std::strlen(word);
    if (reader.failed || static_cast<std::size_t>(reader.end - reader.next) < length ||
        std::memcmp(reader.next, word, length) != 0) {
        return FailJson(reader);
    }
    reader.next += length;
    return true;
}

bool TakeJsonNull(JsonReader& reader) {
    return PeekJson(reader) == 'n' && TakeJsonWord(reader, "null");
}

bool IsJsonAtEnd(JsonReader& reader) {
    SkipSpace(reader);
    return !reader.failed && reader.next == reader.end;
}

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
    SkipSpace(reader);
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
        if (magnitude > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) {
            return FailJson(reader);
        }
        magnitude = magnitude * 10 + digit;
        ++reader.next;
    }
    if (reader.next < reader.end && IsNumberByte(*reader.next)) {
        return FailJson(reader);
    }
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool ReadJsonBool(JsonReader& reader, bool& value) {
    value = PeekJson(reader) == 't';
    return TakeJsonWord(reader, value ? "true" : "false");
}

bool ReadJsonKey(JsonReader& reader) {
    SkipSpace(reader);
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
    std::string name;
    if (!ReadJsonString(reader, &name)) {
        return false;
    }
    reader.unescaped.swap(name);
    reader.key = reader.unescaped.data();
    reader.keyLength = reader.unescaped.size();
    return true;
}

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
