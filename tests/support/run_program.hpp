// Runs the built program as a separate process, with its standard streams chosen by the test,
// no controlling terminal and no graphical display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelfar::testing {

struct ProgramRun {
    bool exited{false};        // it ended through exit (not a signal, not the time limit)
    int exit_status{-1};       // when exited
    int signal{0};             // the signal that ended it, or 0
    bool timed_out{false};     // it was still running at the time limit and was killed
    std::string stdout_bytes;  // everything it wrote to standard output (a pipe or a file)
};

struct ProgramInput {
    // What standard input is: the bytes of a pipe that then closes, /dev/null, or nothing open.
    enum class Kind { pipe, dev_null, closed } kind{Kind::dev_null};
    std::string bytes;
};

struct ProgramOutput {
    // What standard output is: a pipe read to its end; nothing open; a pipe whose reading end
    // is closed before the program starts (every write fails with EPIPE, and SIGPIPE if not
    // ignored); /dev/full (every write fails with ENOSPC); or the file at `path`, read back
    // into stdout_bytes afterwards.
    enum class Kind { pipe, closed, broken_pipe, dev_full, file } kind{Kind::pipe};
    std::string path;
};

// The path of build/quelfar, or of the program QUELFAR_PROGRAM names when it is set.
std::string program_path();

// Runs `path` in a new session (so it has no controlling terminal) with DISPLAY and
// WAYLAND_DISPLAY removed and the signals at their default actions. A program still running
// after `limit_ms`, or holding its standard output open that long, is killed.
ProgramRun run_program(const std::string& path, const ProgramInput& input, const ProgramOutput& output,
                       int limit_ms = 10000);
// The same with standard output to a pipe.
ProgramRun run_program(const std::string& path, const ProgramInput& input, int limit_ms = 10000);

// Runs the tool `argv` (looked up in PATH) with /dev/null on its standard input, after
// `prepare_child` has run in the child (to set its environment, say): its standard output, or
// nothing when it could not start, failed, or ran past `limit_ms` (then it is killed).
std::optional<std::string> output_of(const std::vector<std::string>& argv, int limit_ms,
                                     const std::function<void()>& prepare_child = {});

}  // namespace quelfar::testing
