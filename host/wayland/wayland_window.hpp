// The lesson's window on Wayland: an xdg-shell toplevel whose surface shows one wl_shm buffer of
// its size in buffer pixels (wayland_layout.hpp), the seat's keyboard and pointer, and the
// window's own title bar where the compositor draws none (wayland_title_bar.hpp).
//
// Every configure is acknowledged and followed at once by a commit of a buffer of the size it
// gave, so that the compositor never waits for the window (sway shows a window whose configure
// went unanswered 200 ms late). The buffer is drawn again only when the compositor has released
// it; otherwise a new one takes its place.
//
// The keyboard is taken whenever the seat's keyboard capability comes, and released when it
// goes (virtual keyboards come and go with their own keymaps); the pointer likewise.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "host/wayland/wayland_buffer.hpp"
#include "host/wayland/wayland_connection.hpp"
#include "host/wayland/wayland_keyboard.hpp"
#include "host/wayland/wayland_layout.hpp"
#include "platform/keys.hpp"
#include "platform/screen.hpp"

namespace quelfar::host::wayland {

class Window {
public:
    Window(Connection& connection, const XkbCommonApi& xkb);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Makes the toplevel and commits it without a buffer: the compositor answers with the first
    // configure, which the window answers with its first picture.
    void open(const platform::Framebuffer& framebuffer, const platform::Palette& palette);
    bool is_open() const { return toplevel_ != nullptr; }
    // Whether the first configure has been answered with a picture.
    bool shown() const { return shown_; }
    // The framebuffer changed: drawn again.
    void redraw() { draw(); }
    // Destroys the toplevel and everything of it; the seat's devices stay.
    void close();
    void toggle_fullscreen();

    // The keys that came, oldest first, for the key buffer.
    std::deque<platform::PcKey> keys;
    // The compositor asked the window to close, or its close button was clicked.
    bool close_requested{false};

    // --- what the listeners call
    void configure_toplevel(int width, int height, bool fullscreen);
    void configure_surface(std::uint32_t serial);
    void decoration_mode(std::uint32_t mode);
    void surface_enter(wl_output* output, bool entered);
    void preferred_scale(std::uint32_t scale_120);
    void scale_may_have_changed();
    void seat_capabilities_changed();
    void pointer_enter(std::uint32_t serial, double x, double y);
    void pointer_motion(double x, double y);
    void pointer_button(std::uint32_t serial, std::uint32_t button, bool pressed);
    XkbKeyboard& keyboard() { return xkb_keyboard_; }
    void keyboard_enter(std::span<const std::uint32_t> held);
    void key(std::uint32_t evdev_code, bool pressed);

private:
    // The surface's scale now, in 120ths.
    int scale_120() const;
    // Whether the window draws its own title bar now.
    bool own_title_bar() const { return own_decorations_ && !fullscreen_; }
    // The size the window asks for first, with its own title bar or without.
    Size opening_windowed() const;
    // Draws the window at its size and scale and commits it.
    void draw();
    void make_cursor();

    Connection& connection_;
    XkbKeyboard xkb_keyboard_;
    const platform::Framebuffer* framebuffer_{nullptr};
    platform::Palette palette_{};
    std::uint64_t drawn_generation_{~std::uint64_t{0}};

    wl_surface* surface_{nullptr};
    xdg_surface* xdg_surface_{nullptr};
    xdg_toplevel* toplevel_{nullptr};
    zxdg_toplevel_decoration_v1* decoration_{nullptr};
    wp_viewport* viewport_{nullptr};
    wp_fractional_scale_v1* fractional_{nullptr};
    std::unique_ptr<ShmBuffer> buffer_{};
    std::vector<wl_output*> entered_{};

    bool own_decorations_{true};  // no server-side decorations: the window's own title bar
    bool fullscreen_{false};
    bool shown_{false};
    Size configured_{};  // the size the last configure gave (0: the window's choice)
    Size windowed_{};    // the size out of full screen, once known
    bool sized_{false};  // a configure has given the window a size of its own
    Size size_{};        // the logical size drawn
    std::uint32_t fractional_120_{0};
    int drawn_scale_120_{0};
    bool drawn_bar_{false};

    wl_keyboard* wl_keyboard_{nullptr};
    bool keyboard_came_while_shown_{false};       // taken while the window shows, not yet entered
    std::vector<std::uint32_t> held_at_enter_{};  // the keys it held as it entered
    wl_pointer* pointer_{nullptr};
    wl_surface* cursor_surface_{nullptr};
    std::unique_ptr<ShmBuffer> cursor_{};
    bool pointer_on_window_{false};
    double pointer_x_{0};
    double pointer_y_{0};
    bool close_pressed_{false};
};

}  // namespace quelfar::host::wayland
