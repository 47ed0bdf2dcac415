#include "x11_relay.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "x11_fixture.h"

namespace {

// Where the server's bytes stand: the setup reply first, then replies,
// events and errors, each as long as its header says.
struct ServerStream {
    bool bigEndian = false;
    bool setupDone = false;
    unsigned char head[8] = {};
    // Bytes of the current message so far, and its size once its first 8
    // bytes (which hold its length) are in; 0 before.
    std::size_t done = 0;
    std::uint64_t size = 0;
};

std::uint32_t ReadNumber(const ServerStream& stream, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < width; ++index) {
        std::size_t byte = stream.bigEndian ? offset + index : offset + width - 1 - index;
        value = (value << 8) | stream.head[byte];
    }
    return value;
}

// How many of the `count` bytes from the server may go on to the client:
// all of them, or those up to the hold point, which sets `holding`.
std::size_t ForwardableBytes(X11Relay& relay, ServerStream& stream, const unsigned char* bytes,
                             std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) {
        if (stream.done < sizeof stream.head) {
            stream.head[stream.done] = bytes[index];
        }
        ++stream.done;
        if (stream.done == sizeof stream.head) {
            if (!stream.setupDone) {
                stream.size = 8 + 4 * std::uint64_t{ReadNumber(stream, 6, 2)};
            } else {
                // Replies (1) and generic events (35) say how much follows
                // their 32 bytes; everything else is 32 bytes long.
                unsigned type = stream.head[0] & 0x7Fu;
                stream.size =
                    32 +
                    (type == 1 || type == 35 ? 4 * std::uint64_t{ReadNumber(stream, 4, 4)} : 0);
            }
        }
        if (stream.setupDone && stream.size > relay.longReply && stream.done == relay.holdAfter) {
            relay.holding = true;
            return index + 1;
        }
        if (stream.size != 0 && stream.done == stream.size) {
            stream.setupDone = true;
            stream.done = 0;
            stream.size = 0;
        }
    }
    return count;
}

// Sends all of `bytes`; false once the peer is gone or the relay is
// stopping, so that a peer that reads no more never holds the relay.
bool SendAll(X11Relay& relay, int socket, const unsigned char* bytes, std::size_t count) {
    while (count > 0 && !relay.stopping) {
        ssize_t sent = send(socket, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd room = {socket, POLLOUT, 0};
            poll(&room, 1, 50);
        } else {
            return false;
        }
    }
    return count == 0;
}

// Relays the first connection at the listener to `server` until the client
// or the server closes it, or the relay is stopped.
void Relay(X11Relay& relay, sockaddr_un server, socklen_t serverLength) {
    int client = -1;
    while (client < 0 && !relay.stopping) {
        pollfd listening = {relay.listener, POLLIN, 0};
        if (poll(&listening, 1, 50) > 0) {
            client = accept4(relay.listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    int upstream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || upstream < 0 ||
        connect(upstream, reinterpret_cast<const sockaddr*>(&server), serverLength) != 0) {
        relay.stopping = true;
    }
    ServerStream stream;
    bool orderKnown = false;
    unsigned char buffer[65536];
    while (!relay.stopping) {
        pollfd ends[2] = {{client, POLLIN, 0},
                          {upstream, static_cast<short>(relay.holding ? 0 : POLLIN), 0}};
        if (poll(ends, 2, 50) <= 0) {
            continue;
        }
        if (ends[0].revents != 0) {
            ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0 || !SendAll(relay, upstream, buffer, static_cast<std::size_t>(got))) {
                break;
            }
            // The client's first byte names the byte order of everything.
            if (!orderKnown) {
                stream.bigEndian = buffer[0] == 'B';
                orderKnown = true;
            }
        }
        // Held, nothing more is read from the server, even as it hangs up.
        if (!relay.holding && ends[1].revents != 0) {
            ssize_t got = read(upstream, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            std::size_t forwardable =
                ForwardableBytes(relay, stream, buffer, static_cast<std::size_t>(got));
            if (!SendAll(relay, client, buffer, forwardable)) {
                break;
            }
        }
    }
    for (int end : {client, upstream}) {
        if (end >= 0) {
            close(end);
        }
    }
}

// Writes the fixture's cookie, if it has one, to `path`, for any display.
bool WriteAuthority(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // As libxcb looks it up for a local display: by host name and number.
    const char* display = std::getenv("DISPLAY");
    std::string number = display != nullptr ? display : "";
    number = number.substr(number.rfind(':') + 1);
    number = number.substr(0, number.find('.'));
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    Xauth* cookie = XauGetBestAuthByAddr(
        FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
        static_cast<unsigned short>(number.size()), number.c_str(), 0, nullptr, nullptr);
    bool written = true;
    if (cookie != nullptr) {
        Xauth anyDisplay = *cookie;
        anyDisplay.family = FamilyWild;
        anyDisplay.address_length = 0;
        anyDisplay.number_length = 0;
        written = XauWriteAuth(file, &anyDisplay) == 1;
        XauDisposeAuth(cookie);
    }
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool StartX11Relay(X11Relay& relay, std::size_t longReply, std::size_t holdAfter) {
    relay.longReply = longReply;
    relay.holdAfter = holdAfter;
    sockaddr_un server = {};
    socklen_t serverLength = sizeof server;
    if (getpeername(xcb_get_file_descriptor(FixtureConnection()),
                    reinterpret_cast<sockaddr*>(&server), &serverLength) != 0 ||
        server.sun_family != AF_UNIX) {
        return false;
    }
    const char* temporary = std::getenv("TMPDIR");
    relay.directory =
        std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
        "/quellmar-x11-relay-XXXXXX";
    if (mkdtemp(&relay.directory[0]) == nullptr) {
        relay.directory.clear();
        return false;
    }
    relay.authority = relay.directory + "/authority";
    if (!WriteAuthority(relay.authority)) {
        return false;
    }
    // A display number of the relay's own: its socket in the abstract
    // namespace, where libxcb looks first, taken by no server.
    relay.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int number = 4300; relay.listener >= 0 && relay.display.empty() && number < 4400;
         ++number) {
        std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path + 1, name.size());
        socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (bind(relay.listener, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            relay.display = ":" + std::to_string(number);
        }
    }
    if (relay.display.empty() || listen(relay.listener, 1) != 0) {
        return false;
    }
    relay.thread =
        std::thread([&relay, server, serverLength] { Relay(relay, server, serverLength); });
    return true;
}

void StopX11Relay(X11Relay& relay) {
    relay.stopping = true;
    if (relay.thread.joinable()) {
        relay.thread.join();
    }
    if (relay.listener >= 0) {
        close(relay.listener);
        relay.listener = -1;
    }
    if (!relay.directory.empty()) {
        unlink(relay.authority.c_str());
        rmdir(relay.directory.c_str());
        relay.directory.clear();
    }
}
