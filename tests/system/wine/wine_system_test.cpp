// The real Quellmar.exe on a Wine desktop: started with exact raw command
// lines among windows of this process, checked for its exit status, for
// what it printed (through a pipe and into a file) and for the window that
// came to the foreground.
//
//   quellmar_wine_tests PATH-TO-Quellmar.exe PATH-TO-quellmar_cp932_launcher.exe
//                       [GoogleTest options]
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "usage_text.h"

namespace {

// Full Windows paths of the program under test and of the launcher that
// starts it from code page 932; set by main.
std::string quellmarPath;
std::string launcherPath;

// What standard output in text mode makes of the usage text: 314 bytes.
const std::string kUsageCrLf = WithCrLfLineEnds(kUsageText);

// A window the test owns that holds the foreground before every run, so
// that a run that brings nothing forward leaves it there.
HWND baseline = nullptr;

// The windows of the running test, which every run finds on top, first
// delivered first by EnumWindows; a leading '~' makes a window hidden.
// `layout` holds their captions, `arranged` the windows, made at the
// test's first run.
std::vector<std::string> layout;
std::vector<HWND> arranged;

// Each test starts from the baseline in the foreground; its own windows,
// made afterwards, lie above the baseline in enumeration order.
struct WineDesktop : testing::Test {
    void SetUp() override {
        layout.clear();
        arranged.clear();
        DestroyAllTestWindows();
        baseline = CreateTestWindow("Quellmar test baseline", true);
        ASSERT_NE(baseline, nullptr);
        ASSERT_TRUE(BringTestWindowForward(baseline));
    }
    void TearDown() override {
        ReleaseHungWindows();
        DestroyAllTestWindows();
    }
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string QuotedProgram() {
    return QuoteArgument(quellmarPath);
}

// The first windows EnumWindows delivers, for messages.
std::string DescribeTopWindows() {
    std::vector<HWND> all = TopLevelWindows();
    std::string text;
    for (std::size_t n = 0; n < all.size() && n <= layout.size(); ++n) {
        text += " [" + CaptionOf(all[n]) + "]";
    }
    return text;
}

// Makes the windows of `layout` at the test's first run, and before every
// run stacks them above all others, in their order, as an activated window
// rises to the top.
void ArrangeWindows() {
    if (arranged.empty()) {
        for (const std::string& caption : layout) {
            bool hidden = !caption.empty() && caption[0] == '~';
            arranged.push_back(CreateTestWindow(hidden ? caption.substr(1) : caption, !hidden));
            ASSERT_NE(arranged.back(), nullptr) << caption;
        }
    }
    ASSERT_TRUE(StackTestWindows(arranged))
        << "the test's windows are not the first ones EnumWindows delivers:"
        << DescribeTopWindows();
}

// How a run starts Quellmar.exe: through CreateProcessA with the bytes of
// the line as they stand (this process's code page is a Western one),
// through CreateProcessW with the line, written in UTF-8, in UTF-16, as
// shells of today do, or from a program running in code page 932 that
// hands the line to CreateProcessA in that code page.
enum class Launcher { Ansi, Wide, CodePage932 };

// Runs Quellmar.exe on exactly `line`, with the baseline in front and the
// test's windows on top.
LaunchResult RunLine(const std::string& line, OutputSink sink = OutputSink::Pipe,
                     Launcher launcher = Launcher::Ansi) {
    EXPECT_TRUE(BringTestWindowForward(baseline));
    if (!layout.empty()) {
        ArrangeWindows();
    }
    LaunchResult result;
    switch (launcher) {
    case Launcher::Ansi:
        result = LaunchProgram(quellmarPath, line, sink);
        break;
    case Launcher::Wide:
        result = LaunchProgramWide(quellmarPath, line, sink);
        break;
    case Launcher::CodePage932:
        result = LaunchProgramWide(launcherPath, QuoteArgument(launcherPath) + " " + line, sink);
        break;
    }
    EXPECT_TRUE(result.started) << line;
    EXPECT_FALSE(result.timedOut) << line;
    return result;
}

// Runs Quellmar.exe with `arguments` written after the quoted program name
// as they stand.
LaunchResult RunWith(const std::string& arguments, OutputSink sink = OutputSink::Pipe,
                     Launcher launcher = Launcher::Ansi) {
    return RunLine(QuotedProgram() + " " + arguments, sink, launcher);
}

std::string Describe(HWND window) {
    if (window == nullptr) {
        return "(no window)";
    }
    if (window == baseline) {
        return "(the baseline, unchanged)";
    }
    return "\"" + CaptionOf(window) + "\"";
}

// One run among the standard windows: what follows the program name on the
// command line, the status, and the caption of the window expected in
// front (null: the baseline stays there).
struct RunCase {
    const char* arguments;
    DWORD status;
    const char* foreground;
    bool usage;
};

// The window of the latest run captioned `caption`.
HWND WindowCaptioned(const std::string& caption) {
    for (HWND window : arranged) {
        if (CaptionOf(window) == caption) {
            return window;
        }
    }
    return nullptr;
}

void ExpectRuns(const RunCase* begin, const RunCase* end, Launcher launcher = Launcher::Ansi) {
    for (const RunCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(std::string("arguments [") + c->arguments + "]");
        LaunchResult result = RunWith(c->arguments, OutputSink::Pipe, launcher);
        EXPECT_EQ(result.exitCode, c->status);
        EXPECT_EQ(result.output, c->usage ? std::string(kUsageCrLf) : std::string());
        EXPECT_EQ(result.errors, "");
        HWND expected = c->foreground != nullptr ? WindowCaptioned(c->foreground) : baseline;
        ASSERT_NE(expected, nullptr) << "no window captioned " << c->foreground;
        EXPECT_EQ(Describe(ForegroundWindow()), Describe(expected));
    }
}

TEST_F(WineDesktop, WithoutAnArgumentPrintsTheUsageWithCrLfToPipeAndFile) {
    layout = {"Inbox - Mail", "Calendar"};
    const std::string lines[] = {QuotedProgram(), QuotedProgram() + "   \t  "};
    for (const std::string& line : lines) {
        for (OutputSink sink : {OutputSink::Pipe, OutputSink::File}) {
            SCOPED_TRACE((sink == OutputSink::Pipe ? "pipe: [" : "file: [") + line + "]");
            LaunchResult result = RunLine(line, sink);
            EXPECT_EQ(result.exitCode, 1u);
            EXPECT_EQ(result.output.size(), 314u);
            EXPECT_EQ(result.output, kUsageCrLf);
            EXPECT_EQ(result.errors, "");
            EXPECT_EQ(ForegroundWindow(), baseline);
        }
    }
}

TEST_F(WineDesktop, TheTitleArrivesAsTypedAndHiddenWindowsCount) {
    layout = {"Inbox - Mail", "Mail - Inbox", "Calendar",
              "Notes",        "What? Mail*",  "~Secret Mail Store"};
    const RunCase cases[] = {
        // Quotes around the title are not part of it.
        {"\"*Mail\"", 0, "Inbox - Mail", false},
        // Hidden windows count like any other.
        {"\"Secret Mail Store\"", 0, "Secret Mail Store", false},
        {"*Store", 0, "Secret Mail Store", false},
        // Nothing expands `?` or `*` against file names, quoted or not;
        // only the outer stars are wildcards, and `?` is an ordinary
        // character.
        {"\"What? Mail*\"", 0, "What? Mail*", false},
        {"\"What? Mail**\"", 0, "What? Mail*", false},
        {"What?*", 0, "What? Mail*", false},
        {"Calenda?", 1, nullptr, false},
        // A title with blanks, not quoted, is several arguments.
        {"Inbox - Mail", 1, nullptr, true},
        {"Calendar Notes", 1, nullptr, true},
    };
    ExpectRuns(std::begin(cases), std::end(cases));
}

TEST_F(WineDesktop, CaptionsInAnyScriptMatchByteForByte) {
    // The upper window of each pair is a decoy of the same length in the
    // same script: in a code page that lacks their characters both read as
    // the same run of `?` (Wine's Western code page maps the `ő` of Győr to
    // `o`). At the bottom, captions made of exactly such runs.
    layout = {
        "Отправка - Книга", "Входящие - Почта", "東京都 - 地図帳", "日本語 - メモ帳",
        "📦 Inbox",          "📬 Inbox",          "Gyor - Térkép",   "Győr - Térkép",
        "✘ Build 1.1 - CI", "✔ Build 1.1 - CI", "東京都",          "Questions??",
    };
    const RunCase cases[] = {
        // Cyrillic, in every match mode.
        {"\"Входящие - Почта\"", 0, "Входящие - Почта", false},
        {"Входящие*", 0, "Входящие - Почта", false},
        {"*Почта", 0, "Входящие - Почта", false},
        {"*ящие*", 0, "Входящие - Почта", false},
        {"*Книга", 0, "Отправка - Книга", false},
        // Japanese.
        {"\"日本語 - メモ帳\"", 0, "日本語 - メモ帳", false},
        {"日本語*", 0, "日本語 - メモ帳", false},
        {"*メモ帳", 0, "日本語 - メモ帳", false},
        {"*本語*", 0, "日本語 - メモ帳", false},
        {"東京都", 0, "東京都", false},
        // A character beyond the Basic Multilingual Plane: two UTF-16 units.
        {"\"📬 Inbox\"", 0, "📬 Inbox", false},
        {"📬*", 0, "📬 Inbox", false},
        {"\"*📬 Inbox\"", 0, "📬 Inbox", false},
        {"*📬*", 0, "📬 Inbox", false},
        // Accented Latin, with a letter outside Latin-1.
        {"\"Győr - Térkép\"", 0, "Győr - Térkép", false},
        {"Győr*", 0, "Győr - Térkép", false},
        {"\"*őr - Térkép\"", 0, "Győr - Térkép", false},
        {"*yőr*", 0, "Győr - Térkép", false},
        {"*Térkép", 0, "Gyor - Térkép", false},
        // A quoted title with blanks and a check mark.
        {"\"✔ Build 1.1 - CI\"", 0, "✔ Build 1.1 - CI", false},
        {"\"*✔ Build 1.1*\"", 0, "✔ Build 1.1 - CI", false},
        // `?` stands only for itself: no caption of another script matches.
        {"???", 1, nullptr, false},
        {"*??", 0, "Questions??", false},
        {"\"??? - ???\"", 1, nullptr, false},
        // Case differences beyond ASCII count as they do within it.
        {"*почта", 1, nullptr, false},
        {"ВХОДЯЩИЕ*", 1, nullptr, false},
        {"*TÉRKÉP", 1, nullptr, false},
        {"\"GYŐR - Térkép\"", 1, nullptr, false},
    };
    ExpectRuns(std::begin(cases), std::end(cases), Launcher::Wide);
}

// `text`, given in UTF-8, in code page 932; empty when that lacks a character.
std::string InCodePage932(const std::string& text) {
    wchar_t wide[256];
    char bytes[512];
    BOOL lost = FALSE;
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), wide, 256);
    int size = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, length, bytes, sizeof bytes,
                                   nullptr, &lost);
    return length > 0 && size > 0 && !lost ? std::string(bytes, static_cast<std::size_t>(size))
                                           : std::string();
}

