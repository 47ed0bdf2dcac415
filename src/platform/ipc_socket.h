// The socket plumbing of the desktop layers that speak to their compositor
// over a Unix socket of its own (sway, Hyprland): connecting, making sure
// that the compositor at the other end is the one of WAYLAND_DISPLAY, and
// an exchange of bytes bounded as a whole by one deadline, so that a peer
// that trickles bytes or sends without end cannot hold a run past it.
// Every socket here is non-blocking; the functions wait in AwaitSocket
// (deadline.h) alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "deadline.h"

// Connects a stream socket to the Unix socket at `path`, without waiting
// on a listener whose queue is full. The socket (non-blocking,
// close-on-exec), or -1 with errno set: ENAMETOOLONG for a path longer than
// a socket address holds, EAGAIN for a listener that takes no more
// connections now, or what socket() and connect() report.
int ConnectUnixSocket(const std::string& path);

// The process at the other end of the connected Unix socket `socket`, as
// the kernel recorded it when the peer listened; 0 when unknown.
pid_t FindPeerProcess(int socket);

// The process that serves WAYLAND_DISPLAY (a socket name in
// XDG_RUNTIME_DIR, or an absolute path), found by connecting to it and
// closing again; 0 when the variable is unset or empty, the socket cannot
// be reached, or its process is unknown.
pid_t FindWaylandCompositor();

// Writes all `size` bytes at `data` to `socket`, waiting for room no later
// than `deadline` (bytes that fit at once go even after it). False when the
// peer is gone or stops taking bytes (errno as send() set it), or the
// deadline passed first (errno ETIMEDOUT).
bool WriteAllBefore(int socket, const char* data, std::size_t size, Deadline deadline);

// The most one read of ReceiveBefore or ReceiveArrived takes: about what a
// socket's receive buffer holds; a larger read would only grow the buffer
// ahead of the bytes.
constexpr std::size_t kIpcReadSize = 65536;

// What ReceiveBefore got.
enum IpcReceipt {
    // Some bytes, appended to the buffer.
    IpcReceived,
    // The peer closed the connection (end of stream) before sending more.
    IpcClosed,
    // Nothing came before the deadline.
    IpcTimedOut,
    // The buffer already holds its cap: nothing was read.
    IpcFull,
    // The connection failed; errno as recv() or poll() set it.
    IpcFailed,
};

// Appends to `buffer` what `socket` has to give, at most one read's worth
// and never more than lets `buffer` reach `cap` bytes, waiting for the
// first byte no later than `deadline`. Once the deadline has passed it
// reads nothing more (IpcTimedOut), even while bytes keep arriving, so that
// a loop that reads until the reply is whole ends by the deadline however
// fast a peer sends.
IpcReceipt ReceiveBefore(int socket, std::string& buffer, std::size_t cap, Deadline deadline);

// Appends to `buffer` what `socket` has to give now, at most one read's
// worth and never more than lets `buffer` reach `cap` bytes, without
// waiting: IpcTimedOut when nothing has arrived.
IpcReceipt ReceiveArrived(int socket, std::string& buffer, std::size_t cap);
