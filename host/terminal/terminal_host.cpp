#include "host/terminal/terminal_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/terminal_charset.hpp"
#include "host/common/terminal_render.hpp"
#include "host/posix/console_key.hpp"
#include "host/posix/linux_vt.hpp"
#include "host/posix/signals.hpp"
#include "host/posix/streams.hpp"
#include "host/posix/terminal_modes.hpp"
#include "host/posix/terminal_reader.hpp"
#include "host/terminal/kitty_image.hpp"
#include "host/terminal/linux_console.hpp"
#include "host/terminal/sixel_image.hpp"
#include "host/terminal/terminal_query.hpp"

namespace quelfar::host {
namespace {

// The alternate screen with the cursor hidden, and back: colours reset, the normal screen with
// its content as the program found it, then the cursor shown (after the switch, since some
// terminals give the normal screen back the cursor state saved when it was left), or left hidden
// where the terminal said that it was hidden when found.
constexpr TerminalScreen alternate_screen{
    "\x1b[?1049h\x1b[?25l",
    "\x1b[0m\x1b[?1049l\x1b[?25h",
    "\x1b[?25l",
    "\x1b[0m\x1b[?1049l",
};

// The cells of a terminal larger than the mode-12 screen, beyond its 80 x 30, erased to colour 0
// (black), as the screen is black to its edges whatever the terminal's own colours. Erasing takes
// the current background on the terminals in use (xterm's back colour erase). Empty for a
// terminal that the screen covers.
std::string black_beyond_screen(TerminalSize size) {
    std::string out;
    if (size.columns <= cell_columns && size.rows <= cell_rows) return out;
    out += "\x1b[0;" + std::to_string(ansi_background(0)) + "m";
    if (size.columns > cell_columns) {
        const int rows = std::min(size.rows, cell_rows);
        for (int row = 1; row <= rows; ++row) out += "\x1b[" + std::to_string(row) + ";81H\x1b[K";
    }
    if (size.rows > cell_rows) out += "\x1b[31;1H\x1b[J";
    return out;
}

// How long the host waits for the replies to its questions at start (and to the size question
// after a resize), when the terminal does not answer; a terminal that answers ends the wait with
// its reply to the last question.
constexpr int replies_deadline_ms = 100;

// How long the host waits at the end for the answer to its questions when it has not come yet:
// a terminal answers within a few milliseconds, a remote one within a round trip. And at least
// until this long after the questions went out, for a key that ends the run while they are on
// their way over a slow link; the answer, which every terminal in use gives, cuts either wait
// short.
constexpr int answer_at_end_ms = 200;
constexpr int answer_in_flight_ms = 1000;

// Erases the whole terminal to colour 0 (black), cursor home, before an image is placed there.
// The background stays black: a terminal clears the part of a cell row that the image only
// partly covers to the current background, which would be the terminal's own (white, say).
constexpr std::string_view black_screen_bytes = "\x1b[0;40m\x1b[H\x1b[2J";

// How the host enters and leaves its screen, and the sets it draws and reads keys in: on the Linux
// console its own way (linux_console.hpp), drawn in UTF-8; elsewhere the alternate screen, in the
// locale's set. Chosen before the terminal is guarded, for the run.
struct ScreenWay {
    TerminalScreen screen;
    TerminalCharset drawn;
    TerminalCharset typed;
};
ScreenWay screen_way(int tty_fd) {
    const TerminalCharset locale = locale_charset();
    if (const std::optional<LinuxConsole> vt = find_linux_console(tty_fd, locale))
        return ScreenWay{vt->screen, TerminalCharset::utf8, vt->typed};
    return ScreenWay{alternate_screen, locale, locale};
}

class TerminalHost final : public StandardStreamsHost {
public:
    TerminalHost(int tty_fd, const termios& found) : tty_fd_(tty_fd), found_(found), size_(read_size()) {
        reader_.set_enter_arrives_as_line_feed((raw_modes(found).c_iflag & ICRNL) != 0);
        reader_.set_charset(way_.typed);
    }

    ~TerminalHost() override { give_console_back(); }

