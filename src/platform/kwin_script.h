// One run of the window script in KWin, apart from the bus it goes over:
// the script is loaded and run, calls the command back with its windows,
// topmost first, and waits for the answer; EnumWindows walks that list,
// ActivateWindow answers with the chosen window, and a run that chose
// none answers so before it ends. Only the run's own scripts are ever run
// or unloaded, and they are unloaded on every path.
//
// The bus operations come in a table, so that tests can play KWin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deadline.h"
#include "desktop_layer.h"
#include "kwin_replies.h"

// How a call or a wait for the script's call ended.
enum KWinWait {
    KWinCalled,
    KWinTimedOut,
    KWinFailed,
};

// The bus operations of a run. Every wait ends by `deadline`, a time of the
// deadline clock (which tests that play KWin set). Those returning bool
// return false on failure with `error` set to one line naming the D-Bus
// error; those returning KWinWait set it when they fail.
struct KWinBus {
    // This connection's unique bus name, as the bus daemon gave it.
    std::string (*UniqueName)();
    // Gives the script text a path that KWin can read, leaving nothing on
    // disk; DiscardScriptFile forgets it (and may be called when nothing is
    // stored).
    bool (*StoreScriptFile)(const std::string& text, std::string& path, std::string& error);
    void (*DiscardScriptFile)();
    // org.kde.kwin.Scripting.loadScript, between two listings of the script
    // objects.
    KWinWait (*LoadScript)(const std::string& path, const std::string& name, Deadline deadline,
                           KWinScriptLoad& load, std::string& error);
    // org.kde.kwin.Script.run on `objectPath`: KWinCalled once KWin replied
    // or the script called (Plasma 6 replies only after that).
    KWinWait (*RunScript)(const std::string& objectPath, Deadline deadline, std::string& error);
    // Waits for the script's call with the windows.
    KWinWait (*AwaitWindows)(Deadline deadline, std::vector<KWinWindow>& windows,
                             std::string& error);
    // Replies to that call: a window's id, or "" for none.
    bool (*Answer)(const std::string& id, std::string& error);
    // Waits for the script to say it acted on an answer naming a window;
    // `activated` is false when the window was gone.
    KWinWait (*AwaitDone)(Deadline deadline, bool& activated, std::string& error);
    // org.kde.kwin.Scripting.unloadScript of each of `names`, all sent at
    // once; false when a call failed or was not answered by `deadline`.
    bool (*UnloadScripts)(const std::vector<std::string>& names, Deadline deadline,
                          std::string& error);
};

// How long a run may take in all, from loading the script to its word that
// it activated the window, in milliseconds: a KWin that does not answer a
// call, or a script that does not call back, ends the run then. The first
// run after KWin starts is the slowest: within a tenth of a second on KWin
// 5.27, 6.3 and 6.7 (bench/kwin/first-run), a busy machine included, but
// once seen past 2 s on 6.3; the bound covers that twice over, and is the
// other routes' bound.
constexpr int kKWinRunTimeoutMs = 5000;
// How long the unloading of the run's scripts may take after that, at most.
constexpr int kKWinUnloadTimeoutMs = 250;
// The longest a run waits for KWin in all.
constexpr int kKWinLongestWaitMs = kKWinRunTimeoutMs + kKWinUnloadTimeoutMs;
// How many scripts a run loads at most, looking for an id whose path no
// other script holds.
constexpr int kKWinLoadAttempts = 16;

// The script text for a run on behalf of the connection `uniqueName`:
// fixed text with that name filled in, after it was checked to be a unique
// bus name (":" and dot-separated digits). False for anything else.
bool BuildKWinScript(const std::string& uniqueName, std::string& text);

// Makes the run functions below use `bus` (a new connection), and forgets
// any earlier run.
void UseKWinBus(const KWinBus& bus);

// The window functions of window_api.h over the script's list, which the
// window table holds (window_table.h reads its captions). Each EnumWindows
// is a run: it loads and runs the script; an error is reported on standard
// error and leaves no windows. ActivateWindow answers the script with the
// window.
BOOL KWinEnumWindows(WNDENUMPROC callback, LPARAM context);
ActivationResult KWinActivateWindow(HWND window);

// Ends a run that is still open: answers "none" to the script if it is
// waiting, and unloads it. For the end of the process.
void FinishKWinRun();
