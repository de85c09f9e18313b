// The window host: the mode-12 screen in an SDL2 window.
//
//   framebuffer            8-bit surface            window surface          window
//   640 x 480 colour  -->  640 x 480 indices,  -->  the window's own    -->  the largest whole
//   indices 0-15           the palette's 16         pixels (X11 shared      scale that fits,
//   (the machine's)        colours, 8 bits per      memory), blitted at     nearest neighbour,
//                          primary                  the whole scale         centred in black
//
// One still screen needs no GPU stack: framebuffer acceleration is off, so the window surface is
// the display server's own image and nothing loads OpenGL. Where no window surface can be had
// (Wayland), SDL's renderer draws instead: the same picture through a 640 x 480 ARGB8888
// streaming texture, copied at the whole scale.
//
// The window is made, hidden, when the host is chosen, so that a display that cannot show it
// is known before anything changes. Once the display has switched to graphics, the window is
// shown with its first picture, sized in physical pixels so that a HiDPI desktop gets the same
// whole-number scale as any other, with its frame inside the desktop's usable area; it closes
// when the display goes back to text.
// Resizing keeps the whole-number scale and letterboxes; Alt-Enter toggles desktop fullscreen.
// The picture is drawn again on every expose and size change, and otherwise only when it
// changed. Keys come from the physical keyboard. Closing the window is the orderly end, and so is the
// display server going away.
//
// Waiting: when the platform says the program does nothing but look at the keyboard,
// collect_keys sleeps in poll() on the display connection and the signal pipe, with no timeout,
// then takes SDL's events. The handlers of the ending signals (SDL's own are off) note the
// signal and write a byte to the pipe, so the sleep ends at once; the host then closes the
// window and ends the process by the signal's default action.
//
// The console: with a controlling terminal, standard input and output are the console when
// they are terminals, as on every host. A process with no controlling terminal (started from a
// desktop menu) has only the window: the window is its console, whatever the streams are.
#include "host/window/window_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/ending_signals.hpp"
#include "host/posix/streams.hpp"
#include "host/window/window_display.hpp"
#include "host/window/window_keys.hpp"
#include "host/common/screen_layout.hpp"
#include "host/window/window_sdl.hpp"
#include "platform/program.hpp"

namespace quelfar::host {
namespace {

using platform::PcKey;
using platform::screen_height_px;
using platform::screen_width_px;

// After a key went down without giving a key, the longest the next sleep lasts: an input method
// that answers over its own connection (IBus over D-Bus) delivers the key's text a moment later,
// on a connection that the sleep does not watch.
constexpr int text_settle_ms = 50;
// How long a shown window waits for its window manager to tell the frame round it.
constexpr int frame_wait_ms = 250;
// Where SDL does not give the display connection, the longest one sleep lasts.
constexpr int unwatched_display_wait_ms = 10;

// The video drivers that show a window on a real display; SDL's others (offscreen, dummy, ...)
// show nothing anyone can see.
constexpr std::array<std::string_view, 2> real_video_drivers{"x11", "wayland"};
static_assert(real_video_drivers.size() == 2);

// --- the state that the signal handlers reach

// The ending signal caught and not yet acted on, or 0.
volatile std::sig_atomic_t caught_signal = 0;
// The signal pipe: a caught signal writes one byte to wake_write_fd, which the sleep watches.
int wake_read_fd = -1;
int wake_write_fd = -1;

void on_ending_signal(int signal_number, siginfo_t* info, void* /*context*/) {
    // A write to a closed pipe or socket (standard output, a lost display connection) raises
    // SIGPIPE in the writer itself: that is the write's error, which the writer handles, not an
    // ending.
    if (signal_number == SIGPIPE && info != nullptr && info->si_code == SI_USER && info->si_pid == ::getpid()) {
        return;
    }
    if (caught_signal != 0) {
        // A second signal before the program got round to the first: its default action now.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        ::sigaction(signal_number, &default_action, nullptr);
        (void)::raise(signal_number);
        return;
    }
    caught_signal = signal_number;
    const int saved_errno = errno;
    const char byte = 0;
    (void)!::write(wake_write_fd, &byte, 1);
    errno = saved_errno;
}

// The window's title: the module name without the blanks that fill its field.
std::string window_title() {
    std::string title{platform::module_field};
    while (!title.empty() && title.back() == ' ') title.pop_back();
    return title;
}

// Whether the process has a controlling terminal.
bool has_controlling_terminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool real_video_driver(const char* name) {
    if (name == nullptr) return false;
    for (const std::string_view driver : real_video_drivers) {
        if (driver == name) return true;
    }
    return false;
}

class WindowHost final : public platform::Host {
public:
    explicit WindowHost(const SdlApi& sdl) : sdl_(sdl) {}

