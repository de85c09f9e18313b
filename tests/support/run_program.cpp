/*
 * Runs child processes for the tests with fork and exec and collects their standard output under a
 * deadline. run_program opens the streams in the parent, lets the child move them onto descriptors
 * 0 and 1, then polls until the program has been reaped and its output pipe has ended, or the time
 * is up. output_of is the shorter way for helper tools: it reads the pipe first, reaps afterwards,
 * and gives text only for exit status 0.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace quelfar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps at zero and drops fractions: 0.7 ms left already counts as 0, which run_program takes as
// time up.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// In the child: `fd` becomes `target`, or `target` is closed when `fd` is negative.
void redirect(int fd, int target) {
    // dup2 leaves close-on-exec off on the target, so the stream survives execl. When fd already
    // is the target nothing is done, so callers must pass a descriptor without that flag.
    if (fd < 0) {
        ::close(target);
    } else if (fd != target) {
        ::dup2(fd, target);
        ::close(fd);
    }
}

void record_status(int status, ProgramRun& run) {
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
}

}  // namespace

std::string program_path() {
    // Another build's program, for running the same tests against it.
    const char* other = std::getenv("QUELFAR_PROGRAM");
    if (other != nullptr && *other != '\0') return other;
    return std::string(QUELFAR_BINARY_DIR) + "/quelfar";
}

ProgramRun run_program(const std::string& path, const ProgramInput& input, int limit_ms) {
    return run_program(path, input, ProgramOutput{}, limit_ms);
}

ProgramRun run_program(const std::string& path, const ProgramInput& input, const ProgramOutput& output, int limit_ms) {
    ProgramRun run;
    int out_read = -1;   // the pipe that the test reads, when output is a pipe
    int out_write = -1;  // what becomes the program's standard output; -1: closed
    int in_pipe[2] = {-1, -1};
    switch (output.kind) {
        case ProgramOutput::Kind::pipe:
        case ProgramOutput::Kind::broken_pipe: {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) return run;
            out_read = p[0];
            out_write = p[1];
            if (output.kind == ProgramOutput::Kind::broken_pipe) {
                // The reader is gone before the program exists: no write of it can succeed.
                ::close(out_read);
                out_read = -1;
            }
            break;
        }
        case ProgramOutput::Kind::closed: break;
        case ProgramOutput::Kind::dev_full: out_write = ::open("/dev/full", O_WRONLY | O_CLOEXEC); break;
        case ProgramOutput::Kind::file:
            out_write = ::open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            break;
    }
    if (output.kind != ProgramOutput::Kind::closed && out_write < 0) return run;
    // Close-on-exec matters for the writing end: if the program inherited it, its own standard
    // input would never reach the end.
    if (input.kind == ProgramInput::Kind::pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) return run;

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Ignored signals stay ignored across exec, and this process ignores SIGPIPE once it has
        // fed a piped input, so the defaults are put back before execl.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &dfl, nullptr);
        switch (input.kind) {
            case ProgramInput::Kind::pipe: redirect(::dup(in_pipe[0]), STDIN_FILENO); break;
            case ProgramInput::Kind::dev_null: redirect(::open("/dev/null", O_RDONLY), STDIN_FILENO); break;
            case ProgramInput::Kind::closed: redirect(-1, STDIN_FILENO); break;
        }
        redirect(out_write < 0 ? -1 : ::dup(out_write), STDOUT_FILENO);
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // While the parent held a writing end, the output pipe could never report its end.
    if (out_write >= 0) ::close(out_write);
    // Closing the writing end after the bytes is what the program sees as the end of its input.
    if (in_pipe[0] >= 0) {
        ::close(in_pipe[0]);
        // The program may end before it reads everything: a closed pipe is not a failure here.
        (void)::signal(SIGPIPE, SIG_IGN);
        (void)!::write(in_pipe[1], input.bytes.data(), input.bytes.size());
        ::close(in_pipe[1]);
    }

    // Reads the output pipe until its end and waits for the program, both within the limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    bool ended = false;
    int status = 0;
    // Both conditions count: a process the program started may keep the pipe open after the
    // program has ended, and a program may close its output and go on running.
    while (!ended || out_read >= 0) {
        // Once reaped, the pid may be given to another process, so it is not waited for again.
        if (!ended) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            ended = r == pid;
        }
        const int left = ms_left(deadline);
        if (left == 0) {
            run.timed_out = true;
            break;
        }
        if (out_read < 0) {
            // With no pipe to watch, the empty poll is a sleep of at most 5 ms between looks at
            // waitpid.
            if (!ended) ::poll(nullptr, 0, std::min(left, 5));
            continue;
        }
        pollfd p{out_read, POLLIN, 0};
        // The 20 ms cap brings the loop back to waitpid and the deadline even when the program is
        // silent; with 7 ms left it waits 7.
        if (::poll(&p, 1, std::min(left, 20)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_read, buf, sizeof buf);
        if (n > 0) {
            run.stdout_bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(out_read);
            out_read = -1;
        }
    }
    if (out_read >= 0) ::close(out_read);
    if (!ended) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    record_status(status, run);
    // Read after the program is reaped, so its own writes are all in the file.
    if (output.kind == ProgramOutput::Kind::file) {
        std::ifstream written(output.path, std::ios::binary);
        run.stdout_bytes.assign(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>());
    }
    return run;
}

std::optional<std::string> output_of(const std::vector<std::string>& argv, int limit_ms,
                                     const std::function<void()>& prepare_child) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    (void)std::fflush(nullptr);
    // The flush above keeps the child from printing the parent's buffered text a second time.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Runs before the redirection, so what it prints to standard output does not land in the
        // result.
        if (prepare_child) prepare_child();
        ::dup2(out[1], STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    bool timed_out = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Text read before a timeout or a failing exit is dropped; a tool that execvp cannot find ends
    // here too, with status 127.
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace quelfar::testing
