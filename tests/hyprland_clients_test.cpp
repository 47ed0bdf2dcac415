/*
 * Checks how a reply listing Hyprland's windows is read into a list of addresses and titles. The
 * tests build the reply as text, mostly from one full window description with a few values
 * changed, and pass it to ReadHyprlandClients. They cover the order of the result, the decoding of
 * titles, and replies that must be refused as a whole.
 */
#include "hyprland_clients.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A window as Hyprland 0.57 describes one, with the members the reader
// steps over; `more` adds members or replaces none.
std::string Client(const std::string& address, const std::string& title, int rank,
                   const std::string& more = "") {
    // The title goes in as raw JSON, so the caller brings the quotes and can also pass null. What
    // `more` holds must begin with a comma; it comes after the usual members, so a second "mapped"
    // follows the first, and the tests expect the later value to count.
    return "{\"address\": \"" + address +
           "\", \"mapped\": true, \"hidden\": false, \"at\": [10, 40], \"size\": [1004, 718], "
           "\"workspace\": {\"id\": 1, \"name\": \"1\"}, \"floating\": false, \"pseudo\": false, "
           "\"monitor\": 0, \"class\": \"host\", \"title\": " +
           title +
           ", \"initialClass\": \"host\", \"initialTitle\": \"host\", \"pid\": 941, "
           "\"xwayland\": false, \"pinned\": false, \"fullscreen\": 0, \"fullscreenClient\": 0, "
           "\"grouped\": [], \"tags\": [], \"swallowing\": \"0x0\", \"focusHistoryID\": " +
           std::to_string(rank) + more + ", \"inhibitingIdle\": false, \"xdgTag\": \"\"}";
}

// Reads a reply that is expected to be good and keeps only the addresses, in the order the reader
// gave them.
std::vector<std::string> Addresses(const std::string& json) {
    std::vector<HyprlandClient> clients;
    EXPECT_TRUE(ReadHyprlandClients(json.data(), json.size(), clients)) << json;
    std::vector<std::string> addresses;
    for (const HyprlandClient& client : clients) {
        addresses.push_back(client.address);
    }
    return addresses;
}

// Rank 0 comes first, so ranks 1, 2, 0 for 0xa, 0xb, 0xc give 0xc, 0xa, 0xb. Of the optional
// members only a false "mapped" drops a window; one with nothing but an address is still listed.
TEST(ReadHyprlandClients, WindowsComeByFocusRank) {
    const struct {
        std::string json;
        std::vector<std::string> addresses;
    } cases[] = {
        // Created oldest first; the newest was focused before the oldest.
        {"[" + Client("0xa", "\"a\"", 1) + "," + Client("0xb", "\"b\"", 2) + "," +
             Client("0xc", "\"c\"", 0) + "]",
         {"0xc", "0xa", "0xb"}},
        // Never focused (-1) and without a rank: after the ranked ones, in
        // the order of the reply; equal ranks keep that order too.
        {"[" + Client("0x1", "\"\"", -1) + "," + Client("0x2", "\"\"", 3) + "," +
             R"({"address": "0x3", "title": "t"})" + "," + Client("0x4", "\"\"", 3) + "," +
             Client("0x5", "\"\"", 0) + "]",
         {"0x5", "0x2", "0x4", "0x1", "0x3"}},
        // A window not mapped yet is no window; hidden ones, and those on
        // special workspaces, are.
        {"[" + Client("0x1", "\"\"", 0, ", \"mapped\": false") + "," +
             Client("0x2", "\"\"", 1, ", \"hidden\": true") + "," +
             Client("0x3", "\"\"", 2, ", \"workspace\": {\"id\": -98, \"name\": \"special:s\"}") +
             "]",
         {"0x2", "0x3"}},
        {"[]", {}},
        {" [ ] \n", {}},
        {R"([{"address": "0xDEADbeef01234567"}])", {"0xDEADbeef01234567"}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.addresses, Addresses(test.json)) << test.json;
    }
}

// Escapes are decoded, including a surrogate pair that makes one character, while bytes that are
// not valid UTF-8 pass through unchanged. A null title reads as empty and does not make the reply
// bad.
TEST(ReadHyprlandClients, TitlesAreUnescapedAndOtherwiseKeptAsSent) {
    const struct {
        std::string json;
        std::string title;
    } cases[] = {
        {R"("Inbox - Mail")", "Inbox - Mail"},
        {R"("a \"q\" \\ \n\u00e9\uD83C\uDF89")", "a \"q\" \\ \né🎉"},
        {"\"raw \xff\xfe bytes\"", "raw \xff\xfe bytes"},
        {"null", ""},
        {R"("")", ""},
    };
    for (const auto& test : cases) {
        std::string json = "[" + Client("0x1", test.json, 0) + "]";
        std::vector<HyprlandClient> clients;
        // Fatal, like the check on the size, because the title is then read from the first
        // element.
        ASSERT_TRUE(ReadHyprlandClients(json.data(), json.size(), clients)) << test.json;
        ASSERT_EQ(1u, clients.size());
        EXPECT_EQ(test.title, clients[0].title) << test.json;
    }
}

// One bad window, or anything after the closing bracket, refuses the whole reply; no windows are
// kept from the good part.
TEST(ReadHyprlandClients, TextThatIsNotAWindowListReadsAsNone) {
    // Nested far deeper than a reader that calls itself for each bracket could be sure to survive.
    // It is placed in "tags", a member the reader otherwise steps over, so the skipping itself
    // must be limited.
    std::string deep(100000, '[');
    std::string good = Client("0x1", "\"a\"", 0);
    // An address is "0x" and then hex digits up to the end of the string: sixteen digits are taken
    // in the ordering test, seventeen are refused here. Members that are read must also have the
    // right type, so a rank of 1.5 or "0" and a mapped of 1 are refused.
    const std::string cases[] = {
        "",
        "ok",
        "unknown request",
        "{}",
        "[" + good,
        "[" + good + "] x",
        "[" + good + "][]",
        "[" + good + ",]",
        "[1]",
        "[null]",
        R"([{"title": "no address"}])",
        R"([{"address": null}])",
        R"([{"address": 12}])",
        R"([{"address": ""}])",
        R"([{"address": "0x"}])",
        R"([{"address": "55d0c0b4a3f0"}])",
        R"([{"address": "0x55d0c0b4a3f0\" }) os.exit() --"}])",
        R"([{"address": "0x1 address:0x2"}])",
        R"([{"address": "0x12345678901234567"}])",
        R"([{"address": "0x1", "focusHistoryID": 1.5}])",
        R"([{"address": "0x1", "focusHistoryID": "0"}])",
        R"([{"address": "0x1", "mapped": 1}])",
        R"([{"address": "0x1", "title": 7}])",
        R"([{"address": "0x1", "at": [1, 2}])",
        "[{\"address\": \"0x1\", \"tags\": " + deep + "}]",
        "[" + good.substr(0, good.size() / 2),
    };
    for (const std::string& json : cases) {
        // Starts with an entry in it, so the check below proves that a failed read empties the
        // list.
        std::vector<HyprlandClient> clients = {{"0x9", "left from before"}};
        EXPECT_FALSE(ReadHyprlandClients(json.data(), json.size(), clients)) << json.substr(0, 80);
        EXPECT_TRUE(clients.empty()) << json.substr(0, 80);
    }
}

}  // namespace
