// The readers of sway's IPC replies: one pass over the text, keeping only
// the members the sway desktop uses (a node's id, type, name, children and
// focus list, and whether it is a view) and stepping over every other value
// without building it, as a get_tree reply holds about 1.6 kB of geometry
// and properties per window.
#include "sway_tree.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Deeper than any tree sway builds (root, output, workspace and nested
// splits, two JSON levels each), shallow enough for the reader's recursion.
constexpr int kMaxDepth = 512;

// A node of the tree, its children being indices into the same list.
struct TreeNode {
    std::int64_t id = 0;
    bool hasId = false;
    std::string type;
    std::string name;
    bool hasPid = false;
    bool hasShell = false;
    std::vector<std::size_t> children;
    std::vector<std::int64_t> focus;
};

// The text being read; `failed` once it turned out not to be what was
// expected, after which every read fails at once.
struct Reader {
    const char* next;
    const char* end;
    bool failed;
    // The name of the member being read: where it lies in the text, or, when
    // it holds escapes, in `unescaped`.
    const char* key;
    std::size_t keyLength;
    std::string unescaped;
};

Reader ReaderOf(const char* json, std::size_t size) {
    return {json, json + size, false, nullptr, 0, {}};
}

// Whether the member being read is `name`.
bool KeyIs(const Reader& reader, const char* name) {
    return std::strlen(name) == reader.keyLength &&
           std::memcmp(reader.key, name, reader.keyLength) == 0;
}

bool Fail(Reader& reader) {
    reader.failed = true;
    return false;
}

void SkipSpace(Reader& reader) {
    while (reader.next < reader.end && (*reader.next == ' ' || *reader.next == '\n' ||
                                        *reader.next == '\r' || *reader.next == '\t')) {
        ++reader.next;
    }
}

// Takes the byte `expected` after any blanks.
bool Take(Reader& reader, char expected) {
    SkipSpace(reader);
    if (reader.failed || reader.next >= reader.end || *reader.next != expected) {
        return Fail(reader);
    }
    ++reader.next;
    return true;
}

