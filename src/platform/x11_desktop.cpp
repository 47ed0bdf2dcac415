// The X11 desktop, on XCB: the window functions of window_api.h for the
// top-level windows of the default screen (under a Wayland compositor, the
// Xwayland windows).
//
// A handle is a window's XID. The top-level windows are the children of the
// root window, topmost first; where a window manager has put a client into a
// frame, the client stands in the frame's place. A caption is _NET_WM_NAME
// (UTF-8) where it is set, otherwise WM_NAME (Latin-1 converted to UTF-8).
//
// A search costs a handful of round trips, not one per window: the order is
// worked out in a few batches, and EnumWindows keeps the caption requests of
// the next windows in flight while the callback looks at the current one.
// XCB reports protocol errors as values, never by ending the process, so a
// window that vanishes mid-search simply has no caption. libxcb is opened
// when the layer is first tried, and called through its table (libxcb.h).
//
// Every wait on the server ends by one deadline, set as the layer connects:
// a server that another client holds with a server grab, or that is
// stopped, answers nothing, and the run ends with its error line instead
// of waiting for it. libxcb's own reply functions wait without end, so
// replies are polled for (AwaitReply); the connection is made on a thread
// of its own (ConnectBefore), which then ends by the deadline a libxcb call
// that waits inside libxcb (ConnectionThread).
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_layer.h"
#include "libxcb.h"

