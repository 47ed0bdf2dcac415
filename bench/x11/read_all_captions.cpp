// The floor of the X11 benchmark: the least a search of every caption can
// do. It connects, reads _NET_CLIENT_LIST and fetches every client's
// _NET_WM_NAME in one batch (all requests sent before the first reply is
// read), and compares nothing. Prints the number of captions read.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Sends the request and returns at once, so several lookups can be in flight together. The 0 has
// the server create a missing atom. Each cookie goes to ReceiveAtom once.
xcb_intern_atom_cookie_t RequestAtom(xcb_connection_t* connection, const char* name) {
    return xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
}

// Blocks until the reply is in. A failed lookup gives XCB_ATOM_NONE, and free accepts the null
// reply.
xcb_atom_t ReceiveAtom(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

int main(int argc, char** argv) {
    bool frames = argc > 1 && std::strcmp(argv[1], "--frames") == 0;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect reports failure through the connection's error state, not through a null
    // pointer.
    if (xcb_connection_has_error(connection)) {
        std::fputs("read_all_captions: cannot open the display\n", stderr);
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The iterator can only step forward: display ":0.1" gives screenNumber 1, hence one step.
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    xcb_window_t root = screens.data->root;

    // All three requests go out before the first wait, so they share one round trip.
    xcb_intern_atom_cookie_t clientListCookie = RequestAtom(connection, "_NET_CLIENT_LIST");
    xcb_intern_atom_cookie_t nameCookie = RequestAtom(connection, "_NET_WM_NAME");
    xcb_intern_atom_cookie_t utf8Cookie = RequestAtom(connection, "UTF8_STRING");
    xcb_atom_t clientList = ReceiveAtom(connection, clientListCookie);
    xcb_atom_t name = ReceiveAtom(connection, nameCookie);
    xcb_atom_t utf8 = ReceiveAtom(connection, utf8Cookie);

    xcb_query_tree_cookie_t rootTree = {};
    if (frames) {
        // Sent ahead of the property request below, so that both replies come from one round trip.
        rootTree = xcb_query_tree(connection, root);
    }
    // The length counts 4-byte units: UINT32_MAX / 4 is 1073741823 units, or 4294967292 bytes,
    // which still fits in 32 bits.
    xcb_get_property_reply_t* list = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, root, clientList, XCB_ATOM_WINDOW, 0, UINT32_MAX / 4),
        nullptr);
    if (frames) {
        std::free(xcb_query_tree_reply(connection, rootTree, nullptr));
    }
    std::vector<xcb_window_t> clients;
    // A missing property has format 0 and leaves the list empty, so 0 is printed.
    if (list != nullptr && list->format == 32) {
        const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
        // The value length is in bytes: 12 bytes make 3 windows. The ids are copied, as the reply
        // is freed next.
        clients.assign(data, data + xcb_get_property_value_length(list) / 4);
    }
    std::free(list);

    // A batch of its own, drained before any caption is requested, which costs one more round
    // trip. The replies are dropped unread.
    if (frames) {
        std::vector<xcb_query_tree_cookie_t> parents;
        parents.reserve(clients.size());
        for (xcb_window_t client : clients) {
            parents.push_back(xcb_query_tree(connection, client));
        }
        for (xcb_query_tree_cookie_t cookie : parents) {
            std::free(xcb_query_tree_reply(connection, cookie, nullptr));
        }
    }
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(clients.size());
    for (xcb_window_t client : clients) {
        cookies.push_back(xcb_get_property(connection, 0, client, name, utf8, 0, UINT32_MAX / 4));
    }
    int read = 0;
    for (xcb_get_property_cookie_t cookie : cookies) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        // A window destroyed meanwhile gives an error and a null reply. One without the property
        // still gives a reply, with an empty value, and is counted.
        if (reply != nullptr) {
            ++read;
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    std::printf("%d\n", read);
    return 0;
}
