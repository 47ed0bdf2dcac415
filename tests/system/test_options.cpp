/*
 * Copies each value straight into the string its option points to, then tells a missing required
 * option by that string still being empty.
 */
#include "test_options.h"

#include <cstdio>

bool ReadTestOptions(int argc, char** argv, const std::vector<TestOption>& options) {
    // Stops one short of the end so that a value always follows the name; a repeated option keeps
    // its last value.
    for (int index = 1; index + 1 < argc; ++index) {
        std::string argument = argv[index];
        for (const TestOption& option : options) {
            if (argument == option.name) {
                *option.into = argv[++index];
                break;
            }
        }
    }
    bool complete = true;
    std::string usage = std::string("usage: ") + argv[0];
    for (const TestOption& option : options) {
        std::string shown = std::string(option.name) + " " + option.value;
        usage += option.required ? " " + shown : " [" + shown + "]";
        complete = complete && (!option.required || !option.into->empty());
    }
    if (!complete) {
        std::fprintf(stderr, "%s [gtest flags]\n", usage.c_str());
    }
    return complete;
}
