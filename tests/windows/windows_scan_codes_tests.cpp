// The Windows keyboard's scan codes, to USB usages and on through the physical keyboard to PC keys.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

#include "host/common/physical_keyboard.hpp"
#include "host/common/usb_keys.hpp"
#include "host/windows/windows_scan_codes.hpp"
#include "platform/keys.hpp"

namespace quelfar::host::windows {
namespace {

using platform::PcKey;

struct ScanCase {
    unsigned scan;
    bool extended;
    int usage;
};

TEST(WindowsScanCodes, NameTheKeysOfThePcKeyboard) {
    const ScanCase cases[] = {
        {0x1E, false, usb::a},
        {0x2C, false, usb::z},
        {0x02, false, usb::digit_1},
        {0x0B, false, usb::digit_0},
        {0x01, false, usb::escape},
        {0x1C, false, usb::enter},
        {0x0E, false, usb::backspace},
        {0x0F, false, usb::tab},
        {0x39, false, usb::space},
        {0x3B, false, usb::f1},
        {0x44, false, usb::f10},
        {0x57, false, usb::f11},
        {0x58, false, usb::f12},
        {0x2B, false, usb::backslash},
        {0x56, false, usb::non_us_backslash},
        // The grey keys share their codes with the keypad's, told apart by the extended bit.
        {0x48, false, usb::kp_8},
        {0x48, true, usb::up},
        {0x50, true, usb::down},
        {0x4B, true, usb::left},
        {0x4D, true, usb::right},
        {0x47, true, usb::home},
        {0x4F, true, usb::end},
        {0x49, true, usb::page_up},
        {0x51, true, usb::page_down},
        {0x52, true, usb::insert},
        {0x53, true, usb::delete_forward},
        {0x52, false, usb::kp_0},
        {0x53, false, usb::kp_period},
        {0x1C, true, usb::kp_enter},
        {0x35, true, usb::kp_divide},
        {0x35, false, usb::slash},
        {0x37, false, usb::kp_multiply},
        {0x37, true, usb::print_screen},
        {0x1D, false, usb::left_ctrl},
        {0x1D, true, usb::right_ctrl},
        {0x38, false, usb::left_alt},
        {0x38, true, usb::right_alt},
        {0x2A, false, usb::left_shift},
        {0x36, false, usb::right_shift},
        // Windows' own: Pause without the extended bit, Num Lock with it, Ctrl+Break as E0 46.
        {0x45, false, usb::pause},
        {0x45, true, usb::num_lock},
        {0x46, true, usb::pause},
        {0x46, false, usb::scroll_lock},
        // Codes that name no key.
        {0x00, false, 0},
        {0x1E, true, 0},
        {0x7F, false, 0},
        {0x64, false, 0},  // F13, which the PC keyboard lacks
        {0x76, false, 0},  // F24
        {0x5B, false, 0},
        {0x5B, true, usb::left_gui},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(usb_usage_for_scan_code(c.scan, c.extended), c.usage)
            << "scan 0x" << std::hex << c.scan << (c.extended ? " extended" : "");
    }
}

TEST(WindowsScanCodes, NoTwoCodesNameTheSameKeyButPause) {
    std::map<int, std::pair<unsigned, bool>> named;
    for (unsigned scan = 0; scan < 0x100; ++scan) {
        for (const bool extended : {false, true}) {
            const int usage = usb_usage_for_scan_code(scan, extended);
            if (usage == 0) continue;
            const auto [it, fresh] = named.emplace(usage, std::pair{scan, extended});
            // Pause is named twice on purpose: alone (45) and with Ctrl as Break (E0 46).
            if (!fresh && usage != usb::pause) {
                ADD_FAILURE() << "usage 0x" << std::hex << usage << " from scan 0x" << scan << " and 0x"
                              << it->second.first;
            }
        }
    }
    EXPECT_GE(named.size(), 100U);
}

// A key-down of the key with this scan code, through the physical keyboard.
std::optional<PcKey> key_down(unsigned scan, bool extended, KeyModifiers modifiers = {}) {
    PhysicalKeyboard keyboard;
    return keyboard.key_down(usb_usage_for_scan_code(scan, extended), modifiers);
}

TEST(WindowsScanCodes, GiveThePcKeysThroughThePhysicalKeyboard) {
    KeyModifiers alt{};
    alt.alt = true;
    KeyModifiers ctrl{};
    ctrl.ctrl = true;
    EXPECT_EQ(key_down(0x3B, false), PcKey::from_scan(59));            // F1
    EXPECT_EQ(key_down(0x48, true), PcKey::from_scan(72));             // Up
    EXPECT_EQ(key_down(0x01, false), PcKey::from_character(27));       // Esc
    EXPECT_EQ(key_down(0x2D, false, alt), PcKey::from_scan(45));       // Alt-X
    EXPECT_EQ(key_down(0x2E, false, ctrl), PcKey::from_character(3));  // Ctrl-C
    EXPECT_EQ(key_down(0x46, true, ctrl), PcKey::ctrl_break());        // Ctrl+Break
    EXPECT_EQ(key_down(0x1C, true), PcKey::from_character(13));        // keypad Enter
    EXPECT_EQ(key_down(0x1E, false), std::nullopt);                    // a: its character comes with WM_CHAR
}

}  // namespace
}  // namespace quelfar::host::windows
