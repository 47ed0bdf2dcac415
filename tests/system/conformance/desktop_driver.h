// What the conformance suite asks of a desktop: a small driver that opens,
// retitles, minimises, closes and orders windows there, tells which one is
// active, and runs the command. Each desktop's driver is one file that
// defines these functions; a conformance program is the suite's cases
// (conformance_test.cpp) and exactly one driver, so a desktop is held to
// every behaviour the day its driver is written.
//
// Windows are named by small ids that the cases choose; the driver keeps
// what they are on its desktop. Every function that changes the desktop
// waits, within kDesktopAnswerBound, until the desktop shows the change.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The window that every case makes active above its own windows; no
// pattern of the cases matches its caption. The driver opens it at start.
constexpr long kBaselineWindow = 1;

// A window to open: its id (2 and up) and caption (UTF-8 text).
struct DriverWindow {
    long id;
    std::string caption;
};

// The outcome of one run of the command.
struct DriverRun {
    // Ended by exit, not by a signal or the test's timeout.
    bool exited = false;
    int status = -1;
    std::string out;
    std::string err;
};

// What a desktop offers beyond the behaviours all share; a case that needs
// what the desktop lacks is skipped with a line that says why.
struct DriverAbilities {
    // Windows can be minimised, and the command restores them.
    bool minimise = true;
    // Captions can change while a window is open.
    bool retitle = true;
    // Open windows can be put in any order; false where the order is fixed
    // when windows open.
    bool reorder = true;
    // Two open windows can show one caption; false where the desktop marks
    // the later of them as its own (KWin 5 shows it as "Caption <2>").
    bool sameCaptions = true;
};

// Reads the driver's options from the arguments GoogleTest left, connects
// to the desktop and opens the baseline window. False, with a line on
// standard error, when the desktop cannot be used.
bool StartDesktopDriver(int argc, char** argv);

// Closes what the driver opened. Also after a failed case.
void StopDesktopDriver();

// The desktop's name as a skip line shows it ("sway", "X11 under
// openbox"), and what it offers.
std::string DriverDesktopName();
DriverAbilities DriverDesktopAbilities();

// Opens `windows` and waits until the desktop lists each. They are given
// in the order in which the command is to find them: a desktop whose order
// is fixed when windows open (a window list's announced order) opens them
// so that it is that order.
::testing::AssertionResult OpenDriverWindows(const std::vector<DriverWindow>& windows);

// Changes the caption of window `id` and waits until the desktop shows it.
::testing::AssertionResult RetitleDriverWindow(long id, const std::string& caption);

// Minimises window `id` and waits until the desktop shows it minimised.
::testing::AssertionResult MinimiseDriverWindow(long id);

// Closes window `id` and waits until the desktop no longer lists it.
::testing::AssertionResult CloseDriverWindow(long id);

// Puts the open windows `ids` in the desktop's search order, the first
// first (topmost, or focused most recently, as the desktop orders), then
// activates the baseline above them all and waits until it is active. On
// a desktop whose order is fixed when windows open, `ids` must be as they
// were opened. Windows the case did not name stay below them.
::testing::AssertionResult ArrangeBelowBaseline(const std::vector<long>& ids);

// The id of the window the desktop has active once it has handled what was
// asked of it so far, 0 when it is none of the driver's.
long DriverActiveWindow();

// Runs the command with `arguments` on the desktop, as a user of it would.
DriverRun RunCommandOnDesktop(const std::vector<std::string>& arguments);
