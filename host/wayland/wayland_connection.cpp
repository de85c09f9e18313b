/*
 * Finds a compositor's socket, hands it to libwayland and collects the globals and outputs that
 * the window needs. open() drives this with two syncs under one deadline, and both run through
 * wait(), which reads the socket and dispatches events to the listeners here. Those listeners
 * write into the Connection and its Output objects, then call the hooks if they are set. Once
 * lost_ is set it stays set, and wait() and dispatch_pending() refuse to touch the display.
 */
#include "host/wayland/wayland_connection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/posix/local_socket.hpp"

namespace quelfar::host::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// The socket handed over in WAYLAND_SOCKET, taken out of the environment (as libwayland takes
// it), or -1.
int handed_socket() {
    const char* const value = std::getenv("WAYLAND_SOCKET");
    if (value == nullptr) return -1;
    int fd = -1;
    const std::string_view text{value};
    // The number is parsed while the variable is still set, because the text points into the
    // environment. The whole value must be a descriptor: "12" is taken, while "12x" and "-3" give
    // -1.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    (void)::unsetenv("WAYLAND_SOCKET");
    if (error != std::errc{} || end != text.data() + text.size() || fd < 0) return -1;
    // F_GETFD also proves that the descriptor is open. Close-on-exec keeps it out of programs
    // started later.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return -1;
    return fd;
}

const wl_registry_listener registry_listener{&Connection::global, &Connection::global_remove};

// Serves both syncs in open(). The compositor answers requests in order, so this event means that
// everything asked for before the sync has been answered.
const wl_callback_listener sync_listener{
    [](void* data, wl_callback*, std::uint32_t) { static_cast<Connection*>(data)->globals_listed = true; }};

// A compositor may treat a client that leaves its ping unanswered as hung. The pong goes out only
// while events are being dispatched, so the window has to keep calling wait() or
// dispatch_pending().
const xdg_wm_base_listener wm_base_listener{
    [](void*, xdg_wm_base* wm_base, std::uint32_t serial) { xdg_wm_base_pong(wm_base, serial); }};

const wl_seat_listener seat_listener{
    [](void* data, wl_seat*, std::uint32_t capabilities) {
        // The capabilities are stored before the hook runs, so the hook can read the new value
        // from the connection. During open() no hook is set yet, and the first value is simply
        // kept.
        auto* const connection = static_cast<Connection*>(data);
        connection->seat_capabilities = capabilities;
        if (connection->on_seat_capabilities != nullptr) {
            connection->on_seat_capabilities(connection->on_seat_capabilities_data);
        }
    },
    [](void*, wl_seat*, const char*) {},
};

// An output's events need both the Output to fill in and the connection whose hook to call, but a
// listener carries a single pointer.
struct OutputData {
    Connection* connection;
    Output* output;
};

void output_changed(void* data) {
    Connection* const connection = static_cast<OutputData*>(data)->connection;
    if (connection->on_output_change != nullptr) connection->on_output_change(connection->on_output_change_data);
}

// Mode and scale events only store their values; the done event that closes a batch calls the
// hook, which then sees them together.
const wl_output_listener output_listener{
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
       const char*, std::int32_t) {},
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
        // An output may also list modes that it is not using, and those must not overwrite the
        // current size.
        if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
        static_cast<OutputData*>(data)->output->width_px = width;
        static_cast<OutputData*>(data)->output->height_px = height;
    },
    [](void* data, wl_output*) { output_changed(data); },
    [](void* data, wl_output*, std::int32_t factor) {
        static_cast<OutputData*>(data)->output->scale = std::max(factor, 1);
    },
    nullptr,  // name and description: events of version 4, above the one bound
    nullptr,
};

// The data of each output's listener, one per output, for the process's life.
std::vector<std::unique_ptr<OutputData>> output_data;

}  // namespace

// A relative name needs an absolute runtime directory, while an absolute name needs none.
// "wayland-0" with "/run/user/1000" passes and becomes "/run/user/1000/wayland-0"; with a null
// directory it is refused.
bool wayland_socket_findable(const char* wayland_display, const char* runtime_dir) {
    if (wayland_display == nullptr || *wayland_display == '\0') return false;
    if (*wayland_display == '/') return true;
    return runtime_dir != nullptr && *runtime_dir == '/';
}