    // Makes the hidden window and what draws into it; false (with nothing left made) when the
    // display cannot show it.
    bool prepare();

    bool stdin_is_console() override { return window_is_console_ || is_terminal(STDIN_FILENO); }
    bool stdout_is_console() override { return window_is_console_ || is_terminal(STDOUT_FILENO); }
    std::optional<std::uint8_t> read_stdin_byte() override;
    void write_stdout_byte(std::uint8_t byte) override { write_stdout_byte_now(byte); }
    void install_hooks_and_break_checking_off() override;
    void restore_break_checking_and_remove_hooks() override;
    bool can_show_graphics() override { return true; }
    platform::TextScreen text_screen() override { return {}; }
    void enter_graphics(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override;
    void enter_text() override { close_window(); }
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_program(int status) override;

    // The display server has gone: nothing of the window may be touched again. The orderly end.
    [[noreturn]] void display_lost();

private:
    void show_window();
    void close_window();
    // The largest whole scale at which the window, with `frame_w_px` x `frame_h_px` of
    // decorations around it, fits the usable area of `display`, with `px_per_unit` physical
    // pixels per window unit; 1 when the display cannot say.
    int usable_scale(int display, double px_per_unit, int frame_w_px, int frame_h_px);
    // Physical pixels per window unit, from what the window draws into.
    double pixels_per_unit();
    // Puts the framebuffer, through the palette, into the 8-bit surface (or the texture).
    void upload(const platform::Framebuffer& framebuffer);
    // Draws the picture into the window at its whole-number scale and shows it.
    void render();
    void render_surface();
    void render_texture();
    // Shows the picture again after the display lost it (an expose).
    void redraw();
    void toggle_fullscreen();
    // Takes every event SDL has; keys go to `buffer`, or nowhere when it is null.
    void take_events(platform::KeyBuffer* buffer);
    // Acts on one event.
    void handle(const SDL_Event& event, platform::KeyBuffer* buffer);
    void push(platform::KeyBuffer* buffer, std::optional<PcKey> key);
    // Sleeps until the display connection, the signal pipe or `extra_fd` (when not -1) has
    // something, or `timeout_ms` passes (-1: no limit). True when `extra_fd` is readable.
    bool sleep_until_event(int timeout_ms, int extra_fd);
    // When a signal was caught: closes the window, puts the handlers back and ends the process
    // by the signal's default action. Returns when none was caught.
    void end_on_caught_signal();
    // The key for the error report's prompt when no window is open: the terminal's byte, or
    // Enter when nobody can answer.
    void collect_console_key(platform::KeyBuffer& buffer, platform::Host::KeyWait wait);

    const SdlApi& sdl_;
    bool window_is_console_{false};              // no controlling terminal: the window is the console
    SDL_Window* window_{nullptr};                // made hidden by prepare, shown by enter_graphics
    bool graphics_{false};                       // the display shows graphics: the window is to be shown
    bool shown_{false};                          // the window is on the display
    bool display_gone_{false};                   // the display server went away
    int display_fd_{-1};                         // the display connection, or -1 when SDL does not say
    SDL_Surface* indexed_{nullptr};              // the picture as 8-bit colour indices with the palette
    SDL_Surface* direct_{nullptr};               // the picture at 1x in the window surface's format, to scale
    const SDL_Surface* drawn_surface_{nullptr};  // the window surface last drawn into, and its size
    int drawn_w_px_{0};
    int drawn_h_px_{0};
    SDL_Renderer* renderer_{nullptr};    // where no window surface can be had: the renderer
    SDL_Texture* texture_{nullptr};      //   and the picture as a texture
    std::vector<std::uint32_t> argb_;    //   and the picture being put into it
    std::uint64_t shown_generation_{0};  // the framebuffer generation in the picture
    platform::Palette palette_{};        // the palette of the graphics screen
    bool covering_display_{false};  // with no window manager: the window covers the display
    SDL_Rect windowed_{};           //   and comes back to this place and size
    bool text_awaited_{false};      // a key went down in the last events without giving a key
    PhysicalKeyboard keyboard_{};
    std::vector<PcKey> typed_{};  // the characters of one text-input event
    std::array<struct sigaction, NSIG> saved_actions_{};
    std::array<bool, NSIG> handler_installed_{};
};

WindowHost* the_host = nullptr;

void on_display_lost() { the_host->display_lost(); }

bool WindowHost::prepare() {
    window_is_console_ = !has_controlling_terminal();
    sdl_.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // The window opens at the scale the first display's usable area allows when a window unit
    // is one pixel; show_window corrects it for HiDPI and the window's frame.
    const int scale = usable_scale(0, 1.0, 0, 0);
    const std::string title = window_title();
    window_ = sdl_.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    screen_width_px * scale, screen_height_px * scale,
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) return false;
    indexed_ = sdl_.SDL_CreateRGBSurfaceWithFormat(0, screen_width_px, screen_height_px, 8, SDL_PIXELFORMAT_INDEX8);
    if (indexed_ != nullptr && sdl_.SDL_GetWindowSurface(window_) == nullptr) {
        sdl_.SDL_FreeSurface(indexed_);
        indexed_ = nullptr;
    }
    if (indexed_ == nullptr) {
        renderer_ = sdl_.SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ != nullptr) {
            texture_ = sdl_.SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                              screen_width_px, screen_height_px);
        }
        if (texture_ == nullptr) {
            close_window();
            return false;
        }
        argb_.resize(static_cast<std::size_t>(screen_width_px) * screen_height_px);
    }
    display_fd_ = display_connection_fd(window_);
    the_host = this;
    call_on_display_lost(window_, on_display_lost);
    return true;
}

