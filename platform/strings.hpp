// Strings and the string space.
//
// A string is a byte string of code page 437 characters with a 16-bit length. Constant strings
// live in the program's constants and are never released. A string made by a service
// (`char_string`, `poll_key`) is a temporary: its bytes live in the string space and the
// operation that consumes it releases it. At most `max_temporaries` exist at once.
//
// The string space is the program's free data storage. Its free room also bounds the work list
// of `fill_region`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quelfar::platform {

class String {
public:
    constexpr String() = default;
    // A constant string; `text` must outlive every use and hold at most 65,535 bytes.
    static constexpr String constant(std::string_view text) { return String{text, no_slot}; }

    constexpr std::uint16_t length() const { return static_cast<std::uint16_t>(bytes_.size()); }
    // The byte at `index` (below length()) as an unsigned code.
    constexpr std::uint8_t at(std::size_t index) const { return static_cast<std::uint8_t>(bytes_[index]); }
    constexpr std::string_view bytes() const { return bytes_; }
    constexpr bool is_temporary() const { return slot_ != no_slot; }

private:
    friend class StringSpace;
    static constexpr int no_slot = -1;
    constexpr String(std::string_view bytes, int slot, std::uint32_t serial = 0)
        : bytes_(bytes), slot_(slot), serial_(serial) {}

    std::string_view bytes_{};  // the characters; for a temporary, inside the string space
    int slot_{no_slot};         // the temporary's descriptor, or no_slot for a constant
    std::uint32_t serial_{0};   // which temporary of that descriptor this is (0 for a constant)
};

// The one shared empty string: returned by `poll_key` when no key waits; never released.
inline constexpr String empty_string = String::constant("");

class StringSpace {
public:
    static constexpr std::size_t max_temporaries = 20;
    // The room of the string space when the program starts, in bytes.
    static constexpr std::size_t default_capacity_bytes = 32768;

    StringSpace();

    // Empties the space and gives it `capacity_bytes` of room (tests use a small room).
    void reset(std::size_t capacity_bytes = default_capacity_bytes);

    enum class Outcome { made, too_many_temporaries, no_room };
    // Makes a temporary holding `bytes`; on failure `out` is left unchanged.
    Outcome make_temporary(std::string_view bytes, String& out);
    // Releases `s` when it is a temporary; a constant is left untouched. Releasing twice is a no-op.
    void release(const String& s);

    std::size_t free_bytes() const { return capacity_bytes_ - used_bytes_; }
    std::size_t temporaries_in_use() const;

private:
    struct Descriptor {
        bool in_use;           // whether the slot holds a live temporary
        std::uint32_t serial;  // the live temporary's serial: a released string of an earlier
                               // temporary in the same slot never matches it
        std::size_t offset;    // where its bytes start in `arena_`
        std::size_t length;    // how many bytes it holds
    };

    std::unique_ptr<char[]> arena_;  // the storage, capacity_bytes_ of it; replaced only by reset()
    std::array<Descriptor, max_temporaries> temporaries_{};
    std::size_t capacity_bytes_{};
    std::size_t used_bytes_{};
    std::uint32_t next_serial_{1};  // the serial of the next temporary made; never 0
};

// A one-character temporary string holding `code` (0-255); error 5 outside that range, error 16
// when `max_temporaries` exist already, error 14 when the string space has no room.
String char_string(std::int32_t code);

// A temporary string holding `bytes`, for every service that makes one: error 16 when
// `max_temporaries` exist already, error 14 when the string space has no room.
String make_temporary_string(std::string_view bytes);

// Releases `s` when it is a temporary (what every consuming operation does).
void release_string(const String& s);

}  // namespace quelfar::platform
