// The terminal's replies to what it is asked at start, taken out of the bytes it sends.
//
//   TerminalReplyFilter    bytes from the terminal in, split anywhere across reads; the replies
//                          (kitty graphics, Primary Device Attributes, the sixel geometry, the
//                          window's size in pixels, the keyboard protocol's flags, the cursor's
//                          visibility) taken out whole, and every other byte passed on, in
//                          order, for the key decoder
//
// A pure object of plain data; the terminal host asks and does the I/O and the timing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelfar::host {

// The id of the one kitty graphics image that the terminal host shows, and asks about.
inline constexpr std::uint32_t terminal_image_id = 0x51454C;

// A size in pixels; zero where unknown.
struct PixelSize {
    int width_px{0};
    int height_px{0};
    friend constexpr bool operator==(const PixelSize&, const PixelSize&) = default;
};

// What the terminal said to the kitty graphics query.
enum class KittyReply : std::uint8_t {
    none,   // nothing (yet): the terminal does not know the protocol, or has not answered
    ok,     // it can show images sent as data
    error,  // it knows the protocol and refused
};

// The replies recognised so far.
struct TerminalReplies {
    KittyReply kitty{KittyReply::none};
    std::optional<PixelSize> window_px;       // CSI 4 ; height ; width t
    std::optional<PixelSize> sixel_limit_px;  // the largest sixel image (CSI ? 2 ; 0 ; w ; h S)
    std::optional<int> keyboard_flags;        // CSI ? flags u: the terminal has the progressive
                                              // keyboard protocol, with these flags in force
    std::optional<bool> cursor_hidden;        // CSI ? 25 ; 2 $ y (hidden) or ; 1 $ y (shown)
    int attributes_answers{0};                // how many times the Primary Device Attributes reply came
    std::vector<int> attributes;              // its parameters (CSI ? 62 ; 4 ; 22 c: 62, 4, 22), if well formed

    // Attribute 4 of the Primary Device Attributes, after the terminal's class (the first):
    // the terminal shows sixel images.
    bool sixel() const;
};

// Takes the replies out of the bytes that the terminal sends, wherever the reads split them.
//
// push() gives back the bytes that are no reply, in the order they came. Bytes that may be the
// start of a reply (a lone ESC, "ESC [", "ESC [ ?", "ESC _ G ...", or their 8-bit forms 0x9B and
// 0x9F) are held until the next bytes decide them. What the caller's wait for the rest runs out
// on is decided by settle(): a lone ESC, "ESC [" or "ESC _" may be a key (Esc, Alt-[, Alt-_) and
// is given back; anything longer began a reply and is dropped. What is unmistakably a reply is
// consumed whole, malformed (CSI ? 62 ; - c, CSI 4 ; -480 ; -640 t) or 8-bit, and so are the
// program's own questions echoed back by a terminal that does not know them; only well-formed
// replies are recorded. The filter stays in place for the whole run, so a reply that comes after
// the deadline of the exchange is consumed too. Kitty graphics replies for another image id are
// consumed and not recorded.
//
// CSI c and CSI 14 t are also keys (Shift-Right on rxvt is CSI c). They are taken for the
// questions echoed back only on a line that echoes, known by the echo of the kitty query (a=q,
// which no terminal sends as a reply), and each no more often than it was asked (asked()).
class TerminalReplyFilter {
public:
    explicit TerminalReplyFilter(std::uint32_t kitty_image_id) : kitty_image_id_(kitty_image_id) {}

    // The questions `questions` have been sent to the terminal: their answers become due, and
    // their echoes possible.
    void asked(std::string_view questions);
    // Whether a Primary Device Attributes question has not been answered yet: every question
    // asked before it in the same write has been answered by then, or will not be.
    bool answer_due() const { return replies_.attributes_answers < attributes_asked_; }
    // The answers due will not come: those asked so far are taken as answered.
    void write_off_answers_due() { attributes_asked_ = replies_.attributes_answers; }

    // The bytes of `bytes` (after those held before) that are no reply, in order.
    std::string push(std::string_view bytes);
    // Whether bytes are held, waiting to be decided.
    bool holding() const { return !held_.empty(); }
    // The held bytes, given back as they stand.
    std::string settle();

    const TerminalReplies& replies() const { return replies_; }

private:
    // Takes one byte: held as (part of) a reply, or passed on to `passed`.
    void step(char byte, std::string& passed);
    // Passes `byte` on, following UTF-8 characters so that 0x9B and 0x9F within one stay bytes.
    void pass(char byte, std::string& passed);
    // Records the whole reply in held_.
    void take_reply();

    // Whether the echo of `question` (CSI c or CSI 14 t) may come now.
    bool echo_possible(int asked, int echoed) const { return echoing_line_ && echoed < asked; }

    std::uint32_t kitty_image_id_;
    int attributes_asked_{0};   // CSI c sent
    int window_px_asked_{0};    // CSI 14 t sent
    int attributes_echoed_{0};  // CSI c consumed as its echo
    int window_px_echoed_{0};   // CSI 14 t consumed as its echo
    bool echoing_line_{false};  // the kitty query came back: something echoes what is sent
    std::string held_;          // the possible start of a reply, beginning with ESC, 0x9B or 0x9F
    int continuations_due_{0};  // UTF-8 continuation bytes that the bytes passed on call for
    TerminalReplies replies_{};
};

}  // namespace quelfar::host
