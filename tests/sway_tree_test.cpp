#include "sway_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Hands back the list whatever `read` says, so that a test can also check what a failed read left
// in it.
std::vector<SwayWindow> Windows(const std::string& json, bool& read) {
    std::vector<SwayWindow> windows;
    read = ReadSwayTree(json.data(), json.size(), windows);
    return windows;
}

// For trees that must read well. A failed read is reported here, with the JSON, and the ids found
// are still returned for the caller's own comparison.
std::vector<std::int64_t> Ids(const std::string& json) {
    bool read = false;
    std::vector<std::int64_t> ids;
    for (const SwayWindow& window : Windows(json, read)) {
        ids.push_back(window.id);
    }
    EXPECT_TRUE(read) << json;
    return ids;
}

// A view as sway describes one, with some of the members the reader steps
// over.
std::string View(std::int64_t id, const std::string& name = "\"w\"", const char* type = "con") {
    return "{\"id\": " + std::to_string(id) + ", \"type\": \"" + type + "\", \"name\": " + name +
           ", \"rect\": {\"x\": 0, \"y\": 25, \"width\": 640, \"height\": 775}, \"marks\": [], "
           "\"percent\": 0.5, \"urgent\": false, \"window\": null, \"nodes\": [], "
           "\"floating_nodes\": [], \"focus\": [], \"pid\": 941, \"app_id\": \"host\", "
           "\"shell\": \"xdg_shell\", \"idle_inhibitors\": {\"user\": \"none\"}}";
}

// A container of another type (root, output, workspace, split) with its
// tiled and floating children and focus list.
std::string Node(std::int64_t id, const char* type, const std::string& nodes,
                 const std::string& floating, const std::string& focus) {
    return "{\"id\": " + std::to_string(id) + ", \"type\": \"" + type +
           "\", \"name\": \"n\", \"layout\": \"splith\", \"nodes\": [" + nodes +
           "], \"floating_nodes\": [" + floating + "], \"focus\": [" + focus + "]}";
}

TEST(ReadSwayTree, WindowsComeInFocusOrderAtEveryLevel) {
    // Root > outputs > workspaces > windows and splits, as sway 1.7 sends
    // them; the scratchpad's output is missing from the root's focus list.
    std::string scratchpad =
        Node(2147483647, "output",
             Node(2147483646, "workspace", "", View(20, "\"s\"", "floating_con"), "20"), "",
             "2147483646");
    std::string split = Node(13, "con", View(14) + "," + View(15), "", "15,14");
    std::string one = Node(4, "workspace", View(5) + "," + split + "," + View(6),
                           View(7, "\"f\"", "floating_con"), "7,6,13,5");
    std::string two = Node(8, "workspace", View(9) + "," + View(10), "", "10,9");
    std::string output = Node(3, "output", one + "," + two, "", "8,4");
    struct Case {
        std::string tree;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {Node(1, "root", scratchpad + "," + output, "", "3"), {10, 9, 7, 6, 15, 14, 5, 20}},
        // Children a focus list leaves out follow in tree order, tiled then
        // floating; unknown and repeated ids in a list change nothing.
        {Node(1, "root", output, "", "3"), {10, 9, 7, 6, 15, 14, 5}},
        {Node(4, "workspace", View(5) + "," + View(6), View(7), "6,99,6"), {6, 5, 7}},
        {Node(4, "workspace", View(5) + "," + View(6), View(7), ""), {5, 6, 7}},
        // An empty desktop, and a lone view at the top.
        {Node(1, "root", Node(3, "output", Node(4, "workspace", "", "", ""), "", "4"), "", "3"),
         {}},
        {View(5), {5}},
        // Ids past 32 bits, which a 32-bit build must not cut to the 5 and
        // 6 beside them.
        {Node(4294967300, "workspace", View(4294967301) + "," + View(5) + "," + View(4294967302),
              "", "5,4294967302,4294967301"),
         {5, 4294967302, 4294967301}},
        {Node(4, "workspace", View(6) + "," + View(4294967302), "", "4294967302"), {4294967302, 6}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.ids, Ids(test.tree)) << test.tree;
    }
}