namespace {

// How many windows ahead of the callback EnumWindows asks for captions, in
// batches of half as many. Each batch the server answers costs it and us a
// wake-up, which on a busy machine outweighs answering a few hundred
// requests: the batches are large. The replies waiting to be read stay
// small all the same, as each asks for only the head of a caption.
constexpr std::size_t kCaptionsInFlight = 2048;

// The head of a caption asked for first, in the 32-bit units GetProperty
// counts in (256 bytes): nearly every caption fits. A longer one is asked
// for again, whole.
constexpr std::uint32_t kCaptionHead = 64;

// How many windows ahead of the callback the _NET_WM_NAME replies are read,
// so that a second request (WM_NAME, where _NET_WM_NAME is missing, or a
// long caption whole) is in flight by the time the callback gets there.
// Well short of the half of kCaptionsInFlight after which more captions are
// asked for: reading a reply waits for it, and waiting for the last one
// asked for would leave the server idle until the next requests reach it.
constexpr std::size_t kCaptionsRead = 64;

// A property's whole value, in the 32-bit units GetProperty counts in.
constexpr std::uint32_t kWholeProperty = UINT32_MAX / 4;

// How far the walk between a frame and its client may go; trees of real
// window managers are two or three levels deep.
constexpr int kMaxFrameDepth = 16;

// The source of a _NET_ACTIVE_WINDOW request from a pager or taskbar, which
// window managers grant without focus-stealing checks.
constexpr std::uint32_t kPagerSource = 2;

// The _NET_WM_DESKTOP of a window shown on every desktop.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// The ICCCM state (WM_STATE) of a minimised client.
constexpr std::uint32_t kIconicState = 3;

// How long a minimised client may take to be shown again, with no window
// manager that announces activation, before it is given up on; twm takes a
// few milliseconds.
constexpr std::chrono::milliseconds kDeiconifyWait(50);

// How long the X server has, in all, to answer a run: the connection's
// setup, the window list and the captions, the activation. A server answers
// all of it in milliseconds, even with thousands of windows.
constexpr std::chrono::seconds kAnswerTimeout(5);

// How many requests may be issued between two looks at the room in the
// socket. libxcb queues requests up to 16 KiB and then writes the queue,
// waiting without end until the socket takes all of it; a Unix socket polls
// writable only while three quarters of its send buffer are free, room for
// a whole queue. Fewer requests than fill the queue (the largest of ours
// is 44 bytes) go between two looks, so that libxcb writes at most once in
// between, into room that was there.
constexpr std::size_t kRequestsBetweenRoomChecks = 256;

enum AtomName {
    kNetWmName,
    kUtf8String,
    kWmState,
    kNetClientList,
    kNetSupported,
    kNetActiveWindow,
    kNetCurrentDesktop,
    kNetWmDesktop,
    kAtomCount
};

const char* const kAtomNames[kAtomCount] = {
    "_NET_WM_NAME",         "UTF8_STRING",     "WM_STATE",
    "_NET_CLIENT_LIST",     "_NET_SUPPORTED",  "_NET_ACTIVE_WINDOW",
    "_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP",
};

// The caption properties of one window on their way: _NET_WM_NAME asked
// for, then read, and WM_NAME asked for when that is not UTF-8 text.
struct CaptionRequest {
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_get_property_cookie_t netWmName = {};
    bool netWmNameRead = false;
    bool exists = false;
    // The _NET_WM_NAME reply, when it is the caption.
    xcb_get_property_reply_t* utf8 = nullptr;
    // _NET_WM_NAME asked for again, whole, when it is longer than its head.
    bool wholeAsked = false;
    xcb_get_property_cookie_t whole = {};
    bool wmNameAsked = false;
    xcb_get_property_cookie_t wmName = {};
};

// The caption of the window the callback is looking at: the property reply
// it is copied from, so that it is copied only once, into the caller's
// buffer.
struct Caption {
    xcb_window_t window = XCB_WINDOW_NONE;
    bool exists = false;
    xcb_get_property_reply_t* reply = nullptr;
    bool latin1 = false;
    int length = 0;
};

xcb_connection_t* gConnection = nullptr;
xcb_window_t gRoot = XCB_WINDOW_NONE;
xcb_atom_t gAtoms[kAtomCount] = {};
// A window of our own, never mapped, whose property changes tell the
// server's time; made at the first activation.
xcb_window_t gClockWindow = XCB_WINDOW_NONE;

// Caption requests sent ahead, in enumeration order.
std::deque<CaptionRequest> gInFlight;
// Whether the first of them belongs to the window the callback was handed
// and has not been read yet.
bool gHandedOut = false;
Caption gCaption;

// When the server's time to answer ends (kAnswerTimeout after the layer's
// Connect began), and whether it passed before an answer came: nothing is
// sent or waited for after that.
std::chrono::steady_clock::time_point gDeadline;
bool gLate = false;
bool gLateReported = false;
// What the run is waiting for the server to answer, for the error line.
const char* gAwaited = "";
// Requests issued since the socket was last seen to have room, and whether
// any of them wait in libxcb's queue.
std::size_t gRequestsSinceRoom = 0;
bool gUnflushed = false;
// How many times requests were sent to the server.
std::uint64_t gFlushes = 0;

HWND HandleOf(xcb_window_t window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

xcb_window_t WindowOf(HWND handle) {
    return static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// The thread of a connection, and what it shares with the layer. It makes
// the connection, as xcb_connect waits without end for the server to
// answer the setup: the layer waits for it until the deadline only, and a
// connection given up on is closed by the thread, should the server answer
// later. Then it watches the run's libxcb calls: a call still under way
// kStuckCallGrace after the deadline waits inside libxcb, where no poll of
// the layer's can end it (libxcb reads the rest of a reply that has begun
// to arrive without a bound), and the thread shuts the socket down, which
// ends the call with a broken connection.
struct ConnectionThread {
    std::mutex mutex;
    std::condition_variable changed;
    bool made = false;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
    // Set by the layer: the connection given up on, or being closed.
    bool abandoned = false;
    bool closing = false;
    // Set by the layer: the run's deadline, and the connection's socket
    // once it is in use.
    std::chrono::steady_clock::time_point deadline;
    int socket = -1;
};

// How long after the deadline a libxcb call may go on before the socket is
// shut down under it: well within the second after the deadline by which a
// run ends, well beyond the time any call takes that does not wait.
constexpr std::chrono::milliseconds kStuckCallGrace(250);

std::shared_ptr<ConnectionThread> gThread;
pthread_t gThreadId;
// Whether a libxcb call that may wait is under way, and whether the
// connection's thread shut the socket down under one.
std::atomic<bool> gInsideLibxcb(false);
std::atomic<bool> gCutOff(false);

void* RunConnectionThread(void* argument) {
    std::shared_ptr<ConnectionThread> shared =
        *static_cast<std::shared_ptr<ConnectionThread>*>(argument);
    delete static_cast<std::shared_ptr<ConnectionThread>*>(argument);
    ConnectionThread& thread = *shared;
    int screen = 0;
    xcb_connection_t* connection = libxcb.xcb_connect(nullptr, &screen);
    std::unique_lock<std::mutex> lock(thread.mutex);
    if (thread.abandoned) {
        libxcb.xcb_disconnect(connection);
        return nullptr;
    }
    thread.connection = connection;
    thread.screen = screen;
    thread.made = true;
    thread.changed.notify_all();
    while (!thread.closing) {
        auto cutOff = thread.deadline + kStuckCallGrace;
        if (thread.socket < 0 || std::chrono::steady_clock::now() < cutOff) {
            thread.changed.wait_until(lock, cutOff);
            continue;
        }
        // No call begins after the deadline: one under way began before.
        if (gInsideLibxcb.load()) {
            gCutOff.store(true);
            shutdown(thread.socket, SHUT_RDWR);
            thread.changed.wait(lock, [&] { return thread.closing; });
            break;
        }
        // Until the next run's deadline, or the end.
        thread.changed.wait(
            lock, [&] { return thread.closing || thread.deadline + kStuckCallGrace != cutOff; });
    }
    return nullptr;
}

// Connects to the display named by DISPLAY on the connection's thread,
// waiting no later than the deadline: the connection (with its error when
// it failed), or null when the server did not answer in time (gLate is set
// then).
xcb_connection_t* ConnectBefore(int& screen) {
    auto shared = std::make_shared<ConnectionThread>();
    shared->deadline = gDeadline;
    auto* argument = new std::shared_ptr<ConnectionThread>(shared);
    if (pthread_create(&gThreadId, nullptr, RunConnectionThread, argument) != 0) {
        delete argument;
        // No thread to be had: the connection is made here, unbounded.
        return libxcb.xcb_connect(nullptr, &screen);
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->changed.wait_until(lock, gDeadline, [&] { return shared->made; })) {
        shared->abandoned = true;
        lock.unlock();
        pthread_detach(gThreadId);
        gLate = true;
        return nullptr;
    }
    if (libxcb.xcb_connection_has_error(shared->connection) != 0) {
        shared->closing = true;
        lock.unlock();
        pthread_join(gThreadId, nullptr);
    } else {
        shared->socket = libxcb.xcb_get_file_descriptor(shared->connection);
        gThread = shared;
    }
    screen = shared->screen;
    return shared->connection;
}

// Tells the connection's thread the run's deadline.
void WatchUntil(std::chrono::steady_clock::time_point deadline) {
    if (gThread != nullptr) {
        std::lock_guard<std::mutex> lock(gThread->mutex);
        gThread->deadline = deadline;
        gThread->changed.notify_all();
    }
}

// Ends the connection's thread, before the connection is closed.
void EndConnectionThread() {
    if (gThread != nullptr) {
        {
            std::lock_guard<std::mutex> lock(gThread->mutex);
            gThread->closing = true;
            gThread->changed.notify_all();
        }
        pthread_join(gThreadId, nullptr);
        gThread.reset();
    }
}

void DisconnectDisplay() {
    if (gCaption.reply != nullptr) {
        std::free(gCaption.reply);
        gCaption = Caption();
    }
    EndConnectionThread();
    if (gConnection != nullptr) {
        libxcb.xcb_disconnect(gConnection);
        gConnection = nullptr;
    }
}

// The milliseconds left until the deadline, rounded up; 0 once it has
// passed.
int MillisecondsLeft() {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(gDeadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)) : 0;
}

// The error line of a server that missed the deadline.
std::string LateLine() {
    return std::string("the X server did not answer ") + gAwaited + " within " +
           std::to_string(kAnswerTimeout.count()) +
           " s (is another client holding a server grab, or is the server stopped?)";
}

// Prints the error line, once in a run.
void ReportLate() {
    if (!gLateReported) {
        gLateReported = true;
        std::fprintf(stderr, "Quellmar: %s\n", LateLine().c_str());
    }
}

// Waits until the connection's socket is ready for `events` (or broken),
// no later than the deadline. False when the deadline passed first, which
// sets gLate, or poll failed.
bool AwaitSocket(short events) {
    if (gLate) {
        return false;
    }
    pollfd socket = {libxcb.xcb_get_file_descriptor(gConnection), events, 0};
    while (true) {
        int left = MillisecondsLeft();
        int ready = left > 0 ? poll(&socket, 1, left) : 0;
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            gLate = true;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Makes sure, before `count` requests are issued, that libxcb will find
// room in the socket whenever it writes them (see
// kRequestsBetweenRoomChecks). False, and they are not to be issued, once
// the deadline has passed.
bool RoomForRequests(std::size_t count) {
    if (gLate) {
        return false;
    }
    gUnflushed = true;
    gRequestsSinceRoom += count;
    if (gRequestsSinceRoom < kRequestsBetweenRoomChecks) {
        return true;
    }
    gRequestsSinceRoom = count;
    // A broken connection sends nothing, and libxcb no longer tells its
    // socket.
    return libxcb.xcb_connection_has_error(gConnection) != 0 || AwaitSocket(POLLOUT);
}

// Sends the requests issued so far, once the socket has room for them.
// False when the deadline passed first: they are not sent.
bool Flush() {
    if (gLate) {
        return false;
    }
    if (!gUnflushed) {
        return true;
    }
    if (libxcb.xcb_connection_has_error(gConnection) == 0 && !AwaitSocket(POLLOUT)) {
        return false;
    }
    gInsideLibxcb.store(true, std::memory_order_relaxed);
    libxcb.xcb_flush(gConnection);
    gInsideLibxcb.store(false, std::memory_order_relaxed);
    gUnflushed = false;
    gRequestsSinceRoom = 0;
    ++gFlushes;
    return true;
}

// Waits for the reply to request `sequence`, no later than the deadline,
// as libxcb's typed reply functions do without one. The reply (freed with
// free), or null when the request failed (its error is dropped), the
// connection broke, or the deadline passed first.
void* AwaitReply(unsigned int sequence) {
    if (!Flush()) {
        return nullptr;
    }
    while (true) {
        // None begins after the deadline (see ConnectionThread).
        if (MillisecondsLeft() == 0) {
            gLate = true;
            return nullptr;
        }
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        gInsideLibxcb.store(true, std::memory_order_relaxed);
        int answered = libxcb.xcb_poll_for_reply(gConnection, sequence, &reply, &error);
        gInsideLibxcb.store(false, std::memory_order_relaxed);
        if (gCutOff.load(std::memory_order_relaxed)) {
            gLate = true;
            answered = 1;
        }
        if (answered != 0) {
            std::free(error);
            if (gLate) {
                std::free(reply);
                return nullptr;
            }
            return reply;
        }
        if (!AwaitSocket(POLLIN)) {
            return nullptr;
        }
    }
}

// The typed reply to the request of `cookie`, as AwaitReply gives it.
template <typename Reply, typename Cookie>
Reply* CollectReply(Cookie cookie) {
    return static_cast<Reply*>(AwaitReply(cookie.sequence));
}

// The requests the layer issues, each first making sure of the socket's
// room; a request not issued, once the deadline has passed, has the cookie
// of none (sequence 0), whose reply is never waited for.
xcb_get_property_cookie_t RequestProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                          std::uint32_t length) {
    if (!RoomForRequests(1)) {
        return {0};
    }
    return libxcb.xcb_get_property(gConnection, 0, window, property, type, 0, length);
}

xcb_query_tree_cookie_t RequestTree(xcb_window_t window) {
    if (!RoomForRequests(1)) {
        return {0};
    }
    return libxcb.xcb_query_tree(gConnection, window);
}

xcb_get_window_attributes_cookie_t RequestAttributes(xcb_window_t window) {
    if (!RoomForRequests(1)) {
        return {0};
    }
    return libxcb.xcb_get_window_attributes(gConnection, window);
}

// Opens the display named by DISPLAY, or says in `message` why it cannot.
bool ConnectDisplay(std::string& message) {
    int screenNumber = 0;
    gAwaited = "the connection's setup";
    xcb_connection_t* connection = ConnectBefore(screenNumber);
    if (connection == nullptr) {
        message = LateLine();
        return false;
    }
    if (libxcb.xcb_connection_has_error(connection)) {
        libxcb.xcb_disconnect(connection);
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            message = "cannot open display: DISPLAY is not set";
        } else {
            message = std::string("cannot open display \"") + display + "\"";
        }
        return false;
    }
    xcb_screen_iterator_t screens =
        libxcb.xcb_setup_roots_iterator(libxcb.xcb_get_setup(connection));
    for (int skip = screenNumber; skip > 0 && screens.rem > 0; --skip) {
        libxcb.xcb_screen_next(&screens);
    }
    gConnection = connection;
    gRoot = screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};

    gAwaited = "the names of the properties it is asked for";
    xcb_intern_atom_cookie_t cookies[kAtomCount] = {};
    if (RoomForRequests(kAtomCount)) {
        for (int atom = 0; atom < kAtomCount; ++atom) {
            cookies[atom] = libxcb.xcb_intern_atom(
                connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[atom])),
                kAtomNames[atom]);
        }
    }
    for (int atom = 0; atom < kAtomCount; ++atom) {
        auto* reply = CollectReply<xcb_intern_atom_reply_t>(cookies[atom]);
        gAtoms[atom] = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
    }
    if (gLate) {
        message = LateLine();
        DisconnectDisplay();
        return false;
    }
    std::atexit(DisconnectDisplay);
    return true;
}

