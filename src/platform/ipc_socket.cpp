#include "ipc_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

int ConnectUnixSocket(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        return -1;
    }
    // A Unix socket connects at once or not at all (EAGAIN when the
    // listener's queue is full); EINTR leaves it connecting.
    int result;
    do {
        result = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        int error = errno;
        close(socket);
        errno = error;
        return -1;
    }
    return socket;
}

pid_t FindPeerProcess(int socket) {
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return 0;
    }
    return credentials.pid;
}

pid_t FindWaylandCompositor() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    std::string path = name;
    if (name[0] != '/') {
        if (runtime == nullptr || runtime[0] == '\0') {
            return 0;
        }
        path = std::string(runtime) + "/" + name;
    }
    int socket = ConnectUnixSocket(path);
    if (socket < 0) {
        return 0;
    }
    pid_t peer = FindPeerProcess(socket);
    close(socket);
    return peer;
}

bool WriteAllBefore(int socket, const char* data, std::size_t size, Deadline deadline) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t written = send(socket, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        int ready = AwaitSocket(socket, POLLOUT, deadline);
        if (ready == 0) {
            errno = ETIMEDOUT;
        }
        if (ready <= 0) {
            return false;
        }
    }
    return true;
}

namespace {

// Reads into `buffer` as ReceiveBefore and ReceiveArrived do: waiting no
// later than `deadline` when `wait` is set.
IpcReceipt Receive(int socket, std::string& buffer, std::size_t cap, bool wait, Deadline deadline) {
    if (buffer.size() >= cap) {
        return IpcFull;
    }
    std::size_t wanted = std::min(kIpcReadSize, cap - buffer.size());
    // Read here and appended, so that only the bytes that came are copied:
    // room made in the buffer first would be cleared in full on every read.
    char arrived[kIpcReadSize];
    while (true) {
        ssize_t got = recv(socket, arrived, wanted, MSG_DONTWAIT);
        if (got > 0) {
            buffer.append(arrived, static_cast<std::size_t>(got));
            return IpcReceived;
        }
        if (got == 0) {
            return IpcClosed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return IpcFailed;
        }
        int ready = wait ? AwaitSocket(socket, POLLIN, deadline) : 0;
        if (ready <= 0) {
            return ready == 0 ? IpcTimedOut : IpcFailed;
        }
    }
}

}  // namespace

IpcReceipt ReceiveBefore(int socket, std::string& buffer, std::size_t cap, Deadline deadline) {
    if (CountMillisecondsLeft(deadline) == 0) {
        return IpcTimedOut;
    }
    return Receive(socket, buffer, cap, true, deadline);
}

IpcReceipt ReceiveArrived(int socket, std::string& buffer, std::size_t cap) {
    return Receive(socket, buffer, cap, false, ComputeDeadline(0));
}