// A window needs an id, the type con or floating_con, and a pid or shell that is not null; either
// of the two is enough. A node that falls short is passed over without making the read fail, which
// Ids checks.
TEST(ReadSwayTree, OnlyViewsAreWindows) {
    const struct {
        std::string node;
        bool window;
    } cases[] = {
        {R"({"id": 5, "type": "con", "name": "x", "pid": 3})", true},
        {R"({"id": 5, "type": "floating_con", "name": "x", "shell": "xwayland"})", true},
        {R"({"id": 5, "type": "con", "name": "x", "pid": null, "shell": null})", false},
        {R"({"id": 5, "type": "con", "name": "x", "nodes": []})", false},
        {R"({"id": 5, "type": "workspace", "name": "x", "pid": 3})", false},
        {R"({"id": 5, "type": "output", "name": "x", "shell": "x"})", false},
        {R"({"type": "con", "name": "x", "pid": 3})", false},
    };
    for (const auto& test : cases) {
        // The workspace around the node has id 4, so a reader that took containers for windows
        // would show up as an extra 4.
        std::string tree = Node(4, "workspace", test.node, "", "");
        EXPECT_EQ(test.window ? std::vector<std::int64_t>{5} : std::vector<std::int64_t>{},
                  Ids(tree))
            << test.node;
    }
}

TEST(ReadSwayTree, TitlesAreUnescapedAndOtherwiseKeptAsSent) {
    const struct {
        std::string json;
        std::string name;
    } cases[] = {
        {R"("Inbox - Mail")", "Inbox - Mail"},
        {R"("a\/b \"q\" \\ \b\f\n\r\t")", "a/b \"q\" \\ \b\f\n\r\t"},
        {R"("\u00e9\u65e5\uD83C\uDF89")", "é日🎉"},
        {"\"Grüße – 日本語\"", "Grüße – 日本語"},
        {"\"raw \xff\xfe bytes\"", "raw \xff\xfe bytes"},
        {R"("\ud83c alone, \udf89 alone, \ud83c\u0041")",
         "\xEF\xBF\xBD alone, \xEF\xBF\xBD alone, \xEF\xBF\xBD"
         "A"},
        {R"("nul \u0000 inside")", std::string("nul \0 inside", 12)},
        {"null", ""},
        {R"("")", ""},
    };
    for (const auto& test : cases) {
        bool read = false;
        std::vector<SwayWindow> windows = Windows(View(5, test.json), read);
        // Fatal checks, because windows[0] below must exist.
        ASSERT_TRUE(read) << test.json;
        ASSERT_EQ(1u, windows.size()) << test.json;
        EXPECT_EQ(test.name, windows[0].name) << test.json;
    }
}

