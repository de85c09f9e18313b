/*
 * Starts sway as a child process in a throwaway runtime directory and drives it through
 * command-line tools pointed at that directory. The constructor writes a config, forks, and polls
 * until a Wayland socket has appeared and swaymsg answers; pid_ and wayland_display_ together
 * record that success. The tools go through run(), which sets up a tool's environment for this
 * session and gives back its output, or nothing. window_of() passes sway's tree through a small
 * JSON reader and produces the coordinates that capture() hands to grim. The destructor ends and
 * reaps sway before it deletes the directory that holds the sockets.
 */
#include "tests/support/sway_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "tests/support/run_program.hpp"

namespace quelfar::testing {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Looks in three fixed directories and does not consult PATH.
bool on_path(const std::string& program) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// --- just enough JSON for sway's tree

struct Json {
    // Tells which of the fields below holds the value; the others keep their defaults. A
    // default-constructed Json is null.
    enum class Kind { null, boolean, number, string, array, object } kind{Kind::null};
    bool boolean{false};
    double number{0};
    std::string string;
    std::vector<Json> array;
    std::map<std::string, Json> object;

    // A missing key, or a lookup in a value that is not an object, gives one shared null value
    // instead of an error. Lookups can therefore be chained without checks:
    // node["rect"]["x"].integer() is 0 when there is no rect. A found member is returned by
    // reference and lives no longer than this object.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        const auto found = object.find(key);
        return found != object.end() ? found->second : none;
    }
    // Cuts the fraction off, and gives 0 for a value that is not a number, a missing one included.
    int integer() const { return kind == Kind::number ? static_cast<int>(number) : 0; }
};

// A recursive descent reader with a single cursor, at_, that the methods move forward as they
// accept text. A method that returns false may leave the cursor anywhere, so a failure ends the
// whole reading. The text is held by reference and must outlive the reader; the Json it builds has
// copies of its own.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}
    // Reads one value from the start of the text; whatever follows that value is not looked at.
    std::optional<Json> read() {
        Json value;
        if (!value_into(value)) return std::nullopt;
        return value;
    }

private:
    void blanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }
    // Moves the cursor on a match alone, so that several words can be tried one after another at
    // the same place. compare() throws when at_ is beyond the end; value_into() has checked that
    // before it calls this.
    bool word(const char* w) {
        const std::string_view expected{w};
        if (text_.compare(at_, expected.size(), expected) != 0) return false;
        at_ += expected.size();
        return true;
    }
    bool string_into(std::string& out) {
        if (at_ >= text_.size() || text_[at_] != '"') return false;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\' && at_ < text_.size()) {
                const char escaped = text_[at_++];
                if (escaped == 'u') {
                    at_ += 4;  // the names looked at here are ASCII
                    c = '?';
                } else {
                    // Quotes, backslashes and slashes stand for themselves after a backslash.
                    c = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                }
            }
            out.push_back(c);
        }
        if (at_ >= text_.size()) return false;
        ++at_;
        return true;
    }
    bool value_into(Json& value) {
        blanks();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') {
            value.kind = Json::Kind::object;
            ++at_;
            blanks();
            // The empty object is dealt with here because the loop below insists on a key. The
            // comma operator steps over the brace and then returns true.
            if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
            for (;;) {
                blanks();
                std::string key;
                if (!string_into(key)) return false;
                blanks();
                if (at_ >= text_.size() || text_[at_++] != ':') return false;
                // The map creates the member and the recursion fills it in place; map entries do
                // not move, so the reference holds while deeper levels are read.
                if (!value_into(value.object[key])) return false;
                blanks();
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < text_.size() && text_[at_++] == '}';
            }
        }
        if (c == '[') {
            value.kind = Json::Kind::array;
            ++at_;
            blanks();
            if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
            for (;;) {
                // The element is appended first and filled in place. The recursion touches the new
                // element's own array, not this one, so the reference from back() stays valid
                // meanwhile.
                value.array.emplace_back();
                if (!value_into(value.array.back())) return false;
                blanks();
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < text_.size() && text_[at_++] == ']';
            }
        }
        if (c == '"') {
            value.kind = Json::Kind::string;
            return string_into(value.string);
        }
        if (word("true") || word("false")) {
            value.kind = Json::Kind::boolean;
            // Both words end in e; the letter before it is u in true and s in false.
            value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return true;
        }
        if (word("null")) return true;
        std::size_t used = 0;
        try {
            // stod needs a string of its own, and 32 characters keep that copy short instead of
            // taking the rest of the tree for each number. It stops at the first character that
            // does not belong: for "1080," it gives 1080 and used is 4. When no number starts here
            // it throws, which is how any other text is rejected.
            value.number = std::stod(text_.substr(at_, 32), &used);
        } catch (const std::exception&) {
            return false;
        }
        value.kind = Json::Kind::number;
        at_ += used;
        return true;
    }

    const std::string& text_;
    std::size_t at_{0};
};

