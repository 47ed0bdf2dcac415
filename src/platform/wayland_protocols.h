// The Wayland protocols of the wlroots layer, client side: the core
// protocol and zwlr_foreign_toplevel_management_v1, as wayland-scanner
// writes them, sent through libwayland's table.
//
// The scanner writes each request as an inline function that calls
// libwayland's wl_proxy functions by name, and the interface descriptions
// as data (wl_seat_interface, ...). The descriptions are this binary's own:
// the build generates the core protocol's code from libwayland's
// wayland.xml beside ours. The calls are pointed at the table by the names
// below, only while the scanner's headers are read, so that nothing links
// libwayland-client itself; everything else calls the table by name.
#pragma once

#include "libwayland_client.h"

#define wl_proxy_add_listener libwayland.wl_proxy_add_listener
#define wl_proxy_destroy libwayland.wl_proxy_destroy
#define wl_proxy_get_user_data libwayland.wl_proxy_get_user_data
#define wl_proxy_get_version libwayland.wl_proxy_get_version
#define wl_proxy_marshal_flags libwayland.wl_proxy_marshal_flags
#define wl_proxy_set_user_data libwayland.wl_proxy_set_user_data

#include <wayland-client-protocol.h>

#include "wlr-foreign-toplevel-client-protocol.h"

#undef wl_proxy_add_listener
#undef wl_proxy_destroy
#undef wl_proxy_get_user_data
#undef wl_proxy_get_version
#undef wl_proxy_marshal_flags
#undef wl_proxy_set_user_data
