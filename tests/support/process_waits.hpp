// What a process's threads are blocked in, read from /proc/PID/task/TID/syscall: whether a
// program sleeps in its wait with nothing to wake it but what it watches (a key, a signal, the
// display), or in a wait with a time limit (an answer still due, a key's settling).
#pragma once

#include <sys/types.h>

#include <optional>

namespace quelfar::testing {

// The time limit, in milliseconds, of the waiting system call (poll, ppoll, epoll_wait,
// epoll_pwait, select, pselect6, futex) that thread `tid` of process `pid` is blocked in: -1 for
// none; the largest int for a limit that the call's arguments only point to. Nothing when the
// thread runs, is gone, or is in another call.
std::optional<int> wait_time_limit_ms(pid_t pid, pid_t tid);
// The same for the process's first thread.
inline std::optional<int> wait_time_limit_ms(pid_t pid) { return wait_time_limit_ms(pid, pid); }
// Whether every thread of process `pid` sleeps in a wait with no time limit, as the wait for a
// key does: none runs, none keeps a timer.
bool asleep_without_deadline(pid_t pid);

}  // namespace quelfar::testing
