// The window host: the mode-12 screen in an SDL2 window.
//
//   framebuffer            palette                 texture                window
//   640 x 480 colour  -->  16 entries of 0-63  -->  640 x 480 ARGB8888 -->  the largest whole
//   indices 0-15           per primary, made       streaming, updated      scale that fits,
//   (the machine's)        ARGB8888 (lookup)       when the picture        nearest neighbour,
//                                                  changed                 centred in black
//
// The window opens when the display switches to graphics, sized in physical pixels so that a
// HiDPI desktop gets the same whole-number scale as any other, and closes when the display goes
// back to text. Resizing keeps the whole-number scale and letterboxes; Alt-Enter toggles desktop
// fullscreen. Keys come from WindowKeyboard. Closing the window is the orderly end.
//
// Waiting: collect_keys waits in SDL_WaitEventTimeout, a few milliseconds at a time, when no key
// is queued; a key wakes it at once. SIGTERM, SIGHUP and SIGINT are caught by this host's own
// handlers (SDL's are off), which only note the signal; the next look at the keyboard (within a
// few milliseconds) closes the window and ends the process by the signal's default action.
#include "host/window_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/posix_streams.hpp"
#include "host/window_keys.hpp"
#include "host/window_layout.hpp"
#include "host/window_sdl.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"

namespace quelfar::host {
namespace {

using platform::PcKey;
using platform::screen_height_px;
using platform::screen_width_px;

// The longest collect_keys waits for an event when no key is queued; a key ends the wait at once.
constexpr int key_wait_ms = 10;
// The longest a read of redirected standard input waits before it looks at the window again.
constexpr int stdin_wait_ms = 10;

// The signals that end the program from outside, and which the window closes for.
constexpr std::array<int, 3> ending_signals{SIGTERM, SIGHUP, SIGINT};
static_assert(ending_signals.size() == 3);

// The signal caught and not yet acted on, or 0.
volatile std::sig_atomic_t caught_signal = 0;

void on_ending_signal(int signal_number) {
    if (caught_signal != 0) {
        // A second signal before the program got round to the first: its default action now.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(signal_number, &default_action, nullptr);
        (void)raise(signal_number);
        return;
    }
    caught_signal = signal_number;
}

// The window's title: the module name without the blanks that fill its field.
std::string window_title() {
    std::string title{platform::module_field};
    while (!title.empty() && title.back() == ' ') title.pop_back();
    return title;
}

bool same_palette(const std::array<platform::PaletteEntry, platform::colour_count>& a,
                  const std::array<platform::PaletteEntry, platform::colour_count>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue) return false;
    }
    return true;
}

class WindowHost final : public platform::Host {
public:
    explicit WindowHost(const SdlApi& sdl)
        : sdl_(sdl), argb_(static_cast<std::size_t>(screen_width_px) * screen_height_px) {
        // A closed pipe on standard output must not end the program before its orderly end.
        (void)std::signal(SIGPIPE, SIG_IGN);
    }

    bool stdin_is_console() override { return is_terminal(STDIN_FILENO); }
    bool stdout_is_console() override { return is_terminal(STDOUT_FILENO); }
    std::optional<std::uint8_t> read_stdin_byte() override;
    void write_stdout_byte(std::uint8_t byte) override { write_stdout_byte_now(byte); }
    void break_checking_off() override;
    void restore_break_checking() override;
    bool can_show_graphics() override { return true; }
    platform::TextScreen text_screen() override { return {}; }
    void enter_graphics(const platform::Framebuffer& framebuffer) override;
    void enter_text(const platform::TextScreen&) override { close_window(); }
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_program(int status) override;

private:
    bool open_window();
    void close_window();
    // The largest whole scale that fits the usable area of `display`, with `px_per_unit`
    // physical pixels per window unit; 1 when the display cannot say.
    int usable_scale(int display, double px_per_unit);
    // Converts the framebuffer through the palette into the texture.
    void upload(const platform::Framebuffer& framebuffer);
    // Draws the texture into the window at its whole-number scale and shows it.
    void render();
    void toggle_fullscreen();
    // Acts on one event; keys go to `buffer`, or nowhere when it is null.
    void handle(const SDL_Event& event, platform::KeyBuffer* buffer);
    void push(platform::KeyBuffer* buffer, std::optional<PcKey> key);
    // When a signal was caught: closes the window, puts the handlers back and ends the process
    // by the signal's default action. Returns when none was caught.
    void end_on_caught_signal();
    // The key for the error report's prompt when no window is open: the terminal's byte, or
    // Enter when nobody can answer.
    void collect_console_key(platform::KeyBuffer& buffer);

