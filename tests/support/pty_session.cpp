/*
 * Runs a program on a pseudo-terminal and drives it from one thread, so its output and its end are
 * noticed only while a wait or read is being called. The central loop is wait_until: it collects
 * state changes of the child, tests the caller's condition, then reads the master side for at most
 * 10 ms. What is read goes to output_ and through the TerminalScreen, and the replies this
 * produces are typed back at the program or held. The child's redirections, signals and
 * environment are set between fork and exec, so a Gate or ForegroundJob has to exist before the
 * PtySession that uses it. The functions at the end read /proc and compare terminal modes without
 * needing a session.
 */
#include "tests/support/pty_session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "host/common/terminal_render.hpp"
#include "host/common/utf8.hpp"
#include "host/posix/ending_signals.hpp"

namespace quelfar::testing {

// libvterm calls plain C functions with a user pointer. Here that pointer is the TerminalScreen,
// whose private state these functions change as its friend.
struct TerminalScreenCallbacks {
    static int settermprop(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            const bool on = value->boolean != 0;
            // Only real changes count: on, on, off gives one entry and one exit, and an off
            // reported while already off adds nothing.
            if (on && !self->alternate_screen_) ++self->alternate_entries_;
            if (!on && self->alternate_screen_) ++self->alternate_exits_;
            self->alternate_screen_ = on;
        } else if (prop == VTERM_PROP_CURSORVISIBLE) {
            self->cursor_visible_ = value->boolean != 0;
        }
        // A nonzero result accepts the change; libvterm does not store a property that its
        // callback refuses.
        return 1;
    }

    // Runs inside vterm_input_write, so replies only gather here, in the order of the queries,
    // until take_replies fetches them.
    static void output(const char* bytes, std::size_t length, void* user) {
        static_cast<TerminalScreen*>(user)->replies_.append(bytes, length);
    }
};

