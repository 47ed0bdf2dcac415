// The options every Linux system-test program takes beside GoogleTest's own:
// "--name VALUE" pairs naming the programs and settings a test run uses.
#pragma once

#include <string>
#include <vector>

// One "--name VALUE" option and where its value goes.
struct TestOption {
    // The option as written, "--quellmar".
    const char* name;
    // What the usage line calls its value, "PATH".
    const char* value;
    std::string* into;
    bool required;
};

// Reads `options` from the arguments GoogleTest left (call it after
// testing::InitGoogleTest); an argument none of them names is passed over,
// and so is a name with no value after it. False, with a usage line on
// standard error, when a required option is missing or empty.
bool ReadTestOptions(int argc, char** argv, const std::vector<TestOption>& options);
