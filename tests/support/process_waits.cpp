#include "tests/support/process_waits.hpp"

#include <sys/syscall.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

namespace quelfar::testing {
namespace {

// The system calls that a thread sleeps in, with the argument that holds the call's time limit.
struct WaitCall {
    long number;
    int limit_argument;     // 0-based
    bool limit_is_pointer;  // a pointer to the limit (null: none), else a count of ms (-1: none)
};
constexpr std::array wait_calls{
#ifdef SYS_poll
    WaitCall{SYS_poll, 2, false},
#endif
#ifdef SYS_epoll_wait
    WaitCall{SYS_epoll_wait, 3, false},
#endif
#ifdef SYS_select
    WaitCall{SYS_select, 4, true},
#endif
    WaitCall{SYS_ppoll, 2, true},       WaitCall{SYS_epoll_pwait, 3, false},
    WaitCall{SYS_pselect6, 4, true},    WaitCall{SYS_futex, 3, true},
};

}  // namespace

std::optional<int> wait_time_limit_ms(pid_t pid, pid_t tid) {
    // "number arg1 ... arg6 sp pc" while in a system call; "running" or "-1 ..." otherwise.
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::array<std::uint64_t, 6> arguments{};
    if (!(file >> number)) return std::nullopt;
    for (std::uint64_t& argument : arguments) {
        if (!(file >> std::hex >> argument)) return std::nullopt;
    }
    for (const WaitCall& call : wait_calls) {
        if (call.number != number) continue;
        const std::uint64_t limit = arguments[static_cast<std::size_t>(call.limit_argument)];
        if (call.limit_is_pointer) return limit == 0 ? -1 : std::numeric_limits<int>::max();
        return static_cast<std::int32_t>(limit & 0xFFFFFFFFU);
    }
    return std::nullopt;
}

bool asleep_without_deadline(pid_t pid) {
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (wait_time_limit_ms(pid, static_cast<pid_t>(std::stol(task.path().filename().string()))) != -1) return false;
        any = true;
    }
    return any && !error;
}

}  // namespace quelfar::testing
