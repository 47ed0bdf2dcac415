/*
 * Keeps a pretend desktop in plain globals, so that a test can stage windows, run the code under
 * test and then see what was asked of the desktop. gWindows holds each window by handle, and
 * gOrder holds the indexes of the live ones in the order EnumWindows walks them. Handles are
 * looked up through Find, which turns null, out-of-range and destroyed ones into a null pointer.
 * The globals outlast a single test, so ResetMemoryDesktop has to run before a test that counts on
 * an empty desktop.
 */
#include "memory_desktop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "command_line.h"

namespace {

struct MemoryWindow {
    std::string caption;
    bool visible = true;
    bool alive = true;
    bool vanishesWhenEnumerated = false;
    // A flag of its own, since 0 and negative numbers are also lengths a test can announce.
    bool announcesLength = false;
    int announcedLength = 0;
};

// Windows are never erased, so a handle stays unique for the whole test:
// handle k is the window at index k - 1.
std::vector<MemoryWindow> gWindows;
// Live windows, topmost first.
std::vector<std::size_t> gOrder;
HWND gForeground = nullptr;
bool gRefuseForeground = false;
bool gDoubleByte = false;
std::string gCommandLine;
std::vector<HWND> gCaptionReads;
std::vector<HWND> gForegroundRequests;

// Adds 1 so that the first window does not get the null handle: index 0 gives handle 1, index 4
// gives handle 5.
HWND HandleOf(std::size_t index) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(index + 1));
}

// The result points into gWindows, and a later AddMemoryWindow may move the elements, so use it at
// once and do not keep it.
MemoryWindow* Find(HWND window) {
    auto value = reinterpret_cast<std::uintptr_t>(window);
    if (value == 0 || value > gWindows.size()) {
        return nullptr;
    }
    MemoryWindow* found = &gWindows[value - 1];
    return found->alive ? found : nullptr;
}

}  // namespace

void ResetMemoryDesktop() {
    gWindows.clear();
    gOrder.clear();
    gForeground = nullptr;
    gRefuseForeground = false;
    gDoubleByte = false;
    gCommandLine.clear();
    gCaptionReads.clear();
    gForegroundRequests.clear();
}

HWND AddMemoryWindow(std::string_view caption, bool visible) {
    MemoryWindow window;
    window.caption.assign(caption.data(), caption.size());
    window.visible = visible;
    gWindows.push_back(std::move(window));
    gOrder.push_back(gWindows.size() - 1);
    return HandleOf(gWindows.size() - 1);
}

void DestroyMemoryWindow(HWND window) {
    MemoryWindow* found = Find(window);
    if (found == nullptr) {
        return;
    }
    found->alive = false;
    auto index = reinterpret_cast<std::uintptr_t>(window) - 1;
    // Closes the gap without reordering the other windows, so the walk order of the rest stays as
    // it was.
    gOrder.erase(std::remove(gOrder.begin(), gOrder.end(), index), gOrder.end());
    if (gForeground == window) {
        gForeground = nullptr;
    }
}

void VanishWhenEnumerated(HWND window) {
    if (MemoryWindow* found = Find(window)) {
        found->vanishesWhenEnumerated = true;
    }
}

void AnnounceCaptionLength(HWND window, int length) {
    if (MemoryWindow* found = Find(window)) {
        found->announcesLength = true;
        found->announcedLength = length;
    }
}

void RefuseForegroundRequests(bool refuse) {
    gRefuseForeground = refuse;
}

void UseDoubleByteCodePage(bool doubleByte) {
    gDoubleByte = doubleByte;
}

void SetMemoryCommandLine(std::string_view line) {
    gCommandLine.assign(line.data(), line.size());
}

HWND MemoryForegroundWindow() {
    return gForeground;
}

bool IsMemoryWindowVisible(HWND window) {
    MemoryWindow* found = Find(window);
    return found != nullptr && found->visible;
}

const std::vector<HWND>& CaptionReads() {
    return gCaptionReads;
}

const std::vector<HWND>& ForegroundRequests() {
    return gForegroundRequests;
}

// Like USER32, the walk lists the windows first and then hands them out, so
// a window destroyed meanwhile is still delivered, as a dead handle.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM context) {
    // A copy, because DestroyMemoryWindow erases from gOrder, which would invalidate a loop
    // running over it directly.
    std::vector<HWND> listed;
    for (std::size_t index : gOrder) {
        listed.push_back(HandleOf(index));
    }
    for (HWND window : listed) {
        if (MemoryWindow* found = Find(window); found != nullptr && found->vanishesWhenEnumerated) {
            DestroyMemoryWindow(window);
        }
        if (callback(window, context) == 0) {
            break;
        }
    }
    return 1;
}

BOOL IsWindow(HWND window) {
    return Find(window) != nullptr ? 1 : 0;
}

int GetWindowTextLengthA(HWND window) {
    MemoryWindow* found = Find(window);
    if (found == nullptr) {
        return 0;
    }
    if (found->announcesLength) {
        return found->announcedLength;
    }
    return static_cast<int>(found->caption.size());
}

int GetWindowTextA(HWND window, char* buffer, int size) {
    // Recorded before any check, so a read with a dead handle or an unusable buffer counts too.
    gCaptionReads.push_back(window);
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    MemoryWindow* found = Find(window);
    std::size_t count = 0;
    if (found != nullptr) {
        // One byte is kept for the terminator: with size 5, an 11-byte caption gives 4 bytes and
        // '\0' in buffer[4]. Size 1 gives the terminator alone.
        count = std::min(found->caption.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, found->caption.data(), count);
    }
    buffer[count] = '\0';
    return static_cast<int>(count);
}

BOOL SetForegroundWindow(HWND window) {
    // Noted before the decision, so refused requests and dead handles show up as well.
    gForegroundRequests.push_back(window);
    if (gRefuseForeground || Find(window) == nullptr) {
        return 0;
    }
    gForeground = window;
    return 1;
}

char* GetCommandLineA() {
    // An empty string still has its terminator, so this points at '\0' then. The pointer holds
    // until the command line is next set or reset.
    return &gCommandLine[0];
}

BOOL IsDBCSLeadByte(BYTE byte) {
    return gDoubleByte && ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) ? 1
                                                                                             : 0;
}

std::vector<std::string> GetProcessArguments(int /*argc*/, char** /*argv*/) {
    // Leaves out the test program's own arguments, so the result depends on SetMemoryCommandLine
    // alone.
    return SplitCommandLine(GetCommandLineA());
}
