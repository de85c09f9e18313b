#include "tests/support/gnome_session.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace quelfar::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* display_name = "quelfar-gnome";
constexpr const char* extension_uuid = "quelfar-tests@quelfar.github.io";
constexpr int start_limit_ms = 60000;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// The text of a string that Eval gives as JSON ("\"a b\"" → "a b"); the names and numbers read
// here have no escapes.
std::string json_string(const std::string& json) {
    if (json.size() >= 2 && json.front() == '"' && json.back() == '"') return json.substr(1, json.size() - 2);
    return json;
}

// Whether the root of this process is a mount point, as it is on a running system and not in a
// chroot of a plain folder (a new Debian root made for a fresh test): /proc/self/mountinfo lists
// only the mounts below the root, with their mount point (its fifth field) as seen from there.
bool root_is_mount_point() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        if (field == "/") return true;
    }
    return false;
}

}  // namespace

std::string missing_gnome_packages() {
    std::string missing;
    if (!executable("/usr/bin/gnome-shell")) missing += " gnome-shell";
    if (!executable("/usr/bin/dbus-run-session")) missing += " dbus";
    if (!executable("/usr/bin/pipewire")) missing += " pipewire-bin";
    if (!executable("/usr/bin/unshare")) missing += " util-linux";
    return missing;
}

