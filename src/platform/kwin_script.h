// One run of the window script in KWin, apart from the bus it goes over:
// the script is loaded and run, calls the command back with its windows,
// topmost first, and waits for the answer; EnumWindows walks that list,
// SetForegroundWindow answers with the chosen window, and a run that chose
// none answers so before it ends. The script is unloaded on every path.
//
// The bus operations come in a table, so that tests can play KWin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window_api.h"

// A window as the script reports it: the id the script knows it by (its
// position in the list) and its caption.
struct KWinWindow {
    std::string id;
    std::string caption;
};

// How a wait for the script's call ended.
enum KWinWait {
    KWinCalled,
    KWinTimedOut,
    KWinFailed,
};

// The bus operations of a run. Those returning bool return false on
// failure with `error` set to one line naming the D-Bus error.
struct KWinBus {
    // This connection's unique bus name, as the bus daemon gave it.
    std::string (*UniqueName)();
    // Gives the script text a path that KWin can read, leaving nothing on
    // disk; DiscardScriptFile forgets it (and may be called when nothing is
    // stored).
    bool (*StoreScriptFile)(const std::string& text, std::string& path, std::string& error);
    void (*DiscardScriptFile)();
    // org.kde.kwin.Scripting.loadScript: the id KWin gives the script, -1
    // when a script of that name is loaded already.
    bool (*LoadScript)(const std::string& path, const std::string& name, std::int32_t& id,
                       std::string& error);
    // org.kde.kwin.Script.run on each of `objectPaths`, all sent at once:
    // the script's object is at one of them, depending on KWin's version,
    // and no reply waits for another. True once a run succeeded; false
    // when none did, with the error of the first path that has an object,
    // or else of the first path.
    bool (*RunScript)(const std::vector<std::string>& objectPaths, std::string& error);
    // Waits up to `milliseconds` for the script's call with the windows.
    KWinWait (*AwaitWindows)(int milliseconds, std::vector<KWinWindow>& windows,
                             std::string& error);
    // Replies to that call: a window's id, or "" for none.
    bool (*Answer)(const std::string& id, std::string& error);
    // Waits up to `milliseconds` for the script to say it acted on an
    // answer naming a window; `activated` is false when the window was gone.
    KWinWait (*AwaitDone)(int milliseconds, bool& activated, std::string& error);
    // org.kde.kwin.Scripting.unloadScript.
    bool (*UnloadScript)(const std::string& name, std::string& error);
};

// How long KWin has to run the script and call back, and to confirm an
// activation, in milliseconds.
constexpr int kKWinCallbackTimeout = 2000;

// The script text for a run on behalf of the connection `uniqueName`:
// fixed text with that name filled in, after it was checked to be a unique
// bus name (":" and dot-separated digits). False for anything else.
bool BuildKWinScript(const std::string& uniqueName, std::string& text);

// Makes the run functions below use `bus` (a new connection), and forgets
// any earlier run.
void UseKWinBus(const KWinBus& bus);

// The window functions of window_api.h over the script's list. The first
// EnumWindows of a run loads and runs the script; an error is reported on
// standard error and leaves no windows.
BOOL KWinEnumWindows(WNDENUMPROC callback, LPARAM context);
BOOL KWinIsWindow(HWND window);
int KWinGetWindowTextLengthA(HWND window);
int KWinGetWindowTextA(HWND window, char* buffer, int size);
BOOL KWinSetForegroundWindow(HWND window);

// Ends a run that is still open: answers "none" to the script if it is
// waiting, and unloads it. For the end of the process.
void FinishKWinRun();
