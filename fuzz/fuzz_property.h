// What every fuzz target checks its outcomes with: a property that does not
// hold ends the run with its name, which libFuzzer reports as a crash and
// keeps the input for.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void RequireProperty(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property violated: %s\n", property);
        std::abort();
    }
}
