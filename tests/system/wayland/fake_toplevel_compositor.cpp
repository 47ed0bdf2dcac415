// A compositor of the smallest kind for the tests of the wlroots and
// Hyprland desktops: no surfaces, no outputs, only a toplevel manager that
// lists the toplevels given on the command line, and a seat unless told
// otherwise; with --hyprland, also Hyprland's IPC socket. It stages what a
// real compositor does only by chance: toplevels closed or half described,
// a lost connection, another version of the manager, a compositor that
// stops answering, and IPC replies cut off, trickled, stalled, endless or
// malformed.
//
//   fake_toplevel_compositor SOCKET [--no-seat] [--manager-version N]
//                            [--stall globals|list|activate]
//                            [--hyprland SIGNATURE [--client RANK:TITLE]... [--many N]
//                             [--clients-text TEXT] [--reply MODE] [--dispatch FORM]]
//                            TOPLEVEL...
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
// activate request. To the line "sync" on standard input it answers "ok",
// after every line it printed before. Runs until it is killed.
//
// With --hyprland it also listens on XDG_RUNTIME_DIR/hypr/SIGNATURE/
// .socket.sock, one request per connection as Hyprland does, and prints
// "request TEXT" for each. `j/clients` is answered with the windows of the
// --client options in Hyprland's form (the Nth has the address 0x55d0000N
// in hex, focusHistoryID RANK), then N windows titled "Many K" from --many
// (K from 1, the last one focused, addresses 0x77000000 + K), or with TEXT
// as it is. MODE says how that reply goes:
//   whole    all at once, then the connection is closed (the default)
//   trickle  in pieces of five bytes, each sent once the client has read
//            the one before
//   cut      its first half, then the connection is closed
//   stall    its first half, then nothing, the connection kept open
//   silent   nothing, the connection kept open
//   endless  a list that never ends, as fast as it is taken
// A dispatch is answered as FORM has it:
//   lua      Hyprland 0.57: "ok" to `hl.dsp.focus({ window = "address:0x..." })`,
//            a Lua error to anything else (the default)
//   legacy   older Hyprland: "ok" to `focuswindow address:0x...`,
//            "Invalid dispatcher" to anything else
//   refuse   an error to every dispatch
//   silent   nothing, the connection kept open
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "await.h"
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

std::mutex gSaying;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gSaying);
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

// What the fake Hyprland answers.
std::string gClientsReply;
std::string gReplyMode = "whole";
std::string gDispatchForm = "lua";

// A window of the j/clients reply, with the members Hyprland 0.57 sends.
std::string ClientJson(const std::string& address, const std::string& title, long rank) {
    std::string escaped;
    for (char byte : title) {
        if (byte == '"' || byte == '\\') {
            escaped += '\\';
        }
        escaped += byte;
    }
    return "{\n    \"address\": \"" + address +
           "\",\n    \"mapped\": true,\n    \"hidden\": false,\n    \"at\": [10, 40],\n"
           "    \"size\": [1004, 718],\n    \"workspace\": {\n        \"id\": 1,\n"
           "        \"name\": \"1\"\n    },\n    \"floating\": false,\n    \"pseudo\": false,\n"
           "    \"monitor\": 0,\n    \"class\": \"host\",\n    \"title\": \"" +
           escaped +
           "\",\n    \"initialClass\": \"host\",\n    \"initialTitle\": \"host\",\n"
           "    \"pid\": 941,\n    \"xwayland\": false,\n    \"pinned\": false,\n"
           "    \"fullscreen\": 0,\n    \"fullscreenClient\": 0,\n    \"grouped\": [],\n"
           "    \"tags\": [],\n    \"swallowing\": \"0x0\",\n    \"focusHistoryID\": " +
           std::to_string(rank) + ",\n    \"inhibitingIdle\": false\n}";
}

std::string Hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

