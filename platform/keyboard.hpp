// The keyboard: the PC key buffer, key strings and the comparison the key wait uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/keys.hpp"
#include "platform/strings.hpp"

namespace quelfar::platform {

// The PC key buffer: keys in the order they arrived, waiting to be taken. Like the hardware's it
// holds 15 keys; a key that arrives when it is full is lost.
class KeyBuffer {
public:
    static constexpr std::size_t capacity = 15;

    // Appends `key`; false (and the key is lost) when the buffer is full.
    bool push(PcKey key);
    // The oldest waiting key, removed; nothing when the buffer is empty.
    std::optional<PcKey> pop();
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void clear() { head_ = count_ = 0; }

private:
    std::array<PcKey, capacity> keys_{};  // a ring
    std::size_t head_{};                  // index of the oldest key
    std::size_t count_{};                 // keys waiting
};

// Whether a key without a character, with this scan code, gives the two-character key string
// (0 and the scan code): the keys of the PC's extended key table.
bool is_extended_key(std::uint8_t scan);

// The key string of the next waiting key, without waiting: the empty string when none waits, a
// one-character string for a character key, 0 and the scan code for a key of the extended table.
// With standard input redirected, one byte read from it; its end ends the program as
// end_program does.
String poll_key();

// Whether `left` and `right` hold the same bytes; releases each argument that is a temporary.
bool strings_equal(String left, String right);

}  // namespace quelfar::platform
