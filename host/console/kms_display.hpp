// The displays that the console host draws into (Display), and the one through the card (KMS),
// on the DRM ioctls alone: the kernel's interface as libdrm-dev's headers declare it, with nothing
// of libdrm linked or opened at run time (the program needs a handful of ioctls, which libdrm would
// wrap one for one, at the cost of a library loaded at every start).
//
// Opening finds a connected connector, the CRTC that drives it and the mode to set
// (console_choice.hpp's choose_mode), makes a dumb buffer of that size, maps it and adds it as a
// framebuffer; nothing on the display changes until show(). The CRTC found (mode, framebuffer,
// position, connector) is put back by put_back(), which is async-signal-safe (precomputed ioctls
// only), so that the signal owner's handlers and a stop can call it.
#pragma once

#include <libdrm/drm.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/console/console_choice.hpp"

namespace quelfar::host::console {

// A display that the console's host draws the picture into: a buffer of 32-bit XRGB pixels, shown
// while the VT is the run's. put_back and release are async-signal-safe.
class Display {
public:
    virtual ~Display() = default;
    virtual bool show() = 0;           // the buffer on the display
    virtual bool showing() const = 0;  // show() done, and not put back since
    virtual void put_back() = 0;       // the display as found, where show() changed it
    virtual void release() = 0;        // the display given up for another VT or a stop
    virtual bool take() = 0;           // the display the run's again, what it shows unchanged
    virtual void close() = 0;          // everything freed
    virtual void flush() {}            // what was drawn into the shown buffer reaches the display
    // Whether drawing into the buffer shows at once, before show() (the framebuffer device's
    // screen, which the console also draws on while its VT is in KD_TEXT).
    virtual bool drawn_on_screen() const { return false; }
    std::uint32_t* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t pitch() const { return pitch_; }

protected:
    std::uint32_t* pixels_{nullptr};
    int width_{0};
    int height_{0};
    std::size_t pitch_{0};
};

// What opening a card found, for console_way().
struct CardFacts {
    bool card_exists{false};
    int card_open_error{0};
    bool master{false};
    bool display_found{false};
};

class KmsDisplay final : public Display {
public:
    KmsDisplay() = default;
    ~KmsDisplay() override;
    KmsDisplay(const KmsDisplay&) = delete;
    KmsDisplay& operator=(const KmsDisplay&) = delete;

    // Opens the first card of /dev/dri that opens, as DRM master, and prepares the picture's
    // buffer; `facts` says how far it came. False, with nothing left open, unless all of it did.
    bool open(CardFacts& facts);

    // Sets the CRTC to the picture's buffer in the chosen mode. False where the card refused.
    bool show() override;
    bool showing() const override { return shown_; }
    // Puts the CRTC found back. Async-signal-safe; does nothing where the picture is not shown.
    void put_back() override;
    // Gives up DRM master (a VT switch away, a stop), the CRTC found put back first.
    // Async-signal-safe.
    void release() override;
    // Takes DRM master again (where it was given up), the CRTC left as it is; false where another
    // program holds master.
    bool take() override;
    // Everything freed: the CRTC found back, the framebuffer removed, the buffer unmapped and
    // destroyed, master dropped, the card closed.
    void close() override;
    // The whole buffer marked changed (DIRTYFB), for the cards whose display is a copy of it
    // (virtio-gpu), while it is shown; a card that answers ENOSYS (bochs) has no such copy and is
    // not asked again. Setting the CRTC shows the whole buffer, so the first picture needs none.
    void flush() override;

    int card_fd() const { return fd_; }

private:
    bool prepare(CardFacts& facts);

    int fd_{-1};
    std::uint32_t crtc_id_{0};
    std::uint32_t connector_id_{0};
    std::uint32_t fb_id_{0};
    std::uint32_t handle_{0};
    std::size_t map_size_{0};
    drm_mode_modeinfo chosen_mode_{};
    drm_mode_crtc found_crtc_{};  // as the card had it, with the connectors it drove
    std::array<std::uint32_t, 8> found_connectors_{};
    std::size_t found_connector_count_{0};
    bool found_crtc_valid_{false};
    bool dirty_unknown_{false};  // DIRTYFB answered ENOSYS
    volatile bool shown_{false};
    volatile bool master_{false};
};

}  // namespace quelfar::host::console
