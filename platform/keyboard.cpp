#include "platform/keyboard.hpp"

#include <algorithm>

#include "platform/machine.hpp"
#include "platform/program.hpp"

namespace quelfar::platform {
namespace {

struct ScanRange {
    std::uint8_t first;
    std::uint8_t last;
};

// The keys without a character that give the character 0 followed by their scan code.
//   first last    keys
constexpr std::array<ScanRange, 15> extended_keys{{
    {3, 3},      // Ctrl-2
    {15, 15},    // Shift-Tab
    {16, 25},    // Alt with Q W E R T Y U I O P
    {30, 38},    // Alt with A S D F G H J K L
    {44, 50},    // Alt with Z X C V B N M
    {59, 68},    // F1 to F10
    {71, 73},    // Home, Up, PgUp
    {75, 75},    // Left
    {77, 77},    // Right
    {79, 83},    // End, Down, PgDn, Ins, Del
    {84, 113},   // Shift, Ctrl and Alt with F1 to F10
    {114, 119},  // Ctrl-PrtSc, Ctrl-Left, Ctrl-Right, Ctrl-End, Ctrl-PgDn, Ctrl-Home
    {120, 131},  // Alt with 1 to 0, minus, equals
    {132, 132},  // Ctrl-PgUp
    {133, 140},  // F11, F12 and their Shift, Ctrl and Alt forms
}};

// Only a caller that keeps key strings instead of handing them on can make this fail.
String make_key_string(std::string_view bytes) { return make_temporary_string(bytes); }

String key_string(PcKey key) {
    if (key.character != 0) {
        const char c = static_cast<char>(key.character);
        return make_key_string(std::string_view{&c, 1});
    }
    if (is_extended_key(key.scan)) {
        const std::array<char, 2> bytes{'\0', static_cast<char>(key.scan)};
        return make_key_string(std::string_view{bytes.data(), bytes.size()});
    }
    return empty_string;
}

}  // namespace

bool KeyBuffer::push(PcKey key) {
    if (count_ == capacity) return false;
    keys_[(head_ + count_) % capacity] = key;
    ++count_;
    return true;
}

std::optional<PcKey> KeyBuffer::pop() {
    if (count_ == 0) return std::nullopt;
    const PcKey key = keys_[head_];
    head_ = (head_ + 1) % capacity;
    --count_;
    return key;
}

bool is_extended_key(std::uint8_t scan) {
    return std::any_of(extended_keys.begin(), extended_keys.end(),
                       [scan](ScanRange r) { return scan >= r.first && scan <= r.last; });
}

String poll_key() {
    enter_service(ServiceFamily::keyboard);
    Machine& m = machine();
    // The screen is shown before any wait, the wait for a byte of redirected input included.
    if (graphics_showing()) m.host->present(m.framebuffer);
    if (!m.stdin_is_console) {
        const std::optional<std::uint8_t> byte = m.host->read_stdin_byte();
        if (!byte) end_program();
        const char c = static_cast<char>(*byte);
        return make_key_string(std::string_view{&c, 1});
    }
    // Only a look that follows a fruitless look, with nothing between them but string
    // comparisons, may sleep: the program is then waiting for a key and nothing else.
    m.host->collect_keys(m.keys, m.only_looking ? Host::KeyWait::until_event : Host::KeyWait::no_wait);
    for (;;) {
        const std::optional<PcKey> key = m.keys.pop();
        if (!key) {
            m.only_looking = true;
            return empty_string;
        }
        // Ctrl-Break is removed and gives nothing: the buffer is looked at again.
        if (!key->is_ctrl_break()) {
            const String result = key_string(*key);
            m.only_looking = result.length() == 0;
            return result;
        }
    }
}

bool strings_equal(String left, String right) {
    enter_service(ServiceFamily::keyboard);
    const std::string_view a = left.bytes();
    const std::string_view b = right.bytes();
    const std::size_t common = std::min(a.size(), b.size());
    bool equal = a.size() == b.size();
    for (std::size_t i = 0; equal && i < common; ++i) {
        equal = static_cast<std::uint8_t>(a[i]) == static_cast<std::uint8_t>(b[i]);
    }
    release_string(left);
    release_string(right);
    return equal;
}

}  // namespace quelfar::platform
