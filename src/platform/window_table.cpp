#include "window_table.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace WindowTable {
std::vector<ListedWindow> Windows;
}  // namespace WindowTable

namespace {

// How many windows a walk hands out between two calls of its ReadArrived:
// often enough that a window closed during a search is passed over, rarely
// enough that the looks cost little beside the desktop's replies.
constexpr std::size_t kWindowsBetweenReads = 16;

// What GetWindowTextLengthA answers for a caption: its length in bytes, or
// INT_MAX - 1 for one that long.
int CaptionLength(const std::string& caption) {
    return static_cast<int>(std::min<std::size_t>(caption.size(), INT_MAX - 1));
}

// What GetWindowTextA does with a caption: copies as much of it as fits
// into `buffer` of `size` bytes, ends it with a NUL and returns the bytes
// copied. A null or empty buffer is left alone (0).
int CopyCaption(const std::string& caption, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    std::size_t length = std::min(caption.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, caption.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// The present window of `handle`, or null.
const ListedWindow* FindPresentWindow(HWND handle) {
    std::size_t place = 0;
    if (!FindListedWindow(handle, place) || !WindowTable::Windows[place].present) {
        return nullptr;
    }
    return &WindowTable::Windows[place];
}

}  // namespace

HWND HandleOfListedWindow(std::size_t place) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(place + 1));
}

bool FindListedWindow(HWND handle, std::size_t& place) {
    std::uintptr_t number = reinterpret_cast<std::uintptr_t>(handle);
    if (number == 0 || number > WindowTable::Windows.size()) {
        return false;
    }
    place = number - 1;
    return true;
}

bool WalkListedWindows(WNDENUMPROC callback, LPARAM context, const std::vector<std::size_t>* order,
                       bool (*ReadArrived)()) {
    const std::vector<ListedWindow>& windows = WindowTable::Windows;
    std::size_t count = order != nullptr ? order->size() : windows.size();
    for (std::size_t position = 0; position < count; ++position) {
        if (ReadArrived != nullptr && position % kWindowsBetweenReads == 0 && !ReadArrived()) {
            return false;
        }
        std::size_t place = order != nullptr ? (*order)[position] : position;
        if (!windows[place].present) {
            continue;
        }
        if (callback(HandleOfListedWindow(place), context) == 0) {
            return true;
        }
    }
    return false;
}

BOOL EnumListedWindows(WNDENUMPROC callback, LPARAM context) {
    WalkListedWindows(callback, context);
    return 1;
}

BOOL IsListedWindow(HWND handle) {
    return FindPresentWindow(handle) != nullptr ? 1 : 0;
}

int GetListedWindowTextLengthA(HWND handle) {
    const ListedWindow* window = FindPresentWindow(handle);
    return window != nullptr ? CaptionLength(window->caption) : 0;
}

int GetListedWindowTextA(HWND handle, char* buffer, int size) {
    const ListedWindow* window = FindPresentWindow(handle);
    if (window == nullptr) {
        return CopyCaption(std::string(), buffer, size);
    }
    return CopyCaption(window->caption, buffer, size);
}

DesktopLayer MakeListedLayer(BOOL (*EnumWindows)(WNDENUMPROC, LPARAM),
                             ActivationResult (*ActivateWindow)(HWND)) {
    return {EnumWindows, IsListedWindow, GetListedWindowTextLengthA, GetListedWindowTextA,
            ActivateWindow};
}
