#include "host/sdl/window_display_probe.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/sdl/window_wayland.hpp"

namespace quelfar::host::sdl {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A socket connected to the local socket `path`, in the abstract namespace when `abstract`
// (where Linux X servers listen first), or -1.
int connect_local(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    // Non-blocking: a server that has stopped taking connections must not hold the start.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The connection set-up of the X protocol, version 11.0, least significant byte first, with no
// authorization: 12 bytes.
constexpr std::array<std::uint8_t, 12> x_setup_request{0x6C, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Whether something (a reply, or the end of the connection) comes on `fd` before `deadline`.
bool answered(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// The requests of wl_display and the events of wl_registry and wl_callback, as the Wayland
// protocol numbers and shapes them.
constexpr std::uint32_t display_sync_request = 0;
constexpr std::uint32_t display_get_registry_request = 1;

struct Globals {
    bool seat{false};  // a wl_seat was announced
    bool done{false};  // the compositor has answered the sync sent after asking for them
};

struct RegistryListener {
    void (*global)(void* data, wl_proxy* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    void (*global_remove)(void* data, wl_proxy* registry, std::uint32_t name);
};
struct CallbackListener {
    void (*done)(void* data, wl_proxy* callback, std::uint32_t serial);
};

const RegistryListener registry_listener{
    [](void* data, wl_proxy*, std::uint32_t, const char* interface, std::uint32_t) {
        if (std::strcmp(interface, "wl_seat") == 0) static_cast<Globals*>(data)->seat = true;
    },
    [](void*, wl_proxy*, std::uint32_t) {},
};
const CallbackListener callback_listener{
    [](void* data, wl_proxy*, std::uint32_t) { static_cast<Globals*>(data)->done = true; },
};

}  // namespace

std::optional<std::string> x_display_socket(std::string_view display) {
    if (display.starts_with("unix:")) display.remove_prefix(4);
    if (display.size() < 2 || display[0] != ':') return std::nullopt;
    std::string_view number = display.substr(1);
    if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
        const std::string_view screen = number.substr(dot + 1);
        if (screen.empty() || screen.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        number = number.substr(0, dot);
    }
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return "/tmp/.X11-unix/X" + std::string(number);
}

bool x_server_answers(std::string_view display, int limit_ms) {
    const std::optional<std::string> path = x_display_socket(display);
    if (!path) return true;
    int fd = connect_local(*path, true);
    if (fd < 0) fd = connect_local(*path, false);
    if (fd < 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    const bool sent = ::send(fd, x_setup_request.data(), x_setup_request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(x_setup_request.size());
    const bool answer = sent && answered(fd, deadline);
    ::close(fd);
    return answer;
}

bool wayland_socket_findable(const char* wayland_display, const char* runtime_dir) {
    if (wayland_display == nullptr || *wayland_display == '\0') return false;
    if (*wayland_display == '/') return true;
    return runtime_dir != nullptr && *runtime_dir == '/';
}

bool wayland_compositor_has_seat(int limit_ms) {
    const WaylandClientApi* const wayland = load_wayland_client();
    if (wayland == nullptr) return false;
    const WaylandClientApi& api = *wayland;
    wl_display* display = api.wl_display_connect(nullptr);
    if (display == nullptr) return false;
    auto* const display_proxy = reinterpret_cast<wl_proxy*>(display);
    Globals globals;
    wl_proxy* registry = api.wl_proxy_marshal_constructor(display_proxy, display_get_registry_request,
                                                          api.wl_registry_interface, nullptr);
    wl_proxy* callback =
        api.wl_proxy_marshal_constructor(display_proxy, display_sync_request, api.wl_callback_interface, nullptr);
    if (registry != nullptr && callback != nullptr) {
        api.wl_proxy_add_listener(
            registry, reinterpret_cast<void (**)()>(const_cast<RegistryListener*>(&registry_listener)), &globals);
        api.wl_proxy_add_listener(
            callback, reinterpret_cast<void (**)()>(const_cast<CallbackListener*>(&callback_listener)), &globals);
        const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
        const int fd = api.wl_display_get_fd(display);
        (void)api.wl_display_flush(display);
        // The events are read only once they are there: the dispatch then does not wait.
        while (!globals.done && answered(fd, deadline) && api.wl_display_dispatch(display) >= 0) {
        }
    }
    if (callback != nullptr) api.wl_proxy_destroy(callback);
    if (registry != nullptr) api.wl_proxy_destroy(registry);
    api.wl_display_disconnect(display);
    return globals.done && globals.seat;
}

}  // namespace quelfar::host::sdl
