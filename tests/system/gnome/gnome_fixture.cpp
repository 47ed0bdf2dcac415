#include "gnome_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

extern char** environ;

namespace {

const char kShellName[] = "org.gnome.Shell";
const char kWindowsPath[] = "/dev/quellmar/Windows";
const char kWindowsInterface[] = "dev.quellmar.Windows";

pid_t gHostPid = -1;
int gHostInput = -1;
int gHostOutput = -1;
std::string gHostPending;
std::deque<int> gActivations;

sd_bus* gBus = nullptr;

// Records what a line of the host reports; true when it is `wanted`.
bool NoteHostLine(const std::string& line, const std::string& wanted) {
    if (line.compare(0, 10, "activated ") == 0) {
        gActivations.push_back(std::atoi(line.c_str() + 10));
    }
    return line == wanted;
}

// Reads the host's lines until one equals `wanted` (any activation when
// `wanted` is empty) or `milliseconds` pass.
bool AwaitHostLine(const std::string& wanted, int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        std::size_t end;
        while ((end = gHostPending.find('\n')) != std::string::npos) {
            std::string line = gHostPending.substr(0, end);
            gHostPending.erase(0, end + 1);
            std::size_t before = gActivations.size();
            if (NoteHostLine(line, wanted) || (wanted.empty() && gActivations.size() > before)) {
                return true;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || gHostOutput < 0) {
            return false;
        }
        pollfd stream = {gHostOutput, POLLIN, 0};
        if (poll(&stream, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t count = read(gHostOutput, buffer, sizeof buffer);
        if (count <= 0) {
            close(gHostOutput);
            gHostOutput = -1;
            return false;
        }
        gHostPending.append(buffer, static_cast<std::size_t>(count));
    }
}

void TellHost(const std::string& command) {
    std::string line = command + "\n";
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0 && gHostInput >= 0) {
        ssize_t written = write(gHostInput, data, left);
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

bool StartWindowHost(const std::string& path) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    int spawned = posix_spawn(&gHostPid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    gHostInput = input[1];
    gHostOutput = output[0];
    // A host that died must fail the test, not end this process.
    signal(SIGPIPE, SIG_IGN);
    if (spawned != 0) {
        gHostPid = -1;
        StopWindowHost();
        return false;
    }
    return SyncWindowHost();
}

void StopWindowHost() {
    if (gHostInput >= 0) {
        close(gHostInput);
        gHostInput = -1;
    }
    if (gHostPid > 0) {
        // The host exits at the end of its input.
        int status = 0;
        for (int tries = 0; tries < 50 && waitpid(gHostPid, &status, WNOHANG) == 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (tries == 49) {
                kill(gHostPid, SIGKILL);
                waitpid(gHostPid, &status, 0);
            }
        }
        gHostPid = -1;
    }
    if (gHostOutput >= 0) {
        close(gHostOutput);
        gHostOutput = -1;
    }
    gHostPending.clear();
    gActivations.clear();
}

bool OpenHostWindow(int id, const std::string& title) {
    TellHost("open " + std::to_string(id) + " " + title);
    return AwaitHostLine("mapped " + std::to_string(id), 10000);
}

void RetitleHostWindow(int id, const std::string& title) {
    TellHost("title " + std::to_string(id) + " " + title);
}

void MinimizeHostWindow(int id) {
    TellHost("minimize " + std::to_string(id));
}

void CloseHostWindow(int id) {
    TellHost("close " + std::to_string(id));
}

bool SyncWindowHost() {
    TellHost("sync");
    return AwaitHostLine("ok", 10000);
}

void ForgetActivations() {
    // A window that was just mapped or activated may hear of it a little
    // later: wait until the reports stop coming.
    std::size_t seen;
    do {
        seen = gActivations.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SyncWindowHost();
    } while (gActivations.size() != seen);
    gActivations.clear();
}

int WaitForActivation() {
    if (gActivations.empty() && !AwaitHostLine("", 5000)) {
        return 0;
    }
    int id = gActivations.front();
    gActivations.pop_front();
    return id;
}

std::vector<int> ActivationsSoFar() {
    SyncWindowHost();
    return std::vector<int>(gActivations.begin(), gActivations.end());
}

bool ConnectShellBus() {
    return gBus != nullptr || sd_bus_open_user(&gBus) >= 0;
}

bool WaitForExtension() {
    for (int tries = 0; tries < 100; ++tries) {
        bool answered = false;
        ListShellWindows(&answered);
        if (answered) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::vector<ShellWindow> ListShellWindows(bool* answered) {
    std::vector<ShellWindow> windows;
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(gBus, kShellName, kWindowsPath, kWindowsInterface,
                                    "ListWindows", &error, &reply, "");
    sd_bus_error_free(&error);
    if (answered != nullptr) {
        *answered = result >= 0;
    }
    if (result < 0) {
        return windows;
    }
    result = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ts)");
    while (result > 0) {
        std::uint64_t id = 0;
        const char* title = nullptr;
        result = sd_bus_message_read(reply, "(ts)", &id, &title);
        if (result > 0) {
            windows.push_back({id, title});
        }
    }
    sd_bus_message_unref(reply);
    return windows;
}

int ActivateShellWindow(std::uint64_t id) {
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(gBus, kShellName, kWindowsPath, kWindowsInterface,
                                    "ActivateWindow", &error, &reply, "t", id);
    sd_bus_error_free(&error);
    int existed = -1;
    if (result >= 0 && sd_bus_message_read(reply, "b", &existed) < 0) {
        existed = -1;
    }
    sd_bus_message_unref(reply);
    return existed;
}

std::uint64_t ShellIdOf(const std::string& title) {
    for (const ShellWindow& window : ListShellWindows()) {
        if (window.title == title) {
            return window.id;
        }
    }
    return 0;
}

bool SetOverviewActive(bool active) {
    sd_bus_error error = {};
    int result = sd_bus_set_property(gBus, kShellName, "/org/gnome/Shell", "org.gnome.Shell",
                                     "OverviewActive", &error, "b", active ? 1 : 0);
    sd_bus_error_free(&error);
    return result >= 0;
}

bool SwitchExtension(const std::string& uuid, bool enable) {
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(
        gBus, kShellName, "/org/gnome/Shell", "org.gnome.Shell.Extensions",
        enable ? "EnableExtension" : "DisableExtension", &error, &reply, "s", uuid.c_str());
    sd_bus_error_free(&error);
    int done = 0;
    if (result >= 0 && sd_bus_message_read(reply, "b", &done) < 0) {
        done = 0;
    }
    sd_bus_message_unref(reply);
    return done != 0;
}
