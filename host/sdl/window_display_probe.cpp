#include "host/sdl/window_display_probe.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/posix/local_socket.hpp"

namespace quelfar::host::sdl {
namespace {

using Clock = std::chrono::steady_clock;

// The connection set-up of the X protocol, version 11.0, least significant byte first, with no
// authorization: 12 bytes.
constexpr std::array<std::uint8_t, 12> x_setup_request{0x6C, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Whether `events` come on `fd` before `deadline` (or it is closed or broken).
bool ready_before(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Whether something (a reply, or the end of the connection) comes on `fd` before `deadline`.
bool answered(int fd, Clock::time_point deadline) { return ready_before(fd, POLLIN, deadline); }

// Sends the connection set-up on the connected `fd` and reads the server's reply, all of it,
// before `deadline`: the 8-byte header, whose last two bytes give the length of the rest in
// 4-byte words, then the rest. True when all of it came, or when the connection ended before
// the first byte; false on a deadline passed or a reply cut short.
bool x_setup_answered(int fd, Clock::time_point deadline) {
    if (::send(fd, x_setup_request.data(), x_setup_request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(x_setup_request.size())) {
        return false;
    }
    std::array<std::uint8_t, 4096> chunk{};
    std::array<std::uint8_t, 8> header{};
    std::size_t received = 0;
    std::size_t expected = header.size();
    while (received < expected) {
        if (!answered(fd, deadline)) return false;
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got == 0) return received == 0;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return received == 0 && (errno == ECONNRESET || errno == EPIPE);
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) && received + i < header.size(); ++i) {
            header[received + i] = chunk[i];
        }
        const bool header_complete_before = received >= header.size();
        received += static_cast<std::size_t>(got);
        if (!header_complete_before && received >= header.size()) {
            // The reply's byte order is the one asked for: least significant byte first.
            const std::size_t words = static_cast<std::size_t>(header[6]) | static_cast<std::size_t>(header[7]) << 8U;
            expected = header.size() + 4 * words;
        }
    }
    return true;
}

// A socket connected over TCP to `address` before `deadline`, or -1. The host's name is
// looked up by the resolver in a thread of its own, waited for only until the deadline.
int connect_tcp(const XTcpAddress& address, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string port = std::to_string(address.port);
    gaicb request{};
    request.ar_name = address.host.c_str();
    request.ar_service = port.c_str();
    request.ar_request = &hints;
    gaicb* requests[] = {&request};
    if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) return -1;
    for (;;) {
        const int left = remaining_ms(deadline);
        const timespec wait{left / 1000, static_cast<long>(left % 1000) * 1000000L};
        const int waited = ::gai_suspend(requests, 1, &wait);
        if (::gai_error(&request) != EAI_INPROGRESS) break;
        if (waited == EAI_AGAIN || left == 0) {
            // Not looked up in time: the lookup is left to end on its own, and its answer
            // is freed if it comes before the request is cancelled.
            if (::gai_cancel(&request) == EAI_ALLDONE && request.ar_result != nullptr) {
                ::freeaddrinfo(request.ar_result);
            }
            return -1;
        }
    }
    if (::gai_error(&request) != 0 || request.ar_result == nullptr) return -1;
    int connected = -1;
    for (const addrinfo* each = request.ar_result; each != nullptr && connected < 0; each = each->ai_next) {
        const int fd = ::socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, each->ai_protocol);
        if (fd < 0) continue;
        bool made = ::connect(fd, each->ai_addr, each->ai_addrlen) == 0;
        if (!made && errno == EINPROGRESS && ready_before(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof error;
            made = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (made) {
            connected = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(request.ar_result);
    return connected;
}

// The digits of a display number (and an optional ".screen") after the colon: the number, or -1.
int display_number(std::string_view number) {
    if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
        const std::string_view screen = number.substr(dot + 1);
        if (screen.empty() || screen.find_first_not_of("0123456789") != std::string_view::npos) return -1;
        number = number.substr(0, dot);
    }
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string_view::npos) {
        return -1;
    }
    return std::stoi(std::string(number));
}

}  // namespace

std::optional<std::string> x_display_socket(std::string_view display) {
    if (display.starts_with("unix:")) display.remove_prefix(4);
    if (display.size() < 2 || display[0] != ':') return std::nullopt;
    const int number = display_number(display.substr(1));
    if (number < 0) return std::nullopt;
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

std::optional<XTcpAddress> x_display_tcp_address(std::string_view display) {
    for (const std::string_view protocol : {"tcp/", "inet/", "inet6/"}) {
        if (display.starts_with(protocol)) {
            display.remove_prefix(protocol.size());
            break;
        }
    }
    const std::size_t colon = display.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = display.substr(0, colon);
    const int number = display_number(display.substr(colon + 1));
    if (number < 0 || number > 65535 - 6000) return std::nullopt;
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    } else if (host.ends_with(':') && host.find(':') == host.size() - 1) {
        return std::nullopt;  // "host::N", DECnet's
    }
    if (host.empty() || host == "unix" || host.find('/') != std::string_view::npos) return std::nullopt;
    return XTcpAddress{std::string(host), 6000 + number};
}

bool x_server_answers(std::string_view display, int limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    int fd = -1;
    if (const std::optional<std::string> path = x_display_socket(display)) {
        fd = connect_local_socket(*path, true);
        if (fd < 0) fd = connect_local_socket(*path, false);
    } else if (const std::optional<XTcpAddress> address = x_display_tcp_address(display)) {
        fd = connect_tcp(*address, deadline);
    } else {
        return true;
    }
    if (fd < 0) return false;
    const bool answer = x_setup_answered(fd, deadline);
    ::close(fd);
    return answer;
}

}  // namespace quelfar::host::sdl
