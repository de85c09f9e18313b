// The terminal's replies to what it is asked at start, taken out of the bytes it sends.
//
//   TerminalReplyFilter    bytes from the terminal in, split anywhere across reads; the replies
//                          (kitty graphics, Primary Device Attributes, the sixel geometry, the
//                          window's size in pixels) taken out whole, and every other byte passed
//                          on, in order, for the key decoder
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
    bool attributes_seen{false};              // the Primary Device Attributes reply came
    int attributes_answers{0};                // how many times it came
    std::vector<int> attributes;              // its parameters (CSI ? 62 ; 4 ; 22 c: 62, 4, 22)

    // Attribute 4 of the Primary Device Attributes: the terminal shows sixel images.
    bool sixel() const;
};

// Takes the replies out of the bytes that the terminal sends, wherever the reads split them.
//
// push() gives back the bytes that are no reply, in the order they came. Bytes that may be the
// start of a reply (a lone ESC, "ESC [", "ESC _ G ...") are held until the next bytes decide
// them; an Alt key or a lone ESC held so is given back by settle(), which the host calls when
// its wait for the rest of a key sequence runs out. The filter stays in place for the whole run,
// so a reply that comes after the deadline of the exchange is consumed too. Kitty graphics
// replies for another image id are consumed and not recorded.
class TerminalReplyFilter {
public:
    explicit TerminalReplyFilter(std::uint32_t kitty_image_id) : kitty_image_id_(kitty_image_id) {}

    // The bytes of `bytes` (after those held before) that are no reply, in order.
    std::string push(std::string_view bytes);
    // Whether bytes are held, waiting to be decided.
    bool holding() const { return !held_.empty(); }
    // The held bytes, given back as they stand.
    std::string settle();

    const TerminalReplies& replies() const { return replies_; }

private:
    // Records the whole reply in held_.
    void take_reply();

    std::uint32_t kitty_image_id_;
    std::string held_;  // the possible start of a reply, beginning with ESC
    TerminalReplies replies_{};
};

}  // namespace quelfar::host