TEST_F(WineDesktop, ACommandLineFromCodePage932FindsTheSameWindow) {
    // In code page 932 the second byte of 表 and of ソ is 0x5C, a backslash
    // in ASCII: read byte by byte, `"時刻表"` would end in `\"` and find the
    // caption with a quote.
    const std::string timetable = InCodePage932("時刻表");
    ASSERT_EQ(timetable.size(), 6u);
    ASSERT_EQ(timetable.back(), '\\');
    ASSERT_EQ(InCodePage932("ソ"), "\x83\\");
    layout = {"画像ビューア", "時刻表\"", "時刻表", "表計算ソフト"};
    const RunCase cases[] = {
        {"\"表計算ソフト\"", 0, "表計算ソフト", false},
        {"表計算*", 0, "表計算ソフト", false},
        {"*ソフト", 0, "表計算ソフト", false},
        {"*算ソ*", 0, "表計算ソフト", false},
        {"\"時刻表\"", 0, "時刻表", false},
        {"\"*刻表\"", 0, "時刻表", false},
        {"\"時刻表\\\"\"", 0, "時刻表\"", false},
    };
    ExpectRuns(std::begin(cases), std::end(cases), Launcher::CodePage932);
}

TEST_F(WineDesktop, TheArgumentIsSplitFromTheRawCommandLine) {
    // Decoys show what other splitting rules would have produced.
    layout = {
        "Inbox - Mail",  "Inbox  - Mail",   "say \"hi\"",   "\"hi\"",
        "Back\\\" Mail", "Back\\\\\" Mail", "Dir\\\" Mail", "Cal\"endar",
        "Calendar",      "Tab\tMail",       "a\\b\\",
    };
    const RunCase cases[] = {
        // Quoted runs join what stands around them into one argument.
        {"In\"box - M\"ail", 0, "Inbox - Mail", false},
        {"\"Inbox\"\" - Mail\"", 0, "Inbox - Mail", false},
        {"\"Inbox \"\" - Mail\"", 0, "Inbox  - Mail", false},
        // Backslash and quote give a quote, inside and outside quoted runs.
        {"\"say \\\"hi\\\"\"", 0, "say \"hi\"", false},
        {"say\\\" \\\"hi\\\"", 1, nullptr, true},
        {"\\\"hi\\\"", 0, "\"hi\"", false},
        // Of a run of backslashes only the last pairs with the quote.
        {"\"Back\\\\\\\" Mail\"", 0, "Back\\\\\" Mail", false},
        {"\"Dir\\\\\" Mail", 0, "Dir\\\" Mail", false},
        {"a\\b\\", 0, "a\\b\\", false},
        // Two quotes in a row add nothing, inside a quoted run as well: four
        // are one empty title, which takes the first window.
        {"Cal\"\"endar", 0, "Calendar", false},
        {"\"Cal\"\"endar\"", 0, "Calendar", false},
        {"\"\"\"\"", 0, "Inbox - Mail", false},
        // A quote without a partner runs to the end of the line.
        {"\"Inbox - Mail", 0, "Inbox - Mail", false},
        // Tabs separate like blanks and are kept inside quotes.
        {"\tCalendar\t", 0, "Calendar", false},
        {"\"Tab\tMail\"", 0, "Tab\tMail", false},
        {"Tab\tMail", 1, nullptr, true},
    };
    ExpectRuns(std::begin(cases), std::end(cases));
}