    // Shows the screen, then waits for the byte without missing a stop or a resize, which
    // redraw the screen meanwhile. (A key wait that reads redirected input presents nothing
    // itself.)
    std::optional<std::uint8_t> read_stdin_byte() override {
        redraw();
        for (;;) {
            const int wake_fd = signal_wake_fd();
            std::array<pollfd, 2> watched{{{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
            const int ready = ::poll(watched.data(), wake_fd >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && (watched[1].revents & POLLIN) != 0) act_on_signals();
            if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) break;
        }
        return read_stdin_byte_blocking();
    }

    // An ending signal from outside is taken on the main path: every wait of the host watches the
    // wake descriptor, so that the replies still due are read (bounded) before the end, as on the
    // other ways out, and a write to a terminal that does not read is cut short.
    void take_console() override {
        install_signal_owner(OutsideEnding::on_main_path);
        guard_terminal(tty_fd_, found_, way_.screen);
        set_raw_modes(true);
        raw_ = true;
    }

    void give_console_back() override {
        if (raw_ && !console_.gone()) leave_input_as_found();
        // An ending signal noted meanwhile is the end, by that signal.
        if (ending_noted()) end_by_noted_signal(take_signal_events().ending);
        remove_image(true);
        put_terminal_back();
        raw_ = false;
        graphics_ = false;
        // On the way out of the process: the handlers stay, inert, rather than 56 actions put back.
        retire_signal_owner();
    }

    bool can_show_graphics() override { return true; }

    platform::TextScreen text_screen_found() override {
        platform::TextScreen screen;
        screen.columns = size_.columns;
        screen.rows = size_.rows;
        return screen;
    }

    void show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette&) override {
        framebuffer_ = &framebuffer;
        graphics_ = true;
        forget_screen();
        // Asked on the alternate screen, which the first frame clears: a terminal that does not
        // know a question may show some of it there. Nothing is asked when keys typed ahead are
        // waiting: their order with the replies could not be kept, and the cells need no answer.
        // The questions go in the same write as the switch to the alternate screen.
        std::string questions;
        if (!asked_ && raw_ && !input_waiting()) {
            questions = terminal_questions(terminal_image_id, window_px_of_kernel() == PixelSize{});
            await_answer(questions);
        }
        set_terminal_screen(true, questions);
    }

    void show_text_screen() override {
        remove_image(false);
        set_terminal_screen(false);
        graphics_ = false;
    }

    void present(const platform::Framebuffer& framebuffer) override {
        if (!graphics_ || console_.gone()) return;
        // While the answer to the questions is on its way, a frame to be drawn in full goes out
        // in cells at once, unless the terminal has shown the image already (asked again after
        // a resize): most terminals answer that they show no images, and the picture need not
        // wait for them to say so. Where the answer says images, the image replaces the cells
        // as soon as it is in.
        take_replies([&] {
            if (!frame_.known && image_.way == DrawingWay::cells) draw_cells(framebuffer);
        });
        const Drawing drawing = choose_drawing(reader_.replies(), size_, window_px_);
        if (drawing.way != DrawingWay::cells && drawing != unmakeable_ && present_image(framebuffer, drawing)) return;
        if (image_.way != DrawingWay::cells) {
            // Back to cells: the image goes, and every cell is drawn again.
            remove_image(false);
            frame_.known = false;
        }
        if (frame_.known && framebuffer.generation() == shown_generation_) return;
        draw_cells(framebuffer);
    }

    // Takes at most one key, and only when the buffer is empty: the key that the wait takes and
    // nothing after it leaves the terminal. A look that may sleep sleeps until a key, a signal or
    // the end of the terminal; a resize or a continue redraws at once.
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override {
        act_on_signals();
        if (console_.collect(buffer, reader_, tty_fd_, signal_wake_fd(), wait)) act_on_signals();
    }

private:
    // Acts on what the signal handlers noted: a new size, or the program continued after a stop;
    // either way the screen is drawn again in full, at once, fitted to the terminal's size. What
    // depends on the window's size is asked again first: its size in pixels where only the
    // terminal knows it, and the largest sixel image, which terminals (xterm, foot) give as the
    // window's size at the time.
    //
    // A continue while the answer to the questions was due (a stop during the exchange): the
    // answer went to whoever had the terminal meanwhile, unless it waits in the input. Then it
    // is read there; otherwise it is written off and the questions are asked again, so that the
    // keyboard protocol and the image follow from their answer as at start.
    //
    // An ending signal ends the program here, as every other way out does.
    void act_on_signals() {
        note_signals();
        const SignalEvents events = pending_;
        pending_ = SignalEvents{};
        if (!events.resized && !events.continued) return;
        size_ = read_size();
        forget_screen();
        if (asked_) {
            std::string questions;
            if (events.continued && reader_.answer_due()) {
                if (input_waiting()) {
                    await_answer({});
                } else {
                    reader_.write_off_answers_due();
                    questions = terminal_questions(terminal_image_id, window_px_of_kernel() == PixelSize{});
                }
            } else {
                if (reader_.replies().sixel_limit_px) questions += "\x1b[?2;1;0S";
                if (window_px_of_kernel() == PixelSize{} && reader_.replies().window_px) questions += "\x1b[14t";
                if (!questions.empty()) questions += "\x1b[c";
            }
            if (!questions.empty()) ask(questions);
        }
        redraw();
    }

    // Takes what the signal handlers noted into pending_; an ending signal ends the program.
    void note_signals() {
        const SignalEvents events = take_signal_events();
        if (events.ending != 0) end_by_noted_signal(events.ending);
        pending_.resized = pending_.resized || events.resized;
        pending_.continued = pending_.continued || events.continued;
    }

    // The end by an ending signal from outside: the replies still due are read, for the same
    // bounded time as on the other ways out, and the display is put back; then the signal ends
    // the process. A second signal meanwhile ends it at once, in its handler.
    [[noreturn]] void end_by_noted_signal(int signal_number) {
        if (raw_ && !console_.gone()) leave_input_as_found();
        remove_image(true);
        end_by_signal(signal_number);
    }

    // Draws the framebuffer in cells: every cell when the terminal's cells are not known or were
    // drawn for another size, else the cells that changed.
    void draw_cells(const platform::Framebuffer& framebuffer) {
        const bool whole = !frame_.known || frame_.size != size_;
        std::string bytes = render_frame(framebuffer, size_, frame_, way_.drawn);
        if (const std::string beyond = whole ? black_beyond_screen(size_) : std::string(); !beyond.empty()) {
            bytes += beyond;
            frame_.foreground = TerminalFrame::no_colour;  // the terminal's own, after the reset
            frame_.background = 0;
        }
        shown_generation_ = framebuffer.generation();
        // One write per frame. A stop or an ending signal may come in between: each handler
        // leaves the terminal so that the rest of the frame cannot reach the normal screen.
        (void)write_terminal(bytes);
    }

    // Writes questions for the terminal; their replies are read, against the deadline, before
    // the next frame.
    void ask(const std::string& questions) {
        await_answer(questions);
        (void)write_terminal(questions);
    }
    // `questions` are being asked (none: an answer due is still awaited): their answer is
    // awaited until the deadline.
    void await_answer(std::string_view questions) {
        asked_ = true;
        if (!questions.empty()) asked_at_ = MonotonicClock::now();
        reader_.expect_answer(questions);
        replies_deadline_ = MonotonicClock::now() + std::chrono::milliseconds(replies_deadline_ms);
    }

    // Reads the replies to the questions last asked, until their last one or their deadline.
    // Replies that come later are still taken out by the key reader. Keys typed meanwhile wait
    // in the reader, in order.
    // `meanwhile` runs while the answer is awaited, if it has not come yet.
    // A signal that comes meanwhile is noted for later, or, ending, ends the program at once.
    void take_replies(const std::function<void()>& meanwhile = {}) {
        if (replies_deadline_) {
            bool meanwhile_done = !meanwhile;
            const std::function<void()> once = [&] {
                meanwhile_done = true;
                meanwhile();
            };
            for (;;) {
                const TerminalKeyReader::Replies read = reader_.read_replies(
                    tty_fd_, *replies_deadline_, meanwhile_done ? std::function<void()>{} : once, signal_wake_fd());
                if (read == TerminalKeyReader::Replies::gone) console_.mark_gone();
                if (read != TerminalKeyReader::Replies::woken) break;
                note_signals();
            }
            replies_deadline_.reset();
        }
        keep_cursor_as_found();
        // A terminal with the progressive keyboard protocol reports Esc unambiguously once asked:
        // asked as soon as its answer is in, before the key wait, so that the wait needs no
        // settle for it.
        if (reader_.replies().keyboard_flags && !keyboard_protocol_) {
            keyboard_protocol_ = true;
            set_keyboard_protocol(true);
        }
        window_px_ = window_px_of_kernel();
        if (window_px_ == PixelSize{} && reader_.replies().window_px) window_px_ = *reader_.replies().window_px;
    }

    // Whether bytes wait in the terminal's input.
    bool input_waiting() const {
        int count = 0;
        return ::ioctl(tty_fd_, FIONREAD, &count) == 0 && count > 0;
    }

    // Before the modes go back: an answer still due is awaited for a bounded time and consumed,
    // so that it cannot reach the shell; then what was read and no key wait took goes back into
    // the terminal's input, for the shell, as if never read.
    // Only what the host read goes back: what the terminal still holds was never read.
    void leave_input_as_found() {
        if (reader_.answer_due()) {
            const auto deadline = std::max(MonotonicClock::now() + std::chrono::milliseconds(answer_at_end_ms),
                                           asked_at_ + std::chrono::milliseconds(answer_in_flight_ms));
            (void)reader_.read_replies(tty_fd_, deadline);
        }
        keep_cursor_as_found();
        (void)reader_.give_back(tty_fd_);
    }

    // Where the terminal said that its cursor was hidden when asked at start, it is left hidden.
    void keep_cursor_as_found() {
        if (reader_.replies().cursor_hidden) keep_cursor_hidden_at_leave(*reader_.replies().cursor_hidden);
    }

    // Shows the screen as one image, when it or the way to draw it changed. False when the
    // image cannot be made, for want of memory or of zlib: that drawing is not tried again, and
    // the screen is drawn in cells instead.
    bool present_image(const platform::Framebuffer& framebuffer, Drawing drawing) {
        if (image_known_ && image_ == drawing && framebuffer.generation() == shown_generation_) return true;
        std::string bytes;
        try {
            if (!image_known_ || image_ != drawing) {
                if (image_.way == DrawingWay::kitty && drawing.way != DrawingWay::kitty)
                    bytes += kitty_delete(terminal_image_id);
                bytes += black_screen_bytes;
            }
            const std::string image = drawing.way == DrawingWay::kitty
                                          ? kitty_screen(framebuffer, drawing.scale, terminal_image_id)
                                          : sixel_screen(framebuffer, drawing.scale);
            if (image.empty()) {  // no zlib for the kitty image
                unmakeable_ = drawing;
                return false;
            }
            bytes += image;
        } catch (const std::bad_alloc&) {
            unmakeable_ = drawing;
            return false;
        }
        image_ = drawing;
        image_known_ = true;
        frame_.known = false;                          // the cells are not what the terminal shows
        frame_.foreground = TerminalFrame::no_colour;  // the terminal's own, on black
        frame_.background = 0;
        shown_generation_ = framebuffer.generation();
        (void)write_terminal(bytes);
        return true;
    }

    // Deletes the kitty image, where one shows (`on_way_out`: as part of the putting back, for a
    // bounded time). (Leaving the alternate screen removes a sixel image with the screen's cells.)
    void remove_image(bool on_way_out) {
        if (image_.way == DrawingWay::kitty) {
            const std::string bytes = kitty_delete(terminal_image_id);
            (void)(on_way_out ? write_terminal_on_way_out(bytes) : write_terminal(bytes));
        }
        image_ = Drawing{};
        image_known_ = false;
    }

    // Nothing that the terminal shows is known any more: the next frame draws all of it.
    void forget_screen() {
        frame_.known = false;
        image_known_ = false;
    }

    // The window's size in pixels as the kernel has it from the terminal; zero where unknown.
    PixelSize window_px_of_kernel() const {
        winsize ws{};
        if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) != 0) return PixelSize{};
        return PixelSize{ws.ws_xpixel, ws.ws_ypixel};
    }

