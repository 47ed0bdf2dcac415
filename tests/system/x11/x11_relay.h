// A relay between one client and the X server of the fixture's display, so
// that a test can have the server fall silent in the middle of a run at a
// point it chooses, not at a time that races the run: the relay listens at
// a display of its own, which the client is given as DISPLAY, and forwards
// both ways until a chosen number of bytes of the first long reply have
// come from the server. From then on it forwards nothing more from the
// server and holds the connection open, until it is stopped.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

struct X11Relay {
    // For the client's environment: DISPLAY, and XAUTHORITY, a file that
    // holds the fixture's cookie for any display (none when it has none).
    std::string display;
    std::string authority;
    // The first reply of more than `longReply` bytes is held once
    // `holdAfter` of its bytes, its header included, have passed.
    std::size_t longReply = 0;
    std::size_t holdAfter = 0;
    // Set by the relay once it holds.
    std::atomic<bool> holding{false};
    std::atomic<bool> stopping{false};
    std::string directory;
    int listener = -1;
    std::thread thread;
};

// Finds a free display number, listens there and starts relaying the first
// connection to the fixture's server (ConnectFixture first); `holdAfter` is
// 8 or more, for the reply's length to be known by then. False when the
// relay could not be set up; StopX11Relay is due either way.
bool StartX11Relay(X11Relay& relay, std::size_t longReply, std::size_t holdAfter);

// Closes the connections and the listener and removes the relay's files.
void StopX11Relay(X11Relay& relay);
