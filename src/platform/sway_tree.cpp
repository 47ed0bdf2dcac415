// The readers of sway's IPC replies: one pass of the JSON reader, keeping only
// the members the sway desktop uses (a node's id, type, name, children and
// focus list, and whether it is a view) and stepping over every other value
// without building it, as a get_tree reply holds about 1.6 kB of geometry
// and properties per window.
#include "sway_tree.h"

#include <algorithm>
#include <utility>

#include "json_reader.h"

namespace {

// A node of the tree, its children being indices into the same list.
struct TreeNode {
    std::int64_t id = 0;
    bool hasId = false;
    std::string type;
    std::string name;
    bool hasPid = false;
    bool hasShell = false;
    std::vector<std::size_t> children;
    std::vector<std::int64_t> focus;
};

// Reads one node and, before its children, appends it to `nodes`.
bool ReadNode(JsonReader& reader, int depth, std::vector<TreeNode>& nodes) {
    if (depth > kMaxJsonDepth) {
        return FailJson(reader);
    }
    std::size_t self = nodes.size();
    nodes.emplace_back();
    auto children = [&reader, depth, &nodes, self] {
        return ReadJsonArray(reader, [&reader, depth, &nodes, self] {
            std::size_t child = nodes.size();
            if (!ReadNode(reader, depth + 1, nodes)) {
                return false;
            }
            nodes[self].children.push_back(child);
            return true;
        });
    };
    return ReadJsonObject(reader, [&] {
        if (IsJsonKey(reader, "id")) {
            nodes[self].hasId = ReadJsonInteger(reader, nodes[self].id);
            return nodes[self].hasId;
        }
        if (IsJsonKey(reader, "type")) {
            return ReadJsonStringOrNull(reader, nodes[self].type);
        }
        if (IsJsonKey(reader, "name")) {
            return ReadJsonStringOrNull(reader, nodes[self].name);
        }
        if (IsJsonKey(reader, "nodes") || IsJsonKey(reader, "floating_nodes")) {
            return TakeJsonNull(reader) || children();
        }
        if (IsJsonKey(reader, "focus")) {
            nodes[self].focus.clear();
            return ReadJsonArray(reader, [&reader, &nodes, self] {
                std::int64_t id = 0;
                if (!ReadJsonInteger(reader, id)) {
                    return false;
                }
                nodes[self].focus.push_back(id);
                return true;
            });
        }
        bool pid = IsJsonKey(reader, "pid");
        if (pid || IsJsonKey(reader, "shell")) {
            bool present = !TakeJsonNull(reader);
            (pid ? nodes[self].hasPid : nodes[self].hasShell) = present;
            return !present ? !reader.failed : SkipJsonValue(reader, depth + 1);
        }
        return SkipJsonValue(reader, depth + 1);
    });
}

bool IsView(const TreeNode& node) {
    return (node.type == "con" || node.type == "floating_con") && (node.hasPid || node.hasShell);
}

// The children of `node` in the order of its focus list, then those it
// leaves out in the order of the tree.
std::vector<std::size_t> ChildrenByFocus(const TreeNode& node, const std::vector<TreeNode>& nodes) {
    if (node.focus.empty()) {
        return node.children;
    }
    std::vector<std::pair<std::int64_t, std::size_t>> byId;
    byId.reserve(node.children.size());
    for (std::size_t place = 0; place < node.children.size(); ++place) {
        byId.emplace_back(nodes[node.children[place]].id, place);
    }
    std::sort(byId.begin(), byId.end());
    std::vector<bool> placed(node.children.size(), false);
    std::vector<std::size_t> order;
    order.reserve(node.children.size());
    for (std::int64_t id : node.focus) {
        auto found = std::lower_bound(byId.begin(), byId.end(),
                                      std::make_pair(id, static_cast<std::size_t>(0)));
        // A list naming a child twice, or children sharing an id, places
        // each child once.
        while (found != byId.end() && found->first == id && placed[found->second]) {
            ++found;
        }
        if (found != byId.end() && found->first == id) {
            placed[found->second] = true;
            order.push_back(node.children[found->second]);
        }
    }
    for (std::size_t place = 0; place < node.children.size(); ++place) {
        if (!placed[place]) {
            order.push_back(node.children[place]);
        }
    }
    return order;
}

}  // namespace

bool ReadSwayTree(const char* json, std::size_t size, std::vector<SwayWindow>& windows) {
    windows.clear();
    JsonReader reader = StartJsonReader(json, size);
    std::vector<TreeNode> nodes;
    if (!ReadNode(reader, 0, nodes) || !IsJsonAtEnd(reader)) {
        return false;
    }
    // Depth first, each node's children by focus: a stack of the nodes
    // still to visit, the next on top.
    std::vector<std::size_t> pending = {0};
    while (!pending.empty()) {
        TreeNode& node = nodes[pending.back()];
        pending.pop_back();
        if (IsView(node) && node.hasId) {
            windows.push_back({node.id, std::move(node.name)});
        }
        std::vector<std::size_t> order = ChildrenByFocus(node, nodes);
        pending.insert(pending.end(), order.rbegin(), order.rend());
    }
    return true;
}

bool ReadSwayWindowEvent(const char* json, std::size_t size, SwayWindowEvent& event) {
    JsonReader reader = StartJsonReader(json, size);
    std::vector<TreeNode> container;
    bool changed = false;
    event = SwayWindowEvent();
    bool read = ReadJsonObject(reader, [&] {
        if (IsJsonKey(reader, "change")) {
            changed = true;
            return ReadJsonString(reader, &event.change);
        }
        if (IsJsonKey(reader, "container")) {
            container.clear();
            return ReadNode(reader, 1, container);
        }
        return SkipJsonValue(reader, 1);
    });
    if (!read || !IsJsonAtEnd(reader) || !changed || container.empty() || !container[0].hasId) {
        return false;
    }
    event.window = {container[0].id, std::move(container[0].name)};
    return true;
}

bool ReadSwaySuccess(const char* json, std::size_t size) {
    JsonReader reader = StartJsonReader(json, size);
    int results = 0;
    bool succeeded = true;
    auto result = [&reader, &results, &succeeded] {
        bool said = false;
        bool read = ReadJsonObject(reader, [&reader, &said, &succeeded] {
            if (!IsJsonKey(reader, "success")) {
                return SkipJsonValue(reader, 2);
            }
            said = true;
            if (PeekJson(reader) == 't') {
                return TakeJsonWord(reader, "true");
            }
            succeeded = false;
            return SkipJsonValue(reader, 2);
        });
        ++results;
        succeeded = succeeded && said;
        return read;
    };
    bool read = PeekJson(reader) == '[' ? ReadJsonArray(reader, result) : result();
    return read && IsJsonAtEnd(reader) && results > 0 && succeeded;
}
