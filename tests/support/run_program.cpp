#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace quelfar::testing {

std::string program_path() { return std::string(QUELFAR_BINARY_DIR) + "/quelfar"; }

ProgramRun run_program(const std::string& path, const ProgramInput& input, int limit_ms) {
    ProgramRun run;
    int out_pipe[2];
    int in_pipe[2] = {-1, -1};
    if (::pipe(out_pipe) != 0) return run;
    if (input.kind == ProgramInput::Kind::pipe && ::pipe(in_pipe) != 0) return run;

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        switch (input.kind) {
            case ProgramInput::Kind::pipe:
                ::dup2(in_pipe[0], STDIN_FILENO);
                ::close(in_pipe[0]);
                ::close(in_pipe[1]);
                break;
            case ProgramInput::Kind::dev_null: {
                const int fd = ::open("/dev/null", O_RDONLY);
                ::dup2(fd, STDIN_FILENO);
                ::close(fd);
                break;
            }
            case ProgramInput::Kind::closed: ::close(STDIN_FILENO); break;
        }
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    if (in_pipe[0] >= 0) {
        ::close(in_pipe[0]);
        // The program may end before it reads everything: a closed pipe is not a failure here.
        ::signal(SIGPIPE, SIG_IGN);
        (void)!::write(in_pipe[1], input.bytes.data(), input.bytes.size());
        ::close(in_pipe[1]);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            run.timed_out = true;
            break;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n > 0) {
            run.stdout_bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace quelfar::testing
