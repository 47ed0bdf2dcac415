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
// the two replies, and one command to activate, all within one deadline
// from the moment of connecting, whatever sway sends meanwhile. The
// subscription lets the walk hear of windows that close, or change title,
// while it runs.
//
// The socket is used only when it belongs to the compositor of
// WAYLAND_DISPLAY (the same process is at the other end of both), so that a
// SWAYSOCK left over from another session, or a compositor nested in sway,
// is never asked.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "desktop_layer.h"
#include "ipc_socket.h"
#include "sway_tree.h"
#include "window_table.h"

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

// The largest message taken. sway's tree of 1,000 windows is about 1.6 MB,
// so this holds some 40,000, far more than sway lays out (tiling slows with
// the square of the count past 1,000). A message announced as longer is
// taken as a broken peer before any of it is read.
constexpr std::uint32_t kMaxPayload = 64u << 20;
// What the buffer may hold: one whole message, and one read beyond it.
constexpr std::size_t kMaxReceived = kHeaderSize + kMaxPayload + kIpcReadSize;

// How long sway may keep the layer waiting in all, from connecting to the
// reply to the focus command: the subscription's reply and the tree come
// within it too, whatever else sway sends. The longest wait of the sway
// route.
constexpr int kAnswerTimeoutMs = 5000;

// How many reads one look at the arrived events takes at most, so that a
// flood of events cannot hold up the walk.
constexpr int kReadsPerLook = 64;

int gSocket = -1;
// When the exchange with sway must be over.
Deadline gDeadline = {0};
// Bytes received; those before gTaken were taken as messages.
std::string gReceived;
std::size_t gTaken = 0;
// The events taken so far, for the line that tells what came instead of a
// reply.
std::size_t gEvents = 0;
// The container id of each window of the table, at its place.
std::vector<std::int64_t> gContainerIds;
// Each container id of the tree with its place in the table, sorted by id,
// so that an event finds its window in a few steps however many there are.
// Not a hash map: its load factor's ceil and floor are calls into libm on
// 32-bit ARM, whose floating point has no instruction for them, and the
// binary would need libm at start.
std::vector<std::pair<std::int64_t, std::size_t>> gWindowIndex;
// Set once sway sent something during the walk that is not what its IPC
// sends: the walk hands out no more windows and none is activated.
bool gBroken = false;

// A message taken from what was received. Its payload lies in gReceived
// and stays valid until the next read.
struct Message {
    std::uint32_t type;
    const char* payload;
    std::size_t size;
};

void Disconnect() {
    if (gSocket >= 0) {
        close(gSocket);
        gSocket = -1;
    }
    std::string().swap(gReceived);
    gTaken = 0;
    gEvents = 0;
    WindowTable::Windows.clear();
    gContainerIds.clear();
    gWindowIndex.clear();
    gBroken = false;
}

// The start of every line about what sway sent.
std::string SocketSent(const std::string& what) {
    return "sway's IPC socket (SWAYSOCK) " + what;
}

// A message of `type` with `payload`, as it goes over the socket.
std::string FrameMessage(std::uint32_t type, const std::string& payload) {
    std::string message(kMagic, sizeof kMagic);
    std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    return message;
}

// Writes `bytes` to sway before the deadline; false, with the line in
// `problem`, when it cannot.
bool WriteMessages(const std::string& bytes, std::string& problem) {
    if (WriteAllBefore(gSocket, bytes.data(), bytes.size(), gDeadline)) {
        return true;
    }
    problem = std::string("cannot write to sway's IPC socket (SWAYSOCK): ") + std::strerror(errno);
    return false;
}

// What TakeMessage found.
enum Framing { MessageTaken, MessageIncomplete, MessageBroken };

// Takes the first whole message out of what was received. Incomplete
// until the whole of it is there; broken, with the line in `problem`, when
// what came is no message or announces one longer than kMaxPayload.
Framing TakeMessage(Message& message, std::string& problem) {
    std::size_t available = gReceived.size() - gTaken;
    if (available < kHeaderSize) {
        return MessageIncomplete;
    }
    const char* start = gReceived.data() + gTaken;
    std::uint32_t header[2];
    std::memcpy(header, start + sizeof kMagic, sizeof header);
    if (std::memcmp(start, kMagic, sizeof kMagic) != 0) {
        problem =
            SocketSent("sent bytes that are no IPC message (they do not start with \"i3-ipc\")");
        return MessageBroken;
    }
    if (header[0] > kMaxPayload) {
        problem = SocketSent("announced a message of " + std::to_string(header[0]) +
                             " bytes, more than the " + std::to_string(kMaxPayload >> 20) +
                             " MiB a tree of any sway needs");
        return MessageBroken;
    }
    if (available - kHeaderSize < header[0]) {
        return MessageIncomplete;
    }
    message = {header[1], start + kHeaderSize, header[0]};
    gTaken += kHeaderSize + header[0];
    return MessageTaken;
}

