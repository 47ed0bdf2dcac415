#include "ipc_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A private directory for the test's sockets, removed with them at the
// end.
struct SocketDirectory {
    // Empty when the directory could not be made, which also keeps the destructor from removing
    // anything.
    std::string path;
    std::vector<std::string> sockets;
    SocketDirectory() {
        // An empty TMPDIR counts as unset, or the directory would end up at the top of the file
        // system.
        const char* temporary = std::getenv("TMPDIR");
        path = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
               "/quellmar-ipc-XXXXXX";
        // mkdtemp replaces the X's in the string's own storage, so on success `path` already holds
        // the final name.
        if (mkdtemp(&path[0]) == nullptr) {
            path.clear();
        }
    }
    ~SocketDirectory() {
        // The sockets go first, because rmdir removes only an empty directory and closing a
        // listener leaves its file behind.
        for (const std::string& socket : sockets) {
            unlink(socket.c_str());
        }
        if (!path.empty()) {
            rmdir(path.c_str());
        }
    }
    // A socket listening at `name` in the directory, with room for
    // `backlog` connections not yet accepted; -1 when it cannot be made.
    int Listen(const std::string& name, int backlog = 8) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string socketPath = path + "/" + name;
        // A path exactly as long as the field is refused too, as the terminating zero needs a
        // place.
        if (socketPath.size() >= sizeof address.sun_path) {
            return -1;
        }
        // std::string::copy adds no terminating zero; the zeroed address supplies it.
        socketPath.copy(address.sun_path, socketPath.size());
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 ||
            bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, backlog) != 0) {
            return -1;
        }
        sockets.push_back(socketPath);
        // The caller owns the descriptor and closes it; this object only removes the file.
        return listener;
    }
};

// Sets or (with null) removes an environment variable for the test's
// span, then restores it.
struct ScopedVariable {
    std::string name;
    // Keeps unset apart from set but empty, so that the destructor restores the right one of the
    // two.
    bool had;
    std::string old;
    ScopedVariable(const char* variable, const char* value) : name(variable) {
        const char* current = std::getenv(variable);
        had = current != nullptr;
        // A copy, because the pointer from getenv may no longer be good once the variable is
        // changed.
        old = had ? current : "";
        if (value != nullptr) {
            setenv(variable, value, 1);
        } else {
            unsetenv(variable);
        }
    }
    ~ScopedVariable() {
        if (had) {
            setenv(name.c_str(), old.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
};

long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

// Covers a good path and three that fail, each with its own errno: nothing there, a name too long
// for a socket address, and a path that exists but is a directory. The connection succeeds
// although nobody accepts it, since the system queues it for the listener.
TEST(ConnectUnixSocket, ConnectsOrSaysWhy) {
    SocketDirectory directory;
    ASSERT_FALSE(directory.path.empty());
    int listener = directory.Listen("listening");
    ASSERT_GE(listener, 0);
    const struct {
        std::string path;
        int error;  // 0: connects
    } cases[] = {
        {directory.path + "/listening", 0},
        {directory.path + "/absent", ENOENT},
        {directory.path + "/" + std::string(200, 'x'), ENAMETOOLONG},
        {directory.path, ECONNREFUSED},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        // Cleared so that a value left by an earlier call can't pass for the one expected.
        errno = 0;
        int socket = ConnectUnixSocket(test.path);
        if (test.error == 0) {
            ASSERT_GE(socket, 0) << errno;
            // The test is its own listener, so the peer is this very process.
            EXPECT_EQ(getpid(), FindPeerProcess(socket));
            EXPECT_NE(0, fcntl(socket, F_GETFL) & O_NONBLOCK);
            EXPECT_NE(0, fcntl(socket, F_GETFD) & FD_CLOEXEC);
            close(socket);
        } else {
            EXPECT_EQ(-1, socket);
            EXPECT_EQ(test.error, errno);
        }
    }
    close(listener);
}

// A listener that accepts no more connections does not keep the caller
// waiting.
TEST(ConnectUnixSocket, FullListenerFailsAtOnce) {
    SocketDirectory directory;
    // With no room asked for, the queue is full after very few connections. The loop below allows
    // sixteen tries, as the exact number is up to the system.
    int listener = directory.Listen("full", 0);
    ASSERT_GE(listener, 0);
    // Kept open until the end, so that the places they take in the queue stay taken.
    std::vector<int> connected;
    int error = 0;
    auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 16 && error == 0; ++attempt) {
        int socket = ConnectUnixSocket(directory.path + "/full");
        if (socket < 0) {
            error = errno;
        } else {
            connected.push_back(socket);
        }
    }
    // What Linux answers on a non-blocking Unix socket when the queue is full, where a blocking
    // one would wait.
    EXPECT_EQ(EAGAIN, error);
    EXPECT_LT(MillisecondsSince(start), 1000);
    for (int socket : connected) {
        close(socket);
    }
    close(listener);
}

// A relative display name needs XDG_RUNTIME_DIR, and an empty one is as good as none. An absolute
// name is used as it stands, so a runtime directory that does not exist does no harm. The answer
// is 0 whenever no process can be named.
TEST(FindWaylandCompositor, NamesTheProcessListeningAtTheDisplay) {
    SocketDirectory directory;
    int listener = directory.Listen("wayland-test");
    ASSERT_GE(listener, 0);
    std::string absolute = directory.path + "/wayland-test";
    const struct {
        const char* display;
        const char* runtime;
        pid_t compositor;
    } cases[] = {
        {"wayland-test", directory.path.c_str(), getpid()},
        {absolute.c_str(), nullptr, getpid()},
        {absolute.c_str(), "/nonexistent", getpid()},
        {"wayland-test", nullptr, 0},
        {"wayland-test", "", 0},
        {"wayland-absent", directory.path.c_str(), 0},
        {"", directory.path.c_str(), 0},
        {nullptr, directory.path.c_str(), 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.display != nullptr ? test.display : "(unset)") + " in " +
                     (test.runtime != nullptr ? test.runtime : "(unset)"));
        // Set anew in each round and restored at its end, so no row sees the variables of another.
        ScopedVariable display("WAYLAND_DISPLAY", test.display);
        ScopedVariable runtime("XDG_RUNTIME_DIR", test.runtime);
        EXPECT_EQ(test.compositor, FindWaylandCompositor());
    }
    close(listener);
}

// A connected pair: [0] is the caller's end, non-blocking as
// ConnectUnixSocket makes it, [1] the peer's.
struct SocketPair {
    int ends[2] = {-1, -1};
    // The non-blocking flag applies to both ends, so a test that reads at the peer's end must
    // expect EAGAIN.
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends); }
    ~SocketPair() {
        for (int end : ends) {
            if (end >= 0) {
                close(end);
            }
        }
    }
    void ClosePeer() {
        close(ends[1]);
        // Marks the end as closed, so that the destructor does not close a number the system may
        // have given to something else by then.
        ends[1] = -1;
    }
};