bool SendAll(int connection, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// Keeps the connection open, saying nothing, until the process ends.
void HoldOpen() {
    while (true) {
        pause();
    }
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

void AnswerClients(int connection) {
    const std::string& reply = gClientsReply;
    if (gReplyMode == "silent") {
        HoldOpen();
    } else if (gReplyMode == "trickle") {
        for (std::size_t done = 0; done < reply.size(); done += 5) {
            // Whether the client has read all that was sent: the socket holds
            // none of it.
            auto taken = [connection] {
                int unread = 0;
                return ioctl(connection, SIOCOUTQ, &unread) == 0 && unread == 0;
            };
            if (!SendAll(connection, reply.substr(done, 5)) || !PollUntil(taken)) {
                return;
            }
        }
    } else if (gReplyMode == "cut" || gReplyMode == "stall") {
        SendAll(connection, reply.substr(0, reply.size() / 2));
        if (gReplyMode == "stall") {
            HoldOpen();
        }
    } else if (gReplyMode == "endless") {
        std::string more;
        for (int index = 0; index < 100; ++index) {
            more += ClientJson("0x1", "Endless", 0) + ",";
        }
        if (SendAll(connection, "[")) {
            while (SendAll(connection, more)) {
            }
        }
    } else {
        SendAll(connection, reply);
    }
}

std::string DispatchReply(const std::string& dispatch) {
    if (gDispatchForm == "silent") {
        HoldOpen();
    }
    bool lua = StartsWith(dispatch, "hl.dsp.focus({ window = \"address:0x") &&
               dispatch.size() > 4 && dispatch.compare(dispatch.size() - 4, 4, "\" })") == 0;
    bool legacy = StartsWith(dispatch, "focuswindow address:0x");
    if (gDispatchForm == "lua") {
        // 0.57 takes the text as the argument of hl.dispatch(), and says so.
        return lua ? "ok"
                   : "[string \"return hl.dispatch(" + dispatch +
                         ")\"]:1: ')' expected near 'address' Note: dispatch in lua is a "
                         "shorthand for hl.dispatch(...), your syntax might need to be updated.";
    }
    if (gDispatchForm == "legacy") {
        return legacy ? "ok" : "Invalid dispatcher";
    }
    return "No such window found";
}

void ServeConnection(int connection) {
    // Hyprland takes a request in one read.
    char buffer[8192];
    ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got > 0) {
        std::string request(buffer, static_cast<std::size_t>(got));
        Say("request " + request);
        if (request == "j/clients") {
            AnswerClients(connection);
        } else if (StartsWith(request, "dispatch ")) {
            SendAll(connection, DispatchReply(request.substr(9)));
        } else {
            SendAll(connection, "unknown request");
        }
    }
    close(connection);
}

// Listens on Hyprland's socket for `signature`, each connection served on
// a thread of its own. False when the socket cannot be made.
bool ServeHyprland(const std::string& signature) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) {
        return false;
    }
    std::string directory = std::string(runtime) + "/hypr";
    mkdir(directory.c_str(), 0700);
    directory += "/" + signature;
    mkdir(directory.c_str(), 0700);
    std::string path = directory + "/.socket.sock";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        return false;
    }
    std::thread([listener] {
        while (true) {
            int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                std::thread(ServeConnection, connection).detach();
            }
        }
    }).detach();
    return true;
}

// Standard input, while it is open.
wl_event_source* gInput = nullptr;
std::string gInputLine;

int HandleInput(int fd, uint32_t /*mask*/, void* /*data*/) {
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
        wl_event_source_remove(gInput);
        gInput = nullptr;
        return 0;
    }
    gInputLine.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = gInputLine.find('\n')) != std::string::npos) {
        if (gInputLine.compare(0, end, "sync") == 0) {
            Say("ok");
        }
        gInputLine.erase(0, end + 1);
    }
    return 0;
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
    std::string signature;
    std::vector<std::string> clients;
    bool clientsText = false;
    for (int index = 2; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "--no-seat") {
            seat = false;
        } else if (argument == "--manager-version" && index + 1 < argc) {
            managerVersion = std::atoi(argv[++index]);
        } else if (argument == "--stall" && index + 1 < argc) {
            gStall = argv[++index];
        } else if (argument == "--hyprland" && index + 1 < argc) {
            signature = argv[++index];
        } else if (argument == "--client" && index + 1 < argc) {
            std::string client = argv[++index];
            std::size_t colon = client.find(':');
            clients.push_back(ClientJson(Hex(0x55d00000 + clients.size() + 1),
                                         client.substr(colon + 1),
                                         std::atol(client.substr(0, colon).c_str())));
        } else if (argument == "--many" && index + 1 < argc) {
            long many = std::atol(argv[++index]);
            for (long count = 1; count <= many; ++count) {
                clients.push_back(ClientJson(Hex(0x77000000 + static_cast<unsigned long>(count)),
                                             "Many " + std::to_string(count), many - count));
            }
        } else if (argument == "--clients-text" && index + 1 < argc) {
            gClientsReply = argv[++index];
            clientsText = true;
        } else if (argument == "--reply" && index + 1 < argc) {
            gReplyMode = argv[++index];
        } else if (argument == "--dispatch" && index + 1 < argc) {
            gDispatchForm = argv[++index];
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
    if (!clientsText) {
        gClientsReply = "[";
        for (std::size_t index = 0; index < clients.size(); ++index) {
            gClientsReply += (index == 0 ? "" : ",") + clients[index];
        }
        gClientsReply += "]";
    }
    if (!signature.empty() && !ServeHyprland(signature)) {
        std::fprintf(stderr, "fake_toplevel_compositor: cannot listen as Hyprland %s\n",
                     signature.c_str());
        return 1;
    }
    gInput = wl_event_loop_add_fd(wl_display_get_event_loop(gDisplay), STDIN_FILENO,
                                  WL_EVENT_READABLE, HandleInput, nullptr);
    Say("ready");
    wl_display_run(gDisplay);
    wl_display_destroy(gDisplay);
    return 0;
}
