/*
 * Finds a window manager's traits by a linear search of a constant table; the activation tests use
 * the result to skip cases it cannot have.
 */
#include "x11_window_managers.h"

namespace {

// Fields go by position, desktops before minimises, and swapped booleans would still compile: i3's
// true, false runs the desktop case and skips the minimising one.
const WindowManagerTraits kWindowManagers[] = {
    {"none", false, false, kRestacksWhenAsked},
    {"openbox", true, true, kRestacksWhenAsked},
    {"twm", false, true, kRestacksWhenAsked},
    {"fluxbox", true, true, kRaisesAsItActivates},
    {"icewm", true, true, kRestacksWhenAsked},
    {"i3", true, false, kStacksAsOpened},
    {"xfwm4", true, true, kRaisesAsItActivates},
    {"jwm", true, true, kRestacksWhenAsked},
    {"awesome", true, true, kRaisesAsItActivates},
    {"herbstluftwm", true, true, kRaisesAsItActivates},
    {"metacity", true, true, kRestacksWhenAsked},
    {"evilwm", true, false, kRestacksWhenAsked},
    {"fvwm", true, true, kRestacksWhenAsked},
    {"mutter", true, true, kRestacksWhenAsked},
    {"kwin_x11", true, true, kRestacksWhenAsked},
};

}  // namespace

const WindowManagerTraits* FindWindowManagerTraits(const std::string& name) {
    for (const WindowManagerTraits& traits : kWindowManagers) {
        if (name == traits.name) {
            // Points into the static table, so it stays valid until exit and the caller must not
            // free it.
            return &traits;
        }
    }
    return nullptr;
}
