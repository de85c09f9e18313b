/*
 * Runs a Linux guest under qemu and drives it over two local sockets, the guest's serial line and
 * qemu's QMP. The constructor calls boot(), which builds the initramfs, forks qemu, connects both
 * sockets and reads serial lines until the guest says it is ready. After that run() sends a shell
 * line and gathers its output up to the done marker; starting programs, waiting for sleep and
 * reading the screen are built on it. Serial lines are read through serial_line(), so an exit
 * marker that arrives in the middle of another command is queued in exits_ for wait_exit().
 * Failures go through fail(), which keeps the latest message together with the ends of the logs.
 */
#include "tests/support/console_vm.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/common/utf8.hpp"
#include "platform/cp437.hpp"
#include "tests/support/base64.hpp"

namespace quelfar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The line that says the program on tty1 has ended, and with which status; it comes whenever that
// happens, between the lines of a command too.
constexpr std::string_view exit_marker = "quelfar-vm: exit ";

// Clamped at 0 because poll() takes a negative timeout as no limit at all. With 0 it still looks
// once without blocking, so bytes that have already arrived are read even after the deadline.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Counts bytes, not lines: a log of 3500 bytes comes back as "..." and its last 3000.
std::string tail_of(const std::string& text, std::size_t length = 3000) {
    return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

// The serial line's log without the screens read back (whole lines of base64), for a message.
std::string without_screens(const std::string& log) {
    std::istringstream lines(log);
    std::string out;
    int left_out = 0;
    for (std::string line; std::getline(lines, line);) {
        // The log is raw, so the carriage returns that next_line() strips are still here and must
        // be allowed for. The length keeps ordinary one-word output from passing for base64. A
        // dump's short last line stays in: 80 x 25 cells are 4004 bytes, 5340 characters of
        // base64, which at 76 a line make 70 lines left out and one of 20 characters kept.
        const bool base64_line =
            line.size() >= 60 &&
            line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r") ==
                std::string::npos;
        if (base64_line) {
            ++left_out;
            continue;
        }
        // Written in front of the first line kept after a run of screen data, so the note stands
        // where the run stood.
        if (left_out > 0) out += "(" + std::to_string(left_out) + " lines of a screen read back)\n";
        left_out = 0;
        out += line + "\n";
    }
    return out;
}

// A file that cannot be opened reads as empty text instead of an error; fail() counts on this when
// qemu.log does not exist yet.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looked up before the fork, because a failed execvp() would show up only as a child that ended
// with status 127. An unset PATH finds nothing, and empty entries are skipped.
bool on_path(const std::string& command) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((std::filesystem::path(folder) / command).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// write() may take only part of the bytes, so what it took is cut off the front and the rest is
// sent again. An interrupted call is repeated; a result of 0 counts as failure, which keeps the
// loop from spinning.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Takes the next line out of `buffer`, reading `fd` until one is there or `deadline`; every byte
// read is also added to `log`. Nothing at the deadline or the end of the stream.
std::optional<std::string> next_line(int fd, std::string& buffer, std::string* log, Clock::time_point deadline) {
    // The buffer is searched before the descriptor is touched, so lines that came in one chunk are
    // handed out call by call, even past the deadline. After reading "a\r\nb\r\nc" the calls give
    // "a", then "b", and "c" waits in the buffer for its newline.
    for (;;) {
        if (const std::size_t end = buffer.find('\n'); end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            // A terminal line ends in CR LF; without this the comparisons with whole marker lines
            // would not match.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        pollfd watched{fd, POLLIN, 0};
        // The time left is worked out anew in each round, so output that trickles in without a
        // newline cannot push the deadline back.
        const int ready = ::poll(&watched, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout and a poll error both end the wait; an unfinished line stays in `buffer` for
        // the next call.
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Logged as read, before any splitting, so a failure message also shows a last line that
        // never got its newline.
        if (log != nullptr) log->append(chunk, static_cast<std::size_t>(n));
    }
}

// The number that follows `prefix` in `line`, and nothing else; nothing when there is none.
std::optional<int> number_after(std::string_view line, std::string_view prefix) {
    // The caller must have checked that `line` starts with `prefix`, since remove_prefix() does
    // not check the length. The whole rest has to be the number: "quelfar-vm: exit 137" gives 137,
    // while "137x" gives nothing.
    line.remove_prefix(prefix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc{} || end != line.data() + line.size()) return std::nullopt;
    return number;
}

// A variable that is set but empty counts as not set, so the build's own program is used.
std::string default_program() {
    if (const char* program = std::getenv("QUELFAR_CONSOLE_PROGRAM"); program != nullptr && *program != '\0')
        return program;
    return std::string(QUELFAR_BINARY_DIR) + "/quelfar";
}

// Takes only binary PPM with a maximum of 255, the form in which each channel is one byte; any
// other header gives nothing.
std::optional<ConsolePicture> read_ppm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    ConsolePicture picture;
    int maximum = 0;
    if (!(in >> magic >> picture.width >> picture.height >> maximum) || magic != "P6" || maximum != 255) return {};
    in.get();  // the one blank after the header
    // Widened before multiplying, so the product is not computed in int. A picture of 720 x 400
    // takes 864000 bytes.
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
    // A file shorter than its header promises fails here, so a half-written picture is not
    // returned as a whole one.
    if (!in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size())))
        return {};
    return picture;
}

}  // namespace

