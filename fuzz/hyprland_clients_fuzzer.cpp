// Fuzz target for the reader of Hyprland's window list.
//
// The input is given to the reader as one reply, from a heap block of
// exactly its size, so that a read past its end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_property.h"
#include "hyprland_clients.h"

namespace {

bool IsHexDigit(char digit) {
    return std::strchr("0123456789abcdefABCDEF", digit) != nullptr && digit != '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size > 0) {
        std::memcpy(text.get(), data, size);
    }
    std::vector<HyprlandClient> clients;
    if (!ReadHyprlandClients(text.get(), size, clients)) {
        RequireProperty(clients.empty(), "no windows from a text that does not read");
        return 0;
    }
    // Each window is an object with an address, which takes more than 10
    // bytes.
    RequireProperty(clients.size() <= size / 10, "no more windows than objects");
    for (const HyprlandClient& client : clients) {
        // The address goes into a dispatch: nothing but 0x and hex digits.
        RequireProperty(client.address.size() > 2 && client.address.compare(0, 2, "0x") == 0,
                        "an address starts with 0x");
        for (std::size_t index = 2; index < client.address.size(); ++index) {
            RequireProperty(IsHexDigit(client.address[index]), "an address is hex digits");
        }
    }
    return 0;
}