// The reply to a property request, or null when the window is gone (or the
// connection broke); the error, if any, is dropped.
xcb_get_property_reply_t* CollectProperty(xcb_get_property_cookie_t cookie) {
    return CollectReply<xcb_get_property_reply_t>(cookie);
}

// The reply to a QueryTree request, or null when the window is gone (or the
// connection broke); the error, if any, is dropped.
xcb_query_tree_reply_t* CollectTree(xcb_query_tree_cookie_t cookie) {
    return CollectReply<xcb_query_tree_reply_t>(cookie);
}

// The window list of a property of type WINDOW; empty when it is unset or
// of another type.
std::vector<xcb_window_t> CollectWindowList(xcb_get_property_cookie_t cookie) {
    std::vector<xcb_window_t> windows;
    xcb_get_property_reply_t* reply = CollectProperty(cookie);
    if (reply != nullptr && reply->type == XCB_ATOM_WINDOW && reply->format == 32) {
        const auto* values = static_cast<const xcb_window_t*>(libxcb.xcb_get_property_value(reply));
        int count = libxcb.xcb_get_property_value_length(reply) / 4;
        windows.assign(values, values + count);
    }
    std::free(reply);
    return windows;
}

// A frame (a child of the root) and the client that stands in its place.
struct StandIn {
    xcb_window_t frame;
    xcb_window_t client;
};

