/*
 * Plays a scripted sway peer over two Unix sockets, using threads of the calling process. A server
 * thread polls both listeners, drops Wayland connections and gives each IPC connection a thread
 * that waits for get_tree, sends the configured answer and then closes, serves commands or floods.
 * The threads share one FakeSway: its behaviour is set before they start and only read afterwards,
 * its mutex guards the recorded commands, and its stopping flag ends their loops. Sockets are
 * non-blocking and waits are cut into 50 ms polls, so that the flag is noticed.
 */
#include "fake_sway.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "await.h"

namespace {

// Six bytes of magic, then four of payload length and four of type: 6 + 4 + 4 = 14.
constexpr std::size_t kHeaderSize = 14;

// Returns a listening descriptor the caller must close, or -1. It is non-blocking because Serve
// tries to accept on both listeners when either one is ready.
int Listen(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Refusing an equal length too keeps one zero byte after the path, since copy() adds no
    // terminator.
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    path.copy(address.sun_path, path.size());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        if (listener >= 0) {
            close(listener);
        }
        return -1;
    }
    return listener;
}

// Waits until `socket` is ready for `events`, in `ready`; false once the
// fake is stopping or the connection failed.
bool Await(FakeSway& fake, int socket, short events, short& ready) {
    while (!fake.stopping) {
        pollfd entry = {socket, events, 0};
        if (poll(&entry, 1, 50) > 0) {
            ready = entry.revents;
            // POLLHUP still counts as ready: bytes may be left to read, and recv or send then
            // reports the end itself.
            return (ready & (POLLERR | POLLNVAL)) == 0;
        }
    }
    return false;
}

// Sends all of `bytes`; false once the client is gone.
bool Send(FakeSway& fake, int socket, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The threads live in the test's own process, so a SIGPIPE from a departed client would
        // end the whole test run; MSG_NOSIGNAL turns it into an error.
        ssize_t sent = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        short ready = 0;
        if ((sent < 0 && errno != EAGAIN && errno != EINTR) ||
            !Await(fake, socket, POLLOUT, ready)) {
            return false;
        }
    }
    return true;
}

// Waits until the client has read all that was sent on `socket`; false
// once the fake is stopping, or when the client reads nothing within
// kRunBound.
bool AwaitAllRead(FakeSway& fake, int socket) {
    return PollUntil(
               [&fake, socket] {
                   int unread = 0;
                   // SIOCOUTQ reports what the peer has not yet taken from the socket. A failing
                   // ioctl ends the wait as well, leaving the next send to find out about the
                   // connection.
                   return fake.stopping || ioctl(socket, SIOCOUTQ, &unread) != 0 || unread == 0;
               },
               kRunBound) &&
           !fake.stopping;
}

// Reads what the client sent and takes its whole messages, their types
// into `types`; records each command and, with `answerCommands`, answers
// it. False once the client is gone.
bool ReadRequests(FakeSway& fake, int socket, std::string& received,
                  std::vector<std::uint32_t>& types, bool answerCommands) {
    char buffer[65536];
    ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        return false;
    }
    if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
    }
    while (received.size() >= kHeaderSize) {
        std::uint32_t header[2];
        std::memcpy(header, received.data() + 6, sizeof header);
        // An incomplete message stays in `received` for the next call. With a 20-byte payload and
        // 30 bytes received, 30 - 14 = 16 is less than 20, so the loop stops. The loop condition
        // keeps the subtraction from wrapping.
        if (received.size() - kHeaderSize < header[0]) {
            break;
        }
        std::string payload = received.substr(kHeaderSize, header[0]);
        received.erase(0, kHeaderSize + header[0]);
        types.push_back(header[1]);
        if (header[1] != kSwayRunCommand) {
            continue;
        }
        {
            // Held just for the append, because the test's thread may be copying the list through
            // FakeSwayCommands; the reply is sent unlocked.
            std::lock_guard<std::mutex> lock(fake.mutex);
            fake.commands.push_back(payload);
        }
        if (answerCommands && fake.behaviour.focus != FocusUnanswered) {
            const char* reply = fake.behaviour.focus == FocusSucceeds
                                    ? R"([{"success": true}])"
                                    : R"([{"success": false, "error": "No matching node."}])";
            Send(fake, socket, FrameSwayMessage(kSwayRunCommand, reply));
        }
    }
    return true;
}

