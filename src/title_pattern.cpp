#include "title_pattern.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

bool SameBytes(const char* a, const char* b, std::size_t count) {
    return count == 0 || std::memcmp(a, b, count) == 0;
}

// The start of the maximal suffix of needle[0, m) under the byte order, or
// under its reverse when `reversed` is set, as a position before which the
// left part ends (so -1 means the whole needle), and that suffix's period.
std::ptrdiff_t MaximalSuffix(const unsigned char* needle, std::ptrdiff_t m, bool reversed,
                             std::ptrdiff_t* period) {
    std::ptrdiff_t start = -1;
    std::ptrdiff_t j = 0;
    std::ptrdiff_t k = 1;
    std::ptrdiff_t p = 1;
    while (j + k < m) {
        unsigned char a = needle[j + k];
        unsigned char b = needle[start + k];
        if (a == b) {
            if (k == p) {
                j += p;
                k = 1;
            } else {
                ++k;
            }
        } else if (reversed ? a > b : a < b) {
            j += k;
            k = 1;
            p = j - start;
        } else {
            start = j;
            j = start + 1;
            k = p = 1;
        }
    }
    *period = p;
    return start;
}

// Two-way string matching: a critical factorisation of the needle lets the
// scan shift past every mismatch without ever re-reading more than a bounded
// part of the haystack, so hostile inputs (a run of `a` against `a...ab`)
// cost no more than friendly ones, and no table is allocated.
bool ContainsText(std::string_view haystack, std::string_view needleText) {
    const auto* hay = reinterpret_cast<const unsigned char*>(haystack.data());
    const auto* needle = reinterpret_cast<const unsigned char*>(needleText.data());
    const auto n = static_cast<std::ptrdiff_t>(haystack.size());
    const auto m = static_cast<std::ptrdiff_t>(needleText.size());
    if (m == 0) {
        return true;
    }
    if (m > n) {
        return false;
    }
    if (m == 1) {
        return std::memchr(hay, needle[0], haystack.size()) != nullptr;
    }

    std::ptrdiff_t forwardPeriod = 0;
    std::ptrdiff_t reversePeriod = 0;
    std::ptrdiff_t forward = MaximalSuffix(needle, m, false, &forwardPeriod);
    std::ptrdiff_t reverse = MaximalSuffix(needle, m, true, &reversePeriod);
    std::ptrdiff_t split = forward > reverse ? forward : reverse;
    std::ptrdiff_t period = forward > reverse ? forwardPeriod : reversePeriod;

    if (SameBytes(needleText.data(), needleText.data() + period,
                  static_cast<std::size_t>(split + 1))) {
        // Periodic needle: remember how much of the left part is known to
        // match after a shift by the period.
        std::ptrdiff_t memory = -1;
        for (std::ptrdiff_t j = 0; j <= n - m;) {
            std::ptrdiff_t i = std::max(split, memory) + 1;
            while (i < m && needle[i] == hay[i + j]) {
                ++i;
            }
            if (i < m) {
                j += i - split;
                memory = -1;
                continue;
            }
            i = split;
            while (i > memory && needle[i] == hay[i + j]) {
                --i;
            }
            if (i <= memory) {
                return true;
            }
            j += period;
            memory = m - period - 1;
        }
        return false;
    }

    period = std::max(split + 1, m - split - 1) + 1;
    for (std::ptrdiff_t j = 0; j <= n - m;) {
        std::ptrdiff_t i = split + 1;
        while (i < m && needle[i] == hay[i + j]) {
            ++i;
        }
        if (i < m) {
            j += i - split;
            continue;
        }
        i = split;
        while (i >= 0 && needle[i] == hay[i + j]) {
            --i;
        }
        if (i < 0) {
            return true;
        }
        j += period;
    }
    return false;
}

}  // namespace

TitlePattern ParseTitlePattern(std::string_view argument) {
    TitlePattern pattern;
    if (argument.empty()) {
        return pattern;
    }
    int mode = (argument.back() == '*' ? 1 : 0) + (argument.front() == '*' ? 2 : 0);
    pattern.mode = static_cast<TitleMatchMode>(mode);
    if (pattern.mode == TitleSuffix || pattern.mode == TitleSubstring) {
        argument.remove_prefix(1);
    }
    if ((pattern.mode == TitlePrefix || pattern.mode == TitleSubstring) && !argument.empty()) {
        argument.remove_suffix(1);
    }
    pattern.text.assign(argument.data(), argument.size());
    return pattern;
}

bool TitleMatches(const TitlePattern& pattern, std::string_view caption) {
    const std::string& text = pattern.text;
    const std::size_t m = text.size();
    if (m == 0) {
        return true;
    }
    if (caption.size() < m) {
        return false;
    }
    if (caption.size() == m && SameBytes(caption.data(), text.data(), m)) {
        return true;
    }
    switch (pattern.mode) {
    case TitleSubstring:
        return ContainsText(caption, text);
    case TitlePrefix:
        return SameBytes(caption.data(), text.data(), m);
    case TitleSuffix:
        return SameBytes(caption.data() + (caption.size() - m), text.data(), m);
    case ExactTitle:
        break;
    }
    return false;
}
