// The sway desktop against a fake sway (tests/system/sway/fake_sway.h)
// that sends what makes a search costly: large trees, a flood of close
// events before the tree, a reply announced as 1 GiB and then streamed.
// For each, the command's wall time and peak resident size, the medians of
// RUNS runs (5), as a markdown table. The one match is the last window
// walked.
//
//   sway_ipc_bench QUELLMAR [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_sway.h"

extern char** environ;

namespace {

// One run: its status, wall time and peak resident size.
struct Run {
    int status = -1;
    double milliseconds = 0;
    long residentKib = 0;
};

// Runs `argv` with `environment`, its output discarded, and waits for it.
// Its peak resident size is its own only when this process is small: the
// kernel counts, in a program's peak, that of the process it was started
// from.
Run Measure(char* const* argv, char* const* environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                         stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    Run run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environment) == 0) {
        int status = 0;
        rusage usage = {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            run.residentKib = usage.ru_maxrss;
        }
    }
    run.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Runs `quellmar pattern` with the environment changed by `changes`
// ("NAME=value" sets, "NAME" removes), through a fresh start of this
// program (--measure), which is small, so that the peak resident size is
// Quellmar's own and not the fake's data.
Run RunCommand(const std::string& quellmar, const std::string& pattern,
               const std::vector<std::string>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        bool changed = false;
        for (const std::string& change : changes) {
            std::string name = change.substr(0, change.find('='));
            changed = changed || variable.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!changed) {
            variables.push_back(variable);
        }
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos) {
            variables.push_back(change);
        }
    }
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(&variable[0]);
    }
    environment.push_back(nullptr);
    int report[2];
    Run run;
    if (pipe2(report, O_CLOEXEC) != 0) {
        return run;
    }
    std::string self = "/proc/self/exe";
    std::string mode = "--measure";
    std::string program = quellmar;
    std::string argument = pattern;
    char* argv[] = {&self[0], &mode[0], &program[0], &argument[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (spawned == 0) {
        char line[128] = {};
        ssize_t got = read(report[0], line, sizeof line - 1);
        if (got > 0) {
            std::sscanf(line, "%d %lf %ld", &run.status, &run.milliseconds, &run.residentKib);
        }
        waitpid(pid, nullptr, 0);
    }
    close(report[0]);
    return run;
}

template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A tree of `count` windows of about 1.6 kB each, the last titled "Last".
std::string TreeOf(std::size_t count) {
    std::vector<FakeView> views;
    for (std::size_t index = 0; index < count; ++index) {
        views.push_back({static_cast<std::int64_t>(100 + index),
                         index + 1 == count ? "Last" : "Window " + std::to_string(index)});
    }
    return FrameSwayMessage(kSwayGetTree, MakeSwayTree(views, 1500));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--measure") {
        Run run = Measure(argv + 2, environ);
        std::printf("%d %f %ld\n", run.status, run.milliseconds, run.residentKib);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: sway_ipc_bench QUELLMAR [RUNS]\n");
        return 2;
    }
    std::string quellmar = argv[1];
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string closeEvents;
    for (std::int64_t id = 1000000; id < 1300000; ++id) {
        closeEvents += MakeSwayWindowEvent("close", id, "Gone");
    }
    struct Case {
        const char* name;
        FakeSwayBehaviour behaviour;
    };
    const Case cases[] = {
        {"tree of 1,000 windows",
         {SwaySubscribed() + TreeOf(1000), 0, 0, FakeStays, "", FocusSucceeds}},
        {"tree of 10,000 windows",
         {SwaySubscribed() + TreeOf(10000), 0, 0, FakeStays, "", FocusSucceeds}},
        {"300,000 close events, then a tree of 10,000 windows",
         {SwaySubscribed() + closeEvents + TreeOf(10000), 0, 0, FakeStays, "", FocusSucceeds}},
        {"tree of 38,000 windows, near the 64 MiB cap",
         {SwaySubscribed() + TreeOf(38000), 0, 0, FakeStays, "", FocusSucceeds}},
        {"reply announced as 1 GiB, then streamed",
         {SwaySubscribed() + FrameSwayMessageAnnouncing(kSwayGetTree, 1u << 30, ""), 0, 0,
          FakeFloods, std::string(65536, ' '), FocusSucceeds}},
    };
    std::printf(
        "| case | bytes sent before the focus | status | median wall time | median peak RSS |\n");
    std::printf("| --- | --- | --- | --- | --- |\n");
    for (const Case& test : cases) {
        FakeSway fake;
        if (!StartFakeSway(fake, test.behaviour)) {
            std::fprintf(stderr, "sway_ipc_bench: cannot make the fake's sockets\n");
            StopFakeSway(fake);
            return 1;
        }
        std::vector<std::string> environment = FakeSwayEnvironment(fake);
        environment.push_back("QUELLMAR_DESKTOP=sway");
        std::vector<double> times;
        std::vector<long> sizes;
        int status = -1;
        for (int run = 0; run < runs; ++run) {
            Run outcome = RunCommand(quellmar, "Last", environment);
            times.push_back(outcome.milliseconds);
            sizes.push_back(outcome.residentKib);
            status = outcome.status;
        }
        StopFakeSway(fake);
        std::printf("| %s | %.1f MB%s | %d | %.0f ms | %.1f MB |\n", test.name,
                    static_cast<double>(test.behaviour.answer.size()) / 1e6,
                    test.behaviour.then == FakeFloods ? ", then without end" : "", status,
                    Median(times), static_cast<double>(Median(sizes)) / 1024);
    }
    return 0;
}
