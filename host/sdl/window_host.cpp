// The window host: the mode-12 screen in an SDL2 window, its lifecycle and its events. What the
// window shows is WindowPicture's (window_picture.hpp); where it goes and how big it is,
// WindowPlacement's (window_placement.hpp); the display server it goes on and SDL's video
// started there, window_video's; the display connection underneath, window_display's.
//
// The window is made, hidden, when the host is chosen, so that a display that cannot show it
// is known before anything changes. Once the display has switched to graphics, the window is
// shown with its first picture and fitted to the desktop; it closes when the display goes back
// to text.
// Resizing keeps the whole-number scale and letterboxes; Alt-Enter toggles desktop fullscreen.
// The picture is drawn again on every expose and size change, and otherwise only when it
// changed. Keys come from the physical keyboard. Closing the window is the orderly end, and so
// are another client destroying it and the display server going away.
//
// Waiting: when the platform says the program does nothing but look at the keyboard,
// collect_keys sleeps in poll() on the display connection and the signal owner's wake pipe, with
// no timeout, then takes SDL's events. Closing a window is not async-signal-safe, so the signal
// owner (host/posix/signals.hpp; SDL's own handlers are off) notes an ending signal from outside
// and wakes the sleep; the host then closes the window and ends the process by that signal. A
// crash ends in the owner's handler, and the window goes with the process.
//
// The console: with a controlling terminal, standard input and output are the console when
// they are terminals, as on every host. A process with no controlling terminal (started from a
// desktop menu) has only the window: the window is its console, whatever the streams are.
#include "host/sdl/window_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/common/window_title.hpp"
#include "host/posix/console_key.hpp"
#include "host/posix/signals.hpp"
#include "host/posix/streams.hpp"
#include "host/sdl/window_display.hpp"
#include "host/sdl/window_keys.hpp"
#include "host/sdl/window_picture.hpp"
#include "host/sdl/window_placement.hpp"
#include "host/sdl/window_sdl.hpp"
#include "host/sdl/window_session_bus.hpp"
#include "host/sdl/window_video.hpp"
#include "platform/program.hpp"
#include "platform/screen.hpp"

namespace quelfar::host::sdl {
namespace {

using platform::PcKey;
using platform::screen_height_px;
using platform::screen_width_px;

// After a key went down without giving a key, the longest the next sleep lasts: an input method
// that answers over its own connection (IBus over D-Bus) delivers the key's text a moment later,
// on a connection that the sleep does not watch.
constexpr int text_settle_ms = 50;
// The event that the window puts in SDL's queue when it has opened the X input method: the
// text of the key presses after it comes from the method.
constexpr std::uint32_t own_text_mark = SDL_USEREVENT;
// Where SDL does not give the display connection, the longest one sleep lasts.
constexpr int unwatched_display_wait_ms = 10;

// Whether the process has a controlling terminal.
bool has_controlling_terminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

class WindowHost final : public StandardStreamsHost {
public:
    explicit WindowHost(const SdlApi& sdl) : sdl_(sdl), picture_(sdl), placement_(sdl) {}

    // SDL's x11 driver opened no X input method: the window opens it once shown, at the first
    // look at its keys.
    void open_input_method_after_first_frame() { input_method_put_off_ = true; }

    // Makes the hidden window and what draws into it; false (with nothing left made) when the
    // display cannot show it.
    bool prepare();

    bool stdin_is_console() override { return window_is_console_ || is_terminal(STDIN_FILENO); }
    bool stdout_is_console() override { return window_is_console_ || is_terminal(STDOUT_FILENO); }
    std::optional<std::uint8_t> read_stdin_byte() override;
    void take_console() override;
    void give_console_back() override;
    bool can_show_graphics() override { return true; }
    void show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override;
    void show_text_screen() override { close_window(); }
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_process(int status) override;

