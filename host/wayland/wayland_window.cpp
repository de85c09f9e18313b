/*
 * Turns the compositor's events into window state, queued keys and committed buffers. The listener
 * tables at the top unpack each event and forward it to the Window passed as their data pointer.
 * Size, scale and decoration handlers mostly record what they were told; draw() then compares that
 * state with what it last committed, and paints and commits only on a difference or when
 * drawn_generation_ has been set to all ones to force it. After open(), the first picture waits
 * for a configure. Input runs separately: keys pass through the xkb keyboard into the public
 * queue, and pointer events serve the window's own title bar.
 */
#include "host/wayland/wayland_window.hpp"

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host/common/window_title.hpp"
#include "host/wayland/wayland_title_bar.hpp"

namespace quelfar::host::wayland {
namespace {

// The desktop entry's id (io.github.quelfar.quelfar.desktop, packaging/): the window's app id,
// by which docks and task bars find its entry and icon.
constexpr const char* desktop_entry_id = "io.github.quelfar.quelfar";

// Every listener here must be registered with the Window itself as its data pointer, since the
// cast cannot check it.
Window& window_of(void* data) { return *static_cast<Window*>(data); }

const xdg_surface_listener xdg_surface_listener_{
    [](void* data, xdg_surface*, std::uint32_t serial) { window_of(data).configure_surface(serial); },
};

const xdg_toplevel_listener toplevel_listener{
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array* states) {
        bool fullscreen = false;
        // The array's size is in bytes and its elements are 32-bit, so a size of 8 means two
        // states. An empty array leaves fullscreen false, which is how leaving full screen is
        // learnt.
        const auto* const state = static_cast<const std::uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
            fullscreen = fullscreen || state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN;
        }
        // Only stores the values; the xdg_surface configure that closes the sequence applies them.
        window_of(data).configure_toplevel(width, height, fullscreen);
    },
    [](void* data, xdg_toplevel*) { window_of(data).close_requested = true; },
    nullptr,  // configure_bounds and wm_capabilities: events of versions 4 and 5, above the one bound
    nullptr,
};

const zxdg_toplevel_decoration_v1_listener decoration_listener{
    [](void* data, zxdg_toplevel_decoration_v1*, std::uint32_t mode) { window_of(data).decoration_mode(mode); },
};

const wl_surface_listener surface_listener{
    [](void* data, wl_surface*, wl_output* output) { window_of(data).surface_enter(output, true); },
    [](void* data, wl_surface*, wl_output* output) { window_of(data).surface_enter(output, false); },
};

// The scale comes in 120ths, so 180 means 1.5.
const wp_fractional_scale_v1_listener fractional_listener{
    [](void* data, wp_fractional_scale_v1*, std::uint32_t scale) { window_of(data).preferred_scale(scale); },
};

const wl_keyboard_listener keyboard_listener{
    [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        // The event hands over an open file descriptor even for a format that is not used, so it
        // is closed here or one would leak with each such keymap.
        if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
            ::close(fd);
            return;
        }
        window_of(data).keyboard().take_keymap(fd, size);
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array* keys) {
        // As with the toplevel's states, the byte size is divided by the element size: 12 bytes
        // are three held keys.
        const auto* const key = static_cast<const std::uint32_t*>(keys->data);
        window_of(data).keyboard_enter(std::span<const std::uint32_t>(key, keys->size / sizeof(std::uint32_t)));
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface*) { window_of(data).keyboard().left(); },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        window_of(data).key(key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
       std::uint32_t group) { window_of(data).keyboard().take_modifiers(depressed, latched, locked, group); },
    // A held key's repeats are not new keys: the repeat rate is not used.
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// The events with nothing to do still need a function: libwayland calls through the table, and a
// null entry for an event that arrives would end the program.
const wl_pointer_listener pointer_listener{
    [](void* data, wl_pointer*, std::uint32_t serial, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
        // Positions are 24.8 fixed point relative to the surface, in logical pixels: a raw 2560 is
        // 10.0. This is the unit bar_part_at and size_ use, whatever the buffer's scale.
        window_of(data).pointer_enter(serial, wl_fixed_to_double(x), wl_fixed_to_double(y));
    },
    [](void*, wl_pointer*, std::uint32_t, wl_surface*) {},
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        window_of(data).pointer_motion(wl_fixed_to_double(x), wl_fixed_to_double(y));
    },
    [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t button, std::uint32_t state) {
        window_of(data).pointer_button(serial, button, state == WL_POINTER_BUTTON_STATE_PRESSED);
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    nullptr,  // axis_value120: an event of version 8, above the one bound
};

