// The pure decisions of the console's own screen (host/console/console_host.hpp): whether the
// console shows the picture itself or leaves the run to the terminal host, which of a display's
// modes it sets, and the picture itself, drawn into a buffer of 32-bit pixels of any size.
//
//   console_way     the console's screen, or why not, from what the machine said
//   choose_mode     640 x 480 where offered, else the mode in force
//   xrgb_palette    the palette as the display's pixels (XRGB8888)
//   draw_picture    the framebuffer at the largest whole scale, centred on black
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/screen.hpp"

namespace quelfar::host::console {

// What start-up found out about the controlling terminal and the display, in the order it asks.
struct ConsoleFacts {
    std::optional<unsigned> vt;      // the VT that the controlling terminal is, if it is one
    unsigned active_vt{0};           // the VT that the console shows (VT_GETSTATE), 0 if unknown
    bool card_exists{false};         // /dev/dri/card* exists
    int card_open_error{0};          // errno of the card's open, 0 when it opened
    bool master{false};              // the card opened made this process DRM master
    bool display_found{false};       // a connected connector with a mode and a CRTC for it
    bool framebuffer_device{false};  // where no card exists: /dev/fb0 opened and can be mapped
};

// How the run shows itself on the console.
enum class ConsoleWay : std::uint8_t {
    kms,          // the picture through the card (KMS)
    fbdev,        // the picture through /dev/fb0 at its mode, where the machine has no card
    not_a_vt,     // the terminal host: the controlling terminal is no VT (ssh, a pty, none)
    not_active,   //   the VT is not the one the console shows
    no_access,    //   the card would not open (EACCES: not in group video, no seat)
    master_held,  //   another program is the card's master (a second run, a compositor)
    no_display,   //   no connector that shows, or no card and no framebuffer device
};

// The way for `facts`; each refusal leaves the run to the terminal host.
ConsoleWay console_way(const ConsoleFacts& facts);

// A display mode's size in pixels.
struct ModeSize {
    int width{0};
    int height{0};
    friend constexpr bool operator==(ModeSize, ModeSize) = default;
};

// A mode that a connector offers.
struct OfferedMode {
    ModeSize size;
    bool preferred{false};  // the display's own choice (DRM_MODE_TYPE_PREFERRED)
};

// Which of the connector's modes `offered` to set: the first of 640 x 480, the lesson's own
// screen mode; otherwise the mode in force `current`, where it is one offered; otherwise the first
// preferred one, otherwise the first. Nothing when none is offered.
std::optional<std::size_t> choose_mode(std::span<const OfferedMode> offered, std::optional<ModeSize> current);

// The 16 colours of `palette` as XRGB8888 pixels (blue in the low byte).
std::array<std::uint32_t, platform::colour_count> xrgb_palette(const platform::Palette& palette);

// Draws `framebuffer` into `pixels` (`width` x `height` pixels of 32 bits, rows `pitch_bytes`
// apart) at the largest whole scale that fits, centred, the rest black (host/common/
// screen_layout's letterbox); colour indices through `colours`. A buffer smaller than the screen
// shows its top-left part.
void draw_picture(const platform::Framebuffer& framebuffer,
                  const std::array<std::uint32_t, platform::colour_count>& colours, std::uint32_t* pixels, int width,
                  int height, std::size_t pitch_bytes);

}  // namespace quelfar::host::console
