#include "host/posix/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "host/posix/ending_signals.hpp"
#include "host/posix/streams.hpp"

namespace quelfar::host {
namespace {

// The stops that the owner takes besides the ending signals; each stops the process by default.
constexpr std::array<int, 3> stop_signals{SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int continue_signal = SIGCONT;
constexpr int resize_signal = SIGWINCH;

// The alternate stack of the crash handler: enough for the handler and what it calls, well above
// the smallest the system allows.
constexpr std::size_t crash_stack_bytes = 64 * 1024;

// Everything the handler needs, set up at installation. The handler uses only write(), read(),
// sigaction(), sigprocmask(), getpid(), raise() and the restorer's own async-signal-safe calls.
struct Owner {
    OutsideEnding ending{OutsideEnding::in_handler};
    std::array<SignalRestorer, 2> restorers{};   // by RestorerSlot
    int wake_read_fd{-1};                        // the self-pipe: read by the main path,
    int wake_write_fd{-1};                       //   written by the handler
    volatile sig_atomic_t resized{0};            // SIGWINCH arrived
    volatile sig_atomic_t continued{0};          // SIGCONT arrived, or a stop ended
    volatile sig_atomic_t noted_ending{0};       // on_main_path: the ending signal noted, or 0
    volatile sig_atomic_t vt_release_signal{0};  // take_vt_switch_signals(): the release request's, or 0
    volatile sig_atomic_t vt_acquire_signal{0};  //   and the acquire request's
    volatile sig_atomic_t vt_released{0};        // a release request arrived
    volatile sig_atomic_t vt_acquired{0};        // an acquire request arrived
    bool installed{false};
    bool retired{false};  // retire_signal_owner(): each handler puts the found action back
    bool exit_hook_registered{false};
    bool crash_stack_set{false};
    sigset_t outside{};                                  // every signal that arrives from outside
    sigset_t outside_but_tty_stops{};                    //   but SIGTTIN and SIGTTOU
    sigset_t outside_ending{};                           // the ending signals among them
    std::array<struct sigaction, NSIG> found_actions{};  // by signal number
    std::array<bool, NSIG> replaced{};                   // the owner's handler is in place
};
Owner owner;

bool is_crash_signal(int signal_number) {
    const auto* s = std::find_if(std::begin(ending_signals), std::end(ending_signals),
                                 [&](const EndingSignal& e) { return e.number == signal_number; });
    return s != std::end(ending_signals) && s->cause == SignalCause::crash;
}

bool is_stop_signal(int signal_number) {
    return std::find(stop_signals.begin(), stop_signals.end(), signal_number) != stop_signals.end();
}

// Calls `each` with every signal whose default action ends the process: the table, then the
// real-time range.
template <typename Each>
void for_each_ending_signal(Each each) {
    for (const EndingSignal& s : ending_signals) each(s.number);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

void call(void (*f)()) {
    if (f != nullptr) f();
}

// Calls `which` of every restorer, the display's first.
void call_restorers(void (*SignalRestorer::*which)()) {
    call(owner.restorers[static_cast<std::size_t>(RestorerSlot::display)].*which);
    call(owner.restorers[static_cast<std::size_t>(RestorerSlot::terminal)].*which);
}

void wake_main_path() {
    if (owner.wake_write_fd < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(owner.wake_write_fd, &byte, 1);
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

// Puts the display back, then lets the default action of `signal_number` end the process.
void put_back_and_raise(int signal_number) {
    call_restorers(&SignalRestorer::put_back);
    set_default_action(signal_number);
    // Pending until the handler returns, then the default action ends the process; a fault that
    // is not from raise() comes back at once with the default action in place. raise() cannot
    // fail for a signal that has just been delivered.
    (void)::raise(signal_number);
}

void install_action(int signal_number, struct sigaction action);

void on_stop(int signal_number) {
    call_restorers(&SignalRestorer::leave_for_stop);
    // Stop as the default action would, here and now.
    set_default_action(signal_number);
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
    (void)::raise(signal_number);  // returns once continued (at once where the stop is not allowed)
    ::sigprocmask(SIG_BLOCK, &stop_set, nullptr);
    install_action(signal_number, {});
    // Take the display again before the main path writes another byte; it redraws in full.
    call_restorers(&SignalRestorer::take_after_stop);
    owner.continued = 1;
}

// Retired: the action found at installation takes `signal_number`, as if it had been in place.
// It is put back and the signal raised again, pending until the handler returns (a fault comes
// back at once). Found actions are the default or another handler; one found ignored was never
// replaced.
void take_by_found_action(int signal_number) {
    const auto i = static_cast<std::size_t>(signal_number);
    ::sigaction(signal_number, &owner.found_actions[i], nullptr);
    owner.replaced[i] = false;
    (void)::raise(signal_number);
}

void on_signal(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (owner.retired) {
        take_by_found_action(signal_number);
    } else if (signal_number != 0 && signal_number == owner.vt_release_signal) {
        owner.vt_released = 1;
    } else if (signal_number != 0 && signal_number == owner.vt_acquire_signal) {
        owner.vt_acquired = 1;
    } else if (signal_number == resize_signal) {
        owner.resized = 1;
    } else if (signal_number == continue_signal) {
        owner.continued = 1;
    } else if (is_stop_signal(signal_number)) {
        on_stop(signal_number);
    } else if (signal_number == SIGPIPE && raised_by_own_write(info)) {
        // the write fails with EPIPE, and its caller goes on
    } else if (is_crash_signal(signal_number) || owner.ending == OutsideEnding::in_handler || owner.noted_ending != 0) {
        // A crash, an end taken here, or a second signal before the main path acted on the first.
        put_back_and_raise(signal_number);
    } else {
        owner.noted_ending = signal_number;
    }
    wake_main_path();
    errno = saved_errno;
}

// Puts the owner's handler in place for `signal_number`, keeping the action found the first time.
// One call, the found action read back as the new one goes in.
void install_action(int signal_number, struct sigaction action) {
    action.sa_sigaction = &on_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    // A crash runs on the alternate stack: the fault may be that the stack is exhausted.
    if (is_crash_signal(signal_number)) action.sa_flags |= SA_ONSTACK;
    action.sa_mask = owner.outside;
    const auto i = static_cast<std::size_t>(signal_number);
    if (owner.replaced[i]) {
        ::sigaction(signal_number, &action, nullptr);
        return;
    }
    ::sigaction(signal_number, &action, &owner.found_actions[i]);
    owner.replaced[i] = true;
    // A signal from outside that the process was started ignoring stays ignored: whoever started
    // it asked for that. (A crash cannot be ignored away: its fault would come back for ever.)
    if (!is_crash_signal(signal_number) && owner.found_actions[i].sa_handler == SIG_IGN) {
        ::sigaction(signal_number, &owner.found_actions[i], nullptr);
        owner.replaced[i] = false;
    }
}

// The alternate stack for the crash handler, for the life of the process: in the program's zeroed
// data, so that it costs no call at start and no memory until a crash runs on it. 64 KiB is many
// times what the system needs to deliver a signal (a few KiB, with the largest vector registers).
alignas(16) std::array<char, crash_stack_bytes> crash_stack{};

void set_crash_stack() {
    if (owner.crash_stack_set) return;
    stack_t stack{};
    stack.ss_sp = crash_stack.data();
    stack.ss_size = crash_stack.size();
    // Without it a crash still puts back, while stack remains.
    owner.crash_stack_set = ::sigaltstack(&stack, nullptr) == 0;
}

void put_back_at_exit() {
    const SignalsHeld held;
    call_restorers(&SignalRestorer::put_back);
}

}  // namespace

SignalsHeld::SignalsHeld(Which which) {
    ::sigprocmask(SIG_BLOCK, which == Which::all ? &owner.outside : &owner.outside_but_tty_stops, &previous_);
}
SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void register_restorer(const SignalRestorer& restorer, RestorerSlot slot) {
    const SignalsHeld held;
    owner.restorers[static_cast<std::size_t>(slot)] = restorer;
}

void take_vt_switch_signals(int release, int acquire) {
    const SignalsHeld held;
    owner.vt_release_signal = release;
    owner.vt_acquire_signal = acquire;
    owner.vt_released = 0;
    owner.vt_acquired = 0;
}

void install_signal_owner(OutsideEnding ending) {
    if (owner.installed) return;
    owner.retired = false;
    owner.ending = ending;
    owner.noted_ending = 0;

    sigemptyset(&owner.outside);
    for_each_ending_signal([](int s) {
        if (!is_crash_signal(s)) sigaddset(&owner.outside, s);
    });
    owner.outside_ending = owner.outside;
    for (const int s : {continue_signal, resize_signal}) sigaddset(&owner.outside, s);
    owner.outside_but_tty_stops = owner.outside;
    sigaddset(&owner.outside_but_tty_stops, SIGTSTP);
    for (const int s : stop_signals) sigaddset(&owner.outside, s);

    if (owner.wake_read_fd < 0) {
        std::array<int, 2> pipe_fds{-1, -1};
        if (::pipe2(pipe_fds.data(), O_NONBLOCK | O_CLOEXEC) == 0) {
            owner.wake_read_fd = above_standard_streams(pipe_fds[0]);
            owner.wake_write_fd = above_standard_streams(pipe_fds[1]);
        }
    }
    set_crash_stack();

    {
        // Held while the handlers go in: one that arrives meanwhile for a signal that turns out
        // to be ignored is discarded when SIG_IGN goes back.
        const SignalsHeld held;
        for_each_ending_signal([](int s) { install_action(s, {}); });
        for (const int s : stop_signals) install_action(s, {});
        install_action(continue_signal, {});
        install_action(resize_signal, {});
    }

    if (!owner.exit_hook_registered) {
        // Cannot fail: every program may register 32 functions, and this is its one.
        (void)std::atexit(&put_back_at_exit);
        owner.exit_hook_registered = true;
    }
    owner.installed = true;
}

void remove_signal_owner() {
    if (!owner.installed && !owner.retired) return;
    const SignalsHeld held;
    owner.retired = false;
    for (std::size_t s = 0; s < owner.replaced.size(); ++s) {
        if (!owner.replaced[s]) continue;
        ::sigaction(static_cast<int>(s), &owner.found_actions[s], nullptr);
        owner.replaced[s] = false;
    }
    owner.installed = false;
}

void retire_signal_owner() {
    if (!owner.installed) return;
    const SignalsHeld held;
    owner.restorers = {};
    owner.vt_release_signal = 0;
    owner.vt_acquire_signal = 0;
    owner.retired = true;
    owner.installed = false;
}

int signal_wake_fd() { return owner.wake_read_fd; }

SignalEvents take_signal_events() {
    if (owner.wake_read_fd >= 0) {
        std::array<char, 64> drained{};
        while (::read(owner.wake_read_fd, drained.data(), drained.size()) > 0) {
        }
    }
    SignalEvents events;
    if (owner.resized) {
        owner.resized = 0;
        events.resized = true;
    }
    if (owner.continued) {
        owner.continued = 0;
        events.continued = true;
        call_restorers(&SignalRestorer::after_continue);
    }
    if (owner.vt_released) {
        owner.vt_released = 0;
        events.vt_release = true;
    }
    if (owner.vt_acquired) {
        owner.vt_acquired = 0;
        events.vt_acquire = true;
    }
    events.ending = owner.noted_ending;
    return events;
}

bool ending_noted() { return owner.noted_ending != 0; }

bool wait_writable_unless_ending(int fd, int timeout_ms) {
    // The mask in force (the signals from outside held) with the ending ones let in for the
    // wait alone: one that comes between the check and the wait is taken in the wait, never
    // missed.
    sigset_t during{};
    ::sigprocmask(SIG_BLOCK, nullptr, &during);
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&owner.outside_ending, s) == 1) sigdelset(&during, s);
    }
    for (;;) {
        if (ending_noted()) return false;
        pollfd watched{fd, POLLOUT, 0};
        timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
        const int ready = ::ppoll(&watched, 1, timeout_ms < 0 ? nullptr : &limit, &during);
        if (ready < 0 && errno == EINTR) {
            // A signal came: an end noted cuts the wait short; any other wait goes on. (Within a
            // time limit, each round waits it anew: the limits of the callers are short.)
            continue;
        }
        return ready > 0 && (watched.revents & POLLOUT) != 0 && !ending_noted();
    }
}

void end_by_signal(int signal_number) {
    {
        const SignalsHeld held;
        call_restorers(&SignalRestorer::put_back);
    }
    remove_signal_owner();
    set_default_action(signal_number);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal_number);
    ::_exit(128 + signal_number);  // not reached: the default action of each ending signal ends the process
}

}  // namespace quelfar::host
