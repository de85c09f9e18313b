#include "host/common/terminal_replies.hpp"

#include <algorithm>
#include <charconv>

namespace quelfar::host {
namespace {

// A reply longer than this is taken for no reply: its bytes go on to the key decoder.
constexpr std::size_t longest_reply_bytes = 512;

enum class Match : std::uint8_t {
    prefix,    // the bytes may still become a reply
    complete,  // the bytes are one whole reply
    mismatch,  // the bytes are no reply
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The numbers of "n;n;...;n" (empty fields are 0).
std::vector<int> numbers_of(std::string_view text) {
    std::vector<int> numbers;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        int value = 0;
        std::from_chars(text.data() + at, text.data() + end, value);
        numbers.push_back(value);
        if (end == text.size()) return numbers;
        at = end + 1;
    }
}

// The 8-bit forms of the introducers and of the string terminator.
constexpr char c1_csi = '\x9b';
constexpr char c1_apc = '\x9f';
constexpr char c1_st = '\x9c';

bool is_parameter_or_intermediate(char c) { return c >= 0x20 && c <= 0x3F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

// Whether `body` is a control sequence's parameters and intermediates (0x20-0x3F) ended by its
// final byte (0x40-0x7E), and that final one of `finals` (any, when empty): prefix while only
// parameters have come.
Match match_control(std::string_view body, std::string_view finals) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (is_parameter_or_intermediate(c)) continue;
        if (i + 1 != body.size() || !is_final(c)) return Match::mismatch;
        return finals.empty() || finals.find(c) != std::string_view::npos ? Match::complete : Match::mismatch;
    }
    return Match::prefix;
}

// Whether `body` is `whole`, or begins it.
Match match_exactly(std::string_view body, std::string_view whole) {
    if (body.size() > whole.size() || whole.substr(0, body.size()) != body) return Match::mismatch;
    return body.size() == whole.size() ? Match::complete : Match::prefix;
}

// The control sequence and string forms that the filter takes out, after their introducer:
//   APC G ... ST          a kitty graphics reply (ST: ESC \ or 0x9C), or the query echoed back
//   CSI ? ... final       any private reply: device attributes (c), the sixel geometry (S), the
//                         keyboard protocol's flags (u), or one malformed, or the geometry and
//                         keyboard questions echoed back
//   CSI 4 ; ... t         the window's size in pixels, well formed or not
//   CSI c, CSI 14 t       the program's own questions echoed back, where `echo_attributes` and
//                         `echo_window_px` say that one may come
// Nothing typed begins with CSI ? or APC G; CSI 4 ; with another final (Ctrl-End on some
// terminals) is a key, and so are CSI c and CSI 14 t where no echo can come.
Match match_reply(std::string_view held, bool echo_attributes, bool echo_window_px) {
    if (held.size() > longest_reply_bytes) return Match::mismatch;
    std::string_view body;
    bool string_reply = false;
    if (held[0] == '\x1b') {
        if (held.size() == 1) return Match::prefix;
        if (held[1] != '[' && held[1] != '_') return Match::mismatch;
        string_reply = held[1] == '_';
        body = held.substr(2);
    } else {
        string_reply = held[0] == c1_apc;
        body = held.substr(1);
    }
    if (body.empty()) return Match::prefix;
    if (string_reply) {
        if (body[0] != 'G') return Match::mismatch;
        for (std::size_t i = 1; i < body.size(); ++i) {
            if (body[i] == c1_st) return i + 1 == body.size() ? Match::complete : Match::mismatch;
            if (body[i] != '\x1b') continue;
            if (i + 1 == body.size()) return Match::prefix;
            return body[i + 1] == '\\' && i + 2 == body.size() ? Match::complete : Match::mismatch;
        }
        return Match::prefix;
    }
    if (body[0] == '?') return match_control(body.substr(1), "");
    if (body[0] == '4') {
        if (body.size() == 1) return Match::prefix;
        if (body[1] != ';') return Match::mismatch;
        return match_control(body.substr(2), "t");
    }
    if (body[0] == 'c' && echo_attributes) return match_exactly(body, "c");
    if (echo_window_px) return match_exactly(body, "14t");
    return Match::mismatch;
}

// How often `needle` occurs in `text`.
int occurrences(std::string_view text, std::string_view needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Whether `parameters` are digits and semicolons only, as a well-formed reply's are.
bool well_formed(std::string_view parameters) {
    return std::all_of(parameters.begin(), parameters.end(), [](char c) { return is_digit(c) || c == ';'; });
}

// The value of `key` in a kitty reply's "key=value,key=value" control data.
std::optional<std::string_view> kitty_value(std::string_view control, std::string_view key) {
    std::size_t at = 0;
    while (at <= control.size()) {
        const std::size_t end = std::min(control.find(',', at), control.size());
        const std::string_view pair = control.substr(at, end - at);
        if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=')
            return pair.substr(key.size() + 1);
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool TerminalReplies::sixel() const {
    // The first parameter is the terminal's class (a VT132's is 4); its attributes follow.
    return attributes.size() > 1 && std::find(attributes.begin() + 1, attributes.end(), 4) != attributes.end();
}

void TerminalReplyFilter::pass(char byte, std::string& passed) {
    passed.push_back(byte);
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0xC2 && value <= 0xDF) {
        continuations_due_ = 1;
    } else if (value >= 0xE0 && value <= 0xEF) {
        continuations_due_ = 2;
    } else if (value >= 0xF0 && value <= 0xF4) {
        continuations_due_ = 3;
    } else if (value >= 0x80 && value <= 0xBF && continuations_due_ > 0) {
        --continuations_due_;
    } else {
        continuations_due_ = 0;
    }
}

void TerminalReplyFilter::step(char byte, std::string& passed) {
    if (held_.empty()) {
        // 0x9B and 0x9F open a reply only where they cannot be inside a UTF-8 character.
        const bool opens = byte == '\x1b' || ((byte == c1_csi || byte == c1_apc) && continuations_due_ == 0);
        if (!opens) {
            pass(byte, passed);
            return;
        }
    }
    held_.push_back(byte);
    const Match match = match_reply(held_, echo_possible(attributes_asked_, attributes_echoed_),
                                    echo_possible(window_px_asked_, window_px_echoed_));
    if (match == Match::prefix) return;
    if (match == Match::complete) {
        take_reply();
        held_.clear();
        return;
    }
    // No reply: its first byte is passed on, and the rest looked at again, as any of them may
    // open a reply.
    std::string rest = held_.substr(1);
    pass(held_.front(), passed);
    held_.clear();
    for (const char next : rest) step(next, passed);
}

void TerminalReplyFilter::asked(std::string_view questions) {
    attributes_asked_ += occurrences(questions, "\x1b[c");
    window_px_asked_ += occurrences(questions, "\x1b[14t");
}

std::string TerminalReplyFilter::push(std::string_view bytes) {
    std::string passed;
    for (const char byte : bytes) step(byte, passed);
    return passed;
}

std::string TerminalReplyFilter::settle() {
    std::string released;
    // ESC, ESC [ and ESC _ may be keys (Esc, Alt-[, Alt-_); anything longer began a reply.
    if (held_.size() <= 2 && held_.front() == '\x1b') released = held_;
    held_.clear();
    return released;
}

void TerminalReplyFilter::take_reply() {
    const std::size_t introducer = held_[0] == '\x1b' ? 2 : 1;
    const std::string_view body = std::string_view(held_).substr(introducer);
    if (held_[introducer - 1] == '_' || held_[0] == c1_apc) {
        // G <control> ; <message> ST
        const std::size_t terminator = body.back() == c1_st ? 1 : 2;
        const std::string_view inside = body.substr(1, body.size() - 1 - terminator);
        const std::size_t semicolon = std::min(inside.find(';'), inside.size());
        const std::string_view control = inside.substr(0, semicolon);
        if (const std::optional<std::string_view> action = kitty_value(control, "a")) {
            // A command: the query echoed back, by a line that echoes what is sent. Consumed.
            if (*action == "q") echoing_line_ = true;
            return;
        }
        const std::optional<std::string_view> id = kitty_value(control, "i");
        if (!id || *id != std::to_string(kitty_image_id_)) return;  // for another image: consumed
        const std::string_view message = semicolon < inside.size() ? inside.substr(semicolon + 1) : std::string_view{};
        replies_.kitty = message == "OK" ? KittyReply::ok : KittyReply::error;
        return;
    }
    const char final_byte = body.back();
    if (body[0] == '?') {
        const std::string_view parameters = body.substr(1, body.size() - 2);
        const bool sound = well_formed(parameters);
        if (final_byte == 'y' && parameters.size() > 1 && parameters.back() == '$' &&
            well_formed(parameters.substr(0, parameters.size() - 1))) {
            // ? 25 ; Ps $ y: the cursor's mode (1 set: shown; 2 reset: hidden; 0 or 4: unknown)
            const std::vector<int> numbers = numbers_of(parameters.substr(0, parameters.size() - 1));
            if (numbers.size() == 2 && numbers[0] == 25 && (numbers[1] == 1 || numbers[1] == 2))
                replies_.cursor_hidden = numbers[1] == 2;
            return;
        }
        if (final_byte == 'c') {
            ++replies_.attributes_answers;
            replies_.attributes = sound ? numbers_of(parameters) : std::vector<int>{};
        } else if (final_byte == 'S' && sound) {
            // ? 2 ; 0 ; width ; height S: the sixel geometry read with success
            const std::vector<int> numbers = numbers_of(parameters);
            if (numbers.size() == 4 && numbers[0] == 2 && numbers[1] == 0)
                replies_.sixel_limit_px = PixelSize{numbers[2], numbers[3]};
        } else if (final_byte == 'u' && sound && !parameters.empty()) {
            // ? flags u; the question echoed back (CSI ? u) has no number and says nothing
            const std::vector<int> numbers = numbers_of(parameters);
            if (numbers.size() == 1) replies_.keyboard_flags = numbers[0];
        }
        return;
    }
    if (body[0] == '4') {
        // 4 ; height ; width t
        const std::string_view parameters = body.substr(2, body.size() - 3);
        if (!well_formed(parameters)) return;
        const std::vector<int> numbers = numbers_of(parameters);
        if (numbers.size() == 2) replies_.window_px = PixelSize{numbers[1], numbers[0]};
    }
    // CSI c and CSI 14 t: the questions echoed back, consumed once each.
    if (body == "c") ++attributes_echoed_;
    if (body == "14t") ++window_px_echoed_;
}

}  // namespace quelfar::host