// Plays the fake's part on one connection.
void Answer(FakeSway& fake, int socket) {
    const FakeSwayBehaviour& behaviour = fake.behaviour;
    // Both buffers outlive the first loop, so a command that arrives partly before the answer is
    // completed by later reads.
    std::string received;
    std::vector<std::uint32_t> types;
    // The subscription and get_tree, which the command sends at once.
    while (std::count(types.begin(), types.end(), kSwayGetTree) == 0) {
        short ready = 0;
        if (!Await(fake, socket, POLLIN, ready) ||
            !ReadRequests(fake, socket, received, types, false)) {
            return;
        }
    }
    const std::string& answer = behaviour.answer;
    // An answer of 20 bytes with chunk 8 goes out as 8, 8 and 4. With an empty answer the step may
    // be 0, but the loop below then never runs.
    std::size_t chunk = behaviour.chunk == 0 ? answer.size() : behaviour.chunk;
    for (std::size_t done = 0; done < answer.size(); done += chunk) {
        if (!Send(fake, socket, answer.substr(done, chunk))) {
            return;
        }
        // Without this wait, pieces could gather in the socket buffer and reach the client as one
        // read.
        if (behaviour.chunk != 0 && !AwaitAllRead(fake, socket)) {
            return;
        }
        // The peer's pace, not a wait for anything.
        if (behaviour.pauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.pauseMs));
        }
    }
    if (behaviour.then == FakeCloses) {
        return;
    }
    // An empty flood is treated as none, as its size is the divisor that wraps the position below.
    bool flooding = behaviour.then == FakeFloods && !behaviour.flood.empty();
    std::size_t flooded = 0;
    while (!fake.stopping) {
        short ready = 0;
        // POLLOUT is asked for only while flooding; an idle socket is nearly always writable, and
        // the loop would spin.
        if (!Await(fake, socket, flooding ? POLLIN | POLLOUT : POLLIN, ready)) {
            return;
        }
        if ((ready & (POLLIN | POLLHUP)) != 0 &&
            !ReadRequests(fake, socket, received, types, true)) {
            return;
        }
        if (flooding && (ready & POLLOUT) != 0) {
            // A single send instead of Send(), which would keep this thread from reading commands
            // while the client drains nothing.
            ssize_t sent = send(socket, behaviour.flood.data() + flooded,
                                behaviour.flood.size() - flooded, MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
            // Resumes after a partial send and wraps at the end: at 60 of 100 bytes, sending 40
            // gives 100 % 100 = 0. A send that would block returns -1 and counts as 0.
            flooded = (flooded + static_cast<std::size_t>(std::max<ssize_t>(sent, 0))) %
                      behaviour.flood.size();
        }
    }
}

void Serve(FakeSway& fake) {
    while (!fake.stopping) {
        pollfd listeners[2] = {{fake.wayland, POLLIN, 0}, {fake.ipc, POLLIN, 0}};
        if (poll(listeners, 2, 50) <= 0) {
            continue;
        }
        int connection = accept4(fake.wayland, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            close(connection);
        }
        // Accepted sockets do not inherit the listener's non-blocking mode, so it is asked for
        // again. The client thread owns the descriptor and closes it whichever way Answer returns.
        connection = accept4(fake.ipc, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) {
            std::lock_guard<std::mutex> lock(fake.mutex);
            fake.clients.emplace_back([&fake, connection] {
                Answer(fake, connection);
                close(connection);
            });
        }
    }
}

}  // namespace

// Exactly six bytes of `magic` are copied, so it must have at least that many. Length and type are
// in native byte order, as ReadRequests takes them.
std::string FrameSwayMessage(std::uint32_t type, const std::string& payload, const char* magic) {
    std::string message(magic, 6);
    std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    return message + payload;
}

std::string FrameSwayMessageAnnouncing(std::uint32_t type, std::uint32_t length,
                                       const std::string& payload) {
    std::string message = FrameSwayMessage(type, payload);
    // Offset 6 is the length field just after the magic. The payload stays as it was: announcing
    // 91 for 100 bytes leaves 9 that a reader takes for the next message.
    std::memcpy(&message[6], &length, sizeof length);
    return message;
}

std::string SwaySubscribed() {
    return FrameSwayMessage(kSwaySubscribe, R"({"success": true})");
}