bool Contains(const std::vector<xcb_window_t>& sorted, xcb_window_t window) {
    return std::binary_search(sorted.begin(), sorted.end(), window);
}

// Finds the frame of each client by climbing from the client towards the
// root, one batch of QueryTree requests per level, and records the root's
// child that holds it. A climb ends as soon as it reaches a child of the
// root, so a client that is one costs no request at all. `topLevel` is
// sorted.
void FindFramesAboveClients(const std::vector<xcb_window_t>& clients,
                            const std::vector<xcb_window_t>& topLevel,
                            std::vector<StandIn>& standIns) {
    struct Climb {
        xcb_window_t client;
        xcb_window_t at;
    };
    std::vector<Climb> climbing;
    climbing.reserve(clients.size());
    for (xcb_window_t client : clients) {
        if (!Contains(topLevel, client)) {
            climbing.push_back({client, client});
        }
    }
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (int depth = 0; depth < kMaxFrameDepth && !climbing.empty(); ++depth) {
        cookies.clear();
        for (const Climb& climb : climbing) {
            cookies.push_back(RequestTree(climb.at));
        }
        std::vector<Climb> higher;
        for (std::size_t index = 0; index < climbing.size(); ++index) {
            xcb_query_tree_reply_t* reply = CollectTree(cookies[index]);
            if (reply == nullptr) {
                continue;
            }
            if (Contains(topLevel, reply->parent)) {
                standIns.push_back({reply->parent, climbing[index].client});
            } else if (reply->parent == gRoot) {
                standIns.push_back({climbing[index].at, climbing[index].client});
            } else if (reply->parent != XCB_WINDOW_NONE) {
                higher.push_back({climbing[index].client, reply->parent});
            }
            std::free(reply);
        }
        climbing.swap(higher);
    }
}

// For a window manager that keeps no client list: finds, below each child
// of the root that does not carry WM_STATE itself, the shallowest window
// that does. Each level costs one round trip: a window's WM_STATE and its
// children are asked for together.
void FindClientsBelowFrames(const std::vector<xcb_window_t>& topLevel,
                            std::vector<StandIn>& standIns) {
    struct Descent {
        xcb_window_t top;
        xcb_window_t at;
    };
    std::vector<Descent> frontier;
    frontier.reserve(topLevel.size());
    for (xcb_window_t window : topLevel) {
        frontier.push_back({window, window});
    }
    std::vector<xcb_window_t> resolved;
    std::vector<xcb_get_property_cookie_t> states;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (int depth = 0; depth < kMaxFrameDepth && !frontier.empty(); ++depth) {
        states.clear();
        trees.clear();
        for (const Descent& step : frontier) {
            states.push_back(RequestProperty(step.at, gAtoms[kWmState], XCB_ATOM_ANY, 0));
            trees.push_back(RequestTree(step.at));
        }
        std::vector<Descent> below;
        for (std::size_t index = 0; index < frontier.size(); ++index) {
            xcb_get_property_reply_t* state = CollectProperty(states[index]);
            bool client = state != nullptr && state->type != XCB_ATOM_NONE;
            std::free(state);
            xcb_query_tree_reply_t* tree = CollectTree(trees[index]);
            const Descent& step = frontier[index];
            bool done = std::find(resolved.begin(), resolved.end(), step.top) != resolved.end();
            if (!done && client) {
                resolved.push_back(step.top);
                if (step.at != step.top) {
                    standIns.push_back({step.top, step.at});
                }
            } else if (!done && tree != nullptr) {
                const xcb_window_t* children = libxcb.xcb_query_tree_children(tree);
                int count = libxcb.xcb_query_tree_children_length(tree);
                for (int child = 0; child < count; ++child) {
                    below.push_back({step.top, children[child]});
                }
            }
            std::free(tree);
        }
        frontier.swap(below);
    }
}