// Reads the file that qemu's second serial port writes to, from its start on each call. It is
// empty until something was written, and is removed with the run directory.
std::string ConsoleVm::second_serial_output() const { return file_text(run_dir_ / "ttyS1.log"); }

std::string ConsoleScreen::row_text(int row, int count) const {
    std::string out;
    // Stops at the screen's width too, so a large `count` does not run on into the cells of the
    // next row.
    for (int column = 0; column < count && column < columns; ++column) host::append_utf8(out, character(row, column));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The bar marks column 0, which keeps leading blanks visible; trailing ones are dropped by
// row_text().
std::string ConsoleScreen::dump() const {
    std::ostringstream out;
    out << rows << " x " << columns << ", cursor at row " << cursor_row << " column " << cursor_column << ":";
    for (int row = 0; row < rows; ++row) out << "\n  |" << row_text(row, columns);
    return out.str();
}

// Takes the options by value to fill in the default program. A boot that fails leaves booted_
// false and the reason in failure(); run() then refuses to send anything.
ConsoleVm::ConsoleVm(ConsoleVmOptions options) {
    if (options.program.empty()) options.program = default_program();
    booted_ = boot(options);
}

ConsoleVm::~ConsoleVm() {
    // Asked over QMP first, while the socket is still open. The result is ignored, as the wait
    // below deals with a qemu that stays.
    if (qmp_fd_ >= 0) (void)qmp_command(R"({"execute":"quit"})");
    if (serial_fd_ >= 0) ::close(serial_fd_);
    if (qmp_fd_ >= 0) ::close(qmp_fd_);
    // qemu_ is -1 when nothing was forked or connect_with_retries() has already reaped it. That
    // value must not get further: waitpid(-1) waits for any child, and kill(-1) signals every
    // process it may.
    if (qemu_ > 0) {
        // qemu ends once asked (or once its serial line is gone); only a qemu that does not is
        // killed.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        // With WNOHANG the result is 0 while qemu runs and its pid once it has been reaped; an
        // error ends the loop too.
        while (::waitpid(qemu_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(qemu_, SIGKILL);
                ::waitpid(qemu_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::error_code ignored;
    // Last, because qemu writes its logs in this directory. The error_code overload reports a
    // failed removal without throwing out of the destructor. The path is still empty when boot()
    // stopped before choosing it.
    if (!run_dir_.empty()) std::filesystem::remove_all(run_dir_, ignored);
}

// Returns false so that functions giving bool can end with `return fail(...)`; those giving an
// optional discard it and return nothing. Each call replaces the earlier message.
bool ConsoleVm::fail(const std::string& what) {
    std::ostringstream message;
    message << what;
    if (!run_dir_.empty()) {
        if (const std::string qemu = file_text(run_dir_ / "qemu.log"); !qemu.empty())
            message << "\nqemu said:\n" << tail_of(qemu);
    }
    message << "\nthe serial line said:\n" << tail_of(without_screens(serial_log_));
    failure_ = message.str();
    return false;
}

// What a failed step leaves behind (the directory, the child, open sockets) is held in members, so
// an early return needs no cleanup of its own: the destructor does it.
bool ConsoleVm::boot(const ConsoleVmOptions& options) {
    if (!on_path("qemu-system-x86_64")) return fail("qemu-system-x86_64 is missing: apt-get install qemu-system-x86");
    const std::filesystem::path vm_dir = std::filesystem::path(QUELFAR_BINARY_DIR) / "console-vm";
    // Named for the process, as the sockets below are, so test processes can run side by side. Two
    // VMs alive in one process would share both, so a test must end one before it boots the next.
    run_dir_ = vm_dir / "runs" / std::to_string(::getpid());
    std::error_code error;
    // Clears what an earlier process with the same pid may have left. Only the result of
    // create_directories() is looked at, for it overwrites `error`.
    std::filesystem::remove_all(run_dir_, error);
    std::filesystem::create_directories(run_dir_, error);
    if (error) return fail("cannot make " + run_dir_.string() + ": " + error.message());

    // The initramfs, and the kernel it is for.
    const std::filesystem::path script =
        std::filesystem::path(QUELFAR_SOURCE_DIR) / "tests/console/console_vm_initrd.sh";
    const std::filesystem::path initrd_log = run_dir_ / "initrd.log";
    // The quotes keep a path with blanks in it one argument for the shell that popen() starts.
    std::string make_initrd =
        "'" + script.string() + "' '" + vm_dir.string() + "' '" + run_dir_.string() + "' '" + options.program + "'";
    for (const std::string& tool : options.tools) make_initrd += " '" + tool + "'";
    // The script's messages go to a log of their own, as its standard output is where the kernel's
    // path is read from; the log is quoted if no kernel comes back.
    make_initrd += " 2>'" + initrd_log.string() + "'";
    std::string kernel;
    // Each line read replaces the one before, so the last line of the script's output is the
    // kernel's path. A script that fails has its answer cleared, and the one check for an empty
    // path then covers a failed popen(), a failed script and a silent one.
    if (FILE* made = ::popen(make_initrd.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, made) != nullptr) kernel = line;
        if (::pclose(made) != 0) kernel.clear();
    }
    while (!kernel.empty() && (kernel.back() == '\n' || kernel.back() == '\r')) kernel.pop_back();
    if (kernel.empty()) return fail("no initramfs for the console VM:\n" + file_text(initrd_log));

    // qemu: one processor under TCG, the display on bochs or virtio-gpu, the serial line and QMP
    // on sockets.
    // The sockets are abstract: no file anywhere, and no limit from the build tree's path.
    const std::string serial_socket = "quelfar-console-vm-" + std::to_string(::getpid()) + "-serial";
    const std::string qmp_socket = "quelfar-console-vm-" + std::to_string(::getpid()) + "-qmp";
    const bool virtio = options.display == ConsoleDisplay::kms_virtio;
    // Tells the guest what to leave of the display. Both KMS choices give "kms", since they differ
    // only in the card that -vga puts in.
    const char* found = options.display == ConsoleDisplay::cells   ? "cells"
                        : options.display == ConsoleDisplay::fbdev ? "fbdev"
                                                                   : "kms";
    // panic=-1 makes a panicking kernel reboot at once, and with -no-reboot qemu exits instead. A
    // panic therefore closes the serial line and ends the wait early.
    std::string append = std::string("console=ttyS0 quiet panic=-1 quelfar_vm.display=") + found;
    for (const std::string& argument : options.kernel_arguments) append += " " + argument;
    // clang-format off
    const std::vector<std::string> argv = {
        "qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-smp", "1", "-no-user-config",
        "-kernel", kernel, "-initrd", (run_dir_ / "initrd.cpio").string(), "-append", append,
        "-display", "none", "-vga", virtio ? "virtio" : "std", "-no-reboot", "-nic", "none",
        "-chardev", "socket,id=s0,path=" + serial_socket + ",abstract=on,server=on,wait=on", "-serial", "chardev:s0",
        "-chardev", "file,id=s1,path=" + (run_dir_ / "ttyS1.log").string(), "-serial", "chardev:s1",
        "-chardev", "socket,id=qmp,path=" + qmp_socket + ",abstract=on,server=on,wait=off",
        "-mon", "chardev=qmp,mode=control", "-monitor", "none"};
    // clang-format on
    const std::string log = (run_dir_ / "qemu.log").string();
    qemu_ = ::fork();
    if (qemu_ < 0) return fail("cannot fork for qemu");
    if (qemu_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing of the test outlives it
        // qemu gets an empty standard input, so it cannot read from the terminal the tests run in.
        const int null = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit() and not exit(): the child is a copy of the test process, whose exit handlers and
        // unflushed output must not run a second time here.
        if (null < 0 || out < 0) ::_exit(127);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // The pointers refer to the strings in `argv`, which live until exec replaces the process.
        // The list has to end in a null pointer.
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // One deadline for everything from the first connection to the guest's ready line; each step
    // gets what the earlier ones left.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boot_timeout_ms);
    // The serial line has to come first: with wait=on qemu holds its start until this connection
    // is made, which also means that no boot output is lost.
    if (!connect_with_retries(serial_socket, serial_fd_, remaining_ms(deadline))) return false;
    if (!connect_with_retries(qmp_socket, qmp_fd_, remaining_ms(deadline))) return false;
    // QMP speaks first, and takes no ordinary command until its capabilities have been negotiated,
    // so this order is fixed.
    if (!qmp_line(remaining_ms(deadline))) return fail("no greeting on QMP");
    if (!qmp_command(R"({"execute":"qmp_capabilities"})")) return fail("QMP refused its capabilities");
    // Ends without the ready line at the deadline, or when qemu closes the serial line; both get
    // the message below.
    while (const std::optional<std::string> line = serial_line(remaining_ms(deadline))) {
        if (*line == "quelfar-vm: ready") return true;
    }
    return fail("the console VM did not come up within " + std::to_string(boot_timeout_ms / 1000) + " s");
}

// Leaves `fd` open on success and -1 on failure, which is what the destructor goes by when it
// closes the sockets.
bool ConsoleVm::connect_with_retries(const std::string& name, int& fd, int timeout_ms) {
    // qemu makes its sockets as it starts: until then a connection is refused, and is tried
    // again while qemu runs.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name: a 0 byte, then the name, as long as it is (qemu's "tight" names).
    const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), size);
    // The length marks where an abstract name ends, as no terminator does: passing the whole
    // structure would make the trailing zeros part of the name. On Linux a name of 27 characters
    // gives 2 + 1 + 27 = 30.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    for (;;) {
        // A new socket for each try, since the state of one whose connect() failed is not
        // specified.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
        if (fd >= 0) ::close(fd);
        fd = -1;
        int status = 0;
        // Notices a qemu that ended at once, on a bad argument say, without sitting out the
        // timeout. The call also reaps it, so qemu_ is reset to keep the destructor away from a
        // pid that may belong to another process.
        if (::waitpid(qemu_, &status, WNOHANG) == qemu_) {
            qemu_ = -1;
            return fail("qemu ended before its socket " + name + " took a connection");
        }
        if (Clock::now() > deadline) return fail("qemu's socket " + name + " took no connection");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> ConsoleVm::serial_line(int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::optional<std::string> line = next_line(serial_fd_, serial_buffer_, &serial_log_, deadline);
    // The marker is queued and the line is still returned: wait_exit() wakes up on it, while run()
    // leaves it out of the output.
    if (line && line->starts_with(exit_marker)) {
        if (const std::optional<int> status = number_after(*line, exit_marker)) exits_.push_back(*status);
    }
    return line;
}

// QMP lines are not added to any log; an error answer gets into the failure message through
// qmp_command().
std::optional<std::string> ConsoleVm::qmp_line(int timeout_ms) {
    return next_line(qmp_fd_, qmp_buffer_, nullptr, Clock::now() + std::chrono::milliseconds(timeout_ms));
}

std::optional<std::string> ConsoleVm::qmp_command(const std::string& json) {
    if (qmp_fd_ < 0 || !write_all(qmp_fd_, json + "\n")) return std::nullopt;
    // Events may come before the answer; the answer holds "return" or "error".
    while (std::optional<std::string> line = qmp_line(command_timeout_ms)) {
        // Told apart by how the line starts; anything else is taken for an event and dropped. Each
        // line read gets the full time limit anew.
        if (line->starts_with(R"({"return")")) return line;
        if (line->starts_with(R"({"error")")) {
            (void)fail("QMP answered " + json + " with " + *line);
            return std::nullopt;
        }
    }
    (void)fail("QMP did not answer " + json);
    return std::nullopt;
}

std::optional<std::vector<std::string>> ConsoleVm::run(const std::string& line, int timeout_ms) {
    if (!booted_ || !write_all(serial_fd_, line + "\n")) {
        (void)fail("cannot send to the guest: " + line);
        return std::nullopt;
    }
    // Bounds the whole command, however many lines it prints.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> output;
    constexpr std::string_view done = "quelfar-vm: done ";
    while (std::optional<std::string> said = serial_line(remaining_ms(deadline))) {
        if (said->starts_with(done)) {
            // The marker ends in the shell's status: "quelfar-vm: done 0" hands over the lines
            // gathered so far, "quelfar-vm: done 2" turns the call into a failure naming 2.
            if (said->substr(done.size()) == "0") return output;
            (void)fail("in the guest, `" + line + "` ended with status " + said->substr(done.size()));
            return std::nullopt;
        }
        if (!said->starts_with(exit_marker)) output.push_back(*said);
    }
    (void)fail("in the guest, `" + line + "` did not end within " + std::to_string(timeout_ms / 1000) + " s");
    return std::nullopt;
}

// `command` goes into the shell line as it is, so the guest's shell splits it and expands it.
std::optional<int> ConsoleVm::start_on_tty(int vt, const std::string& command) {
    const std::optional<std::vector<std::string>> output = run("run_on_tty " + std::to_string(vt) + " " + command);
    constexpr std::string_view pid_marker = "quelfar-vm: pid ";
    if (output) {
        for (const std::string& line : *output) {
            if (line.starts_with(pid_marker)) return number_after(line, pid_marker);
        }
        (void)fail("the guest named no pid for " + command);
    }
    return std::nullopt;
}

bool ConsoleVm::await_sleep(int pid, int timeout_ms) {
    // Rounded up to the guest command's whole seconds, so a short limit does not become 0: 1500 ms
    // gives 2499 / 1000 = 2, and 30000 ms stays 30.
    const int seconds = (timeout_ms + 999) / 1000;
    // The host waits longer than the guest was told to, 60 s against 30 s by default, so the
    // guest's own limit runs out first and its done marker is still read.
    const std::optional<std::vector<std::string>> said =
        run("await_sleep " + std::to_string(pid) + " " + std::to_string(seconds), timeout_ms + command_timeout_ms);
    return said.has_value();
}

std::optional<int> ConsoleVm::wait_exit(int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // A status that arrived during an earlier run() is taken from the queue without reading. Other
    // lines read here are dropped, though serial_log_ keeps them.
    while (exits_.empty()) {
        if (!serial_line(remaining_ms(deadline))) {
            (void)fail("the program in the guest did not end within " + std::to_string(timeout_ms / 1000) + " s");
            return std::nullopt;
        }
    }
    // Oldest first and one a call, so programs are answered for in the order they ended.
    const int status = exits_.front();
    exits_.erase(exits_.begin());
    return status;
}

std::optional<ConsoleScreen> ConsoleVm::screen(int vt) {
    const std::string n = std::to_string(vt);
    // One shell line reads both devices, with a marker between the two dumps. The `|| true` is for
    // the 8-bit mode, where vcsu cannot be read: the status stays 0 and its part is empty.
    const std::optional<std::vector<std::string>> output =
        run("base64 /dev/vcsa" + n + "; echo quelfar-vm: vcsu; base64 /dev/vcsu" + n + " 2>/dev/null || true");
    if (!output) return std::nullopt;
    std::string vcsa_text;
    std::string vcsu_text;
    bool in_vcsu = false;
    // base64 breaks its output into lines; they are joined again here, because from_base64()
    // rejects a newline.
    for (const std::string& line : *output) {
        if (line == "quelfar-vm: vcsu") {
            in_vcsu = true;
        } else {
            (in_vcsu ? vcsu_text : vcsa_text) += line;
        }
    }
    const std::optional<std::vector<std::uint8_t>> vcsa = from_base64(vcsa_text);
    const std::optional<std::vector<std::uint8_t>> vcsu = from_base64(vcsu_text);
    // Four bytes are the vcsa header. An empty vcsu passes, as empty text decodes to no bytes.
    if (!vcsa || !vcsu || vcsa->size() < 4) {
        (void)fail("the guest's /dev/vcsa" + n + " and /dev/vcsu" + n + " did not come back whole");
        return std::nullopt;
    }
    ConsoleScreen screen;
    // The header holds rows, columns, then the cursor's column before its row.
    screen.rows = (*vcsa)[0];
    screen.columns = (*vcsa)[1];
    screen.cursor_column = (*vcsa)[2];
    screen.cursor_row = (*vcsa)[3];
    const std::size_t cells = static_cast<std::size_t>(screen.rows) * static_cast<std::size_t>(screen.columns);
    // In its 8-bit mode the console keeps no Unicode text (vcsu answers ENODATA): the text is its
    // font's glyphs, the built-in font's being code page 437's.
    const bool unicode = !vcsu->empty();
    // Checked before the loop, which indexes without checks. For 80 x 25, 2000 cells, vcsa must
    // hold 4 + 4000 bytes and vcsu, when there, 8000.
    if (vcsa->size() != 4 + 2 * cells || (unicode && vcsu->size() != 4 * cells)) {
        (void)fail("the guest's /dev/vcsa" + n + " and /dev/vcsu" + n + " are not of " + std::to_string(screen.rows) +
                   " x " + std::to_string(screen.columns) + " cells");
        return std::nullopt;
    }
    // A cell is a glyph byte and a colour byte in vcsa, and four bytes in vcsu, which has no
    // header. Cell 81 has its glyph at 166, its colour at 167 and its character at 324.
    for (std::size_t cell = 0; cell < cells; ++cell) {
        screen.colours.push_back((*vcsa)[4 + 2 * cell + 1]);
        if (unicode) {
            const std::uint8_t* u = vcsu->data() + 4 * cell;
            // The guest is little-endian, so the low byte comes first: 00 25 00 00 is U+2500.
            screen.text.push_back(static_cast<char32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (u[3] << 24)));
        } else {
            screen.text.push_back(platform::cp437_to_unicode[(*vcsa)[4 + 2 * cell]]);
        }
    }
    return screen;
}

// The codes go into a single send-key command, which is what makes a chord: {"ctrl", "c"} is held
// down together, whereas two calls would be two separate presses. True means that qemu took the
// command, not that the guest has acted on it.
bool ConsoleVm::send_keys(const std::vector<std::string>& qcodes) {
    std::string keys;
    for (const std::string& code : qcodes) {
        if (!keys.empty()) keys += ",";
        keys += R"({"type":"qcode","data":")" + code + R"("})";
    }
    return qmp_command(R"({"execute":"send-key","arguments":{"keys":[)" + keys + "]}}").has_value();
}

std::optional<ConsolePicture> ConsoleVm::screendump(const std::filesystem::path& ppm) {
    // qemu writes the file and this process reads it, so the path is made independent of either
    // one's working directory.
    const std::filesystem::path absolute = std::filesystem::absolute(ppm);
    if (!qmp_command(R"({"execute":"screendump","arguments":{"filename":")" + absolute.string() + R"("}})"))
        return std::nullopt;
    // Read only after qemu has answered the command; the file stays in place for the caller.
    std::optional<ConsolePicture> picture = read_ppm(absolute);
    if (!picture) (void)fail("qemu's screendump " + absolute.string() + " is no PPM");
    return picture;
}

}  // namespace quelfar::testing
