/*
 * Runs a child process over two pipes and talks to it in text lines: commands go to its standard
 * input, reports come from its standard output. Reading goes through one loop that splits the
 * output into lines, appends them to the host's record and updates the active toplevel. Waits
 * search that record from a position that moves forward only on a match, so a command's reply is
 * whatever lies between the position before it and its closing "ok". Commands therefore have to be
 * sent and awaited one at a time. The same machinery starts and stops a private D-Bus daemon,
 * which is ended by a signal instead of by the end of its input.
 */
#include "window_host_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace {

// Takes in one line of the host's output.
void NoteLine(WindowHost& host, const std::string& line) {
    host.lines.push_back(line);
    long id = 0;
    if (line.compare(0, 10, "activated ") == 0) {
        host.active = std::strtol(line.c_str() + 10, nullptr, 10);
    } else if (line.compare(0, 12, "deactivated ") == 0) {
        id = std::strtol(line.c_str() + 12, nullptr, 10);
        // A late report about another toplevel must not clear the current one: "activated 2"
        // followed by "deactivated 1" leaves 2 active.
        if (host.active == id) {
            host.active = 0;
        }
    }
}

// Reads what the host printed within `bound`, line by line, until `done`
// holds. False when it did not, or the host ended.
template <typename Condition>
bool ReadHostUntil(WindowHost& host, std::chrono::milliseconds bound, Condition done) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tested before any read, so lines already recorded can satisfy it even when
    // the output is closed.
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || host.output < 0) {
            return false;
        }
        pollfd stream = {host.output, POLLIN, 0};
        // A timeout and an interrupted poll both return to the top, where the clock decides
        // whether to go on.
        if (poll(&stream, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t count = read(host.output, buffer, sizeof buffer);
        // End of output or a read error closes the descriptor for good; the -1 makes later waits
        // fail at once instead of polling. Text without a final line end stays in `unread` and is
        // never matched.
        if (count <= 0) {
            close(host.output);
            host.output = -1;
            return done();
        }
        host.unread.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        // One read may bring several lines or stop in the middle of one. Complete lines are all
        // noted before the condition is tested again, and the rest waits for the next read.
        while ((end = host.unread.find('\n')) != std::string::npos) {
            NoteLine(host, host.unread.substr(0, end));
            host.unread.erase(0, end + 1);
        }
    }
    return true;
}

// Keeps a title on one command line. Backslashes are doubled too, so that a typed backslash
// followed by n stays distinct from a real line end.
std::string Escape(const std::string& title) {
    std::string escaped;
    for (char byte : title) {
        if (byte == '\\') {
            escaped += "\\\\";
        } else if (byte == '\n') {
            escaped += "\\n";
        } else {
            escaped += byte;
        }
    }
    return escaped;
}

// TITLE as the host writes it, its escapes resolved.
std::string Unescape(const std::string& text) {
    std::string result;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\\' && index + 1 < text.size()) {
            result += text[index + 1] == 'n' ? '\n' : text[index + 1];
            // Skips both characters of the pair, so a doubled backslash followed by n gives a
            // backslash and an n, not a line end. A lone backslash at the very end is kept as it
            // is.
            ++index;
        } else {
            result += text[index];
        }
    }
    return result;
}

}  // namespace

