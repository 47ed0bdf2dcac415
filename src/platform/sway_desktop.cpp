// The sway desktop: the window functions of window_api.h for the windows
// that sway describes over its own IPC socket (SWAYSOCK), in the order of
// its focus history, which no Wayland protocol tells a client.
//
// sway is served by its IPC alone. Its tree names every window, native and
// Xwayland, by a container id that sway never reuses while it runs, with its
// title and focus history; `[con_id=N] focus` activates exactly that
// window, wherever it is. The Wayland toplevel list would add nothing: its
// handles carry no container id, so joining the two by title would go wrong
// as soon as titles repeat. A handle is a window's place in the order read,
// plus one.
//
// Per search: one write (the subscription to window events and get_tree),
// the two replies, and one command to activate. The subscription lets the
// walk hear of windows that close, or change title, while it runs.
//
// The socket is used only when it belongs to the compositor of
// WAYLAND_DISPLAY (the same process is at the other end of both), so that a
// SWAYSOCK left over from another session, or a compositor nested in sway,
// is never asked.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop_layer.h"
#include "ipc_socket.h"
#include "sway_tree.h"

namespace {

// The message types of sway's IPC that this layer sends, and the event it
// subscribes to. An event's type has the high bit set.
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kEventBit = 0x80000000u;
constexpr std::uint32_t kWindowEvent = kEventBit | 3;

// Every message starts with the magic string, then the payload's length
// and the type, both in the host's byte order.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;

// A reply larger than this is taken as a broken peer: the tree of 1,000
// windows is about 1.6 MB.
constexpr std::uint32_t kMaxPayload = 1u << 30;

// How long sway may keep the layer waiting in all: for the reply to the
// subscription, the tree and the reply to the focus command together,
// whatever it sends meanwhile. The longest wait of the sway route.
constexpr int kExchangeTimeoutMs = 5000;

// As in the wlroots desktop: how many windows the walk hands out between
// two looks at the events that arrived meanwhile.
constexpr std::size_t kWindowsBetweenReads = 16;

struct Window {
    SwayWindow window;
    bool closed = false;
};

int gSocket = -1;
// When the exchange with sway must be over, from the moment of connecting.
IpcDeadline gDeadline = {0};
// Bytes received and not yet taken as messages.
std::string gReceived;
std::vector<Window> gWindows;
// The ids of windows that closed since the subscription, for a tree that
// arrives after their close events.
std::vector<std::int64_t> gClosedIds;

HWND HandleOf(std::size_t index) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(index + 1));
}

Window* WindowOf(HWND handle) {
    std::uintptr_t number = reinterpret_cast<std::uintptr_t>(handle);
    if (number == 0 || number > gWindows.size()) {
        return nullptr;
    }
    return &gWindows[number - 1];
}

void Disconnect() {
    if (gSocket >= 0) {
        close(gSocket);
        gSocket = -1;
    }
    gReceived.clear();
    gWindows.clear();
    gClosedIds.clear();
}

// A message of `type` with `payload`, as it goes over the socket.
std::string FrameMessage(std::uint32_t type, const std::string& payload) {
    std::string message(kMagic, sizeof kMagic);
    std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    return message;
}

bool WriteAll(const std::string& bytes) {
    return WriteAllBefore(gSocket, bytes.data(), bytes.size(), gDeadline);
}

// Receives what sway has sent, waiting for the first bytes no later than
// `deadline`. False when the connection is gone or sway sent nothing in
// time.
bool Receive(IpcDeadline deadline) {
    return ReceiveBefore(gSocket, gReceived, gReceived.size() + kHeaderSize + kMaxPayload,
                         deadline) == IpcReceived;
}

// Takes the first whole message out of what was received: its type and
// payload. False when none is whole yet, or `broken` when what came is no
// message.
bool TakeMessage(std::uint32_t& type, std::string& payload, bool& broken) {
    broken = false;
    if (gReceived.size() < kHeaderSize) {
        return false;
    }
    std::uint32_t header[2];
    std::memcpy(header, gReceived.data() + sizeof kMagic, sizeof header);
    if (std::memcmp(gReceived.data(), kMagic, sizeof kMagic) != 0 || header[0] > kMaxPayload) {
        broken = true;
        return false;
    }
    if (gReceived.size() - kHeaderSize < header[0]) {
        return false;
    }
    type = header[1];
    payload.assign(gReceived, kHeaderSize, header[0]);
    gReceived.erase(0, kHeaderSize + header[0]);
    return true;
}

// Applies a window event to the windows read: a closed one is passed over
// from now on, a retitled one is compared by its new title.
void ApplyWindowEvent(const std::string& payload) {
    SwayWindowEvent event;
    if (!ReadSwayWindowEvent(payload.data(), payload.size(), event)) {
        return;
    }
    bool closed = event.change == "close";
    if (closed) {
        gClosedIds.push_back(event.window.id);
    }
    for (Window& window : gWindows) {
        if (window.window.id != event.window.id) {
            continue;
        }
        if (closed) {
            window.closed = true;
        } else if (event.change == "title") {
            window.window.name = std::move(event.window.name);
        }
    }
}

// Takes the events that have arrived, up to the reply of `wanted` type
// when it is among them (into `reply`, `replied` set); what came after it
// stays for the next wait. False when what arrived is no message.
bool TakeArrived(std::uint32_t wanted, std::string* reply, bool& replied) {
    std::uint32_t type = 0;
    std::string payload;
    bool broken = false;
    while (!replied && TakeMessage(type, payload, broken)) {
        if (type == kWindowEvent) {
            ApplyWindowEvent(payload);
        } else if (type == wanted && reply != nullptr) {
            reply->swap(payload);
            replied = true;
        }
    }
    return !broken;
}