GnomeSession::GnomeSession(int width_px, int height_px, double scale, bool fractional) {
    if (!folder_.made()) {
        problem_ = "could not make the session's folder in the build tree";
        return;
    }
    const std::string& folder = folder_.path();
    std::error_code error;
    // The shell's settings, from a key file (GSETTINGS_BACKEND=keyfile): the tests' extension on,
    // no banners over the windows, no animations to wait for.
    std::filesystem::create_directories(folder_.home() + "/.config/glib-2.0/settings", error);
    {
        std::ofstream out(folder_.home() + "/.config/glib-2.0/settings/keyfile");
        out << "[org/gnome/shell]\n"
            << "enabled-extensions=['" << extension_uuid << "']\n"
            << "welcome-dialog-last-shown-version='999'\n"
            << "\n[org/gnome/desktop/interface]\nenable-animations=false\n"
            << "\n[org/gnome/desktop/notifications]\nshow-banners=false\n";
        if (fractional) out << "\n[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
    }
    // The extension: Eval and the screenshots open to the tests, and the overview, which the shell
    // shows at the end of its start, closed whenever it shows.
    const std::string extension = folder + "/share/gnome-shell/extensions/" + extension_uuid;
    std::filesystem::create_directories(extension, error);
    {
        std::ofstream metadata(extension + "/metadata.json");
        metadata << "{\"uuid\": \"" << extension_uuid << "\", \"name\": \"quelfar tests\", "
                 << "\"description\": \"Lets the window tests ask the shell\", \"shell-version\": [\"43\", \"44\"]}\n";
        std::ofstream code(extension + "/extension.js");
        code << "const Main = imports.ui.main;\n"
             << "function init() {}\n"
             << "function enable() {\n"
             << "    global.context.unsafe_mode = true;\n"
             << "    Main.overview.connect('shown', () => Main.overview.hide());\n"
             << "    Main.overview.hide();\n"
             << "}\n"
             << "function disable() {}\n";
    }
    // The monitor's scale from a monitors.xml, which mutter reads at its start: set later through
    // DisplayConfig, a lasting change is put to the user in a dialog that dims the screen.
    if (scale != 1) {
        std::ofstream out(folder_.home() + "/.config/monitors.xml");
        out << "<monitors version=\"2\">\n  <configuration>\n    <logicalmonitor>\n"
            << "      <x>0</x>\n      <y>0</y>\n      <scale>" << scale << "</scale>\n      <primary>yes</primary>\n"
            << "      <monitor>\n        <monitorspec>\n          <connector>Meta-0</connector>\n"
            << "          <vendor>MetaVendor</vendor>\n          <product>MetaVirtualMonitor</product>\n"
            << "          <serial>0x00</serial>\n        </monitorspec>\n"
            << "        <mode>\n          <width>" << width_px << "</width>\n          <height>" << height_px
            << "</height>\n          <rate>60.000</rate>\n        </mode>\n      </monitor>\n"
            << "    </logicalmonitor>\n  </configuration>\n</monitors>\n";
    }
    // A system bus of its own, with nothing on it: the shell asks it for logind, UPower and others
    // and does without them.
    {
        std::ifstream session_conf(folder_.bus_config());
        std::stringstream text;
        text << session_conf.rdbuf();
        std::string conf = text.str();
        conf.replace(conf.find("<type>session</type>"), 20, "<type>system</type>");
        conf.replace(conf.find(folder + "/bus"), folder.size() + 4, folder + "/system-bus");
        std::ofstream out(folder + "/system-bus.conf");
        out << conf;
    }
    {
        std::ofstream script(folder + "/start.sh");
        // Given "hide", in a mount namespace of its own: the system's logind and system bus
        // out of sight.
        script << "if [ \"$1\" = hide ]; then\n"
               << "  for hidden in /run/systemd /run/dbus; do\n"
               << "    if [ -d $hidden ]; then mount -t tmpfs tmpfs $hidden || exit 9; fi\n"
               << "  done\n"
               << "fi\n"
               // In the foreground of this group (a forked daemon would leave it and outlive the session).
               << "dbus-daemon --config-file=" << folder << "/system-bus.conf --nofork --nopidfile &\n"
               << "tries=0\n"
               << "while [ ! -S " << folder << "/system-bus ]; do\n"
               << "  tries=$((tries + 1)); [ $tries -gt 1000 ] && exit 9; sleep 0.02\n"
               << "done\n"
               << "exec dbus-run-session --config-file=" << folder_.bus_config() << " -- sh -c 'pipewire & exec "
               << "gnome-shell --headless --wayland --no-x11 --virtual-monitor " << width_px << "x" << height_px
               << " --wayland-display " << display_name << "'\n";
    }
    std::vector<std::string> environment = folder_.environment();
    environment.insert(environment.end(), {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "GSETTINGS_BACKEND=keyfile",
                                           "XDG_DATA_DIRS=" + folder + "/share:/usr/local/share:/usr/share",
                                           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder + "/system-bus",
                                           "XDG_SESSION_TYPE=wayland", "NO_AT_BRIDGE=1"});
    // A mount namespace whose mounts stay private needs a root that is a mount point. In a chroot
    // of a plain folder there is none to hide: no logind runs there, and the shell finds its
    // system bus by DBUS_SYSTEM_BUS_ADDRESS, whatever /run/dbus holds.
    std::vector<std::string> argv{"/bin/sh", folder + "/start.sh"};
    if (root_is_mount_point()) {
        argv = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
        if (::geteuid() != 0) argv.insert(argv.begin() + 1, "--map-root-user");
        argv.insert(argv.end(), {"/bin/sh", folder + "/start.sh", "hide"});
    } else if (std::filesystem::exists("/run/systemd/system", error)) {
        problem_ = "a root that is no mount point, with systemd running: logind cannot be hidden";
        return;
    }
    if (!shell_.start(argv, environment, folder + "/gnome-shell.log")) {
        problem_ = "could not start unshare";
        return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(start_limit_ms);
    const std::string socket = folder_.runtime_dir() + "/" + display_name;
    while (!std::filesystem::exists(socket, error)) {
        if (Clock::now() > deadline || !shell_.running()) {
            problem_ = "GNOME Shell made no Wayland socket; see " + folder + "/gnome-shell.log";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (;;) {
        const std::string why = driver_.start("gnome", this->environment(), 10000);
        if (why.empty()) break;
        driver_.stop();
        if (Clock::now() > deadline) {
            problem_ = why;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Ready when the extension runs (Eval answers), the shell has finished starting and the
    // overview has gone.
    for (;;) {
        const std::optional<std::string> state =
            driver_.request("eval Main.layoutManager._startingUp || Main.overview.visible", 5000);
        if (state && *state == "false") break;
        if (Clock::now() > deadline) {
            problem_ = "GNOME Shell's Eval does not answer or its overview stays: " + driver_.last_error();
            return;
        }
        if (state) driver_.request("eval Main.overview.hide()", 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    width_px_ = width_px;
    height_px_ = height_px;
    if (const std::string why = make_input_devices(deadline); !why.empty()) {
        problem_ = why;
        return;
    }
    const std::optional<double> now = monitor_scale();
    if (!now || *now < scale - 0.01 || *now > scale + 0.01) {
        problem_ = "mutter did not take the monitor at scale " + std::to_string(scale);
        return;
    }
}

std::string GnomeSession::make_input_devices(std::chrono::steady_clock::time_point deadline) {
    // mutter makes a remote desktop session's virtual pointer and keyboard at their first use, and
    // a client that is told of them then asks for them: an event sent meanwhile reaches no one.
    // They are made before the keys and clicks that count: the pointer moved to the bottom-right
    // corner (the top-left one opens the overview), a Shift tapped, and mutter's seat waited for.
    if (!driver_.request("move " + std::to_string(width_px_ - 1) + " " + std::to_string(height_px_ - 1)) ||
        !driver_.request("key 42 1") || !driver_.request("key 42 0")) {
        return "mutter took no input from the remote desktop session: " + driver_.last_error();
    }
    for (;;) {
        const std::optional<std::string> kinds = driver_.request(
            "eval (() => { const C = imports.gi.Clutter; const d = C.get_default_backend().get_default_seat()"
            ".list_devices(); return [C.InputDeviceType.POINTER_DEVICE, C.InputDeviceType.KEYBOARD_DEVICE].every("
            "t => d.some(x => x.get_device_type() === t && x.get_device_mode() !== C.InputMode.LOGICAL)); })()",
            5000);
        if (kinds && *kinds == "true") return {};
        if (Clock::now() > deadline) {
            return "the remote desktop session's pointer and keyboard never came: " +
                   (kinds ? *kinds : driver_.last_error());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

GnomeSession::~GnomeSession() {
    driver_.stop();
    shell_.stop();
}

std::vector<std::string> GnomeSession::environment() const {
    std::vector<std::string> environment = folder_.environment();
    environment.push_back(std::string("WAYLAND_DISPLAY=") + display_name);
    return environment;
}

std::optional<double> GnomeSession::monitor_scale() {
    const std::optional<std::string> answer = eval("global.display.get_monitor_scale(0)");
    if (!answer) return std::nullopt;
    try {
        return std::stod(*answer);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> GnomeSession::eval(const std::string& code) { return driver_.request("eval " + code); }

std::optional<GnomeWindow> GnomeSession::window_of(int pid, int limit_ms) {
    const std::string code =
        "(() => { const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_pid() === " +
        std::to_string(pid) +
        "); if (!w) return 'none'; const f = w.get_frame_rect(); return [w.has_focus(), w.is_fullscreen(), f.x, f.y, "
        "f.width, f.height, w.get_wm_class(), w.get_title()].join(' '); })()";
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        const std::optional<std::string> found = eval(code);
        last_seen_ = found ? json_string(*found) : "no answer: " + driver_.last_error();
        if (found && json_string(*found) != "none") {
            std::istringstream in(json_string(*found));
            GnomeWindow window;
            std::string focused;
            std::string fullscreen;
            in >> focused >> fullscreen >> window.x >> window.y >> window.width >> window.height >> window.app_id;
            std::getline(in >> std::ws, window.title);
            window.pid = pid;
            window.focused = focused == "true";
            window.fullscreen = fullscreen == "true";
            if (in && window.focused && window.width > 0 && window.height > 0) return window;
            // Started by the test, the program brings no activation token, which a launcher of the
            // shell would give it, and mutter maps its window without the focus: the window is
            // activated as a person choosing it would.
            if (in && !window.focused) {
                eval("global.get_window_actors().map(a => a.meta_window).find(w => w.get_pid() === " +
                     std::to_string(pid) + ")?.activate(global.get_current_time())");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

std::optional<image::RgbImage> GnomeSession::capture(int x, int y, int width, int height) {
    // The whole stage, cut here: the shell's ScreenshotArea takes the area in its interface's
    // scale (halved at scale 2), where a window can lie at an odd device pixel.
    const std::string path = folder_.path() + "/shot-" + std::to_string(++shots_) + ".png";
    if (!driver_.request("shot-screen " + path)) return std::nullopt;
    std::string error;
    std::optional<image::RgbImage> screen = image::read_png(path, error);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (!screen) return std::nullopt;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > screen->width_px || y + height > screen->height_px) {
        return std::nullopt;
    }
    image::RgbImage area;
    area.width_px = width;
    area.height_px = height;
    area.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) area.pixels.push_back(screen->at(column, row));
    }
    return area;
}

bool GnomeSession::type(const std::vector<int>& chord) {
    for (const int code : chord) {
        if (!driver_.request("key " + std::to_string(code) + " 1")) return false;
    }
    for (auto code = chord.rbegin(); code != chord.rend(); ++code) {
        if (!driver_.request("key " + std::to_string(*code) + " 0")) return false;
    }
    return true;
}

bool GnomeSession::move(int x, int y) {
    return driver_.request("move " + std::to_string(x) + " " + std::to_string(y)).has_value();
}

bool GnomeSession::button(bool pressed) {
    return driver_.request(std::string("button 272 ") + (pressed ? "1" : "0")).has_value();
}

bool GnomeSession::come_and_go(int times) {
    if (!driver_.request("keyboards " + std::to_string(times), 60000)) return false;
    const std::string why = make_input_devices(Clock::now() + std::chrono::milliseconds(start_limit_ms));
    if (!why.empty()) driver_error_ = why;
    return why.empty();
}

void GnomeSession::kill_compositor() {
    driver_.stop();
    shell_.kill_now();
}

}  // namespace quelfar::testing