int connect_wayland_compositor() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!wayland_socket_findable(name, runtime_dir)) return -1;
    const std::string path = *name == '/' ? std::string(name) : std::string(runtime_dir) + "/" + name;
    // A local socket connects at once or not at all: with the compositor's queue full, the
    // non-blocking connect fails (EAGAIN) where a blocking one would wait.
    const int fd = connect_local_socket(path);
    if (fd < 0) return -1;
    // The connect was made without blocking, but libwayland gets a blocking socket, so the flag is
    // cleared and the other flags are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Connection::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto* const self = static_cast<Connection*>(data);
    const std::string_view named{interface};
    // Binds the lower of the version offered and the highest one handled here, since asking for
    // more than is offered is a protocol error. An output offered at 4 is bound at 2, so no event
    // arrives for the null entries of its listener.
    const auto bind = [&](const wl_interface* what, std::uint32_t highest) {
        return wl_registry_bind(registry, name, what, std::min(version, highest));
    };
    // The null checks make the first global of each kind win: a second seat matches no branch and
    // is left unbound. Outputs are the exception, and each one is added.
    if (named == wl_compositor_interface.name && self->compositor == nullptr) {
        self->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (named == wl_shm_interface.name && self->shm == nullptr) {
        self->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (named == xdg_wm_base_interface.name && self->wm_base == nullptr) {
        self->wm_base = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(self->wm_base, &wm_base_listener, self);
    } else if (named == wl_seat_interface.name && self->seat == nullptr) {
        self->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
        wl_seat_add_listener(self->seat, &seat_listener, self);
    } else if (named == zxdg_decoration_manager_v1_interface.name && self->decorations == nullptr) {
        self->decorations = static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, 1));
    } else if (named == wp_viewporter_interface.name && self->viewporter == nullptr) {
        self->viewporter = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
    } else if (named == wp_fractional_scale_manager_v1_interface.name && self->fractional_scale == nullptr) {
        self->fractional_scale =
            static_cast<wp_fractional_scale_manager_v1*>(bind(&wp_fractional_scale_manager_v1_interface, 1));
    } else if (named == wl_output_interface.name) {
        auto output = std::make_unique<Output>();
        output->name = name;
        output->proxy = static_cast<wl_output*>(bind(&wl_output_interface, 2));
        // The listener holds raw pointers to the Output, so outputs stores it by unique_ptr: its
        // address stays the same when the vector grows.
        output_data.push_back(std::make_unique<OutputData>(OutputData{self, output.get()}));
        wl_output_add_listener(output->proxy, &output_listener, output_data.back().get());
        self->outputs.push_back(std::move(output));
    }
}

void Connection::global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* const self = static_cast<Connection*>(data);
    // An output unplugged: the window's scale no longer counts it. Its listener's data stays.
    const auto gone = std::find_if(self->outputs.begin(), self->outputs.end(),
                                   [&](const std::unique_ptr<Output>& output) { return output->name == name; });
    // The removed global may be something other than an output, and then nothing changes.
    if (gone == self->outputs.end()) return;
    wl_output_destroy((*gone)->proxy);
    (*gone)->proxy = nullptr;
    (*gone)->width_px = 0;
    // The entry stays in the list with a null proxy, which output_of() and first_output() both
    // skip. The hook comes last, so it already sees the output as gone.
    if (self->on_output_change != nullptr) self->on_output_change(self->on_output_change_data);
}

