// The behaviours every desktop must show, written once: each case drives
// the desktop through the driver linked into this program
// (desktop_driver.h) and runs the real command there.
//
//   <desktop>_conformance_tests [driver options] [GoogleTest flags]
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "await.h"
#include "desktop_driver.h"

namespace {

// The windows a case opened, closed when it ends, a failed assertion
// included, so that the next case starts from the baseline alone.
struct OpenedWindows {
    std::vector<long> ids;
    ~OpenedWindows() {
        for (long id : ids) {
            EXPECT_TRUE(CloseDriverWindow(id)) << "window " << id;
        }
    }
};

// Opens `windows` in the order the command is to find them, and notes them
// for closing.
::testing::AssertionResult OpenWindows(OpenedWindows& opened,
                                       const std::vector<DriverWindow>& windows) {
    for (const DriverWindow& window : windows) {
        opened.ids.push_back(window.id);
    }
    return OpenDriverWindows(windows);
}

std::string Describe(const DriverRun& run) {
    return (run.exited ? "status " : "killed, ") + std::to_string(run.status) + ", out \"" +
           run.out + "\", err \"" + run.err + "\"";
}

// Runs the command with `argument` and expects it to end quietly, having
// activated window `expected` (status 0), or, for 0, having found nothing
// and left the baseline active (status 1).
void ExpectRunActivates(const std::string& argument, long expected) {
    SCOPED_TRACE("argument \"" + argument + "\"");
    DriverRun run = RunCommandOnDesktop({argument});
    EXPECT_TRUE(run.exited && run.out.empty() && run.err.empty() &&
                run.status == (expected != 0 ? 0 : 1))
        << Describe(run);
    long awaited = expected != 0 ? expected : kBaselineWindow;
    EXPECT_TRUE(
        AwaitValue("window " + std::to_string(awaited) + " active", awaited, DriverActiveWindow));
}

#define SKIP_WITHOUT(ability, what)                           \
    if (!DriverDesktopAbilities().ability) {                  \
        GTEST_SKIP() << DriverDesktopName() << " " << (what); \
    }

TEST(MatchModes, EachModeTakesTheFirstWindowOfItsKindWithUnicodeCaptions) {
    // In the order the command meets them.
    const std::vector<DriverWindow> windows = {
        {10, "Mail \xe2\x80\x93 Posteingang \xe2\x9c\x89"},  // "Mail – Posteingang ✉"
        {11, "Posteingang \xe2\x80\x93 Mail"},               // "Posteingang – Mail"
        {12, "Entw\xc3\xbcrfe: Mail-Archiv"},                // "Entwürfe: Mail-Archiv"
        {13, "Mail"},
        {14,
         "\xd0\x9a\xd0\xb0\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb4\xd0\xb0\xd1\x80\xd1\x8c "
         "\xf0\x9f\x93\x85"},  // "Календарь 📅"
    };
    OpenedWindows opened;
    ASSERT_TRUE(OpenWindows(opened, windows));
    const struct {
        const char* argument;
        long window;  // 0 for none
    } cases[] = {
        {"Mail", 13},
        {"Mail*", 10},
        {"*Mail", 11},
        {"*Mail*", 10},
        {"*Mail-A*", 12},
        {"Posteingang \xe2\x80\x93 Mail", 11},
        {"*\xe2\x9c\x89", 10},
        {"\xd0\x9a\xd0\xb0\xd0\xbb*", 14},
        {"*\xf0\x9f\x93\x85", 14},
        {"*\xc3\xbcrfe*", 12},
        {"mail", 0},
        {"*MAIL*", 0},
        {"Mai", 0},
        {"\xd0\x9a\xd0\xb0\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb4\xd0\xb0\xd1\x80\xd1\x8c", 0},
        {"Mail \xe2\x80\x93 Posteingang", 0},
        {"a*c", 0},
    };
    std::vector<long> order;
    for (const DriverWindow& window : windows) {
        order.push_back(window.id);
    }
    for (const auto& test : cases) {
        SCOPED_TRACE(test.argument);
        ASSERT_TRUE(ArrangeBelowBaseline(order));
        ExpectRunActivates(test.argument, test.window);
    }
}

TEST(MatchModes, AnEmptyPatternTakesTheFirstWindow) {
    // The baseline is first, and active: it stays so.
    for (const char* argument : {"", "*", "**"}) {
        ASSERT_TRUE(ArrangeBelowBaseline({}));
        ExpectRunActivates(argument, kBaselineWindow);
    }
}

TEST(Order, OfTwoWindowsOfOneCaptionTheFirstInOrderWins) {
    const std::string twin = "Zwilling \xe2\x99\x8a";  // "Zwilling ♊"
    OpenedWindows opened;
    ASSERT_TRUE(OpenWindows(opened, {{20, twin}, {21, twin}}));
    ASSERT_TRUE(ArrangeBelowBaseline({20, 21}));
    ExpectRunActivates(twin, 20);
    ASSERT_TRUE(ArrangeBelowBaseline({20, 21}));
    ExpectRunActivates("*" + twin.substr(4), 20);
    // Where the later window's caption is marked, only the earlier one has
    // the caption.
    if (DriverDesktopAbilities().reorder && DriverDesktopAbilities().sameCaptions) {
        ASSERT_TRUE(ArrangeBelowBaseline({21, 20}));
        ExpectRunActivates(twin, 21);
    }
}

TEST(Retitle, AWindowIsFoundByItsNewCaptionNotItsOld) {
    SKIP_WITHOUT(retitle, "cannot retitle a window");
    OpenedWindows opened;
    ASSERT_TRUE(OpenWindows(opened, {{30, "Entwurf"}}));
    ASSERT_TRUE(RetitleDriverWindow(30, "Gesendet \xe2\x9c\x93"));  // "Gesendet ✓"
    ASSERT_TRUE(ArrangeBelowBaseline({30}));
    ExpectRunActivates("Entwurf", 0);
    ExpectRunActivates("Gesendet \xe2\x9c\x93", 30);
}

TEST(Minimised, AMinimisedWindowIsFoundAndActivated) {
    SKIP_WITHOUT(minimise, "cannot minimise a window");
    OpenedWindows opened;
    ASSERT_TRUE(OpenWindows(opened, {{40, "Verkleinert"}}));
    ASSERT_TRUE(ArrangeBelowBaseline({40}));
    ASSERT_TRUE(MinimiseDriverWindow(40));
    ASSERT_TRUE(AwaitValue("the baseline active beside the minimised window", kBaselineWindow,
                           DriverActiveWindow));
    ExpectRunActivates("Verkleinert", 40);
}

TEST(Captions, CaptionsShapedLikeCodeAreMatchedAsPlainText) {
    // What each desktop's route might take for code or markup: quotes and
    // escapes of JSON and JavaScript, shell and printf syntax, a literal
    // star inside, markup.
    const std::vector<std::string> captions = {
        "\"); quit(); (\"",
        "\\\"\\n\\u0041 '\\''",
        "$(touch gone) `id` ${HOME}",
        "%s%n%x %%",
        "a*b",
        "</script><b>{\"id\": 1}</b>",
    };
    for (std::size_t index = 0; index < captions.size(); ++index) {
        const std::string& caption = captions[index];
        SCOPED_TRACE(caption);
        long id = 50 + static_cast<long>(index);
        OpenedWindows opened;
        ASSERT_TRUE(OpenWindows(opened, {{id, caption}}));
        for (const std::string& argument :
             {caption, "*" + caption, caption + "*", "*" + caption.substr(1) + "*"}) {
            ASSERT_TRUE(ArrangeBelowBaseline({id}));
            ExpectRunActivates(argument, id);
        }
        ASSERT_TRUE(ArrangeBelowBaseline({id}));
        ExpectRunActivates(caption + " ", 0);
    }
}

TEST(NoMatch, StatusOneNothingPrintedAndTheActiveWindowStays) {
    OpenedWindows opened;
    ASSERT_TRUE(OpenWindows(opened, {{60, "Kalender"}}));
    for (const char* argument :
         {"Nirgends", "*nirgends*", "kalender", "Kalender ", "*Kalender*x"}) {
        ASSERT_TRUE(ArrangeBelowBaseline({60}));
        ExpectRunActivates(argument, 0);
    }
}

TEST(Closed, AClosedWindowIsNotFound) {
    OpenedWindows opened;
    ASSERT_TRUE(OpenWindows(opened, {{70, "Geschlossen"}, {71, "Offen"}}));
    ASSERT_TRUE(CloseDriverWindow(70));
    opened.ids = {71};
    ASSERT_TRUE(ArrangeBelowBaseline({71}));
    ExpectRunActivates("Geschlossen", 0);
    ExpectRunActivates("Offen", 71);
}

TEST(Churn, EachRunFindsTheWindowOpenedJustBefore) {
    for (long round = 0; round < 10; ++round) {
        long id = 80 + round;
        std::string caption = "Runde " + std::to_string(round);
        OpenedWindows opened;
        ASSERT_TRUE(OpenWindows(opened, {{id, caption}}));
        ASSERT_TRUE(ArrangeBelowBaseline({id}));
        ExpectRunActivates(caption, id);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!StartDesktopDriver(argc, argv)) {
        return 1;
    }
    int status = RUN_ALL_TESTS();
    StopDesktopDriver();
    return status;
}
