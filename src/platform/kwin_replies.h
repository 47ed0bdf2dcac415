// What KWin and its window script send the command, read: the script's
// window list and KWin's listings of its script objects. Pure over the
// text given, for the bus code of the KWin desktop, the run of the script,
// the unit tests and the fuzzer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A window as the script reports it: the id the script knows it by (its
// position in the list) and its caption.
struct KWinWindow {
    std::string id;
    std::string caption;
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

// The paths at which KWin may put the object of script `id`: Plasma 6's,
// then 5.27's.
std::array<std::string, 2> KWinScriptObjectPaths(std::int32_t id);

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