    void redraw() {
        if (framebuffer_ != nullptr) present(*framebuffer_);
    }

    TerminalSize read_size() const {
        winsize ws{};
        if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
            return TerminalSize{};  // unknown: taken as 80 x 30
        }
        return TerminalSize{ws.ws_col, ws.ws_row};
    }

    int tty_fd_;                                         // the terminal device
    termios found_;                                      // its modes at start
    TerminalSize size_{};                                // the terminal's size in cells
    TerminalFrame frame_{};                              // what the terminal shows
    const platform::Framebuffer* framebuffer_{nullptr};  // the machine's, once graphics showed
    std::uint64_t shown_generation_{0};                  // the framebuffer generation last presented
    bool graphics_{false};                               // the mode-12 screen is showing
    TerminalKeyReader reader_{};                         // the keys, no further than a look takes
    ConsoleKey console_{};                               // one key a look; Enter once the terminal has gone
    ScreenWay way_{screen_way(tty_fd_)};                 // its screen, the sets it shows and types
    bool raw_{false};                                    // the run's modes are in force
    bool asked_{false};                                  // the questions of the start have been asked
    bool keyboard_protocol_{false};                      // the terminal reports keys in the protocol's form
    std::optional<std::chrono::steady_clock::time_point> replies_deadline_;  // replies awaited until then
    std::chrono::steady_clock::time_point asked_at_{};                       // when the questions last asked went out
    SignalEvents pending_{};   // resizes and continues noted, not acted on yet
    PixelSize window_px_{};    // the window's size in pixels, zero if unknown
    Drawing image_{};          // the image that the terminal shows, or cells
    bool image_known_{false};  // the image shown is image_ of shown_generation_
    Drawing unmakeable_{};     // an image that could not be made for want of memory, or cells
};

}  // namespace

platform::Host* open_terminal_host() {
    static TerminalHost* opened = nullptr;
    if (opened != nullptr) return opened;

    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return nullptr;
    // Its own open file description, which does not block: a write to a terminal that stops
    // reading waits in poll, where an ending signal can cut it short. (The shell's descriptors
    // of the same terminal keep their own flags.)
    const int fd = above_standard_streams(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) return nullptr;
    termios found{};
    if (!is_terminal(fd) || ::tcgetattr(fd, &found) != 0) {
        ::close(fd);
        return nullptr;
    }
    static TerminalHost host(fd, found);
    opened = &host;
    return opened;
}

}  // namespace quelfar::host
