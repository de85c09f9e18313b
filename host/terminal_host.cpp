#include "host/terminal_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host/posix_streams.hpp"
#include "host/terminal_keys.hpp"
#include "host/terminal_render.hpp"

namespace quelfar::host {
namespace {

// How long one look at the keyboard waits when nothing is waiting.
constexpr int key_look_ms = 5;
// How long the bytes of an incomplete key sequence (a lone ESC, say) wait for the rest of it
// before they are decided as they stand; short enough that Esc ends the wait within 20 ms.
constexpr int key_settle_ms = 15;
// Bytes taken from the terminal per read.
constexpr std::size_t read_chunk_bytes = 256;

// The alternate screen with the cursor hidden, and back: colours reset, the normal screen with
// its content as the program found it, then the cursor shown (after the switch, since some
// terminals give the normal screen back the cursor state saved when it was left).
constexpr std::string_view enter_screen_bytes = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view leave_screen_bytes = "\x1b[0m\x1b[?1049l\x1b[?25h";
constexpr std::string_view hide_cursor_bytes = "\x1b[?25l";

// --- the state that the signal handlers reach

// Everything the restore needs, set up before the first change to the terminal. The handlers
// use only write(), tcsetattr(), sigaction(), sigprocmask() and raise() on it.
struct Guard {
    int tty_fd{-1};                           // the terminal device
    termios found{};                          // the modes found at start, put back at the end
    termios raw{};                            // the modes of the run
    int wake_write_fd{-1};                    // the self-pipe, written by the handlers
    volatile sig_atomic_t modes_changed{0};   // the raw modes may be in force
    volatile sig_atomic_t screen_entered{0};  // the alternate screen may be showing
    volatile sig_atomic_t resized{0};         // SIGWINCH arrived
    volatile sig_atomic_t continued{0};       // SIGCONT arrived, or a stop ended
};
Guard guard;

// Signals that end the program: the terminal is put back, then the default action ends it.
//                                             signals                                   cause
constexpr std::array<int, 11> ending_signals{{
    SIGTERM, SIGHUP, SIGINT, SIGQUIT,                           // sent from outside, or a hang-up
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,  // a crash
}};
static_assert(ending_signals.size() == 11);
constexpr std::size_t outside_ending_signals = 4;  // the first four

// Signals that arrive from outside at any moment. Each handler blocks all of them, and the main
// path blocks them while it changes the terminal, so two writers never interleave their bytes.
constexpr std::array<int, 7> asynchronous_signals{{
    SIGTERM, SIGHUP, SIGINT, SIGQUIT,  // ending
    SIGTSTP, SIGCONT,                  // stop and continue
    SIGWINCH,                          // resize
}};
static_assert(asynchronous_signals.size() == 7);

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // the terminal is gone: nothing more can be shown
        }
    }
}

void wake_main_path() {
    if (guard.wake_write_fd < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(guard.wake_write_fd, &byte, 1);
}

// Puts the terminal back as it was found. Async-signal-safe and idempotent.
void restore_terminal() {
    const int saved_errno = errno;
    if (guard.screen_entered) {
        write_all(guard.tty_fd, leave_screen_bytes);
        guard.screen_entered = 0;
    }
    if (guard.modes_changed) {
        ::tcsetattr(guard.tty_fd, TCSANOW, &guard.found);
        guard.modes_changed = 0;
    }
    errno = saved_errno;
}

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : asynchronous_signals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
}

void on_ending_signal(int signal_number) {
    restore_terminal();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    // Pending until the handler returns, then the default action ends the process; a fault
    // that is not from raise() comes back at once with the default action in place. raise()
    // cannot fail for a signal that has just been delivered.
    (void)::raise(signal_number);
}

