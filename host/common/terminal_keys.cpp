// The terminal key decoder.
//
// The pending bytes are decided from the front, one key form at a time:
//   ESC ...     an escape: a CSI (ESC [) or SS3 (ESC O) key sequence, a terminal string that is
//               skipped, ESC before a key as Alt with that key, or the Esc key itself;
//   0x00-0x7F   a character or a control character (two stand for other PC keys);
//   0x80-0xFF   UTF-8, turned into its code page 437 code, or "?" where code page 437 lacks it;
//               on a terminal whose set is not UTF-8, one character of that set each.
// A key sequence names a key of the PC keyboard and the modifiers held (xterm's parameter
// 1 + bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta, which counts as Alt); the PC key table gives the scan
// code that the PC reports for that key with those modifiers. The progressive keyboard protocol's
// form, CSI code ; modifiers u, names the key by the character it types (a, 1, [) or by a code of
// its own (Esc 27, the keypad in the private use area), with the same modifiers; it reaches the
// same table. The function keys beyond F12 (F13 to F35, codes of their own too) are no key of the
// PC keyboard: their sequences are swallowed, as the window and the page drop those keys.
//
// Keys that the PC reports with a scan code outside its extended key table (Ctrl-Up, Alt-Up,
// Ctrl-Ins, Alt-Enter, Alt with punctuation, ...) come out as PcKey::from_scan of that code, and
// poll_key discards them as the PC's keyboard service does. A combination for which the PC has no
// code at all (Alt with the keypad centre key) is swallowed.
//
// Ambiguities, decided for what terminals send: ESC [ M is a mouse report, not Alt-[ and M;
// ESC P followed by a parameter byte is a DCS string, not Alt-P; ESC ] ESC _ ESC ^ always open
// strings. CSI 1;m R is F3 with modifiers (xterm's form), which a cursor position report for row 1
// also looks like: a host that asks for the cursor position while keys are read must take that
// reply itself.

#include "host/common/terminal_keys.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <span>

#include "host/common/pc_keys.hpp"
#include "host/common/terminal_charset.hpp"
#include "host/common/terminal_key_table.hpp"
#include "host/common/utf8.hpp"
#include "platform/cp437.hpp"

