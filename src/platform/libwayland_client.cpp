// The table of libwayland-client.so.0, looked up once.
#include "libwayland_client.h"

#include <iterator>

#include "shared_library.h"

// Starts with null pointers and has LoadLibwaylandClient fill them through the name and address
// pairs below, so that call must succeed before the layer or the generated protocol code uses a
// member.
LibwaylandClient libwayland = {};

namespace {

// Name and member must agree in each row, since the member's type decides how the looked-up symbol
// is called.
const LibraryFunction kFunctions[] = {
    {"wl_display_cancel_read", &libwayland.wl_display_cancel_read},
    {"wl_display_connect", &libwayland.wl_display_connect},
    {"wl_display_disconnect", &libwayland.wl_display_disconnect},
    {"wl_display_dispatch_pending", &libwayland.wl_display_dispatch_pending},
    {"wl_display_flush", &libwayland.wl_display_flush},
    {"wl_display_get_fd", &libwayland.wl_display_get_fd},
    {"wl_display_prepare_read", &libwayland.wl_display_prepare_read},
    {"wl_display_read_events", &libwayland.wl_display_read_events},
    {"wl_proxy_add_listener", &libwayland.wl_proxy_add_listener},
    {"wl_proxy_destroy", &libwayland.wl_proxy_destroy},
    {"wl_proxy_get_user_data", &libwayland.wl_proxy_get_user_data},
    {"wl_proxy_get_version", &libwayland.wl_proxy_get_version},
    {"wl_proxy_marshal_flags", &libwayland.wl_proxy_marshal_flags},
    {"wl_proxy_set_user_data", &libwayland.wl_proxy_set_user_data},
};

// Internal linkage keeps this object apart from the gLibrary of libsystemd.cpp, so each library
// has its own load state.
SharedLibrary gLibrary = {
    "libwayland-client.so.0", kFunctions, std::size(kFunctions), false, false, {}};

}  // namespace

bool LoadLibwaylandClient(std::string& message) {
    return LoadSharedLibrary(gLibrary, message);
}
