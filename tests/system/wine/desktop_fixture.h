// A desktop to drive the real Quellmar.exe against: top-level windows with
// chosen captions, owned by threads of this process that answer messages
// (or, on request, stop answering them), and a launcher that starts a
// program with an exact raw command line and captures what it prints and
// its exit status. Captions are given and read in UTF-8 and set and read
// through the wide-character functions, so they hold any character,
// whatever this process's code page. Every wait is for a condition, within
// the bounds of await.h.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "await.h"

// Starts the thread that owns the windows made by CreateTestWindow and
// keeps pumping their messages. Returns false when it cannot be started or
// has not started within kStartBound.
bool StartWindowThread();

// Destroys every window of the window thread and ends the thread, waiting
// for its end within kDesktopAnswerBound.
void StopWindowThread();

// Makes a top-level window on the window thread, shown (without taking the
// foreground, beyond the screen's left edge) or hidden, and returns it, or
// null on failure. Where it lands among the others is up to the system
// until StackTestWindows puts it in place.
HWND CreateTestWindow(const std::string& caption, bool visible);

// Destroys a window made by CreateTestWindow.
void DestroyTestWindow(HWND window);

// Destroys every window made by CreateTestWindow.
void DestroyAllTestWindows();

// Makes `window`, one of ours, the foreground window and waits until the
// desktop says it is. Returns false if it did not come forward within
// kDesktopAnswerBound.
bool BringTestWindowForward(HWND window);

// Puts `windows` above all other top-level windows, the first topmost,
// without activating any, and waits until EnumWindows delivers them first,
// in that order. Returns false when it did not within kDesktopAnswerBound.
// An activation raises a window, so a caller that needs the order again
// after one stacks them again.
bool StackTestWindows(const std::vector<HWND>& windows);

// Whether EnumWindows delivers `windows` first, in their order.
bool AreTopmostInOrder(const std::vector<HWND>& windows);

// Waits until the window thread has handled everything sent to it so far,
// such as the activation another process asked for.
void SyncWindowThread();

// The foreground window as the desktop reports it, or null.
HWND ForegroundWindow();

// The caption of any window, read the way another process reads it.
std::string CaptionOf(HWND window);

// The top-level windows in the order EnumWindows delivers them.
std::vector<HWND> TopLevelWindows();

// Makes a shown window on a thread of its own that then stops answering
// messages, as a program does that hangs, until ReleaseHungWindows. Returns
// the window, or null when it was not made within kDesktopAnswerBound.
HWND CreateHungWindow(const std::string& caption);

// Lets the threads of CreateHungWindow destroy their windows and end, and
// waits for each within kDesktopAnswerBound.
void ReleaseHungWindows();

// A thread that keeps creating and destroying windows (without taking the
// foreground), captioned in turn "<n><matchingSuffix>" (shown) and
// "<n><otherSuffix>" (hidden, so the desktop never activates one of them on
// its own). Each window that gets activated records its caption.
bool StartWindowChurn(const std::string& matchingSuffix, const std::string& otherSuffix);

// Stops the churn thread, destroys its windows and returns the captions of
// the churn windows that were activated, in order, and how many windows it
// created. Waits for the thread's end within kDesktopAnswerBound.
std::vector<std::string> StopWindowChurn(int* windowsCreated);

// Where a launched program's standard output and error go.
enum class OutputSink { Pipe, File };

struct LaunchResult {
    bool started = false;
    // True when the program had to be stopped, not having ended in time.
    bool timedOut = false;
    DWORD exitCode = 0;
    std::string output;
    // What it printed on standard error, or, when it was not started, the
    // error of CreateProcess.
    std::string errors;
    double seconds = 0;
};

// Starts `application` through CreateProcessA with exactly `commandLine` as
// its command line, bytes in this process's code page (the program name in
// it is whatever the line says), standard input empty and standard output
// and error captured through `sink`, pumps this thread's messages until it
// ends, and reports. A program that has not ended within `bound` is
// terminated, and so is every program it started that is still running.
LaunchResult LaunchProgram(const std::string& application, const std::string& commandLine,
                           OutputSink sink, std::chrono::milliseconds bound = kRunBound);

// The same through CreateProcessW, as shells of today start programs:
// `application` and `commandLine` are given in UTF-8 and handed over in
// UTF-16.
LaunchResult LaunchProgramWide(const std::string& application, const std::string& commandLine,
                               OutputSink sink, std::chrono::milliseconds bound = kRunBound);

// The full Windows path of `path`; under Wine a Unix path names the same
// file on its drive.
std::string WindowsPath(const std::string& path);

// `text` in UTF-8.
std::string Utf8FromUtf16(const std::wstring& text);

// `text`, given in UTF-8, in UTF-16.
std::wstring Utf16FromUtf8(const std::string& text);

// Quotes `argument` so that the command-line rules give it back unchanged.
std::string QuoteArgument(const std::string& argument);
