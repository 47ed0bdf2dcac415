/*
 * Runs the JSON reader over short texts and checks what it accepts, what it refuses and what it
 * hands back. A reader is started on the bytes and length of a string, and the same reader then
 * goes from call to call, each continuing where the last one stopped. Objects are read through a
 * callback that looks at the current member's name and takes its value with the same reader.
 * IsJsonAtEnd then tells a complete text from one with something left over, and a failed read also
 * makes it answer false.
 */
#include "json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Whether `json` is one value and nothing more, as SkipJsonValue sees it.
bool IsOneValue(const std::string& json) {
    JsonReader reader = StartJsonReader(json.data(), json.size());
    // Both halves are needed: "[1] [2]" passes the skip, which stops after the first array, and is
    // refused only by the end check.
    return SkipJsonValue(reader, 0) && IsJsonAtEnd(reader);
}

// Nested(2) gives "[[]]". The outermost array is skipped at depth 0, so kMaxJsonDepth + 1 levels
// still pass and one more is refused.
std::string Nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(SkipJsonValue, StepsOverWholeValuesOnly) {
    const struct {
        // A std::string rather than a C string, so that the case with a zero byte inside the
        // brackets keeps its full length of 3.
        std::string json;
        bool value;
    } cases[] = {
        {R"({"a": [1, -2.5e+3, true, false, null, "x\"y", {}], "b": {"c": []}})", true},
        {" \t\r\n0 ", true},
        {R"("\ud800 alone")", true},
        {Nested(kMaxJsonDepth + 1), true},
        {Nested(kMaxJsonDepth + 2), false},
        {"", false},
        {"-", false},
        {"tru", false},
        {"nul", false},
        {"[1,]", false},
        {"[1 2]", false},
        {R"({"a" 1})", false},
        {R"({"a": 1,})", false},
        {R"({a: 1})", false},
        {R"("\q")", false},
        {R"("\u12g4")", false},
        {"\"open", false},
        {"[1] [2]", false},
        {std::string("[\0]", 3), false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.value, IsOneValue(test.json)) << test.json.substr(0, 60);
    }
}

// Strings and member names are looked through several bytes at a time:
// every length, with the end, an escape or a blank run at every place
// within and across those steps, reads exactly its own text.
TEST(ReadJsonString, EveryLengthAndEveryPlaceOfAnEscape) {
    for (std::size_t length = 0; length <= 20; ++length) {
        std::string plain(length, 'a');
        for (std::size_t index = 0; index < length; ++index) {
            // With at most 20 letters none repeats, so a lost, doubled or swapped byte changes the
            // result.
            plain[index] = static_cast<char>('a' + index % 26);
        }
        // Between 0 and 9 blanks, so 13 letters come with 3. They stand before the name and again
        // before the value.
        std::string blanks(length % 10, ' ');
        std::string json = "{" + blanks + "\"" + plain + "\":" + blanks + "\"" + plain + "\"}";
        JsonReader reader = StartJsonReader(json.data(), json.size());
        std::string key;
        std::string value;
        EXPECT_TRUE(ReadJsonObject(reader, [&] {
            key.assign(reader.key, reader.keyLength);
            return ReadJsonString(reader, &value);
        })) << json;
        EXPECT_EQ(plain, key) << json;
        EXPECT_EQ(plain, value) << json;
        std::string open = "\"" + plain;
        EXPECT_FALSE(IsOneValue(open)) << open;
        // The last index equals the length, which puts the escape right before the closing quote.
        // For "abc" and index 1 the text is "a\"bc" with the inner quote escaped.
        for (std::size_t index = 0; index <= length; ++index) {
            std::string escaped = plain.substr(0, index) + "\\\"" + plain.substr(index);
            std::string quoted = "\"" + escaped + "\"";
            JsonReader text = StartJsonReader(quoted.data(), quoted.size());
            std::string read;
            EXPECT_TRUE(ReadJsonString(text, &read)) << quoted;
            EXPECT_EQ(plain.substr(0, index) + "\"" + plain.substr(index), read) << quoted;
            EXPECT_TRUE(IsJsonAtEnd(text)) << quoted;
        }
    }
}

// One past INT64_MAX is refused rather than wrapped, and 1.0 and 1e3 are refused although their
// values are whole.
TEST(ReadJsonInteger, TakesWhatFitsInSixtyFourBits) {
    const struct {
        const char* json;
        bool read;
        std::int64_t value;
    } cases[] = {
        {"0", true, 0},
        {" -17", true, -17},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775807", true, -INT64_MAX},
        {"9223372036854775808", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"-", false, 0},
        {"\"1\"", false, 0},
    };
    for (const auto& test : cases) {
        std::string json = test.json;
        JsonReader reader = StartJsonReader(json.data(), json.size());
        std::int64_t value = 0;
        EXPECT_EQ(test.read, ReadJsonInteger(reader, value)) << test.json;
        // A refused text promises nothing about the value, so it is compared only after a
        // successful read.
        if (test.read) {
            EXPECT_EQ(test.value, value) << test.json;
        }
    }
}

TEST(ReadJsonObject, NamesWithEscapesAreComparedUnescaped) {
    std::string json = R"({"\u0069d": 7, "na\"me": "x", "id2": true, "": null})";
    JsonReader reader = StartJsonReader(json.data(), json.size());
    std::int64_t id = 0;
    std::string name;
    bool flag = false;
    bool read = ReadJsonObject(reader, [&] {
        if (IsJsonKey(reader, "id")) {
            return ReadJsonInteger(reader, id);
        }
        if (IsJsonKey(reader, "na\"me")) {
            return ReadJsonString(reader, &name);
        }
        if (IsJsonKey(reader, "id2")) {
            return ReadJsonBool(reader, flag);
        }
        // Only the empty name gets here; its value lies inside one object, hence depth 1.
        return SkipJsonValue(reader, 1);
    });
    EXPECT_TRUE(read);
    EXPECT_TRUE(IsJsonAtEnd(reader));
    EXPECT_EQ(7, id);
    EXPECT_EQ("x", name);
    EXPECT_TRUE(flag);
}

TEST(JsonReader, AFailureEndsEveryLaterRead) {
    std::string json = R"(x "text" true 1 [])";
    JsonReader reader = StartJsonReader(json.data(), json.size());
    bool flag = false;
    EXPECT_FALSE(ReadJsonBool(reader, flag));
    // Moves the reader onto the opening quote of "text", where a string read would succeed on a
    // fresh reader. The refusals below therefore come from the earlier failure, not from the
    // bytes.
    reader.next = json.data() + 2;
    std::string text;
    std::int64_t value = 0;
    EXPECT_FALSE(ReadJsonString(reader, &text));
    EXPECT_FALSE(ReadJsonInteger(reader, value));
    EXPECT_FALSE(SkipJsonValue(reader, 0));
    EXPECT_FALSE(TakeJsonIf(reader, '"'));
    EXPECT_EQ('\0', PeekJson(reader));
    EXPECT_FALSE(IsJsonAtEnd(reader));
}

}  // namespace
