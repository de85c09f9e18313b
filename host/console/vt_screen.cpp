#include "host/console/vt_screen.hpp"

#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "host/posix/ending_signals.hpp"
#include "host/posix/linux_vt.hpp"
#include "host/posix/streams.hpp"

namespace quelfar::host::console {
namespace {

// The watcher's life: its descriptors are the VT (0) and the pipe's read end (1), nothing else, so
// that no reader of the program's streams waits for it and the card closes with the process.
[[noreturn]] void watch(int tty_fd, int pipe_fd, const char* path, int kd_mode, vt_mode found) {
    // Signals of its own: the default for each, but those that reach the whole process group (a
    // hang-up, the terminal's keys, a stop), which it ignores: it ends when the process does.
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        (void)::sigaction(s, &action, nullptr);
    }
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        (void)::sigaction(s, &ignore, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A name of its own, so that `killall -9 quelfar` leaves it to put the console back.
    (void)::prctl(PR_SET_NAME, "quelfar-watch", 0, 0, 0);
    // Copied high first, so that neither lands on the other's number on its way down.
    const int tty_copy = ::fcntl(tty_fd, F_DUPFD, 100);
    const int pipe_copy = ::fcntl(pipe_fd, F_DUPFD, 100);
    if (tty_copy < 0 || pipe_copy < 0 || ::dup2(tty_copy, 0) < 0 || ::dup2(pipe_copy, 1) < 0) ::_exit(1);
    (void)::syscall(SYS_close_range, 2U, ~0U, 0U);
    // Asleep until the pipe's end: nothing is ever written to it.
    char byte = 0;
    while (::read(1, &byte, 1) < 0 && errno == EINTR) {
    }
    // A session leader's end hangs up its terminal, and with it every descriptor open on it: then
    // the VT is opened again by its name.
    if (::ioctl(0, KDSETMODE, kd_mode) != 0) {
        const int again = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (again < 0 || ::dup2(again, 0) < 0) ::_exit(1);
        (void)::ioctl(0, KDSETMODE, kd_mode);
    }
    (void)::ioctl(0, VT_SETMODE, &found);
    ::_exit(0);
}

}  // namespace

bool VtScreen::find(int tty_fd) {
    const std::optional<unsigned> vt = vt_of_terminal(tty_fd);
    if (!vt) return false;
    int kd_mode = KD_TEXT;
    if (::ioctl(tty_fd, KDGETMODE, &kd_mode) != 0 || ::ioctl(tty_fd, VT_GETMODE, &found_mode_) != 0) return false;
    found_kd_mode_ = kd_mode;
    tty_fd_ = tty_fd;
    number_ = *vt;
    (void)std::snprintf(path_.data(), path_.size(), "/dev/tty%u", number_);
    return true;
}

bool VtScreen::start_watcher() {
    if (watcher_ > 0) return true;
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
    const int read_end = above_standard_streams(fds[0]);
    const int write_end = above_standard_streams(fds[1]);
    if (read_end < 0 || write_end < 0) {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(write_end);
        watch(tty_fd_, read_end, path_.data(), found_kd_mode_, found_mode_);
    }
    ::close(read_end);
    if (child < 0) {
        ::close(write_end);
        return false;
    }
    watcher_ = child;
    watcher_pipe_ = write_end;
    return true;
}

bool VtScreen::enter_graphics(int release_signal, int acquire_signal) {
    vt_mode process = found_mode_;
    process.mode = VT_PROCESS;
    process.waitv = 0;
    process.relsig = static_cast<short>(release_signal);
    process.acqsig = static_cast<short>(acquire_signal);
    process.frsig = 0;
    if (::ioctl(tty_fd_, VT_SETMODE, &process) != 0) return false;
    entered_ = true;
    return ::ioctl(tty_fd_, KDSETMODE, KD_GRAPHICS) == 0;
}

void VtScreen::put_back() {
    if (!entered_) return;
    const int saved_errno = errno;
    (void)::ioctl(tty_fd_, KDSETMODE, found_kd_mode_);
    (void)::ioctl(tty_fd_, VT_SETMODE, &found_mode_);
    entered_ = false;
    errno = saved_errno;
}

bool VtScreen::allow_release() { return ::ioctl(tty_fd_, VT_RELDISP, 1) == 0; }

void VtScreen::acknowledge_acquire() { (void)::ioctl(tty_fd_, VT_RELDISP, VT_ACKACQ); }

bool VtScreen::active() const {
    vt_stat state{};
    return ::ioctl(tty_fd_, VT_GETSTATE, &state) == 0 && state.v_active == number_;
}

void VtScreen::end_watcher(bool wait) {
    if (watcher_pipe_ >= 0) ::close(watcher_pipe_);
    watcher_pipe_ = -1;
    if (!wait || watcher_ <= 0) return;
    int status = 0;
    while (::waitpid(watcher_, &status, 0) < 0 && errno == EINTR) {
    }
    watcher_ = -1;
}

}  // namespace quelfar::host::console