// Whether the next byte after any blanks is `expected`, taking it if so.
bool TakeIf(Reader& reader, char expected) {
    SkipSpace(reader);
    if (!reader.failed && reader.next < reader.end && *reader.next == expected) {
        ++reader.next;
        return true;
    }
    return false;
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
bool ReadCodeUnit(Reader& reader, unsigned& unit) {
    if (reader.end - reader.next < 4) {
        return Fail(reader);
    }
    unit = 0;
    for (int index = 0; index < 4; ++index) {
        int digit = HexDigit(reader.next[index]);
        if (digit < 0) {
            return Fail(reader);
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
bool ReadEscape(Reader& reader, std::string* text) {
    if (reader.next >= reader.end) {
        return Fail(reader);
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
        return Fail(reader);
    }
    unsigned point = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
        point = 0xFFFD;
        unsigned low = 0;
        if (reader.end - reader.next >= 6 && reader.next[0] == '\\' && reader.next[1] == 'u') {
            Reader lookahead =
                ReaderOf(reader.next + 2, static_cast<std::size_t>(reader.end - reader.next - 2));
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

// Reads a string into `text` (null: steps over it). Bytes other than the
// quote and the backslash stand for themselves, so a title that is not
// valid UTF-8 arrives as sway sent it.
bool ReadString(Reader& reader, std::string* text) {
    if (!Take(reader, '"')) {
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
            return Fail(reader);
        }
        if (*reader.next++ == '"') {
            return true;
        }
        if (!ReadEscape(reader, text)) {
            return false;
        }
    }
}

// Reads a member's name: in place when it holds no escape.
bool ReadKey(Reader& reader) {
    SkipSpace(reader);
    if (reader.next < reader.end && *reader.next == '"') {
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
    if (!ReadString(reader, &name)) {
        return false;
    }
    reader.unescaped.swap(name);
    reader.key = reader.unescaped.data();
    reader.keyLength = reader.unescaped.size();
    return true;
}

// Takes the literal `word` (true, false, null).
bool TakeWord(Reader& reader, const char* word) {
    SkipSpace(reader);
    std::size_t length = std::strlen(word);
    if (reader.failed || static_cast<std::size_t>(reader.end - reader.next) < length ||
        std::memcmp(reader.next, word, length) != 0) {
        return Fail(reader);
    }
    reader.next += length;
    return true;
}

bool IsNumberByte(char byte) {
    return (byte >= '0' && byte <= '9') || byte == '-' || byte == '+' || byte == '.' ||
           byte == 'e' || byte == 'E';
}

// Steps over a number, in JSON's form.
bool SkipNumber(Reader& reader) {
    SkipSpace(reader);
    const char* start = reader.next;
    if (reader.next < reader.end && *reader.next == '-') {
        ++reader.next;
    }
    if (reader.next >= reader.end || *reader.next < '0' || *reader.next > '9') {
        return Fail(reader);
    }
    while (reader.next < reader.end && IsNumberByte(*reader.next)) {
        ++reader.next;
    }
    return reader.next > start;
}

// Reads an integer that fits in 64 bits.
bool ReadInteger(Reader& reader, std::int64_t& value) {
    SkipSpace(reader);
    bool negative = reader.next < reader.end && *reader.next == '-';
    if (negative) {
        ++reader.next;
    }
    if (reader.next >= reader.end || *reader.next < '0' || *reader.next > '9') {
        return Fail(reader);
    }
    std::uint64_t magnitude = 0;
    while (reader.next < reader.end && *reader.next >= '0' && *reader.next <= '9') {
        std::uint64_t digit = static_cast<std::uint64_t>(*reader.next - '0');
        if (magnitude > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) {
            return Fail(reader);
        }
        magnitude = magnitude * 10 + digit;
        ++reader.next;
    }
    if (reader.next < reader.end && IsNumberByte(*reader.next)) {
        return Fail(reader);
    }
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool SkipValue(Reader& reader, int depth);

// Reads an object member by member: `member` is called with the reader at
// each value, after its name was read (see KeyIs), and must read the
// value.
template <typename Member>
bool ReadObject(Reader& reader, Member member) {
    if (!Take(reader, '{')) {
        return false;
    }
    if (TakeIf(reader, '}')) {
        return true;
    }
    do {
        if (!ReadKey(reader) || !Take(reader, ':') || !member()) {
            return Fail(reader);
        }
    } while (TakeIf(reader, ','));
    return Take(reader, '}');
}

// Reads an array item by item with `item`.
template <typename Item>
bool ReadArray(Reader& reader, Item item) {
    if (!Take(reader, '[')) {
        return false;
    }
    if (TakeIf(reader, ']')) {
        return true;
    }
    do {
        if (!item()) {
            return Fail(reader);
        }
    } while (TakeIf(reader, ','));
    return Take(reader, ']');
}

bool SkipValue(Reader& reader, int depth) {
    if (depth > kMaxDepth) {
        return Fail(reader);
    }
    SkipSpace(reader);
    if (reader.failed || reader.next >= reader.end) {
        return Fail(reader);
    }
    switch (*reader.next) {
    case '{':
        return ReadObject(reader, [&reader, depth] { return SkipValue(reader, depth + 1); });
    case '[':
        return ReadArray(reader, [&reader, depth] { return SkipValue(reader, depth + 1); });
    case '"':
        return ReadString(reader, nullptr);
    case 't':
        return TakeWord(reader, "true");
    case 'f':
        return TakeWord(reader, "false");
    case 'n':
        return TakeWord(reader, "null");
    default:
        return SkipNumber(reader);
    }
}

// Reads a string, or null as the empty string.
bool ReadStringOrNull(Reader& reader, std::string& text) {
    SkipSpace(reader);
    if (reader.next < reader.end && *reader.next == 'n') {
        text.clear();
        return TakeWord(reader, "null");
    }
    return ReadString(reader, &text);
}

// Whether the value ahead is null, which it then steps over.
bool TakeNull(Reader& reader) {
    SkipSpace(reader);
    return reader.next < reader.end && *reader.next == 'n' && TakeWord(reader, "null");
}

// Reads one node and, before its children, appends it to `nodes`.
bool ReadNode(Reader& reader, int depth, std::vector<TreeNode>& nodes) {
    if (depth > kMaxDepth) {
        return Fail(reader);
    }
    std::size_t self = nodes.size();
    nodes.emplace_back();
    auto children = [&reader, depth, &nodes, self] {
        return ReadArray(reader, [&reader, depth, &nodes, self] {
            std::size_t child = nodes.size();
            if (!ReadNode(reader, depth + 1, nodes)) {
                return false;
            }
            nodes[self].children.push_back(child);
            return true;
        });
    };
    return ReadObject(reader, [&] {
        if (KeyIs(reader, "id")) {
            nodes[self].hasId = ReadInteger(reader, nodes[self].id);
            return nodes[self].hasId;
        }
        if (KeyIs(reader, "type")) {
            return ReadStringOrNull(reader, nodes[self].type);
        }
        if (KeyIs(reader, "name")) {
            return ReadStringOrNull(reader, nodes[self].name);
        }
        if (KeyIs(reader, "nodes") || KeyIs(reader, "floating_nodes")) {
            return TakeNull(reader) || children();
        }
        if (KeyIs(reader, "focus")) {
            nodes[self].focus.clear();
            return ReadArray(reader, [&reader, &nodes, self] {
                std::int64_t id = 0;
                if (!ReadInteger(reader, id)) {
                    return false;
                }
                nodes[self].focus.push_back(id);
                return true;
            });
        }
        bool pid = KeyIs(reader, "pid");
        if (pid || KeyIs(reader, "shell")) {
            bool present = !TakeNull(reader);
            (pid ? nodes[self].hasPid : nodes[self].hasShell) = present;
            return !present ? !reader.failed : SkipValue(reader, depth + 1);
        }
        return SkipValue(reader, depth + 1);
    });
}

// Whether only blanks follow.
bool AtEnd(Reader& reader) {
    SkipSpace(reader);
    return !reader.failed && reader.next == reader.end;
}

bool IsView(const TreeNode& node) {
    return (node.type == "con" || node.type == "floating_con") && (node.hasPid || node.hasShell);
}

// The children of `node` in the order of its focus list, then those it
// leaves out in the order of the tree.
std::vector<std::size_t> ChildrenByFocus(const TreeNode& node, const std::vector<TreeNode>& nodes) {
    if (node.focus.empty()) {
        return node.children;
    }
    std::vector<std::pair<std::int64_t, std::size_t>> byId;
    byId.reserve(node.children.size());
    for (std::size_t place = 0; place < node.children.size(); ++place) {
        byId.emplace_back(nodes[node.children[place]].id, place);
    }
    std::sort(byId.begin(), byId.end());
    std::vector<bool> placed(node.children.size(), false);
    std::vector<std::size_t> order;
    order.reserve(node.children.size());
    for (std::int64_t id : node.focus) {
        auto found = std::lower_bound(byId.begin(), byId.end(),
                                      std::make_pair(id, static_cast<std::size_t>(0)));
        // A list naming a child twice, or children sharing an id, places
        // each child once.
        while (found != byId.end() && found->first == id && placed[found->second]) {
            ++found;
        }
        if (found != byId.end() && found->first == id) {
            placed[found->second] = true;
            order.push_back(node.children[found->second]);
        }
    }
    for (std::size_t place = 0; place < node.children.size(); ++place) {
        if (!placed[place]) {
            order.push_back(node.children[place]);
        }
    }
    return order;
}

}  // namespace

bool ReadSwayTree(const char* json, std::size_t size, std::vector<SwayWindow>& windows) {
    windows.clear();
    Reader reader = ReaderOf(json, size);
    std::vector<TreeNode> nodes;
    if (!ReadNode(reader, 0, nodes) || !AtEnd(reader)) {
        return false;
    }
    // Depth first, each node's children by focus: a stack of the nodes
    // still to visit, the next on top.
    std::vector<std::size_t> pending = {0};
    while (!pending.empty()) {
        TreeNode& node = nodes[pending.back()];
        pending.pop_back();
        if (IsView(node) && node.hasId) {
            windows.push_back({node.id, std::move(node.name)});
        }
        std::vector<std::size_t> order = ChildrenByFocus(node, nodes);
        pending.insert(pending.end(), order.rbegin(), order.rend());
    }
    return true;
}

bool ReadSwayWindowEvent(const char* json, std::size_t size, SwayWindowEvent& event) {
    Reader reader = ReaderOf(json, size);
    std::vector<TreeNode> container;
    bool changed = false;
    event = SwayWindowEvent();
    bool read = ReadObject(reader, [&] {
        if (KeyIs(reader, "change")) {
            changed = true;
            return ReadString(reader, &event.change);
        }
        if (KeyIs(reader, "container")) {
            container.clear();
            return ReadNode(reader, 1, container);
        }
        return SkipValue(reader, 1);
    });
    if (!read || !AtEnd(reader) || !changed || container.empty() || !container[0].hasId) {
        return false;
    }
    event.window = {container[0].id, std::move(container[0].name)};
    return true;
}

bool ReadSwaySuccess(const char* json, std::size_t size) {
    Reader reader = ReaderOf(json, size);
    int results = 0;
    bool succeeded = true;
    auto result = [&reader, &results, &succeeded] {
        bool said = false;
        bool read = ReadObject(reader, [&reader, &said, &succeeded] {
            if (!KeyIs(reader, "success")) {
                return SkipValue(reader, 2);
            }
            said = true;
            SkipSpace(reader);
            if (reader.next < reader.end && *reader.next == 't') {
                return TakeWord(reader, "true");
            }
            succeeded = false;
            return SkipValue(reader, 2);
        });
        ++results;
        succeeded = succeeded && said;
        return read;
    };
    SkipSpace(reader);
    bool read =
        reader.next < reader.end && *reader.next == '[' ? ReadArray(reader, result) : result();
    return read && AtEnd(reader) && results > 0 && succeeded;
}
