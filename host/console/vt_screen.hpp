// The VT's side of the console's own screen: its display mode (KD_TEXT, KD_GRAPHICS) and its way of
// switching (VT_AUTO, VT_PROCESS), changed for the run and put back as found, and the watcher that
// puts them back when the process is gone by a signal that cannot be caught (SIGKILL).
//
// In KD_GRAPHICS the console draws nothing and keeps its text; KD_TEXT has it repaint that text
// exactly. In VT_PROCESS the kernel asks the process before a switch to another VT (the release
// signal; the process answers VT_RELDISP 1 once it has given up the display) and tells it when its
// VT comes back (the acquire signal; answered VT_RELDISP VT_ACKACQ).
//
// The watcher is a child forked before the first change of the VT's modes. It holds the read end
// of a pipe whose write end only the process holds, and sleeps in read(); when the pipe closes (the
// process ends, in whatever way), it puts the found modes back on the VT and exits. It keeps
// nothing else open.
#pragma once

#include <linux/vt.h>
#include <sys/types.h>

#include <array>

namespace quelfar::host::console {

class VtScreen {
public:
    // For the VT open on `tty_fd`: reads its display mode and way of switching. False where the
    // console does not say them.
    bool find(int tty_fd);

    // Forks the watcher (once). False where it could not be: then the run does not take the VT.
    bool start_watcher();
    bool watching() const { return watcher_ > 0; }
    // KD_GRAPHICS, and VT_PROCESS with `release_signal` and `acquire_signal`.
    bool enter_graphics(int release_signal, int acquire_signal);
    // The display mode and the way of switching put back as found. Async-signal-safe.
    void put_back();
    // Answers the kernel's release request: the display has been given up. False where no switch
    // was asked for (the release signal came from another process).
    bool allow_release();
    // Answers the kernel's acquire: the VT is the run's again.
    void acknowledge_acquire();
    // Whether the VT is the one the console shows.
    bool active() const;
    // The watcher told to finish (its pipe closed) and waited for. Async-signal-safe but for the
    // wait, which `wait` leaves out.
    void end_watcher(bool wait);

private:
    int tty_fd_{-1};
    unsigned number_{0};
    std::array<char, 16> path_{};  // /dev/ttyN, for the watcher
    int found_kd_mode_{0};         // KDGETMODE
    vt_mode found_mode_{};         // VT_GETMODE
    volatile bool entered_{false};
    pid_t watcher_{-1};
    int watcher_pipe_{-1};  // the write end
};

}  // namespace quelfar::host::console