// Waits for the reply of `wanted` type, applying the events that come
// before it.
bool AwaitReply(std::uint32_t wanted, std::string& reply) {
    bool replied = false;
    while (true) {
        if (!TakeArrived(wanted, &reply, replied)) {
            return false;
        }
        if (replied) {
            return true;
        }
        if (!Receive(gDeadline)) {
            return false;
        }
    }
}

// How many reads one look at the arrived events takes at most, so that a
// flood of events cannot hold up the walk.
constexpr int kReadsPerLook = 64;

// Takes the events that have arrived by now, without waiting. False once
// what arrived is no message.
bool ReadArrivedEvents() {
    bool replied = false;
    for (int reads = 0; reads < kReadsPerLook && Receive(ComputeDeadline(0)); ++reads) {
    }
    return TakeArrived(kEventBit, nullptr, replied);
}

// Reads the windows: subscribes to window events and asks for the tree in
// one write, then reads both replies. Says why in `message` when it cannot.
bool ReadWindows(std::string& message) {
    std::string reply;
    if (!WriteAll(FrameMessage(kSubscribe, "[\"window\"]") + FrameMessage(kGetTree, "")) ||
        !AwaitReply(kSubscribe, reply) || !ReadSwaySuccess(reply.data(), reply.size()) ||
        !AwaitReply(kGetTree, reply)) {
        message = "sway did not answer over its IPC socket (SWAYSOCK)";
        return false;
    }
    std::vector<SwayWindow> windows;
    if (!ReadSwayTree(reply.data(), reply.size(), windows)) {
        message = "sway's IPC socket (SWAYSOCK) sent a tree that cannot be read";
        return false;
    }
    gWindows.reserve(windows.size());
    for (SwayWindow& window : windows) {
        Window entry;
        entry.window = std::move(window);
        for (std::int64_t id : gClosedIds) {
            entry.closed = entry.closed || id == entry.window.id;
        }
        gWindows.push_back(std::move(entry));
    }
    return true;
}

BOOL SwayEnumWindows(WNDENUMPROC callback, LPARAM context) {
    for (std::size_t index = 0; index < gWindows.size(); ++index) {
        // A window that closed since the tree arrived is passed over; a
        // connection that broke leaves the windows as they were.
        if (index % kWindowsBetweenReads == 0) {
            ReadArrivedEvents();
        }
        if (gWindows[index].closed) {
            continue;
        }
        if (callback(HandleOf(index), context) == 0) {
            break;
        }
    }
    return 1;
}

BOOL SwayIsWindow(HWND handle) {
    const Window* window = WindowOf(handle);
    return window != nullptr && !window->closed ? 1 : 0;
}

int SwayGetWindowTextLengthA(HWND handle) {
    const Window* window = WindowOf(handle);
    return window != nullptr && !window->closed ? CaptionLength(window->window.name) : 0;
}

int SwayGetWindowTextA(HWND handle, char* buffer, int size) {
    const Window* window = WindowOf(handle);
    if (window == nullptr || window->closed) {
        return CopyCaption(std::string(), buffer, size);
    }
    return CopyCaption(window->window.name, buffer, size);
}

// Asks sway to focus the window, which shows its workspace, or shows it from
// the scratchpad. FALSE when it closed first, sway then finding no such
// container.
BOOL SwaySetForegroundWindow(HWND handle) {
    const Window* window = WindowOf(handle);
    if (window == nullptr || !ReadArrivedEvents() || window->closed) {
        return 0;
    }
    std::string command = "[con_id=" + std::to_string(window->window.id) + "] focus";
    std::string reply;
    if (!WriteAll(FrameMessage(kRunCommand, command)) || !AwaitReply(kRunCommand, reply)) {
        return 0;
    }
    return ReadSwaySuccess(reply.data(), reply.size()) ? 1 : 0;
}

}  // namespace

DesktopProbe ConnectSwayDesktop(DesktopLayer& layer, std::string& message) {
    if (gSocket < 0) {
        const char* path = std::getenv("SWAYSOCK");
        if (path == nullptr || path[0] == '\0') {
            return DesktopAbsent;
        }
        gDeadline = ComputeDeadline(kExchangeTimeoutMs);
        gSocket = ConnectUnixSocket(path);
        if (gSocket < 0) {
            message = std::string("cannot connect to sway's IPC socket \"") + path +
                      "\" (SWAYSOCK): " + std::strerror(errno);
            return DesktopAbsent;
        }
        pid_t sway = FindPeerProcess(gSocket);
        if (sway == 0 || sway != FindWaylandCompositor()) {
            message = std::string("sway's IPC socket \"") + path +
                      "\" (SWAYSOCK) is not that of the compositor of WAYLAND_DISPLAY";
            Disconnect();
            return DesktopAbsent;
        }
        if (!ReadWindows(message)) {
            Disconnect();
            return DesktopAbsent;
        }
        std::atexit(Disconnect);
    }
    layer.EnumWindows = SwayEnumWindows;
    layer.IsWindow = SwayIsWindow;
    layer.GetWindowTextLengthA = SwayGetWindowTextLengthA;
    layer.GetWindowTextA = SwayGetWindowTextA;
    layer.SetForegroundWindow = SwaySetForegroundWindow;
    return DesktopConnected;
}
