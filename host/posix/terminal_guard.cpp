#include "host/posix/terminal_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "host/posix/ending_signals.hpp"
#include "host/posix/streams.hpp"

namespace quelfar::host {
namespace {

// The signals that the guard takes besides the ending ones.
constexpr int stop_signal = SIGTSTP;
constexpr int continue_signal = SIGCONT;
constexpr int resize_signal = SIGWINCH;

// Everything the handlers need, set up before the first change to the terminal. The handlers use
// only write(), read(), tcsetattr(), sigaction(), sigprocmask(), getpid() and raise() on it.
struct Guard {
    int tty_fd{-1};                           // the terminal, or -1
    termios found{};                          // the modes found at start, put back at the end
    termios raw{};                            // the modes of the run
    GuardedScreen screen{};                   // how the host's screen is entered and left
    int wake_read_fd{-1};                     // the self-pipe: read by the main path,
    int wake_write_fd{-1};                    //   written by the handlers
    volatile sig_atomic_t modes_in_force{0};  // the raw modes may be in force
    volatile sig_atomic_t screen_shown{0};    // the host's screen may be showing
    volatile sig_atomic_t resized{0};         // SIGWINCH arrived
    volatile sig_atomic_t continued{0};       // SIGCONT arrived, or a stop ended
    bool modes_wanted{false};                 // main path: the run wants the raw modes
    bool screen_wanted{false};                // main path: the run wants its screen
    bool installed{false};
    bool exit_hook_registered{false};
    sigset_t outside_signals{};                          // held by every handler and by the main path
    std::array<struct sigaction, NSIG> found_actions{};  // by signal number
    std::array<bool, NSIG> replaced{};                   // the guard's handler is in place
};
Guard guard;

bool is_crash_signal(int signal_number) {
    for (const EndingSignal& s : ending_signals) {
        if (s.number == signal_number) return s.cause == SignalCause::crash;
    }
    return false;
}

// Calls `each` with every signal whose default action ends the process: the table, then the
// real-time range.
template <typename Each>
void for_each_ending_signal(Each each) {
    for (const EndingSignal& s : ending_signals) each(s.number);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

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

void set_modes(const termios& modes) {
    if (guard.tty_fd >= 0) ::tcsetattr(guard.tty_fd, TCSANOW, &modes);  // no flush: type-ahead stays
}

void wake_main_path() {
    if (guard.wake_write_fd < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(guard.wake_write_fd, &byte, 1);
}

// Puts the terminal back as it was found. Async-signal-safe and idempotent.
void restore_now() {
    const int saved_errno = errno;
    if (guard.screen_shown) {
        write_all(guard.tty_fd, guard.screen.leave);
        guard.screen_shown = 0;
    }
    if (guard.modes_in_force) {
        set_modes(guard.found);
        guard.modes_in_force = 0;
    }
    errno = saved_errno;
}

void set_default_action(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
}

// Whether a SIGPIPE is the kernel's answer to a write of this process to a pipe without reader:
// the kernel names the writer itself as the sender. One sent by another process names that one.
bool raised_by_own_write(const siginfo_t* info) {
    if (info == nullptr) return false;
    const bool sent_by_a_process = info->si_code <= 0;  // SI_USER, SI_QUEUE, SI_TKILL, ...
    return !sent_by_a_process || info->si_pid == ::getpid();
}

void on_ending_signal(int signal_number, siginfo_t* info, void*) {
    if (signal_number == SIGPIPE && raised_by_own_write(info)) return;  // the write fails with EPIPE
    restore_now();
    set_default_action(signal_number);
    // Pending until the handler returns, then the default action ends the process; a fault that
    // is not from raise() comes back at once with the default action in place. raise() cannot
    // fail for a signal that has just been delivered.
    (void)::raise(signal_number);
}

void install_handler(int signal_number, void (*handler)(int));

void on_stop_signal(int) {
    const int saved_errno = errno;
    const bool had_modes = guard.modes_in_force != 0;
    const bool had_screen = guard.screen_shown != 0;
    restore_now();

    // Stop as the default action would, here and now.
    set_default_action(stop_signal);
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, stop_signal);
    ::sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
    (void)::raise(stop_signal);  // returns once continued (at once where the stop is not allowed)
    ::sigprocmask(SIG_BLOCK, &stop_set, nullptr);
    install_handler(stop_signal, &on_stop_signal);

    // Take the terminal again before the main path writes another byte; it redraws in full.
    if (had_modes) {
        guard.modes_in_force = 1;
        set_modes(guard.raw);
    }
    if (had_screen) {
        guard.screen_shown = 1;
        write_all(guard.tty_fd, guard.screen.enter);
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

// Puts `action` in place for `signal_number`, keeping the action found the first time. One call,
// the found action read back as the new one goes in.
void install_action(int signal_number, struct sigaction action) {
    action.sa_mask = guard.outside_signals;
    action.sa_flags |= SA_RESTART;
    const auto i = static_cast<std::size_t>(signal_number);
    if (guard.replaced[i]) {
        ::sigaction(signal_number, &action, nullptr);
        return;
    }
    ::sigaction(signal_number, &action, &guard.found_actions[i]);
    guard.replaced[i] = true;
}

void install_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    install_action(signal_number, action);
}

void restore_at_exit() {
    const OutsideSignalsHeld held;
    restore_now();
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

OutsideSignalsHeld::OutsideSignalsHeld() { ::sigprocmask(SIG_BLOCK, &guard.outside_signals, &previous_); }
OutsideSignalsHeld::~OutsideSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void install_terminal_guard(int tty_fd, const termios& found, GuardedScreen screen) {
    if (guard.installed) return;
    guard.tty_fd = tty_fd;
    guard.found = found;
    guard.raw = raw_modes(found);
    guard.screen = screen;

    sigemptyset(&guard.outside_signals);
    for_each_ending_signal([](int s) {
        if (!is_crash_signal(s)) sigaddset(&guard.outside_signals, s);
    });
    for (const int s : {stop_signal, continue_signal, resize_signal}) sigaddset(&guard.outside_signals, s);

    if (guard.wake_read_fd < 0) {
        std::array<int, 2> pipe_fds{-1, -1};
        if (::pipe2(pipe_fds.data(), O_NONBLOCK | O_CLOEXEC) == 0) {
            guard.wake_read_fd = above_standard_streams(pipe_fds[0]);
            guard.wake_write_fd = above_standard_streams(pipe_fds[1]);
        }
    }

    {
        // Held while the handlers go in: one that arrives meanwhile for a signal that turns out
        // to be ignored is discarded when SIG_IGN goes back.
        const OutsideSignalsHeld held;
        for_each_ending_signal([](int s) {
            struct sigaction action {};
            action.sa_sigaction = &on_ending_signal;
            action.sa_flags = SA_SIGINFO;
            install_action(s, action);
            // A signal from outside that the process was started ignoring (nohup, a background
            // job) stays ignored: whoever started it asked for that.
            const auto i = static_cast<std::size_t>(s);
            if (!is_crash_signal(s) && guard.found_actions[i].sa_handler == SIG_IGN) {
                ::sigaction(s, &guard.found_actions[i], nullptr);
                guard.replaced[i] = false;
            }
        });
        install_handler(stop_signal, &on_stop_signal);
        install_handler(continue_signal, &on_continue_signal);
        install_handler(resize_signal, &on_resize_signal);
    }

    if (!guard.exit_hook_registered) {
        // Cannot fail: every program may register 32 functions, and this is its one.
        (void)std::atexit(&restore_at_exit);
        guard.exit_hook_registered = true;
    }
    guard.installed = true;
}

void remove_terminal_guard() {
    if (!guard.installed) return;
    const OutsideSignalsHeld held;
    for (std::size_t s = 0; s < guard.replaced.size(); ++s) {
        if (!guard.replaced[s]) continue;
        ::sigaction(static_cast<int>(s), &guard.found_actions[s], nullptr);
        guard.replaced[s] = false;
    }
    guard.installed = false;
}

void set_raw_modes(bool on) {
    const OutsideSignalsHeld held;
    guard.modes_wanted = on;
    if (on) {
        guard.modes_in_force = 1;  // before the change: restoring unchanged modes is harmless
        set_modes(guard.raw);
    } else if (guard.modes_in_force) {
        set_modes(guard.found);
        guard.modes_in_force = 0;
    }
}

void set_guarded_screen(bool on) {
    const OutsideSignalsHeld held;
    guard.screen_wanted = on;
    if (on) {
        guard.screen_shown = 1;
        write_all(guard.tty_fd, guard.screen.enter);
    } else if (guard.screen_shown) {
        write_all(guard.tty_fd, guard.screen.leave);
        guard.screen_shown = 0;
    }
}

void put_terminal_back() {
    const OutsideSignalsHeld held;
    guard.modes_wanted = false;
    guard.screen_wanted = false;
    restore_now();
}

void write_terminal(std::string_view bytes) { write_all(guard.tty_fd, bytes); }

int terminal_wake_fd() { return guard.wake_read_fd; }

TerminalEvents take_terminal_events() {
    if (guard.wake_read_fd >= 0) {
        std::array<char, 64> drained{};
        while (::read(guard.wake_read_fd, drained.data(), drained.size()) > 0) {
        }
    }
    TerminalEvents events;
    if (guard.resized) {
        guard.resized = 0;
        events.resized = true;
    }
    if (guard.continued) {
        guard.continued = 0;
        events.continued = true;
        // Whoever had the terminal meanwhile may have changed its modes and its screen.
        const OutsideSignalsHeld held;
        if (guard.modes_wanted) {
            guard.modes_in_force = 1;
            set_modes(guard.raw);
        }
        if (guard.screen_wanted) {
            // Entered again only where it was left; where it still shows, a second switch would
            // save the hidden cursor as the normal screen's.
            const bool showing = guard.screen_shown != 0;
            guard.screen_shown = 1;
            write_all(guard.tty_fd, showing ? guard.screen.hide_cursor : guard.screen.enter);
        }
    }
    return events;
}

}  // namespace quelfar::host