// The cap limits the whole buffer, including what it held before the call: with "abc" held and a
// cap of 5, only "de" of "defgh" is taken. In each row that receives nothing, the buffer keeps
// what it had.
TEST(ReceiveBefore, TakesWhatCameUpToTheCapOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::string sent;  // by the peer before the call
        bool peerClosed;
        std::string held;  // in the buffer before the call
        std::size_t cap;
        // 0 and -1 differ: with bytes already waiting, a deadline that has passed still gives
        // IpcTimedOut, while ReceiveArrived takes them without waiting.
        int waitMs;  // the deadline, from the call; -1: ReceiveArrived
        IpcReceipt receipt;
        std::string buffer;  // after the call
    };
    const Case cases[] = {
        {"arrived", "abc", false, "", 100, 1000, IpcReceived, "abc"},
        {"appended", "def", false, "abc", 100, 1000, IpcReceived, "abcdef"},
        {"up to the cap", "defgh", false, "abc", 5, 1000, IpcReceived, "abcde"},
        {"at the cap", "defgh", false, "abc", 3, 1000, IpcFull, "abc"},
        {"nothing in time", "", false, "abc", 100, 50, IpcTimedOut, "abc"},
        {"past the deadline", "def", false, "abc", 100, 0, IpcTimedOut, "abc"},
        {"closed", "", true, "abc", 100, 1000, IpcClosed, "abc"},
        {"arrived, then closed", "xyz", true, "", 100, 1000, IpcReceived, "xyz"},
        {"arrived, not waiting", "abc", false, "", 100, -1, IpcReceived, "abc"},
        {"nothing, not waiting", "", false, "abc", 100, -1, IpcTimedOut, "abc"},
        {"at the cap, not waiting", "def", false, "abc", 3, -1, IpcFull, "abc"},
        {"closed, not waiting", "", true, "abc", 100, -1, IpcClosed, "abc"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SocketPair pair;
        ASSERT_GE(pair.ends[0], 0);
        // Sent before the peer may close, so that "arrived, then closed" has bytes to hand over
        // before the end shows.
        ASSERT_EQ(static_cast<ssize_t>(test.sent.size()),
                  send(pair.ends[1], test.sent.data(), test.sent.size(), 0));
        if (test.peerClosed) {
            pair.ClosePeer();
        }
        std::string buffer = test.held;
        auto start = std::chrono::steady_clock::now();
        IpcReceipt receipt = test.waitMs < 0 ? ReceiveArrived(pair.ends[0], buffer, test.cap)
                                             : ReceiveBefore(pair.ends[0], buffer, test.cap,
                                                             ComputeDeadline(test.waitMs));
        long elapsed = MillisecondsSince(start);
        EXPECT_EQ(test.receipt, receipt);
        EXPECT_EQ(test.buffer, buffer);
        if (test.receipt == IpcTimedOut) {
            // One millisecond of slack, for rounding in the deadline and in the measured time.
            EXPECT_GE(elapsed, test.waitMs - 1);
        }
        // The maximum turns the -1 of the rows that do not wait into 0.
        EXPECT_LT(elapsed, std::max(test.waitMs, 0) + 1000);
    }
}

