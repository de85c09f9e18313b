/*
 * Gives desktop tests a throwaway folder, process groups to run programs in, and a line-based
 * conversation with a driver program. A DesktopFolder supplies the environment strings that can be
 * handed to both start methods, so launched programs see its home, runtime directory and bus
 * address. Both kinds of child are made by fork and execve, and stopping them waits with a time
 * limit before falling back to SIGKILL. The driver must be started before it takes requests; each
 * request sends one line and blocks for one line back, with failures explained through
 * last_error_.
 */
#include "tests/support/desktop_driver_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace quelfar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and never goes negative, since poll() would take a negative
// timeout as "wait for ever".
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `pid` to end, up to `limit_ms`; true when it has.
bool reaped(int pid, int limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended too. The
        // check comes before the deadline test, so even a limit of 0 looks once.
        if (got == pid || (got < 0 && errno == ECHILD)) return true;
        if (remaining_ms(deadline) == 0) return false;
        ::poll(nullptr, 0, 10);
    }
}

// Builds the null-terminated array execve expects: two strings give three entries. The pointers
// refer into `strings`, which must stay alive and unchanged while they are used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

DesktopFolder::DesktopFolder(const std::string& desktop) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::path(QUELFAR_BINARY_DIR) / "desktop-sessions";
    std::filesystem::create_directories(base, error);
    std::string folder = (base / (desktop + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so `folder` holds the real name from here
    // on.
    if (::mkdtemp(folder.data()) == nullptr) return;
    for (const char* sub : {"/runtime", "/home", "/home/.config", "/home/.local/share", "/home/.cache"}) {
        std::filesystem::create_directories(folder + sub, error);
    }
    // The XDG rules want the runtime directory open to its owner alone, whatever the umask left.
    if (::chmod((folder + "/runtime").c_str(), 0700) != 0) return;
    std::ofstream bus(folder + "/session-bus.conf");
    bus << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        << " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig>\n"
        << "  <type>session</type>\n"
        << "  <listen>unix:path=" << folder << "/bus</listen>\n"
        << "  <auth>EXTERNAL</auth>\n"
        << "  <policy context=\"default\">\n"
        << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        << "    <allow eavesdrop=\"true\"/>\n"
        << "    <allow own=\"*\"/>\n"
        << "  </policy>\n"
        << "</busconfig>\n";
    if (!bus) return;
    // Set only after every checked step has passed, so an empty path_ marks a failed setup and the
    // destructor then removes nothing.
    path_ = folder;
}

DesktopFolder::~DesktopFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> DesktopFolder::environment() const {
    return {"HOME=" + home(),
            "XDG_CONFIG_HOME=" + home() + "/.config",
            "XDG_DATA_HOME=" + home() + "/.local/share",
            "XDG_CACHE_HOME=" + home() + "/.cache",
            "XDG_RUNTIME_DIR=" + runtime_dir(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address()};
}

bool ProcessGroup::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& log_path) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    // Prepared before the fork, so the child has no need to allocate for them. execve does no PATH
    // search, so argv[0] has to be a usable path.
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(env);
    (void)std::fflush(nullptr);
    const pid_t pid = ::fork();
    // setsid makes the child leader of a new group whose id is its own pid, which is what lets the
    // stop methods signal -pid_. If execve fails the child exits with 127, yet start() has already
    // returned true.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setsid();
        const int null_fd = ::open("/dev/null", O_RDONLY);
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        // Ignored signals and the blocked mask survive execve, so both are reset; otherwise the
        // program could miss the SIGTERM that stop() sends. The calls for SIGKILL and SIGSTOP fail
        // harmlessly.
        for (int s = 1; s < NSIG; ++s) (void)::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    if (pid < 0) return false;
    pid_ = pid;
    return true;
}

void ProcessGroup::kill_now() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    reaped(pid_, 10000);
    pid_ = -1;
}

