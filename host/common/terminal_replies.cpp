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

// Whether `held` (from the byte after the introducer on) is digits and semicolons followed by
// one of `finals`: prefix while only digits and semicolons have come.
Match match_parameters(std::string_view held, std::string_view finals) {
    for (std::size_t i = 0; i < held.size(); ++i) {
        const char c = held[i];
        if (is_digit(c) || c == ';') continue;
        if (finals.find(c) != std::string_view::npos && i + 1 == held.size()) return Match::complete;
        return Match::mismatch;
    }
    return Match::prefix;
}

// Whether `held` is, or begins, one of the replies: "ESC _ G ... ESC \", "ESC [ ? ... c",
// "ESC [ ? ... S" or "ESC [ 4 ; ... t".
Match match_reply(std::string_view held) {
    constexpr std::string_view kitty = "\x1b_G";
    constexpr std::string_view private_csi = "\x1b[?";
    constexpr std::string_view window_size = "\x1b[4;";
    if (held.size() > longest_reply_bytes) return Match::mismatch;
    const auto starts = [&](std::string_view introducer) {
        return held.substr(0, std::min(held.size(), introducer.size())) ==
               introducer.substr(0, std::min(held.size(), introducer.size()));
    };
    if (starts(kitty)) {
        if (held.size() <= kitty.size()) return Match::prefix;
        // The string ends at ESC \; any other ESC in it ends it as no reply.
        for (std::size_t i = kitty.size(); i < held.size(); ++i) {
            if (held[i] != '\x1b') continue;
            if (i + 1 == held.size()) return Match::prefix;
            return held[i + 1] == '\\' && i + 2 == held.size() ? Match::complete : Match::mismatch;
        }
        return Match::prefix;
    }
    if (starts(private_csi)) {
        if (held.size() <= private_csi.size()) return Match::prefix;
        return match_parameters(held.substr(private_csi.size()), "cS");
    }
    if (starts(window_size)) {
        if (held.size() <= window_size.size()) return Match::prefix;
        return match_parameters(held.substr(window_size.size()), "t");
    }
    return Match::mismatch;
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

bool TerminalReplies::sixel() const { return std::find(attributes.begin(), attributes.end(), 4) != attributes.end(); }

std::string TerminalReplyFilter::push(std::string_view bytes) {
    std::string passed;
    for (const char byte : bytes) {
        if (held_.empty() && byte != '\x1b') {
            passed.push_back(byte);
            continue;
        }
        held_.push_back(byte);
        // Bytes that turn out to be no reply are passed on one at a time from the front, and
        // the rest looked at again: an ESC among them may begin a reply.
        for (;;) {
            const Match match = match_reply(held_);
            if (match == Match::prefix) break;
            if (match == Match::complete) {
                take_reply();
                held_.clear();
                break;
            }
            passed.push_back(held_.front());
            held_.erase(0, 1);
            const std::size_t next_escape = held_.find('\x1b');
            passed.append(held_, 0, next_escape);
            held_.erase(0, next_escape);
            if (held_.empty()) break;
        }
    }
    return passed;
}

std::string TerminalReplyFilter::settle() {
    std::string released;
    released.swap(held_);
    return released;
}

void TerminalReplyFilter::take_reply() {
    const std::string_view reply = held_;
    if (reply[1] == '_') {
        // ESC _ G <control> ; <message> ESC backslash
        const std::string_view body = reply.substr(3, reply.size() - 5);
        const std::size_t semicolon = std::min(body.find(';'), body.size());
        const std::optional<std::string_view> id = kitty_value(body.substr(0, semicolon), "i");
        if (!id || *id != std::to_string(kitty_image_id_)) return;  // for another image: consumed
        const std::string_view message = semicolon < body.size() ? body.substr(semicolon + 1) : std::string_view{};
        replies_.kitty = message == "OK" ? KittyReply::ok : KittyReply::error;
        return;
    }
    const char final_byte = reply.back();
    if (reply[2] == '?') {
        const std::vector<int> numbers = numbers_of(reply.substr(3, reply.size() - 4));
        if (final_byte == 'c') {
            replies_.attributes_seen = true;
            ++replies_.attributes_answers;
            replies_.attributes = numbers;
        } else if (numbers.size() == 4 && numbers[0] == 2 && numbers[1] == 0) {
            // ESC [ ? 2 ; 0 ; width ; height S: the sixel geometry read with success
            replies_.sixel_limit_px = PixelSize{numbers[2], numbers[3]};
        }
        return;
    }
    // ESC [ 4 ; height ; width t
    const std::vector<int> numbers = numbers_of(reply.substr(4, reply.size() - 5));
    if (numbers.size() == 2) replies_.window_px = PixelSize{numbers[1], numbers[0]};
}

}  // namespace quelfar::host
