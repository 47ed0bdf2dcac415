#include "window_text.h"

#include <cstring>

std::string GetWindowCaption(WindowHandle window) {
    std::string caption;
    if (window == nullptr || !IsWindow(window)) {
        return caption;
    }
    int length = GetWindowTextLengthA(window);
    if (length <= 0) {
        return caption;
    }
    // The string's own storage is the buffer: n bytes plus its terminator are
    // the n + 1 bytes the copy may fill, so the caption is never copied twice.
    caption.resize(static_cast<std::size_t>(length));
    GetWindowTextA(window, &caption[0], length + 1);
    const void* end = std::memchr(caption.data(), '\0', caption.size());
    if (end != nullptr) {
        caption.resize(static_cast<std::size_t>(static_cast<const char*>(end) - caption.data()));
    }
    return caption;
}
