// What the sway desktop reads from sway's IPC replies, apart from the
// socket: the windows of a get_tree reply in the order of sway's focus
// history, a window event, and the outcome of a command. Each reader takes
// the reply's JSON text as sway sends it and accepts any bytes: on text that
// is not the JSON it expects it returns false, and it never reads outside
// the text it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A window of sway's tree: a view, native or Xwayland, tiled, floating or in
// the scratchpad.
struct SwayWindow {
    // The container's id, which sway never gives to another container
    // while it runs; the `[con_id=N]` of a command.
    std::int64_t id = 0;
    // Its title (the node's "name"), unescaped; empty when it is null.
    std::string name;
};

// The windows of the tree in `json` (a get_tree reply), the most recently
// focused first. sway keeps, on every node, its children in the order they
// last held the focus (the node's "focus" list); the windows come in that
// order at every level, so the first is the focused window (or the one last
// focused), and of two windows in different workspaces the one in the
// workspace used last comes first. Children that a focus list leaves out
// (the scratchpad's output, which the root's list omits) follow their
// siblings in the order of the tree. False, with `windows` empty, when
// `json` is not such a tree or nests deeper than sway ever does.
bool ReadSwayTree(const char* json, std::size_t size, std::vector<SwayWindow>& windows);

// A window event ({"change": ..., "container": {...}}).
struct SwayWindowEvent {
    std::string change;
    SwayWindow window;
};

// Reads a window event. False when `json` is not one, or its container
// carries no id.
bool ReadSwayWindowEvent(const char* json, std::size_t size, SwayWindowEvent& event);

// Whether `json`, the reply to a command (an array of one result per
// command) or to a subscription (one result), reports success throughout.
// False as well when it is not such a reply.
bool ReadSwaySuccess(const char* json, std::size_t size);
