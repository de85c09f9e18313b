/*
 * Runs a small Wayland server on a thread of the test process; the one global it registers is
 * wl_compositor, so clients find no seat. The constructor loads the library, makes a private
 * runtime directory with the socket in it and starts serve(); the destructor undoes this in
 * reverse. The display is used by one thread at a time: the constructor before the thread starts,
 * serve() while it runs, the destructor after the join. Connections are counted in clients_
 * through a listener.
 */
#include "tests/support/seatless_compositor.hpp"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <wayland-server-core.h>

#include <filesystem>
#include <system_error>
#include <type_traits>

namespace quelfar::testing {
namespace {

// libwayland-server, opened at run time as the other display libraries of the tests are.
struct WaylandServerApi {
    // decltype only takes the types from the header, so these members need no linking against the
    // library.
    decltype(&wl_display_create) create;
    decltype(&wl_display_destroy) destroy;
    decltype(&wl_display_destroy_clients) destroy_clients;
    decltype(&wl_display_add_socket) add_socket;
    decltype(&wl_display_get_event_loop) event_loop;
    decltype(&wl_display_flush_clients) flush_clients;
    decltype(&wl_event_loop_dispatch) dispatch;
    decltype(&wl_global_create) global_create;
    decltype(&wl_resource_create) resource_create;
    decltype(&wl_display_add_client_created_listener) add_client_listener;
    const wl_interface* compositor_interface;
};

// Loads on the first call and keeps the result, a failure included. Null means that the library or
// one of the symbols was not found, so a partly filled table is never handed out.
const WaylandServerApi* wayland_server() {
    static WaylandServerApi api{};
    static const bool loaded = [] {
        void* library = ::dlopen("libwayland-server.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        const auto load = [library](auto& pointer, const char* name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(library, name));
            return pointer != nullptr;
        };
        return load(api.create, "wl_display_create") && load(api.destroy, "wl_display_destroy") &&
               load(api.destroy_clients, "wl_display_destroy_clients") &&
               load(api.add_socket, "wl_display_add_socket") && load(api.event_loop, "wl_display_get_event_loop") &&
               load(api.flush_clients, "wl_display_flush_clients") && load(api.dispatch, "wl_event_loop_dispatch") &&
               load(api.global_create, "wl_global_create") && load(api.resource_create, "wl_resource_create") &&
               load(api.add_client_listener, "wl_display_add_client_created_listener") &&
               load(api.compositor_interface, "wl_compositor_interface");
    }();
    return loaded ? &api : nullptr;
}

// A client that binds wl_compositor gets the object; it answers no request (none is made here
// by the program under test, which only reads the list of globals).
void bind_compositor(wl_client* client, void* /*data*/, std::uint32_t version, std::uint32_t id) {
    (void)wayland_server()->resource_create(client, wayland_server()->compositor_interface, static_cast<int>(version),
                                            id);
}

struct ClientCount {
    wl_listener listener;
    std::atomic<int>* count;
};
// One object for the whole process, so only one compositor may be live at a time: a second would
// relink this listener and move the count to itself.
ClientCount client_count{};

void on_client_created(wl_listener* listener, void* /*client*/) {
    // The library passes back only the listener's address; subtracting its offset gives the
    // ClientCount around it.
    ++*reinterpret_cast<ClientCount*>(reinterpret_cast<char*>(listener) - offsetof(ClientCount, listener))->count;
}

}  // namespace

SeatlessCompositor::SeatlessCompositor() {
    const WaylandServerApi* api = wayland_server();
    if (api == nullptr) return;
    // In the build tree, as everything the tests write.
    const std::filesystem::path parent = std::filesystem::path(QUELFAR_BINARY_DIR) / "test-runtime";
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    std::string folder = (parent / "quelfar-wayland-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;  // made 0700, as a runtime directory must be
    // Set only once the folder exists, because the destructor removes whatever this names.
    runtime_dir_ = folder;
    socket_name_ = "wayland-seatless";
    // libwayland-server puts the socket in XDG_RUNTIME_DIR: this process's, for the moment.
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // Copied, since the setenv below may invalidate the pointer from getenv.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    wl_display* display = api->create();
    const bool listening = display != nullptr && api->add_socket(display, socket_name_.c_str()) == 0;
    if (before != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    if (!listening || api->global_create(display, api->compositor_interface, 4, nullptr, bind_compositor) == nullptr) {
        // display_ is not set yet, so the destructor would not destroy this display.
        if (display != nullptr) api->destroy(display);
        return;
    }
    client_count.listener.notify = on_client_created;
    client_count.count = &clients_;
    api->add_client_listener(display, &client_count.listener);
    // Must be set before the thread starts, as serve() reads it at once.
    display_ = display;
    thread_ = std::thread([this] { serve(); });
}

SeatlessCompositor::~SeatlessCompositor() {
    if (thread_.joinable()) {
        // serve() sees the flag after its current dispatch, which waits at most 50 ms for events;
        // the display may be destroyed only after the join.
        stopping_ = true;
        thread_.join();
    }
    if (display_ != nullptr) {
        const WaylandServerApi* api = wayland_server();
        auto* display = static_cast<wl_display*>(display_);
        api->destroy_clients(display);
        api->destroy(display);
    }
    std::error_code ignored;
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ignored);
}

void SeatlessCompositor::serve() {
    const WaylandServerApi* api = wayland_server();
    auto* display = static_cast<wl_display*>(display_);
    wl_event_loop* loop = api->event_loop(display);
    while (!stopping_) {
        // Sends the events queued by the last dispatch before the next one may sleep, so a client
        // is not left waiting for its answer.
        api->flush_clients(display);
        (void)api->dispatch(loop, 50);
    }
}

}  // namespace quelfar::testing
