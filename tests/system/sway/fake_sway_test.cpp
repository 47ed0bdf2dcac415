// System tests of the Quellmar binary against a fake sway: this test
// process listens at both a Wayland socket and an IPC socket of its own, so
// that the command's check that one process serves WAYLAND_DISPLAY and
// SWAYSOCK passes, and answers the IPC as a broken or hostile sway might.
// The Wayland socket only needs to be there: its connections are closed at
// once.
//
//   fake_sway_tests --quellmar PATH [GoogleTest flags]
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_options.h"
#include "x11_fixture.h"

namespace {

std::string gQuellmar;

// How long the command waits for sway at most, and how much longer a run
// may take: starting the program, and the sanitizer build's own work.
constexpr long kExchangeMs = 5000;
constexpr long kGraceMs = 1000;

// sway's message types, as the fake sends and reads them.
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kWindowEvent = 0x80000003u;

std::string Frame(std::uint32_t type, const std::string& payload, const char* magic = "i3-ipc") {
    std::string message(magic, 6);
    std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    return message + payload;
}

// A frame whose header announces `length` bytes, whatever follows.
std::string FrameAnnouncing(std::uint32_t type, std::uint32_t length, const std::string& payload) {
    std::string message = Frame(type, payload);
    std::memcpy(&message[6], &length, sizeof length);
    return message;
}

const std::string kSubscribed = Frame(kSubscribe, R"({"success": true})");

struct View {
    std::int64_t id;
    std::string title;
};

// A tree as sway sends it: one output, one workspace, the views in the
// order given (no focus lists), each `padding` bytes longer, as sway's
// geometry and properties make a view about 1.6 kB.
std::string Tree(const std::vector<View>& views, std::size_t padding = 0) {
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

std::string WindowEvent(const char* change, std::int64_t id, const std::string& title) {
    return Frame(kWindowEvent, std::string(R"({"change": ")") + change +
                                   R"(", "container": {"id": )" + std::to_string(id) +
                                   R"(, "type": "con", "name": ")" + title + R"(", "pid": 4242}})");
}

// `count` copies of `bytes`.
std::string Repeat(const std::string& bytes, std::size_t count) {
    std::string repeated;
    repeated.reserve(bytes.size() * count);
    for (std::size_t index = 0; index < count; ++index) {
        repeated += bytes;
    }
    return repeated;
}

// Every close event for ids `first` on, as many as `count`.
std::string CloseEvents(std::int64_t first, std::size_t count) {
    std::string events;
    for (std::size_t index = 0; index < count; ++index) {
        events += WindowEvent("close", first + static_cast<std::int64_t>(index), "Gone");
    }
    return events;
}

// A tree nested far deeper than any sway's.
std::string DeepTree(int depth) {
    return Repeat(R"({"id": 1, "type": "con", "nodes": [)", static_cast<std::size_t>(depth)) +
           Repeat("]}", static_cast<std::size_t>(depth));
}

// What the fake does once it has sent its answer.
enum Then {
    Stay,   // waits for commands and answers them
    Close,  // closes the connection
    Flood,  // sends its flood bytes without end, answering commands too
};

// How the fake answers a focus command.
enum FocusReply { Succeed, Decline, Never };

// The behaviour of the fake sway for one connection.
struct Behaviour {
    // Sent once the subscription and get_tree have come.
    std::string answer;
    // Sent `chunk` bytes at a time with `pauseMs` between (0: at once).
    std::size_t chunk;
    int pauseMs;
    Then then;
    // Sent again and again after the answer, with Flood.
    std::string flood;
    FocusReply focus;
};

// A fake sway in a private directory: a Wayland socket and an IPC socket,
// served by threads of this process until it is destroyed.
struct FakeSway {
    std::string directory;
    int wayland = -1;
    int ipc = -1;
    Behaviour behaviour;
    std::atomic<bool> stopping{false};
    std::thread server;
    std::mutex mutex;
    std::vector<std::thread> clients;
    // The commands that came over the IPC socket.
    std::vector<std::string> commands;

    explicit FakeSway(const Behaviour& how) : behaviour(how) {
        const char* temporary = std::getenv("TMPDIR");
        directory = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
                    "/quellmar-fake-sway-XXXXXX";
        if (mkdtemp(&directory[0]) == nullptr) {
            directory.clear();
            return;
        }
        wayland = Listen(directory + "/wayland-0");
        ipc = Listen(directory + "/sway-ipc.sock");
        if (wayland >= 0 && ipc >= 0) {
            server = std::thread([this] { Serve(); });
        }
    }

    ~FakeSway() {
        stopping = true;
        if (server.joinable()) {
            server.join();
        }
        for (std::thread& client : clients) {
            client.join();
        }
        for (int socket : {wayland, ipc}) {
            if (socket >= 0) {
                close(socket);
            }
        }
        if (!directory.empty()) {
            unlink((directory + "/wayland-0").c_str());
            unlink((directory + "/sway-ipc.sock").c_str());
            rmdir(directory.c_str());
        }
    }

    bool Ready() const { return wayland >= 0 && ipc >= 0; }

    // The environment of a run against this fake.
    std::vector<std::string> Environment() const {
        return {"XDG_RUNTIME_DIR=" + directory, "WAYLAND_DISPLAY=wayland-0",
                "SWAYSOCK=" + directory + "/sway-ipc.sock", "DISPLAY",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory + "/no-bus"};
    }

    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }

    static int Listen(const std::string& path) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            return -1;
        }
        path.copy(address.sun_path, path.size());
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener < 0 ||
            bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 16) != 0) {
            return -1;
        }
        return listener;
    }

    void Serve() {
        while (!stopping) {
            pollfd listeners[2] = {{wayland, POLLIN, 0}, {ipc, POLLIN, 0}};
            if (poll(listeners, 2, 50) <= 0) {
                continue;
            }
            int connection = accept4(wayland, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                close(connection);
            }
            connection = accept4(ipc, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection >= 0) {
                std::lock_guard<std::mutex> lock(mutex);
                clients.emplace_back([this, connection] {
                    Answer(connection);
                    close(connection);
                });
            }
        }
    }

    // Waits until `socket` is ready for `events`; false once the fake is
    // stopping or the peer is gone.
    bool Await(int socket, short events, short& ready) {
        while (!stopping) {
            pollfd entry = {socket, events, 0};
            if (poll(&entry, 1, 50) > 0) {
                ready = entry.revents;
                return (ready & (POLLERR | POLLNVAL)) == 0;
            }
        }
        return false;
    }

    // Reads what the client sent and takes its whole messages; false once
    // it is gone.
    bool ReadRequests(int socket, std::string& received, std::vector<std::uint32_t>& types,
                      bool answerCommands) {
        char buffer[65536];
        ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (got > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
        while (received.size() >= 14) {
            std::uint32_t header[2];
            std::memcpy(header, received.data() + 6, sizeof header);
            if (received.size() < 14 + header[0]) {
                break;
            }
            std::string payload = received.substr(14, header[0]);
            received.erase(0, 14 + header[0]);
            types.push_back(header[1]);
            if (header[1] == kRunCommand) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    commands.push_back(payload);
                }
                if (answerCommands && behaviour.focus != Never) {
                    std::string reply =
                        behaviour.focus == Succeed
                            ? Frame(kRunCommand, R"([{"success": true}])")
                            : Frame(kRunCommand,
                                    R"([{"success": false, "error": "No matching node."}])");
                    Send(socket, reply);
                }
            }
        }
        return true;
    }

    // Sends all of `bytes`; false once the client is gone.
    bool Send(int socket, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t sent = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                continue;
            }
            short ready = 0;
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            if (!Await(socket, POLLOUT, ready)) {
                return false;
            }
        }
        return true;
    }

    void Answer(int socket) {
        std::string received;
        std::vector<std::uint32_t> types;
        // The subscription and get_tree, which the command sends at once.
        while (std::count(types.begin(), types.end(), kGetTree) == 0) {
            short ready = 0;
            if (!Await(socket, POLLIN, ready) || !ReadRequests(socket, received, types, false)) {
                return;
            }
        }
        const std::string& answer = behaviour.answer;
        std::size_t chunk = behaviour.chunk == 0 ? answer.size() : behaviour.chunk;
        for (std::size_t done = 0; done < answer.size(); done += chunk) {
            if (!Send(socket, answer.substr(done, chunk))) {
                return;
            }
            if (behaviour.pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.pauseMs));
            }
        }
        if (behaviour.then == Close) {
            return;
        }
        std::size_t flooded = 0;
        while (!stopping) {
            bool flooding = behaviour.then == Flood;
            short ready = 0;
            if (!Await(socket, flooding ? POLLIN | POLLOUT : POLLIN, ready)) {
                return;
            }
            if ((ready & (POLLIN | POLLHUP)) != 0 && !ReadRequests(socket, received, types, true)) {
                return;
            }
            if (flooding && (ready & POLLOUT) != 0) {
                ssize_t sent = send(socket, behaviour.flood.data() + flooded,
                                    behaviour.flood.size() - flooded, MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    return;
                }
                flooded = (flooded + static_cast<std::size_t>(std::max<ssize_t>(sent, 0))) %
                          behaviour.flood.size();
            }
        }
    }
};