// The top-level windows, topmost first, each frame replaced by its client.
std::vector<xcb_window_t> ListTopLevelWindows() {
    xcb_query_tree_cookie_t tree = RequestTree(gRoot);
    xcb_get_property_cookie_t clientList =
        RequestProperty(gRoot, gAtoms[kNetClientList], XCB_ATOM_WINDOW, kWholeProperty);

    std::vector<xcb_window_t> order;
    xcb_query_tree_reply_t* reply = CollectTree(tree);
    if (reply != nullptr) {
        // QueryTree lists the children bottom to top.
        const xcb_window_t* children = libxcb.xcb_query_tree_children(reply);
        int count = libxcb.xcb_query_tree_children_length(reply);
        order.assign(children, children + count);
        std::free(reply);
    }
    std::vector<xcb_window_t> clients = CollectWindowList(clientList);
    std::reverse(order.begin(), order.end());

    // Window managers put a new client into its frame and mark it with
    // WM_STATE a moment before they add it to their list: the children of
    // the root that are no listed client and hold none are searched below,
    // as without a list.
    std::vector<StandIn> standIns;
    std::vector<xcb_window_t> unlisted;
    if (!clients.empty()) {
        std::vector<xcb_window_t> topLevel = order;
        std::sort(topLevel.begin(), topLevel.end());
        FindFramesAboveClients(clients, topLevel, standIns);
        std::vector<xcb_window_t> held = clients;
        for (const StandIn& standIn : standIns) {
            held.push_back(standIn.frame);
        }
        std::sort(held.begin(), held.end());
        for (xcb_window_t window : order) {
            if (!Contains(held, window)) {
                unlisted.push_back(window);
            }
        }
    } else {
        unlisted = order;
    }
    FindClientsBelowFrames(unlisted, standIns);
    // The first client found for a frame stands in for it.
    std::stable_sort(standIns.begin(), standIns.end(),
                     [](const StandIn& a, const StandIn& b) { return a.frame < b.frame; });
    for (xcb_window_t& window : order) {
        auto standIn = std::lower_bound(
            standIns.begin(), standIns.end(), window,
            [](const StandIn& entry, xcb_window_t frame) { return entry.frame < frame; });
        if (standIn != standIns.end() && standIn->frame == window) {
            window = standIn->client;
        }
    }
    return order;
}

CaptionRequest RequestCaption(xcb_window_t window) {
    CaptionRequest request;
    request.window = window;
    request.netWmName = RequestProperty(window, gAtoms[kNetWmName], XCB_ATOM_ANY, kCaptionHead);
    return request;
}

void RequestWmName(CaptionRequest& request) {
    request.wmNameAsked = true;
    request.wmName =
        RequestProperty(request.window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kWholeProperty);
}

bool IsUtf8Text(const xcb_get_property_reply_t* reply) {
    return reply != nullptr && reply->type == gAtoms[kUtf8String] && reply->format == 8;
}

// Reads the _NET_WM_NAME reply of `request` and keeps it when it is UTF-8
// text, asking for the whole of it when that was only its head; otherwise
// asks for WM_NAME, unless the window is gone. True when it asked for more.
bool ReadNetWmName(CaptionRequest& request) {
    if (request.netWmNameRead) {
        return false;
    }
    request.netWmNameRead = true;
    xcb_get_property_reply_t* reply = CollectProperty(request.netWmName);
    request.exists = reply != nullptr;
    if (IsUtf8Text(reply) && reply->bytes_after == 0) {
        request.utf8 = reply;
        return false;
    }
    bool utf8 = IsUtf8Text(reply);
    std::free(reply);
    if (utf8) {
        request.wholeAsked = true;
        request.whole =
            RequestProperty(request.window, gAtoms[kNetWmName], XCB_ATOM_ANY, kWholeProperty);
    } else if (request.exists) {
        RequestWmName(request);
    }
    return request.wholeAsked || request.wmNameAsked;
}

// Drops the reply to request `sequence` when it comes; a request never
// issued (0) has none.
void DiscardReply(unsigned int sequence) {
    if (sequence != 0) {
        libxcb.xcb_discard_reply(gConnection, sequence);
    }
}

void DiscardCaptionRequest(CaptionRequest& request) {
    if (!request.netWmNameRead) {
        DiscardReply(request.netWmName.sequence);
    }
    if (request.wholeAsked) {
        DiscardReply(request.whole.sequence);
    }
    if (request.wmNameAsked) {
        DiscardReply(request.wmName.sequence);
    }
    std::free(request.utf8);
    request = CaptionRequest();
}

void ForgetCaption() {
    std::free(gCaption.reply);
    gCaption = Caption();
}

