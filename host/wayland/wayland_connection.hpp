// The connection to a Wayland compositor and the globals the window uses, made before anything
// on any display changes, each step bounded: a compositor that cannot be used is none, and the
// next host is tried.
//
// WAYLAND_DISPLAY names a socket in XDG_RUNTIME_DIR, or an absolute path (with the directory
// unset, a relative name is no display, and libwayland is not asked). The socket is connected
// here without waiting, so that a compositor whose queue of connections is full is none
// (libwayland's own connect would wait there for ever), and handed to libwayland. A socket
// handed to the program in WAYLAND_SOCKET is taken instead. The compositor must list its
// globals within display_answer_limit_ms and offer a seat: without one the window could take no
// key (weston's headless back-end has none).
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/wayland/wayland_protocols.hpp"

namespace quelfar::host::wayland {

// The longest a compositor may take to list its globals: 2 seconds.
inline constexpr int display_answer_limit_ms = 2000;

// Whether libwayland could find the compositor's socket from WAYLAND_DISPLAY (`wayland_display`)
// and XDG_RUNTIME_DIR (`runtime_dir`; either may be null).
bool wayland_socket_findable(const char* wayland_display, const char* runtime_dir);

// A socket connected to the compositor that WAYLAND_DISPLAY and XDG_RUNTIME_DIR name, without
// waiting; a blocking socket, as libwayland uses it; -1 when the compositor is not there or
// cannot take one now.
int connect_wayland_compositor();

// An output the compositor announced: its scale and its current mode, in its own pixels.
struct Output {
    wl_output* proxy{nullptr};
    std::uint32_t name{0};
    int scale{1};
    int width_px{0};
    int height_px{0};
};

class Connection {
public:
    // The connection with its globals, or nullptr (nothing left open) when the compositor is not
    // there, libwayland-client is not installed (it is loaded once a compositor has taken the
    // connection), the compositor does not list its globals in time, or offers no seat, shared
    // memory or xdg-shell.
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends what is queued, then sleeps until the compositor sends something, one of `extra`
    // has something, or `timeout_ms` passes (-1: no limit), and dispatches what came. False
    // when the connection is lost: nothing of it may be used again but its memory.
    bool wait(int timeout_ms, std::span<pollfd> extra);
    // Dispatches what has been read already and sends what is queued; false when lost.
    bool dispatch_pending();
    bool lost() const { return lost_; }

    // The output of the proxy `output`, or null.
    const Output* output_of(const wl_output* output) const;
    // The output whose mode is known first, or null.
    const Output* first_output() const;

    // The seat's capabilities (WL_SEAT_CAPABILITY_*) and a hook called when they change.
    std::uint32_t seat_capabilities{0};
    void (*on_seat_capabilities)(void* data){nullptr};
    void* on_seat_capabilities_data{nullptr};
    // A hook called when an output's scale changes.
    void (*on_output_change)(void* data){nullptr};
    void* on_output_change_data{nullptr};

    const WaylandClientApi& api;
    wl_display* display{nullptr};
    wl_registry* registry{nullptr};
    wl_compositor* compositor{nullptr};
    wl_shm* shm{nullptr};
    xdg_wm_base* wm_base{nullptr};
    wl_seat* seat{nullptr};
    zxdg_decoration_manager_v1* decorations{nullptr};
    wp_viewporter* viewporter{nullptr};
    wp_fractional_scale_manager_v1* fractional_scale{nullptr};
    std::vector<std::unique_ptr<Output>> outputs;

    // What the registry listener and the sync's callback write.
    bool globals_listed{false};
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
    static void global_remove(void* data, wl_registry* registry, std::uint32_t name);

private:
    explicit Connection(const WaylandClientApi& client) : api(client) {}

    int fd_{-1};
    bool lost_{false};
};

}  // namespace quelfar::host::wayland
