// A compositor of the smallest kind for the tests of the wlroots desktop:
// no surfaces, no outputs, only a toplevel manager that lists the toplevels
// given on the command line, and a seat unless told otherwise. It stages
// what a real compositor does only by chance: toplevels closed or half
// described, a lost connection, another version of the manager, a
// compositor that stops answering.
//
//   fake_toplevel_compositor SOCKET [--no-seat] [--manager-version N]
//                            [--stall globals|list|activate] TOPLEVEL...
//
// with each TOPLEVEL written FLAGS:TITLE, FLAGS being any of
//   a  activated
//   n  sends no title at all
//   c  closed right after it was listed
//   h  half described: no done; the connection is dropped right after it
//   d  never done: no done, and the connection stays open
//   -  none of these
// --stall stops the compositor for good (it handles nothing more, and
// sends nothing) as a client connects (globals), as it binds the manager
// (list: before any toplevel is sent), or after an activate request
// (activate).
// The socket is made in XDG_RUNTIME_DIR. Prints "ready" once it listens,
// "bound manager VERSION" when a client binds the manager and
// "activate INDEX SEAT" (INDEX from 1, SEAT "seat" or "null") for each
// activate request. Runs until it is killed.
#include <unistd.h>
#include <wayland-server.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wlr-foreign-toplevel-server-protocol.h"

namespace {

struct FakeToplevel {
    std::string title;
    bool activated = false;
    bool untitled = false;
    bool closed = false;
    bool half = false;
    bool undone = false;
};

std::vector<FakeToplevel> gToplevels;
wl_display* gDisplay = nullptr;
// Where the compositor stops (--stall), or "".
std::string gStall;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Stops for good at the stall point `where`, when that is the one chosen.
void StallAt(const char* where) {
    if (gStall == where) {
        Say(std::string("stalled at ") + where);
        for (;;) {
            pause();
        }
    }
}

void StallOnConnect(wl_listener* /*listener*/, void* /*client*/) {
    StallAt("globals");
}

wl_listener gClientCreated = {{nullptr, nullptr}, StallOnConnect};

void Ignore(wl_client* /*client*/, wl_resource* /*resource*/) {}

void Activate(wl_client* /*client*/, wl_resource* resource, wl_resource* seat) {
    auto index = reinterpret_cast<std::uintptr_t>(wl_resource_get_user_data(resource));
    Say("activate " + std::to_string(index) + (seat != nullptr ? " seat" : " null"));
    StallAt("activate");
}

void SetRectangle(wl_client* /*client*/, wl_resource* /*resource*/, wl_resource* /*surface*/,
                  int32_t /*x*/, int32_t /*y*/, int32_t /*width*/, int32_t /*height*/) {}

void Destroy(wl_client* /*client*/, wl_resource* resource) {
    wl_resource_destroy(resource);
}

void SetFullscreen(wl_client* /*client*/, wl_resource* /*resource*/, wl_resource* /*output*/) {}

const struct zwlr_foreign_toplevel_handle_v1_interface kHandleRequests = {
    Ignore, Ignore, Ignore, Ignore, Activate, Ignore, SetRectangle, Destroy, SetFullscreen, Ignore,
};

void Stop(wl_client* /*client*/, wl_resource* resource) {
    zwlr_foreign_toplevel_manager_v1_send_finished(resource);
}

const struct zwlr_foreign_toplevel_manager_v1_interface kManagerRequests = {Stop};

void DropClient(void* data) {
    wl_client* client = static_cast<wl_client*>(data);
    wl_client_flush(client);
    wl_client_destroy(client);
}

void BindManager(wl_client* client, void* /*data*/, uint32_t version, uint32_t id) {
    wl_resource* manager = wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface,
                                              static_cast<int>(version), id);
    wl_resource_set_implementation(manager, &kManagerRequests, nullptr, nullptr);
    Say("bound manager " + std::to_string(version));
    StallAt("list");
    for (std::size_t index = 0; index < gToplevels.size(); ++index) {
        const FakeToplevel& toplevel = gToplevels[index];
        wl_resource* handle = wl_resource_create(client, &zwlr_foreign_toplevel_handle_v1_interface,
                                                 static_cast<int>(version), 0);
        wl_resource_set_implementation(handle, &kHandleRequests, reinterpret_cast<void*>(index + 1),
                                       nullptr);
        zwlr_foreign_toplevel_manager_v1_send_toplevel(manager, handle);
        if (!toplevel.untitled) {
            zwlr_foreign_toplevel_handle_v1_send_title(handle, toplevel.title.c_str());
        }
        wl_array states;
        wl_array_init(&states);
        if (toplevel.activated) {
            auto* state = static_cast<uint32_t*>(wl_array_add(&states, sizeof(uint32_t)));
            *state = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        }
        zwlr_foreign_toplevel_handle_v1_send_state(handle, &states);
        wl_array_release(&states);
        if (toplevel.half) {
            wl_event_loop_add_idle(wl_display_get_event_loop(gDisplay), DropClient, client);
            return;
        }
        if (toplevel.undone) {
            continue;
        }
        zwlr_foreign_toplevel_handle_v1_send_done(handle);
        if (toplevel.closed) {
            zwlr_foreign_toplevel_handle_v1_send_closed(handle);
        }
    }
}

void BindSeat(wl_client* client, void* /*data*/, uint32_t version, uint32_t id) {
    // Nothing is ever asked of the seat but to name it in activate.
    wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: fake_toplevel_compositor SOCKET [--no-seat] [--manager-version N] "
                     "[--stall globals|list|activate] FLAGS:TITLE...\n");
        return 2;
    }
    bool seat = true;
    int managerVersion = 3;
    for (int index = 2; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "--no-seat") {
            seat = false;
        } else if (argument == "--manager-version" && index + 1 < argc) {
            managerVersion = std::atoi(argv[++index]);
        } else if (argument == "--stall" && index + 1 < argc) {
            gStall = argv[++index];
        } else {
            std::size_t colon = argument.find(':');
            std::string flags = argument.substr(0, colon);
            FakeToplevel toplevel;
            toplevel.title = colon == std::string::npos ? "" : argument.substr(colon + 1);
            toplevel.activated = flags.find('a') != std::string::npos;
            toplevel.untitled = flags.find('n') != std::string::npos;
            toplevel.closed = flags.find('c') != std::string::npos;
            toplevel.half = flags.find('h') != std::string::npos;
            toplevel.undone = flags.find('d') != std::string::npos;
            gToplevels.push_back(toplevel);
        }
    }
    gDisplay = wl_display_create();
    if (gDisplay == nullptr || wl_display_add_socket(gDisplay, argv[1]) != 0) {
        std::fprintf(stderr, "fake_toplevel_compositor: cannot listen on %s\n", argv[1]);
        return 1;
    }
    // A manager of a later version than ours, for a client's choice of
    // version: the same messages, a higher number.
    static wl_interface manager = zwlr_foreign_toplevel_manager_v1_interface;
    if (managerVersion > manager.version) {
        manager.version = managerVersion;
    }
    wl_display_add_client_created_listener(gDisplay, &gClientCreated);
    wl_global_create(gDisplay, &manager, managerVersion, nullptr, BindManager);
    if (seat) {
        wl_global_create(gDisplay, &wl_seat_interface, 1, nullptr, BindSeat);
    }
    Say("ready");
    wl_display_run(gDisplay);
    wl_display_destroy(gDisplay);
    return 0;
}