// A peer that sends one byte at a time, or more than the reader takes,
// keeps each read short, but a reader that reads until a message is whole
// is held no longer than the deadline of the whole exchange.
TEST(ReceiveBefore, TrickleOrFloodEndsAtTheDeadlineOfTheWholeExchange) {
    for (bool flood : {false, true}) {
        SCOPED_TRACE(flood ? "flood" : "trickle");
        SocketPair pair;
        ASSERT_GE(pair.ends[0], 0);
        std::atomic<bool> running(true);
        std::thread trickle;
        if (flood) {
            // As full as the socket gets: at 16 bytes a read and one read a
            // millisecond, the reader is busy for seconds, bytes always
            // waiting.
            const std::string bytes(4096, 'x');
            while (send(pair.ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0) {
            }
        } else {
            trickle = std::thread([&pair, &running] {
                while (running) {
                    send(pair.ends[1], "x", 1, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        auto start = std::chrono::steady_clock::now();
        Deadline deadline = ComputeDeadline(200);
        std::string buffer;
        IpcReceipt receipt;
        int reads = 0;
        // Gives up by itself after 3 s, should the deadline not end it.
        while ((receipt = ReceiveBefore(pair.ends[0], buffer, 16, deadline)) == IpcReceived &&
               MillisecondsSince(start) < 3000) {
            ++reads;
            buffer.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        long elapsed = MillisecondsSince(start);
        running = false;
        if (trickle.joinable()) {
            trickle.join();
        }
        EXPECT_EQ(IpcTimedOut, receipt);
        EXPECT_GT(reads, 1);
        EXPECT_GE(elapsed, 199);
        EXPECT_LT(elapsed, 1200);
    }
}

// Four peers in turn: one that reads, one that never does, one that is gone, and one with room
// enough although the time is up. A failed write leaves its reason in errno.
TEST(WriteAllBefore, WritesEverythingOrSaysWhyNot) {
    // More than a socket's buffers hold, so that the write must wait for
    // the peer to read.
    const std::string bytes(8u << 20, 'q');
    {
        SCOPED_TRACE("reading peer");
        SocketPair pair;
        std::string received;
        // Reads on a second thread, because the write can't finish until the peer has taken most
        // of the 8 MiB.
        std::thread reader([&pair, &received, &bytes] {
            char buffer[65536];
            while (received.size() < bytes.size()) {
                ssize_t got = recv(pair.ends[1], buffer, sizeof buffer, 0);
                // Nothing has arrived yet, which on this non-blocking end is no error; a short
                // sleep keeps the loop from spinning.
                if (got < 0 && errno == EAGAIN) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (got <= 0) {
                    break;
                }
                received.append(buffer, static_cast<std::size_t>(got));
            }
        });
        EXPECT_TRUE(
            WriteAllBefore(pair.ends[0], bytes.data(), bytes.size(), ComputeDeadline(30000)));
        // Must come before the comparison, as the thread is the one filling `received`.
        reader.join();
        // Compared as a plain truth value, so that a failure does not print two strings of 8 MiB.
        EXPECT_TRUE(received == bytes);
    }
    {
        SCOPED_TRACE("peer that never reads");
        SocketPair pair;
        auto start = std::chrono::steady_clock::now();
        errno = 0;
        EXPECT_FALSE(
            WriteAllBefore(pair.ends[0], bytes.data(), bytes.size(), ComputeDeadline(100)));
        EXPECT_EQ(ETIMEDOUT, errno);
        long elapsed = MillisecondsSince(start);
        EXPECT_GE(elapsed, 99);
        EXPECT_LT(elapsed, 1100);
    }
    {
        // Without a SIGPIPE, which would end the program.
        SCOPED_TRACE("peer gone");
        SocketPair pair;
        pair.ClosePeer();
        errno = 0;
        EXPECT_FALSE(WriteAllBefore(pair.ends[0], "abc", 3, ComputeDeadline(1000)));
        EXPECT_EQ(EPIPE, errno);
    }
    {
        // What fits goes even when the deadline has passed.
        SCOPED_TRACE("past the deadline, room enough");
        SocketPair pair;
        // Unlike ReceiveBefore, which times out on a passed deadline even with bytes waiting, the
        // write tries first and needs the deadline only if it has to wait.
        EXPECT_TRUE(WriteAllBefore(pair.ends[0], "abc", 3, ComputeDeadline(0)));
        // Zeroed and one byte longer than the message, so that the three bytes received form a
        // proper C string for the comparison.
        char buffer[4] = {};
        EXPECT_EQ(3, recv(pair.ends[1], buffer, sizeof buffer, 0));
        EXPECT_STREQ("abc", buffer);
    }
}

}  // namespace
