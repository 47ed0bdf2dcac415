// libwayland-client, opened when the wlroots layer is first tried: its
// functions as one table (see shared_library.h). The protocol code that
// wayland-scanner generates reaches it through wayland_protocols.h.
#pragma once

#include <wayland-client-core.h>

#include <string>

// The functions of libwayland-client.so.0 that Quellmar calls, each member
// named and typed as the library's own: those of the layer, and the
// wl_proxy functions that the generated requests call.
struct LibwaylandClient {
    decltype(&::wl_display_cancel_read) wl_display_cancel_read;
    decltype(&::wl_display_connect) wl_display_connect;
    decltype(&::wl_display_disconnect) wl_display_disconnect;
    decltype(&::wl_display_dispatch_pending) wl_display_dispatch_pending;
    decltype(&::wl_display_flush) wl_display_flush;
    decltype(&::wl_display_get_fd) wl_display_get_fd;
    decltype(&::wl_display_prepare_read) wl_display_prepare_read;
    decltype(&::wl_display_read_events) wl_display_read_events;
    decltype(&::wl_proxy_add_listener) wl_proxy_add_listener;
    decltype(&::wl_proxy_destroy) wl_proxy_destroy;
    decltype(&::wl_proxy_get_user_data) wl_proxy_get_user_data;
    decltype(&::wl_proxy_get_version) wl_proxy_get_version;
    decltype(&::wl_proxy_marshal_flags) wl_proxy_marshal_flags;
    decltype(&::wl_proxy_set_user_data) wl_proxy_set_user_data;
};

// Filled by LoadLibwaylandClient; empty until then.
extern LibwaylandClient libwayland;

// Opens libwayland-client.so.0 and fills `libwayland`, the first time it is
// called; later calls give the first one's outcome. False, with `message`
// naming the library and what is wrong, when it cannot be loaded.
bool LoadLibwaylandClient(std::string& message);
