// A fake sway for the tests and benchmarks of the sway desktop: threads of
// the calling process listen at a Wayland socket and at an IPC socket in a
// private directory, so that the command's check that one process serves
// WAYLAND_DISPLAY and SWAYSOCK passes, and answer the IPC as told, be it
// as sway does or as a broken or hostile peer might. The Wayland socket
// only needs to be there: its connections are closed at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// sway's message types, as the fake sends and reads them.
constexpr std::uint32_t kSwayRunCommand = 0;
constexpr std::uint32_t kSwaySubscribe = 2;
constexpr std::uint32_t kSwayGetTree = 4;
constexpr std::uint32_t kSwayWindowEvent = 0x80000003u;

// A message as it goes over the socket: `magic`, the payload's length and
// `type`, then the payload.
std::string FrameSwayMessage(std::uint32_t type, const std::string& payload,
                             const char* magic = "i3-ipc");

// A message whose header announces `length` bytes, whatever follows.
std::string FrameSwayMessageAnnouncing(std::uint32_t type, std::uint32_t length,
                                       const std::string& payload);

// The reply to a subscription that succeeded.
std::string SwaySubscribed();

// A view of a fake tree.
struct FakeView {
    std::int64_t id;
    std::string title;
};

// A tree as sway sends it: one output, one workspace, the views in the
// order given (no focus lists), each `padding` bytes longer, as sway's
// geometry and properties make a view about 1.6 kB. Titles go in as they
// are: no quotes or backslashes in them.
std::string MakeSwayTree(const std::vector<FakeView>& views, std::size_t padding = 0);

// A window event of `change` about the container `id` titled `title`.
std::string MakeSwayWindowEvent(const char* change, std::int64_t id, const std::string& title);

// `count` copies of `bytes`.
std::string RepeatBytes(const std::string& bytes, std::size_t count);

// What the fake does once it has sent its answer.
enum FakeSwayThen {
    FakeStays,   // waits for commands and answers them
    FakeCloses,  // closes the connection
    FakeFloods,  // sends its flood bytes without end, answering commands too
};

// How the fake answers a focus command.
enum FakeSwayFocus { FocusSucceeds, FocusDeclined, FocusUnanswered };

// The behaviour of the fake for each connection.
struct FakeSwayBehaviour {
    // Sent once the subscription and get_tree have come.
    std::string answer;
    // Sent `chunk` bytes at a time (0: all at once), each once the command
    // has read all before it, and then `pauseMs` later: a peer that
    // trickles its answer piece by piece, or, paused, slower than any
    // deadline of the command's.
    std::size_t chunk;
    int pauseMs;
    FakeSwayThen then;
    // Sent again and again after the answer, with FakeFloods.
    std::string flood;
    FakeSwayFocus focus;
};

// A running fake: its directory, sockets and threads.
struct FakeSway {
    std::string directory;
    int wayland = -1;
    int ipc = -1;
    FakeSwayBehaviour behaviour;
    std::atomic<bool> stopping{false};
    std::thread server;
    std::mutex mutex;
    std::vector<std::thread> clients;
    // The commands that came over the IPC socket.
    std::vector<std::string> commands;
};

// Makes the directory and sockets (under TMPDIR, or /tmp) and starts
// serving them with `behaviour`. False when they cannot be made; StopFakeSway
// is due either way.
bool StartFakeSway(FakeSway& fake, const FakeSwayBehaviour& behaviour);

// Stops serving (every connection ends within 50 ms) and removes the
// sockets and the directory.
void StopFakeSway(FakeSway& fake);

// The environment of a run against the fake, as RunProgram takes it:
// XDG_RUNTIME_DIR, WAYLAND_DISPLAY and SWAYSOCK set to its sockets,
// DISPLAY removed and a session bus that is not there.
std::vector<std::string> FakeSwayEnvironment(const FakeSway& fake);

// The commands the fake has received so far, in order.
std::vector<std::string> FakeSwayCommands(FakeSway& fake);