TEST_F(WineDesktop, TheProgramNameIsSkippedByItsOwnRule) {
    layout = {"Calendar", "Notes"};
    struct LineCase {
        std::string line;
        const char* foreground;
        bool usage;
    };
    const LineCase cases[] = {
        {"   \t " + QuotedProgram() + " Calendar", "Calendar", false},
        {"\"C:\\Program Files\\Some Tool\\Quellmar.exe\" Calendar", "Calendar", false},
        {"\"C:\\Program Files\\Some Tool\\Quellmar.exe\"Calendar", "Calendar", false},
        // Without a leading quote the name ends at the first blank, even
        // after a quote; the quote opens nothing.
        {"C:\\Tools\\Quellmar\"exe Notes", "Notes", false},
        {"Quellmar", nullptr, true},
        {"Quellmar Calendar Notes", nullptr, true},
        {"\"\" Calendar", "Calendar", false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE("command line [" + c.line + "]");
        LaunchResult result = RunLine(c.line);
        EXPECT_EQ(result.exitCode, c.foreground != nullptr ? 0u : 1u);
        EXPECT_EQ(result.output, c.usage ? std::string(kUsageCrLf) : std::string());
        HWND expected = c.foreground != nullptr ? WindowCaptioned(c.foreground) : baseline;
        EXPECT_EQ(Describe(ForegroundWindow()), Describe(expected));
    }
}

TEST_F(WineDesktop, TheLongestCommandLineIsTakenWhole) {
    // 32,767 characters with the terminating NUL, the most CreateProcess
    // takes; all but the program name and three quotes and a blank is the
    // one argument.
    const std::size_t kLongest = 32767 - 1;
    std::string prefix = QuotedProgram() + " \"";
    ASSERT_LT(prefix.size() + 1, kLongest);
    std::string title;
    for (int n = 0; title.size() < kLongest - prefix.size() - 1; ++n) {
        title += std::to_string(n) + ' ';
    }
    title.resize(kLongest - prefix.size() - 1);
    std::string line = prefix + title + "\"";
    ASSERT_EQ(line.size(), kLongest);

    // Above it, the same title one character short: what a cut argument
    // would find.
    layout = {title.substr(0, title.size() - 1), title};

    LaunchResult result = RunLine(line);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, "");
    ASSERT_EQ(CaptionOf(arranged[1]), title);
    EXPECT_EQ(ForegroundWindow(), arranged[1]);

    result = RunLine(prefix + title.substr(0, 20) + "*\"");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(ForegroundWindow(), arranged[0]);
}

