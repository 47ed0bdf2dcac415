// Runs a command repeatedly and reports the median of its wall-clock times,
// with the child's peak resident size taken from wait4:
//   time_command [--runs N] [--warmup N] [--max-seconds S] [--prepare "CMD ARGS"]
//                -- COMMAND ARGS...
// prints one line: median_us min_us max_us runs peak_rss_kib statuses
// where statuses lists the distinct exit statuses, comma-separated. The
// prepare command (split at spaces) runs before every run, untimed, and must
// succeed. Runs stop early once --max-seconds of timed runs have passed,
// after at least one.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "median.h"

namespace {

struct RunResult {
    long long micros = 0;
    long peakKib = 0;
    int status = 0;
};

[[noreturn]] void ExitWithUsage() {
    std::fputs(
        "usage: time_command [--runs N] [--warmup N] [--max-seconds S] [--prepare CMD] -- CMD...\n",
        stderr);
    std::exit(2);
}

long long ReadMonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::vector<std::string> SplitAtSpaces(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// Starts the command with all three standard streams on /dev/null, so that
// neither its output nor a terminal slows it, and waits for it.
RunResult RunOnce(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    RunResult result;
    long long start = ReadMonotonicMicros();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        std::perror("time_command");
        std::exit(2);
    }
    result.micros = ReadMonotonicMicros() - start;
    result.peakKib = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    int warmup = 1;
    double maxSeconds = 1e9;
    std::vector<std::string> prepare;
    int i = 1;
    for (; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) {
            ExitWithUsage();
        }
        if (option == "--runs") {
            runs = std::atoi(argv[++i]);
        } else if (option == "--warmup") {
            warmup = std::atoi(argv[++i]);
        } else if (option == "--max-seconds") {
            maxSeconds = std::atof(argv[++i]);
        } else if (option == "--prepare") {
            prepare = SplitAtSpaces(argv[++i]);
        } else {
            ExitWithUsage();
        }
    }
    std::vector<std::string> command(argv + i, argv + argc);
    if (command.empty() || runs < 1) {
        ExitWithUsage();
    }

    std::vector<long long> times;
    long peakKib = 0;
    std::set<int> statuses;
    long long spent = 0;
    for (int run = -warmup; run < runs; ++run) {
        if (!prepare.empty() && RunOnce(prepare).status != 0) {
            std::fputs("time_command: the prepare command failed\n", stderr);
            return 2;
        }
        RunResult result = RunOnce(command);
        if (run < 0) {
            continue;
        }
        times.push_back(result.micros);
        peakKib = std::max(peakKib, result.peakKib);
        statuses.insert(result.status);
        spent += result.micros;
        if (static_cast<double>(spent) > maxSeconds * 1e6) {
            break;
        }
    }
    std::sort(times.begin(), times.end());
    long long median = MedianOf(times);
    std::string statusList;
    for (int status : statuses) {
        statusList += (statusList.empty() ? "" : ",") + std::to_string(status);
    }
    std::printf("%lld %lld %lld %zu %ld %s\n", median, times.front(), times.back(), times.size(),
                peakKib, statusList.c_str());
    return 0;
}
