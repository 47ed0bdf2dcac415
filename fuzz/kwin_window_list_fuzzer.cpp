// Fuzz target for the reader of the KWin window script's list.
//
// The input is the captions' JSON text, then, after a NUL byte (which no
// D-Bus string holds), that of the places; without one the places are
// "" (a list in order already). Each is given to the reader as a string of
// its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_property.h"
#include "kwin_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const char* split = static_cast<const char*>(std::memchr(text, '\0', size));
    std::string captions(text, split != nullptr ? split : text + size);
    std::string places = split != nullptr ? std::string(split + 1, text + size) : std::string();
    std::vector<KWinWindow> windows = {{"stale", "stale"}};
    if (!ReadKWinWindowList(captions, places, windows)) {
        RequireProperty(windows.empty(), "no windows from a text that does not read");
        return 0;
    }
    // Each caption takes at least a byte and a comma of the text.
    RequireProperty(windows.size() <= captions.size() / 2, "no more windows than items");
    // The ids are the positions sent, each once, whatever the order.
    std::vector<std::size_t> positions;
    for (const KWinWindow& window : windows) {
        RequireProperty(!window.id.empty() && window.id.size() <= 20 &&
                            window.id.find_first_not_of("0123456789") == std::string::npos,
                        "an id is a position");
        positions.push_back(std::strtoull(window.id.c_str(), nullptr, 10));
    }
    std::sort(positions.begin(), positions.end());
    for (std::size_t index = 0; index < positions.size(); ++index) {
        RequireProperty(positions[index] == index, "each position sent once");
    }
    return 0;
}