// The node of sway's tree that is the window of `pid`, searched depth first.
const Json* node_of(const Json& node, int pid) {
    // A node without a pid reads as 0, so the pid asked for must not be 0.
    if (node["pid"].integer() == pid) return &node;
    // Tiled and floating children are kept in separate lists. The result points into the tree,
    // which has to stay alive while it is used.
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const Json& child : node[children].array) {
            if (const Json* found = node_of(child, pid)) return found;
        }
    }
    return nullptr;
}

}  // namespace

// Each missing program adds a blank and the name of its package: without wtype and setpriv the
// result is " wtype util-linux". It is empty when nothing is missing.
std::string missing_sway_packages() {
    std::string missing;
    for (const char* program : {"sway", "swaymsg", "grim", "wtype", "setpriv"}) {
        if (!on_path(program)) {
            missing += std::string(" ") + (std::string_view(program) == "swaymsg"   ? "sway"
                                           : std::string_view(program) == "setpriv" ? "util-linux"
                                                                                    : program);
        }
    }
    return missing;
}

// A failure on the way returns early and leaves pid_ at -1, which started() reports. The object is
// complete even so, and its destructor removes whatever directory was made.
SwaySession::SwaySession(int width_px, int height_px, int scale, bool floating) {
    // Not in the build tree: the user nobody must reach it, which a build tree in a private home
    // (root's own, 0700) would not let it. The folder goes with the session.
    std::string folder = (std::filesystem::temp_directory_path() / "quelfar-sway-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself. runtime_dir_ is set after it has succeeded,
    // so a failure leaves the destructor nothing to remove.
    if (::mkdtemp(folder.data()) == nullptr) return;
    runtime_dir_ = folder;
    const std::string config = runtime_dir_ + "/config";
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before
        // sway is started to read it.
        std::ofstream out(config);
        out << "output * resolution " << width_px << "x" << height_px << " scale " << scale << "\n"
            << "default_border none\n"
            << "default_floating_border none\n"
            << "xwayland disable\n";
        if (floating) out << "for_window [title=\".*\"] floating enable\n";
    }
    // The user nobody owns its runtime directory, 0700, as a login would make it.
    if (::chown(runtime_dir_.c_str(), 65534, 65534) != 0 || ::chown(config.c_str(), 65534, 65534) != 0) return;
    (void)std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The child does not return into the test's code: it becomes setpriv or leaves through _exit,
    // which skips the test program's exit handlers.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setsid();
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::chdir("/");
        // The env -i in the command empties the environment, so sway sees the settings listed
        // there and nothing that the test inherited.
        const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_dir_;
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-i",
                runtime.c_str(), "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                "PATH=/usr/bin:/bin", "sway", "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return;
    pid_ = pid;
    // Ready when its Wayland socket is there and it answers on its own socket.
    const auto deadline = Clock::now() + std::chrono::milliseconds(10000);
    // The time is checked between attempts, and one swaymsg call may take 2000 ms, so a failing
    // start can last a little beyond ten seconds.
    while (remaining_ms(deadline) > 0) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_dir_, ignored)) {
            const std::string name = entry.path().filename().string();
            // A lock file lies beside the socket: wayland-1 is taken and wayland-1.lock is passed
            // over.
            if (name.starts_with("wayland-") && !name.ends_with(".lock")) wayland_display_ = name;
        }
        if (!wayland_display_.empty() && run({"swaymsg", "-t", "get_version"}, 2000)) return;
        // Forgotten again until sway answers, so that after a timeout started() is false although
        // pid_ is set and the destructor still has a process to end.
        wayland_display_.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waiting for sway to end comes before the removal, so that it no longer writes to the directory
