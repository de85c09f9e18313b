// Running the built program on a real pseudo-terminal and reading its screen back through a real
// terminal emulator (libvterm).
//
// TerminalScreen is the emulator alone: bytes in, cells out. PtySession starts a program (by
// default the built quelfar) as the session leader of a new pseudo-terminal, with TERM set to
// xterm-256color and no graphical display, feeds everything it writes to a TerminalScreen, sends
// keys, signals and resizes, and reports how the program ended and the terminal modes before
// and after.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/process_waits.hpp"

struct VTerm;
struct VTermScreen;

namespace quelfar::testing {

// A terminal emulator's screen.
class TerminalScreen {
public:
    // One character cell as the emulator shows it.
    struct Cell {
        static constexpr int default_colour = -1;  // the terminal's own colour
        static constexpr int rgb_colour = -2;      // a colour given as RGB

        char32_t character{U' '};        // U' ' for an empty cell
        int foreground{default_colour};  // palette index 0-255, or one of the above
        int background{default_colour};
    };

    TerminalScreen(int columns, int rows);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Interprets `bytes` as the program wrote them.
    void feed(std::string_view bytes);
    // Gives the emulator a new size, as a resized window does.
    void resize(int columns, int rows);
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // The cell at 0-based `row` and `column`.
    Cell cell(int row, int column) const;
    // Row `row` (0-based) as UTF-8 text, blanks at its end removed.
    std::string row_text(int row) const;
    // The RGB colour that the emulator shows for palette index `index`.
    std::array<std::uint8_t, 3> rgb_of(int index) const;

    bool alternate_screen() const { return alternate_screen_; }
    bool cursor_visible() const { return cursor_visible_; }
    // How often the program switched to the alternate screen, and back.
    int alternate_screen_entries() const { return alternate_entries_; }
    int alternate_screen_exits() const { return alternate_exits_; }

    // Bytes the emulator sends back to the program (answers to its queries), taken once.
    std::string take_replies();

    // Plays a terminal with the progressive keyboard protocol, as libvterm has none (and
    // swallows CSI < u): it answers
    // CSI ? u with the flags in force and keeps a stack of flags for each screen (CSI > flags u
    // pushes, CSI < n u pops n, CSI = flags ; mode u sets).
    void enable_keyboard_protocol() { keyboard_protocol_ = true; }
    // The flags in force on the normal screen, or on the alternate one.
    int keyboard_flags(bool alternate) const;
    // How many flags each screen's stack holds, and how many pushes came in all.
    std::size_t keyboard_stack_depth(bool alternate) const { return keyboard_stacks_[alternate ? 1 : 0].size(); }
    int keyboard_pushes() const { return keyboard_pushes_; }

private:
    friend struct TerminalScreenCallbacks;

    VTerm* vterm_{nullptr};
    VTermScreen* screen_{nullptr};
    int columns_;
    int rows_;
    bool alternate_screen_{false};
    bool cursor_visible_{true};
    int alternate_entries_{0};
    int alternate_exits_{0};
    std::string replies_;
    // Writes `bytes` to libvterm; acts on one sequence of the keyboard protocol.
    void write_to_emulator(std::string_view bytes);
    void keyboard_sequence(std::string_view sequence);

