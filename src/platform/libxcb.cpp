// The table of libxcb.so.1, looked up once.
#include "libxcb.h"

#include <iterator>

#include "shared_library.h"

// Keeps the program's single table of libxcb function pointers, null at startup, and the means to
// fill it at run time. LoadLibxcb passes a record of the library's file name and the
// name-to-member list to the shared loader, and must succeed before any member is called.
Libxcb libxcb = {};

namespace {

// Each string must be the exact symbol for its member. For xcb_poll_for_reply the header writes
// the pointer type by hand, so no xcb.h declaration vouches for its signature.
const LibraryFunction kFunctions[] = {
    {"xcb_change_property", &libxcb.xcb_change_property},
    {"xcb_change_window_attributes", &libxcb.xcb_change_window_attributes},
    {"xcb_configure_window_checked", &libxcb.xcb_configure_window_checked},
    {"xcb_connect", &libxcb.xcb_connect},
    {"xcb_connection_has_error", &libxcb.xcb_connection_has_error},
    {"xcb_create_window", &libxcb.xcb_create_window},
    {"xcb_discard_reply", &libxcb.xcb_discard_reply},
    {"xcb_disconnect", &libxcb.xcb_disconnect},
    {"xcb_flush", &libxcb.xcb_flush},
    {"xcb_generate_id", &libxcb.xcb_generate_id},
    {"xcb_get_file_descriptor", &libxcb.xcb_get_file_descriptor},
    {"xcb_get_input_focus", &libxcb.xcb_get_input_focus},
    {"xcb_get_property", &libxcb.xcb_get_property},
    {"xcb_get_property_value", &libxcb.xcb_get_property_value},
    {"xcb_get_property_value_length", &libxcb.xcb_get_property_value_length},
    {"xcb_get_setup", &libxcb.xcb_get_setup},
    {"xcb_get_window_attributes", &libxcb.xcb_get_window_attributes},
    {"xcb_intern_atom", &libxcb.xcb_intern_atom},
    {"xcb_map_window_checked", &libxcb.xcb_map_window_checked},
    {"xcb_poll_for_queued_event", &libxcb.xcb_poll_for_queued_event},
    {"xcb_poll_for_reply", &libxcb.xcb_poll_for_reply},
    {"xcb_query_tree", &libxcb.xcb_query_tree},
    {"xcb_query_tree_children", &libxcb.xcb_query_tree_children},
    {"xcb_query_tree_children_length", &libxcb.xcb_query_tree_children_length},
    {"xcb_screen_next", &libxcb.xcb_screen_next},
    {"xcb_send_event_checked", &libxcb.xcb_send_event_checked},
    {"xcb_set_input_focus_checked", &libxcb.xcb_set_input_focus_checked},
    {"xcb_setup_roots_iterator", &libxcb.xcb_setup_roots_iterator},
};

// The count follows the array, 28 rows at present.
SharedLibrary gLibrary = {"libxcb.so.1", kFunctions, std::size(kFunctions), false, false, {}};

}  // namespace

// Callers test the result first: on false, a call through the table could go through a null
// pointer.
bool LoadLibxcb(std::string& message) {
    return LoadSharedLibrary(gLibrary, message);
}
