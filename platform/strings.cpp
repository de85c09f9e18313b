/*
 * Hands out short-lived byte strings from one block of storage, tracked by a fixed table of
 * descriptors. `char_string` and `make_temporary_string` go through `make_temporary`, which picks
 * a free slot, finds room in the arena and copies the bytes there; any other outcome ends the
 * program through `fail`. Releasing only marks the slot free and lowers the byte count, so no
 * other string's bytes move.
 */
#include "platform/strings.hpp"

#include <algorithm>
#include <limits>

#include "platform/machine.hpp"
#include "platform/program.hpp"

namespace quelfar::platform {

StringSpace::StringSpace() { reset(); }

void StringSpace::reset(std::size_t capacity_bytes) {
    // Not zeroed: a temporary's bytes are copied in before they are read, and memory that no
    // string has used yet stays untouched (the 32 KB would otherwise be written at every start).
    if (!arena_ || capacity_bytes_ != capacity_bytes) arena_.reset(new char[capacity_bytes]);
    temporaries_ = {};
    // Set only after the test above, which needs the old capacity to decide whether the arena can
    // be kept.
    capacity_bytes_ = capacity_bytes;
    used_bytes_ = 0;
    next_serial_ = 1;
}

std::size_t StringSpace::temporaries_in_use() const {
    return static_cast<std::size_t>(
        std::count_if(temporaries_.begin(), temporaries_.end(), [](const Descriptor& d) { return d.in_use; }));
}

StringSpace::Outcome StringSpace::make_temporary(std::string_view bytes, String& out) {
    auto free_slot =
        std::find_if(temporaries_.begin(), temporaries_.end(), [](const Descriptor& d) { return !d.in_use; });
    if (free_slot == temporaries_.end()) return Outcome::too_many_temporaries;
    // Free bytes may be scattered over several gaps, so passing here does not yet prove that one
    // gap is large enough.
    if (bytes.size() > free_bytes()) return Outcome::no_room;

    // First fit: the live temporaries, in the order of their place in the arena, leave gaps.
    std::array<const Descriptor*, max_temporaries> live{};
    std::size_t live_count = 0;
    for (const Descriptor& d : temporaries_) {
        if (d.in_use) live[live_count++] = &d;
    }
    std::sort(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(live_count),
              [](const Descriptor* a, const Descriptor* b) { return a->offset < b->offset; });
    std::size_t offset = 0;
    for (std::size_t i = 0; i < live_count; ++i) {
        // With live strings at 0-2 and 5-6, a 2-byte request finds no gap at 0, moves to offset 3
        // and stops there, since 5 - 3 = 2.
        if (live[i]->offset - offset >= bytes.size()) break;
        offset = live[i]->offset + live[i]->length;
    }
    // Matters when no gap fitted and `offset` is the end of the last live string: the tail must
    // hold all the bytes.
    if (capacity_bytes_ - offset < bytes.size()) return Outcome::no_room;

    std::copy(bytes.begin(), bytes.end(), arena_.get() + offset);
    const std::uint32_t serial = next_serial_;
    // Wraps to 1, because serial 0 belongs to constants.
    next_serial_ = next_serial_ == std::numeric_limits<std::uint32_t>::max() ? 1 : next_serial_ + 1;
    *free_slot = Descriptor{true, serial, offset, bytes.size()};
    used_bytes_ += bytes.size();
    out = String{std::string_view{arena_.get() + offset, bytes.size()},
                 static_cast<int>(free_slot - temporaries_.begin()), serial};
    return Outcome::made;
}

void StringSpace::release(const String& s) {
    if (!s.is_temporary()) return;
    Descriptor& d = temporaries_[static_cast<std::size_t>(s.slot_)];
    // A stale copy of a string must not free the slot's newer owner.
    if (!d.in_use || d.serial != s.serial_) return;
    d.in_use = false;
    used_bytes_ -= d.length;
}

String char_string(std::int32_t code) {
    enter_service(ServiceFamily::text);
    if (code < 0 || code > 255) fail(error_illegal_function_call);
    const char byte = static_cast<char>(static_cast<std::uint8_t>(code));
    return make_temporary_string(std::string_view{&byte, 1});
}

String make_temporary_string(std::string_view bytes) {
    String result;
    // `fail` never returns, so `result` is filled whenever the switch is left.
    switch (machine().strings.make_temporary(bytes, result)) {
        case StringSpace::Outcome::made: break;
        case StringSpace::Outcome::too_many_temporaries: fail(error_string_formula_too_complex);
        case StringSpace::Outcome::no_room: fail(error_out_of_string_space);
    }
    return result;
}

void release_string(const String& s) { machine().strings.release(s); }

}  // namespace quelfar::platform
