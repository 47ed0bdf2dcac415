// The X11 layer's requests and replies, every wait bounded by the run's
// deadline (see x11_layer.h).
#include <poll.h>

#include <cstdlib>

#include "x11_layer.h"

namespace X11Layer {

Deadline gDeadline = {0};
bool gLate = false;
bool gLateReported = false;
const char* gAwaited = "";
std::uint64_t gFlushes = 0;

namespace {

// How many requests may be issued between two looks at the room in the
// socket. libxcb queues requests up to 16 KiB and then writes the queue,
// waiting without end until the socket takes all of it; a Unix socket polls
// writable only while three quarters of its send buffer are free, room for
// a whole queue. Fewer requests than fill the queue (the largest of ours
// is 44 bytes) go between two looks, so that libxcb writes at most once in
// between, into room that was there.
constexpr std::size_t kRequestsBetweenRoomChecks = 256;

// Requests issued since the socket was last seen to have room, and whether
// any of them wait in libxcb's queue.
std::size_t gRequestsSinceRoom = 0;
bool gUnflushed = false;

// Waits until the connection's socket is ready for `events` (or broken),
// no later than the deadline. False when the deadline passed first, which
// sets gLate, or poll failed.
bool AwaitConnection(short events) {
    if (gLate) {
        return false;
    }
    int ready = AwaitSocket(libxcb.xcb_get_file_descriptor(gConnection), events, gDeadline);
    if (ready == 0) {
        gLate = true;
    }
    return ready > 0;
}

}  // namespace

std::string LateLine() {
    return std::string("the X server did not answer ") + gAwaited + " " +
           DescribeWithin(kAnswerTimeoutMs) +
           " (is another client holding a server grab, or is the server stopped?)";
}

void ReportLate() {
    if (!gLateReported) {
        gLateReported = true;
        std::fprintf(stderr, "Quellmar: %s\n", LateLine().c_str());
    }
}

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
    return libxcb.xcb_connection_has_error(gConnection) != 0 || AwaitConnection(POLLOUT);
}

bool Flush() {
    if (gLate) {
        return false;
    }
    if (!gUnflushed) {
        return true;
    }
    if (libxcb.xcb_connection_has_error(gConnection) == 0 && !AwaitConnection(POLLOUT)) {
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

void* AwaitReply(unsigned int sequence) {
    if (!Flush()) {
        return nullptr;
    }
    while (true) {
        // None begins after the deadline (see ConnectionThread).
        if (CountMillisecondsLeft(gDeadline) == 0) {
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
        if (!AwaitConnection(POLLIN)) {
            return nullptr;
        }
    }
}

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

void DiscardReply(unsigned int sequence) {
    if (sequence != 0) {
        libxcb.xcb_discard_reply(gConnection, sequence);
    }
}

xcb_get_property_reply_t* CollectProperty(xcb_get_property_cookie_t cookie) {
    return CollectReply<xcb_get_property_reply_t>(cookie);
}

xcb_query_tree_reply_t* CollectTree(xcb_query_tree_cookie_t cookie) {
    return CollectReply<xcb_query_tree_reply_t>(cookie);
}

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

}  // namespace X11Layer
