// libxcb, opened when the X11 layer is first tried: its functions as one
// table (see shared_library.h).
#pragma once

#include <xcb/xcb.h>

#include <string>

// The functions of libxcb.so.1 that Quellmar calls, each member named and
// typed as the library's own.
struct Libxcb {
    decltype(&::xcb_change_property) xcb_change_property;
    decltype(&::xcb_change_window_attributes) xcb_change_window_attributes;
    decltype(&::xcb_configure_window_checked) xcb_configure_window_checked;
    decltype(&::xcb_connect) xcb_connect;
    decltype(&::xcb_connection_has_error) xcb_connection_has_error;
    decltype(&::xcb_create_window) xcb_create_window;
    decltype(&::xcb_discard_reply) xcb_discard_reply;
    decltype(&::xcb_disconnect) xcb_disconnect;
    decltype(&::xcb_flush) xcb_flush;
    decltype(&::xcb_generate_id) xcb_generate_id;
    decltype(&::xcb_get_file_descriptor) xcb_get_file_descriptor;
    decltype(&::xcb_get_input_focus) xcb_get_input_focus;
    decltype(&::xcb_get_property) xcb_get_property;
    decltype(&::xcb_get_property_value) xcb_get_property_value;
    decltype(&::xcb_get_property_value_length) xcb_get_property_value_length;
    decltype(&::xcb_get_setup) xcb_get_setup;
    decltype(&::xcb_get_window_attributes) xcb_get_window_attributes;
    decltype(&::xcb_intern_atom) xcb_intern_atom;
    decltype(&::xcb_map_window_checked) xcb_map_window_checked;
    decltype(&::xcb_poll_for_queued_event) xcb_poll_for_queued_event;
    // Not in xcb.h: the reply to request `request` (or its error), when it
    // has arrived, reading only what the socket holds now; 0 while it has
    // not, 1 once it has, or once the request is known to have none, or the
    // connection broke (both left null then). The reply is freed with free.
    int (*xcb_poll_for_reply)(xcb_connection_t* connection, unsigned int request, void** reply,
                              xcb_generic_error_t** error);
    decltype(&::xcb_query_tree) xcb_query_tree;
    decltype(&::xcb_query_tree_children) xcb_query_tree_children;
    decltype(&::xcb_query_tree_children_length) xcb_query_tree_children_length;
    decltype(&::xcb_screen_next) xcb_screen_next;
    decltype(&::xcb_send_event_checked) xcb_send_event_checked;
    decltype(&::xcb_set_input_focus_checked) xcb_set_input_focus_checked;
    decltype(&::xcb_setup_roots_iterator) xcb_setup_roots_iterator;
};

// Filled by LoadLibxcb; empty until then.
extern Libxcb libxcb;

// Opens libxcb.so.1 and fills libxcb, the first time it is called; later calls
// give the first one's outcome. False, with `message` naming the library
// and what is wrong, when it cannot be loaded.
bool LoadLibxcb(std::string& message);