// Receives more of what sway sends: with `wait`, waiting for it no later
// than the deadline, otherwise only what has arrived. What was taken is
// dropped first, so that the buffer holds at most the message being
// received and one read, and room for the whole of that message is made at
// once rather than by doubling.
IpcReceipt ReceiveMore(bool wait) {
    gReceived.erase(0, gTaken);
    gTaken = 0;
    if (gReceived.size() >= kHeaderSize) {
        std::uint32_t length;
        std::memcpy(&length, gReceived.data() + sizeof kMagic, sizeof length);
        if (length <= kMaxPayload) {
            gReceived.reserve(kHeaderSize + length + kIpcReadSize);
        }
    }
    return wait ? ReceiveBefore(gSocket, gReceived, kMaxReceived, gDeadline)
                : ReceiveArrived(gSocket, gReceived, kMaxReceived);
}

// Applies a window event to the windows read: a closed one is passed over
// from now on, a retitled one is compared by its new title. False, with
// the line in `problem`, when it is no window event. Events before the
// tree change nothing: sway writes its replies and events in the order
// they happen, so the tree it sent after them shows what they told.
bool ApplyEvent(const Message& message, std::string& problem) {
    ++gEvents;
    if (message.type != kWindowEvent) {
        // Only window events were asked for; others tell nothing here.
        return true;
    }
    SwayWindowEvent event;
    if (!ReadSwayWindowEvent(message.payload, message.size, event)) {
        problem = SocketSent("sent a window event that cannot be read");
        return false;
    }
    auto found = std::lower_bound(gWindowIndex.begin(), gWindowIndex.end(),
                                  std::make_pair(event.window.id, std::size_t{0}));
    if (found == gWindowIndex.end() || found->first != event.window.id) {
        return true;
    }
    ListedWindow& window = WindowTable::Windows[found->second];
    if (event.change == "close") {
        window.present = false;
    } else if (event.change == "title") {
        window.caption = std::move(event.window.name);
    }
    return true;
}

// Waits, no later than the deadline, for the reply of `wanted` type to
// `request`, applying the events that come before it. The reply in
// `reply`; false, with the line in `problem`, when none came in time or
// what came is not what sway sends.
bool AwaitReply(std::uint32_t wanted, const char* request, Message& reply, std::string& problem) {
    while (true) {
        Message message = {};
        Framing framing = TakeMessage(message, problem);
        if (framing == MessageBroken) {
            return false;
        }
        if (framing == MessageTaken) {
            if ((message.type & kEventBit) != 0) {
                if (!ApplyEvent(message, problem)) {
                    return false;
                }
                continue;
            }
            if (message.type != wanted) {
                problem =
                    SocketSent("answered " + std::string(request) + " with a reply of type " +
                               std::to_string(message.type) + ", not " + std::to_string(wanted));
                return false;
            }
            reply = message;
            return true;
        }
        IpcReceipt receipt = ReceiveMore(true);
        if (receipt == IpcReceived) {
            continue;
        }
        std::string seen = std::to_string(gEvents) + " events and " +
                           std::to_string(gReceived.size() - gTaken) +
                           " bytes of an unfinished message came";
        if (receipt == IpcTimedOut) {
            problem = SocketSent("sent no reply to " + std::string(request) + " " +
                                 DescribeWithin(kAnswerTimeoutMs) + " (" + seen + ")");
        } else if (receipt == IpcClosed) {
            problem = SocketSent("closed before its reply to " + std::string(request) + " (" +
                                 seen + ")");
        } else if (receipt == IpcFailed) {
            problem = SocketSent("failed before its reply to " + std::string(request) + ": " +
                                 std::strerror(errno));
        } else {
            problem = SocketSent("sent more than a message holds before its reply to " +
                                 std::string(request));
        }
        return false;
    }
}