namespace quelfar::host {

enum class KeyDecoderSkip : std::uint8_t {
    none,           // nothing: the next byte starts a key form
    string,         // a terminal string (OSC, DCS, APC, PM), up to BEL or ESC backslash
    sequence_tail,  // the rest of a control sequence too long to hold, up to its final byte
};

namespace {

using platform::PcKey;
using Skip = KeyDecoderSkip;

constexpr char esc = '\x1b';
constexpr char bel = '\x07';
constexpr PcKey esc_key = PcKey::from_character(27);

// The longest control sequence held while it is incomplete; a longer one is dropped.
constexpr std::size_t max_sequence_bytes = 64;

// --- The PC keyboard: its key table (host/common/pc_keys); the terminal's key forms
// (host/common/terminal_key_table.hpp)

using namespace terminal_key_table;  // NOLINT(google-build-using-namespace): this file's own tables

// The key that the PC reports for `key` with `mods` held, or nothing.
std::optional<PcKey> key_with(PcKeyName key, Modifiers mods) {
    return pc_key(key, PcModifiers{(mods & with_shift) != 0, (mods & with_ctrl) != 0, (mods & with_alt) != 0});
}

std::optional<PcKey> byte_key(const auto& table, char byte) {
    const auto row = std::find_if(table.begin(), table.end(), [byte](const ByteKey& r) { return r.byte == byte; });
    if (row == table.end()) return std::nullopt;
    return key_with(row->key, row->held);
}

std::optional<PcKey> alt_key(char byte) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    return byte_key(alt_keys, byte);
}

// --- Byte classes of control sequences

bool in_range(char c, unsigned low, unsigned high) {
    const auto u = static_cast<unsigned char>(c);
    return u >= low && u <= high;
}
bool is_parameter(char c) { return in_range(c, 0x30, 0x3f); }
bool is_intermediate(char c) { return in_range(c, 0x20, 0x2f); }
bool is_final(char c) { return in_range(c, 0x40, 0x7e); }

// --- Steps

enum class Outcome : std::uint8_t { key, nothing, need_more };

// What one look at the front of the pending bytes decided.
struct Step {
    Outcome outcome;
    std::size_t consumed;  // bytes decided, from the front
    PcKey key;             // the key, when `outcome` is key
    Skip then;             // what the bytes after them belong to
};

Step key_step(std::size_t consumed, PcKey key) { return {Outcome::key, consumed, key, Skip::none}; }
Step nothing_step(std::size_t consumed, Skip then = Skip::none) { return {Outcome::nothing, consumed, PcKey{}, then}; }
Step need_more() { return {Outcome::need_more, 0, PcKey{}, Skip::none}; }
Step named_step(std::size_t consumed, std::optional<PcKey> key) {
    return key ? key_step(consumed, *key) : nothing_step(consumed);
}

// --- Parameters of a key sequence

struct Parameters {
    std::size_t count{};                        // 0 to 2
    std::array<std::optional<int>, 2> value{};  // empty parameters are absent
};

// The numbers of a key sequence's parameter bytes; nothing for what keys never send (a private
// marker, sub-parameters, more than two numbers).
std::optional<Parameters> parse_parameters(std::string_view bytes) {
    constexpr int max_value = 9999;
    Parameters p;
    if (bytes.empty()) return p;
    p.count = 1;
    for (const char c : bytes) {
        if (c == ';') {
            if (p.count == p.value.size()) return std::nullopt;
            ++p.count;
        } else if (c >= '0' && c <= '9') {
            std::optional<int>& v = p.value[p.count - 1];
            v = v.value_or(0) * 10 + (c - '0');
            if (*v > max_value) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return p;
}

// The modifiers of xterm's parameter: 1 + bits, 1 Shift, 2 Alt, 4 Ctrl, 8 Meta (taken as Alt;
// the keyboard protocol's Super, in the same bit). The protocol's Caps Lock (64) and Num Lock
// (128) change no key here and are left out; its Hyper (16) and Meta (32), which no PC key has,
// make the sequence name no key.
std::optional<Modifiers> xterm_modifiers(std::optional<int> parameter) {
    constexpr int lock_bits = 64 | 128;
    if (!parameter || *parameter < 1 || *parameter > 256) return std::nullopt;
    const int bits = (*parameter - 1) & ~lock_bits;
    if (bits > 15) return std::nullopt;
    Modifiers mods = 0;
    if (bits & 1) mods |= with_shift;
    if (bits & (2 | 8)) mods |= with_alt;
    if (bits & 4) mods |= with_ctrl;
    return mods;
}

std::optional<PcKey> name_letter_form(Intro intro, char final_byte, Modifiers mods) {
    const auto form = std::find_if(letter_forms.begin(), letter_forms.end(), [&](const LetterForm& f) {
        const bool intro_fits =
            f.intro == intro || (f.intro == Intro::csi_or_ss3 && (intro == Intro::csi || intro == Intro::ss3));
        return intro_fits && f.final_byte == final_byte;
    });
    if (form == letter_forms.end()) return std::nullopt;
    return key_with(form->key, mods | form->implied);
}

// The key that a code of the keyboard protocol names, if any.
std::optional<CodedKey> coded_key(std::uint32_t code) {
    if (code >= 'a' && code <= 'z') {
        return CodedKey{code, static_cast<PcKeyName>(code - 'a'), 0, static_cast<std::uint8_t>(code)};
    }
    if (code >= 'A' && code <= 'Z') {
        return CodedKey{code, static_cast<PcKeyName>(code - 'A'), with_shift, static_cast<std::uint8_t>(code)};
    }
    for (const auto& table :
         {std::span<const CodedKey>(coded_characters), std::span<const CodedKey>(coded_functional_keys)}) {
        const auto row = std::find_if(table.begin(), table.end(), [code](const CodedKey& k) { return k.code == code; });
        if (row != table.end()) return *row;
    }
    return std::nullopt;
}

// The key that the keyboard protocol's CSI code [: alternates] [; modifiers [: event] [; text]] u
// names, with `extra` held besides. A release (event 3) is no key. A code that names no key of
// the PC keyboard but a character (a letter of another layout) types that character; any other
// code (a modifier key alone, a media key) names none.
std::optional<PcKey> name_protocol_key(std::string_view parameter_bytes, Modifiers extra) {
    constexpr std::uint32_t largest_code = 0x10FFFF;
    constexpr int release = 3;
    // The fields, and the first number of each (its sub-parameters after ':' are not needed).
    std::array<std::optional<std::uint32_t>, 3> first{};
    std::array<std::optional<std::uint32_t>, 3> second{};
    std::size_t field = 0;
    std::size_t part = 0;
    for (const char c : parameter_bytes) {
        if (c == ';') {
            if (++field == first.size()) return std::nullopt;
            part = 0;
        } else if (c == ':') {
            ++part;
        } else if (c >= '0' && c <= '9') {
            if (part > 1) continue;
            std::optional<std::uint32_t>& v = part == 0 ? first[field] : second[field];
            v = v.value_or(0) * 10 + static_cast<std::uint32_t>(c - '0');
            if (*v > largest_code) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!first[0]) return std::nullopt;
    if (second[1].value_or(1) == release) return std::nullopt;
    Modifiers mods = extra;
    if (first[1]) {
        const std::optional<Modifiers> given =
            xterm_modifiers(static_cast<int>(std::min<std::uint32_t>(*first[1], 1000)));
        if (!given) return std::nullopt;
        mods |= *given;
    }
    const std::uint32_t code = *first[0];
    const std::optional<CodedKey> coded = coded_key(code);
    if (!coded) {
        const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        const bool no_character = (code >= 0xD800 && code <= 0xDFFF) || (code >= 0xE000 && code <= 0xF8FF);
        if (control || no_character) return std::nullopt;
        const std::uint8_t typed = platform::unicode_to_cp437(static_cast<char32_t>(code)).value_or('?');
        if (typed == 0) return std::nullopt;
        return PcKey::from_character(typed);
    }
    mods |= coded->implied;
    const bool keypad_digit = coded->typed != 0 && coded->key >= PcKeyName::kp_home && coded->key <= PcKeyName::kp_del;
    if (keypad_digit && (mods & (with_ctrl | with_alt)) == 0) return PcKey::from_character(coded->typed);
    if (const std::optional<PcKey> key = key_with(coded->key, mods)) return key;
    const PcModifiers held{(mods & with_shift) != 0, (mods & with_ctrl) != 0, (mods & with_alt) != 0};
    if (pc_code(coded->key, held).kind != PcCode::Kind::typed || coded->typed == 0) return std::nullopt;
    // A character key with Shift alone, or none: the character, a capital for a letter.
    std::uint8_t typed = coded->typed;
    if ((mods & with_shift) != 0 && typed >= 'a' && typed <= 'z') typed = static_cast<std::uint8_t>(typed - 'a' + 'A');
    return PcKey::from_character(typed);
}

// The key that a complete CSI or SS3 sequence names, with `extra` held besides; nothing when it
// names no key.
std::optional<PcKey> name_sequence(Intro intro, std::string_view parameter_bytes, std::string_view intermediates,
                                   char final_byte, Modifiers extra) {
    if (!intermediates.empty()) return std::nullopt;
    if (intro == Intro::csi && final_byte == 'u') return name_protocol_key(parameter_bytes, extra);
    const std::optional<Parameters> p = parse_parameters(parameter_bytes);
    if (!p) return std::nullopt;

    if (intro == Intro::csi) {
        const auto numbered = std::find_if(numbered_finals.begin(), numbered_finals.end(),
                                           [final_byte](NumberedFinal f) { return f.final_byte == final_byte; });
        if (numbered != numbered_finals.end()) {
            if (p->count == 0 || !p->value[0]) return std::nullopt;
            Modifiers mods = extra | numbered->implied;
            if (p->count == 2) {
                const std::optional<Modifiers> given = xterm_modifiers(p->value[1]);
                if (!given) return std::nullopt;
                mods |= *given;
            }
            const int number = *p->value[0];
            const auto form = std::find_if(numbered_forms.begin(), numbered_forms.end(),
                                           [number](const NumberedForm& f) { return f.number == number; });
            if (form == numbered_forms.end()) return std::nullopt;
            return key_with(form->key, mods | form->implied);
        }
    }

    if (intro == Intro::ss3) {
        const auto keypad = std::find_if(keypad_characters.begin(), keypad_characters.end(),
                                         [final_byte](KeypadCharacter k) { return k.final_byte == final_byte; });
        if (keypad != keypad_characters.end()) return PcKey::from_character(keypad->character);
    }

    // Letter forms: no parameters, "m" (older terminals) or "1;m".
    Modifiers mods = extra;
    if (p->count == 1 && p->value[0]) {
        const std::optional<Modifiers> given = xterm_modifiers(p->value[0]);
        if (!given) return std::nullopt;
        mods |= *given;
    } else if (p->count == 2) {
        if (p->value[0].value_or(1) != 1 || p->value[1].value_or(1) < 2) return std::nullopt;
        const std::optional<Modifiers> given = xterm_modifiers(p->value[1]);
        if (!given) return std::nullopt;
        mods |= *given;
    }
    return name_letter_form(intro, final_byte, mods);
}

// A CSI or SS3 sequence at the front of `bytes` (ESC [ or ESC O, then parameter bytes,
// intermediate bytes for CSI, and a final byte). A sequence that reaches max_sequence_bytes
// before its final byte is dropped and its rest skipped, however its bytes arrived; a byte that
// cannot continue the sequence ends it, swallowed up to that byte.
Step decode_control_sequence(std::string_view bytes, Intro intro, bool settling, Modifiers extra) {
    const std::size_t limit = std::min(bytes.size(), max_sequence_bytes);
    std::size_t i = 2;
    while (i < limit && is_parameter(bytes[i])) ++i;
    const std::string_view parameters = bytes.substr(2, i - 2);
    const std::size_t intermediates_begin = i;
    bool rxvt_final = false;
    if (intro == Intro::csi) {
        // rxvt ends numbered sequences with '$' (Shift), an intermediate byte for everyone else.
        const bool all_digits = !parameters.empty() && std::all_of(parameters.begin(), parameters.end(),
                                                                   [](char c) { return c >= '0' && c <= '9'; });
        while (i < limit && is_intermediate(bytes[i])) {
            if (bytes[i] == '$' && i == intermediates_begin && all_digits) {
                rxvt_final = true;
                break;
            }
            ++i;
        }
    }
    if (i == max_sequence_bytes) return nothing_step(i, Skip::sequence_tail);
    if (i == bytes.size()) return settling ? nothing_step(i) : need_more();
    const char final_byte = bytes[i];
    if (!rxvt_final && !is_final(final_byte)) return nothing_step(i);
    const std::string_view intermediates = bytes.substr(intermediates_begin, i - intermediates_begin);
    return named_step(i + 1, name_sequence(intro, parameters, intermediates, final_byte, extra));
}

// A key sequence at the front of `bytes`, which begin with ESC [ or ESC O; nothing when these
// two bytes begin no sequence (they are then Alt-[ or Alt-O).
std::optional<Step> decode_sequence(std::string_view bytes, bool settling, Modifiers extra) {
    constexpr std::size_t x10_mouse_bytes = 6;  // ESC [ M, button, column, row
    if (bytes.size() == 2) {
        if (settling) return std::nullopt;
        return need_more();
    }
    const char first = bytes[2];
    if (bytes[1] == 'O') {
        if (!in_range(first, 0x30, 0x7e)) return std::nullopt;
        return decode_control_sequence(bytes, Intro::ss3, settling, extra);
    }
    if (first == '[') {
        if (bytes.size() == 3) return settling ? nothing_step(3) : need_more();
        if (!is_final(bytes[3])) return nothing_step(3);
        return named_step(4, name_letter_form(Intro::linux_console, bytes[3], extra));
    }
    if (first == 'M') {
        if (bytes.size() < x10_mouse_bytes) return settling ? nothing_step(bytes.size()) : need_more();
        return nothing_step(x10_mouse_bytes);
    }
    if (!in_range(first, 0x20, 0x7e)) return std::nullopt;
    return decode_control_sequence(bytes, Intro::csi, settling, extra);
}

// ESC ESC: Alt with the key of a sequence that follows (how some terminals send Alt-Up), else the
// Esc key and then whatever the second ESC begins.
Step decode_double_escape(std::string_view bytes, bool settling) {
    if (bytes.size() == 2) return settling ? key_step(1, esc_key) : need_more();
    if (bytes[2] != '[' && bytes[2] != 'O') return key_step(1, esc_key);
    std::optional<Step> step = decode_sequence(bytes.substr(1), settling, with_alt);
    if (!step) return key_step(1, esc_key);
    if (step->outcome != Outcome::need_more) ++step->consumed;
    return *step;
}

Step decode_escape(std::string_view bytes, bool settling) {
    if (bytes.size() == 1) return settling ? key_step(1, esc_key) : need_more();
    const char second = bytes[1];
    switch (second) {
        case esc: return decode_double_escape(bytes, settling);
        case '[':
        case 'O':
            if (std::optional<Step> step = decode_sequence(bytes, settling, 0)) return *step;
            return key_step(2, *alt_key(second));
        case ']':  // OSC
        case '_':  // APC
        case '^':  // PM
            return nothing_step(2, Skip::string);
        case 'P':  // DCS when a parameter or intermediate byte follows
            if (bytes.size() == 2) return settling ? key_step(2, *alt_key(second)) : need_more();
            if (in_range(bytes[2], 0x20, 0x3f)) return nothing_step(2, Skip::string);
            return key_step(2, *alt_key(second));
        default:
            if (const std::optional<PcKey> key = alt_key(second)) return key_step(2, *key);
            return key_step(1, esc_key);
    }
}

// UTF-8 at the front of `bytes`: a character that code page 437 has gives its code, any other
// gives "?" (63). A malformed sequence gives nothing for its longest well-formed start (at least
// one byte); an incomplete one waits, or when settling is dropped.
Step decode_utf8(std::string_view bytes, bool settling) {
    const Utf8Front front = decode_utf8_front(bytes);
    switch (front.kind) {
        case Utf8Front::Kind::character: break;
        case Utf8Front::Kind::incomplete: return settling ? nothing_step(front.length) : need_more();
        case Utf8Front::Kind::malformed:
        case Utf8Front::Kind::empty: return nothing_step(front.length);
    }
    const char32_t ch = front.character;
    const std::size_t length = front.length;
    // A character that code page 437 lacks still counts as typed: it gives "?", as every
    // conversion to code page 437 does.
    const std::uint8_t code = platform::unicode_to_cp437(ch).value_or('?');
    if (code == 0) return nothing_step(length);
    return key_step(length, PcKey::from_character(code));
}

// Inside a terminal string: everything up to BEL or ESC backslash is skipped. Another ESC ends
// the string and begins what follows.
Step skip_string(std::string_view bytes, bool settling) {
    const std::size_t stop = bytes.find_first_of("\x07\x1b");
    if (stop == std::string_view::npos) return nothing_step(bytes.size(), Skip::string);
    if (stop > 0) return nothing_step(stop, Skip::string);
    if (bytes[0] == bel) return nothing_step(1);
    if (bytes.size() == 1) return settling ? nothing_step(1) : need_more();
    if (bytes[1] == '\\') return nothing_step(2);
    return nothing_step(0);
}

// In the rest of a dropped control sequence: parameter and intermediate bytes are skipped, a
// final byte is the last one skipped, any other byte ends the sequence and is decided itself.
Step skip_sequence_tail(std::string_view bytes) {
    std::size_t n = 0;
    while (n < bytes.size() && in_range(bytes[n], 0x20, 0x3f)) ++n;
    if (n > 0) return nothing_step(n, Skip::sequence_tail);
    if (is_final(bytes[0])) return nothing_step(1);
    return nothing_step(0);
}

// Decides the front of `bytes` (not empty) in the state `skip`, on a terminal whose character
// set is `charset`.
Step decode_next(std::string_view bytes, bool settling, Skip skip, TerminalCharset charset) {
    switch (skip) {
        case Skip::string: return skip_string(bytes, settling);
        case Skip::sequence_tail: return skip_sequence_tail(bytes);
        case Skip::none: break;
    }
    const char first = bytes[0];
    if (first == esc) return decode_escape(bytes, settling);
    if (in_range(first, 0x80, 0xff)) {
        // A terminal that is not UTF-8 sends each character of its set as one byte.
        if (charset != TerminalCharset::utf8) {
            return key_step(1, PcKey::from_character(cp437_of_typed_byte(charset, static_cast<std::uint8_t>(first))));
        }
        return decode_utf8(bytes, settling);
    }
    if (const std::optional<PcKey> key = byte_key(control_keys, first)) return key_step(1, *key);
    return key_step(1, PcKey::from_character(static_cast<std::uint8_t>(first)));
}

}  // namespace

void TerminalKeyDecoder::push(std::string_view bytes) {
    if (pending_pos_ > 0 && pending_pos_ >= pending_.size() / 2) {
        pending_.erase(0, pending_pos_);
        pending_pos_ = 0;
    }
    pending_.append(bytes);
}

TerminalKeyDecoder::Pull TerminalKeyDecoder::pull(platform::PcKey& key) {
    if (!settled_keys_.empty()) {
        key = settled_keys_.front();
        settled_keys_.pop_front();
        return Pull::key;
    }
    for (;;) {
        const std::string_view bytes = std::string_view{pending_}.substr(pending_pos_);
        if (bytes.empty()) return skip_ == Skip::none ? Pull::none : Pull::incomplete;
        const Step step = decode_next(bytes, false, skip_, charset_);
        if (step.outcome == Outcome::need_more) return Pull::incomplete;
        // Every step decides bytes or leaves a skipped construct: the loop always ends.
        assert(step.consumed > 0 || (skip_ != Skip::none && step.then == Skip::none));
        consume(step.consumed);
        skip_ = step.then;
        if (step.outcome == Outcome::key) {
            key = step.key;
            return Pull::key;
        }
    }
}

void TerminalKeyDecoder::settle() {
    for (;;) {
        const std::string_view bytes = std::string_view{pending_}.substr(pending_pos_);
        if (bytes.empty()) break;
        const Step step = decode_next(bytes, true, skip_, charset_);
        assert(step.outcome != Outcome::need_more);
        assert(step.consumed > 0 || (skip_ != Skip::none && step.then == Skip::none));
        consume(step.consumed);
        skip_ = step.then;
        if (step.outcome == Outcome::key) settled_keys_.push_back(step.key);
    }
    skip_ = Skip::none;
}

void TerminalKeyDecoder::consume(std::size_t count) {
    pending_pos_ += count;
    if (pending_pos_ == pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
    }
}

}  // namespace quelfar::host