std::unique_ptr<Connection> Connection::open() {
    int fd = handed_socket();
    if (fd < 0) fd = connect_wayland_compositor();
    if (fd < 0) return nullptr;
    // Loaded only once a compositor has taken the connection: a start that goes on to the
    // terminal does not pay for it.
    const WaylandClientApi* const api = load_wayland_client();
    if (api == nullptr) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<Connection> connection{new Connection(*api)};
    // The display owns the socket from here, and closes it when disconnected.
    connection->display = api->wl_display_connect_to_fd(fd);
    if (connection->display == nullptr) {
        ::close(fd);
        return nullptr;
    }
    connection->fd_ = api->wl_display_get_fd(connection->display);
    connection->registry = wl_display_get_registry(connection->display);
    wl_registry_add_listener(connection->registry, &registry_listener, connection.get());
    wl_callback* const sync = wl_display_sync(connection->display);
    wl_callback_add_listener(sync, &sync_listener, connection.get());
    // Both rounds share this one deadline: if the globals take 1500 ms, the second sync has 500 ms
    // left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(display_answer_limit_ms);
    while (!connection->globals_listed && remaining_ms(deadline) > 0 && connection->wait(remaining_ms(deadline), {})) {
    }
    wl_callback_destroy(sync);
    if (!connection->globals_listed || connection->lost_) return nullptr;
    // The outputs' modes and scales and the seat's capabilities, answered to the binds.
    wl_callback* const bound = wl_display_sync(connection->display);
    // The flag is used again for the second sync. Clearing it after the request is sent is fine,
    // because no event is dispatched before the next wait().
    connection->globals_listed = false;
    wl_callback_add_listener(bound, &sync_listener, connection.get());
    while (!connection->globals_listed && remaining_ms(deadline) > 0 && connection->wait(remaining_ms(deadline), {})) {
    }
    wl_callback_destroy(bound);
    if (!connection->globals_listed || connection->lost_) return nullptr;
    // The window cannot work without these four. Decorations, viewporter and fractional scale are
    // optional and may stay null, so their users must check.
    if (connection->seat == nullptr || connection->compositor == nullptr || connection->shm == nullptr ||
        connection->wm_base == nullptr) {
        return nullptr;
    }
    return connection;
}

// The display is null when open() gives up before libwayland has taken the socket. A lost
// connection is not flushed, only disconnected.
Connection::~Connection() {
    // The proxies go with the display; the compositor forgets the client's objects with it.
    if (display != nullptr && !lost_) (void)api.wl_display_flush(display);
    if (display != nullptr) api.wl_display_disconnect(display);
}

bool Connection::dispatch_pending() {
    if (lost_) return false;
    if (api.wl_display_dispatch_pending(display) < 0) lost_ = true;
    // EAGAIN means that the socket is full for now: the requests stay queued for a later flush,
    // and the connection is not lost.
    if (!lost_ && api.wl_display_flush(display) < 0 && errno != EAGAIN) lost_ = true;
    return !lost_;
}

// Follows libwayland's read protocol: prepare, flush, poll, then either read or cancel. A
// successful prepare must be paired with one of those two, which is why the failed flush below
// cancels before it returns.
bool Connection::wait(int timeout_ms, std::span<pollfd> extra) {
    if (lost_) return false;
    // Events read already are dispatched first: the socket would not show them.
    while (api.wl_display_prepare_read(display) != 0) {
        // The assignment marks the connection lost and its negation gives the false to return.
        if (api.wl_display_dispatch_pending(display) < 0) return !(lost_ = true);
    }
    if (api.wl_display_flush(display) < 0 && errno != EAGAIN) {
        api.wl_display_cancel_read(display);
        return !(lost_ = true);
    }
    std::array<pollfd, 4> watched{};
    watched[0] = pollfd{fd_, POLLIN, 0};
    // Slot 0 is the display's own socket, so at most three of the caller's entries are watched;
    // with five given, the last two are neither polled nor written.
    const std::size_t count = std::min(extra.size(), watched.size() - 1);
    for (std::size_t i = 0; i < count; ++i) watched[i + 1] = extra[i];
    const int ready = ::poll(watched.data(), count + 1, timeout_ms);
    for (std::size_t i = 0; i < count; ++i) extra[i].revents = watched[i + 1].revents;
    // Hang-up and error also lead to a read, so that libwayland finds the broken socket and
    // reports it. A timeout or an interrupted poll cancels the read and still returns true.
    if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (api.wl_display_read_events(display) < 0) return !(lost_ = true);
    } else {
        api.wl_display_cancel_read(display);
    }
    // Reading only queues the events; the listeners run here, on the calling thread.
    if (api.wl_display_dispatch_pending(display) < 0) return !(lost_ = true);
    return true;
}

const Output* Connection::output_of(const wl_output* output) const {
    for (const std::unique_ptr<Output>& each : outputs) {
        // The null test matters because removed outputs keep a null proxy, which a null argument
        // would otherwise match.
        if (each->proxy == output && output != nullptr) return each.get();
    }
    return nullptr;
}

const Output* Connection::first_output() const {
    for (const std::unique_ptr<Output>& each : outputs) {
        // The width is zero until a current mode arrives, so an output without one is passed over.
        if (each->proxy != nullptr && each->width_px > 0) return each.get();
    }
    return nullptr;
}

}  // namespace quelfar::host::wayland
