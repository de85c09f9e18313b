// The process's signal owner, in child processes of its own: where an ending signal is taken (in
// the handler, or noted for the main path), what is put back first, SIGPIPE from a write and from
// outside, signals started ignored, the wake pipe, and the actions put back on removal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/posix/signals.hpp"

namespace quelfar::testing {
namespace {

using host::OutsideEnding;

// How a child process ended.
struct Ended {
    bool by_signal{false};
    int number{0};  // the exit status, or the signal
    bool operator==(const Ended&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Ended& e) {
    return out << (e.by_signal ? "signal " : "exit status ") << e.number;
}
constexpr Ended exit_status(int n) { return Ended{false, n}; }
constexpr Ended killed_by(int n) { return Ended{true, n}; }

// Where the restorer of a child says that it ran: one byte per call to put_back.
int put_back_fd = -1;
void note_put_back() {
    const char byte = 'p';
    [[maybe_unused]] const ssize_t n = ::write(put_back_fd, &byte, 1);
}

// Runs `body` in a child with the owner installed as `ending` and a restorer that notes each
// put_back; returns how the child ended and how many times the display was put back.
std::pair<Ended, int> run_child(OutsideEnding ending, const std::function<int()>& body) {
    std::array<int, 2> noted{-1, -1};
    EXPECT_EQ(::pipe(noted.data()), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(noted[0]);
        put_back_fd = noted[1];
        host::install_signal_owner(ending);
        host::register_restorer(host::SignalRestorer{&note_put_back, nullptr, nullptr, nullptr});
        ::_exit(body());
    }
    ::close(noted[1]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    std::string bytes;
    std::array<char, 16> buffer{};
    for (ssize_t n = 0; (n = ::read(noted[0], buffer.data(), buffer.size())) > 0;) bytes.append(buffer.data(), n);
    ::close(noted[0]);
    const Ended ended = WIFSIGNALED(status) ? killed_by(WTERMSIG(status)) : exit_status(WEXITSTATUS(status));
    return {ended, static_cast<int>(bytes.size())};
}

// A signal "from outside": sent by another process, here a child of the caller's.
void send_from_another_process(int signal_number) {
    const pid_t target = ::getpid();
    const pid_t sender = ::fork();
    if (sender == 0) ::_exit(::kill(target, signal_number) == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(sender, &status, 0);
}

// Waits for the wake pipe to become readable; false after a second.
bool woken() {
    pollfd wake{host::signal_wake_fd(), POLLIN, 0};
    return ::poll(&wake, 1, 1000) == 1;
}

TEST(SignalOwner, AnEndingSignalFromOutsidePutsTheDisplayBackThenEndsTheProcessByIt) {
    struct Case {
        const char* name;
        OutsideEnding ending;
        std::function<int()> body;
        Ended expected;
        int put_back;  // how many times the restorer put the display back
    };
    const Case cases[] = {
        {"in the handler", OutsideEnding::in_handler,
         [] {
             send_from_another_process(SIGTERM);
             return 0;
         },
         killed_by(SIGTERM), 1},
        {"in the handler, a real-time signal", OutsideEnding::in_handler,
         [] {
             send_from_another_process(SIGRTMIN + 3);
             return 0;
         },
         killed_by(SIGRTMIN + 3), 1},
        {"noted for the main path, which ends by it", OutsideEnding::on_main_path,
         [] {
             send_from_another_process(SIGUSR1);
             if (!woken()) return 10;
             const host::SignalEvents events = host::take_signal_events();
             if (events.ending != SIGUSR1) return 11;
             host::end_by_signal(events.ending);
         },
         killed_by(SIGUSR1), 1},
        {"noted, then a second one before the main path acted", OutsideEnding::on_main_path,
         [] {
             send_from_another_process(SIGUSR1);
             if (!woken()) return 10;
             send_from_another_process(SIGHUP);
             return 0;
         },
         killed_by(SIGHUP), 1},
        {"a crash, even where ends are noted", OutsideEnding::on_main_path,
         [] {
             (void)::raise(SIGSEGV);
             return 0;
         },
         killed_by(SIGSEGV), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [ended, put_back] = run_child(c.ending, c.body);
        EXPECT_EQ(ended, c.expected);
        EXPECT_EQ(put_back, c.put_back);
    }
}

TEST(SignalOwner, AWriteToAPipeWithoutReaderFailsAndGoesOnButSIGPIPEFromOutsideEnds) {
    for (const OutsideEnding ending : {OutsideEnding::in_handler, OutsideEnding::on_main_path}) {
        SCOPED_TRACE(ending == OutsideEnding::in_handler ? "in the handler" : "on the main path");
        // The kernel's SIGPIPE for the process's own write is the write's error
        const auto [own_write, own_put_back] = run_child(ending, [] {
            std::array<int, 2> p{-1, -1};
            if (::pipe(p.data()) != 0) return 10;
            ::close(p[0]);
            const char byte = 'x';
            if (::write(p[1], &byte, 1) != -1 || errno != EPIPE) return 11;
            if (host::take_signal_events().ending != 0) return 12;
            return 0;
        });
        EXPECT_EQ(own_write, exit_status(0));
        EXPECT_EQ(own_put_back, 0);
        // One sent by another process is an end like any other
        const auto [from_outside, outside_put_back] = run_child(ending, [] {
            send_from_another_process(SIGPIPE);
            if (!woken()) return 10;
            const int noted = host::take_signal_events().ending;
            if (noted == 0) return 11;
            host::end_by_signal(noted);
        });
        EXPECT_EQ(from_outside, killed_by(SIGPIPE));
        EXPECT_EQ(outside_put_back, 1);
    }
}

TEST(SignalOwner, ASignalStartedIgnoredStaysIgnoredAndRemovalPutsBackTheActionsFound) {
    const auto [ended, put_back] = run_child(OutsideEnding::in_handler, [] {
        // (installed already: ignoring now is what the next start would find)
        host::remove_signal_owner();
        (void)::signal(SIGUSR2, SIG_IGN);
        host::install_signal_owner(OutsideEnding::in_handler);
        send_from_another_process(SIGUSR2);
        struct sigaction usr2 {};
        struct sigaction term {};
        ::sigaction(SIGUSR2, nullptr, &usr2);
        if (usr2.sa_handler != SIG_IGN) return 10;
        ::sigaction(SIGTERM, nullptr, &term);
        if ((term.sa_flags & SA_SIGINFO) == 0) return 11;  // the owner's handler
        host::remove_signal_owner();
        ::sigaction(SIGTERM, nullptr, &term);
        if ((term.sa_flags & SA_SIGINFO) != 0 || term.sa_handler != SIG_DFL) return 12;
        return 0;
    });
    EXPECT_EQ(ended, exit_status(0));
    EXPECT_EQ(put_back, 0);
}

TEST(SignalOwner, RetiredItPutsNothingBackAndEverySignalHasTheActionFound) {
    struct Case {
        const char* name;
        std::function<int()> body;  // runs with the owner installed; retires it itself
        Ended expected;
        int put_back;
    };
    const Case cases[] = {
        {"an ending signal from outside ends the process by it",
         [] {
             host::retire_signal_owner();
             send_from_another_process(SIGTERM);
             return 0;
         },
         killed_by(SIGTERM), 0},
        {"a real-time signal likewise",
         [] {
             host::retire_signal_owner();
             send_from_another_process(SIGRTMIN + 3);
             return 0;
         },
         killed_by(SIGRTMIN + 3), 0},
        {"a write to a pipe without reader ends it by SIGPIPE, as the default action does",
         [] {
             std::array<int, 2> p{-1, -1};
             if (::pipe(p.data()) != 0) return 10;
             ::close(p[0]);
             host::retire_signal_owner();
             const char byte = 'x';
             (void)::write(p[1], &byte, 1);
             return 11;
         },
         killed_by(SIGPIPE), 0},
        {"a signal started ignored stays ignored, and a resize changes nothing",
         [] {
             host::remove_signal_owner();
             (void)::signal(SIGUSR2, SIG_IGN);
             host::install_signal_owner(OutsideEnding::in_handler);
             host::retire_signal_owner();
             send_from_another_process(SIGUSR2);
             send_from_another_process(SIGWINCH);
             return 0;
         },
         exit_status(0), 0},
        {"a crash ends the process by its signal, where its default action was found",
         [] {
             // (a sanitizer's run-time library has a handler of its own in place)
             host::remove_signal_owner();
             (void)::signal(SIGSEGV, SIG_DFL);
             host::install_signal_owner(OutsideEnding::in_handler);
             host::retire_signal_owner();
             (void)::raise(SIGSEGV);
             return 0;
         },
         killed_by(SIGSEGV), 0},
        {"installed again, it takes the signals as before",
         [] {
             host::retire_signal_owner();
             host::install_signal_owner(OutsideEnding::in_handler);
             host::register_restorer(host::SignalRestorer{&note_put_back, nullptr, nullptr, nullptr});
             send_from_another_process(SIGTERM);
             return 0;
         },
         killed_by(SIGTERM), 1},
        {"removed after, the actions found are back",
         [] {
             host::retire_signal_owner();
             host::remove_signal_owner();
             struct sigaction term {};
             ::sigaction(SIGTERM, nullptr, &term);
             if ((term.sa_flags & SA_SIGINFO) != 0 || term.sa_handler != SIG_DFL) return 10;
             return 0;
         },
         exit_status(0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [ended, put_back] = run_child(OutsideEnding::in_handler, c.body);
        EXPECT_EQ(ended, c.expected);
        EXPECT_EQ(put_back, c.put_back);
    }
}

TEST(SignalOwner, TheWakePipeLiesAboveTheStandardStreamsAndATakeEmptiesIt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Standard input and output closed before the owner's pipe is made
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        host::install_signal_owner(OutsideEnding::in_handler);
        if (host::signal_wake_fd() <= STDERR_FILENO) ::_exit(10);
        send_from_another_process(SIGWINCH);
        if (!woken()) ::_exit(11);
        const host::SignalEvents events = host::take_signal_events();
        if (!events.resized || events.continued || events.ending != 0) ::_exit(12);
        pollfd wake{host::signal_wake_fd(), POLLIN, 0};
        if (::poll(&wake, 1, 0) != 0) ::_exit(13);  // emptied: a sleep that follows sleeps
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The system call that process `pid` is blocked in (its number, from /proc), or -1.
long blocked_in_call(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return syscall >> number ? number : -1;
}

TEST(SignalOwner, AWaitToWriteIsCutShortByAnEndingSignalAloneOnTheMainPath) {
    struct Case {
        const char* what;
        std::vector<int> sent;  // from outside while the wait sleeps, in order
        bool reader_reads;      // then a reader takes bytes from the pipe
        Ended expected;
    };
    constexpr int writable = 10;
    constexpr int ended = 20;
    const Case cases[] = {
        {"an ending signal", {SIGTERM}, false, exit_status(ended)},
        {"a resize and a continue first, then an ending signal",
         {SIGWINCH, SIGCONT, SIGHUP},
         false,
         exit_status(ended)},
        {"a reader: the pipe can be written again", {}, true, exit_status(writable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Given a pipe that is full, and the main path waiting to write to it with the signals
        // from outside held, as a frame's write does
        const auto [how, put_back] = run_child(OutsideEnding::on_main_path, [&c] {
            std::array<int, 2> pipe_fds{-1, -1};
            if (::pipe2(pipe_fds.data(), O_NONBLOCK) != 0) return 1;
            const std::array<char, 4096> block{};
            while (::write(pipe_fds[1], block.data(), block.size()) > 0) {
            }
            const pid_t waiter = ::getpid();
            const pid_t outside = ::fork();
            if (outside == 0) {
                // When the signals come from outside (or a reader) once it sleeps in the wait
                for (int tries = 0; blocked_in_call(waiter) != SYS_ppoll; ++tries) {
                    if (tries > 10000) ::_exit(1);
                    ::usleep(1000);
                }
                for (const int s : c.sent) ::kill(waiter, s);
                std::array<char, 4096> taken{};
                if (c.reader_reads) (void)!::read(pipe_fds[0], taken.data(), taken.size());
                ::_exit(0);
            }
            const host::SignalsHeld held;
            const bool can_write = host::wait_writable_unless_ending(pipe_fds[1], -1);
            ::waitpid(outside, nullptr, 0);
            // Then only the ending signal cuts it short, noted for the main path; a reader ends it
            if (can_write && !host::ending_noted()) return writable;
            if (!can_write && host::ending_noted()) return ended;
            return 2;
        });
        EXPECT_EQ(how, c.expected);
        EXPECT_EQ(put_back, 0);
    }
}

}  // namespace
}  // namespace quelfar::testing
