// The Hyprland desktop: the window functions of window_api.h for the
// windows that Hyprland lists over its own IPC socket, in the order in which
// they were last focused, which no Wayland protocol tells a client
// (Hyprland announces its toplevels oldest first, and focus never reorders
// them).
//
// Hyprland takes one request per connection: the request's text is written,
// and the reply is what comes until Hyprland closes the connection. Per
// search: `j/clients`, the windows with their focus ranks, and one dispatch
// to activate, naming the window by its address, which Hyprland gives no
// other window while it lives. A handle is a window's place in the order
// read, plus one.
//
// The socket is used only when it belongs to the compositor of
// WAYLAND_DISPLAY (the same process is at the other end of both), so that a
// HYPRLAND_INSTANCE_SIGNATURE left over from another session, or a
// compositor nested in Hyprland, is never asked; the wlroots layer, which
// Hyprland serves too, then lists the windows in its announced order.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "desktop_layer.h"
#include "hyprland_clients.h"
#include "ipc_socket.h"
#include "window_table.h"

namespace {

// How long Hyprland may keep the layer waiting in all, from the first
// connection: for the window list and the replies to the activation
// together, as with sway's IPC. The longest wait of the Hyprland route.
constexpr int kAnswerTimeoutMs = 5000;

// A reply larger than this is taken as a broken peer: the window list of
// 100 windows is about 90 kB.
constexpr std::size_t kMaxReply = 64u << 20;

// The socket, and the process found serving both it and WAYLAND_DISPLAY.
std::string gSocketPath;
pid_t gHyprland = 0;
Deadline gDeadline = {0};
// The address of each window of the table, at its place.
std::vector<std::string> gAddresses;

// What became of an exchange.
enum Exchange {
    ExchangeAnswered,
    // The socket could not be reached (errno set).
    ExchangeUnreachable,
    // Another process than the compositor of WAYLAND_DISPLAY listens there.
    ExchangeStranger,
    // Hyprland did not answer in time, or broke the connection first.
    ExchangeSilent,
    // Hyprland sent more than kMaxReply.
    ExchangeTooLong,
};

// Sends `request` to Hyprland on a connection of its own and reads the
// reply until Hyprland closes the connection, all before gDeadline. The
// first exchange finds the compositor of WAYLAND_DISPLAY and remembers it
// when it is the process at the other end; every exchange asks only it.
Exchange Ask(const std::string& request, std::string& reply) {
    reply.clear();
    int socket = ConnectUnixSocket(gSocketPath);
    if (socket < 0) {
        return ExchangeUnreachable;
    }
    pid_t peer = FindPeerProcess(socket);
    if (gHyprland == 0 && peer != 0) {
        gHyprland = FindWaylandCompositor() == peer ? peer : 0;
    }
    if (peer == 0 || peer != gHyprland) {
        close(socket);
        return ExchangeStranger;
    }
    Exchange outcome = ExchangeSilent;
    if (WriteAllBefore(socket, request.data(), request.size(), gDeadline)) {
        while (true) {
            IpcReceipt receipt = ReceiveBefore(socket, reply, kMaxReply, gDeadline);
            if (receipt == IpcReceived) {
                continue;
            }
            outcome = receipt == IpcClosed ? ExchangeAnswered
                      : receipt == IpcFull ? ExchangeTooLong
                                           : ExchangeSilent;
            break;
        }
    }
    close(socket);
    return outcome;
}

// Whether a dispatch's reply says it was done: "ok", as Hyprland answers a
// dispatch it carried out, with or without blanks and line ends after it.
bool IsDone(const std::string& reply) {
    return reply.compare(0, 2, "ok") == 0 &&
           reply.find_first_not_of(" \t\r\n", 2) == std::string::npos;
}

// Asks Hyprland to focus the window, which shows its workspace. First in the
// form of Hyprland 0.57, whose dispatches are Lua calls; a Hyprland that
// refuses that (an older one answers "Invalid dispatcher") is asked in the
// older form, which 0.57 in turn refuses.
ActivationResult HyprlandActivateWindow(HWND handle) {
    std::size_t place = 0;
    if (!FindListedWindow(handle, place)) {
        return ActivationDeclined;
    }
    const std::string& address = gAddresses[place];
    const std::string requests[] = {
        "dispatch hl.dsp.focus({ window = \"address:" + address + "\" })",
        "dispatch focuswindow address:" + address,
    };
    for (const std::string& request : requests) {
        std::string reply;
        if (Ask(request, reply) != ExchangeAnswered) {
            return ActivationDeclined;
        }
        if (IsDone(reply)) {
            return ActivationRequested;
        }
    }
    return ActivationDeclined;
}

// Fills the window table, and gAddresses, with the windows of `clients`.
void ListClients(std::vector<HyprlandClient>& clients) {
    WindowTable::Windows.clear();
    gAddresses.clear();
    WindowTable::Windows.reserve(clients.size());
    gAddresses.reserve(clients.size());
    for (HyprlandClient& client : clients) {
        WindowTable::Windows.push_back({std::move(client.title), true});
        gAddresses.push_back(std::move(client.address));
    }
}

}  // namespace

DesktopProbe ConnectHyprlandDesktop(DesktopLayer& layer, std::string& message) {
    if (gSocketPath.empty()) {
        const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (signature == nullptr || signature[0] == '\0' || runtime == nullptr ||
            runtime[0] == '\0' || std::strchr(signature, '/') != nullptr) {
            return DesktopAbsent;
        }
        gSocketPath = std::string(runtime) + "/hypr/" + signature + "/.socket.sock";
        gDeadline = ComputeDeadline(kAnswerTimeoutMs);
        std::string reply;
        std::vector<HyprlandClient> clients;
        Exchange outcome = Ask("j/clients", reply);
        int error = errno;
        std::string socket = "Hyprland's IPC socket \"" + gSocketPath + "\"";
        if (outcome == ExchangeUnreachable) {
            message = "cannot connect to " + socket +
                      " (HYPRLAND_INSTANCE_SIGNATURE): " + std::strerror(error);
        } else if (outcome == ExchangeStranger) {
            message = socket +
                      " (HYPRLAND_INSTANCE_SIGNATURE) is not that of the compositor of "
                      "WAYLAND_DISPLAY";
        } else if (outcome == ExchangeSilent) {
            message =
                "Hyprland did not answer over its IPC socket " + DescribeWithin(kAnswerTimeoutMs);
        } else if (outcome == ExchangeTooLong) {
            message = "Hyprland's IPC socket sent a window list of more than " +
                      std::to_string(kMaxReply >> 20) + " MiB";
        } else if (!ReadHyprlandClients(reply.data(), reply.size(), clients)) {
            message = "Hyprland's IPC socket sent a window list that cannot be read";
        }
        if (!message.empty()) {
            gSocketPath.clear();
            gHyprland = 0;
            return DesktopAbsent;
        }
        ListClients(clients);
    }
    layer = MakeListedLayer(EnumListedWindows, HyprlandActivateWindow);
    return DesktopConnected;
}