// Returns bare JSON, which the caller frames. Ids 1 to 3 belong to the root, output and workspace,
// so views need others to stay unique. The padding goes into each view's app_id.
std::string MakeSwayTree(const std::vector<FakeView>& views, std::size_t padding) {
    std::string json =
        R"({"id": 1, "type": "root", "name": "root", "nodes": [{"id": 2, "type": "output", )"
        R"("name": "HEADLESS-1", "nodes": [{"id": 3, "type": "workspace", "name": "1", "nodes": [)";
    std::string pad(padding, 'x');
    for (std::size_t index = 0; index < views.size(); ++index) {
        json += index == 0 ? "" : ", ";
        json += R"({"id": )" + std::to_string(views[index].id) + R"(, "type": "con", "name": ")" +
                views[index].title + R"(", "pid": 4242, "shell": "xdg_shell", "app_id": ")" + pad +
                R"(", "nodes": [], "floating_nodes": []})";
    }
    return json + "]}]}]}";
}

std::string MakeSwayWindowEvent(const char* change, std::int64_t id, const std::string& title) {
    // Already framed, unlike the tree, so events can be joined directly to other messages.
    return FrameSwayMessage(kSwayWindowEvent,
                            std::string(R"({"change": ")") + change + R"(", "container": {"id": )" +
                                std::to_string(id) + R"(, "type": "con", "name": ")" + title +
                                R"(", "pid": 4242}})");
}

std::string RepeatBytes(const std::string& bytes, std::size_t count) {
    std::string repeated;
    repeated.reserve(bytes.size() * count);
    for (std::size_t index = 0; index < count; ++index) {
        repeated += bytes;
    }
    return repeated;
}

bool StartFakeSway(FakeSway& fake, const FakeSwayBehaviour& behaviour) {
    fake.behaviour = behaviour;
    const char* temporary = std::getenv("TMPDIR");
    fake.directory =
        std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
        "/quellmar-fake-sway-XXXXXX";
    // mkdtemp fills in the X's in place. Clearing the name on failure tells StopFakeSway that
    // there is no directory to remove.
    if (mkdtemp(&fake.directory[0]) == nullptr) {
        fake.directory.clear();
        return false;
    }
    fake.wayland = Listen(fake.directory + "/wayland-0");
    fake.ipc = Listen(fake.directory + "/sway-ipc.sock");
    // Whatever was made stays for StopFakeSway to close and remove. A long TMPDIR can lead here,
    // through the path limit in Listen.
    if (fake.wayland < 0 || fake.ipc < 0) {
        return false;
    }
    fake.server = std::thread([&fake] { Serve(fake); });
    return true;
}

// The order matters: once the server is joined no client can be added, so the list is walked
// without the lock, and the listeners are closed only when nothing polls them. Each step checks
// for its resource, so a failed start or a second call is fine.
void StopFakeSway(FakeSway& fake) {
    fake.stopping = true;
    if (fake.server.joinable()) {
        fake.server.join();
    }
    for (std::thread& client : fake.clients) {
        client.join();
    }
    fake.clients.clear();
    for (int* socket : {&fake.wayland, &fake.ipc}) {
        if (*socket >= 0) {
            close(*socket);
            *socket = -1;
        }
    }
    if (!fake.directory.empty()) {
        // rmdir removes only an empty directory, so the socket files go first.
        unlink((fake.directory + "/wayland-0").c_str());
        unlink((fake.directory + "/sway-ipc.sock").c_str());
        rmdir(fake.directory.c_str());
        fake.directory.clear();
    }
}

std::vector<std::string> FakeSwayEnvironment(const FakeSway& fake) {
    // The paths come from `directory`, so this needs a successful start and must be called before
    // StopFakeSway clears it.
    return {"XDG_RUNTIME_DIR=" + fake.directory, "WAYLAND_DISPLAY=wayland-0",
            "SWAYSOCK=" + fake.directory + "/sway-ipc.sock", "DISPLAY",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + fake.directory + "/no-bus"};
}

std::vector<std::string> FakeSwayCommands(FakeSway& fake) {
    // Returns a copy made under the lock, so it can be called while clients are still being
    // served, and also after stopping, which keeps the list.
    std::lock_guard<std::mutex> lock(fake.mutex);
    return fake.commands;
}