std::optional<std::uint8_t> WindowHost::read_stdin_byte() {
    for (;;) {
        end_on_caught_signal();
        if (window_ != nullptr) take_events(nullptr);
        if (sleep_until_event(-1, STDIN_FILENO)) return read_stdin_byte_blocking();
    }
}

void WindowHost::install_hooks_and_break_checking_off() {
    if (wake_read_fd < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_read_fd = fds[0];
            wake_write_fd = fds[1];
        }
    }
    std::vector<int> numbers;
    for (const EndingSignal& s : ending_signals) {
        if (s.cause == SignalCause::from_outside) numbers.push_back(s.number);
    }
    for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) numbers.push_back(n);
    for (const int n : numbers) {
        const auto i = static_cast<std::size_t>(n);
        if (handler_installed_[i]) continue;
        struct sigaction current {};
        ::sigaction(n, nullptr, &current);
        // A signal that whoever started the program ignores (nohup, a background job) stays
        // ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_sigaction = on_ending_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        if (::sigaction(n, &action, &saved_actions_[i]) == 0) handler_installed_[i] = true;
    }
}

void WindowHost::restore_break_checking_and_remove_hooks() {
    for (std::size_t i = 0; i < handler_installed_.size(); ++i) {
        if (!handler_installed_[i]) continue;
        ::sigaction(static_cast<int>(i), &saved_actions_[i], nullptr);
        handler_installed_[i] = false;
    }
}

