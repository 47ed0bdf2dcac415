// The X11 layer's captions: _NET_WM_NAME, or WM_NAME converted from
// Latin-1, asked for ahead of the callback while it walks the windows (see
// x11_layer.h).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "x11_layer.h"

namespace X11Layer {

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

// Caption requests sent ahead, in enumeration order.
std::deque<CaptionRequest> gInFlight;
// Whether the first of them belongs to the window the callback was handed
// and has not been read yet.
bool gHandedOut = false;
Caption gCaption;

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

}  // namespace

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

void ForgetCaption() {
    std::free(gCaption.reply);
    gCaption = Caption();
}

}  // namespace X11Layer
