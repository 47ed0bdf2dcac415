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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_sway.h"
#include "median.h"

extern char** environ;

namespace {

// One run: its status, wall time and peak resident size.
struct Run {
    int status = -1;
    double milliseconds = 0;
    long residentKib = 0;
};

// The path of time_command, which is built beside this program.
std::string FindTimeCommand() {
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + "time_command";
}

// Runs `quellmar pattern` once with the environment changed by `changes`
// ("NAME=value" sets, "NAME" removes), timed by time_command, which is
// small, so that the peak resident size is Quellmar's own and not the
// fake's data: the kernel counts, in a program's peak, that of the process
// it was started from.
Run RunCommand(const std::string& timeCommand, const std::string& quellmar,
               const std::string& pattern, const std::vector<std::string>& changes) {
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
    std::vector<std::string> words = {timeCommand, "--runs", "1",      "--warmup",
                                      "0",         "--",     quellmar, pattern};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (spawned == 0) {
        // time_command's line: median_us min_us max_us runs peak_rss_kib statuses.
        char line[256] = {};
        ssize_t got = read(report[0], line, sizeof line - 1);
        long long micros = 0;
        if (got > 0 && std::sscanf(line, "%lld %*d %*d %*d %ld %d", &micros, &run.residentKib,
                                   &run.status) == 3) {
            run.milliseconds = static_cast<double>(micros) / 1000;
        }
        waitpid(pid, nullptr, 0);
    }
    close(report[0]);
    return run;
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: sway_ipc_bench QUELLMAR [RUNS]\n");
        return 2;
    }
    std::string quellmar = argv[1];
    std::string timeCommand = FindTimeCommand();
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
            Run outcome = RunCommand(timeCommand, quellmar, "Last", environment);
            times.push_back(outcome.milliseconds);
            sizes.push_back(outcome.residentKib);
            status = outcome.status;
        }
        StopFakeSway(fake);
        std::printf("| %s | %.1f MB%s | %d | %.0f ms | %.1f MB |\n", test.name,
                    static_cast<double>(test.behaviour.answer.size()) / 1e6,
                    test.behaviour.then == FakeFloods ? ", then without end" : "", status,
                    MedianOf(times), static_cast<double>(MedianOf(sizes)) / 1024);
    }
    return 0;
}
