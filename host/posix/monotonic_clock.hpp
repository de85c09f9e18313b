// The steady clock, read straight from the kernel's monotonic clock.
//
// The same clock as std::chrono::steady_clock, whose time points it gives, but read with
// clock_gettime itself: the terminal's start then touches no page of the C++ library's clock
// code, and each such page counts in the program's resident memory.
#pragma once

#include <time.h>

#include <chrono>

namespace quelfar::host {

struct MonotonicClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        (void)::clock_gettime(CLOCK_MONOTONIC, &ts);  // cannot fail for CLOCK_MONOTONIC
        return time_point{std::chrono::duration_cast<duration>(std::chrono::seconds{ts.tv_sec} +
                                                               std::chrono::nanoseconds{ts.tv_nsec})};
    }
};

}  // namespace quelfar::host