void ProcessGroup::stop() {
    // Without this guard a pid_ of 0 would signal the test's own process group. It also makes a
    // second stop() do nothing.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!reaped(pid_, 5000)) {
        ::kill(-pid_, SIGKILL);
        reaped(pid_, 5000);
    }
    // What it started and left behind in its group (a bus daemon, a service) goes with it.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

std::string desktop_driver_path() { return std::string(QUELFAR_BINARY_DIR) + "/quelfar-desktop-driver"; }

// Returns an empty string on success and otherwise the reason for the failure.
std::string DesktopDriver::start(const std::string& desktop, const std::vector<std::string>& environment,
                                 int limit_ms) {
    const std::string path = desktop_driver_path();
    if (::access(path.c_str(), X_OK) != 0) {
        return "no desktop driver at " + path + " (built with libwayland-dev, libdbus-1-dev and wayland-scanner)";
    }
    // One socket both ways: a write to a driver that has ended fails (MSG_NOSIGNAL) rather than
    // raising SIGPIPE in the test.
    int sockets[2];
    // Close-on-exec drops both original descriptors in the driver, while the dup2 copies on its
    // standard input and output stay open. The parent closes its copy of sockets[1], so that the
    // driver's end shows up as end of file.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return "no socket pair";
    std::vector<std::string> args{path, desktop};
    std::vector<std::string> env = environment;
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(env);
    (void)std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(sockets[1], STDIN_FILENO);
        ::dup2(sockets[1], STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDERR_FILENO);
        (void)::signal(SIGPIPE, SIG_DFL);
        ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    ::close(sockets[1]);
    if (pid < 0) {
        ::close(sockets[0]);
        return "could not start the desktop driver";
    }
    pid_ = pid;
    fd_ = sockets[0];
    // The driver speaks first: its opening "ok" line is awaited before any command is sent. On
    // failure pid_ and fd_ stay set, so stop() still has a process to end.
    if (!answer(limit_ms)) return "the desktop driver did not start: " + last_error_;
    return {};
}

// `command` must hold no newline, as each line counts as a command of its own and the answers
// would fall out of step.
std::optional<std::string> DesktopDriver::request(const std::string& command, int limit_ms) {
    if (fd_ < 0) {
        last_error_ = "the desktop driver is not running";
        return std::nullopt;
    }
    const std::string line = command + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        // send() may take only part of the line, so the loop continues from `written`. The time
        // limit covers only the wait for the answer.
        const ssize_t n = ::send(fd_, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            last_error_ = "the desktop driver is gone";
            return std::nullopt;
        }
        written += static_cast<std::size_t>(n);
    }
    return answer(limit_ms);
}

std::optional<std::string> DesktopDriver::answer(int limit_ms) {
    // Fixed once, so an answer trickling in piece by piece cannot extend the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            // Bytes after the newline stay in pending_ for the next call, as one read can bring
            // more than one line or only part of one.
            pending_.erase(0, end + 1);
            if (line == "ok") return std::string();
            // "ok 12" yields "12", while a bare "ok" yields an empty string, which is still a
            // success and distinct from nullopt. "error no window" yields nullopt and leaves "no
            // window" in last_error_.
            if (line.starts_with("ok ")) return line.substr(3);
            last_error_ = line.starts_with("error ") ? line.substr(6) : line;
            return std::nullopt;
        }
        pollfd watched{fd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            last_error_ = "no answer from the desktop driver in " + std::to_string(limit_ms) + " ms";
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            last_error_ = "the desktop driver ended";
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

void DesktopDriver::stop() {
    // Closing comes before the wait because the end of input is what tells the driver to finish;
    // the other way round, the wait would run its full three seconds.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        // Its standard input closed, it ends by itself; a driver stuck in a call is killed.
        if (!reaped(pid_, 3000)) {
            ::kill(pid_, SIGKILL);
            reaped(pid_, 3000);
        }
        pid_ = -1;
    }
}

}  // namespace quelfar::testing
