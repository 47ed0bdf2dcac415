// Hostile captions: the cost of TitleMatches on a caption of `a` bytes with a
// substring pattern of `a` bytes ending in `b` (the input on which a naive
// search compares almost the whole pattern at every position of the
// caption), against a pattern of the same length that the search dismisses
// at once (all `b`). Prints the medians and their ratio for a 1 MiB and a
// 16 MiB caption; exits 1 when the ratio at 1 MiB is above 5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "title_pattern.h"

namespace {

constexpr std::size_t kPatternBytes = 32 * 1024;
constexpr double kGoalRatio = 5.0;

struct Timing {
    double medianMs = 0;
    int runs = 0;
};

// Runs the match at least three times and until both `minRuns` runs and half
// a second have passed, so that a slow search still ends in reasonable time.
Timing TimeMatch(const TitlePattern& pattern, const std::string& caption, bool expected,
                 int minRuns) {
    std::vector<double> times;
    double spent = 0;
    while (times.size() < 3 || (static_cast<int>(times.size()) < minRuns && spent < 500)) {
        auto start = std::chrono::steady_clock::now();
        bool matched = TitleMatches(pattern, caption);
        std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        if (matched != expected) {
            std::fputs("substring_bench: TitleMatches gave the wrong answer\n", stderr);
            std::exit(2);
        }
        times.push_back(elapsed.count());
        spent += elapsed.count();
    }
    std::sort(times.begin(), times.end());
    return Timing{times[times.size() / 2], static_cast<int>(times.size())};
}

TitlePattern MakeSubstringPattern(const std::string& text) {
    return ParseTitlePattern("*" + text + "*");
}

// Prints one line of the table and returns worst / best.
double ReportCaptionSize(std::size_t captionBytes, int minRuns) {
    std::string caption(captionBytes, 'a');
    std::string hostile(kPatternBytes - 1, 'a');
    hostile += 'b';
    Timing worst = TimeMatch(MakeSubstringPattern(hostile), caption, false, minRuns);
    Timing best =
        TimeMatch(MakeSubstringPattern(std::string(kPatternBytes, 'b')), caption, false, minRuns);
    double ratio = worst.medianMs / best.medianMs;
    std::printf("| %2zu MiB | %10.3f ms (%d runs) | %10.3f ms (%d runs) | %6.2f |\n",
                captionBytes >> 20, worst.medianMs, worst.runs, best.medianMs, best.runs, ratio);
    return ratio;
}

}  // namespace

int main() {
    std::printf("Substring pattern of %zu KiB against a caption of `a` bytes\n\n",
                kPatternBytes >> 10);
    std::puts("| caption | worst: `a...ab` | best: `b...b` | worst / best |");
    std::puts("| ---: | ---: | ---: | ---: |");
    double ratio = ReportCaptionSize(std::size_t{1} << 20, 51);
    ReportCaptionSize(std::size_t{16} << 20, 11);
    bool met = ratio <= kGoalRatio;
    std::printf("\nGoal: worst within %.0fx of best at 1 MiB: %s (%.2fx)\n", kGoalRatio,
                met ? "met" : "MISSED", ratio);
    return met ? 0 : 1;
}
