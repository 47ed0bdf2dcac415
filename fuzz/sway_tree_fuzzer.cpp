// Fuzz target for the readers of sway's IPC replies.
//
// The input is given to each reader as one reply, from a heap block of
// exactly its size, so that a read past its end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_property.h"
#include "sway_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size > 0) {
        std::memcpy(text.get(), data, size);
    }
    std::vector<SwayWindow> windows;
    if (ReadSwayTree(text.get(), size, windows)) {
        // Each window is a node of its own, which takes more than 10 bytes.
        RequireProperty(windows.size() <= size / 10, "no more windows than nodes");
    } else {
        RequireProperty(windows.empty(), "no windows from a text that does not read");
    }
    SwayWindowEvent event;
    ReadSwayWindowEvent(text.get(), size, event);
    ReadSwaySuccess(text.get(), size);
    return 0;
}