void WindowHost::enter_graphics(const platform::Framebuffer& /*framebuffer*/, const platform::Palette& palette) {
    palette_ = palette;
    // The window appears with its first picture, at the first present: a cleared screen shown
    // first would be one more frame to draw before the lesson's.
    graphics_ = window_ != nullptr;
}

int WindowHost::usable_scale(int display, double px_per_unit, int frame_w_px, int frame_h_px) {
    SDL_Rect usable{};
    if (display < 0 || sdl_.SDL_GetDisplayUsableBounds(display, &usable) != 0) return 1;
    return framed_scale(static_cast<int>(usable.w * px_per_unit), static_cast<int>(usable.h * px_per_unit), frame_w_px,
                        frame_h_px);
}

double WindowHost::pixels_per_unit() {
    int window_w = 0;
    int window_h = 0;
    sdl_.SDL_GetWindowSize(window_, &window_w, &window_h);
    int output_w_px = window_w;
    int output_h_px = window_h;
    if (renderer_ != nullptr) {
        sdl_.SDL_GetRendererOutputSize(renderer_, &output_w_px, &output_h_px);
    } else if (const SDL_Surface* surface = sdl_.SDL_GetWindowSurface(window_)) {
        output_w_px = surface->w;
    }
    return window_w > 0 && output_w_px > 0 ? static_cast<double>(output_w_px) / window_w : 1.0;
}

void WindowHost::show_window() {
    sdl_.SDL_ShowWindow(window_);
    shown_ = true;
    // Once shown, the window learns its frame (the title bar and borders a window manager puts
    // round it) and how many physical pixels a window unit has: the scale is chosen again so
    // that the window and its frame fit the usable area. The window manager tells the frame a
    // moment after the window appears.
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    const auto frame_known = [&] {
        if (sdl_.SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
        return top != 0 || left != 0 || bottom != 0 || right != 0;
    };
    if (!frame_known() && window_manager_running(window_)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frame_wait_ms);
        for (;;) {
            sdl_.SDL_PumpEvents();
            if (frame_known()) break;
            const auto left_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left_ms <= 0) break;
            (void)sleep_until_event(static_cast<int>(left_ms), -1);
        }
    }
    sdl_.SDL_StartTextInput();
    const double px_per_unit = pixels_per_unit();
    // With no frame and a window unit of one pixel, the scale the window was made at stands.
    if (top == 0 && left == 0 && bottom == 0 && right == 0 && px_per_unit == 1.0) return;
    const int display = sdl_.SDL_GetWindowDisplayIndex(window_);
    const int scale = usable_scale(display, px_per_unit, static_cast<int>((left + right) * px_per_unit),
                                   static_cast<int>((top + bottom) * px_per_unit));
    const int w = static_cast<int>(std::ceil(screen_width_px * scale / px_per_unit));
    const int h = static_cast<int>(std::ceil(screen_height_px * scale / px_per_unit));
    int now_w = 0;
    int now_h = 0;
    sdl_.SDL_GetWindowSize(window_, &now_w, &now_h);
    if (w != now_w || h != now_h) {
        sdl_.SDL_SetWindowSize(window_, w, h);
        const int where =
            display >= 0 ? static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)) : SDL_WINDOWPOS_CENTERED;
        sdl_.SDL_SetWindowPosition(window_, where, where);
    }
}

void WindowHost::close_window() {
    if (!display_gone_) {
        if (texture_ != nullptr) sdl_.SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr) sdl_.SDL_DestroyRenderer(renderer_);
        if (indexed_ != nullptr) sdl_.SDL_FreeSurface(indexed_);
        if (direct_ != nullptr) sdl_.SDL_FreeSurface(direct_);
        if (window_ != nullptr) {
            if (shown_) sdl_.SDL_StopTextInput();
            sdl_.SDL_DestroyWindow(window_);
        }
    }
    texture_ = nullptr;
    renderer_ = nullptr;
    indexed_ = nullptr;
    direct_ = nullptr;
    drawn_surface_ = nullptr;
    window_ = nullptr;
    graphics_ = false;
    shown_ = false;
    display_fd_ = -1;
}

