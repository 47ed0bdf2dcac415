// The floor of a search on a wlroots compositor: connects, binds the
// toplevel manager and reads every toplevel up to its done, in the two
// roundtrips the protocol needs, and matches nothing. Exits 0 when the list
// arrived, 1 when the compositor offers none.
#include <wayland-client.h>

#include <cstdint>
#include <cstring>

#include "wlr-foreign-toplevel-client-protocol.h"

namespace {

// Stays null until HandleGlobal binds the manager, which is how main learns that the compositor
// does not advertise the protocol.
zwlr_foreign_toplevel_manager_v1* gManager = nullptr;
// Counts done events, not distinct toplevels: a handle that sends done twice adds two.
unsigned long gDescribed = 0;

void HandleTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void HandleAppId(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void HandleOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void HandleState(void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {}
void HandleDone(void*, zwlr_foreign_toplevel_handle_v1*) {
    ++gDescribed;
}
void HandleClosed(void*, zwlr_foreign_toplevel_handle_v1*) {}
void HandleParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

// The slots follow the protocol's event order, so HandleOutput stands twice, for output_enter and
// output_leave. Events with nothing to do still need a handler, since libwayland aborts on a null
// slot.
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    HandleTitle, HandleAppId, HandleOutput, HandleOutput,
    HandleState, HandleDone,  HandleClosed, HandleParent,
};

void HandleToplevel(void*, zwlr_foreign_toplevel_manager_v1*,
                    zwlr_foreign_toplevel_handle_v1* handle) {
    // Attached inside the event that creates the handle, before its title, state and done are
    // dispatched; without a listener they would be dropped.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, nullptr);
}

void HandleFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {HandleToplevel, HandleFinished};

void HandleGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
                  std::uint32_t version) {
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        // Binding above the advertised version is a protocol error, and the listener covers events
        // up to version 3: an offer of 2 binds 2, an offer of 4 binds 3.
        gManager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                             version < 3 ? version : 3));
        zwlr_foreign_toplevel_manager_v1_add_listener(gManager, &kManagerListener, nullptr);
    }
}

void HandleGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {HandleGlobal, HandleGlobalRemove};

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return 2;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, nullptr);
    wl_display_roundtrip(display);
    if (gManager == nullptr) {
        return 1;
    }
    // The bind went out during the first roundtrip, so the toplevels' events arrive before this
    // one completes.
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return gDescribed > 0 ? 0 : 1;
}