    // The display server has gone: nothing of the window may be touched again. The orderly end.
    [[noreturn]] void display_lost();

private:
    void show_window();
    // Opens the X input method put off while SDL started.
    void open_input_method();
    void close_window();
    // Draws the picture again, while the window is on the display.
    void render();
    // Shows the picture again after the display lost it (an expose).
    void redraw();
    void toggle_fullscreen();
    // Takes every event SDL has, or those up to the first key that reaches `buffer`; keys go to
    // `buffer`, or nowhere when it is null. The picture is drawn once afterwards, however many
    // size changes and exposes there were.
    void take_events(platform::KeyBuffer* buffer);
    // Whether SDL or Xlib holds events already read from the display, without reading more: a
    // sleep would not see them, and take_events takes them.
    bool events_queued();
    // What one event does: a close ends the program, an expose or a size change has the
    // picture drawn again, keys and typed text go to `buffer`.
    void handle(const SDL_Event& event, platform::KeyBuffer* buffer);
    void push(platform::KeyBuffer* buffer, std::optional<PcKey> key);
    // Sleeps until the display connection, the signal pipe or `extra_fd` (when not -1) has
    // something, or `timeout_ms` passes (-1: no limit). True when `extra_fd` is readable.
    bool sleep_until_event(int timeout_ms, int extra_fd);
    // When an ending signal was noted: closes the window and ends the process by that signal.
    // Returns when none was.
    void end_on_caught_signal();
    // The key for the error report's prompt when no window is open: the console's one key
    // (console_key.hpp), a byte of the terminal as it stands, or Enter when nobody can answer.
    void collect_console_key(platform::KeyBuffer& buffer, platform::Host::KeyWait wait);