void WindowHost::upload(const platform::Framebuffer& framebuffer) {
    const platform::Palette& palette = palette_;
    const auto& pixels = framebuffer.pixels();
    if (indexed_ != nullptr) {
        std::array<SDL_Color, platform::colour_count> colours{};
        for (std::size_t i = 0; i < palette.size(); ++i) {
            colours[i] = SDL_Color{platform::channel_8bit(palette[i].red), platform::channel_8bit(palette[i].green),
                                   platform::channel_8bit(palette[i].blue), 255};
        }
        sdl_.SDL_SetPaletteColors(indexed_->format->palette, colours.data(), 0, platform::colour_count);
        auto* rows = static_cast<std::uint8_t*>(indexed_->pixels);
        for (int y = 0; y < screen_height_px; ++y) {
            const std::size_t from = static_cast<std::size_t>(y) * screen_width_px;
            std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(y) * indexed_->pitch;
            for (int x = 0; x < screen_width_px; ++x) row[x] = pixels[from + static_cast<std::size_t>(x)] & 0x0FU;
        }
    } else {
        std::array<std::uint32_t, platform::colour_count> argb_of{};
        for (std::size_t i = 0; i < palette.size(); ++i) {
            argb_of[i] = 0xFF000000U | static_cast<std::uint32_t>(platform::channel_8bit(palette[i].red)) << 16U |
                         static_cast<std::uint32_t>(platform::channel_8bit(palette[i].green)) << 8U |
                         static_cast<std::uint32_t>(platform::channel_8bit(palette[i].blue));
        }
        for (std::size_t i = 0; i < pixels.size(); ++i) argb_[i] = argb_of[pixels[i] & 0x0FU];
        sdl_.SDL_UpdateTexture(texture_, nullptr, argb_.data(), screen_width_px * 4);
    }
    shown_generation_ = framebuffer.generation();
}

void WindowHost::render() {
    if (!shown_ || display_gone_) return;
    if (indexed_ != nullptr) {
        render_surface();
    } else {
        render_texture();
    }
}

void WindowHost::render_surface() {
    // The window surface is made again by SDL after every size change.
    SDL_Surface* target = sdl_.SDL_GetWindowSurface(window_);
    if (target == nullptr) return;
    const PixelRect place = letterbox(target->w, target->h);
    SDL_Rect where{place.x, place.y, place.w, place.h};
    sdl_.SDL_FillRect(target, nullptr, 0);
    if (place.w == screen_width_px) {
        sdl_.SDL_UpperBlit(indexed_, nullptr, target, &where);
    } else {
        // SDL scales only between surfaces of one direct-colour format: the indices become the
        // window's pixels at 1x first, then that picture is scaled.
        if (direct_ == nullptr || direct_->format->format != target->format->format) {
            if (direct_ != nullptr) sdl_.SDL_FreeSurface(direct_);
            direct_ =
                sdl_.SDL_CreateRGBSurfaceWithFormat(0, screen_width_px, screen_height_px, 32, target->format->format);
            if (direct_ == nullptr) return;
        }
        sdl_.SDL_UpperBlit(indexed_, nullptr, direct_, nullptr);
        sdl_.SDL_UpperBlitScaled(direct_, nullptr, target, &where);
    }
    drawn_surface_ = target;
    drawn_w_px_ = target->w;
    drawn_h_px_ = target->h;
    sdl_.SDL_UpdateWindowSurface(window_);
}