    bool keyboard_protocol_{false};
    std::string held_;  // the start of what may be a sequence of the keyboard protocol, cut by a read
    std::array<std::vector<int>, 2> keyboard_stacks_{};  // normal, alternate; the flags in force on top
    int keyboard_pushes_{0};
};

// How a program ended: by exit with a status, or by a signal.
struct ProgramEnd {
    bool exited{false};
    int status{0};  // when exited
    int signal{0};  // when ended by a signal
};

struct PtyOptions {
    std::string program;  // empty: the built quelfar
    int columns{80};
    int rows{30};
    // Environment changes on top of the test's own: TERM=xterm-256color, a UTF-8 locale as the
    // emulator is UTF-8 (the C locale is ASCII, which the program draws in DEC line drawing), no
    // display.
    std::vector<std::pair<std::string, std::string>> set_environment{{"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}};
    std::vector<std::string> unset_environment{"DISPLAY", "WAYLAND_DISPLAY"};
    std::optional<std::string> stdin_path;   // standard input redirected from this file
    std::optional<std::string> stdin_bytes;  // or from a pipe that gives these bytes, then ends
    bool close_stdin{false};                 // or not open at all
    std::optional<std::string> stdout_path;  // standard output redirected to this file
    bool close_stdout{false};                // or not open at all
    // The terminal has the progressive keyboard protocol (TerminalScreen::enable_keyboard_protocol).
    bool keyboard_protocol{false};
    // The window's size in pixels that the kernel reports (TIOCGWINSZ); zero: unknown.
    int width_px{0};
    int height_px{0};
    // What the terminal answers: nothing set, the emulator's own replies; set, these bytes are
    // sent for each Primary Device Attributes question (CSI c) that the program writes instead
    // (empty: a terminal that never answers).
    std::optional<std::string> answer;
    // The terminal's answers are held back (PtySession::hold_answers) from the start.
    bool answers_held{false};
    // Run in the child instead of the program: its result is the exit status. The child has the
    // pseudo-terminal as its controlling terminal and the environment above.
    std::function<int()> child_main;
};

class PtySession {
public:
    explicit PtySession(const PtyOptions& options = {});
    ~PtySession();  // a program still running is killed
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t pid() const { return pid_; }
    TerminalScreen& screen() { return screen_; }
    // Every byte the program has written to the terminal so far.
    const std::string& output() const { return output_; }

    // The terminal modes of the pseudo-terminal before the program started, and now.
    const termios& modes_before() const { return modes_before_; }
    termios modes() const;

    // Types `bytes` at the terminal.
    void send(std::string_view bytes);
    // How many bytes typed at the terminal wait in its input queue, read by nobody yet (in
    // canonical mode, those of whole lines).
    std::size_t input_queued() const;
    // Sends `signal` to the program.
    void signal(int signal_number);
    // Resizes the terminal (the program receives SIGWINCH) and the emulator.
    void resize(int columns, int rows);
    // Closes the terminal's master side: the terminal hangs up.
    void hang_up();

    // Holds the terminal's answers back from now on, or sends them as they come again.
    void hold_answers(bool on) { answers_held_ = on; }
    // Sends the first `count` answers held back (all of them: -1), in order.
    void release_answers(int count = -1);
    // How many answers are held back, and how many device attributes questions came so far.
    std::size_t answers_waiting() const { return held_answers_.size(); }
    int questions_seen() const { return questions_seen_; }
    // Stops reading what the program writes (a terminal that has stopped reading), or reads
    // again. While stopped, the waits below still see the program's end.
    void pause_reading(bool on) { reading_paused_ = on; }
    // Reads what the program wrote once, up to `at_most` bytes, paused or not (a terminal that
    // reads a little now and then); how many.
    std::size_t read_once(std::size_t at_most);
    // How many bytes the program wrote wait, unread, at the terminal's side of the kernel's line
    // discipline (at most its 4095; then the kernel holds what follows, to its own limit).
    std::size_t output_queued() const;
    // The bytes waiting in the terminal's input that nobody has read, taken: what the shell or
    // the next program would get (or the shell takes while the program is stopped). Read in non-canonical modes, as a
    // part line would not count in canonical ones.
    std::string unread_input();

    // Reads the program's output until `done()` holds or `timeout_ms` has passed; whether it held.
    bool wait_until(const std::function<bool()>& done, int timeout_ms);
    // Reads output for `ms` milliseconds.
    void pump_for(int ms);
    // Reads output until the program (or process `pid` on its terminal) has read every byte typed
    // and sleeps in a wait without a time limit, within `timeout_ms`; whether it did. What it was
    // sent has then been acted on, and only something new can wake it.
    bool wait_settled(int timeout_ms, pid_t pid = -1);
    // Reads everything the program has written so far, within `timeout_ms`; whether it did. A
    // byte that no program writes (0xFF, never part of UTF-8) is written on the terminal's own
    // side after it and read back here, taken out again: the kernel hands the written bytes on
    // in order, but later than the write returns.
    bool read_all_written(int timeout_ms);
    // Waits up to `timeout_ms` for the program to end, reading its output; then reads what is left.
    std::optional<ProgramEnd> wait_end(int timeout_ms);
    // Whether the program has been stopped by a signal and not continued since.
    bool stopped() const { return stopped_; }
    const std::optional<ProgramEnd>& end() const { return end_; }

private:
    void read_available(int timeout_ms);
    void reap(bool block);

    TerminalScreen screen_;
    pid_t pid_{-1};
    int master_fd_{-1};
    int slave_fd_{-1};  // kept open so that the modes can be read after the program ends
    termios modes_before_{};
    std::string output_;
    // The replies of the terminal: the hand-written answer, or the emulator's.
    std::optional<std::string> answer_;
    bool answers_held_{false};
    std::vector<std::string> held_answers_;
    int questions_seen_{0};
    std::size_t questions_scanned_{0};  // output_ looked at for questions up to here
    bool reading_paused_{false};
    // Sends an answer, or holds it back.
    void answer(std::string bytes);
    bool marker_read_{false};  // the byte of read_all_written came back
    bool stopped_{false};
    std::optional<ProgramEnd> end_;
};

// A second opening of the terminal's side `slave_fd` that does not block, to write a marker after
// the program's output with: the program's own descriptors keep blocking, and a marker write
// that would wait until the test reads the output it follows returns at once, to be tried again.
int open_marker_writer(int slave_fd);

// The byte written after the program's output, to know that all of it has been read: no program
// writes it (0xFF is never part of UTF-8, and the ASCII output has none). A reader that finds it
// drops it and sets its `marker_read`.
inline constexpr char output_marker = '\xff';

// Writes the marker through open_marker_writer(`slave_fd`) (again while the terminal's buffer is
// full) and reads on with `read_until(done, timeout_ms)` until the reader has set `marker_read`:
// everything written before it has been read. False when it did not come back in `timeout_ms`.
template <class ReadUntil>
bool read_past_output_marker(int slave_fd, bool& marker_read, ReadUntil read_until, int timeout_ms) {
    const int writer = open_marker_writer(slave_fd);
    if (writer < 0) return false;
    marker_read = false;
    bool written = false;
    const bool read = read_until(
        [&] {
            if (!written) written = ::write(writer, &output_marker, 1) == 1;
            return marker_read;
        },
        timeout_ms);
    ::close(writer);
    return read;
}

// Whether two sets of terminal modes are the same (flags and control characters), and a
// description of the differences for a failure message.
bool same_modes(const termios& a, const termios& b);
std::string describe_difference(const termios& before, const termios& after);

// The program under test: QUELFAR_PROGRAM where set (another build of it, say), else the built
// quelfar. Throws when it is not an executable file.
std::string quelfar_binary();

// A child's main that runs `argv` with ioctl(TIOCSTI) refused (EPERM) for it and everything it
// starts, as a kernel with dev.tty.legacy_tiocsti = 0 refuses it: a seccomp filter put in place
// first. Its result is 126 when the filter cannot be put in place, 127 when `argv` cannot run.
std::function<int()> without_tiocsti(std::vector<std::string> argv);

// A pipe that holds a child back at one point of its run until the test lets it go on, so that
// what must come first (keys typed, a screen read) has come: the child waits on it, or hands it
// to a shell as descriptor 3 (`read _ <&3`), and the test opens it.
class Gate {
public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // In the child: returns once the gate is open (or the test is gone).
    void wait();
    // In the child: the reading end becomes descriptor 3, which a program it executes inherits.
    void to_descriptor_3();
    // Lets the child go on.
    void open();

private:
    std::array<int, 2> fds_{-1, -1};
};

// The built program run as the job of a small shell on the session's terminal: in its own
// process group, given the terminal as its foreground, so that a stop really stops it. Made
// before the session, it sets the options' child_main; the shell's status is the job's (100 +
// the signal when a signal ended it).
class ForegroundJob {
public:
    explicit ForegroundJob(PtyOptions& options);
    ~ForegroundJob();
    ForegroundJob(const ForegroundJob&) = delete;
    ForegroundJob& operator=(const ForegroundJob&) = delete;

    // The job's process id, once the session's shell has started it within `timeout_ms`; -1
    // when it has not.
    pid_t pid(int timeout_ms);

private:
    std::array<int, 2> report_{-1, -1};  // the shell writes the job's id here
    std::string program_;
};

// The voluntary context switches of every thread of process `pid` so far (from /proc): how often
// it has gone to sleep, and so been woken. Nothing when the process is gone.
std::optional<long> voluntary_context_switches(pid_t pid);
// The process named `name` (as /proc/PID/comm has it) that descends from `ancestor`; 0 when none
// runs.
pid_t descendant_named(pid_t ancestor, const std::string& name);
// The first child of process `pid` (a shell's command, say), once it has one within `timeout_ms`.
std::optional<pid_t> child_of(pid_t pid, int timeout_ms);

}  // namespace quelfar::testing
