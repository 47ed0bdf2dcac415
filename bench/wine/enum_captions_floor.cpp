// The floor of a search under Wine: the USER32 calls that Quellmar makes for
// every window (EnumWindows, and for each window IsWindow,
// GetWindowTextLengthA and GetWindowTextA into a buffer of that length),
// comparing nothing. Exits 1, as Quellmar does when no window matches.
#include <windows.h>

#include <string>

namespace {

BOOL CALLBACK ReadCaption(HWND window, LPARAM /*context*/) {
    if (!IsWindow(window)) {
        return TRUE;
    }
    int length = GetWindowTextLengthA(window);
    std::string caption(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
    GetWindowTextA(window, &caption[0], length + 1);
    return TRUE;
}

}  // namespace

int main() {
    EnumWindows(ReadCaption, 0);
    return 1;
}
