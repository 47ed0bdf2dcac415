// One run of the window script in KWin, apart from the bus it goes over:
// the script is loaded and run, calls the command back with its windows,
// topmost first, and waits for the answer; EnumWindows walks that list,
// SetForegroundWindow answers with the chosen window, and a run that chose
// none answers so before it ends. Only the run's own scripts are ever run
// or unloaded, and they are unloaded on every path.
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

// How a call or a wait for the script's call ended.
enum KWinWait {
    KWinCalled,
    KWinTimedOut,
    KWinFailed,
};

// A loadScript call and what KWin served just around it: the object paths
// of the loaded scripts (/<id> on KWin 5, /Scripting/Script<id> on Plasma
// 6), listed in the same batch of calls right before the load and right
// after its reply, under the parent where the new id's path appeared (see
// HoldsNewScriptObject), or under both parents when it appeared at
// neither. KWin gives a new script the id "number of scripts loaded now"
// and no object at all when that id's path is taken, so only a path that
// was free before and is the one change after is the new script's own.
struct KWinScriptLoad {
    // KWin's answer: the script's id, -1 when a script of that name is
    // loaded already.
    std::int32_t id = -1;
    std::vector<std::string> objectsBefore;
    std::vector<std::string> objectsAfter;
};

// The bus operations of a run. Every wait ends by `deadline`, a time of
// Now's clock. Those returning bool return false on failure with `error`
// set to one line naming the D-Bus error; those returning KWinWait set it
// when they fail.
struct KWinBus {
    // A monotonic clock, in milliseconds.
    std::uint64_t (*Now)();
    // This connection's unique bus name, as the bus daemon gave it.
    std::string (*UniqueName)();
    // Gives the script text a path that KWin can read, leaving nothing on
    // disk; DiscardScriptFile forgets it (and may be called when nothing is
    // stored).
    bool (*StoreScriptFile)(const std::string& text, std::string& path, std::string& error);
    void (*DiscardScriptFile)();
    // org.kde.kwin.Scripting.loadScript, between two listings of the script
    // objects.
    KWinWait (*LoadScript)(const std::string& path, const std::string& name, std::uint64_t deadline,
                           KWinScriptLoad& load, std::string& error);
    // org.kde.kwin.Script.run on `objectPath`: KWinCalled once KWin replied
    // or the script called (Plasma 6 replies only after that).
    KWinWait (*RunScript)(const std::string& objectPath, std::uint64_t deadline,
                          std::string& error);
    // Waits for the script's call with the windows.
    KWinWait (*AwaitWindows)(std::uint64_t deadline, std::vector<KWinWindow>& windows,
                             std::string& error);
    // Replies to that call: a window's id, or "" for none.
    bool (*Answer)(const std::string& id, std::string& error);
    // Waits for the script to say it acted on an answer naming a window;
    // `activated` is false when the window was gone.
    KWinWait (*AwaitDone)(std::uint64_t deadline, bool& activated, std::string& error);
    // org.kde.kwin.Scripting.unloadScript of each of `names`, all sent at
    // once; false when a call failed or was not answered by `deadline`.
    bool (*UnloadScripts)(const std::vector<std::string>& names, std::uint64_t deadline,
                          std::string& error);
};

// How long a run may take in all, from loading the script to its word that
// it activated the window, in milliseconds: a KWin that does not answer a
// call, or a script that does not call back, ends the run then. The first
// run after KWin starts is the slowest: within a tenth of a second on KWin
// 5.27, 6.3 and 6.7 (bench/kwin/first-run), a busy machine included, but
// once seen past 2 s on 6.3; the bound covers that twice over, and is the
// other routes' bound.
constexpr int kKWinRunTimeout = 5000;
// How long the unloading of the run's scripts may take after that, at most.
constexpr int kKWinUnloadTimeout = 250;
// The longest a run waits for KWin in all.
constexpr int kKWinLongestWait = kKWinRunTimeout + kKWinUnloadTimeout;
// How many scripts a run loads at most, looking for an id whose path no
// other script holds.
constexpr int kKWinLoadAttempts = 16;

// Reads the script's window list into `windows`, topmost first, each
// window's id being its position in the list sent: `captions`, a JSON
// array of the captions (null standing for an empty one), and `places`,
// "" when the list is in stacking order already, topmost first, or else a
// JSON array of each window's place in the stacking order, higher nearer
// the top (null for none known). Windows of one place keep the order sent,
// and those of no place come after all others. False, with `windows`
// empty, for any other text.
bool ReadKWinWindowList(const std::string& captions, const std::string& places,
                        std::vector<KWinWindow>& windows);

// The object paths of script objects among the child nodes that KWin's
// introspection data `xml` lists under `parent` ("/" or "/Scripting").
std::vector<std::string> ReadKWinScriptObjects(const std::string& parent, const std::string& xml);

// Whether a path of script `id` is among `after` and not `before`, the
// script objects listed under one parent around its load: the parent
// under which this KWin serves script objects, whose two listings then
// tell alone whose the path is (OwnScriptObject).
bool HoldsNewScriptObject(std::int32_t id, const std::vector<std::string>& before,
                          const std::vector<std::string>& after);

// The object path of the script `load` loaded when it is certainly that
// script's own, or "".
std::string OwnScriptObject(const KWinScriptLoad& load);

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
