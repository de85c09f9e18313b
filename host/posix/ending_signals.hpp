// The signals whose default action ends the process, in one table for the process's signal owner
// (signals.hpp), which every POSIX back-end uses to put its display back before the process goes.
//
// The owner catches each of these (except those the process was started ignoring), has the
// display put back, restores the default action and raises the signal again, so the parent sees
// the process ended by that signal. SIGKILL cannot be caught and is not listed. The real-time
// signals (SIGRTMIN to SIGRTMAX) also end the process by default; their numbers are known only at
// run time, so the owner covers that range beside this table.
#pragma once

#include <csignal>
#include <cstdint>

namespace quelfar::host {

// Why a signal arrives, which decides how a host takes it.
enum class SignalCause : std::uint8_t {
    from_outside,  // sent by another process, a timer, the kernel on a limit, or the terminal
    crash,         // raised by a fault of the program itself; its default action dumps core
};

struct EndingSignal {
    int number;
    const char* name;  // as kill -l spells it
    SignalCause cause;
};

// clang-format off
//                                        number      name        cause
inline constexpr EndingSignal ending_signals[] = {
    {SIGHUP,    "HUP",    SignalCause::from_outside},  // the terminal hung up
    {SIGINT,    "INT",    SignalCause::from_outside},
    {SIGQUIT,   "QUIT",   SignalCause::from_outside},
    {SIGTERM,   "TERM",   SignalCause::from_outside},
    {SIGUSR1,   "USR1",   SignalCause::from_outside},
    {SIGUSR2,   "USR2",   SignalCause::from_outside},
    {SIGALRM,   "ALRM",   SignalCause::from_outside},
    {SIGPIPE,   "PIPE",   SignalCause::from_outside},  // from outside only: a write to a closed
                                                       // pipe is the write's error, not an end
    {SIGVTALRM, "VTALRM", SignalCause::from_outside},
    {SIGPROF,   "PROF",   SignalCause::from_outside},
    {SIGXCPU,   "XCPU",   SignalCause::from_outside},  // the CPU time limit
    {SIGXFSZ,   "XFSZ",   SignalCause::from_outside},  // the file size limit
    {SIGIO,     "IO",     SignalCause::from_outside},
    {SIGPWR,    "PWR",    SignalCause::from_outside},
    {SIGSTKFLT, "STKFLT", SignalCause::from_outside},
    {SIGSEGV,   "SEGV",   SignalCause::crash},
    {SIGBUS,    "BUS",    SignalCause::crash},
    {SIGFPE,    "FPE",    SignalCause::crash},
    {SIGILL,    "ILL",    SignalCause::crash},
    {SIGABRT,   "ABRT",   SignalCause::crash},
    {SIGTRAP,   "TRAP",   SignalCause::crash},
    {SIGSYS,    "SYS",    SignalCause::crash},
};
// clang-format on
static_assert(sizeof(ending_signals) / sizeof(ending_signals[0]) == 22);

}  // namespace quelfar::host