// Reads the replies to `request` into gCaption. _NET_WM_NAME counts when it
// is UTF-8 text; WM_NAME of any 8-bit type is taken as bytes, converted
// from Latin-1 when it is a STRING; anything else is no caption.
void CollectCaption(CaptionRequest& request) {
    ForgetCaption();
    gCaption.window = request.window;
    ReadNetWmName(request);
    if (request.wholeAsked) {
        // The caption may have changed in between: it is taken as it is now.
        request.wholeAsked = false;
        xcb_get_property_reply_t* whole = CollectProperty(request.whole);
        request.exists = whole != nullptr;
        if (IsUtf8Text(whole)) {
            request.utf8 = whole;
        } else {
            std::free(whole);
            if (request.exists) {
                RequestWmName(request);
            }
        }
    }
    gCaption.exists = request.exists;
    xcb_get_property_reply_t* wmName = nullptr;
    if (request.wmNameAsked) {
        request.wmNameAsked = false;
        wmName = CollectProperty(request.wmName);
    }
    std::size_t length = 0;
    if (request.utf8 != nullptr) {
        gCaption.reply = request.utf8;
        request.utf8 = nullptr;
        length = static_cast<std::size_t>(libxcb.xcb_get_property_value_length(gCaption.reply));
    } else if (wmName != nullptr && wmName->type != XCB_ATOM_NONE && wmName->format == 8) {
        gCaption.reply = wmName;
        wmName = nullptr;
        gCaption.latin1 = gCaption.reply->type == XCB_ATOM_STRING;
        const auto* bytes =
            static_cast<const unsigned char*>(libxcb.xcb_get_property_value(gCaption.reply));
        std::size_t count =
            static_cast<std::size_t>(libxcb.xcb_get_property_value_length(gCaption.reply));
        length = count;
        if (gCaption.latin1) {
            for (std::size_t index = 0; index < count; ++index) {
                length += bytes[index] >> 7;
            }
        }
    }
    gCaption.length = static_cast<int>(std::min<std::size_t>(length, INT_MAX - 1));
    std::free(wmName);
}

// Makes gCaption hold the caption of `window`: the reply already requested
// when it is the window being enumerated, else one fetched now.
void LoadCaption(xcb_window_t window) {
    if (gCaption.window == window && window != XCB_WINDOW_NONE) {
        return;
    }
    if (gHandedOut && gInFlight.front().window == window) {
        CollectCaption(gInFlight.front());
        DiscardCaptionRequest(gInFlight.front());
        gInFlight.pop_front();
        gHandedOut = false;
        return;
    }
    CaptionRequest request = RequestCaption(window);
    CollectCaption(request);
    DiscardCaptionRequest(request);
}

// A server that misses the deadline ends the walk, with its error line: no
// window is handed to the callback after it, so none is found.
BOOL X11EnumWindows(WNDENUMPROC callback, LPARAM context) {
    gAwaited = "the window list";
    std::vector<xcb_window_t> order = ListTopLevelWindows();
    gAwaited = "the captions";
    std::size_t requested = 0;
    std::size_t read = 0;
    for (std::size_t index = 0; index < order.size() && !gLate; ++index) {
        // Topped up half a window at a time and sent at once, so that the
        // server answers the next requests while the callback looks at the
        // replies to the ones before.
        if (requested < order.size() && requested - index <= kCaptionsInFlight / 2) {
            while (requested < order.size() && requested - index < kCaptionsInFlight) {
                gInFlight.push_back(RequestCaption(order[requested++]));
            }
            Flush();
        }
        bool askedMore = false;
        for (read = std::max(read, index); read < requested && read - index < kCaptionsRead;
             ++read) {
            askedMore = ReadNetWmName(gInFlight[read - index]) || askedMore;
        }
        if (askedMore) {
            Flush();
        }
        if (gLate) {
            break;
        }
        gHandedOut = true;
        BOOL next = callback(HandleOf(order[index]), context);
        // The callback's window is done with, whether or not it read the
        // caption.
        if (gHandedOut) {
            DiscardCaptionRequest(gInFlight.front());
            gInFlight.pop_front();
            gHandedOut = false;
        }
        ForgetCaption();
        if (next == 0) {
            break;
        }
    }
    for (CaptionRequest& request : gInFlight) {
        DiscardCaptionRequest(request);
    }
    gInFlight.clear();
    if (gLate) {
        ReportLate();
    }
    return 1;
}

BOOL X11IsWindow(HWND handle) {
    xcb_window_t window = WindowOf(handle);
    if (window == XCB_WINDOW_NONE) {
        return 0;
    }
    LoadCaption(window);
    return gCaption.exists ? 1 : 0;
}

int X11GetWindowTextLengthA(HWND handle) {
    xcb_window_t window = WindowOf(handle);
    if (window == XCB_WINDOW_NONE) {
        return 0;
    }
    LoadCaption(window);
    return gCaption.length;
}

