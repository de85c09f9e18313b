#include "tests/support/xvfb_display.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>

#include "tests/support/run_program.hpp"

// Last: Xlib's macros (None, True, Status, ...) must not reach the other headers.
#if __has_include(<X11/Xlib.h>)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define QUELFAR_HAVE_XLIB 1
#else
#define QUELFAR_HAVE_XLIB 0
#endif

namespace quelfar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Searches PATH, or /usr/bin and /bin when it is not set. Empty entries are passed over, so
// /usr/bin::/bin means two directories.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs{path != nullptr ? path : "/usr/bin:/bin"};
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access(std::string(dir).append("/").append(program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The result is also given to poll, which takes a negative time as no limit at all, so an expired
// deadline must come out as 0.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Runs a command with DISPLAY set; its standard output, or nothing when it failed or ran past
// `limit_ms` (then it is killed).
std::optional<std::string> run_command(const std::vector<std::string>& argv, const std::string& display,
                                       int limit_ms = 10000) {
    // DISPLAY is meant for the command alone, so the lambda has to run in the process about to
    // become it.
    return output_of(argv, limit_ms, [&] { ::setenv("DISPLAY", display.c_str(), 1); });
}

// The descriptors that a child about to run is given as its standard streams.
struct ChildStreams {
    int in_read{-1};    // the child's end of the standard input pipe, or -1
    int out_write{-1};  // the child's end of the standard output socket, or -1
};

// Sets up the console, the standard streams, the signals and the display of a child about to run.
void prepare_child(const std::string& display, const Streams& streams, ChildStreams fds) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes its program along
    ::setsid();
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Added at the end because a later option overrides an earlier one: the caller's options are
    // kept, except for leak detection. With none set the value is just ":detect_leaks=0".
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    // The console: a pseudo-terminal that nobody types on. Its other end stays open in the
    // child, so it never hangs up. Opened without O_NOCTTY by the leader of a new session, it
    // becomes the session's controlling terminal.
    const int console_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    int console = -1;
    if (console_master >= 0 && ::grantpt(console_master) == 0 && ::unlockpt(console_master) == 0) {
        console = ::open(::ptsname(console_master), streams.controlling_terminal ? O_RDWR : O_RDWR | O_NOCTTY);
    }
    // Without a pseudo-terminal the console is /dev/null, so the descriptor copied below is still
    // a valid one.
    if (console < 0) console = ::open("/dev/null", O_RDWR);
    const int null_fd = ::open("/dev/null", O_RDWR);
    // The pipe and socket ends were made close-on-exec. dup2 does not carry that flag over to the
    // copy, so the program keeps them as its standard streams and not under their old numbers.
    switch (streams.stdin_from) {
        case Streams::Input::console: ::dup2(console, STDIN_FILENO); break;
        case Streams::Input::null: ::dup2(null_fd, STDIN_FILENO); break;
        case Streams::Input::pipe: ::dup2(fds.in_read, STDIN_FILENO); break;
    }
    switch (streams.stdout_to) {
        case Streams::Output::console: ::dup2(console, STDOUT_FILENO); break;
        case Streams::Output::null: ::dup2(null_fd, STDOUT_FILENO); break;
        case Streams::Output::socket: ::dup2(fds.out_write, STDOUT_FILENO); break;
        case Streams::Output::file: {
            const int fd = ::open(streams.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Status 126 tells a stream that could not be set up from a program that could not be
            // run, which gives 127.
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
            break;
        }
    }
    // With no path the child shares the test's own standard error.
    if (!streams.stderr_path.empty()) {
        const int fd = ::open(streams.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
    }
    ::close(console);
    ::close(null_fd);
    // The signals as a shell leaves them, whatever this test program did with its own.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        // exec keeps ignored signals ignored, and launch() makes the test ignore SIGPIPE once it
        // has used an input pipe; without this loop later children would inherit that. SIGKILL and
        // SIGSTOP are left out because their handling cannot be changed.
        if (signal_number != SIGKILL && signal_number != SIGSTOP) (void)::signal(signal_number, SIG_DFL);
    }
    // The mask of blocked signals also survives exec, so it is emptied as well.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Comes after the reset, which would otherwise undo it.
    for (const int signal_number : streams.ignored_signals) (void)::signal(signal_number, SIG_IGN);
}

// Creates the pipe and socket before the fork, so that parent and child each hold both ends and
// can close or leave behind what belongs to the other. The parent keeps in[1] to write the child's
// input and out[0] to read its output; a pair that is not asked for stays at -1.
Launched launch(const std::vector<std::string>& argv, const std::string& display, const Streams& streams,
                const std::vector<std::string>& environment) {
    int in[2] = {-1, -1};
    if (streams.stdin_from == Streams::Input::pipe && ::pipe2(in, O_CLOEXEC) != 0) return {};
    int out[2] = {-1, -1};
    if (streams.stdout_to == Streams::Output::socket &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
        return {};
    }
    (void)std::fflush(nullptr);  // nothing buffered here may be written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
        prepare_child(display, streams, ChildStreams{in[0], out[1]});
        // Applied after prepare_child(), so these settings win over its own: a session's
        // WAYLAND_DISPLAY can be put back here after having been removed there. putenv keeps the
        // pointer and makes no copy; the strings live in the child's memory until exec replaces
        // it.
        for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
        // execv wants a list that ends in a null pointer. It does not search PATH, so the first
        // argument has to be a path.
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The child's ends are closed in the parent. If they stayed open, the socket would not report
    // its end when the child is gone, and a write to the pipe would not fail.
    if (in[0] >= 0) ::close(in[0]);
    if (out[1] >= 0) ::close(out[1]);
    int stdin_fd = in[1];
    // A child may end before it has read its input, and SIGPIPE would then end the test. The
    // signal stays ignored in the test program from here on. The bytes go out in one write, which
    // waits while the pipe is full.
    if (stdin_fd >= 0) {
        (void)::signal(SIGPIPE, SIG_IGN);
        (void)!::write(stdin_fd, streams.stdin_bytes.data(), streams.stdin_bytes.size());
        // Closing the pipe is what gives the child its end of file; left open, the child waits for
        // more after the bytes it was sent.
        if (!streams.keep_stdin_open) {
            ::close(stdin_fd);
            stdin_fd = -1;
        }
    }
    return Launched{pid, stdin_fd, out[0]};
}

}  // namespace

// Each missing item adds a blank and a package name, and the first blank is cut off at the end: "
// xvfb xdotool" becomes "xvfb xdotool". The result is empty when nothing is missing.
std::string missing_x_packages() {
    std::string missing;
    if (!on_path("Xvfb")) missing += " xvfb";
    if (!on_path("xdotool")) missing += " xdotool";
    if (!on_path("xlogo")) missing += " x11-apps";  // the window manager's readiness probe
#if QUELFAR_HAVE_XLIB
    // Tried by loading, because xlib() gets the libraries in the same way; their being known to a
    // package manager would prove less.
    if (::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL) == nullptr) missing += " libx11-6";
    if (::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL) == nullptr) missing += " libxtst6";
