/*
 * Runs a private KWin under dbus-run-session and works it through a driver process, which takes
 * one-line text requests. Keys and screenshots are direct requests; windows are found and closed
 * by small JavaScript files, which the driver is given by path and which answer through a D-Bus
 * call named Report. The constructor stops at the first step that fails and leaves its reason in
 * problem_, so started() has to be asked before anything else. A window found by window_of is a
 * snapshot, and capture and close work from the id or rectangle in it.
 */
#include "tests/support/kwin_session.hpp"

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

// One name for three uses that must agree: KWin's --socket argument, the file the constructor
// waits for, and WAYLAND_DISPLAY for clients, which look a plain name up in XDG_RUNTIME_DIR.
constexpr const char* socket_name = "quelfar-kwin";
// One budget for all three start-up waits together, not for each. It is looked at only between
// attempts, so an attempt under way may end after it.
constexpr int start_limit_ms = 30000;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// The scale as KWin's command line takes it: "1", "1.5".
std::string scale_text(double scale) {
    // A stream drops trailing zeros, so 1.0 becomes "1", where std::to_string would give
    // "1.000000".
    std::ostringstream out;
    out << scale;
    return out.str();
}

// A script's answer to the driver: what `expression` gives, as one string.
std::string reporting(const std::string& expression) {
    // The expression is pasted in as code: a literal brings its own quotes ("\"ready\""), a bare
    // word such as found names a script variable. String() lets booleans and numbers through as
    // text too.
    return "callDBus(\"io.github.quelfar.TestDriver\", \"/\", \"io.github.quelfar.TestDriver\", \"Report\", String(" +
           expression + "));\n";
}

}  // namespace

// Each name brings a blank before it, so both missing gives " kwin-wayland dbus"; an empty string
// means that nothing is missing.
std::string missing_kwin_packages() {
    std::string missing;
    if (!executable("/usr/bin/kwin_wayland")) missing += " kwin-wayland";
    if (!executable("/usr/bin/dbus-run-session")) missing += " dbus";
    return missing;
}

