// The reader of Hyprland's `j/clients` reply: one pass of the JSON reader,
// keeping a window's address, title, focus rank and whether it is mapped.
#include "hyprland_clients.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "json_reader.h"

namespace {

// A window as read, with its place in the order of focus.
struct ReadClient {
    HyprlandClient client;
    bool hasAddress = false;
    bool mapped = true;
    std::int64_t focusRank = -1;
};

// Whether `address` is "0x" and one to sixteen hex digits: a 64-bit
// address as Hyprland writes it, and nothing that could change the meaning
// of a dispatch it is put into.
bool IsAddress(const std::string& address) {
    if (address.size() < 3 || address.size() > 18 || address.compare(0, 2, "0x") != 0) {
        return false;
    }
    return std::all_of(address.begin() + 2, address.end(), [](char digit) {
        return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f') ||
               (digit >= 'A' && digit <= 'F');
    });
}

bool ReadClientObject(JsonReader& reader, ReadClient& client) {
    return ReadJsonObject(reader, [&reader, &client] {
        if (IsJsonKey(reader, "address")) {
            client.hasAddress = ReadJsonString(reader, &client.client.address);
            return client.hasAddress;
        }
        if (IsJsonKey(reader, "title")) {
            return ReadJsonStringOrNull(reader, client.client.title);
        }
        if (IsJsonKey(reader, "focusHistoryID")) {
            return ReadJsonInteger(reader, client.focusRank);
        }
        if (IsJsonKey(reader, "mapped")) {
            return ReadJsonBool(reader, client.mapped);
        }
        return SkipJsonValue(reader, 2);
    });
}

}  // namespace

bool ReadHyprlandClients(const char* json, std::size_t size, std::vector<HyprlandClient>& clients) {
    clients.clear();
    JsonReader reader = StartJsonReader(json, size);
    std::vector<ReadClient> read;
    bool whole = ReadJsonArray(reader, [&reader, &read] {
        read.emplace_back();
        return ReadClientObject(reader, read.back()) && read.back().hasAddress &&
               IsAddress(read.back().client.address);
    });
    if (!whole || !IsJsonAtEnd(reader)) {
        return false;
    }
    // Never focused (negative) sorts after every rank; the order of the
    // reply, creation order, settles the rest. The ranks are sorted apart
    // from the windows, so that no window is moved more than once.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(read.size());
    for (std::size_t index = 0; index < read.size(); ++index) {
        if (read[index].mapped) {
            std::int64_t rank = read[index].focusRank;
            order.emplace_back(rank >= 0 ? rank : INT64_MAX, index);
        }
    }
    std::sort(order.begin(), order.end());
    clients.reserve(order.size());
    for (const auto& place : order) {
        clients.push_back(std::move(read[place.second].client));
    }
    return true;
}