    const SdlApi& sdl_;
    bool window_is_console_{false};     // no controlling terminal: the window is the console
    SDL_Window* window_{nullptr};       // made hidden by prepare, shown by show_graphics_screen
    bool graphics_{false};              // the display shows graphics: the window is to be shown
    bool shown_{false};                 // the window is on the display
    bool display_gone_{false};          // the display server went away
    int display_fd_{-1};                // the display connection, or -1 when SDL does not say
    WindowPicture picture_;             // what the window shows
    WindowPlacement placement_;         // where it goes and how big it is
    platform::Palette palette_{};       // the palette of the graphics screen
    bool text_awaited_{false};          // a key went down in the last events without giving a key
    bool input_method_put_off_{false};  // the X input method is to be opened at the first look at keys
    bool own_text_{false};              // characters come from that input method, not SDL's text
    bool text_came_first_{false};       //   and the last key press typed some before its key event
    bool render_due_{false};            // the events taken changed the window's size or full screen
    bool redraw_due_{false};            //   or only asked for the picture again
    PhysicalKeyboard keyboard_{};
    std::vector<PcKey> typed_{};  // the characters of one text-input event
    ConsoleKey console_{};        // the console's key while no window is open
};

WindowHost* the_host = nullptr;

// While the window host starts: where a lost X connection goes back to. A display lost then is
// no display: open_window_host gives nothing, and the next host is tried. Nothing between the
// jump and the place it lands has a destructor to run.
sigjmp_buf start_abandoned;
volatile std::sig_atomic_t starting = 0;

void on_display_lost() {
    if (starting != 0) ::siglongjmp(start_abandoned, 1);
    if (the_host != nullptr) the_host->display_lost();
    platform::end_program();
}

bool WindowHost::prepare() {
    window_is_console_ = !has_controlling_terminal();
    sdl_.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // The window opens at the scale the first display's usable area allows when a window unit
    // is one pixel; show_window corrects it for HiDPI and the window's frame.
    const int scale = placement_.opening_scale();
    const std::string title{window_title};
    window_ = sdl_.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    screen_width_px * scale, screen_height_px * scale,
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) return false;
    give_window_icon(sdl_, window_);
    if (!picture_.make(window_)) {
        close_window();
        return false;
    }
    display_fd_ = display_connection_fd(window_);
    watch_for_window_destroyed(window_);
    the_host = this;
    return true;
}

std::optional<std::uint8_t> WindowHost::read_stdin_byte() {
    for (;;) {
        end_on_caught_signal();
        if (window_ != nullptr) take_events(nullptr);
        if (sleep_until_event(-1, STDIN_FILENO)) return read_stdin_byte_blocking();
    }
}

void WindowHost::take_console() { install_signal_owner(OutsideEnding::on_main_path); }

void WindowHost::give_console_back() { remove_signal_owner(); }

void WindowHost::show_graphics_screen(const platform::Framebuffer& /*framebuffer*/, const platform::Palette& palette) {
    palette_ = palette;
    // The window appears with its first picture, at the first present: a cleared screen shown
    // first would be one more frame to draw before the lesson's.
    graphics_ = window_ != nullptr;
}

void WindowHost::show_window() {
    sdl_.SDL_ShowWindow(window_);
    shown_ = true;
    // Once shown, the window learns its frame and how many physical pixels a window unit has:
    // the scale is chosen again so that the window and its frame fit the usable area.
    const WindowFrame frame =
        placement_.await_frame(window_, [this](int timeout_ms) { (void)sleep_until_event(timeout_ms, -1); });
    sdl_.SDL_StartTextInput();
    placement_.fit(window_, frame, picture_.pixels_per_unit());
}

void WindowHost::close_window() {
    picture_.release(display_gone_);
    close_x_input_method(display_gone_);
    own_text_ = false;
    if (!display_gone_ && window_ != nullptr) {
        if (shown_) sdl_.SDL_StopTextInput();
        sdl_.SDL_DestroyWindow(window_);
    }
    stop_watching_window(display_gone_);
    window_ = nullptr;
    graphics_ = false;
    shown_ = false;
    display_fd_ = -1;
}

void WindowHost::render() {
    if (shown_ && !display_gone_) picture_.render();
}

void WindowHost::redraw() {
    if (shown_ && !display_gone_) picture_.redraw();
}

void WindowHost::present(const platform::Framebuffer& framebuffer) {
    end_on_caught_signal();
    if (!graphics_) return;
    if (!shown_) {
        show_window();
    } else if (framebuffer.generation() == picture_.generation()) {
        return;
    }
    picture_.upload(framebuffer, palette_);
    render();
}

void WindowHost::open_input_method() {
    input_method_put_off_ = false;
    if (!open_x_input_method(window_)) return;
    // Events that SDL took before (while a window manager was asked for the frame, or while
    // standard input was read) have SDL's own text; those after this mark, the method's.
    SDL_Event mark{};
    mark.type = own_text_mark;
    (void)sdl_.SDL_PushEvent(&mark);
}

void WindowHost::toggle_fullscreen() {
    placement_.toggle_fullscreen(window_);
    render_due_ = true;
}

void WindowHost::push(platform::KeyBuffer* buffer, std::optional<PcKey> key) {
    // A key that finds the buffer full is lost, as on the PC.
    if (buffer != nullptr && key) buffer->push(*key);
}

void WindowHost::take_events(platform::KeyBuffer* buffer) {
    // A storm of resizes queues thousands of events: each drawn, or each answered by SDL with
    // a question to the display server, would keep a key behind them waiting for seconds.
    const std::size_t keys_before = buffer != nullptr ? buffer->size() : 0;
    const auto key_taken = [&] { return buffer != nullptr && buffer->size() > keys_before; };
    hold_repeated_events(window_, true);
    SDL_Event event;
    do {
        while (window_ != nullptr && !key_taken() && sdl_.SDL_PollEvent(&event) != 0) handle(event, buffer);
    } while (window_ != nullptr && !key_taken() && put_back_held_events());
    hold_repeated_events(window_, false);
    // Another client destroyed the window: it has gone as if closed, the orderly end.
    if (window_destroyed()) platform::end_program();
    if (render_due_) {
        render();
    } else if (redraw_due_) {
        redraw();
    }
    render_due_ = false;
    redraw_due_ = false;
}

bool WindowHost::events_queued() {
    return sdl_.SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE || x_events_already_read(window_);
}

void WindowHost::handle(const SDL_Event& event, platform::KeyBuffer* buffer) {
    switch (event.type) {
        case SDL_QUIT: platform::end_program();
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE: platform::end_program();
                case SDL_WINDOWEVENT_EXPOSED: redraw_due_ = true; break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED: render_due_ = true; break;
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
            // A key whose characters the input method gave already awaits none.
            text_awaited_ = !pc_key.has_value() && !text_came_first_;
            text_came_first_ = false;
            push(buffer, pc_key);
            break;
        }
        case SDL_KEYUP:
            push(buffer, keyboard_.key_up(usage_of_sdl_scancode(event.key.keysym.scancode),
                                          modifiers_from_sdl(event.key.keysym.mod)));
            break;
        case own_text_mark: own_text_ = true; break;
        case SDL_SYSWMEVENT: {
            // The X key press comes before SDL's key event of it; a character that the input
            // method composed (key code 0) has none.
            unsigned keycode = 0;
            const std::optional<std::string> text = x_key_text(event.syswm.msg, keycode);
            if (!text) break;
            text_came_first_ = !text->empty() && keycode != 0;
            if (text->empty()) break;
            text_awaited_ = false;
            typed_.clear();
            keyboard_.text_input(*text, typed_);
            for (const PcKey key : typed_) push(buffer, key);
            break;
        }
        case SDL_TEXTINPUT:
            // With the input method opened here, SDL's own text (without dead keys or Compose)
            // would type each character twice.
            if (own_text_) break;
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
    const int wake_fd = signal_wake_fd();
    if (wake_fd >= 0) watched[count++] = pollfd{wake_fd, POLLIN, 0};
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
    // The pipe emptied, so that a sleep in a loop does not spin on it; an ending signal stays
    // noted for end_on_caught_signal.
    if (wake_fd >= 0 && (watched[0].revents & POLLIN) != 0) (void)take_signal_events();
    return extra_fd >= 0 && (watched[extra].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void WindowHost::collect_console_key(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    console_.collect_bytes(
        buffer, wait, [&](int timeout_ms) { return sleep_until_event(timeout_ms, STDIN_FILENO); },
        [&] { return read_stdin_byte_blocking(); });
}

void WindowHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    end_on_caught_signal();
    if (window_ == nullptr) {
        collect_console_key(buffer, wait);
        end_on_caught_signal();
        return;
    }
    // The first look at the window's keys after its first frame: now the few milliseconds of
    // reading the Compose table. Keys typed meanwhile wait in the connection's queue and go
    // through the method.
    if (input_method_put_off_ && shown_) open_input_method();
    take_events(&buffer);
    if (wait == platform::Host::KeyWait::until_event && buffer.empty()) {
        // Drawing asks the server questions, and Xlib reads every event that came before an
        // answer into its queue: a key pressed while the window drew, or the last resize of a
        // storm, waits there, where it would not make the connection readable.
        while (buffer.empty() && window_ != nullptr && events_queued()) take_events(&buffer);
        // From here the display connection is readable when anything new arrives.
        if (buffer.empty()) {
            (void)sleep_until_event(text_awaited_ ? text_settle_ms : -1, -1);
            text_awaited_ = false;
            take_events(&buffer);
        }
    }
    end_on_caught_signal();
}

void WindowHost::end_on_caught_signal() {
    const int signal_number = take_signal_events().ending;
    if (signal_number == 0) return;
    close_window();
    if (!display_gone_) sdl_.SDL_Quit();
    end_by_signal(signal_number);
}

void WindowHost::display_lost() {
    if (display_gone_) ::_exit(0);  // lost again while ending: nothing is left to put back
    display_gone_ = true;
    close_window();
    platform::end_program();
}

void WindowHost::exit_process(int status) {
    end_on_caught_signal();
    close_window();
    if (!display_gone_) sdl_.SDL_Quit();
    std::exit(status);
}

// SDL's video on `driver` ("x11") and the hidden window; nullptr, with SDL shut
// down again, when they cannot be had.
WindowHost* start_window_host(const SdlApi& sdl, const char* driver) {
    bool input_method_put_off = false;
    if (!start_sdl_video(sdl, driver, input_method_put_off)) return nullptr;
    static WindowHost host{sdl};
    if (!host.prepare()) {
        sdl.SDL_Quit();
        return nullptr;
    }
    if (input_method_put_off) host.open_input_method_after_first_frame();
    return &host;
}

}  // namespace

platform::Host* open_window_host() {
    if (!display_named()) return nullptr;
    const SdlApi* sdl = load_sdl();
    if (sdl == nullptr) return nullptr;
    const char* const driver = usable_video_driver();
    if (driver == nullptr) return nullptr;
    // Xlib's own handler of a broken connection prints and exits 1: the program's is there
    // before SDL's x11 driver makes the first connection.
    if (std::strcmp(driver, "x11") == 0) (void)call_on_x_connection_lost(on_display_lost);
    if (sigsetjmp(start_abandoned, 1) != 0) {
        // The X connection broke while the window host started. SDL is left as it is: shutting
        // it down would talk to the broken connection again.
        starting = 0;
        end_keeping_off_session_bus_start();
        end_putting_off_x_input_method();
        return nullptr;
    }
    starting = 1;
    WindowHost* const started = start_window_host(*sdl, driver);
    starting = 0;
    return started;
}

}  // namespace quelfar::host::sdl