void on_stop_signal(int) {
    const int saved_errno = errno;
    const bool had_modes = guard.modes_changed != 0;
    const bool had_screen = guard.screen_entered != 0;
    restore_terminal();

    // Stop as the default action would, here and now.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGTSTP, &default_action, nullptr);
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
    (void)::raise(SIGTSTP);  // returns once continued (at once where the stop is not allowed)
    ::sigprocmask(SIG_BLOCK, &stop_set, nullptr);
    set_action(SIGTSTP, &on_stop_signal);

    // Take the terminal again before the main path writes another byte; it redraws in full.
    if (had_modes) {
        guard.modes_changed = 1;
        ::tcsetattr(guard.tty_fd, TCSANOW, &guard.raw);
    }
    if (had_screen) {
        guard.screen_entered = 1;
        write_all(guard.tty_fd, enter_screen_bytes);
    }
    guard.continued = 1;
    wake_main_path();
    errno = saved_errno;
}

void on_continue_signal(int) {
    const int saved_errno = errno;
    guard.continued = 1;
    wake_main_path();
    errno = saved_errno;
}

void on_resize_signal(int) {
    const int saved_errno = errno;
    guard.resized = 1;
    wake_main_path();
    errno = saved_errno;
}

// Blocks the asynchronous signals for its lifetime.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : asynchronous_signals) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

// `fd` moved above the standard streams (closed on exec), or -1. A standard stream that was
// closed at start must stay closed: a descriptor of the host's in its place would make standard
// output seem the console, or standard input a pipe that never ends.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

void restore_at_exit() {
    const SignalsHeld held;
    restore_terminal();
}

using Clock = std::chrono::steady_clock;

class TerminalHost final : public platform::Host {
public:
    TerminalHost(int tty_fd, const termios& found) {
        guard.tty_fd = tty_fd;
        guard.found = found;
        guard.raw = found;
        // No echo, no line editing, no signal keys, no flow-control keys, CR stays CR: every key
        // arrives as its bytes. Output processing is left as it was.
        guard.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
        guard.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        guard.raw.c_cflag = (guard.raw.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
        guard.raw.c_cc[VMIN] = 0;
        guard.raw.c_cc[VTIME] = 0;
        size_ = read_size();
    }

    ~TerminalHost() override { restore_at_exit(); }

    bool stdin_is_console() override { return is_terminal(STDIN_FILENO); }
    bool stdout_is_console() override { return is_terminal(STDOUT_FILENO); }
    // Shows the screen, then waits for the byte without missing a stop or a resize, which
    // redraw the screen meanwhile. (A key wait that reads redirected input presents nothing
    // itself.)
    std::optional<std::uint8_t> read_stdin_byte() override {
        if (framebuffer_ != nullptr) present(*framebuffer_);
        for (;;) {
            std::array<pollfd, 2> watched{{{STDIN_FILENO, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}}};
            const int ready = ::poll(watched.data(), wake_read_fd_ >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
                drain_wake_pipe();
                take_signal_events();
                if (framebuffer_ != nullptr) present(*framebuffer_);
            }
            if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) break;
        }
        return read_stdin_byte_blocking();
    }
    void write_stdout_byte(std::uint8_t byte) override { write_stdout_byte_now(byte); }

    void break_checking_off() override {
        install_guard();
        const SignalsHeld held;
        guard.modes_changed = 1;  // before the change: restoring unchanged modes is harmless
        ::tcsetattr(guard.tty_fd, TCSANOW, &guard.raw);
        raw_wanted_ = true;
    }

    void restore_break_checking() override {
        {
            const SignalsHeld held;
            restore_terminal();
            raw_wanted_ = false;
            graphics_ = false;
        }
        remove_guard();
    }

    bool can_show_graphics() override { return true; }

    platform::TextScreen text_screen() override {
        platform::TextScreen screen;
        screen.columns = size_.columns;
        screen.rows = size_.rows;
        return screen;
    }

    void enter_graphics(const platform::Framebuffer& framebuffer) override {
        const SignalsHeld held;
        framebuffer_ = &framebuffer;
        guard.screen_entered = 1;
        write_all(guard.tty_fd, enter_screen_bytes);
        graphics_ = true;
        frame_.known = false;
    }

    void enter_text(const platform::TextScreen&) override {
        const SignalsHeld held;
        if (guard.screen_entered) {
            write_all(guard.tty_fd, leave_screen_bytes);
            guard.screen_entered = 0;
        }
        graphics_ = false;
    }