int X11GetWindowTextA(HWND handle, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    xcb_window_t window = WindowOf(handle);
    if (window == XCB_WINDOW_NONE) {
        return 0;
    }
    LoadCaption(window);
    if (gCaption.reply == nullptr) {
        return 0;
    }
    const auto* bytes =
        static_cast<const unsigned char*>(libxcb.xcb_get_property_value(gCaption.reply));
    std::size_t count =
        static_cast<std::size_t>(libxcb.xcb_get_property_value_length(gCaption.reply));
    std::size_t room = static_cast<std::size_t>(size) - 1;
    std::size_t written = 0;
    if (!gCaption.latin1) {
        written = std::min(count, room);
        std::memcpy(buffer, bytes, written);
    } else {
        for (std::size_t index = 0; index < count; ++index) {
            unsigned char byte = bytes[index];
            if (byte < 0x80) {
                if (written + 1 > room) {
                    break;
                }
                buffer[written++] = static_cast<char>(byte);
            } else {
                if (written + 2 > room) {
                    break;
                }
                buffer[written++] = static_cast<char>(0xC0 | (byte >> 6));
                buffer[written++] = static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
    }
    buffer[written] = '\0';
    return static_cast<int>(written);
}

// What an activation needs to know, asked for in one batch: what the window
// manager announces, the desktop shown and the window's own, the window's
// ICCCM state and whether it is mapped, and the server's time.
struct ActivationFacts {
    bool exists = false;
    bool managerActivates = false;
    bool managerSwitchesDesktops = false;
    bool desktopsKnown = false;
    std::uint32_t currentDesktop = 0;
    std::uint32_t windowDesktop = 0;
    bool iconic = false;
    std::uint8_t mapState = XCB_MAP_STATE_UNMAPPED;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
};

// Asks for a property change on the clock window, whose PropertyNotify
// event carries the server's time of it.
void RequestServerTime() {
    if (!RoomForRequests(2)) {
        return;
    }
    if (gClockWindow == XCB_WINDOW_NONE) {
        gClockWindow = libxcb.xcb_generate_id(gConnection);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
        libxcb.xcb_create_window(gConnection, 0, gClockWindow, gRoot, -1, -1, 1, 1, 0,
                                 XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                 XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    }
    libxcb.xcb_change_property(gConnection, XCB_PROP_MODE_APPEND, gClockWindow, XCB_ATOM_WM_NAME,
                               XCB_ATOM_STRING, 8, 0, nullptr);
}

// The time of the clock window's property change, once a reply to a later
// request has been read (the event is queued by then); CurrentTime when it
// did not come.
xcb_timestamp_t CollectServerTime() {
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* event = libxcb.xcb_poll_for_queued_event(gConnection)) {
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == gClockWindow) {
                time = notify->time;
            }
        }
        std::free(event);
    }
    return time;
}

// The first value of a CARDINAL property, when it has one.
bool CollectCardinal(xcb_get_property_cookie_t cookie, std::uint32_t& value) {
    xcb_get_property_reply_t* reply = CollectProperty(cookie);
    bool found = reply != nullptr && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
                 libxcb.xcb_get_property_value_length(reply) >= 4;
    if (found) {
        value = *static_cast<const std::uint32_t*>(libxcb.xcb_get_property_value(reply));
    }
    std::free(reply);
    return found;
}

ActivationFacts CollectActivationFacts(xcb_window_t window) {
    RequestServerTime();
    xcb_get_property_cookie_t supported =
        RequestProperty(gRoot, gAtoms[kNetSupported], XCB_ATOM_ATOM, kWholeProperty);
    xcb_get_property_cookie_t current =
        RequestProperty(gRoot, gAtoms[kNetCurrentDesktop], XCB_ATOM_CARDINAL, 1);
    xcb_get_property_cookie_t desktop =
        RequestProperty(window, gAtoms[kNetWmDesktop], XCB_ATOM_CARDINAL, 1);
    xcb_get_property_cookie_t state =
        RequestProperty(window, gAtoms[kWmState], gAtoms[kWmState], 1);
    xcb_get_window_attributes_cookie_t attributes = RequestAttributes(window);

    ActivationFacts facts;
    xcb_get_property_reply_t* reply = CollectProperty(supported);
    if (reply != nullptr && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(libxcb.xcb_get_property_value(reply));
        const xcb_atom_t* end = atoms + libxcb.xcb_get_property_value_length(reply) / 4;
        facts.managerActivates = gAtoms[kNetActiveWindow] != XCB_ATOM_NONE &&
                                 std::find(atoms, end, gAtoms[kNetActiveWindow]) != end;
        facts.managerSwitchesDesktops = gAtoms[kNetCurrentDesktop] != XCB_ATOM_NONE &&
                                        std::find(atoms, end, gAtoms[kNetCurrentDesktop]) != end;
    }
    std::free(reply);
    bool currentKnown = CollectCardinal(current, facts.currentDesktop);
    bool windowKnown = CollectCardinal(desktop, facts.windowDesktop);
    facts.desktopsKnown = currentKnown && windowKnown;
    std::uint32_t wmState = 0;
    reply = CollectProperty(state);
    if (reply != nullptr && reply->type == gAtoms[kWmState] && reply->format == 32 &&
        libxcb.xcb_get_property_value_length(reply) >= 4) {
        wmState = *static_cast<const std::uint32_t*>(libxcb.xcb_get_property_value(reply));
    }
    std::free(reply);
    facts.iconic = wmState == kIconicState;
    auto* mapping = CollectReply<xcb_get_window_attributes_reply_t>(attributes);
    facts.exists = mapping != nullptr;
    if (mapping != nullptr) {
        facts.mapState = mapping->map_state;
    }
    std::free(mapping);
    facts.time = CollectServerTime();
    return facts;
}

// Whether the checked requests of `cookies` went through, once the server
// has answered a request sent after them, which also makes sure that it
// has acted on them; their errors, if any, are dropped. False when the
// deadline passed first.
bool AllSucceeded(const xcb_void_cookie_t* cookies, int count) {
    if (!RoomForRequests(1)) {
        return false;
    }
    void* later = AwaitReply(libxcb.xcb_get_input_focus(gConnection).sequence);
    if (later == nullptr) {
        return false;
    }
    std::free(later);
    bool succeeded = libxcb.xcb_connection_has_error(gConnection) == 0;
    for (int index = 0; index < count; ++index) {
        // Answered by now: the reply to a later request has been read.
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        libxcb.xcb_poll_for_reply(gConnection, cookies[index].sequence, &reply, &error);
        succeeded = succeeded && error == nullptr;
        std::free(error);
        std::free(reply);
    }
    return succeeded;
}

