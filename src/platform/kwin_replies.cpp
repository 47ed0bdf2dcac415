/*
 * Turns the text KWin and its window script send into window lists and script object paths, and
 * decides from two listings which object a load created. Nothing is kept between calls, so each
 * result rests on the arguments alone. The paths built from an id must match, character for
 * character, those rebuilt from the introspection data, because both ownership checks compare them
 * as plain strings.
 */
#include "kwin_replies.h"

#include <algorithm>
#include <utility>

#include "json_reader.h"

namespace {

bool IsDigits(const std::string& text) {
    // An empty text has no character outside the digits either, so without the first test a bare
    // "Script" would pass as a script object.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::array<std::string, 2> KWinScriptObjectPaths(std::int32_t id) {
    return {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)};
}

bool ReadKWinWindowList(const std::string& captions, const std::string& places,
                        std::vector<KWinWindow>& windows) {
    windows.clear();
    // Windows are gathered here and handed over only on success, which keeps `windows` empty on
    // each failing return.
    std::vector<KWinWindow> sent;
    JsonReader reader = StartJsonReader(captions.data(), captions.size());
    bool read = ReadJsonArray(reader, [&] {
        std::string caption;
        if (!ReadJsonStringOrNull(reader, caption)) {
            return false;
        }
        // The id is fixed before any sorting, so it still names the script's own position after
        // the list is reordered.
        sent.push_back({std::to_string(sent.size()), std::move(caption)});
        return true;
    });
    if (!read || !IsJsonAtEnd(reader)) {
        return false;
    }
    if (places.empty()) {
        windows = std::move(sent);
        return true;
    }
    // Each window's place, or none (false).
    std::vector<std::pair<bool, std::int64_t>> placed;
    reader = StartJsonReader(places.data(), places.size());
    read = ReadJsonArray(reader, [&] {
        std::int64_t place = 0;
        if (TakeJsonNull(reader)) {
            placed.push_back({false, 0});
            return true;
        }
        if (!ReadJsonInteger(reader, place)) {
            return false;
        }
        placed.push_back({true, place});
        return true;
    });
    // The sort below indexes `placed` by window position, so a shorter list would be read past its
    // end.
    if (!read || !IsJsonAtEnd(reader) || placed.size() != sent.size()) {
        return false;
    }
    std::vector<std::size_t> order(sent.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    // Pairs compare the flag first, so a known place, even a negative one, outranks none. Places
    // [5,null,7] give the order 2, 0, 1.
    std::stable_sort(order.begin(), order.end(),
                     [&placed](std::size_t a, std::size_t b) { return placed[a] > placed[b]; });
    windows.reserve(sent.size());
    for (std::size_t index : order) {
        windows.push_back(std::move(sent[index]));
    }
    return true;
}

std::vector<std::string> ReadKWinScriptObjects(const std::string& parent, const std::string& xml) {
    // Each child is an empty element, <node name="NAME"/>.
    const std::string opening = "<node name=\"";
    std::vector<std::string> paths;
    for (std::size_t at = xml.find(opening); at != std::string::npos; at = xml.find(opening, at)) {
        at += opening.size();
        std::size_t end = xml.find('"', at);
        if (end == std::string::npos) {
            break;
        }
        std::string name = xml.substr(at, end - at);
        // The prefix comparison fails for names shorter than six characters, so substr(6) is not
        // reached with a start past the end.
        if (parent == "/" && IsDigits(name)) {
            paths.push_back("/" + name);
        } else if (parent == "/Scripting" && name.compare(0, 6, "Script") == 0 &&
                   IsDigits(name.substr(6))) {
            paths.push_back("/Scripting/" + name);
        }
        at = end;
    }
    return paths;
}

bool HoldsNewScriptObject(std::int32_t id, const std::vector<std::string>& before,
                          const std::vector<std::string>& after) {
    if (id < 0) {
        return false;
    }
    for (const std::string& candidate : KWinScriptObjectPaths(id)) {
        if (std::find(after.begin(), after.end(), candidate) != after.end() &&
            std::find(before.begin(), before.end(), candidate) == before.end()) {
            return true;
        }
    }
    return false;
}

std::string OwnScriptObject(const KWinScriptLoad& load) {
    if (load.id < 0) {
        return std::string();
    }
    std::vector<std::string> before = load.objectsBefore;
    std::vector<std::string> after = load.objectsAfter;
    // Sorting both copies makes the comparison independent of the order KWin listed the objects
    // in.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    for (const std::string& candidate : KWinScriptObjectPaths(load.id)) {
        if (std::binary_search(before.begin(), before.end(), candidate)) {
            continue;
        }
        // The load owns the path only if adding it to the old listing gives exactly the new one.
        // With id 1, /0 before and /0, /1 after yield /1; a further /2 after yields "".
        std::vector<std::string> expected = before;
        expected.insert(std::lower_bound(expected.begin(), expected.end(), candidate), candidate);
        if (expected == after) {
            return candidate;
        }
    }
    return std::string();
}