    void present(const platform::Framebuffer& framebuffer) override {
        if (!graphics_ || hung_up_) return;
        if (frame_.known && framebuffer.generation() == shown_generation_) return;
        const std::string bytes = render_frame(framebuffer, size_, frame_);
        shown_generation_ = framebuffer.generation();
        // One write per frame. A stop or an ending signal may come in between: each handler
        // leaves the terminal so that the rest of the frame cannot reach the normal screen.
        write_all(guard.tty_fd, bytes);
    }

    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait /*wait*/) override {
        take_signal_events();
        if (hung_up_) {
            // The terminal has gone: nobody is left to answer, so the waiting key is taken as given.
            buffer.push(platform::PcKey::from_character('\r'));
            return;
        }

        int timeout_ms = buffer.empty() ? key_look_ms : 0;
        if (settle_deadline_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*settle_deadline_ - Clock::now());
            timeout_ms = std::max(0, static_cast<int>(left.count()));
        }
        std::array<pollfd, 2> watched{{{guard.tty_fd, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}}};
        const int ready = ::poll(watched.data(), wake_read_fd_ >= 0 ? 2 : 1, timeout_ms);
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
            drain_wake_pipe();
            take_signal_events();
        }
        if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            std::array<char, read_chunk_bytes> bytes{};
            const ssize_t n = ::read(guard.tty_fd, bytes.data(), bytes.size());
            const bool gone = (watched[0].revents & (POLLHUP | POLLERR)) != 0;
            if (n > 0) {
                decoder_.push(std::string_view(bytes.data(), static_cast<std::size_t>(n)));
                // The wait for the rest of a sequence counts from its latest byte, so a reply that
                // arrives in pieces is not decided half-way and its tail taken for keys.
                settle_deadline_.reset();
            } else if ((n == 0 && gone) || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                hung_up_ = true;
                buffer.push(platform::PcKey::from_character('\r'));
                return;
            }
        }

        if (pull_keys(buffer) && settle_deadline_ && Clock::now() >= *settle_deadline_) {
            decoder_.settle();
            pull_keys(buffer);
        }
    }

    [[noreturn]] void exit_program(int status) override {
        restore_break_checking();
        std::exit(status);
    }