// The windows of most cases, with "Target" twice: the first match is 11.
const std::vector<View> kViews = {{10, "Other"}, {11, "Target"}, {12, "Elsewhere"}, {13, "Target"}};

// One run of the command against a fake sway.
struct Outcome {
    ProgramRun run;
    long milliseconds;
};

Outcome RunAgainst(const FakeSway& fake, const std::string& pattern, bool forced) {
    std::vector<std::string> environment = fake.Environment();
    if (forced) {
        environment.push_back("QUELLMAR_DESKTOP=sway");
    }
    auto start = std::chrono::steady_clock::now();
    Outcome outcome;
    outcome.run = RunProgram({gQuellmar, pattern}, environment, 30);
    outcome.milliseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
    return outcome;
}

std::string FocusOf(std::int64_t id) {
    return "[con_id=" + std::to_string(id) + "] focus";
}

TEST(FakeSway, EveryRunEndsInTimeAndABrokenPeerGetsOneLine) {
    const std::string tree = Frame(kGetTree, Tree(kViews));
    const std::string answer = kSubscribed + tree;
    const std::string events = Repeat(WindowEvent("title", 99, "Somewhere else"), 500);
    std::vector<View> many;
    for (std::int64_t id = 100; id < 10100; ++id) {
        many.push_back({id, id == 10099 ? "Last of many" : "Window " + std::to_string(id)});
    }
    struct Case {
        const char* name;
        Behaviour behaviour;
        std::string pattern;
        int status;
        // The start of the one line on standard error ("" for none): after
        // "Quellmar: QUELLMAR_DESKTOP=sway: " when `forced`.
        std::string line;
        // The line comes from the walk, with no mention of the variable.
        bool fromWalk;
        // The container the one focus command names; 0: no command.
        std::int64_t focused;
    };
    const std::string broken = "sway's IPC socket (SWAYSOCK) ";
    const Case cases[] = {
        {"answers at once", {answer, 0, 0, Stay, "", Succeed}, "Target", 0, "", false, 11},
        {"no match", {answer, 0, 0, Stay, "", Succeed}, "Nothing", 1, "", false, 0},
        {"trickled within the deadline",
         {answer, 8, 5, Stay, "", Succeed},
         "Target",
         0,
         "",
         false,
         11},
        {"trickled past the deadline",
         {answer, 1, 40, Stay, "", Succeed},
         "Target",
         1,
         broken + "sent no reply to get_tree within 5 s (",
         false,
         0},
        {"cut off in the tree",
         {kSubscribed + tree.substr(0, tree.size() / 2), 0, 0, Close, "", Succeed},
         "Target",
         1,
         broken + "closed before its reply to get_tree (",
         false,
         0},
        {"cut off before any reply",
         {"", 0, 0, Close, "", Succeed},
         "Target",
         1,
         broken + "closed before its reply to the subscription to window events (",
         false,
         0},
        {"events without end before the tree",
         {kSubscribed, 0, 0, Flood, events, Succeed},
         "Target",
         1,
         broken + "sent no reply to get_tree within 5 s (",
         false,
         0},
        {"events without end after the tree, the focus command unanswered",
         {answer, 0, 0, Flood, events, Never},
         "Target",
         0,
         "",
         false,
         11},
        {"focus command unanswered", {answer, 0, 0, Stay, "", Never}, "Target", 0, "", false, 11},
        {"focus command declined", {answer, 0, 0, Stay, "", Decline}, "Target", 0, "", false, 11},
        {"wrong magic",
         {Frame(kSubscribe, R"({"success": true})", "i3-ipX") + tree, 0, 0, Stay, "", Succeed},
         "Target",
         1,
         broken + "sent bytes that are no IPC message",
         false,
         0},
        {"wrong type",
         {kSubscribed + Frame(7, Tree(kViews)), 0, 0, Stay, "", Succeed},
         "Target",
         1,
         broken + "answered get_tree with a reply of type 7, not 4",
         false,
         0},
        {"length shorter than the tree",
         {kSubscribed + FrameAnnouncing(kGetTree,
                                        static_cast<std::uint32_t>(Tree(kViews).size() - 9),
                                        Tree(kViews)),
          0, 0, Stay, "", Succeed},
         "Target",
         1,
         broken + "sent a tree that cannot be read",
         false,
         0},
        {"length longer than the tree",
         {kSubscribed + FrameAnnouncing(kGetTree,
                                        static_cast<std::uint32_t>(Tree(kViews).size() + 999),
                                        Tree(kViews)),
          0, 0, Stay, "", Succeed},
         "Target",
         1,
         broken + "sent no reply to get_tree within 5 s (",
         false,
         0},
        {"a reply announced as 1 GiB, streamed",
         {kSubscribed + FrameAnnouncing(kGetTree, 1u << 30, ""), 0, 0, Flood,
          std::string(65536, ' '), Succeed},
         "Target",
         1,
         broken + "announced a message of 1073741824 bytes, more than the 64 MiB",
         false,
         0},
        {"deeply nested",
         {kSubscribed + Frame(kGetTree, DeepTree(100000)), 0, 0, Stay, "", Succeed},
         "Target",
         1,
         broken + "sent a tree that cannot be read",
         false,
         0},
        {"malformed event before the tree",
         {kSubscribed + Frame(kWindowEvent, R"({"change": "close", "container": {)") + tree, 0, 0,
          Stay, "", Succeed},
         "Target",
         1,
         broken + "sent a window event that cannot be read",
         false,
         0},
        {"malformed event during the walk",
         {answer + Frame(kWindowEvent, R"({"change": "title"})"), 0, 0, Stay, "", Succeed},
         "Target",
         1,
         broken + "sent a window event that cannot be read",
         true,
         0},
        {"reply when none was due",
         {answer + tree, 0, 0, Stay, "", Succeed},
         "Target",
         1,
         broken + "sent a reply of type 4 when none was due",
         true,
         0},
        {"subscription refused",
         {Frame(kSubscribe, R"({"success": false})") + tree, 0, 0, Stay, "", Succeed},
         "Target",
         1,
         broken + "refused the subscription to window events",
         false,
         0},
        {"one container id twice",
         {kSubscribed + Frame(kGetTree, Tree({{10, "Decoy"}, {11, "Target"}, {10, "Target"}})), 0,
          0, Stay, "", Succeed},
         "Target",
         1,
         broken + "sent a tree that names container 10 twice",
         false,
         0},
        {"retitled during the walk",
         {answer + WindowEvent("title", 11, "Renamed"), 0, 0, Stay, "", Succeed},
         "Target",
         0,
         "",
         false,
         13},
        {"closed during the walk",
         {answer + WindowEvent("close", 11, "Target"), 0, 0, Stay, "", Succeed},
         "Target",
         0,
         "",
         false,
         13},
        {"300,000 close events before a tree of 10,000 windows of 1.6 kB",
         {kSubscribed + CloseEvents(1000000, 300000) + Frame(kGetTree, Tree(many, 1500)), 0, 0,
          Stay, "", Succeed},
         "Last of many",
         0,
         "",
         false,
         10099},
    };
    for (const Case& test : cases) {
        // Once with the route forced, for its own line, and once chosen as
        // the first route, after which the others are tried; the two at
        // the same time, each against a fake of its own.
        FakeSway forcedFake(test.behaviour);
        FakeSway chosenFake(test.behaviour);
        ASSERT_TRUE(forcedFake.Ready() && chosenFake.Ready());
        Outcome forcedRun;
        std::thread forcedThread([&forcedRun, &forcedFake, &test] {
            forcedRun = RunAgainst(forcedFake, test.pattern, true);
        });
        Outcome chosenRun = RunAgainst(chosenFake, test.pattern, false);
        forcedThread.join();
        for (bool forced : {true, false}) {
            SCOPED_TRACE(std::string(test.name) + (forced ? ", forced" : ", chosen"));
            const Outcome& outcome = forced ? forcedRun : chosenRun;
            const ProgramRun& run = outcome.run;
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(test.status, run.status) << run.err;
            EXPECT_EQ("", run.out);
            EXPECT_LT(outcome.milliseconds, kExchangeMs + kGraceMs);
            if (test.line.empty()) {
                EXPECT_EQ("", run.err);
            } else {
                EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
                if (forced || test.fromWalk) {
                    std::string prefix =
                        test.fromWalk ? "Quellmar: " : "Quellmar: QUELLMAR_DESKTOP=sway: ";
                    EXPECT_EQ(0u, run.err.find(prefix + test.line)) << run.err;
                }
            }
            std::vector<std::string> expected;
            if (test.focused != 0) {
                expected.push_back(FocusOf(test.focused));
            }
            EXPECT_EQ(expected, (forced ? forcedFake : chosenFake).Commands());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(argc, argv, {{"--quellmar", "PATH", &gQuellmar, true}})) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