TEST(ReadSwayTree, TextThatIsNotATreeReadsAsNone) {
    // Very deep nesting inside a member the reader steps over. It must end in a plain failure, not
    // in an exhausted stack.
    std::string deep;
    for (int level = 0; level < 100000; ++level) {
        deep += "[";
    }
    // The same for nested nodes, which the reader has to follow instead of stepping over. Neither
    // text closes its brackets, so failure is the right answer whatever depth is accepted.
    std::string deepNodes;
    for (int level = 0; level < 5000; ++level) {
        deepNodes += R"({"id": 1, "nodes": [)";
    }
    const std::string cases[] = {
        "",
        " ",
        "{",
        "[]",
        "null",
        R"({"id": 1, "nodes": [})",
        R"({"id": 1, "nodes": [)" + View(5) + "]",
        View(5) + " x",
        View(5) + View(6),
        R"({"id": 99999999999999999999, "type": "con", "pid": 1})",
        R"({"id": 1.5, "type": "con", "pid": 1})",
        R"({"id": -, "type": "con", "pid": 1})",
        R"({"id": 1, "focus": [1.5]})",
        R"({"id": 1, "focus": 1})",
        R"({"id": 1, "nodes": [1]})",
        R"({"id": 1, "name": "\x"})",
        R"({"id": 1, "name": "\u12"})",
        R"({"id": 1, "name": "open)",
        R"({"id": 1, "name": "ends in a backslash\)",
        R"({"id": 1, "rect": {"x": tru}})",
        R"({"id": 1, "rect": [1, 2,]})",
        R"({"id": 1, "rect": {"x" 1}})",
        R"({"id": 1 "type": "con"})",
        R"({"id": 1, "marks": [}])",
        R"({id: 1})",
        "{\"id\": 1, \"rect\": " + deep + "}",
        deepNodes,
    };
    for (const std::string& json : cases) {
        // Starts as true, so that the false checked below can only come from the reader.
        bool read = true;
        std::vector<SwayWindow> windows = Windows(json, read);
        // The message is cut to 80 characters because the nested cases run to 100000 and more.
        EXPECT_FALSE(read) << json.substr(0, 80);
        EXPECT_TRUE(windows.empty()) << json.substr(0, 80);
    }
}

TEST(ReadSwayWindowEvent, ChangeAndContainer) {
    // One event serves all the reads, so each successful read has to replace what the one before
    // left behind.
    SwayWindowEvent event;
    std::string close = R"({"change": "close", "container": )" + View(7, R"("Gone\/now")") + "}";
    ASSERT_TRUE(ReadSwayWindowEvent(close.data(), close.size(), event));
    EXPECT_EQ("close", event.change);
    EXPECT_EQ(7, event.window.id);
    EXPECT_EQ("Gone/now", event.window.name);
    // Here the container comes before the change, and it has no type or pid: an event needs just
    // the id. The null name must clear "Gone/now" from the read above.
    std::string title = R"({"container": {"id": 8, "name": null}, "change": "title"})";
    ASSERT_TRUE(ReadSwayWindowEvent(title.data(), title.size(), event));
    EXPECT_EQ("title", event.change);
    EXPECT_EQ(8, event.window.id);
    EXPECT_EQ("", event.window.name);
    // Each text breaks one condition: no container, no change, no id in the container, a change
    // that is not a string, a missing closing brace, and an array around the event.
    for (const std::string& json : {
             std::string(R"({"change": "close"})"),
             std::string(R"({"container": {"id": 8}})"),
             std::string(R"({"change": "close", "container": {"name": "no id"}})"),
             std::string(R"({"change": 1, "container": {"id": 8}})"),
             std::string(R"({"change": "close", "container": {"id": 8})"),
             std::string(R"([{"change": "close", "container": {"id": 8}}])"),
         }) {
        EXPECT_FALSE(ReadSwayWindowEvent(json.data(), json.size(), event)) << json;
    }
}

// Takes a list of results or a single bare result. An empty list is no success, and neither is a
// result whose `success` is missing or is the string "true". Text that is cut short or followed by
// more fails even if the results in it succeeded.
TEST(ReadSwaySuccess, EveryResultMustSucceed) {
    const struct {
        std::string json;
        bool success;
    } cases[] = {
        {R"([{"success": true}])", true},
        {R"({"success": true})", true},
        {R"([{"success": true}, {"success": true}])", true},
        {R"([ { "success" : true } ] )", true},
        {R"([{"success": false, "parse_error": false, "error": "No matching node."}])", false},
        {R"([{"success": true}, {"success": false}])", false},
        {R"([{"success": "true"}])", false},
        {R"([{"error": "x"}])", false},
        {R"([{}])", false},
        {"[]", false},
        {"", false},
        {R"([{"success": true})", false},
        {R"([{"success": true}] x)", false},
        {R"("success")", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.success, ReadSwaySuccess(test.json.data(), test.json.size())) << test.json;
    }
}

}  // namespace