private:
    // Moves the keys the decoder has into `buffer`; whether it waits for more of a sequence.
    bool pull_keys(platform::KeyBuffer& buffer) {
        for (;;) {
            platform::PcKey key{};
            switch (decoder_.pull(key)) {
                case TerminalKeyDecoder::Pull::key:
                    buffer.push(key);  // a key that finds the buffer full is lost, as on the PC
                    continue;
                case TerminalKeyDecoder::Pull::none: settle_deadline_.reset(); return false;
                case TerminalKeyDecoder::Pull::incomplete:
                    if (!settle_deadline_) settle_deadline_ = Clock::now() + std::chrono::milliseconds(key_settle_ms);
                    return true;
            }
        }
    }

    void drain_wake_pipe() {
        std::array<char, 64> drained{};
        while (::read(wake_read_fd_, drained.data(), drained.size()) > 0) {
        }
    }

    // Acts on what the signal handlers noted: a new size, or the program continued after a stop.
    void take_signal_events() {
        if (guard.resized) {
            guard.resized = 0;
            size_ = read_size();
            frame_.known = false;
        }
        if (guard.continued) {
            guard.continued = 0;
            // Whoever had the terminal meanwhile may have changed its modes and its screen.
            const SignalsHeld held;
            if (raw_wanted_) {
                guard.modes_changed = 1;
                ::tcsetattr(guard.tty_fd, TCSANOW, &guard.raw);
            }
            if (graphics_) {
                // Entered again only where it was left; where it still shows, a second switch
                // would save the hidden cursor as the normal screen's.
                const bool showing = guard.screen_entered != 0;
                guard.screen_entered = 1;
                write_all(guard.tty_fd, showing ? hide_cursor_bytes : enter_screen_bytes);
            }
            size_ = read_size();
            frame_.known = false;
        }
    }

    TerminalSize read_size() const {
        winsize ws{};
        if (::ioctl(guard.tty_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
            return TerminalSize{};  // unknown: taken as 80 x 30
        }
        return TerminalSize{ws.ws_col, ws.ws_row};
    }

    // The handlers and the self-pipe, in place before the terminal is changed.
    void install_guard() {
        if (guard_installed_) return;
        std::array<int, 2> pipe_fds{-1, -1};
        if (::pipe2(pipe_fds.data(), O_NONBLOCK | O_CLOEXEC) == 0) {
            wake_read_fd_ = above_standard_streams(pipe_fds[0]);
            guard.wake_write_fd = above_standard_streams(pipe_fds[1]);
        }
        for (std::size_t i = 0; i < ending_signals.size(); ++i) {
            ::sigaction(ending_signals[i], nullptr, &saved_ending_[i]);
            // A signal from outside that the program was started ignoring (nohup, a background
            // job) stays ignored: whoever started it asked for that.
            const bool from_outside = i < outside_ending_signals;
            if (from_outside && saved_ending_[i].sa_handler == SIG_IGN) continue;
            set_action(ending_signals[i], &on_ending_signal);
        }
        ::sigaction(SIGTSTP, nullptr, &saved_stop_);
        ::sigaction(SIGCONT, nullptr, &saved_continue_);
        ::sigaction(SIGWINCH, nullptr, &saved_resize_);
        ::sigaction(SIGPIPE, nullptr, &saved_pipe_);
        set_action(SIGTSTP, &on_stop_signal);
        set_action(SIGCONT, &on_continue_signal);
        set_action(SIGWINCH, &on_resize_signal);
        // A closed pipe on standard output must not end the program before its orderly end.
        set_action(SIGPIPE, SIG_IGN);
        if (!at_exit_registered_) {
            // Cannot fail: every program may register 32 functions, and this is its one.
            (void)std::atexit(&restore_at_exit);
            at_exit_registered_ = true;
        }
        guard_installed_ = true;
    }

    // Puts back the signal actions found at start. The terminal has been restored already.
    void remove_guard() {
        if (!guard_installed_) return;
        const SignalsHeld held;
        for (std::size_t i = 0; i < ending_signals.size(); ++i)
            ::sigaction(ending_signals[i], &saved_ending_[i], nullptr);
        ::sigaction(SIGTSTP, &saved_stop_, nullptr);
        ::sigaction(SIGCONT, &saved_continue_, nullptr);
        ::sigaction(SIGWINCH, &saved_resize_, nullptr);
        ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
        guard_installed_ = false;
    }

    TerminalSize size_{};                                // the terminal's size in cells
    TerminalFrame frame_{};                              // what the terminal shows
    const platform::Framebuffer* framebuffer_{nullptr};  // the machine's, once graphics showed
    std::uint64_t shown_generation_{0};                  // the framebuffer generation last presented
    bool graphics_{false};                               // the mode-12 screen is showing
    bool raw_wanted_{false};                             // break checking is off: the raw modes belong in force
    bool hung_up_{false};                                // the terminal has gone
    TerminalKeyDecoder decoder_{};
    std::optional<Clock::time_point> settle_deadline_;  // when pending bytes are decided
    int wake_read_fd_{-1};                              // the self-pipe's reading end
    bool guard_installed_{false};
    bool at_exit_registered_{false};
    std::array<struct sigaction, ending_signals.size()> saved_ending_{};
    struct sigaction saved_stop_ {};
    struct sigaction saved_continue_ {};
    struct sigaction saved_resize_ {};
    struct sigaction saved_pipe_ {};
};

}  // namespace

platform::Host* open_terminal_host() {
    static TerminalHost* opened = nullptr;
    if (opened != nullptr) return opened;

    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return nullptr;
    const int fd = above_standard_streams(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd < 0) return nullptr;
    termios found{};
    if (!is_terminal(fd) || ::tcgetattr(fd, &found) != 0) {
        ::close(fd);
        return nullptr;
    }
    static TerminalHost host(fd, found);
    opened = &host;
    return opened;
}

}  // namespace quelfar::host
