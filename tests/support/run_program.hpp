// Runs the built program as a separate process, with its standard streams chosen by the test,
// no controlling terminal and no graphical display.
#pragma once

#include <optional>
#include <string>

namespace quelfar::testing {

struct ProgramRun {
    bool exited{false};        // it ended through exit (not a signal, not the time limit)
    int exit_status{-1};       // when exited
    int signal{0};             // the signal that ended it, or 0
    bool timed_out{false};     // it was still running at the time limit and was killed
    std::string stdout_bytes;  // everything it wrote to standard output
};

struct ProgramInput {
    // What standard input is: the bytes of a pipe that then closes, /dev/null, or nothing open.
    enum class Kind { pipe, dev_null, closed } kind{Kind::dev_null};
    std::string bytes;
};

// The path of build/quelfar.
std::string program_path();

// Runs `path` in a new session (so it has no controlling terminal) with DISPLAY and
// WAYLAND_DISPLAY removed, standard output to a pipe that is read to its end, and kills it
// after `limit_ms`.
ProgramRun run_program(const std::string& path, const ProgramInput& input, int limit_ms = 10000);

}  // namespace quelfar::testing