TEST_F(WineDesktop, AWindowThatStopsAnsweringDoesNotStallTheSearch) {
    // The window below is stacked by moving it, since the hung one would
    // not answer. The first run has to pass the hung window to find it.
    HWND hung = CreateHungWindow("Frozen - Mail");
    ASSERT_NE(hung, nullptr);
    HWND below = CreateTestWindow("Calendar", true);
    ASSERT_NE(below, nullptr);
    SetWindowPos(below, hung, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    std::vector<HWND> all;
    ASSERT_TRUE(Await(
        "the hung window delivered right before Calendar",
        [&] {
            all = TopLevelWindows();
            auto at = std::find(all.begin(), all.end(), hung);
            return at != all.end() && at + 1 != all.end() && at[1] == below;
        },
        [&] {
            // Reading the hung window's caption would wait for it.
            std::string seen;
            for (std::size_t n = 0; n < all.size() && n < 3; ++n) {
                seen += all[n] == hung ? " [the hung window]" : " [" + CaptionOf(all[n]) + "]";
            }
            return seen;
        }));

    struct HungCase {
        const char* arguments;
        DWORD status;
        HWND foreground;  // null: not asked
    };
    // Past the hung window, onto it, and through all windows. A run that
    // stalled on it would not end while it stays hung, which it does until
    // the test ends.
    const HungCase cases[] = {
        {"Calendar", 0, below}, {"*Mail", 0, nullptr}, {"Nothing", 1, nullptr}};
    for (const HungCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        LaunchResult result = RunWith(c.arguments);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_EQ(result.output, "");
        std::printf("[ hung window ] Quellmar.exe %s: %.3f s\n", c.arguments, result.seconds);
        if (c.foreground != nullptr) {
            // Handles, not captions: the hung window's would not be read.
            EXPECT_EQ(ForegroundWindow(), c.foreground);
        }
    }
}

TEST_F(WineDesktop, WindowsComingAndGoingNeverMisleadTheSearch) {
    // Below the churn, a window that always matches: every run finds one.
    ASSERT_NE(CreateTestWindow("Stable - Mail", true), nullptr);
    ASSERT_TRUE(StartWindowChurn(" - Mail", " - Notes"));
    const int kRuns = 300;
    int survived = 0;
    for (int run = 0; run < kRuns; ++run) {
        // No baseline here: the desktop itself keeps moving the foreground
        // among the shown windows as the active one goes.
        LaunchResult result =
            LaunchProgram(quellmarPath, QuotedProgram() + " *Mail", OutputSink::Pipe);
        bool clean = result.started && !result.timedOut && result.exitCode == 0 &&
                     result.output.empty() && result.errors.empty();
        EXPECT_TRUE(clean) << "run " << run << ": status " << result.exitCode << ", printed ["
                           << result.output << result.errors << "]";
        HWND front = ForegroundWindow();
        std::string caption = CaptionOf(front);
        if (front != baseline && !caption.empty()) {
            EXPECT_TRUE(EndsWith(caption, " - Mail"))
                << "run " << run << " left \"" << caption << "\" in front";
        }
        if (!clean) {
            break;
        }
        ++survived;
    }
    int created = 0;
    std::vector<std::string> activated = StopWindowChurn(&created);
    for (const std::string& caption : activated) {
        EXPECT_TRUE(EndsWith(caption, " - Mail")) << "activated \"" << caption << "\"";
    }
    std::printf("[ churn ] %d of %d runs survived; %d windows came and went, %zu were activated\n",
                survived, kRuns, created, activated.size());
    EXPECT_EQ(survived, kRuns);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s PATH-TO-Quellmar.exe PATH-TO-quellmar_cp932_launcher.exe"
                     " [GoogleTest options]\n",
                     argv[0]);
        return 2;
    }
    quellmarPath = WindowsPath(argv[1]);
    launcherPath = WindowsPath(argv[2]);
    for (const std::string& path : {quellmarPath, launcherPath}) {
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            std::fprintf(stderr, "no program at %s\n", path.c_str());
            return 2;
        }
    }
    if (!StartWindowThread()) {
        std::fprintf(stderr, "cannot start the window thread\n");
        return 2;
    }
    int status = RUN_ALL_TESTS();
    StopWindowThread();
    return status;
}
