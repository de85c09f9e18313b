#include "host/posix/terminal_modes.hpp"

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
    bool modes_wanted{false};                 // main path: the run wants the raw modes
    bool screen_wanted{false};                // main path: the run wants its screen
    bool keys_wanted{false};                  // main path: the run wants the flags on its screen
};
Terminal terminal;

void write_all(int fd, std::string_view bytes) {
    while (fd >= 0 && !bytes.empty()) {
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

// The progressive keyboard protocol's flags: "disambiguate escape codes" pushed, and popped. The
// terminal keeps a stack of them for each screen, so they are pushed on the back-end's screen
// once it shows and popped before it is left.
constexpr std::string_view push_key_flags = "\x1b[>1u";
constexpr std::string_view pop_key_flags = "\x1b[<u";

void push_keys() {
    terminal.keys_pushed = 1;  // before the write: a pop of flags never pushed is harmless
    write_all(terminal.tty_fd, push_key_flags);
}

void pop_keys() {
    if (!terminal.keys_pushed) return;
    write_all(terminal.tty_fd, pop_key_flags);
    terminal.keys_pushed = 0;
}

void set_modes(const termios& modes) {
    if (terminal.tty_fd >= 0) ::tcsetattr(terminal.tty_fd, TCSANOW, &modes);  // no flush: type-ahead stays
}

// Puts the terminal back as it was found. Async-signal-safe and idempotent.
void restore_now() {
    const int saved_errno = errno;
    pop_keys();
    if (terminal.screen_shown) {
        write_all(terminal.tty_fd, terminal.screen.leave);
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
    if (terminal.stopped_modes) {
        terminal.modes_in_force = 1;
        set_modes(terminal.raw);
    }
    if (terminal.stopped_screen) {
        terminal.screen_shown = 1;
        write_all(terminal.tty_fd, terminal.screen.enter);
    }
    if (terminal.stopped_keys && terminal.screen_shown) push_keys();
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
        write_all(terminal.tty_fd, showing ? terminal.screen.hide_cursor : terminal.screen.enter);
        if (terminal.keys_wanted && !terminal.keys_pushed) push_keys();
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
            write_all(terminal.tty_fd, terminal.screen.enter);
        } else {
            std::string bytes(terminal.screen.enter);
            bytes += then;
            write_all(terminal.tty_fd, bytes);
        }
        if (terminal.keys_wanted && !terminal.keys_pushed) push_keys();
    } else if (terminal.screen_shown) {
        pop_keys();
        write_all(terminal.tty_fd, terminal.screen.leave);
        terminal.screen_shown = 0;
    }
}

void set_keyboard_protocol(bool on) {
    const SignalsHeld held;
    terminal.keys_wanted = on;
    if (!on) {
        pop_keys();
    } else if (terminal.screen_shown && !terminal.keys_pushed) {
        push_keys();
    }
}

void put_terminal_back() {
    const SignalsHeld held{SignalsHeld::Which::but_tty_stops};
    terminal.modes_wanted = false;
    terminal.screen_wanted = false;
    terminal.keys_wanted = false;
    restore_now();
}

void write_terminal(std::string_view bytes) {
    const SignalsHeld held;
    write_all(terminal.tty_fd, bytes);
}

}  // namespace quelfar::host