// Takes the events that have arrived by now, without waiting, at most
// kReadsPerLook reads of them, and none once the deadline has passed:
// then the windows stay as last heard. False once sway sent something
// that is not an event: the walk ends there, with that line on standard
// error, and no window is activated.
bool ReadArrivedEvents() {
    if (gBroken) {
        return false;
    }
    std::string problem;
    int reads = 0;
    bool more = true;
    while (true) {
        Message message = {};
        Framing framing = TakeMessage(message, problem);
        if (framing == MessageTaken && (message.type & kEventBit) == 0) {
            problem = SocketSent("sent a reply of type " + std::to_string(message.type) +
                                 " when none was due");
            framing = MessageBroken;
        }
        if (framing == MessageBroken ||
            (framing == MessageTaken && !ApplyEvent(message, problem))) {
            gBroken = true;
            std::fprintf(stderr, "Quellmar: %s\n", problem.c_str());
            break;
        }
        if (framing == MessageTaken) {
            continue;
        }
        if (!more || reads == kReadsPerLook || CountMillisecondsLeft(gDeadline) == 0) {
            break;
        }
        // A connection that broke leaves the windows as they were.
        more = ReceiveMore(false) == IpcReceived;
        ++reads;
    }
    return !gBroken;
}

// Reads the windows: subscribes to window events and asks for the tree in
// one write, then reads both replies. Says why in `message` when it cannot.
bool ReadWindows(std::string& message) {
    Message reply = {};
    if (!WriteMessages(FrameMessage(kSubscribe, "[\"window\"]") + FrameMessage(kGetTree, ""),
                       message) ||
        !AwaitReply(kSubscribe, "the subscription to window events", reply, message)) {
        return false;
    }
    if (!ReadSwaySuccess(reply.payload, reply.size)) {
        message = SocketSent("refused the subscription to window events");
        return false;
    }
    if (!AwaitReply(kGetTree, "get_tree", reply, message)) {
        return false;
    }
    std::vector<SwayWindow> windows;
    if (!ReadSwayTree(reply.payload, reply.size, windows)) {
        message = SocketSent("sent a tree that cannot be read");
        return false;
    }
    WindowTable::Windows.reserve(windows.size());
    gContainerIds.reserve(windows.size());
    gWindowIndex.reserve(windows.size());
    for (SwayWindow& window : windows) {
        gWindowIndex.emplace_back(window.id, gContainerIds.size());
        WindowTable::Windows.push_back({std::move(window.name), true});
        gContainerIds.push_back(window.id);
    }
    std::sort(gWindowIndex.begin(), gWindowIndex.end());
    // sway never gives one id to two containers; a tree that does could
    // have the focus command reach another window than the one matched.
    auto twice = std::adjacent_find(
        gWindowIndex.begin(), gWindowIndex.end(),
        [](const auto& one, const auto& next) { return one.first == next.first; });
    if (twice != gWindowIndex.end()) {
        message = SocketSent("sent a tree that names container " + std::to_string(twice->first) +
                             " twice");
        WindowTable::Windows.clear();
        gContainerIds.clear();
        gWindowIndex.clear();
        return false;
    }
    return true;
}

// A window that closed since the tree arrived is passed over.
BOOL SwayEnumWindows(WNDENUMPROC callback, LPARAM context) {
    WalkListedWindows(callback, context, nullptr, ReadArrivedEvents);
    return 1;
}

// Asks sway to focus the window, which shows its workspace, or shows it from
// the scratchpad, and waits for the reply within what is left of the
// deadline. Declined when it closed first, sway then finding no such
// container, when sway declines, or when no reply comes in time.
ActivationResult SwayActivateWindow(HWND handle) {
    std::size_t place = 0;
    if (!FindListedWindow(handle, place) || !ReadArrivedEvents() ||
        !WindowTable::Windows[place].present) {
        return ActivationDeclined;
    }
    std::string command = "[con_id=" + std::to_string(gContainerIds[place]) + "] focus";
    std::string problem;
    Message reply = {};
    if (!WriteMessages(FrameMessage(kRunCommand, command), problem) ||
        !AwaitReply(kRunCommand, "the focus command", reply, problem)) {
        return ActivationDeclined;
    }
    return ReadSwaySuccess(reply.payload, reply.size) ? ActivationRequested : ActivationDeclined;
}

}  // namespace

DesktopProbe ConnectSwayDesktop(DesktopLayer& layer, std::string& message) {
    if (gSocket < 0) {
        const char* path = std::getenv("SWAYSOCK");
        if (path == nullptr || path[0] == '\0') {
            return DesktopAbsent;
        }
        gDeadline = ComputeDeadline(kAnswerTimeoutMs);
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
    layer = MakeListedLayer(SwayEnumWindows, SwayActivateWindow);
    return DesktopConnected;
}