void WindowHost::redraw() {
    // The window surface keeps the picture between frames: what the display lost is only sent
    // again, unless the surface is no longer the one drawn into.
    if (indexed_ != nullptr && shown_ && !display_gone_) {
        const SDL_Surface* target = sdl_.SDL_GetWindowSurface(window_);
        if (target != nullptr && target == drawn_surface_ && target->w == drawn_w_px_ && target->h == drawn_h_px_) {
            sdl_.SDL_UpdateWindowSurface(window_);
            return;
        }
    }
    render();
}

void WindowHost::render_texture() {
    int output_w_px = 0;
    int output_h_px = 0;
    if (sdl_.SDL_GetRendererOutputSize(renderer_, &output_w_px, &output_h_px) != 0) return;
    const PixelRect place = letterbox(output_w_px, output_h_px);
    const SDL_Rect target{place.x, place.y, place.w, place.h};
    sdl_.SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_.SDL_RenderClear(renderer_);
    sdl_.SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    sdl_.SDL_RenderPresent(renderer_);
}

void WindowHost::present(const platform::Framebuffer& framebuffer) {
    end_on_caught_signal();
    if (!graphics_) return;
    if (!shown_) {
        show_window();
    } else if (framebuffer.generation() == shown_generation_) {
        return;
    }
    upload(framebuffer);
    render();
}

void WindowHost::toggle_fullscreen() {
    if (covering_display_) {
        covering_display_ = false;
        sdl_.SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        sdl_.SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    } else if ((sdl_.SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        sdl_.SDL_SetWindowFullscreen(window_, 0U);
    } else if (window_manager_running(window_)) {
        sdl_.SDL_SetWindowFullscreen(window_, static_cast<std::uint32_t>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    } else {
        // Desktop fullscreen is granted by a window manager; with none, SDL only believes the
        // window covers the display. The window covers it itself instead, and comes back to
        // where it was.
        SDL_Rect bounds{};
        if (sdl_.SDL_GetDisplayBounds(std::max(0, sdl_.SDL_GetWindowDisplayIndex(window_)), &bounds) != 0) return;
        sdl_.SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        sdl_.SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        sdl_.SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        sdl_.SDL_SetWindowSize(window_, bounds.w, bounds.h);
        sdl_.SDL_RaiseWindow(window_);
        covering_display_ = true;
    }
    render();
}

void WindowHost::push(platform::KeyBuffer* buffer, std::optional<PcKey> key) {
    // A key that finds the buffer full is lost, as on the PC.
    if (buffer != nullptr && key) buffer->push(*key);
}

void WindowHost::take_events(platform::KeyBuffer* buffer) {
    SDL_Event event;
    while (window_ != nullptr && sdl_.SDL_PollEvent(&event) != 0) handle(event, buffer);
}

void WindowHost::handle(const SDL_Event& event, platform::KeyBuffer* buffer) {
    switch (event.type) {
        case SDL_QUIT: platform::end_program_as_closed();
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE: platform::end_program_as_closed();
                case SDL_WINDOWEVENT_EXPOSED: redraw(); break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED: render(); break;
                default: break;
            }
            break;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            const bool enter = key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER;
            if (enter && (key.mod & KMOD_ALT) != 0) {
                if (event.key.repeat == 0) toggle_fullscreen();
                break;
            }
            const std::optional<PcKey> pc_key =
                keyboard_.key_down(usage_of_sdl_scancode(key.scancode), modifiers_from_sdl(key.mod));
            text_awaited_ = !pc_key.has_value();
            push(buffer, pc_key);
            break;
        }
        case SDL_KEYUP:
            push(buffer, keyboard_.key_up(usage_of_sdl_scancode(event.key.keysym.scancode),
                                          modifiers_from_sdl(event.key.keysym.mod)));
            break;
        case SDL_TEXTINPUT:
            text_awaited_ = false;
            typed_.clear();
            keyboard_.text_input(event.text.text, typed_);
            for (const PcKey key : typed_) push(buffer, key);
            break;
        default: break;
    }
}