    const SdlApi& sdl_;
    SDL_Window* window_{nullptr};
    SDL_Renderer* renderer_{nullptr};
    SDL_Texture* texture_{nullptr};
    std::uint64_t shown_generation_{0};  // the framebuffer generation in the texture
    std::array<platform::PaletteEntry, platform::colour_count> shown_palette_{};
    std::vector<std::uint32_t> argb_;  // the picture being put into the texture
    WindowKeyboard keyboard_{};
    std::vector<PcKey> typed_{};  // the characters of one text-input event
    std::array<struct sigaction, ending_signals.size()> saved_actions_{};
    std::array<bool, ending_signals.size()> handler_installed_{};
};

std::optional<std::uint8_t> WindowHost::read_stdin_byte() {
    for (;;) {
        end_on_caught_signal();
        SDL_Event event;
        while (window_ != nullptr && sdl_.SDL_PollEvent(&event) != 0) handle(event, nullptr);
        if (wait_readable(STDIN_FILENO, stdin_wait_ms)) return read_stdin_byte_blocking();
    }
}

void WindowHost::break_checking_off() {
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        if (handler_installed_[i]) continue;
        struct sigaction current {};
        sigaction(ending_signals[i], nullptr, &current);
        // A signal that whoever started the program ignores (nohup, a background job) stays
        // ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (sigaction(ending_signals[i], &action, &saved_actions_[i]) == 0) handler_installed_[i] = true;
    }
}

void WindowHost::restore_break_checking() {
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        if (!handler_installed_[i]) continue;
        sigaction(ending_signals[i], &saved_actions_[i], nullptr);
        handler_installed_[i] = false;
    }
}

void WindowHost::enter_graphics(const platform::Framebuffer& framebuffer) {
    if (window_ == nullptr && !open_window()) {
        (void)std::fprintf(stderr, "quelfar: the window could not be opened: %s\n", sdl_.SDL_GetError());
        platform::end_program();
    }
    upload(framebuffer);
    render();
}

int WindowHost::usable_scale(int display, double px_per_unit) {
    SDL_Rect usable{};
    if (display < 0 || sdl_.SDL_GetDisplayUsableBounds(display, &usable) != 0) return 1;
    return integer_scale(static_cast<int>(usable.w * px_per_unit), static_cast<int>(usable.h * px_per_unit));
}

bool WindowHost::open_window() {
    sdl_.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // The window opens centred on the first display, at the scale its usable area allows when a
    // window unit is one pixel.
    int scale = usable_scale(0, 1.0);
    const std::string title = window_title();
    window_ = sdl_.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    screen_width_px * scale, screen_height_px * scale,
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
    if (window_ != nullptr) renderer_ = sdl_.SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ != nullptr) {
        texture_ = sdl_.SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                          screen_width_px, screen_height_px);
    }
    if (texture_ == nullptr) {
        close_window();
        return false;
    }

    // On a HiDPI desktop a window unit is more than one physical pixel: the scale is chosen again
    // for the usable area in physical pixels, and the window sized so that it has exactly that
    // many pixels.
    int output_w_px = screen_width_px * scale;
    int output_h_px = screen_height_px * scale;
    sdl_.SDL_GetRendererOutputSize(renderer_, &output_w_px, &output_h_px);
    if (output_w_px > 0 && output_w_px != screen_width_px * scale) {
        const double px_per_unit = static_cast<double>(output_w_px) / (screen_width_px * scale);
        const int display = sdl_.SDL_GetWindowDisplayIndex(window_);
        scale = usable_scale(display, px_per_unit);
        sdl_.SDL_SetWindowSize(window_, static_cast<int>(std::ceil(screen_width_px * scale / px_per_unit)),
                               static_cast<int>(std::ceil(screen_height_px * scale / px_per_unit)));
        const int where =
            display >= 0 ? static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)) : SDL_WINDOWPOS_CENTERED;
        sdl_.SDL_SetWindowPosition(window_, where, where);
    }
    sdl_.SDL_ShowWindow(window_);
    sdl_.SDL_StartTextInput();
    return true;
}