// Sends the client message a pager sends to the window manager.
xcb_void_cookie_t SendToWindowManager(xcb_window_t window, xcb_atom_t type, std::uint32_t first,
                                      std::uint32_t second) {
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = first;
    event.data.data32[1] = second;
    return libxcb.xcb_send_event_checked(
        gConnection, 0, gRoot,
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&event));
}

xcb_void_cookie_t RequestRaise(xcb_window_t window) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    return libxcb.xcb_configure_window_checked(gConnection, window, XCB_CONFIG_WINDOW_STACK_MODE,
                                               &above);
}

// Under a window manager that takes pager requests: shows the window's
// desktop when it is another one (several ignore activation requests for a
// window they do not show), asks for the window to be activated, and for it
// to be raised, which some of them do not do on activation. The requests
// go out together and are checked together, in one round trip. The desktop
// request carries no time: given one, xfwm4 hands the focus to that
// desktop's last active window after it has handled the activation.
void ActivateThroughWindowManager(xcb_window_t window, const ActivationFacts& facts) {
    if (!RoomForRequests(3)) {
        return;
    }
    xcb_void_cookie_t requests[3];
    int count = 0;
    if (facts.managerSwitchesDesktops && facts.desktopsKnown &&
        facts.windowDesktop != kAllDesktops && facts.windowDesktop != facts.currentDesktop) {
        requests[count++] = SendToWindowManager(gRoot, gAtoms[kNetCurrentDesktop],
                                                facts.windowDesktop, XCB_CURRENT_TIME);
    }
    requests[count++] =
        SendToWindowManager(window, gAtoms[kNetActiveWindow], kPagerSource, facts.time);
    requests[count++] = RequestRaise(window);
    AllSucceeded(requests, count);
}

// Whether the window is mapped with all its ancestors; false when it is gone.
bool IsViewable(xcb_window_t window) {
    auto* reply = CollectReply<xcb_get_window_attributes_reply_t>(RequestAttributes(window));
    bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

// Maps a minimised client, the ICCCM way of asking to show it again, and
// waits a little for it to be shown; false when it was not.
bool Deiconify(xcb_window_t window) {
    if (!RoomForRequests(1)) {
        return false;
    }
    xcb_void_cookie_t map = libxcb.xcb_map_window_checked(gConnection, window);
    if (!AllSucceeded(&map, 1)) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + kDeiconifyWait;
    while (!IsViewable(window)) {
        if (std::chrono::steady_clock::now() > deadline || gLate ||
            libxcb.xcb_connection_has_error(gConnection) != 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Without such a window manager: raises the window and gives it the input
// focus, first showing a minimised client again. A window that is not
// shown cannot take the focus, and one that its program never mapped is not
// mapped here: it is only raised.
void ActivateDirectly(xcb_window_t window, const ActivationFacts& facts) {
    bool viewable = facts.mapState == XCB_MAP_STATE_VIEWABLE;
    if (!viewable && facts.iconic) {
        if (!Deiconify(window)) {
            return;
        }
        viewable = true;
    }
    if (!RoomForRequests(2)) {
        return;
    }
    xcb_void_cookie_t requests[2] = {RequestRaise(window)};
    if (!viewable) {
        AllSucceeded(requests, 1);
        return;
    }
    // CurrentTime, not the time read before: a window manager may have
    // moved the focus since, and an older time would be refused.
    requests[1] = libxcb.xcb_set_input_focus_checked(gConnection, XCB_INPUT_FOCUS_POINTER_ROOT,
                                                     window, XCB_CURRENT_TIME);
    AllSucceeded(requests, 2);
}

// Every request is checked, which also makes sure that the server has acted
// on them before the process ends. A window that is gone, or a request
// that fails, ends the activation quietly.
//
// A server that misses the deadline gets the error line. Before the
// activation's first request went out, the run ends there with status 1:
// nothing was asked of the server, which the core cannot be told (it
// counts a window found as one whose activation was requested). After it,
// the request was made, and the run ends as one whose request the desktop
// declined.
BOOL X11SetForegroundWindow(HWND handle) {
    xcb_window_t window = WindowOf(handle);
    if (window == XCB_WINDOW_NONE) {
        return 0;
    }
    gAwaited = "the requests to activate the window";
    ActivationFacts facts = CollectActivationFacts(window);
    // The first flush from here on carries the activation's first request.
    std::uint64_t flushesBefore = gFlushes;
    if (!gLate && facts.exists) {
        if (facts.managerActivates) {
            ActivateThroughWindowManager(window, facts);
        } else {
            ActivateDirectly(window, facts);
        }
    }
    if (gLate) {
        ReportLate();
        if (gFlushes == flushesBefore) {
            std::exit(1);
        }
    }
    return 1;
}

}  // namespace

// Without libxcb the layer is not there. libxcb writes to the server without
// MSG_NOSIGNAL: a server that goes away while requests are on their way
// must end the search, not the process. Each call begins a run: the
// server's time to answer starts anew.
DesktopProbe ConnectX11Desktop(DesktopLayer& layer, std::string& message) {
    if (!LoadLibxcb(message)) {
        return DesktopNoLibrary;
    }
    std::signal(SIGPIPE, SIG_IGN);
    gDeadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    gLate = false;
    gLateReported = false;
    WatchUntil(gDeadline);
    if (gConnection == nullptr && !ConnectDisplay(message)) {
        return DesktopUnusable;
    }
    layer.EnumWindows = X11EnumWindows;
    layer.IsWindow = X11IsWindow;
    layer.GetWindowTextLengthA = X11GetWindowTextLengthA;
    layer.GetWindowTextA = X11GetWindowTextA;
    layer.SetForegroundWindow = X11SetForegroundWindow;
    return DesktopConnected;
}