// being deleted. After kill_compositor() pid_ is -1 and only the directory is left to remove.
SwaySession::~SwaySession() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ignored);
}

std::vector<std::string> SwaySession::environment() const {
    return {"WAYLAND_DISPLAY=" + wayland_display_, "XDG_RUNTIME_DIR=" + runtime_dir_};
}

// The lambda must run in the process that is about to become the tool: it changes environment
// variables and sends standard error to /dev/null, which the test itself needs unchanged. SWAYSOCK
// and DISPLAY are dropped first, so that a tool cannot reach a desktop the test was started from.
std::optional<std::string> SwaySession::run(const std::vector<std::string>& argv, int limit_ms) {
    return output_of(argv, limit_ms, [&] {
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", wayland_display_.c_str(), 1);
        ::unsetenv("SWAYSOCK");
        ::unsetenv("DISPLAY");
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_dir_, ignored)) {
            const std::string name = entry.path().filename().string();
            // The rest of the socket's name varies from run to run, so it is found by its prefix.
            if (name.starts_with("sway-ipc.")) ::setenv("SWAYSOCK", entry.path().c_str(), 1);
        }
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDERR_FILENO);
    });
}

// Looks at least once, even with a limit of 0. A failed swaymsg, a tree that cannot be read and a
// window not yet there are treated alike: wait 50 ms and ask again.
std::optional<SwayWindow> SwaySession::window_of(int pid, int limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        const std::optional<std::string> tree = run({"swaymsg", "-r", "-t", "get_tree"});
        // root owns the tree that node points into, so both are used within the same pass.
        const std::optional<Json> root = tree ? JsonReader(*tree).read() : std::nullopt;
        if (const Json* node = root ? node_of(*root, pid) : nullptr) {
            SwayWindow window;
            window.id = static_cast<long>((*node)["id"].number);
            window.pid = pid;
            window.app_id = (*node)["app_id"].string;
            window.focused = (*node)["focused"].boolean;
            window.fullscreen = (*node)["fullscreen_mode"].integer() != 0;
            const Json& rect = (*node)["rect"];
            const Json& inside = (*node)["window_rect"];
            // window_rect is relative to rect, so the contents start at the sum: a rect at 640,
            // 300 with a window_rect at 2, 2 puts them at 642, 302. The size is that of
            // window_rect alone.
            window.x = rect["x"].integer() + inside["x"].integer();
            window.y = rect["y"].integer() + inside["y"].integer();
            window.width = inside["width"].integer();
            window.height = inside["height"].integer();
            // A window without focus or size is dropped, and the next pass reads a new tree
            // instead of updating this one.
            if (window.focused && window.width > 0 && window.height > 0) return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (remaining_ms(deadline) > 0);
    return std::nullopt;
}

// grim takes the place as one argument: a window of 640 x 480 at 10, 20 gives "10,20 640x480".
// Each capture overwrites the same file in the runtime directory, and the reader's error text is
// not passed on.
std::optional<image::RgbImage> SwaySession::capture(const SwayWindow& window) {
    const std::string path = runtime_dir_ + "/shot.png";
    std::ostringstream geometry;
    geometry << window.x << "," << window.y << " " << window.width << "x" << window.height;
    if (!run({"grim", "-g", geometry.str(), path})) return std::nullopt;
    std::string error;
    return image::read_png(path, error);
}

bool SwaySession::type(const std::vector<std::string>& arguments) {
    // wtype makes a virtual keyboard with a keymap of its own for each run: keys sent before the
    // client has taken that keymap, or the keyboard gone before their release is delivered, are
    // lost (SDL reports the focus coming and going and no key), so it waits 100 ms either side.
    std::vector<std::string> argv{"wtype", "-s", "100"};
    // The caller's arguments go between the two waits: -k Pause is run as wtype -s 100 -k Pause -s
    // 100.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"-s", "100"});
    return run(argv).has_value();
}

bool SwaySession::type_at_once(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"wtype"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv).has_value();
}

bool SwaySession::command(const std::string& sway_command) { return run({"swaymsg", sway_command}).has_value(); }

// The process is reaped here and pid_ set to -1, so started() turns false and the destructor does
// not signal a number that may belong to another process by then. wayland_display_ is kept:
// environment() goes on naming the dead compositor's socket.
void SwaySession::kill_compositor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace quelfar::testing