void WindowHost::close_window() {
    if (texture_ != nullptr) sdl_.SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) sdl_.SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) {
        sdl_.SDL_StopTextInput();
        sdl_.SDL_DestroyWindow(window_);
    }
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
}

void WindowHost::upload(const platform::Framebuffer& framebuffer) {
    const auto& palette = platform::machine().palette;
    std::array<std::uint32_t, platform::colour_count> argb_of{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        argb_of[i] = 0xFF000000U | static_cast<std::uint32_t>(platform::channel_8bit(palette[i].red)) << 16U |
                     static_cast<std::uint32_t>(platform::channel_8bit(palette[i].green)) << 8U |
                     static_cast<std::uint32_t>(platform::channel_8bit(palette[i].blue));
    }
    const auto& pixels = framebuffer.pixels();
    for (std::size_t i = 0; i < pixels.size(); ++i) argb_[i] = argb_of[pixels[i] & 0x0FU];
    sdl_.SDL_UpdateTexture(texture_, nullptr, argb_.data(), screen_width_px * 4);
    shown_generation_ = framebuffer.generation();
    shown_palette_ = palette;
}

void WindowHost::render() {
    if (renderer_ == nullptr) return;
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
    if (window_ == nullptr) return;
    if (framebuffer.generation() == shown_generation_ && same_palette(platform::machine().palette, shown_palette_)) {
        return;
    }
    upload(framebuffer);
    render();
}

void WindowHost::toggle_fullscreen() {
    const bool fullscreen = (sdl_.SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    sdl_.SDL_SetWindowFullscreen(window_, fullscreen ? 0U : static_cast<std::uint32_t>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    render();
}

void WindowHost::push(platform::KeyBuffer* buffer, std::optional<PcKey> key) {
    // A key that finds the buffer full is lost, as on the PC.
    if (buffer != nullptr && key) buffer->push(*key);
}

void WindowHost::handle(const SDL_Event& event, platform::KeyBuffer* buffer) {
    switch (event.type) {
        case SDL_QUIT: platform::end_program();
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE: platform::end_program();
                case SDL_WINDOWEVENT_EXPOSED:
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
            push(buffer, keyboard_.key_down(key.scancode, modifiers_from_sdl(key.mod)));
            break;
        }
        case SDL_KEYUP:
            push(buffer, keyboard_.key_up(event.key.keysym.scancode, modifiers_from_sdl(event.key.keysym.mod)));
            break;
        case SDL_TEXTINPUT:
            typed_.clear();
            keyboard_.text_input(event.text.text, typed_);
            for (const PcKey key : typed_) push(buffer, key);
            break;
        default: break;
    }
}

void WindowHost::collect_console_key(platform::KeyBuffer& buffer) {
    if (!is_terminal(STDIN_FILENO)) {
        buffer.push(PcKey::from_character('\r'));
        return;
    }
    if (!wait_readable(STDIN_FILENO, key_wait_ms)) return;
    const std::optional<std::uint8_t> byte = read_stdin_byte_blocking();
    buffer.push(PcKey::from_character(byte.value_or('\r')));
}

void WindowHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait /*wait*/) {
    end_on_caught_signal();
    if (window_ == nullptr) {
        if (buffer.empty()) collect_console_key(buffer);
        return;
    }
    SDL_Event event;
    while (sdl_.SDL_PollEvent(&event) != 0) handle(event, &buffer);
    if (buffer.empty() && sdl_.SDL_WaitEventTimeout(&event, key_wait_ms) != 0) {
        handle(event, &buffer);
        while (sdl_.SDL_PollEvent(&event) != 0) handle(event, &buffer);
    }
    end_on_caught_signal();
}

void WindowHost::end_on_caught_signal() {
    const int signal_number = caught_signal;
    if (signal_number == 0) return;
    close_window();
    sdl_.SDL_Quit();
    restore_break_checking();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action of each ending signal ends the process
}

void WindowHost::exit_program(int status) {
    end_on_caught_signal();
    close_window();
    sdl_.SDL_Quit();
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
    // The program handles SIGINT and SIGTERM itself; SDL's handlers would turn them into events.
    sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A lesson left on screen must not keep the desktop's screen saver away.
    sdl->SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (sdl->SDL_Init(SDL_INIT_VIDEO) != 0) {
        sdl->SDL_Quit();
        return nullptr;
    }
    static WindowHost host{*sdl};
    return &host;
}

}  // namespace quelfar::host