#else
    missing += " libx11-dev";
#endif
    return missing.empty() ? missing : missing.substr(1);
}

// Returns once Xvfb has reported its display, has ended, or 20 seconds have gone by. In the last
// two cases display_ stays empty, while pid_ remains set so that the destructor can still end and
// reap the process.
XvfbServer::XvfbServer(int width_px, int height_px, int depth_bits, bool tcp) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    // Xvfb takes the screen as one word: 1280, 1024 and 24 give "1280x1024x24".
    const std::string screen =
        std::to_string(width_px) + "x" + std::to_string(height_px) + "x" + std::to_string(depth_bits);
    // The child hands this number to Xvfb as -displayfd and clears close-on-exec on that
    // descriptor alone, so the reading end does not reach the server.
    const std::string fd = std::to_string(ready[1]);
    (void)std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server along
        ::setsid();
        ::fcntl(ready[1], F_SETFD, 0);
        // The server's own messages go to /dev/null and do not mix with the test's output.
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                 tcp ? "-listen" : "-nolisten", "tcp", "-noreset", "-br", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return;
    }
    pid_ = pid;
    // Remembered because a child forked from the test holds a copy of this object, and its
    // destructor must not stop the server that the test still uses.
    owner_pid_ = ::getpid();
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces; the newline marks it as complete. Since the parent has
    // closed its copy of the writing end, a server that dies early makes read return 0 and ends
    // the loop without waiting for the deadline.
    while (number.find('\n') == std::string::npos) {
        pollfd p{ready[0], POLLIN, 0};
        const int left = remaining_ms(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0) break;
        char buf[32];
        const ssize_t n = ::read(ready[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    // "99\n" becomes ":99". Digits without their newline may be cut short and are not used.
    if (number.find('\n') != std::string::npos) display_ = std::string{":"}.append(number, 0, number.find('\n'));
}

// A stopped server keeps its sockets open but answers nothing, so clients wait instead of seeing
// an error.
bool XvfbServer::pause(bool stopped) { return pid_ > 0 && ::kill(pid_, stopped ? SIGSTOP : SIGCONT) == 0; }

// Does nothing in a forked copy of the test or when no server was started. The wait is repeated
// when a signal interrupts it, so that no zombie is left.
XvfbServer::~XvfbServer() {
    if (pid_ <= 0 || ::getpid() != owner_pid_) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a server stopped by pause takes its SIGTERM
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

// Each step that fails leaves listener_ at -1, and then display_ stays empty and no thread is
// started. Both kinds of socket are reachable from this machine only: the loopback address or an
// abstract name.
FakeXServer::FakeXServer(Listen where, std::string reply, bool close_after_reply)
    : reply_(std::move(reply)), close_after_reply_(close_after_reply) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    if (where == Listen::tcp) {
        // A port that the kernel picks, above 6000 so that it is some display's.
        for (int attempt = 0; attempt < 100 && listener_ < 0; ++attempt) {
            // The port is left at 0 for bind, which makes the kernel choose one, and getsockname
            // reads back which it was.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                ntohs(address.sin_port) > 6000 && ::listen(fd, 16) == 0) {
                listener_ = fd;
                display_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    } else {
        // The abstract socket that Xlib tries first for ":N": nothing in the file system.
        for (int number = 4300; number < 4400 && listener_ < 0; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            // A socket file under this number belongs to some other server, so the number is
            // passed over even if its abstract name is free.
            if (std::filesystem::exists(path)) continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copied behind a first byte of zero, the mark of an abstract name. The path has 20
            // characters for the numbers tried here, far fewer than sun_path holds.
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                ::listen(fd, 16) == 0) {
                listener_ = fd;
                display_ = ":" + std::to_string(number);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // The thread starts after the listener and the stop pipe exist, since it reads both without a
    // lock.
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
}

// The byte in the pipe ends the thread's poll. Joining comes before closing, so that the thread
// does not poll a number that has been closed or given to another file.
FakeXServer::~FakeXServer() {
    if (thread_.joinable()) {
        (void)::write(stop_[1], "x", 1);
        thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

// Answers one client at a time and does not read what they send. A client that is not closed after
// the reply is held until the server stops, so from its side the connection is alive but silent.
void FakeXServer::serve() {
    std::vector<int> held;
    for (;;) {
        pollfd watched[2]{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        // An interrupted poll goes on: revents were set to 0 above, so both tests below see
        // nothing and the loop starts over.
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
        // Looked at before the listener, so that a stop wins over a client arriving at the same
        // time.
        if ((watched[0].revents & POLLIN) != 0) break;
        if ((watched[1].revents & POLLIN) == 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted before the reply is sent, so a client that has its reply is already in the
        // count.
        ++connections_;
        // A client that has gone gives an error here instead of a SIGPIPE.
        if (!reply_.empty()) (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        if (close_after_reply_) {
            ::close(client);
        } else {
            held.push_back(client);
        }
    }
    for (const int fd : held) ::close(fd);
}

// Builds the first 8 bytes of a server's answer to a new connection; `words` is the length of what
// follows, in units of four bytes. Numbers are written low byte first, as a little-endian client
// asks for.
std::string x_setup_reply_header(int status, int words) {
    std::string header(8, '\0');
    header[0] = static_cast<char>(status);
    header[2] = 11;  // the protocol's version, 11.0
    // 300 words, 0x012C, are stored as 0x2C and then 0x01. The field has 16 bits, so `words` must
    // not exceed 65535.
    header[6] = static_cast<char>(words & 0xFF);
    header[7] = static_cast<char>((words >> 8) & 0xFF);
    return header;
}

// Goes through the assignment, which calls release() first, so the members' default values have to
// mean that nothing is owned.
Launched::Launched(Launched&& other) noexcept { *this = std::move(other); }

// A child already owned is killed before the new one is taken over. The source is left with -1 and
// no ending, so that its destructor neither kills the child nor closes the descriptors a second
// time.
Launched& Launched::operator=(Launched&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        ending_ = std::exchange(other.ending_, std::nullopt);
    }
    return *this;
}

Launched::~Launched() { release(); }

// Kills the child unless wait() has already seen it end: by then its number has been given back
// and could belong to another process. The object is empty afterwards and can be assigned to
// again.
void Launched::release() {
    if (pid_ > 0 && !ending_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    pid_ = stdin_fd_ = stdout_fd_ = -1;
    ending_.reset();
}

// A child can be reaped once only, so its ending is stored and later calls return the stored one.
// When the time runs out the result is a default Ending; the child runs on, and wait() may be
// called again.
Ending Launched::wait(int limit_ms) {
    if (ending_) return *ending_;
    if (pid_ <= 0) return {};
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        int status = 0;
        // WNOHANG returns at once while the child runs, which leaves the time limit to this loop.
        // The first look comes before the deadline is checked, so a limit of 0 still finds a child
        // that has ended.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            Ending ending;
            ending.ended = true;
            ending.exited = WIFEXITED(status);
            // exit(3) gives exited true, exit_status 3 and signal 0. A child ended by SIGKILL
            // gives exited false, exit_status -1 and signal 9.
            ending.exit_status = ending.exited ? WEXITSTATUS(status) : -1;
            ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            ending_ = ending;
            return ending;
        }
        if (remaining_ms(deadline) == 0) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Takes what has arrived so far and does not wait for more, because poll is given 0 ms. The bytes
// are used up: a second call returns what came after the first. For the whole output, call it once
// wait() has reported the end.
std::string Launched::socket_output() {
    std::string text;
    if (stdout_fd_ < 0) return text;
    for (;;) {
        pollfd p{stdout_fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
        char buf[1024];
        const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

Launched launch_program(const std::vector<std::string>& argv, const std::string& display, const Streams& streams,
                        const std::vector<std::string>& environment) {
    return launch(argv, display, streams, environment);
}

// Searches at least once, then every 20 ms until the limit. --all demands that process and title
// both match. The title is a regular expression anchored at both ends, so characters with a
// meaning there act as a pattern.
std::optional<unsigned long> find_window(const std::string& display, const std::string& name, int pid, int limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        // xdotool search fails (status 1) while no window matches.
        if (const std::optional<std::string> found =
                run_command({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                             "^" + name + "$"},
                            display)) {
            // xdotool prints one window per line and stoul stops at the first newline, so
            // "2097153\n4194305\n" gives 2097153.
            if (!found->empty()) return std::stoul(*found);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (remaining_ms(deadline) > 0);
    return std::nullopt;
}

// Proves that a window manager handles new windows by starting small programs until one of their
// windows is visible. A program that cannot be started at all ends the test at once with false.
bool window_manager_maps_windows(const std::string& display, int limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    Streams quiet;
    quiet.stdin_from = Streams::Input::null;
    quiet.stdout_to = Streams::Output::null;
    quiet.stderr_path = "/dev/null";
    while (remaining_ms(deadline) > 0) {
        // Each probe is given a moment; one whose request was lost is ended and another asked for.
        // (xlogo names no process on its window, so it is found by its title alone.)
        const Launched probe =
            launch_program({"/usr/bin/xlogo", "-geometry", "8x8", "-title", "quelfar-probe"}, display, quiet);
        if (!probe.started()) return false;
        // No probe outlives the overall deadline by design of the minimum: a limit of 1200 ms
        // allows probes of about 500, 500 and 200 ms.
        const auto probe_deadline = Clock::now() + std::chrono::milliseconds(std::min(500, remaining_ms(deadline)));
        do {
            const std::optional<std::string> found =
                run_command({"xdotool", "search", "--onlyvisible", "--name", "^quelfar-probe$"}, display);
            // Leaving the loop or the function destroys `probe`, which kills xlogo, so no probe
            // window stays on the display.
            if (found && !found->empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (remaining_ms(probe_deadline) > 0);
    }
    return false;
}

// Returns what went wrong, or an empty string on success. The limit applies to both stages
// separately, so the call may take about twice `limit_ms`.
std::string start_openbox(const std::string& display, XClient& x, Launched& window_manager, int limit_ms) {
    Streams quiet;
    quiet.stdin_from = Streams::Input::null;
    quiet.stdout_to = Streams::Output::null;
    quiet.stderr_path = "/dev/null";
    // Handed to the caller's object, which keeps openbox running after this returns; a window
    // manager it held before is killed by the assignment.
    window_manager = launch_program({"/usr/bin/openbox"}, display, quiet);
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (!x.window_manager_running()) {
        if (Clock::now() > deadline) return "no openbox";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The property read above shows that openbox has announced itself; this asks for the effect
    // the tests depend on.
    if (!window_manager_maps_windows(display, limit_ms)) return "openbox maps no window";
    return {};
}

// The keys go to whichever window has the focus, as they are sent without naming one. The focus is
// therefore moved first, and --sync waits until that has happened.
bool send_keys(const std::string& display, unsigned long window, const std::vector<std::string>& keys) {
    if (!run_command({"xdotool", "windowfocus", "--sync", std::to_string(window)}, display)) return false;
    std::vector<std::string> argv{"xdotool", "key", "--delay", "20"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run_command(argv, display).has_value();
}

// Gives the window the focus first, as send_keys() does. The text is one argument and passes
// through no shell, so blanks and quotes arrive as they are.
bool type_text(const std::string& display, unsigned long window, const std::string& text) {
    if (!run_command({"xdotool", "windowfocus", "--sync", std::to_string(window)}, display)) return false;
    // xdotool reads the text in the locale's character set: in UTF-8 whatever the caller's is.
    return run_command({"env", "LC_ALL=C.UTF-8", "xdotool", "type", "--delay", "20", text}, display).has_value();
}

std::optional<std::string> run_on_display(const std::vector<std::string>& argv, const std::string& display) {
    return run_command(argv, display);
}

bool move_pointer(const std::string& display, int x_px, int y_px) {
    return run_command({"xdotool", "mousemove", std::to_string(x_px), std::to_string(y_px)}, display).has_value();
}

bool resize_window(const std::string& display, unsigned long window, int width_px, int height_px) {
    // At the top-left corner the whole window stays on the screen, where it can be read back.
    if (!run_command({"xdotool", "windowmove", "--sync", std::to_string(window), "0", "0"}, display)) return false;
    // The size is that of the window itself, without a window manager's frame.
    return run_command({"xdotool", "windowsize", "--sync", std::to_string(window), std::to_string(width_px),
                        std::to_string(height_px)},
                       display)
        .has_value();
}

#if QUELFAR_HAVE_XLIB

namespace {

// The few Xlib functions used here, from the library the window's SDL uses too; tests are not
// linked with it.
struct XlibApi {
    // decltype takes the function's type from the header without using the function, so these
    // lines create no reference that the linker would have to resolve.
    decltype(&::XOpenDisplay) open_display;
    decltype(&::XCloseDisplay) close_display;
    decltype(&::XSetErrorHandler) set_error_handler;
    decltype(&::XGetWindowAttributes) get_window_attributes;
    decltype(&::XGetImage) get_image;
    decltype(&::XInternAtom) intern_atom;
    decltype(&::XSendEvent) send_event;
    decltype(&::XSync) sync;
    decltype(&::XDefaultRootWindow) default_root_window;
    decltype(&::XTranslateCoordinates) translate_coordinates;
    decltype(&::XGetWindowProperty) get_window_property;
    decltype(&::XFree) free;
    decltype(&::XResizeWindow) resize_window;
    decltype(&::XDisplayKeycodes) display_keycodes;
    decltype(&::XGetKeyboardMapping) get_keyboard_mapping;
    decltype(&::XChangeKeyboardMapping) change_keyboard_mapping;
    decltype(&::XCreateGC) create_gc;
    decltype(&::XFreeGC) free_gc;
    decltype(&::XSetForeground) set_foreground;
    decltype(&::XFillRectangle) fill_rectangle;
    decltype(&::XClearArea) clear_area;
    // From libXtst: XTestFakeKeyEvent.
    int (*fake_key_event)(Display*, unsigned, Bool, unsigned long);
};

// A window that vanishes while it is read is an answer, not a reason to end the test program.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Gives the filled table, or null when either library or one of the functions is missing. The work
// is done once, on the first call, and the answer does not change afterwards: an object that got a
// connection may use the table without testing it again. The libraries stay loaded until the
// program ends.
const XlibApi* xlib() {
    static XlibApi api{};
    static const bool loaded = [] {
        void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        const auto load = [library](auto& pointer, const char* name) {
            // `pointer` is a reference to a table entry, so the reference is taken off its type
            // before the cast. One lambda thus serves functions of different types.
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(library, name));
            return pointer != nullptr;
        };
        return load(api.open_display, "XOpenDisplay") && load(api.close_display, "XCloseDisplay") &&
               load(api.set_error_handler, "XSetErrorHandler") &&
               load(api.get_window_attributes, "XGetWindowAttributes") && load(api.get_image, "XGetImage") &&
               load(api.intern_atom, "XInternAtom") && load(api.send_event, "XSendEvent") && load(api.sync, "XSync") &&
               load(api.default_root_window, "XDefaultRootWindow") &&
               load(api.translate_coordinates, "XTranslateCoordinates") &&
               load(api.get_window_property, "XGetWindowProperty") && load(api.free, "XFree") &&
               load(api.resize_window, "XResizeWindow") && load(api.display_keycodes, "XDisplayKeycodes") &&
               load(api.get_keyboard_mapping, "XGetKeyboardMapping") &&
               load(api.change_keyboard_mapping, "XChangeKeyboardMapping") && load(api.create_gc, "XCreateGC") &&
               load(api.free_gc, "XFreeGC") && load(api.set_foreground, "XSetForeground") &&
               load(api.fill_rectangle, "XFillRectangle") && load(api.clear_area, "XClearArea");
    }();
    static const bool tst_loaded = [] {
        void* library = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        api.fake_key_event = reinterpret_cast<decltype(api.fake_key_event)>(::dlsym(library, "XTestFakeKeyEvent"));
        return api.fake_key_event != nullptr;
    }();
    if (!tst_loaded) return nullptr;
    return loaded ? &api : nullptr;
}

// Position of the lowest bit set: 16 for 0xFF0000. A mask of 0 gives 0; without that test the loop
// would not end.
int lowest_bit(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1UL) == 0) {
        mask >>= 1U;
        ++shift;
    }
    return shift;
}

// Pixel 0x336699 with the mask 0x00FF00 gives 0x6600, shifted by 8 to 0x66. The value is not
// stretched, so full intensity is 255 only with masks of eight bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    return static_cast<std::uint8_t>((pixel & mask) >> lowest_bit(mask));
}

}  // namespace

// display_ stays null when the libraries are missing or the server refuses, and the other methods
// test for that. The error handler is shared by the whole process; Xlib's default one would end
// the program.
XClient::XClient(const std::string& display) {
    const XlibApi* x = xlib();
    if (x == nullptr) return;
    x->set_error_handler(ignore_x_error);
    display_ = x->open_display(display.c_str());
}

// A connection can only have come from a loaded table, so xlib() is not null here.
XClient::~XClient() {
    if (display_ != nullptr) xlib()->close_display(static_cast<Display*>(display_));
}

// Copies the window's pixels from the server, row by row from the top, so that pixel x, y is at
// index y * width + x.
std::optional<image::RgbImage> XClient::capture(unsigned long window) {
    if (display_ == nullptr) return std::nullopt;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    XWindowAttributes attributes{};
    // Viewable means that the window and its ancestors are mapped; the server refuses to read the
    // pixels of any other window.
    if (x->get_window_attributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    XImage* shot = x->get_image(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // The window may vanish between the two requests. The error is swallowed by ignore_x_error()
    // and shows here as a null image.
    if (shot == nullptr) return std::nullopt;
    image::RgbImage picture;
    picture.width_px = shot->width;
    picture.height_px = shot->height;
    picture.pixels.reserve(static_cast<std::size_t>(shot->width) * static_cast<std::size_t>(shot->height));
    for (int y = 0; y < shot->height; ++y) {
        for (int x_px = 0; x_px < shot->width; ++x_px) {
            // XGetPixel and XDestroyImage are macros that call functions stored in the image,
            // which is why they are not in the table.
            const unsigned long pixel = XGetPixel(shot, x_px, y);
            picture.pixels.push_back(image::Rgb{channel(pixel, shot->red_mask), channel(pixel, shot->green_mask),
                                                channel(pixel, shot->blue_mask)});
        }
    }
    XDestroyImage(shot);
    return picture;
}

// The root window covers the screen, so reading it shows all windows as they overlap.
std::optional<image::RgbImage> XClient::capture_screen() {
    if (display_ == nullptr) return std::nullopt;
    return capture(xlib()->default_root_window(static_cast<Display*>(display_)));
}

std::optional<WindowPlace> XClient::place(unsigned long window) {
    if (display_ == nullptr) return std::nullopt;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    XWindowAttributes attributes{};
    if (x->get_window_attributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    WindowPlace place;
    place.width_px = attributes.width;
    place.height_px = attributes.height;
    Window child = 0;
    // Translates the window's own corner to the root. The position in the attributes would not do:
    // it is relative to the parent, which may be a window manager's frame.
    if (x->translate_coordinates(d, window, x->default_root_window(d), 0, 0, &place.x, &place.y, &child) == 0) {
        return std::nullopt;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The frame's widths are optional. When the property is absent or has another form, the frame
    // fields of the result keep their defaults and the place is still returned.
    if (x->get_window_property(d, window, x->intern_atom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 4) {
        // Xlib delivers items of format 32 as long, which has 64 bits on 64-bit Linux, so reading
        // them as int would give wrong numbers. The order is left, right, top, bottom.
        const auto* extents = reinterpret_cast<const long*>(data);
        place.frame_left = static_cast<int>(extents[0]);
        place.frame_right = static_cast<int>(extents[1]);
        place.frame_top = static_cast<int>(extents[2]);
        place.frame_bottom = static_cast<int>(extents[3]);
    }
    // Data may have been allocated even when its form was not the one expected, so it is freed
    // outside the test.
    if (data != nullptr) x->free(data);
    return place;
}

// Looks for the property that a window manager following the EWMH convention sets on the root
// window. Its presence is enough here; the window it names is not examined.
bool XClient::window_manager_running() {
    if (display_ == nullptr) return false;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found =
        x->get_window_property(d, x->default_root_window(d), x->intern_atom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                               False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1;
    if (data != nullptr) x->free(data);
    return found;
}

// Sends the message a window manager sends when the close button is used. The program decides what
// to do with it, so true means that the request was sent and not that the window has closed.
bool XClient::request_close(unsigned long window) {
    if (display_ == nullptr) return false;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x->intern_atom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x->intern_atom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = x->send_event(d, window, False, NoEventMask, &event);
    // Waits until the server has processed the request, which would otherwise remain in this
    // connection's buffer.
    x->sync(d, False);
    return sent != 0;
}

// Gives each keysym a keycode that has no meaning yet, so that press_key() can produce it on any
// layout. The keycodes returned are in the order of `keysyms`; undo the change with unbind_keys().
std::optional<std::vector<unsigned>> XClient::bind_spare_keys(const std::vector<unsigned long>& keysyms) {
    if (display_ == nullptr) return std::nullopt;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    int min_keycode = 0;
    int max_keycode = 0;
    x->display_keycodes(d, &min_keycode, &max_keycode);
    int per_keycode = 0;
    KeySym* map =
        x->get_keyboard_mapping(d, static_cast<KeyCode>(min_keycode), max_keycode - min_keycode + 1, &per_keycode);
    if (map == nullptr) return std::nullopt;
    std::vector<unsigned> keycodes;
    // From the top down, where the keyboard's own keys are fewest.
    for (int keycode = max_keycode; keycode >= min_keycode && keycodes.size() < keysyms.size(); --keycode) {
        // The map is one flat array with per_keycode entries for each key. With a lowest keycode
        // of 8 and 7 entries per key, keycode 10 starts at (10 - 8) * 7 = 14.
        const KeySym* symbols = map + static_cast<std::ptrdiff_t>(keycode - min_keycode) * per_keycode;
        bool spare = true;
        // A key counts as spare when none of its levels has a symbol.
        for (int level = 0; level < per_keycode; ++level) spare = spare && symbols[level] == NoSymbol;
        if (spare) keycodes.push_back(static_cast<unsigned>(keycode));
    }
    x->free(map);
    // Checked before the first change, so that too few spare keys leave the keyboard as it was.
    if (keycodes.size() < keysyms.size()) return std::nullopt;
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        // The same symbol on all levels, so that Shift or another modifier being down does not
        // change what the key means.
        std::vector<KeySym> symbols(static_cast<std::size_t>(per_keycode), keysyms[i]);
        x->change_keyboard_mapping(d, static_cast<int>(keycodes[i]), per_keycode, symbols.data(), 1);
    }
    x->sync(d, False);
    return keycodes;
}

// A single NoSymbol empties the key, which makes it spare again for bind_spare_keys().
bool XClient::unbind_keys(const std::vector<unsigned>& keycodes) {
    if (display_ == nullptr) return false;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    KeySym none = NoSymbol;
    for (const unsigned keycode : keycodes) x->change_keyboard_mapping(d, static_cast<int>(keycode), 1, &none, 1);
    x->sync(d, False);
    return true;
}

// Press and release come through the XTEST extension, so the server treats them like those of a
// real keyboard and sends them to the window with the focus. The release is not tried when the
// press could not be sent.
bool XClient::press_key(unsigned keycode) {
    if (display_ == nullptr) return false;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    const bool sent =
        x->fake_key_event(d, keycode, True, CurrentTime) != 0 && x->fake_key_event(d, keycode, False, CurrentTime) != 0;
    x->sync(d, False);
    return sent;
}

// Paints over the window from outside and then asks its program to draw it again. True means that
// the requests were carried out, not that the program has redrawn.
bool XClient::spoil_and_expose(unsigned long window) {
    if (display_ == nullptr) return false;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    XWindowAttributes attributes{};
    if (x->get_window_attributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
    GC gc = x->create_gc(d, window, 0, nullptr);
    if (gc == nullptr) return false;
    // Pure magenta: the 16 colours of the screens have none like it.
    x->set_foreground(d, gc, 0xFF00FFUL);
    x->fill_rectangle(d, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height));
    x->free_gc(d, gc);
    // A width and height of 0 reach to the window's edges, and the last argument asks for an
    // Expose event, on which the program is expected to redraw.
    x->clear_area(d, window, 0, 0, 0, 0, True);
    x->sync(d, False);
    return true;
}

// Odd steps shrink the window to 1 x 1 and even ones give it the full size: a count of 3 goes
// small, large, small. To end at `width_px` x `height_px`, `count` must be even.
bool XClient::resize_storm(unsigned long window, int count, int width_px, int height_px) {
    if (display_ == nullptr) return false;
    const XlibApi* x = xlib();
    Display* d = static_cast<Display*>(display_);
    for (int i = 1; i <= count; ++i) {
        const bool large = i % 2 == 0;
        x->resize_window(d, window, large ? static_cast<unsigned>(width_px) : 1U,
                         large ? static_cast<unsigned>(height_px) : 1U);
        // Now and then the server catches up, so that the requests wait in the server's queue
        // of events for the window rather than in this connection's buffer.
        if (i % 500 == 0) x->sync(d, False);
    }
    x->sync(d, False);
    return true;
}

#else

// Without Xlib's headers these keep the tests compiling. They report failure or give nothing, and
// missing_x_packages() then names libx11-dev.
XClient::XClient(const std::string&) {}
XClient::~XClient() = default;
std::optional<image::RgbImage> XClient::capture(unsigned long) { return std::nullopt; }
std::optional<image::RgbImage> XClient::capture_screen() { return std::nullopt; }
std::optional<WindowPlace> XClient::place(unsigned long) { return std::nullopt; }
bool XClient::window_manager_running() { return false; }
bool XClient::request_close(unsigned long) { return false; }
bool XClient::resize_storm(unsigned long, int, int, int) { return false; }
std::optional<std::vector<unsigned>> XClient::bind_spare_keys(const std::vector<unsigned long>&) {
    return std::nullopt;
}
bool XClient::unbind_keys(const std::vector<unsigned>&) { return false; }
bool XClient::press_key(unsigned) { return false; }
bool XClient::spoil_and_expose(unsigned long) { return false; }

#endif

}  // namespace quelfar::testing
