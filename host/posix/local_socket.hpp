// A socket connected to a display server's local socket without waiting: the X server's and the
// Wayland compositor's alike. A server that has stopped taking connections (its queue of them
// full) fails the connect at once (EAGAIN) where a blocking connect would wait for ever.
#pragma once

#include <chrono>
#include <string>

namespace quelfar::host {

// A non-blocking, close-on-exec socket connected to the local socket `path`, in the abstract
// namespace when `abstract` (where Linux X servers listen first), or -1.
int connect_local_socket(const std::string& path, bool abstract = false);

// The whole milliseconds left until `deadline`, 0 once it has passed: a poll's limit.
inline int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace quelfar::host
