// A reader of JSON text in one pass, for the replies of compositors that
// speak JSON over their own socket (sway, Hyprland). A reader keeps only the
// members it asks for and steps over every other value without building it,
// as a window list holds much geometry and many properties per window.
//
// Every function takes any bytes and never reads outside the text it was
// given: on text that is not what it expects it returns false and marks the
// reader failed, after which every read fails at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// How deep values may nest: deeper than any reply a compositor sends (sway's
// tree: root, output, workspace and nested splits, two levels each), shallow
// enough for the recursion of SkipJsonValue.
constexpr int kMaxJsonDepth = 512;

// The text being read.
struct JsonReader {
    const char* next;
    const char* end;
    bool failed;
    // The name of the member being read: where it lies in the text, or, when
    // it holds escapes, in `unescaped`.
    const char* key;
    std::size_t keyLength;
    std::string unescaped;
};

// A reader at the start of the `size` bytes at `json`.
JsonReader StartJsonReader(const char* json, std::size_t size);

// Marks the reader failed; returns false.
bool FailJson(JsonReader& reader);

// Steps over blanks. Inline, as it runs before every token: in an indented
// reply most of the bytes read are the blanks before member names, which
// come as a line end and a run of spaces, taken four at a time.
inline void SkipJsonSpace(JsonReader& reader) {
    const char* next = reader.next;
    const char* end = reader.end;
    while (next < end && static_cast<unsigned char>(*next) <= ' ') {
        if (end - next >= 4 && std::memcmp(next, "    ", 4) == 0) {
            next += 4;
        } else if (*next == ' ' || *next == '\n' || *next == '\r' || *next == '\t') {
            ++next;
        } else {
            break;
        }
    }
    reader.next = next;
}

// The next byte after any blanks, which it leaves unread; '\0' at the end
// of the text or once the reader failed.
inline char PeekJson(JsonReader& reader) {
    SkipJsonSpace(reader);
    return reader.failed || reader.next >= reader.end ? '\0' : *reader.next;
}

// Takes the byte `expected` after any blanks; fails otherwise.
inline bool TakeJson(JsonReader& reader, char expected) {
    if (PeekJson(reader) != expected || expected == '\0') {
        return FailJson(reader);
    }
    ++reader.next;
    return true;
}

// Whether the next byte after any blanks is `expected`, taking it if so.
inline bool TakeJsonIf(JsonReader& reader, char expected) {
    if (PeekJson(reader) != expected || expected == '\0') {
        return false;
    }
    ++reader.next;
    return true;
}

// Takes the literal `word` (true, false, null), a string literal whose
// length is known here.
template <std::size_t N>
bool TakeJsonWord(JsonReader& reader, const char (&word)[N]) {
    SkipJsonSpace(reader);
    if (reader.failed || static_cast<std::size_t>(reader.end - reader.next) < N - 1 ||
        std::memcmp(reader.next, word, N - 1) != 0) {
        return FailJson(reader);
    }
    reader.next += N - 1;
    return true;
}

// Whether the value ahead is null, which it then steps over.
bool TakeJsonNull(JsonReader& reader);

// Whether only blanks follow.
bool IsJsonAtEnd(JsonReader& reader);

// Reads a string into `text`, unescaped (null: steps over it). Bytes other
// than the quote and the backslash stand for themselves, so that text that
// is not valid UTF-8 arrives as it was sent. A \u escape of half a
// surrogate pair without its other half stands for U+FFFD.
bool ReadJsonString(JsonReader& reader, std::string* text);

// Reads a string, or null as the empty string.
bool ReadJsonStringOrNull(JsonReader& reader, std::string& text);

// Reads an integer that fits in 64 bits; fails on a fraction or exponent.
bool ReadJsonInteger(JsonReader& reader, std::int64_t& value);

// Reads true or false.
bool ReadJsonBool(JsonReader& reader, bool& value);

// Reads a member's name, in place when it holds no escape (see
// IsJsonKey).
bool ReadJsonKey(JsonReader& reader);

// Whether the member being read is `name`, a string literal, whose length
// is known here: the member names of a reply are compared many times over.
template <std::size_t N>
bool IsJsonKey(const JsonReader& reader, const char (&name)[N]) {
    return reader.keyLength == N - 1 && std::memcmp(reader.key, name, N - 1) == 0;
}

// Steps over one value of any kind, `depth` being how deep it lies; fails
// past kMaxJsonDepth.
bool SkipJsonValue(JsonReader& reader, int depth);

// Reads an object member by member: `member` is called with the reader at
// each value, after its name was read (see IsJsonKey), and must read the
// value.
template <typename Member>
bool ReadJsonObject(JsonReader& reader, Member member) {
    if (!TakeJson(reader, '{')) {
        return false;
    }
    if (TakeJsonIf(reader, '}')) {
        return true;
    }
    do {
        if (!ReadJsonKey(reader) || !TakeJson(reader, ':') || !member()) {
            return FailJson(reader);
        }
    } while (TakeJsonIf(reader, ','));
    return TakeJson(reader, '}');
}

// Reads an array item by item with `item`, which must read one value.
template <typename Item>
bool ReadJsonArray(JsonReader& reader, Item item) {
    if (!TakeJson(reader, '[')) {
        return false;
    }
    if (TakeJsonIf(reader, ']')) {
        return true;
    }
    do {
        if (!item()) {
            return FailJson(reader);
        }
    } while (TakeJsonIf(reader, ','));
    return TakeJson(reader, ']');
}
