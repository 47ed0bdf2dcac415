// The X11 layer's walk from the children of the root to the clients that
// stand in their place (see x11_layer.h).
#include <algorithm>
#include <cstdlib>

#include "x11_layer.h"

namespace X11Layer {

namespace {

// How far the walk between a frame and its client may go; trees of real
// window managers are two or three levels deep.
constexpr int kMaxFrameDepth = 16;

// A frame (a child of the root) and the client that stands in its place.
struct StandIn {
    xcb_window_t frame;
    xcb_window_t client;
};

bool Contains(const std::vector<xcb_window_t>& sorted, xcb_window_t window) {
    return std::binary_search(sorted.begin(), sorted.end(), window);
}

// Finds the frame of each client by climbing from the client towards the
// root, one batch of QueryTree requests per level, and records the root's
// child that holds it. A climb ends as soon as it reaches a child of the
// root, so a client that is one costs no request at all. `topLevel` is
// sorted.
void FindFramesAboveClients(const std::vector<xcb_window_t>& clients,
                            const std::vector<xcb_window_t>& topLevel,
                            std::vector<StandIn>& standIns) {
    struct Climb {
        xcb_window_t client;
        xcb_window_t at;
    };
    std::vector<Climb> climbing;
    climbing.reserve(clients.size());
    for (xcb_window_t client : clients) {
        if (!Contains(topLevel, client)) {
            climbing.push_back({client, client});
        }
    }
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (int depth = 0; depth < kMaxFrameDepth && !climbing.empty(); ++depth) {
        cookies.clear();
        for (const Climb& climb : climbing) {
            cookies.push_back(RequestTree(climb.at));
        }
        std::vector<Climb> higher;
        for (std::size_t index = 0; index < climbing.size(); ++index) {
            xcb_query_tree_reply_t* reply = CollectTree(cookies[index]);
            if (reply == nullptr) {
                continue;
            }
            if (Contains(topLevel, reply->parent)) {
                standIns.push_back({reply->parent, climbing[index].client});
            } else if (reply->parent == gRoot) {
                standIns.push_back({climbing[index].at, climbing[index].client});
            } else if (reply->parent != XCB_WINDOW_NONE) {
                higher.push_back({climbing[index].client, reply->parent});
            }
            std::free(reply);
        }
        climbing.swap(higher);
    }
}

// For a window manager that keeps no client list: finds, below each child
// of the root that does not carry WM_STATE itself, the shallowest window
// that does. Each level costs one round trip: a window's WM_STATE and its
// children are asked for together.
void FindClientsBelowFrames(const std::vector<xcb_window_t>& topLevel,
                            std::vector<StandIn>& standIns) {
    struct Descent {
        xcb_window_t top;
        xcb_window_t at;
    };
    std::vector<Descent> frontier;
    frontier.reserve(topLevel.size());
    for (xcb_window_t window : topLevel) {
        frontier.push_back({window, window});
    }
    std::vector<xcb_window_t> resolved;
    std::vector<xcb_get_property_cookie_t> states;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (int depth = 0; depth < kMaxFrameDepth && !frontier.empty(); ++depth) {
        states.clear();
        trees.clear();
        for (const Descent& step : frontier) {
            states.push_back(RequestProperty(step.at, gAtoms[kWmState], XCB_ATOM_ANY, 0));
            trees.push_back(RequestTree(step.at));
        }
        std::vector<Descent> below;
        for (std::size_t index = 0; index < frontier.size(); ++index) {
            xcb_get_property_reply_t* state = CollectProperty(states[index]);
            bool client = state != nullptr && state->type != XCB_ATOM_NONE;
            std::free(state);
            xcb_query_tree_reply_t* tree = CollectTree(trees[index]);
            const Descent& step = frontier[index];
            bool done = std::find(resolved.begin(), resolved.end(), step.top) != resolved.end();
            if (!done && client) {
                resolved.push_back(step.top);
                if (step.at != step.top) {
                    standIns.push_back({step.top, step.at});
                }
            } else if (!done && tree != nullptr) {
                const xcb_window_t* children = libxcb.xcb_query_tree_children(tree);
                int count = libxcb.xcb_query_tree_children_length(tree);
                for (int child = 0; child < count; ++child) {
                    below.push_back({step.top, children[child]});
                }
            }
            std::free(tree);
        }
        frontier.swap(below);
    }
}

}  // namespace

std::vector<xcb_window_t> ListTopLevelWindows() {
    xcb_query_tree_cookie_t tree = RequestTree(gRoot);
    xcb_get_property_cookie_t clientList =
        RequestProperty(gRoot, gAtoms[kNetClientList], XCB_ATOM_WINDOW, kWholeProperty);

    std::vector<xcb_window_t> order;
    xcb_query_tree_reply_t* reply = CollectTree(tree);
    if (reply != nullptr) {
        // QueryTree lists the children bottom to top.
        const xcb_window_t* children = libxcb.xcb_query_tree_children(reply);
        int count = libxcb.xcb_query_tree_children_length(reply);
        order.assign(children, children + count);
        std::free(reply);
    }
    std::vector<xcb_window_t> clients = CollectWindowList(clientList);
    std::reverse(order.begin(), order.end());

    // Window managers put a new client into its frame and mark it with
    // WM_STATE a moment before they add it to their list: the children of
    // the root that are no listed client and hold none are searched below,
    // as without a list.
    std::vector<StandIn> standIns;
    std::vector<xcb_window_t> unlisted;
    if (!clients.empty()) {
        std::vector<xcb_window_t> topLevel = order;
        std::sort(topLevel.begin(), topLevel.end());
        FindFramesAboveClients(clients, topLevel, standIns);
        std::vector<xcb_window_t> held = clients;
        for (const StandIn& standIn : standIns) {
            held.push_back(standIn.frame);
        }
        std::sort(held.begin(), held.end());
        for (xcb_window_t window : order) {
            if (!Contains(held, window)) {
                unlisted.push_back(window);
            }
        }
    } else {
        unlisted = order;
    }
    FindClientsBelowFrames(unlisted, standIns);
    // The first client found for a frame stands in for it.
    std::stable_sort(standIns.begin(), standIns.end(),
                     [](const StandIn& a, const StandIn& b) { return a.frame < b.frame; });
    for (xcb_window_t& window : order) {
        auto standIn = std::lower_bound(
            standIns.begin(), standIns.end(), window,
            [](const StandIn& entry, xcb_window_t frame) { return entry.frame < frame; });
        if (standIn != standIns.end() && standIn->frame == window) {
            window = standIn->client;
        }
    }
    return order;
}

}  // namespace X11Layer
