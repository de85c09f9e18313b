// The Wayland window's keyboard through xkbcommon: keymaps as the compositor sends them (a
// physical keyboard's, numbered by evdev codes, and a virtual keyboard's, numbered its own way),
// characters composed from dead keys, Alt-Enter, and a keymap replaced while keys go on.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WAYLAND

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/wayland/wayland_keyboard.hpp"

namespace quelfar::host::wayland {
namespace {

using platform::PcKey;

// A US keyboard with dead keys (us(intl): ' is a dead acute), by evdev codes.
constexpr const char* physical_keymap = R"keymap(xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+us(intl)+inet(evdev)" };
};)keymap";

// What wtype sends: each key it types at a code of its own from 9 up, whatever the key.
constexpr const char* virtual_keymap = R"keymap(xkb_keymap {
    xkb_keycodes { minimum = 8; maximum = 12; <K1> = 9; <K2> = 10; <K3> = 11; <K4> = 12; };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { key <K1> {[ Return ]}; key <K2> {[ x ]}; key <K3> {[ F11 ]}; key <K4> {[ eacute ]}; };
};)keymap";

// The modifier masks of the "complete" compatibility map: Control and Mod1 (Alt).
constexpr std::uint32_t ctrl_mask = 1U << 2U;
constexpr std::uint32_t alt_mask = 1U << 3U;

// The keymap handed over as the compositor hands it: a file descriptor and its size with the NUL.
void hand_over(XkbKeyboard& keyboard, const std::string& keymap) {
    const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, keymap.c_str(), keymap.size() + 1), static_cast<ssize_t>(keymap.size() + 1));
    keyboard.take_keymap(fd, static_cast<std::uint32_t>(keymap.size() + 1));
}

// The keys a press and release of `evdev_code` give.
std::vector<PcKey> tap(XkbKeyboard& keyboard, std::uint32_t evdev_code) {
    std::vector<PcKey> keys = keyboard.key_down(evdev_code).keys;
    if (const std::optional<PcKey> up = keyboard.key_up(evdev_code)) keys.push_back(*up);
    return keys;
}

class WaylandKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        xkb_ = load_xkbcommon();
        if (xkb_ == nullptr) GTEST_SKIP() << "needs libxkbcommon0";
        // The compose table of a UTF-8 locale, whatever the test's own.
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
    }
    const XkbCommonApi* xkb_{nullptr};
};

TEST_F(WaylandKeyboard, APhysicalKeyboardGivesKeysByPositionAndCharactersComposed) {
    XkbKeyboard keyboard{*xkb_};
    hand_over(keyboard, physical_keymap);
    EXPECT_EQ(tap(keyboard, KEY_A), std::vector{PcKey::from_character('a')});
    EXPECT_EQ(tap(keyboard, KEY_ESC), std::vector{PcKey::from_character(27)});
    EXPECT_EQ(tap(keyboard, KEY_UP), std::vector{PcKey::from_scan(72)});
    // A dead acute, then e: é, code page 437's 130; the dead key alone gives nothing.
    EXPECT_TRUE(tap(keyboard, KEY_APOSTROPHE).empty());
    EXPECT_EQ(tap(keyboard, KEY_E), std::vector{PcKey::from_character(130)});
    // With Ctrl held, the letter is the key table's, not text.
    keyboard.take_modifiers(ctrl_mask, 0, 0, 0);
    EXPECT_EQ(tap(keyboard, KEY_A), std::vector{PcKey::from_character(1)});
    // Alt-Enter is the window's, both Enters.
    keyboard.take_modifiers(alt_mask, 0, 0, 0);
    EXPECT_TRUE(keyboard.key_down(KEY_ENTER).alt_enter);
    EXPECT_TRUE(keyboard.key_down(KEY_KPENTER).alt_enter);
    EXPECT_EQ(tap(keyboard, KEY_X), std::vector{PcKey::from_scan(45)});
}

// A virtual keyboard's codes say nothing of positions: its Return at code 9 (Esc's evdev code)
// is Enter, and a keymap replaced by another, and back, leaves each key as its own keymap says.
TEST_F(WaylandKeyboard, AVirtualKeyboardsKeysAreTheirKeysymsAcrossKeymapChanges) {
    XkbKeyboard keyboard{*xkb_};
    for (int change = 0; change < 3; ++change) {
        SCOPED_TRACE("keymap change " + std::to_string(change));
        hand_over(keyboard, virtual_keymap);
        EXPECT_EQ(tap(keyboard, 1), std::vector{PcKey::from_character(13)}) << "Return at code 9";
        EXPECT_EQ(tap(keyboard, 2), std::vector{PcKey::from_character('x')});
        EXPECT_EQ(tap(keyboard, 3), std::vector{PcKey::from_scan(133)}) << "F11";
        keyboard.take_modifiers(alt_mask, 0, 0, 0);
        EXPECT_TRUE(keyboard.key_down(1).alt_enter);
        (void)keyboard.key_up(1);
        // Alt let go by the modifiers alone, after Enter's release: a character with no PC key
        // of its own (é) counts again.
        keyboard.take_modifiers(0, 0, 0, 0);
        EXPECT_EQ(tap(keyboard, 4), std::vector{PcKey::from_character(130)}) << "é after Alt-Enter";
        hand_over(keyboard, physical_keymap);
        EXPECT_EQ(tap(keyboard, KEY_ESC), std::vector{PcKey::from_character(27)});
    }
    // A keymap that does not compile leaves the one before.
    hand_over(keyboard, "xkb_keymap { not a keymap");
    EXPECT_EQ(tap(keyboard, KEY_ESC), std::vector{PcKey::from_character(27)});
}

}  // namespace
}  // namespace quelfar::host::wayland

#else

TEST(WaylandKeyboard, NeedsTheWaylandWindow) { GTEST_SKIP() << "built without Wayland's headers"; }

#endif
