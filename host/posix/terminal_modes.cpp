#include "host/posix/terminal_modes.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/posix/signals.hpp"

namespace quelfar::host {
namespace {

// Everything the signal owner's handler reaches through the restorer. It uses only write() and
// tcsetattr() on it.
struct Terminal {
    int tty_fd{-1};                           // the terminal, or -1
    termios found{};                          // the modes found at start, put back at the end
    termios raw{};                            // the modes of the run
    TerminalScreen screen{};                  // how the back-end's screen is entered and left
    volatile sig_atomic_t modes_in_force{0};  // the raw modes may be in force
    volatile sig_atomic_t screen_shown{0};    // the back-end's screen may be showing
    volatile sig_atomic_t stopped_modes{0};   // a stop left the raw modes
    volatile sig_atomic_t stopped_screen{0};  // a stop left the screen
    volatile sig_atomic_t keys_pushed{0};     // the keyboard protocol's flags may be pushed
    volatile sig_atomic_t stopped_keys{0};    // a stop popped them
    volatile sig_atomic_t string_open{0};     // the bytes written end inside an escape string
    volatile sig_atomic_t after_escape{0};    // the last byte written was ESC
    volatile sig_atomic_t cursor_hidden{0};   // the terminal had its cursor hidden when found
    bool modes_wanted{false};                 // main path: the run wants the raw modes
    bool screen_wanted{false};                // main path: the run wants its screen
    bool keys_wanted{false};                  // main path: the run wants the flags on its screen
};
Terminal terminal;

// How long the putting back may wait for a terminal that does not read: the leave sequence and
// the flags are written within it or not at all, so that no way out waits for ever.
constexpr int put_back_bound_ms = 250;

// A point in time of the steady clock, read with an async-signal-safe call.
struct Instant {
    timespec at{};
    static Instant now() {
        Instant i;
        ::clock_gettime(CLOCK_MONOTONIC, &i.at);
        return i;
    }
    Instant after_ms(long ms) const {
        Instant i = *this;
        i.at.tv_sec += ms / 1000;
        i.at.tv_nsec += (ms % 1000) * 1000000L;
        if (i.at.tv_nsec >= 1000000000L) {
            i.at.tv_nsec -= 1000000000L;
            ++i.at.tv_sec;
        }
        return i;
    }
    // Milliseconds from `earlier` to this, rounded up; 0 or less when it has passed.
    long ms_from(const Instant& earlier) const {
        const long ns = (at.tv_sec - earlier.at.tv_sec) * 1000000000L + (at.tv_nsec - earlier.at.tv_nsec);
        return ns <= 0 ? 0 : (ns + 999999L) / 1000000L;
    }
};

// Follows the bytes that reached the terminal: whether they end inside an escape string (an APC
// such as a kitty image, or a DCS such as a sixel one), which a write cut short leaves open.
void follow_strings(std::string_view written) {
    for (const char c : written) {
        if (terminal.after_escape) {
            if (c == '_' || c == 'P') terminal.string_open = 1;
            if (c == '\\') terminal.string_open = 0;
        }
        terminal.after_escape = c == '\x1b' ? 1 : 0;
    }
}

// Writes `bytes` to `fd`. `deadline` null: a frame of the main path, which waits as long as the
// terminal takes to read it, and is cut short by an ending signal noted meanwhile (or not begun
// once one is). Otherwise the putting back (in a handler or on the main path): it waits for the
// terminal until `deadline`, then gives up. Async-signal-safe with a deadline. False when not all
// of it was written.
bool write_all(int fd, std::string_view bytes, const Instant* deadline) {
    if (deadline == nullptr && ending_noted()) return bytes.empty();
    while (fd >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            follow_strings(bytes.substr(0, static_cast<std::size_t>(n)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The terminal does not read (its descriptor does not block): wait until it does.
            if (deadline == nullptr) {
                if (!wait_writable_unless_ending(fd, -1)) return false;
                continue;
            }
            const long left = deadline->ms_from(Instant::now());
            if (left <= 0) return false;
            pollfd watched{fd, POLLOUT, 0};
            if (::poll(&watched, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
        } else {
            return false;  // the terminal is gone: nothing more can be shown
        }
    }
    return bytes.empty();
}

// The progressive keyboard protocol's flags: "disambiguate escape codes" pushed, and popped. The
// terminal keeps a stack of them for each screen, so they are pushed on the back-end's screen
// once it shows and popped before it is left.
constexpr std::string_view push_key_flags = "\x1b[>1u";
constexpr std::string_view pop_key_flags = "\x1b[<u";

// A frame cut short inside an escape string (a kitty image) would take what follows as part of
// it: the string is ended first.
void end_open_string(const Instant& deadline) {
    if (terminal.string_open) write_all(terminal.tty_fd, "\x1b\\", &deadline);
}

void push_keys(const Instant* deadline) {
    terminal.keys_pushed = 1;  // before the write: a pop of flags never pushed is harmless
    write_all(terminal.tty_fd, push_key_flags, deadline);
}

void pop_keys(const Instant* deadline) {
    if (!terminal.keys_pushed) return;
    write_all(terminal.tty_fd, pop_key_flags, deadline);
    terminal.keys_pushed = 0;
}

// How the screen is left: with the cursor shown, or as the terminal had it where that was hidden.
std::string_view leave_sequence() {
    const TerminalScreen& screen = terminal.screen;
    return terminal.cursor_hidden && !screen.leave_cursor_hidden.empty() ? screen.leave_cursor_hidden : screen.leave;
}

void set_modes(const termios& modes) {
    if (terminal.tty_fd >= 0) ::tcsetattr(terminal.tty_fd, TCSANOW, &modes);  // no flush: type-ahead stays
}

// Puts the terminal back as it was found. Async-signal-safe and idempotent.
void restore_now() {
    const int saved_errno = errno;
    const Instant deadline = Instant::now().after_ms(put_back_bound_ms);
    end_open_string(deadline);
    pop_keys(&deadline);
    if (terminal.screen_shown) {
        write_all(terminal.tty_fd, leave_sequence(), &deadline);
        terminal.screen_shown = 0;
    }
    if (terminal.modes_in_force) {
        set_modes(terminal.found);
        terminal.modes_in_force = 0;
    }
    errno = saved_errno;
}

void leave_for_stop() {
    terminal.stopped_modes = terminal.modes_in_force;
    terminal.stopped_screen = terminal.screen_shown;
    terminal.stopped_keys = terminal.keys_pushed;
    restore_now();
}

// Takes the terminal again before the main path writes another byte; it redraws in full.
void take_after_stop() {
    const int saved_errno = errno;
    const Instant deadline = Instant::now().after_ms(put_back_bound_ms);
    if (terminal.stopped_modes) {
        terminal.modes_in_force = 1;
        set_modes(terminal.raw);
    }
    if (terminal.stopped_screen) {
        terminal.screen_shown = 1;
        write_all(terminal.tty_fd, terminal.screen.enter, &deadline);
    }
    if (terminal.stopped_keys && terminal.screen_shown) push_keys(&deadline);
    terminal.stopped_modes = 0;
    terminal.stopped_screen = 0;
    terminal.stopped_keys = 0;
    errno = saved_errno;
}

// Whoever had the terminal meanwhile may have changed its modes and its screen.
void after_continue() {
    const SignalsHeld held{SignalsHeld::Which::but_tty_stops};
    if (terminal.modes_wanted) {
        terminal.modes_in_force = 1;
        set_modes(terminal.raw);
    }
    if (terminal.screen_wanted) {
        // Entered again only where it was left; where it still shows, a second switch would
        // save the hidden cursor as the normal screen's.
        const bool showing = terminal.screen_shown != 0;
        terminal.screen_shown = 1;
        write_all(terminal.tty_fd, showing ? terminal.screen.hide_cursor : terminal.screen.enter, nullptr);
        if (terminal.keys_wanted && !terminal.keys_pushed) push_keys(nullptr);
    }
}

}  // namespace

termios raw_modes(const termios& found) {
    termios raw = found;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return raw;
}

void guard_terminal(int tty_fd, const termios& found, TerminalScreen screen) {
    {
        const SignalsHeld held;
        terminal.tty_fd = tty_fd;
        terminal.found = found;
        terminal.raw = raw_modes(found);
        terminal.screen = screen;
    }
    register_restorer(SignalRestorer{&restore_now, &leave_for_stop, &take_after_stop, &after_continue});
}

void set_raw_modes(bool on) {
    // Not held: SIGTTOU, which the kernel raises in a background job that changes the modes, so
    // that the job stops there until it is in the foreground.
    const SignalsHeld held{SignalsHeld::Which::but_tty_stops};
    terminal.modes_wanted = on;
    if (on) {
        terminal.modes_in_force = 1;  // before the change: restoring unchanged modes is harmless
        set_modes(terminal.raw);
    } else if (terminal.modes_in_force) {
        set_modes(terminal.found);
        terminal.modes_in_force = 0;
    }
}

void set_terminal_screen(bool on, std::string_view then) {
    const SignalsHeld held;
    terminal.screen_wanted = on;
    if (on) {
        terminal.screen_shown = 1;
        if (then.empty()) {
            write_all(terminal.tty_fd, terminal.screen.enter, nullptr);
        } else {
            std::string bytes(terminal.screen.enter);
            bytes += then;
            write_all(terminal.tty_fd, bytes, nullptr);
        }
        if (terminal.keys_wanted && !terminal.keys_pushed) push_keys(nullptr);
    } else if (terminal.screen_shown) {
        const Instant deadline = Instant::now().after_ms(put_back_bound_ms);
        end_open_string(deadline);
        pop_keys(&deadline);
        write_all(terminal.tty_fd, leave_sequence(), &deadline);
        terminal.screen_shown = 0;
    }
}

void set_keyboard_protocol(bool on) {
    const SignalsHeld held;
    terminal.keys_wanted = on;
    if (!on) {
        pop_keys(nullptr);
    } else if (terminal.screen_shown && !terminal.keys_pushed) {
        push_keys(nullptr);
    }
}

void put_terminal_back() {
    const SignalsHeld held{SignalsHeld::Which::but_tty_stops};
    terminal.modes_wanted = false;
    terminal.screen_wanted = false;
    terminal.keys_wanted = false;
    restore_now();
}

void keep_cursor_hidden_at_leave(bool hidden) {
    const SignalsHeld held;
    terminal.cursor_hidden = hidden ? 1 : 0;
}

bool write_terminal(std::string_view bytes) {
    const SignalsHeld held;
    return write_all(terminal.tty_fd, bytes, nullptr);
}

bool write_terminal_on_way_out(std::string_view bytes) {
    const SignalsHeld held;
    const Instant deadline = Instant::now().after_ms(put_back_bound_ms);
    end_open_string(deadline);
    return write_all(terminal.tty_fd, bytes, &deadline);
}

}  // namespace quelfar::host