bool StartWindowHost(WindowHost& host, const std::string& path,
                     const std::vector<std::string>& arguments) {
    signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the copies made by dup2 on 0
    // and 1 stay open. A child holding the write end of its own input would never see that input
    // end.
    if (pipe2(input, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int spawned = posix_spawn(&host.pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. Keeping output[1] open here would hide the end of output
    // when the child exits.
    close(input[0]);
    close(output[1]);
    if (spawned != 0) {
        close(input[1]);
        close(output[0]);
        host.pid = -1;
        return false;
    }
    host.input = input[1];
    host.output = output[0];
    return true;
}

void StopWindowHost(WindowHost& host) {
    if (host.input >= 0) {
        close(host.input);
        host.input = -1;
    }
    if (host.pid > 0) {
        // The condition never holds, so this drains the output until it closes or the bound
        // passes; a host with much left to print is not stuck on a full pipe.
        ReadHostUntil(host, kDesktopAnswerBound, [] { return false; });
        int status = 0;
        // Zero means it is still running; after the kill, the blocking wait reaps it.
        if (waitpid(host.pid, &status, WNOHANG) == 0) {
            kill(host.pid, SIGKILL);
            waitpid(host.pid, &status, 0);
        }
        host.pid = -1;
    }
    if (host.output >= 0) {
        close(host.output);
        host.output = -1;
    }
}

bool SendToHost(WindowHost& host, const std::string& line) {
    std::string text = line + "\n";
    const char* next = text.data();
    std::size_t left = text.size();
    // A pipe may take only part of the text, so the remainder is sent again from where the write
    // stopped.
    while (left > 0) {
        ssize_t written = write(host.input, next, left);
        if (written <= 0) {
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WaitForHostLine(WindowHost& host, const std::string& line, std::chrono::milliseconds bound) {
    return ReadHostUntil(host, bound, [&host, &line] {
        for (std::size_t index = host.waitedPast; index < host.lines.size(); ++index) {
            if (host.lines[index] == line) {
                // With "mapped 1", "activated 1", "ok" recorded from position 0, waiting for "ok"
                // moves it to 3, and later waits no longer find the first two. A failed wait
                // leaves the position alone.
                host.waitedPast = index + 1;
                return true;
            }
        }
        return false;
    });
}

bool WaitForHostLine(WindowHost& host, const std::string& line, int timeoutMs) {
    return WaitForHostLine(host, line, std::chrono::milliseconds(timeoutMs));
}

bool WaitForHostActivation(WindowHost& host, long id, std::chrono::milliseconds bound) {
    return ReadHostUntil(host, bound, [&host, id] { return host.active == id; });
}

bool WaitForHostActivation(WindowHost& host, long id, int timeoutMs) {
    return WaitForHostActivation(host, id, std::chrono::milliseconds(timeoutMs));
}

bool OpenHostWindow(WindowHost& host, long id, const std::string& title) {
    // Recorded before the host answers, and kept even if opening fails.
    host.titles[id] = title;
    return SendToHost(host, "open " + std::to_string(id) + " " + Escape(title)) &&
           WaitForHostLine(host, "mapped " + std::to_string(id));
}

bool RetitleHostWindow(WindowHost& host, long id, const std::string& title) {
    host.titles[id] = title;
    return SendToHost(host, "title " + std::to_string(id) + " " + Escape(title));
}

bool SyncHost(WindowHost& host) {
    return SendToHost(host, "sync") && WaitForHostLine(host, "ok");
}

bool ListCompositorToplevels(WindowHost& host, std::vector<ListedToplevel>& toplevels) {
    toplevels.clear();
    std::size_t from = host.waitedPast;
    if (!SendToHost(host, "toplevels") || !WaitForHostLine(host, "ok")) {
        return false;
    }
    // "toplevel STATE OWN TITLE"
    const std::string prefix = "toplevel ";
    // Stops short of the last line gone past, which is the "ok". Other reports may be mixed in and
    // are dropped by the prefix test below.
    for (std::size_t index = from; index + 1 < host.waitedPast; ++index) {
        const std::string& line = host.lines[index];
        std::size_t own = line.find(' ', prefix.size());
        std::size_t title = own == std::string::npos ? own : line.find(' ', own + 1);
        if (line.compare(0, prefix.size(), prefix) != 0 || title == std::string::npos) {
            continue;
        }
        // From "toplevel active,minimized 3 My title" this makes ",active,minimized,", so that
        // each state matches only as a whole word; own becomes 3 and the title keeps its spaces.
        std::string state = "," + line.substr(prefix.size(), own - prefix.size()) + ",";
        ListedToplevel toplevel;
        toplevel.active = state.find(",active,") != std::string::npos;
        toplevel.minimised = state.find(",minimized,") != std::string::npos;
        toplevel.own = std::strtol(line.c_str() + own + 1, nullptr, 10);
        toplevel.title = Unescape(line.substr(title + 1));
        toplevels.push_back(toplevel);
    }
    return true;
}

long CompositorActiveWindow(WindowHost& host) {
    std::vector<ListedToplevel> toplevels;
    if (!ListCompositorToplevels(host, toplevels)) {
        return -1;
    }
    long found = 0;
    for (const ListedToplevel& toplevel : toplevels) {
        if (toplevel.active && toplevel.own != 0) {
            found = toplevel.own;
            continue;
        }
        // Without an id of its own, an active entry is matched by title. The map is walked in id
        // order without stopping, so of several equal titles the highest id is taken.
        for (const auto& window : host.titles) {
            if (toplevel.active && window.second == toplevel.title) {
                found = window.first;
            }
        }
    }
    return found;
}

bool ActivateHostWindow(WindowHost& host, long id) {
    std::size_t from = host.waitedPast;
    if (!SendToHost(host, "activate " + std::to_string(id)) || !WaitForHostLine(host, "ok")) {
        return false;
    }
    // The "ok" arrives for an unlisted toplevel as well, so the lines before it have to be
    // searched. True means the request went out, not that the toplevel is active yet.
    for (std::size_t index = from; index < host.waitedPast; ++index) {
        if (host.lines[index] == "unlisted " + std::to_string(id)) {
            return false;
        }
    }
    return true;
}

bool DrawHostFrame(WindowHost& host, long id, std::chrono::milliseconds bound) {
    return SendToHost(host, "frame " + std::to_string(id)) &&
           WaitForHostLine(host, "frame " + std::to_string(id), bound);
}

bool UnixSocketListens(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, so a path that fills sun_path exactly is refused.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (peer < 0) {
        return false;
    }
    // EAGAIN: it listens, with its queue of connections full.
    bool listens =
        connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN;
    close(peer);
    return listens;
}

bool StartPrivateSessionBus(PrivateSessionBus& bus, const std::string& name) {
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        return false;
    }
    // mkdtemp has replaced the X's in place. Storing the name now lets StopPrivateSessionBus clean
    // up after any later failure.
    bus.directory = pattern;
    std::string socket = bus.directory + "/bus";
    bus.variable = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket;
    // exec replaces the shell, so the pid kept is the daemon's own and signals reach it. The
    // address and log path arrive as $1 and $2, with "sh" as $0, and need no quoting within the
    // script.
    bool started = StartWindowHost(
        bus.daemon, "/bin/sh",
        {"-c", "exec dbus-daemon --session --nofork --nopidfile --address=\"$1\" 2>\"$2\"", "sh",
         "unix:path=" + socket, bus.directory + "/bus.log"});
    bool ended = false;
    bool listens = false;
    PollUntil(
        [&] {
            // A daemon that ended listens nowhere: no use waiting on.
            ended = !started || waitpid(bus.daemon.pid, nullptr, WNOHANG) == bus.daemon.pid;
            listens = !ended && UnixSocketListens(socket);
            return ended || listens;
        },
        kStartBound);
    // The daemon has been reaped already, so its pid is forgotten before the cleanup could signal
    // or wait for it.
    if (ended) {
        bus.daemon.pid = -1;
    }
    if (!listens) {
        StopPrivateSessionBus(bus);
        return false;
    }
    return true;
}

void StopPrivateSessionBus(PrivateSessionBus& bus) {
    if (bus.directory.empty()) {
        return;
    }
    if (bus.daemon.pid > 0) {
        // Sent before StopWindowHost, which otherwise only closes the input and waits for the
        // output to end.
        kill(bus.daemon.pid, SIGTERM);
    }
    StopWindowHost(bus.daemon);
    std::string log = bus.directory + "/bus.log";
    // Read once the daemon is gone, so that its last messages are included.
    std::ifstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Failed to set fd limit to") == std::string::npos) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    std::remove(log.c_str());
    std::remove((bus.directory + "/bus").c_str());
    // rmdir takes only an empty directory, hence the log and socket go first. Clearing the name
    // then turns a second call, such as the destructor's, into a no-op.
    rmdir(bus.directory.c_str());
    bus.directory.clear();
}
