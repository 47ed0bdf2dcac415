// Reading a window's caption as 8-bit text.
#pragma once

#include <string>

#include "platform.h"

// The caption of `window`: empty for a null handle, for a handle that no
// longer names a window, and for a window without a caption. Holds at most
// the length the desktop announced, cut at the first NUL byte the desktop
// delivered. The caption is copied once, straight into the result.
std::string GetWindowCaption(WindowHandle window);
