// The signals of the process: one owner for every POSIX back-end (the terminal, the streams, the
// window).
//
// The owner takes every signal whose default action ends the process (the table of
// ending_signals.hpp and the real-time range), except those the process was started ignoring:
// whoever started it asked for that (nohup, a background job). It also takes the stops (SIGTSTP,
// SIGTTIN, SIGTTOU, again unless started ignored), SIGCONT and SIGWINCH. One handler serves them
// all; each signal it takes makes the wake descriptor readable (one pipe, above the standard
// streams), so that a back-end asleep in poll() acts on it at once.
//
// What a back-end puts back is registered with the owner (SignalRestorer). The owner calls it
// from the handlers, from the exit hook and before it ends the process by a signal noted for the
// main path; then the signal's default action ends the process, so its parent sees it ended by
// that signal (128 + n in a shell).
//
// A signal from outside ends the process in its handler (OutsideEnding::in_handler), or, for a
// back-end whose putting back is not async-signal-safe (closing a window), it is noted and the
// main path woken (OutsideEnding::on_main_path); the main path puts back what it has and calls
// end_by_signal(). A second signal before it does ends the process at once. A crash (SIGSEGV,
// SIGBUS, ...) is always taken in the handler, on an alternate signal stack allocated once, so that
// an exhausted stack still puts the display back.
//
// SIGPIPE is an end only when another process sends it. The kernel raises it for a write to a
// pipe without reader, naming the writing process itself as the sender; then the write fails
// with EPIPE and the run goes on.
//
// A stop from outside puts the display back, stops the process as the default action would, and
// takes the display again when it continues. SIGCONT and SIGWINCH are noted for the main path.
//
// A back-end on a Linux VT that switches VTs itself (VT_PROCESS) names two real-time signals for
// the kernel's release and acquire requests (take_vt_switch_signals): those two end nothing; they
// are noted and the main path woken, which answers the kernel.
//
// There is one owner per process: the handler reaches it through static storage.
#pragma once

#include <signal.h>

#include <cstdint>

namespace quelfar::host {

// What a back-end has put on the display, for the owner to put back. Every function may be
// null. All but after_continue run in a signal handler and use only async-signal-safe calls.
struct SignalRestorer {
    void (*put_back)() = nullptr;         // the end: puts the display back as it was found
    void (*leave_for_stop)() = nullptr;   // before a stop: puts it back, remembering what was in force
    void (*take_after_stop)() = nullptr;  // after the stop: puts in force again what leave_for_stop left
    void (*after_continue)() = nullptr;   // main path, once a continue is taken: the run's state again
                                          // (whoever had the display meanwhile may have changed it)
};

// Which of the two restorers a registration fills. The owner calls both, the display's first: a
// back-end that shows a display of its own on a terminal whose modes it also changes (the Linux
// console's KMS screen) has the terminal's modes put back by host/posix/terminal_modes and its
// display by itself.
enum class RestorerSlot : std::uint8_t {
    terminal,  // the terminal's modes and screen (terminal_modes.hpp), or a back-end's one restorer
    display,   // a display beside the terminal's modes
};

// Where an ending signal from outside is taken.
enum class OutsideEnding : std::uint8_t {
    in_handler,    // the restorer puts the display back in the handler, then the default action
    on_main_path,  // noted and the main path woken; it puts back and calls end_by_signal()
};

// What the signals noted since the last take_signal_events().
struct SignalEvents {
    bool resized{false};     // SIGWINCH: the terminal has a new size
    bool continued{false};   // the process continued after a stop: what it showed must be drawn again
    int ending{0};           // on_main_path: the ending signal to end by, or 0
    bool vt_release{false};  // the kernel asks the VT's display to be released (take_vt_switch_signals)
    bool vt_acquire{false};  // the kernel gives the VT's display back
};

// Installs the handlers, the wake pipe, the alternate signal stack and the exit hook. A second
// call while installed does nothing.
void install_signal_owner(OutsideEnding ending);
// Puts back the signal actions found at installation. The alternate stack and the pipe stay.
void remove_signal_owner();
// For the way out of the process, where putting back every action would be work thrown away:
// the owner puts nothing back any more, and its handlers, left in place, give a signal that
// comes the action found at installation, put back then for that signal alone. So the process
// ends, stops or goes on as it would with the found actions in place. install_signal_owner()
// takes over again.
void retire_signal_owner();
// Registers what the owner puts back (one back-end's; a second registration of a slot replaces
// the first).
void register_restorer(const SignalRestorer& restorer, RestorerSlot slot = RestorerSlot::terminal);

// Signals `release` and `acquire` (two distinct real-time signals, SIGRTMIN and up) become the VT's
// switch requests: noted for the main path (SignalEvents::vt_release, vt_acquire) and the main
// path woken, no longer ends. 0 and 0 make them ending signals again. For the installed owner.
void take_vt_switch_signals(int release, int acquire);

// Readable when a signal has been taken since the last take_signal_events(); -1 before the owner
// is installed.
int signal_wake_fd();
// Empties the wake pipe and hands over what was noted; on a continue, calls the restorer's
// after_continue first.
SignalEvents take_signal_events();

// Main path: puts back what the restorer has, removes the handlers and ends the process by
// `signal_number`'s default action.
[[noreturn]] void end_by_signal(int signal_number);

// on_main_path: whether an ending signal has been noted for the main path and not acted on.
bool ending_noted();

// Main path, with the signals from outside held (SignalsHeld): waits until `fd` can be written,
// for at most `timeout_ms` (-1: no limit), while only the ending signals from outside may come
// in, so that an end noted meanwhile cuts the wait short. False when the wait timed out or
// failed, or an ending signal has been noted.
bool wait_writable_unless_ending(int fd, int timeout_ms);

// Holds the signals that arrive from outside at any moment for its lifetime, so that the handler
// never writes to the display between two bytes of the main path's (a frame, a change of modes).
class SignalsHeld {
public:
    // Which signals from outside are held.
    enum class Which : std::uint8_t {
        all,            // every one: around a frame's write
        but_tty_stops,  // not SIGTTIN and SIGTTOU, which the kernel raises in a background job
                        // that changes the terminal's modes: so that the job still stops there
    };
    explicit SignalsHeld(Which which = Which::all);
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace quelfar::host
