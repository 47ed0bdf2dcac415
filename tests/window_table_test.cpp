// The window table of the list-based layers: its handles, the captions it
// serves and its walk.
#include "window_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fills the table with `captions`, each present unless it starts with '-'.
void FillTable(const std::vector<std::string>& captions) {
    WindowTable::Windows.clear();
    for (const std::string& caption : captions) {
        bool gone = !caption.empty() && caption[0] == '-';
        WindowTable::Windows.push_back({gone ? caption.substr(1) : caption, !gone});
    }
}

// The captions a walk handed out, through the table's own functions.
std::vector<std::string> gHandedOut;
// Where the walk stops: the caption the callback takes.
std::string gTaken;

BOOL RecordCaption(HWND handle, LPARAM /*context*/) {
    char text[64];
    GetListedWindowTextA(handle, text, sizeof text);
    gHandedOut.push_back(text);
    return gHandedOut.back() == gTaken ? 0 : 1;
}

TEST(WindowTable, HandlesNameThePlacesOfTheTableAndNothingElse) {
    FillTable({"a", "b", "c"});
    for (std::size_t place = 0; place < 3; ++place) {
        std::size_t found = 99;
        EXPECT_TRUE(FindListedWindow(HandleOfListedWindow(place), found));
        EXPECT_EQ(place, found);
    }
    std::size_t found = 99;
    EXPECT_FALSE(FindListedWindow(nullptr, found));
    EXPECT_FALSE(FindListedWindow(HandleOfListedWindow(3), found));
    EXPECT_EQ(99u, found);
    // A handle of an earlier, longer list names no window of a shorter one.
    FillTable({"a"});
    EXPECT_EQ(0, IsListedWindow(HandleOfListedWindow(1)));
}

TEST(WindowTable, ServesTheCaptionsOfPresentWindowsOnly) {
    FillTable({"Inbox - Mail", "-Closed", ""});
    struct Case {
        std::size_t place;
        int size;
        BOOL exists;
        int length;
        std::string text;
    };
    const Case cases[] = {
        {0, 64, 1, 12, "Inbox - Mail"},
        {0, 6, 1, 12, "Inbox"},  // cut to the buffer, NUL included
        {0, 1, 1, 12, ""},
        {1, 64, 0, 0, ""},  // gone: no window, no caption
        {2, 64, 1, 0, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE("place " + std::to_string(test.place) + ", buffer of " +
                     std::to_string(test.size));
        HWND handle = HandleOfListedWindow(test.place);
        EXPECT_EQ(test.exists, IsListedWindow(handle));
        EXPECT_EQ(test.length, GetListedWindowTextLengthA(handle));
        char buffer[64] = "untouched";
        EXPECT_EQ(static_cast<int>(test.text.size()),
                  GetListedWindowTextA(handle, buffer, test.size));
        EXPECT_EQ(test.text, buffer);
    }
    char untouched[4] = "abc";
    EXPECT_EQ(0, GetListedWindowTextA(HandleOfListedWindow(0), untouched, 0));
    EXPECT_STREQ("abc", untouched);
    EXPECT_EQ(0, GetListedWindowTextA(HandleOfListedWindow(0), nullptr, 8));
}

TEST(WindowTable, WalksPresentWindowsInTheOrderGivenUntilTheCallbackStops) {
    struct Case {
        const char* name;
        std::vector<std::size_t> order;  // empty: the table's order
        std::string taken;
        bool stopped;
        std::vector<std::string> handedOut;
    };
    const Case cases[] = {
        {"all, in the table's order", {}, "", false, {"a", "c", "d"}},
        {"stopped at the second", {}, "c", true, {"a", "c"}},
        {"in the order given", {3, 0, 1}, "", false, {"d", "a"}},
        {"in the order given, stopped", {3, 0, 2}, "a", true, {"d", "a"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FillTable({"a", "-b", "c", "d"});
        gHandedOut.clear();
        gTaken = test.taken;
        bool stopped =
            WalkListedWindows(RecordCaption, 0, test.order.empty() ? nullptr : &test.order);
        EXPECT_EQ(test.stopped, stopped);
        EXPECT_EQ(test.handedOut, gHandedOut);
    }
}

// How many times the walk looked at what arrived, and at which window it
// was then; what a look does to the table.
std::vector<std::size_t> gLooks;
std::size_t gCloseAtLook = SIZE_MAX;
std::size_t gFailAtLook = SIZE_MAX;

bool LookAtArrived() {
    gLooks.push_back(gHandedOut.size());
    if (gLooks.size() - 1 == gCloseAtLook) {
        // A window further on closed meanwhile.
        WindowTable::Windows[gHandedOut.size() + 1].present = false;
    }
    return gLooks.size() - 1 != gFailAtLook;
}

// The walk looks at what arrived before every 16 windows: a window that
// closed meanwhile is passed over, and a look that fails ends the walk.
TEST(WindowTable, LooksAtWhatArrivedBeforeEverySixteenWindows) {
    std::vector<std::string> captions;
    for (int index = 0; index < 40; ++index) {
        captions.push_back(std::to_string(index));
    }
    struct Case {
        const char* name;
        std::size_t closeAtLook;
        std::size_t failAtLook;
        std::vector<std::size_t> looks;
        std::size_t handedOut;
    };
    const Case cases[] = {
        {"nothing happens", SIZE_MAX, SIZE_MAX, {0, 16, 32}, 40},
        {"a window closes", 1, SIZE_MAX, {0, 16, 31}, 39},
        {"the connection breaks", SIZE_MAX, 1, {0, 16}, 16},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FillTable(captions);
        gHandedOut.clear();
        gTaken.clear();
        gLooks.clear();
        gCloseAtLook = test.closeAtLook;
        gFailAtLook = test.failAtLook;
        EXPECT_FALSE(WalkListedWindows(RecordCaption, 0, nullptr, LookAtArrived));
        EXPECT_EQ(test.looks, gLooks);
        EXPECT_EQ(test.handedOut, gHandedOut.size());
    }
    WindowTable::Windows.clear();
}

}  // namespace