// The pointer's arrow over the window, 12 x 19: '#' black, '.' white, ' ' clear.
constexpr std::array<std::string_view, 19> arrow{
    "#           ", "##          ", "#.#         ", "#..#        ", "#...#       ", "#....#      ", "#.....#     ",
    "#......#    ", "#.......#   ", "#........#  ", "#.........# ", "#......#####", "#...#..#    ", "#..# #..#   ",
    "#.#  #..#   ", "##    #..#  ", "#     #..#  ", "       #..# ", "        ##  ",
};

// Puts red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the layout of the buffer's
// pixels: 0x12, 0x34, 0x56 gives 0x123456. The top byte stays zero.
std::uint32_t packed(platform::Rgb rgb) {
    return static_cast<std::uint32_t>(rgb.red) << 16U | static_cast<std::uint32_t>(rgb.green) << 8U | rgb.blue;
}

}  // namespace

Window::Window(Connection& connection, const XkbCommonApi& xkb) : connection_(connection), xkb_keyboard_(xkb) {
    connection_.on_seat_capabilities = [](void* data) { window_of(data).seat_capabilities_changed(); };
    connection_.on_seat_capabilities_data = this;
    connection_.on_output_change = [](void* data) { window_of(data).scale_may_have_changed(); };
    connection_.on_output_change_data = this;
    // The seat may have announced its devices before this window existed, so the capabilities
    // already known are acted on once here; later changes come through the callback. The seat must
    // already be bound, as its version is read.
    seat_capabilities_changed();
}

Window::~Window() {
    // close() leaves the seat's devices and the cursor alone, so that they survive closing and
    // reopening the window; they are destroyed here.
    close();
    if (wl_keyboard_ != nullptr) wl_keyboard_destroy(wl_keyboard_);
    if (pointer_ != nullptr) wl_pointer_destroy(pointer_);
    cursor_.reset();
    if (cursor_surface_ != nullptr) wl_surface_destroy(cursor_surface_);
}

