// PC key events: what the keyboard puts into its key buffer.
#pragma once

#include <cstdint>

namespace quelfar::platform {

// One key press as the PC keyboard reports it: a character code, or 0 and the scan code of a key
// that produces no character. Ctrl-Break arrives as character 0 with scan code 0.
struct PcKey {
    std::uint8_t character;  // 1-255 for a key that produces a character, else 0
    std::uint8_t scan;       // the PC scan code; only read when `character` is 0

    static constexpr PcKey from_character(std::uint8_t code) { return PcKey{code, 0}; }
    static constexpr PcKey from_scan(std::uint8_t scan_code) { return PcKey{0, scan_code}; }
    static constexpr PcKey ctrl_break() { return PcKey{0, 0}; }

    constexpr bool is_ctrl_break() const { return character == 0 && scan == 0; }
    friend constexpr bool operator==(PcKey, PcKey) = default;
};

}  // namespace quelfar::platform
