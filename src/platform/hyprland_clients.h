// What the Hyprland desktop reads from Hyprland's IPC: the windows of a
// `j/clients` reply, the most recently focused first. The reader takes the
// reply's JSON text as Hyprland sends it and accepts any bytes: on text that
// is not such a list it returns false, and it never reads outside the text
// it is given.
//
// The reply is an array of one object per window, in the order the windows
// were created, each with many members; the reader uses these and steps
// over every other one, whatever it holds:
//
//   [{"address": "0x55d0c0b4a3f0",         the window's address, in hex
//     "mapped": true,                       false: not shown yet (optional)
//     "hidden": false,                      a group's member not in front
//     "workspace": {"id": 1, "name": "1"},  negative ids: special workspaces
//     "title": "Inbox - Mail",
//     "focusHistoryID": 0,                  0 focused, 1 the one before, ...
//     "class": "foot", "pid": 941, "at": [0, 0], "size": [640, 480], ...},
//    ...]
//
// Hidden windows and those on other or special workspaces count like any
// other (focusing one shows it); only a window that says it is not mapped is
// left out, as it is no window on the screen yet.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A window of Hyprland.
struct HyprlandClient {
    // Its address, "0x" and hex digits as Hyprland writes them: the
    // `address:` that names exactly this window in a dispatch, whatever the
    // titles of the others.
    std::string address;
    // Its title, unescaped; empty when it is null.
    std::string title;
};

// The windows of the `j/clients` reply `json`: by focusHistoryID, lowest
// (the focused window) first; windows without one, or with a negative one
// (never focused), follow in the order of the reply, as do windows of equal
// ids. False, with `clients` empty, when `json` is not an array of objects,
// or a window carries no address of that form.
bool ReadHyprlandClients(const char* json, std::size_t size, std::vector<HyprlandClient>& clients);
