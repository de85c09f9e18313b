// The Wayland window's keys: evdev codes (the PC's set-1 scan codes, and the enhanced keys'
// own numbers for what the PC sends after E0) and keysyms, in the physical keyboard's terms.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WAYLAND

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>
#include <string>

#include "host/common/physical_keyboard.hpp"
#include "host/common/usb_keys.hpp"
#include "host/wayland/wayland_keys.hpp"

namespace quelfar::host::wayland {
namespace {

using platform::PcKey;

constexpr KeyModifiers none{};
constexpr KeyModifiers ctrl{.ctrl = true};
constexpr KeyModifiers alt{.alt = true};
constexpr KeyModifiers num_lock{.num_lock = true};

// The PC key that a key-down of the key with `evdev_code` gives by the key table alone.
std::optional<PcKey> pc_key_of_evdev(std::uint32_t evdev_code, KeyModifiers held) {
    const std::optional<int> usage = usage_of_evdev_code(evdev_code);
    if (!usage) return std::nullopt;
    return pc_key_for(*usage, held);
}

TEST(WaylandKeys, EvdevCodesGiveThePcKeysOfTheirPositions) {
    struct Case {
        const char* what;
        std::uint32_t evdev_code;
        KeyModifiers held;
        std::optional<PcKey> key;
    };
    const Case cases[] = {
        {"Esc", KEY_ESC, none, PcKey::from_character(27)},
        {"Enter", KEY_ENTER, none, PcKey::from_character(13)},
        {"Backspace", KEY_BACKSPACE, none, PcKey::from_character(8)},
        {"Tab", KEY_TAB, none, PcKey::from_character(9)},
        {"A types its character", KEY_A, none, std::nullopt},
        {"Ctrl-A", KEY_A, ctrl, PcKey::from_character(1)},
        {"Alt-A", KEY_A, alt, PcKey::from_scan(30)},
        {"Ctrl-Z", KEY_Z, ctrl, PcKey::from_character(26)},
        {"F1", KEY_F1, none, PcKey::from_scan(59)},
        {"F10", KEY_F10, none, PcKey::from_scan(68)},
        {"F11 (after the gap of 84-86)", KEY_F11, none, PcKey::from_scan(133)},
        {"F12", KEY_F12, none, PcKey::from_scan(134)},
        // The enhanced keys, which the PC sends after E0 and evdev numbers apart.
        {"Up (E0 48)", KEY_UP, none, PcKey::from_scan(72)},
        {"Home (E0 47)", KEY_HOME, none, PcKey::from_scan(71)},
        {"Page Up (E0 49)", KEY_PAGEUP, none, PcKey::from_scan(73)},
        {"Delete (E0 53)", KEY_DELETE, none, PcKey::from_scan(83)},
        {"Insert (E0 52)", KEY_INSERT, none, PcKey::from_scan(82)},
        {"Ctrl-Home", KEY_HOME, ctrl, PcKey::from_scan(119)},
        {"keypad Enter (E0 1C)", KEY_KPENTER, none, PcKey::from_character(13)},
        {"Ctrl-Pause is Ctrl-Break", KEY_PAUSE, ctrl, PcKey::ctrl_break()},
        // The keypad by Num Lock: its cursor keys, or its digits as text.
        {"keypad 7, Num Lock off", KEY_KP7, none, PcKey::from_scan(71)},
        {"keypad 7, Num Lock on", KEY_KP7, num_lock, std::nullopt},
        {"keypad 8", KEY_KP8, none, PcKey::from_scan(72)},
        // Keys that give no code of their own.
        {"right Ctrl (E0 1D)", KEY_RIGHTCTRL, none, std::nullopt},
        {"right Alt (E0 38)", KEY_RIGHTALT, none, std::nullopt},
        {"the Windows key (E0 5B)", KEY_LEFTMETA, none, std::nullopt},
        {"Caps Lock", KEY_CAPSLOCK, none, std::nullopt},
        {"a code past the table", KEY_MUTE, none, std::nullopt},
        {"code 0", 0, none, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pc_key_of_evdev(c.evdev_code, c.held), c.key) << c.what;
    }
}

// The letters' evdev codes are their PC scan codes, which Alt and a letter give.
TEST(WaylandKeys, EveryLetterGivesItsOwnEvdevCodeAsItsScanCodeWithAlt) {
    const std::string letters = "qwertyuiopasdfghjklzxcvbnm";
    const std::uint32_t codes[] = {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O,
                                   KEY_P, KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K,
                                   KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N, KEY_M};
    for (std::size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(usage_of_evdev_code(codes[i]), usb::a + (letters[i] - 'a')) << letters[i];
        EXPECT_EQ(pc_key_of_evdev(codes[i], alt), PcKey::from_scan(static_cast<std::uint8_t>(codes[i]))) << letters[i];
    }
}

// A keymap that numbers its keys its own way (a virtual keyboard's) is read by keysym.
TEST(WaylandKeys, KeysymsNameTheKeyAtTheirUsPosition) {
    struct Case {
        std::uint32_t keysym;
        std::optional<int> usage;
    };
    const Case cases[] = {
        {XKB_KEY_Return, usb::enter},
        {XKB_KEY_KP_Enter, usb::kp_enter},
        {XKB_KEY_Pause, usb::pause},
        {XKB_KEY_Escape, usb::escape},
        {XKB_KEY_F11, usb::f11},
        {XKB_KEY_Up, usb::up},
        {XKB_KEY_Next, usb::page_down},
        {XKB_KEY_x, usb::x},
        {XKB_KEY_X, usb::x},
        {XKB_KEY_0, usb::digit_0},
        {XKB_KEY_7, usb::digit_7},
        {XKB_KEY_slash, usb::slash},
        {XKB_KEY_KP_Home, usb::kp_7},
        {XKB_KEY_eacute, std::nullopt},
        {XKB_KEY_Shift_L, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usage_of_keysym(c.keysym), c.usage) << "keysym 0x" << std::hex << c.keysym;
    }
}

}  // namespace
}  // namespace quelfar::host::wayland

#else

TEST(WaylandKeys, NeedsTheWaylandWindow) { GTEST_SKIP() << "built without Wayland's headers"; }

#endif