bool WindowHost::sleep_until_event(int timeout_ms, int extra_fd) {
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    if (wake_read_fd >= 0) watched[count++] = pollfd{wake_read_fd, POLLIN, 0};
    if (window_ != nullptr) {
        if (display_fd_ >= 0) {
            watched[count++] = pollfd{display_fd_, POLLIN, 0};
        } else if (timeout_ms < 0 || timeout_ms > unwatched_display_wait_ms) {
            timeout_ms = unwatched_display_wait_ms;
        }
    }
    const nfds_t extra = count;
    if (extra_fd >= 0) watched[count++] = pollfd{extra_fd, POLLIN, 0};
    // An interruption by a signal is an event too: the caller looks at what it noted.
    if (::poll(watched.data(), count, timeout_ms) <= 0) return false;
    return extra_fd >= 0 && (watched[extra].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void WindowHost::collect_console_key(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    if (!is_terminal(STDIN_FILENO)) {
        buffer.push(PcKey::from_character('\r'));
        return;
    }
    const int timeout_ms = wait == platform::Host::KeyWait::until_event ? -1 : 0;
    if (!sleep_until_event(timeout_ms, STDIN_FILENO)) return;
    const std::optional<std::uint8_t> byte = read_stdin_byte_blocking();
    buffer.push(PcKey::from_character(byte.value_or('\r')));
}

void WindowHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    end_on_caught_signal();
    if (window_ == nullptr) {
        if (buffer.empty()) collect_console_key(buffer, wait);
        end_on_caught_signal();
        return;
    }
    take_events(&buffer);
    if (wait == platform::Host::KeyWait::until_event && buffer.empty()) {
        // Every event SDL had is taken, and Xlib's queue with it: from here the display
        // connection is readable when anything new arrives.
        (void)sleep_until_event(text_awaited_ ? text_settle_ms : -1, -1);
        text_awaited_ = false;
        take_events(&buffer);
    }
    end_on_caught_signal();
}

void WindowHost::end_on_caught_signal() {
    const int signal_number = caught_signal;
    if (signal_number == 0) return;
    close_window();
    if (!display_gone_) sdl_.SDL_Quit();
    restore_break_checking_and_remove_hooks();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal_number);
    ::_exit(128 + signal_number);  // not reached: the default action of each ending signal ends the process
}

void WindowHost::display_lost() {
    if (display_gone_) ::_exit(0);  // lost again while ending: nothing is left to put back
    display_gone_ = true;
    close_window();
    platform::end_program_as_closed();
}

void WindowHost::exit_program(int status) {
    end_on_caught_signal();
    close_window();
    if (!display_gone_) sdl_.SDL_Quit();
    std::exit(status);
}

}  // namespace

platform::Host* open_window_host() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return nullptr;
    const SdlApi* sdl = load_sdl();
    if (sdl == nullptr) return nullptr;
    // The program handles the ending signals itself; SDL's handlers would turn them into events.
    sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A lesson left on screen must not keep the desktop's screen saver away.
    sdl->SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The window's own surface, not a texture of SDL's renderer: no GPU stack for a still screen.
    sdl->SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only the display servers that the environment names are tried: a Wayland library asked
    // for a compositor that is not there complains on standard error. SDL_VIDEODRIVER, when
    // set, wins, and is checked below like any other choice.
    if (!set("WAYLAND_DISPLAY")) {
        sdl->SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    } else if (!set("DISPLAY")) {
        sdl->SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    } else {
        sdl->SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    }
    if (sdl->SDL_Init(SDL_INIT_VIDEO) != 0) {
        sdl->SDL_Quit();
        return nullptr;
    }
    static WindowHost host{*sdl};
    if (!real_video_driver(sdl->SDL_GetCurrentVideoDriver()) || !host.prepare()) {
        sdl->SDL_Quit();
        return nullptr;
    }
    return &host;
}

}  // namespace quelfar::host
