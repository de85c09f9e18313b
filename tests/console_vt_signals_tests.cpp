// The signal owner's VT switch signals (host/posix/signals.hpp's take_vt_switch_signals), in
// child processes of its own: the two real-time signals that the kernel sends for a VT's release
// and acquire end nothing once named, are noted apart and wake the main path; named no longer,
// they end the process again, as every real-time signal does by default.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "host/posix/signals.hpp"

namespace quelfar::testing {
namespace {

// The status of a child that ran `body` with the owner installed (its ending signals taken in the
// handler): its exit status, or 128 + the signal that ended it.
int run_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        host::install_signal_owner(host::OutsideEnding::in_handler);
        ::_exit(body());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Whether the wake descriptor is readable now.
bool woken() {
    pollfd watched{host::signal_wake_fd(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

TEST(ConsoleVtSignals, TheReleaseAndAcquireSignalsAreNotedApartAndWakeTheMainPath) {
    const int status = run_child([] {
        const int release = SIGRTMIN + 2;
        const int acquire = SIGRTMIN + 3;
        host::take_vt_switch_signals(release, acquire);
        if (::raise(release) != 0 || !woken()) return 1;
        host::SignalEvents events = host::take_signal_events();
        if (!events.vt_release || events.vt_acquire || events.ending != 0 || woken()) return 2;
        (void)::raise(acquire);
        events = host::take_signal_events();
        if (events.vt_release || !events.vt_acquire) return 3;
        // Both before the main path looks: both noted.
        (void)::raise(release);
        (void)::raise(acquire);
        events = host::take_signal_events();
        if (!events.vt_release || !events.vt_acquire) return 4;
        // Another real-time signal still ends the process.
        (void)::raise(SIGRTMIN + 4);
        return 5;
    });
    EXPECT_EQ(status, 128 + SIGRTMIN + 4);
}

TEST(ConsoleVtSignals, NamedNoLongerTheyEndTheProcessAgain) {
    const int status = run_child([] {
        host::take_vt_switch_signals(SIGRTMIN, SIGRTMIN + 1);
        host::take_vt_switch_signals(0, 0);
        (void)::raise(SIGRTMIN + 1);
        return 1;
    });
    EXPECT_EQ(status, 128 + SIGRTMIN + 1);
}

}  // namespace
}  // namespace quelfar::testing
