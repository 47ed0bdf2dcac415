/*
 * Runs the title search and the whole command against a desktop held in memory, and checks the
 * calls made on the way as well as the answers. A test resets that desktop, adds windows in the
 * order they are to be visited, runs a search or a command line, then looks at the handle or exit
 * status, the caption reads and the foreground requests. Pattern and result live in SearchState
 * and outlast a call, so some tests read or set them directly.
 */
#include "Quellmar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "memory_desktop.h"
#include "usage_text.h"

namespace {

using Handles = std::vector<HWND>;

// Runs the command on `line` as Windows would start it, and returns what it
// printed.
std::string RunOnCommandLine(const std::string& line, int* status) {
    // The call below passes no arguments of its own, so they come from this line, which must be
    // set first.
    SetMemoryCommandLine(line);
    testing::internal::CaptureStdout();
    *status = RunQuellmar(GetProcessArguments(0, nullptr));
    return testing::internal::GetCapturedStdout();
}

// Standard output is in text mode on Windows; a captured copy may come back
// with either line end.
bool IsUsageText(const std::string& out) {
    return out == kUsageText || out == WithCrLfLineEnds(kUsageText);
}

TEST(FindWindowByTitle, FirstMatchInEnumerationOrderWins) {
    ResetMemoryDesktop();
    HWND mailInbox = AddMemoryWindow("Mail - Inbox");
    HWND inboxMail = AddMemoryWindow("Inbox - Mail");
    HWND secondInboxMail = AddMemoryWindow("Inbox - Mail");
    struct Case {
        const char* argument;
        HWND expected;
        // Windows whose captions the search should read, in order, ending at the match if there is
        // one.
        Handles read;
    };
    // For *Mail the text is Mail and the mode is suffix: "Mail - Inbox" ends in nbox and fails,
    // the next window matches, and its twin stays unread.
    const Case cases[] = {
        {"*Mail", inboxMail, {mailInbox, inboxMail}},
        {"Mail*", mailInbox, {mailInbox}},
        {"*Mail*", mailInbox, {mailInbox}},
        {"Inbox - Mail", inboxMail, {mailInbox, inboxMail}},
        {"*Calendar*", nullptr, {mailInbox, inboxMail, secondInboxMail}},
        {"inbox - mail", nullptr, {mailInbox, inboxMail, secondInboxMail}},
    };
    // The table holds handles from the setup above, so the comparisons rely on a reset desktop
    // giving the same handles to the same sequence of windows.
    for (const Case& c : cases) {
        ResetMemoryDesktop();
        mailInbox = AddMemoryWindow("Mail - Inbox");
        inboxMail = AddMemoryWindow("Inbox - Mail");
        secondInboxMail = AddMemoryWindow("Inbox - Mail");
        EXPECT_EQ(FindWindowByTitle(c.argument), c.expected) << c.argument;
        EXPECT_EQ(SearchState::FoundWindow, c.expected) << c.argument;
        EXPECT_EQ(CaptionReads(), c.read) << c.argument;
        EXPECT_TRUE(ForegroundRequests().empty());
    }
}

// All three arguments parse to empty text: a lone star gives mode 3 and is removed once, two stars
// go one from each end. Empty text matches every caption, so none needs reading.
TEST(FindWindowByTitle, EmptyPatternTakesTheFirstWindowUnread) {
    for (const char* argument : {"", "*", "**"}) {
        ResetMemoryDesktop();
        HWND first = AddMemoryWindow("", false);
        AddMemoryWindow("Mail");
        EXPECT_EQ(FindWindowByTitle(argument), first) << "'" << argument << "'";
        EXPECT_TRUE(CaptionReads().empty()) << "'" << argument << "'";
    }
    ResetMemoryDesktop();
    EXPECT_EQ(FindWindowByTitle(""), nullptr);
}

// The expected reads leave out two windows: a length of zero ends GetWindowCaption before it
// copies text, and a vanished handle fails its IsWindow check. Mai is read although it is shorter
// than the pattern.
TEST(FindWindowByTitle, HiddenShortAndVanishedWindows) {
    ResetMemoryDesktop();
    HWND shortCaption = AddMemoryWindow("Mai");
    HWND emptyCaption = AddMemoryWindow("");
    HWND vanished = AddMemoryWindow("Mail");
    VanishWhenEnumerated(vanished);
    HWND hidden = AddMemoryWindow("Mail", false);
    AddMemoryWindow("Mail");
    EXPECT_EQ(FindWindowByTitle("Mail"), hidden);
    EXPECT_FALSE(IsMemoryWindowVisible(hidden));
    EXPECT_EQ(CaptionReads(), (Handles{shortCaption, hidden}));
    (void)emptyCaption;
}

TEST(FindWindowByTitle, CaptionsLongerThanAnyFixedBuffer) {
    ResetMemoryDesktop();
    std::string tail = "Quarterly report - Editor";
    AddMemoryWindow(std::string(70000, 'x'));
    HWND target = AddMemoryWindow(std::string(300000, 'y') + tail);
    EXPECT_EQ(FindWindowByTitle("*" + tail), target);
    EXPECT_EQ(FindWindowByTitle(std::string(300000, 'y') + "*"), target);
    // Byte 300000 of the longer caption is Q, so this prefix fails at its very last byte.
    EXPECT_EQ(FindWindowByTitle(std::string(300001, 'y') + "*"), nullptr);
}

TEST(FindWindowByTitle, EachSearchStartsAfresh) {
    ResetMemoryDesktop();
    HWND mail = AddMemoryWindow("Mail");
    EXPECT_EQ(FindWindowByTitle("Mail"), mail);
    EXPECT_EQ(FindWindowByTitle("Calendar"), nullptr);
    // The first search left its match here, so a search without a match has to clear it.
    EXPECT_EQ(SearchState::FoundWindow, nullptr);
    EXPECT_EQ(SearchState::Pattern.text, "Calendar");
    EXPECT_EQ(SearchState::Pattern.mode, ExactTitle);
}

// Returning 1 continues the enumeration and 0 ends it. The callback is called directly, so the
// test sets pattern and result itself; 12345 shows that the second argument does not affect the
// outcome.
TEST(MatchWindowTitle, ContinuesOrStops) {
    ResetMemoryDesktop();
    HWND mail = AddMemoryWindow("Inbox - Mail");
    HWND other = AddMemoryWindow("Calendar");
    SearchState::Pattern = ParseTitlePattern("*Mail");
    SearchState::FoundWindow = nullptr;
    EXPECT_EQ(MatchWindowTitle(other, 0), 1);
    EXPECT_EQ(SearchState::FoundWindow, nullptr);
    EXPECT_EQ(MatchWindowTitle(mail, 12345), 0);
    EXPECT_EQ(SearchState::FoundWindow, mail);
}

TEST(RunQuellmar, ArgumentCountStatusAndOutput) {
    struct Case {
        std::string line;
        int status;
        bool usage;
        bool activates;
    };
    // Status 1 covers both a wrong argument count and a search without a match; the printed usage
    // tells them apart. An empty quoted argument still counts as one and brings the first window
    // forward.
    const Case cases[] = {
        {"Quellmar", 1, true, false},
        {"Quellmar   ", 1, true, false},
        {"Quellmar Inbox - Mail", 1, true, false},
        {"Quellmar Mail Mail", 1, true, false},
        {"Quellmar \"Inbox - Mail\"", 0, false, true},
        {"Quellmar *Mail", 0, false, true},
        {"Quellmar \"*Mail\"", 0, false, true},
        {"Quellmar \"\"", 0, false, true},
        {"Quellmar Calendar", 1, false, false},
        {"Quellmar \"inbox - mail\"", 1, false, false},
    };
    for (const Case& c : cases) {
        ResetMemoryDesktop();
        AddMemoryWindow("Inbox - Mail");
        AddMemoryWindow("Notes");
        int status = -1;
        std::string out = RunOnCommandLine(c.line, &status);
        EXPECT_EQ(status, c.status) << c.line;
        if (c.usage) {
            EXPECT_TRUE(IsUsageText(out)) << c.line << " printed [" << out << "]";
            EXPECT_TRUE(CaptionReads().empty()) << c.line;
        } else {
            EXPECT_EQ(out, "") << c.line;
        }
        EXPECT_EQ(ForegroundRequests().size(), c.activates ? 1u : 0u) << c.line;
    }
}

TEST(RunQuellmar, BringsTheFoundWindowForwardOnce) {
    ResetMemoryDesktop();
    HWND notes = AddMemoryWindow("Notes");
    HWND mail = AddMemoryWindow("Inbox - Mail", false);
    int status = -1;
    EXPECT_EQ(RunOnCommandLine("\"C:\\Tools\\Quellmar.exe\" *Mail", &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ForegroundRequests(), (Handles{mail}));
    EXPECT_EQ(MemoryForegroundWindow(), mail);
    EXPECT_NE(MemoryForegroundWindow(), notes);
    // The window is only asked forward: it is not shown or otherwise changed.
    EXPECT_FALSE(IsMemoryWindowVisible(mail));
}

// The exit status tells whether a window was found, not whether it reached the front.
TEST(RunQuellmar, RefusedForegroundStillSucceeds) {
    ResetMemoryDesktop();
    HWND mail = AddMemoryWindow("Inbox - Mail");
    RefuseForegroundRequests(true);
    int status = -1;
    EXPECT_EQ(RunOnCommandLine("Quellmar *Mail", &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ForegroundRequests(), (Handles{mail}));
    EXPECT_EQ(MemoryForegroundWindow(), nullptr);
}

TEST(RunQuellmar, EmptyDesktop) {
    ResetMemoryDesktop();
    int status = -1;
    EXPECT_EQ(RunOnCommandLine("Quellmar \"\"", &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(ForegroundRequests().empty());
}

TEST(RunQuellmar, UsageTextIsExact) {
    ResetMemoryDesktop();
    testing::internal::CaptureStdout();
    PrintUsage();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(IsUsageText(out)) << "[" << out << "]";
    // sizeof includes the terminating NUL, hence the minus one; a text of another length needs a
    // new number here.
    EXPECT_EQ(sizeof kUsageText - 1, 304u);
}

}  // namespace