namespace {

// libvterm keeps the pointer to this table rather than a copy, so it must outlive every screen.
const VTermScreenCallbacks screen_callbacks{
    nullptr,                                // damage
    nullptr,                                // moverect
    nullptr,                                // movecursor
    &TerminalScreenCallbacks::settermprop,  // settermprop
    nullptr,                                // bell
    nullptr,                                // resize
    nullptr,                                // sb_pushline
    nullptr,                                // sb_popline
};

// The length of the keyboard protocol's sequence CSI leader parameters u at the front of
// `bytes` (leader < = > or ?); 0 when they begin none; -1 when they may still become one.
int keyboard_sequence_length(std::string_view bytes) {
    constexpr std::string_view leaders = "<=>?";
    const std::string_view intro = "\x1b[";
    // A lone ESC at the end of a read gives -1, as "[" may still follow.
    if (bytes.size() < intro.size()) return intro.substr(0, bytes.size()) == bytes ? -1 : 0;
    if (bytes.substr(0, 2) != intro) return 0;
    if (bytes.size() == 2) return -1;
    // Ordinary sequences such as CSI 2 J, and a CSI u without a leader, give 0 and are left to
    // libvterm.
    if (leaders.find(bytes[2]) == std::string_view::npos) return 0;
    for (std::size_t i = 3; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if ((c >= '0' && c <= '9') || c == ';') continue;
        // Any other byte decides it: "\x1b[>1u" gives 5, while "\x1b[?25h" gives 0 at its "h".
        return c == 'u' ? static_cast<int>(i + 1) : 0;
    }
    return -1;
}

// The default is tested first because libvterm marks it with a flag beside the indexed or RGB
// type; tested later, a default colour would come out as a palette index or as RGB.
int colour_index(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return TerminalScreen::Cell::default_colour;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return TerminalScreen::Cell::rgb_colour;
}

using Clock = std::chrono::steady_clock;

// The architecture that the seccomp filter expects the calls of.
#if defined(__x86_64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_I386;
#else
#error "the seccomp filter of the tests knows no audit architecture for this machine"
#endif

// Never negative, since poll would take a negative time as no limit. A rest below one millisecond
// rounds down to 0, which wait_until treats as expired.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// --- TerminalScreen

TerminalScreen::TerminalScreen(int columns, int rows) : columns_(columns), rows_(rows) {
    vterm_ = vterm_new(rows, columns);
    if (vterm_ == nullptr) throw std::runtime_error("libvterm: vterm_new failed");
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &TerminalScreenCallbacks::output, this);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_set_callbacks(screen_, &screen_callbacks, this);
    // Without its second buffer libvterm refuses the switch to the alternate screen, and
    // settermprop would never hear of it.
    vterm_screen_enable_altscreen(screen_, 1);
    // The screen must be reset once before use. This comes after the callbacks are set, so that
    // properties the reset announces reach them.
    vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() { vterm_free(vterm_); }

void TerminalScreen::feed(std::string_view bytes) {
    if (keyboard_protocol_) {
        // The keyboard protocol's sequences are taken out and acted on in their place, between
        // the bytes before them and those after; a sequence that the read cut waits for its rest.
        held_ += bytes;
        // A view into held_, which must therefore stay unchanged until the last step below.
        std::string_view rest = held_;
        std::string passed;
        for (std::size_t at = rest.find('\x1b'); at != std::string_view::npos; at = rest.find('\x1b')) {
            const int length = keyboard_sequence_length(rest.substr(at));
            // The sequence is incomplete: leave the loop with `rest` still holding it, so that it
            // is kept for the next call.
            if (length < 0) break;
            if (length == 0) {
                // Only the ESC itself is passed on, so the search resumes right behind it: in
                // "\x1b\x1b[?u" the first ESC goes to the emulator and the second is still
                // recognised.
                passed.append(rest.substr(0, at + 1));
                rest.remove_prefix(at + 1);
                continue;
            }
            passed.append(rest.substr(0, at));
            // Must come before the sequence is acted on, as it may switch screens. In
            // "\x1b[?1049h\x1b[>1u" the switch takes effect first, so the push lands on the
            // alternate screen's stack.
            write_to_emulator(passed);
            passed.clear();
            keyboard_sequence(rest.substr(at, static_cast<std::size_t>(length)));
            rest.remove_prefix(at + static_cast<std::size_t>(length));
        }
        const std::size_t cut = rest.find('\x1b');
        passed.append(rest.substr(0, cut));
        write_to_emulator(passed);
        // The remainder is copied into a new string before the assignment, because `rest` points
        // into held_ itself.
        held_ = cut == std::string_view::npos ? std::string() : std::string(rest.substr(cut));
        return;
    }
    write_to_emulator(bytes);
}

void TerminalScreen::write_to_emulator(std::string_view bytes) {
    if (bytes.empty()) return;
    vterm_input_write(vterm_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

// Expects one complete sequence, as measured by keyboard_sequence_length; the fixed offsets below
// rely on it.
void TerminalScreen::keyboard_sequence(std::string_view sequence) {
    // ESC [ leader parameters u
    const char leader = sequence[2];
    // Drops the three leading bytes and the final "u": "\x1b[=5;2u" has 7 bytes and leaves the 3
    // of "5;2".
    const std::string_view parameters = sequence.substr(3, sequence.size() - 4);
    // -1 means that the field was absent, which pop and set treat differently from a written 0.
    std::array<int, 2> numbers{-1, -1};
    std::size_t field = 0;
    for (const char c : parameters) {
        if (c == ';') {
            // A third field makes the whole sequence void: nothing is answered and no stack
            // changes.
            if (++field == numbers.size()) return;
        } else {
            // The first digit lifts the field from -1 to 0 before adding, so "12" goes -1, 1, 12.
            numbers[field] = std::max(numbers[field], 0) * 10 + (c - '0');
        }
    }
    std::vector<int>& stack = keyboard_stacks_[alternate_screen_ ? 1 : 0];
    switch (leader) {
        case '?': replies_ += "\x1b[?" + std::to_string(keyboard_flags(alternate_screen_)) + "u"; break;
        case '>':
            stack.push_back(std::max(numbers[0], 0));
            ++keyboard_pushes_;
            break;
        case '<':
            // CSI < u pops one entry and CSI < 0 u none. Popping more than there are empties the
            // stack without an error.
            for (int n = numbers[0] < 0 ? 1 : numbers[0]; n > 0 && !stack.empty(); --n) stack.pop_back();
            break;
        default: {  // '=': flags ; mode (1 set, 2 add, 3 remove)
            const int flags = std::max(numbers[0], 0);
            // Setting flags on an empty stack creates an entry, so the depth becomes 1 without a
            // push being counted.
            if (stack.empty()) stack.push_back(0);
            const int mode = numbers[1] < 0 ? 1 : numbers[1];
            // With 2 in force, flags 5 in mode 2 give 7; flags 5 in mode 3 then give 2 again. Any
            // mode other than 1 and 2 removes.
            stack.back() = mode == 1 ? flags : mode == 2 ? (stack.back() | flags) : (stack.back() & ~flags);
        }
    }
}

void TerminalScreen::resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vterm_, rows, columns);
}

TerminalScreen::Cell TerminalScreen::cell(int row, int column) const {
    VTermScreenCell c{};
    Cell result;
    // A position outside the screen gives an ordinary blank cell in default colours, not an error.
    if (vterm_screen_get_cell(screen_, VTermPos{row, column}, &c) == 0) return result;
    // Zero marks a cell nothing was written to. Only the first code point is taken, so combining
    // marks are not reported.
    result.character = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    result.foreground = colour_index(c.fg, true);
    result.background = colour_index(c.bg, false);
    // Colours are reported as they appear: palette 1 on 4 with reverse set comes back as 4 on 1.
    if (c.attrs.reverse) std::swap(result.foreground, result.background);
    return result;
}

// Empty cells arrive as spaces, so an untouched row gives an empty string, and written spaces at
// the end go as well.
std::string TerminalScreen::row_text(int row) const {
    std::string text;
    for (int column = 0; column < columns_; ++column) host::append_utf8(text, cell(row, column).character);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::array<std::uint8_t, 3> TerminalScreen::rgb_of(int index) const {
    VTermColor colour;
    // The index is narrowed to 8 bits, so 256 would wrap to 0. The conversion below rewrites
    // `colour` in place, which makes its RGB fields the ones to read.
    vterm_color_indexed(&colour, static_cast<std::uint8_t>(index));
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

int TerminalScreen::keyboard_flags(bool alternate) const {
    const std::vector<int>& stack = keyboard_stacks_[alternate ? 1 : 0];
    return stack.empty() ? 0 : stack.back();
}

std::string TerminalScreen::take_replies() {
    std::string taken;
    taken.swap(replies_);
    return taken;
}

// --- PtySession

std::string quelfar_binary() {
    // A variable that is set but empty counts as unset.
    const char* other = std::getenv("QUELFAR_PROGRAM");
    std::string program = other != nullptr && *other != '\0' ? other : std::string(QUELFAR_BINARY_DIR) + "/quelfar";
    if (::access(program.c_str(), X_OK) != 0) throw std::runtime_error("no program to run at " + program);
    return program;
}

// The returned function is for a forked child, such as PtyOptions::child_main: the filter cannot
// be taken off again and passes on through fork and exec. It returns only when something failed.
std::function<int()> without_tiocsti(std::vector<std::string> argv) {
    return [argv = std::move(argv)] {
        // ioctl(fd, TIOCSTI, ...) fails with EPERM; every other call goes on. The request is
        // compared in its low 32 bits, as the kernel reads it.
        std::array<sock_filter, 8> program{{
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, audit_arch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        }};
        // (the last jump's "no" lands past the end: one more instruction allows)
        std::array<sock_filter, 9> whole{};
        // Jumps count from the next instruction, so copying keeps them right. A matching
        // architecture skips the allow at index 2. A call other than ioctl jumps 3 from index 4 to
        // index 8, and another request jumps 1 from index 6 to 8 as well, where the added allow
        // stands.
        std::copy(program.begin(), program.end(), whole.begin());
        whole[8] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        sock_fprog filter{static_cast<unsigned short>(whole.size()), whole.data()};
        // The kernel lets an unprivileged process install a filter only with this set, so it has
        // to come first.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 126;
        if (::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) return 126;
        std::vector<char*> args;
        // The pointers refer to strings owned by the closure, which last until execv. argv[0] is
        // used as a path; PATH is not searched.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        return 127;
    };
}

// The options keep a function that captures `this`, so the object must still be alive when the
// session forks. When the pipe cannot be made, child_main is left as it was and pid gives -1.
ForegroundJob::ForegroundJob(PtyOptions& options) : program_(quelfar_binary()) {
    if (::pipe(report_.data()) != 0) return;
    options.child_main = [this] {
        ::close(report_[0]);
        const pid_t job = ::fork();
        // Both sides call setpgid, so the group exists whichever runs first; tcsetpgrp below needs
        // it. The shell ignores SIGTTOU only after the fork, as an ignored signal would stay
        // ignored in the job across exec.
        if (job == 0) {
            ::setpgid(0, 0);
            ::close(report_[1]);
            char* const argv[] = {const_cast<char*>(program_.c_str()), nullptr};
            ::execv(program_.c_str(), argv);
            ::_exit(127);
        }
        ::setpgid(job, job);
        (void)::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(STDIN_FILENO, job);
        // Reported after the terminal has been handed over, so a caller that has the id can count
        // on that step being past.
        [[maybe_unused]] const ssize_t n = ::write(report_[1], &job, sizeof job);
        // The wait does not ask for stops, so the shell stays while its job is stopped and goes on
        // only at the job's end.
        int status = 0;
        ::waitpid(job, &status, 0);
        // A job that exits with 3 gives 3; one killed by signal 9 gives 109.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    };
}

ForegroundJob::~ForegroundJob() {
    for (const int fd : report_) {
        if (fd >= 0) ::close(fd);
    }
}

// Call it after the session is made, since it closes the writing end that the child must inherit.
// The id is read out of the pipe, so only one call can get it.
pid_t ForegroundJob::pid(int timeout_ms) {
    if (report_[0] < 0) return -1;
    // With this copy closed, a shell that dies before reporting ends the pipe, and the poll below
    // returns at once instead of running out its time.
    if (report_[1] >= 0) {
        ::close(report_[1]);
        report_[1] = -1;
    }
    pid_t job = -1;
    pollfd p{report_[0], POLLIN, 0};
    // The end of the pipe also counts as ready; the read then gives 0 bytes, which is why its
    // length is checked.
    if (::poll(&p, 1, timeout_ms) != 1 || ::read(report_[0], &job, sizeof job) != static_cast<ssize_t>(sizeof job)) {
        return -1;
    }
    return job;
}

Gate::Gate() {
    // Close-on-exec keeps programs started by any child from inheriting the ends by accident,
    // above all the writing end, which would hold the pipe open.
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

Gate::~Gate() {
    for (const int fd : fds_) {
        if (fd >= 0) ::close(fd);
    }
}

void Gate::wait() {
    // The child's own copy of the writing end would keep the pipe from ever ending.
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
    char byte = 0;
    // A byte and the end of the pipe both release the child; only an interruption by a signal
    // waits again.
    while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

// A duplicate made by dup2 does not take over close-on-exec, which is what lets the executed
// program see it.
void Gate::to_descriptor_3() { ::dup2(fds_[0], 3); }

void Gate::open() {
    if (fds_[1] < 0) return;
    // A newline, because a shell's `read` waits for a whole line; wait() accepts any byte. A
    // second open() does nothing.
    [[maybe_unused]] const ssize_t n = ::write(fds_[1], "\n", 1);
    ::close(fds_[1]);
    fds_[1] = -1;
}

PtySession::PtySession(const PtyOptions& options) : screen_(options.columns, options.rows) {
    // Resolved before the fork, so that a missing program throws in the test rather than showing
    // as a child's exit status. This also happens when child_main will run instead.
    const std::string program = options.program.empty() ? quelfar_binary() : options.program;
    if (options.keyboard_protocol) screen_.enable_keyboard_protocol();
    answer_ = options.answer;
    answers_held_ = options.answers_held;

    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.columns);
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_xpixel = static_cast<unsigned short>(options.width_px);
    size.ws_ypixel = static_cast<unsigned short>(options.height_px);
    // The size is in place before the program can ask for it. The modes are read below before the
    // fork, so modes_before_ holds nothing the program did.
    if (::openpty(&master_fd_, &slave_fd_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    ::fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_fd_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(slave_fd_, &modes_before_);

    std::array<int, 2> stdin_pipe{-1, -1};
    if (options.stdin_bytes && ::pipe(stdin_pipe.data()) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    // Nothing buffered in this process may be written a second time by the child.
    (void)std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // The child: a new session whose controlling terminal is the pseudo-terminal.
        ::setsid();
        ::ioctl(slave_fd_, TIOCSCTTY, 0);
        ::dup2(slave_fd_, STDIN_FILENO);
        ::dup2(slave_fd_, STDOUT_FILENO);
        ::dup2(slave_fd_, STDERR_FILENO);
        // The redirections run in this order and later ones win: stdin_bytes replaces stdin_path,
        // and close_stdin overrides both.
        if (options.stdin_path) {
            const int fd = ::open(options.stdin_path->c_str(), O_RDONLY);
            // _exit skips the exit handlers and buffers that the child has copied from the test
            // process.
            if (fd < 0) ::_exit(126);
            ::dup2(fd, STDIN_FILENO);
            ::close(fd);
        }
        // The child must close its copy of the writing end too, or the program would never see the
        // end of its input.
        if (options.stdin_bytes) {
            ::dup2(stdin_pipe[0], STDIN_FILENO);
            ::close(stdin_pipe[0]);
            ::close(stdin_pipe[1]);
        }
        if (options.close_stdin) ::close(STDIN_FILENO);
        if (options.stdout_path) {
            const int fd = ::open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) ::_exit(126);
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        }
        if (options.close_stdout) ::close(STDOUT_FILENO);
        // A crash that a test provokes on purpose leaves no core file behind.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // The signals start as the program would find them from a shell.
        struct sigaction dfl {};
        // Ignored signals and the signal mask survive exec, so whatever the test process had set
        // would otherwise reach the program.
        dfl.sa_handler = SIG_DFL;
        for (const host::EndingSignal& s : host::ending_signals) ::sigaction(s.number, &dfl, nullptr);
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ::sigaction(s, &dfl, nullptr);
        for (int s : {SIGTSTP, SIGCONT, SIGWINCH}) ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Removal comes first, so a name in both lists ends up set.
        for (const std::string& name : options.unset_environment) ::unsetenv(name.c_str());
        for (const auto& [name, value] : options.set_environment) ::setenv(name.c_str(), value.c_str(), 1);
        // Called when descriptors, signals and environment are final. Of its result, the exit
        // status keeps the low 8 bits.
        if (options.child_main) ::_exit(options.child_main());
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
    // With the reading end closed here, a write after the program has gone fails with EPIPE
    // instead of filling a pipe that nobody reads.
    if (options.stdin_bytes) {
        ::close(stdin_pipe[0]);
        // A program that ends without reading must not end the test through SIGPIPE.
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        std::string_view left = *options.stdin_bytes;  // up to a pipe's capacity
        // These writes block when the pipe is full, and nobody reads the program's output
        // meanwhile; larger input could leave both sides waiting for each other.
        while (!left.empty()) {
            const ssize_t n = ::write(stdin_pipe[1], left.data(), left.size());
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(stdin_pipe[1]);
        ::sigaction(SIGPIPE, &previous, nullptr);
    }
}

PtySession::~PtySession() {
    // Once end_ is set the process has been reaped and its id may belong to another, so no signal
    // may be sent.
    if (pid_ > 0 && !end_) {
        ::kill(pid_, SIGKILL);
        ::kill(pid_, SIGCONT);
        // A blocking reap also returns for a stop or a continue that was still to be reported, so
        // one call may not reach the end.
        for (int i = 0; i < 10 && !end_; ++i) reap(true);
    }
    if (master_fd_ >= 0) ::close(master_fd_);
    if (slave_fd_ >= 0) ::close(slave_fd_);
}

termios PtySession::modes() const {
    termios now{};
    ::tcgetattr(slave_fd_, &now);
    return now;
}

// The master side does not block, so a full input queue gives EAGAIN and is tried again at once:
// the call lasts until the kernel has taken every byte. Any other error drops the rest silently,
// and after hang_up nothing is sent.
void PtySession::send(std::string_view bytes) {
    while (!bytes.empty() && master_fd_ >= 0) {
        const ssize_t n = ::write(master_fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

std::size_t PtySession::input_queued() const {
    int count = 0;
    if (::ioctl(slave_fd_, FIONREAD, &count) != 0) return 0;
    return static_cast<std::size_t>(count);
}

std::size_t PtySession::output_queued() const {
    int count = 0;
    if (master_fd_ < 0 || ::ioctl(master_fd_, FIONREAD, &count) != 0) return 0;
    return static_cast<std::size_t>(count);
}

void PtySession::signal(int signal_number) {
    if (pid_ > 0 && !end_) ::kill(pid_, signal_number);
}

void PtySession::resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // The emulator changes first, so that what the program redraws on SIGWINCH is laid out in the
    // new size. The pixel sizes are reported as zero from here on.
    screen_.resize(columns, rows);
    ::ioctl(master_fd_, TIOCSWINSZ, &size);
}

void PtySession::hang_up() {
    if (master_fd_ >= 0) ::close(master_fd_);
    master_fd_ = -1;
}

void PtySession::answer(std::string bytes) {
    // An empty answer stands for a terminal that stays silent, and is not counted among those
    // held.
    if (bytes.empty()) return;
    if (answers_held_) {
        held_answers_.push_back(std::move(bytes));
    } else {
        send(bytes);
    }
}

void PtySession::release_answers(int count) {
    // A larger count is capped: with 3 held, 5 releases 3. The remaining ones keep their order.
    std::size_t n =
        count < 0 ? held_answers_.size() : std::min<std::size_t>(static_cast<std::size_t>(count), held_answers_.size());
    for (std::size_t i = 0; i < n; ++i) send(held_answers_[i]);
    held_answers_.erase(held_answers_.begin(), held_answers_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string PtySession::unread_input() {
    termios found{};
    ::tcgetattr(slave_fd_, &found);
    termios raw = found;
    // Echo is off so that the marker typed below does not show up in the output. The modes are set
    // with TCSANOW because a flushing change would discard the very bytes to be read.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(slave_fd_, TCSANOW, &raw);
    // A byte that nobody types (Ctrl-A) is typed after them and read back: the kernel hands
    // typed bytes on in order, but later than the write returns.
    constexpr char input_marker = '\x01';
    std::string bytes;
    send(std::string_view(&input_marker, 1));
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        pollfd in{slave_fd_, POLLIN, 0};
        if (::poll(&in, 1, 10) <= 0) continue;
        char part[4096];
        const ssize_t n = ::read(slave_fd_, part, sizeof part);
        if (n <= 0) break;
        bytes.append(part, static_cast<std::size_t>(n));
        // The marker was typed last, so finding it at the end means that everything before it has
        // arrived.
        if (bytes.back() == input_marker) break;
    }
    ::tcsetattr(slave_fd_, TCSANOW, &found);
    // Checked after the old modes are back, so a failure does not leave the terminal changed.
    if (bytes.empty() || bytes.back() != input_marker)
        throw std::runtime_error("the terminal's input was not read to its end");
    bytes.pop_back();
    return bytes;
}

// Questions in these bytes are not answered here; the scan in read_available starts from
// questions_scanned_ and finds them when it next reads output. The result counts the bytes taken
// from the kernel, before a marker is dropped.
std::size_t PtySession::read_once(std::size_t at_most) {
    if (master_fd_ < 0) return 0;
    std::string buffer(at_most, '\0');
    const ssize_t n = ::read(master_fd_, buffer.data(), buffer.size());
    if (n <= 0) return 0;
    buffer.resize(static_cast<std::size_t>(n));
    buffer.erase(std::remove(buffer.begin(), buffer.end(), output_marker), buffer.end());
    output_.append(buffer);
    screen_.feed(buffer);
    return static_cast<std::size_t>(n);
}

void PtySession::read_available(int timeout_ms) {
    if (master_fd_ < 0 || reading_paused_) {
        // Sleeps the time away, as wait_until would otherwise spin while reading is paused or the
        // terminal is hung up.
        if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
        return;
    }
    pollfd p{master_fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    // Reads until the non-blocking master has nothing left, so one call may take far more than one
    // buffer.
    for (;;) {
        ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        // Markers go before the bytes are stored or shown, so neither output() nor the screen ever
        // holds one.
        char* const end = std::remove(buffer, buffer + n, output_marker);
        if (end != buffer + n) marker_read_ = true;
        n = end - buffer;
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        output_.append(bytes);
        screen_.feed(bytes);
    }
    // Each device attributes question the program wrote; a question cut by the read is seen
    // once its rest has come.
    constexpr std::string_view question = "\x1b[c";
    for (std::size_t at = output_.find(question, questions_scanned_); at != std::string::npos;
         at = output_.find(question, questions_scanned_)) {
        ++questions_seen_;
        questions_scanned_ = at + question.size();
        if (answer_) answer(*answer_);
    }
    // The last two bytes stay to be searched: at 100 bytes the next scan starts at 98, where a cut
    // "\x1b[" may wait for its "c". The maximum keeps a question that ended at 100 from being
    // counted twice.
    if (output_.size() >= question.size())
        questions_scanned_ = std::max(questions_scanned_, output_.size() - question.size() + 1);
    // Taken even when a fixed answer is set, so that the emulator's own replies are dropped
    // instead of piling up.
    std::string replies = screen_.take_replies();
    if (!answer_) answer(std::move(replies));
}

// The one place that sets end_ and stopped_. After the end it does nothing, so the child is never
// waited for twice.
void PtySession::reap(bool block) {
    if (pid_ <= 0 || end_) return;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, (block ? 0 : WNOHANG) | WUNTRACED | WCONTINUED);
        if (r < 0 && errno == EINTR) continue;
        // Zero means that nothing has changed yet, a negative result that there is no such child
        // to wait for.
        if (r <= 0) return;
        if (WIFSTOPPED(status)) {
            stopped_ = true;
        } else if (WIFCONTINUED(status)) {
            stopped_ = false;
        } else if (WIFEXITED(status)) {
            end_ = ProgramEnd{true, WEXITSTATUS(status), 0};
            return;
        } else if (WIFSIGNALED(status)) {
            end_ = ProgramEnd{false, 0, WTERMSIG(status)};
            return;
        }
        // Without blocking, go on until no change is pending, so that a stop followed by a
        // continue leaves the latest state. With blocking, one change is enough.
        if (!block) continue;
        return;
    }
}

bool PtySession::wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The order matters: `done` sees an end that has just happened, and it is tested at least
        // once even with a timeout of 0.
        reap(false);
        if (done()) return true;
        const int left = ms_left(deadline);
        if (left == 0) return false;
        // At most 10 ms at a time, because the slave side kept open here means that the program's
        // end does not wake the poll.
        read_available(std::min(left, 10));
    }
}

void PtySession::pump_for(int ms) {
    wait_until([] { return false; }, ms);
}

// Both halves share one deadline: if settling takes 300 of 1000 ms, about 700 are left for reading
// the output. A program that has ended never settles, so the call then runs to its timeout and
// gives false.
bool PtySession::wait_settled(int timeout_ms, pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const pid_t watched = pid > 0 ? pid : pid_;
    return wait_until([&] { return !end_ && input_queued() == 0 && asleep_without_deadline(watched); }, timeout_ms) &&
           read_all_written(ms_left(deadline));
}

// While reading is paused the marker cannot come back, so this waits out its time and gives false.
bool PtySession::read_all_written(int timeout_ms) {
    if (master_fd_ < 0) return false;
    return read_past_output_marker(
        slave_fd_, marker_read_, [this](const auto& done, int ms) { return wait_until(done, ms); }, timeout_ms);
}

int open_marker_writer(int slave_fd) {
    // Opening through /proc makes a new open file description. A dup would share its flags with
    // the program's descriptors, and O_NONBLOCK would then apply to them too. O_NOCTTY keeps the
    // terminal from becoming the test's own.
    return ::open(("/proc/self/fd/" + std::to_string(slave_fd)).c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

std::optional<ProgramEnd> PtySession::wait_end(int timeout_ms) {
    wait_until([this] { return end_.has_value(); }, timeout_ms);
    if (end_) {
        // What the program wrote just before it ended.
        for (int i = 0; i < 5; ++i) read_available(i == 0 ? 10 : 0);
    }
    return end_;
}

// Sums over the threads alive now, so the total can fall when a thread ends between two calls.
std::optional<long> voluntary_context_switches(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return std::nullopt;
    long total = 0;
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            constexpr std::string_view key = "voluntary_ctxt_switches:";
            // Compared at the start of the line, so "nonvoluntary_ctxt_switches:" does not match.
            if (line.compare(0, key.size(), key) != 0) continue;
            total += std::stol(line.substr(key.size()));
            any = true;
        }
    }
    ::closedir(dir);
    if (!any) return std::nullopt;
    return total;
}

pid_t descendant_named(pid_t ancestor, const std::string& name) {
    // These files hold no NUL byte, so reading up to one takes in the whole text. A process that
    // has gone gives an empty string.
    const auto text_of = [](const std::string& path) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text, '\0');
        return text;
    };
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm = text_of("/proc/" + pid + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm != name) continue;
        // Up its parents: "pid (comm) S ppid ..."
        for (pid_t at = static_cast<pid_t>(std::stol(pid)); at > 1 && found == 0;) {
            const std::string stat = text_of("/proc/" + std::to_string(at) + "/stat");
            // The last ")" is sought because a name may contain one: in "42 (a) b) S 7" the
            // parent's id starts 4 characters after it.
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 4 >= stat.size()) break;
            at = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
            if (at == ancestor) found = static_cast<pid_t>(std::stol(pid));
        }
        if (found != 0) break;
    }
    ::closedir(dir);
    return found;
}

std::optional<pid_t> child_of(pid_t pid, int timeout_ms) {
    // Lists the children started by the process's main thread. It is read at least once, then
    // about every 5 ms until the deadline.
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::ifstream children(path);
        pid_t child = 0;
        if (children >> child && child > 0) return child;
        if (Clock::now() >= deadline) return std::nullopt;
        ::poll(nullptr, 0, 5);
    }
}

// Line speeds held outside these flags are not compared.
bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Values are shown in decimal, as in "c_lflag 10 -> 2; "; the result is "same" when nothing
// differs.
std::string describe_difference(const termios& before, const termios& after) {
    std::string text;
    const auto flag = [&](const char* name, tcflag_t x, tcflag_t y) {
        if (x != y) text += std::string(name) + " " + std::to_string(x) + " -> " + std::to_string(y) + "; ";
    };
    flag("c_iflag", before.c_iflag, after.c_iflag);
    flag("c_oflag", before.c_oflag, after.c_oflag);
    flag("c_cflag", before.c_cflag, after.c_cflag);
    flag("c_lflag", before.c_lflag, after.c_lflag);
    for (std::size_t i = 0; i < sizeof before.c_cc; ++i) {
        if (before.c_cc[i] != after.c_cc[i]) {
            text += "c_cc[" + std::to_string(i) + "] " + std::to_string(before.c_cc[i]) + " -> " +
                    std::to_string(after.c_cc[i]) + "; ";
        }
    }
    return text.empty() ? "same" : text;
}

}  // namespace quelfar::testing