void Window::open(const platform::Framebuffer& framebuffer, const platform::Palette& palette) {
    // Only the pointer is kept, so the framebuffer must live as long as the window may draw. The
    // palette is copied. On a window already open, these two assignments are all that happens.
    framebuffer_ = &framebuffer;
    palette_ = palette;
    if (toplevel_ != nullptr) return;
    surface_ = wl_compositor_create_surface(connection_.compositor);
    wl_surface_add_listener(surface_, &surface_listener, this);
    if (connection_.viewporter != nullptr) viewport_ = wp_viewporter_get_viewport(connection_.viewporter, surface_);
    // A fractional scale is of use only with a viewport, which maps a buffer of, say, 1.5 times
    // the logical size back onto that size. Without one the whole output scale is used.
    if (connection_.fractional_scale != nullptr && viewport_ != nullptr) {
        fractional_ = wp_fractional_scale_manager_v1_get_fractional_scale(connection_.fractional_scale, surface_);
        wp_fractional_scale_v1_add_listener(fractional_, &fractional_listener, this);
    }
    xdg_surface_ = xdg_wm_base_get_xdg_surface(connection_.wm_base, surface_);
    xdg_surface_add_listener(xdg_surface_, &xdg_surface_listener_, this);
    toplevel_ = xdg_surface_get_toplevel(xdg_surface_);
    xdg_toplevel_add_listener(toplevel_, &toplevel_listener, this);
    const std::string title{window_title};
    xdg_toplevel_set_title(toplevel_, title.c_str());
    xdg_toplevel_set_app_id(toplevel_, desktop_entry_id);
    // With a decoration manager the window assumes the compositor draws the bar, until
    // decoration_mode() says otherwise; without one it always draws its own.
    own_decorations_ = connection_.decorations == nullptr;
    if (connection_.decorations != nullptr) {
        // The decoration object has to be made before the toplevel has a buffer, or the compositor
        // treats it as a protocol error.
        decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(connection_.decorations, toplevel_);
        zxdg_toplevel_decoration_v1_add_listener(decoration_, &decoration_listener, this);
        zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    // Comes after own_decorations_ is set, because the opening size depends on whether a title bar
    // is needed.
    windowed_ = opening_windowed();
    wl_surface_commit(surface_);
}

Size Window::opening_windowed() const {
    // At the scale of the output the window will most likely be on: the fractional scale once
    // the compositor has given it (its output's whole scale is that rounded up), else the
    // output's own.
    if (const Output* output = connection_.first_output()) {
        // Either way the scale is in 120ths and never zero, as the division below needs: an output
        // scale below 1 counts as 1.
        const int scale = fractional_120_ > 0 && viewport_ != nullptr ? static_cast<int>(fractional_120_)
                                                                      : std::max(output->scale, 1) * whole_scale_120;
        // Converts the output's buffer pixels to logical ones: 2880 x 1800 at scale 180 is 2880 *
        // 120 / 180 = 1920 by 1200.
        const Size logical{output->width_px * whole_scale_120 / scale, output->height_px * whole_scale_120 / scale};
        return opening_size(logical, scale, own_decorations_);
    }
    return opening_size(Size{0, 0}, whole_scale_120, own_decorations_);
}

void Window::close() {
    // The order matters: what was made from an object goes before that object, so the decoration
    // goes before the toplevel, the toplevel before the xdg_surface, and the wl_surface last of
    // all.
    buffer_.reset();
    if (fractional_ != nullptr) wp_fractional_scale_v1_destroy(fractional_);
    if (viewport_ != nullptr) wp_viewport_destroy(viewport_);
    if (decoration_ != nullptr) zxdg_toplevel_decoration_v1_destroy(decoration_);
    if (toplevel_ != nullptr) xdg_toplevel_destroy(toplevel_);
    if (xdg_surface_ != nullptr) xdg_surface_destroy(xdg_surface_);
    if (surface_ != nullptr) wl_surface_destroy(surface_);
    fractional_ = nullptr;
    viewport_ = nullptr;
    decoration_ = nullptr;
    toplevel_ = nullptr;
    xdg_surface_ = nullptr;
    surface_ = nullptr;
    // A later open() makes a new surface that is told its outputs and fractional scale afresh, so
    // the old ones must not count for it. With shown_ false, scale changes draw nothing until
    // then.
    entered_.clear();
    shown_ = false;
    fractional_120_ = 0;
    if (!connection_.lost()) (void)connection_.dispatch_pending();
}

void Window::toggle_fullscreen() {
    if (toplevel_ == nullptr) return;
    if (fullscreen_) {
        xdg_toplevel_unset_fullscreen(toplevel_);
    } else {
        // Both branches only ask. fullscreen_ changes when the compositor's configure reports the
        // new state. The null output leaves the choice of screen to the compositor.
        xdg_toplevel_set_fullscreen(toplevel_, nullptr);
    }
}

void Window::configure_toplevel(int width, int height, bool fullscreen) {
    // Zero means the window may choose; negative values are folded into it.
    configured_ = Size{std::max(width, 0), std::max(height, 0)};
    fullscreen_ = fullscreen;
}

void Window::configure_surface(std::uint32_t serial) {
    // The acknowledgement must come before the commit in draw(), which is thereby the answer to
    // this serial.
    xdg_surface_ack_configure(xdg_surface_, serial);
    Size size = configured_;
    if (size.width == 0 || size.height == 0) size = windowed_;
    // Remembers the last size given outside full screen. For example, a first configure of 0 x 0
    // uses the opening size; 1200 x 900 then becomes windowed_; a full screen of 1920 x 1080
    // leaves it alone; and a 0 x 0 on the way back restores 1200 x 900. Once sized_ is set, the
    // window no longer recomputes its opening size.
    if (!fullscreen_ && configured_.width > 0 && configured_.height > 0) {
        windowed_ = configured_;
        sized_ = true;
    }
    size_ = size;
    // Answered at once with a buffer of that size, even one that looks the same.
    drawn_generation_ = ~std::uint64_t{0};
    draw();
}

void Window::decoration_mode(std::uint32_t mode) {
    // Only the wish for a size changes here, not size_: nothing is drawn until the next configure
    // or redraw picks it up.
    own_decorations_ = mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE;
    // A compositor that leaves the decorations to the window after all (cage): the size asked
    // for first makes room for the title bar, unless the compositor has given one already.
    if (!sized_) windowed_ = opening_windowed();
}

void Window::surface_enter(wl_output* output, bool entered) {
    // Removing first keeps each output in the list at most once, even if an enter is repeated, and
    // makes a leave for an output not listed harmless.
    std::erase(entered_, output);
    if (entered) entered_.push_back(output);
    scale_may_have_changed();
}

void Window::preferred_scale(std::uint32_t scale_120) {
    fractional_120_ = scale_120;
    // A window still at the size it chose itself chooses again at the fractional scale, which
    // comes once it is on an output: at 1.5 the output's whole scale of 2 would leave a whole
    // scale of the picture unused.
    if (!sized_ && !fullscreen_) {
        const Size opening = opening_windowed();
        // Compared before windowed_ is replaced: only a window showing its own chosen size follows
        // the new one, while a size taken from elsewhere stays.
        if (size_ == windowed_) size_ = opening;
        windowed_ = opening;
        if (shown_) drawn_generation_ = ~std::uint64_t{0};
    }
    scale_may_have_changed();
    // If the scale differed from the drawn one, the call above has already drawn and reset the
    // generation, so this does nothing. It is for a size that changed while the scale stayed
    // equal.
    if (shown_ && drawn_generation_ == ~std::uint64_t{0}) draw();
}

void Window::scale_may_have_changed() {
    // Before the first picture there is nothing to correct: the configure that brings it reads the
    // current scale itself.
    if (shown_ && scale_120() != drawn_scale_120_) {
        drawn_generation_ = ~std::uint64_t{0};
        draw();
    }
}

int Window::scale_120() const {
    int output_scale = 1;
    // A window across several outputs takes the largest scale, so it is sharp on the finest:
    // outputs of 1 and 2 give 2. Outputs the connection does not know are skipped, and with none
    // the scale is 1.
    for (const wl_output* output : entered_) {
        if (const Output* known = connection_.output_of(output)) output_scale = std::max(output_scale, known->scale);
    }
    return buffer_scale_120(static_cast<int>(fractional_120_), viewport_ != nullptr, output_scale);
}

void Window::draw() {
    if (surface_ == nullptr || framebuffer_ == nullptr || size_.width <= 0 || size_.height <= 0) return;
    const int scale = scale_120();
    const Size pixels{buffer_px(size_.width, scale), buffer_px(size_.height, scale)};
    const bool bar = own_title_bar();
    // Skips the work only when picture, scale, title bar and buffer size all match the last
    // commit. An all-ones drawn_generation_ defeats the first test and so forces a commit.
    if (shown_ && drawn_generation_ == framebuffer_->generation() && scale == drawn_scale_120_ && bar == drawn_bar_ &&
        buffer_ != nullptr && buffer_->width_px() == pixels.width && buffer_->height_px() == pixels.height) {
        return;
    }
    // The buffer the compositor holds is never written: a new one takes its place, and the old
    // one is let go (the compositor keeps what it shows until the new one comes).
    if (buffer_ == nullptr || buffer_->busy() || buffer_->width_px() != pixels.width ||
        buffer_->height_px() != pixels.height) {
        buffer_.reset();
        buffer_ = ShmBuffer::make(connection_.shm, pixels.width, pixels.height);
        // With no buffer nothing is committed and the drawn_ fields keep their values; the next
        // draw() finds buffer_ null and tries again.
        if (buffer_ == nullptr) return;
    }
    const std::span<std::uint32_t> out = buffer_->pixels();
    const BufferLayout layout = buffer_layout(pixels, scale, bar);
    // Gives black margins wherever neither bar nor picture reaches, and wipes the previous picture
    // from a buffer that is reused.
    std::fill(out.begin(), out.end(), 0U);
    if (bar) draw_title_bar(out, pixels.width, pixels.width, layout.bar_height_px, window_title);
    // The palette is converted once per draw, so that each pixel below costs only a lookup.
    std::array<std::uint32_t, platform::colour_count> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = packed(platform::shown_colour(palette_[i]));
    const int k = layout.picture_scale;
    const PixelRect& at = layout.picture;
    const auto& source = framebuffer_->pixels();
    const auto width = static_cast<std::size_t>(pixels.width);
    for (int y = 0; y < at.h && at.y + y < pixels.height; ++y) {
        // Each source pixel becomes a k by k square. With k = 2, picture rows 0 and 1 both come
        // from source row 0, and column 5 from source column 2. The bounds in the loops cut off
        // what would pass the buffer's right or bottom edge.
        const std::size_t from = static_cast<std::size_t>(y / k) * platform::screen_width_px;
        std::uint32_t* row = out.data() + static_cast<std::size_t>(at.y + y) * width + static_cast<std::size_t>(at.x);
        // Within a square's height the row above is already finished and identical, so it is
        // copied. The first row has y % k equal to 0, so the copy never reaches above the picture.
        if (y % k != 0) {
            std::copy_n(row - width, std::min(at.w, pixels.width - at.x), row);
            continue;
        }
        for (int x = 0; x < at.w && at.x + x < pixels.width; ++x) {
            row[x] = colours[source[from + static_cast<std::size_t>(x / k)] & 0x0FU];
        }
    }
    // At 180 the buffer is declared as scale 1 and the viewport shrinks it to the logical size; at
    // 240 the buffer scale is simply 2.
    if (viewport_ != nullptr && scale % whole_scale_120 != 0) {
        wl_surface_set_buffer_scale(surface_, 1);
        wp_viewport_set_destination(viewport_, size_.width, size_.height);
    } else {
        // Unsets a destination left from an earlier draw at a fractional scale, which would
        // otherwise still apply.
        if (viewport_ != nullptr) wp_viewport_set_destination(viewport_, -1, -1);
        wl_surface_set_buffer_scale(surface_, scale / whole_scale_120);
    }
    wl_surface_attach(surface_, buffer_->buffer(), 0, 0);
    buffer_->attached();
    wl_surface_damage_buffer(surface_, 0, 0, pixels.width, pixels.height);
    // The scale, destination, buffer and damage set above are pending state and take effect
    // together here, so no frame mixes old and new.
    wl_surface_commit(surface_);
    shown_ = true;
    drawn_generation_ = framebuffer_->generation();
    drawn_scale_120_ = scale;
    drawn_bar_ = bar;
}

void Window::seat_capabilities_changed() {
    const std::uint32_t capabilities = connection_.seat_capabilities;
    const bool has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    const bool has_pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    // The release requests exist only from version 3 of the seat's interfaces; on an older seat
    // the objects can only be destroyed on this side. Devices inherit the seat's version, so one
    // test serves both.
    const bool releases = wl_seat_get_version(connection_.seat) >= WL_KEYBOARD_RELEASE_SINCE_VERSION;
    if (has_keyboard && wl_keyboard_ == nullptr) {
        // Noted before the keyboard can send its enter event, which is where keyboard_enter()
        // reads it.
        keyboard_came_while_shown_ = shown_;
        held_at_enter_.clear();
        wl_keyboard_ = wl_seat_get_keyboard(connection_.seat);
        wl_keyboard_add_listener(wl_keyboard_, &keyboard_listener, this);
    } else if (!has_keyboard && wl_keyboard_ != nullptr) {
        if (releases) {
            wl_keyboard_release(wl_keyboard_);
        } else {
            wl_keyboard_destroy(wl_keyboard_);
        }
        wl_keyboard_ = nullptr;
        // A keyboard that is gone sends no leave event, so the same call is made here.
        xkb_keyboard_.left();
    }
    if (has_pointer && pointer_ == nullptr) {
        pointer_ = wl_seat_get_pointer(connection_.seat);
        wl_pointer_add_listener(pointer_, &pointer_listener, this);
    } else if (!has_pointer && pointer_ != nullptr) {
        if (releases) {
            wl_pointer_release(pointer_);
        } else {
            wl_pointer_destroy(pointer_);
        }
        pointer_ = nullptr;
    }
}

void Window::keyboard_enter(std::span<const std::uint32_t> held) {
    // Keys held as the window gains the focus were pressed elsewhere (the Enter that started the
    // program, the Tab of a window switch): none is a key here. A keyboard that comes while the
    // window has the focus (a virtual keyboard's, made to type one key) is another matter: its
    // key went down before the keyboard reached the window, and counts when it comes up.
    if (keyboard_came_while_shown_) held_at_enter_.assign(held.begin(), held.end());
    // Holds for one enter only: later ones are ordinary changes of focus, whose held keys are
    // ignored.
    keyboard_came_while_shown_ = false;
}

void Window::key(std::uint32_t evdev_code, bool pressed) {
    const auto held = std::find(held_at_enter_.begin(), held_at_enter_.end(), evdev_code);
    if (held != held_at_enter_.end()) {
        // Erased before the nested call, which then no longer finds the code and handles it as a
        // plain press. If code 30 was held at enter and its release arrives, a press of 30 is made
        // up first and the release follows, so the key is not lost. If a press arrives instead, it
        // just goes on as usual.
        held_at_enter_.erase(held);
        if (!pressed) key(evdev_code, true);
    }
    if (!pressed) {
        // A release can itself complete a key, which is queued like any other.
        if (const std::optional<platform::PcKey> entered = xkb_keyboard_.key_up(evdev_code)) keys.push_back(*entered);
        return;
    }
    XkbKeyboard::Press press = xkb_keyboard_.key_down(evdev_code);
    // The shortcut is consumed here: none of this press's keys reach the queue.
    if (press.alt_enter) {
        toggle_fullscreen();
        return;
    }
    keys.insert(keys.end(), press.keys.begin(), press.keys.end());
}

void Window::make_cursor() {
    cursor_surface_ = wl_compositor_create_surface(connection_.compositor);
    // The first row sets the width, so all rows of the arrow must be equally long. The buffer is
    // kept in a member because the compositor goes on showing it.
    cursor_ = ShmBuffer::make(connection_.shm, static_cast<int>(arrow[0].size()), static_cast<int>(arrow.size()));
    if (cursor_ == nullptr) return;
    const std::span<std::uint32_t> out = cursor_->pixels();
    for (std::size_t y = 0; y < arrow.size(); ++y) {
        for (std::size_t x = 0; x < arrow[y].size(); ++x) {
            const char c = arrow[y][x];
            // ARGB: '#' opaque black, '.' opaque white, ' ' clear.
            out[y * arrow[y].size() + x] = c == '#' ? 0xFF000000U : c == '.' ? 0xFFFFFFFFU : 0U;
        }
    }
    wl_surface_attach(cursor_surface_, cursor_->buffer(), 0, 0);
    wl_surface_damage_buffer(cursor_surface_, 0, 0, cursor_->width_px(), cursor_->height_px());
    wl_surface_commit(cursor_surface_);
}

void Window::pointer_enter(std::uint32_t serial, double x, double y) {
    pointer_on_window_ = true;
    pointer_x_ = x;
    pointer_y_ = y;
    if (cursor_surface_ == nullptr) make_cursor();
    // The cursor has to be set again on each enter, with that event's serial. The hot spot 0, 0 is
    // the arrow's tip, its top left pixel.
    if (pointer_ != nullptr) wl_pointer_set_cursor(pointer_, serial, cursor_surface_, 0, 0);
}

void Window::pointer_motion(double x, double y) {
    // Button events carry no position, so pointer_button() relies on the one stored here or at the
    // enter.
    pointer_x_ = x;
    pointer_y_ = y;
}

void Window::pointer_button(std::uint32_t serial, std::uint32_t button, bool pressed) {
    // In full screen, or when the compositor draws the bar, own_title_bar() is false and clicks
    // are ignored.
    if (button != BTN_LEFT || !own_title_bar() || toplevel_ == nullptr) return;
    const BarPart part = bar_part_at(pointer_x_, pointer_y_, size_.width);
    if (pressed) {
        close_pressed_ = part == BarPart::close;
        // The compositor takes over the drag from here; it needs the serial of the press to tie
        // the move to it.
        if (part == BarPart::bar) xdg_toplevel_move(toplevel_, connection_.seat, serial);
        return;
    }
    // A click is a press and a release on the button.
    if (close_pressed_ && part == BarPart::close) close_requested = true;
    // Cleared at each release, so pressing the button, sliding off and letting go does not close
    // the window, nor does a press elsewhere that ends on the button.
    close_pressed_ = false;
}

}  // namespace quelfar::host::wayland