KWinSession::KWinSession(int width, int height, double scale) {
    if (!folder_.made()) {
        problem_ = "could not make the session's folder in the build tree";
        return;
    }
    // A copy carries no file capabilities: an unprivileged copy starts where the original is
    // refused ("Operation not permitted").
    const std::string kwin = folder_.path() + "/kwin_wayland";
    std::error_code error;
    // Without options, copy_file reports an error when the target already exists, so the folder
    // must not hold an earlier copy.
    std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin, error);
    if (error) {
        problem_ = "could not copy kwin_wayland: " + error.message();
        return;
    }
    std::vector<std::string> environment = folder_.environment();
    // These settings go to KWin and its bus only; environment() leaves them out, so programs under
    // test do not inherit them. The two permission settings let the driver use interfaces that
    // KWin otherwise keeps for applications it has authorised.
    environment.insert(environment.end(),
                       {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1",
                        "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", "QT_QPA_PLATFORM=wayland"});
    const std::vector<std::string> argv{"/usr/bin/dbus-run-session",
                                        "--config-file=" + folder_.bus_config(),
                                        "--",
                                        kwin,
                                        "--virtual",
                                        "--width",
                                        std::to_string(width),
                                        "--height",
                                        std::to_string(height),
                                        "--scale",
                                        scale_text(scale),
                                        "--socket",
                                        socket_name,
                                        "--no-lockscreen",
                                        "--no-global-shortcuts",
                                        "--no-kactivities"};
    if (!kwin_.start(argv, environment, folder_.path() + "/kwin.log")) {
        problem_ = "could not start dbus-run-session";
        return;
    }
    // Ready when its Wayland socket is there, the driver has its fake input and the bus, and a
    // script runs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(start_limit_ms);
    const std::string socket = folder_.runtime_dir() + "/" + socket_name;
    // With an error code given, a path that cannot be looked at counts as not there yet instead of
    // throwing.
    while (!std::filesystem::exists(socket, error)) {
        if (Clock::now() > deadline) {
            problem_ = "KWin made no Wayland socket; see " + folder_.path() + "/kwin.log";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The socket can be there before KWin answers on the bus, so a failed start is tried again,
    // after a stop() that clears away the failed attempt. An empty string means success.
    for (;;) {
        const std::string why = driver_.start("kwin", this->environment(), 10000);
        if (why.empty()) break;
        driver_.stop();
        if (Clock::now() > deadline) {
            problem_ = why;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Any answer will do here: it shows that the whole way works, from the script file through
    // KWin and back over the bus.
    while (!script(reporting("\"ready\""))) {
        if (Clock::now() > deadline) {
            problem_ = "KWin runs no scripts: " + driver_.last_error();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The driver goes first, while the compositor it talks to is still there. folder_ is declared
// before both and so is destroyed after them.
KWinSession::~KWinSession() {
    driver_.stop();
    kwin_.stop();
}

std::vector<std::string> KWinSession::environment() const {
    std::vector<std::string> environment = folder_.environment();
    environment.push_back(std::string("WAYLAND_DISPLAY=") + socket_name);
    return environment;
}

// Each call writes a file with a new number, even for the same text, as when window_of polls; no
// script handed over earlier is overwritten.
std::optional<std::string> KWinSession::script(const std::string& body) {
    const std::string path = folder_.path() + "/script-" + std::to_string(++scripts_) + ".js";
    {
        // The inner block closes the stream, which writes the text out before the driver is told
        // the path.
        std::ofstream out(path);
        out << body;
    }
    return driver_.request("script " + path);
}

// The script does not stop at its first match: when the process has several windows, the last one
// in KWin's list is reported.
std::optional<KWinWindow> KWinSession::window_of(int pid, int limit_ms) {
    // One line: id, active, full screen, without border, the contents' rectangle, app id, title.
    const std::string body =
        "let found = \"none\";\n"
        "for (const w of workspace.clientList()) {\n"
        "  if (w.pid !== " +
        std::to_string(pid) +
        ") continue;\n"
        "  const b = w.bufferGeometry;\n"
        "  found = [w.internalId.toString(), w.active, w.fullScreen, w.noBorder, Math.round(b.x),\n"
        "           Math.round(b.y), Math.round(b.width), Math.round(b.height), w.resourceClass,\n"
        "           w.caption].join(\" \");\n"
        "}\n" +
        reporting("found");
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    // The test comes at the end, so even a limit of 0 gives one look.
    do {
        const std::optional<std::string> found = script(body);
        if (found && *found != "none") {
            std::istringstream in(*found);
            KWinWindow window;
            // JavaScript writes booleans as "true" and "false", which a stream does not read into
            // a bool by default; hence strings, compared below.
            std::string active;
            std::string fullscreen;
            std::string no_border;
            in >> window.id >> active >> fullscreen >> no_border >> window.x >> window.y >> window.width >>
                window.height >> window.app_id;
            // The title comes last in the line because it may hold blanks: the rest of the line is
            // taken whole, so "Double Integral" stays one title.
            std::getline(in >> std::ws, window.title);
            window.pid = pid;
            window.active = active == "true";
            window.fullscreen = fullscreen == "true";
            window.decorated = no_border == "false";
            // A line that could not be read in full fails the stream, and the loop then looks
            // again, as it does for a window not yet active or still without a size.
            if (in && window.active && window.width > 0 && window.height > 0) return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

std::optional<image::RgbImage> KWinSession::capture(const KWinWindow& window) {
    const std::string path = folder_.path() + "/shot.png";
    // A window in full screen is the output: the output's area is read, which KWin paints at once,
    // where its capture of that one window could wait for a frame of the window's own.
    std::ostringstream area;
    // The rectangle comes from the caller's snapshot: after a move or a change of size, window_of
    // has to be called again first.
    area << "shot-area " << window.x << " " << window.y << " " << window.width << " " << window.height << " " << path;
    if (!driver_.request(window.fullscreen ? area.str() : "shot-window " + window.id + " " + path)) {
        return std::nullopt;
    }
    std::string error;
    return image::read_png(path, error);
}

bool KWinSession::type(const std::vector<int>& chord) {
    // A fake input device's first key can reach the window inside wl_keyboard.enter, as a key
    // already down: a Shift tap first, which gives the lesson no key, leaves every key after it
    // a key of its own.
    if (!keyboard_known_) {
        if (!driver_.request("key 42 1") || !driver_.request("key 42 0")) return false;
        // Set only once both halves of the tap were taken, so a failed tap is made again at the
        // next call.
        keyboard_known_ = true;
    }
    for (const int code : chord) {
        if (!driver_.request("key " + std::to_string(code) + " 1")) return false;
    }
    // Reverse order keeps modifiers down around the key: {29, 119} sends 29 down, 119 down, 119
    // up, 29 up.
    for (auto code = chord.rbegin(); code != chord.rend(); ++code) {
        if (!driver_.request("key " + std::to_string(*code) + " 0")) return false;
    }
    return true;
}

// True means that the window was found and asked to close, not that it has gone: the program may
// still be ending.
bool KWinSession::close(const KWinWindow& window) {
    const std::string body =
        "let closed = \"none\";\n"
        "for (const w of workspace.clientList()) {\n"
        "  if (w.internalId.toString() !== \"" +
        window.id +
        "\") continue;\n"
        "  w.closeWindow();\n"
        "  closed = \"closed\";\n"
        "}\n" +
        reporting("closed");
    const std::optional<std::string> answer = script(body);
    return answer && *answer == "closed";
}

void KWinSession::kill_compositor() {
    // The destructor calls stop() on both again later, so both must bear being stopped twice.
    driver_.stop();
    kwin_.kill_now();
}

}  // namespace quelfar::testing
