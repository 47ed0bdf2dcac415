/*
 * Checks reading a window's caption against a desktop held in memory, where a test can make
 * windows, destroy them or have them announce a false length. That desktop and its record of
 * caption reads are shared, so each test resets them first.
 */
#include "window_text.h"

#include <gtest/gtest.h>

#include <string>

#include "memory_desktop.h"

namespace {

TEST(GetWindowCaption, ReadsWhatTheDesktopHolds) {
    ResetMemoryDesktop();
    HWND plain = AddMemoryWindow("Inbox - Mail");
    HWND empty = AddMemoryWindow("");
    HWND bytes = AddMemoryWindow("\x01\x7F\x80\xFF tail");
    EXPECT_EQ(GetWindowCaption(plain), "Inbox - Mail");
    EXPECT_EQ(GetWindowCaption(empty), "");
    EXPECT_EQ(GetWindowCaption(bytes), "\x01\x7F\x80\xFF tail");
    // An empty caption is known from its length alone.
    EXPECT_EQ(CaptionReads(), (std::vector<HWND>{plain, bytes}));
}

// A null handle, a destroyed window and a handle never added all give empty text, without the
// caption being read.
TEST(GetWindowCaption, NoWindowGivesEmptyText) {
    ResetMemoryDesktop();
    HWND gone = AddMemoryWindow("Gone");
    DestroyMemoryWindow(gone);
    EXPECT_EQ(GetWindowCaption(nullptr), "");
    EXPECT_EQ(GetWindowCaption(gone), "");
    EXPECT_EQ(GetWindowCaption(reinterpret_cast<HWND>(0x7777)), "");
    EXPECT_TRUE(CaptionReads().empty());
}

// The shorter of the announced length and the real caption wins: 4096 announced for "Mail" gives
// four bytes, and 4 announced for "Mail - Inbox" cuts it to "Mail". A negative length counts as
// empty.
TEST(GetWindowCaption, AnnouncedLengthBoundsTheCopy) {
    ResetMemoryDesktop();
    HWND longer = AddMemoryWindow("Mail");
    AnnounceCaptionLength(longer, 4096);
    HWND shorter = AddMemoryWindow("Mail - Inbox");
    AnnounceCaptionLength(shorter, 4);
    HWND negative = AddMemoryWindow("Mail");
    AnnounceCaptionLength(negative, -5);
    EXPECT_EQ(GetWindowCaption(longer), "Mail");
    EXPECT_EQ(GetWindowCaption(shorter), "Mail");
    EXPECT_EQ(GetWindowCaption(negative), "");
}

TEST(GetWindowCaption, StopsAtTheFirstNul) {
    ResetMemoryDesktop();
    HWND window = AddMemoryWindow(std::string("Mail\0hidden", 11));
    EXPECT_EQ(GetWindowCaption(window), "Mail");
}

TEST(GetWindowCaption, CaptionsOfAnyLength) {
    ResetMemoryDesktop();
    // Lengths on both sides of 256, and up to 16 MiB, would expose a fixed buffer; the distinct
    // end bytes show a loss at either end.
    for (std::size_t length : {255u, 256u, 257u, 1023u, 1024u, 65535u, 65536u, 16u << 20}) {
        std::string caption(length, 'x');
        caption.front() = '<';
        caption.back() = '>';
        HWND window = AddMemoryWindow(caption);
        EXPECT_EQ(GetWindowCaption(window), caption) << length << " bytes";
    }
}

}  // namespace
