// What the machine asks of the real world. A host presents the framebuffer, fills the key
// buffer and reads or writes the real standard streams; it knows nothing of the lesson.
//
// The hosts live in host/: the terminal, the window, the headless host of the tests and the
// streams-only host of a machine without a display.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/keyboard.hpp"
#include "platform/screen.hpp"

namespace quelfar::platform {

// The text screen that a host finds at start-up.
struct TextScreen {
    int columns{80};           // text columns
    int rows{25};              // text rows
    int cursor_row{1};         // 1-based
    int cursor_column{1};      // 1-based
    int cursor_start_line{6};  // the cursor's shape within its cell
    int cursor_end_line{7};
};

class Host {
public:
    virtual ~Host() = default;

    // --- the standard streams
    // Whether standard input, or standard output, is the console (a terminal).
    virtual bool stdin_is_console() = 0;
    virtual bool stdout_is_console() = 0;
    // One byte of a redirected standard input; nothing at its end (or on a read error).
    virtual std::optional<std::uint8_t> read_stdin_byte() = 0;
    // Writes one byte to standard output as it stands (file, pipe or text console). Errors of
    // the stream are ignored: the report has nowhere else to go.
    virtual void write_stdout_byte(std::uint8_t byte) = 0;

    // --- the console's break checking and the host's hooks
    // Saves the break-checking setting and switches break checking off (Ctrl-C becomes a key).
    virtual void break_checking_off() = 0;
    // Restores what break_checking_off saved and removes every hook the host installed. Safe to
    // call twice.
    virtual void restore_break_checking() = 0;

    // --- the display
    // Whether this display can show 640 x 480 pixels in 16 colours. Asked before anything on the
    // screen changes.
    virtual bool can_show_graphics() = 0;
    // The text screen found at start.
    virtual TextScreen text_screen() = 0;
    // The display switches to the graphics screen; the framebuffer has just been cleared.
    virtual void enter_graphics(const Framebuffer& framebuffer) = 0;
    // The display goes back to the text screen found at start, which clears it.
    virtual void enter_text(const TextScreen& screen) = 0;
    // Shows the framebuffer if it changed since it was last shown. Only called in graphics.
    virtual void present(const Framebuffer& framebuffer) = 0;

    // --- the keyboard
    // How a look at the keyboard may treat the time until a key arrives.
    //   no_wait       the program is doing other work: take what has arrived and return at once
    //   until_event   the program does nothing but look at the keyboard: the host may sleep until
    //                 something happens (a key, a signal, a resize or an expose, the end of the
    //                 display, a close request) and then return, with or without a key. No
    //                 timeout tick: a host that cannot tell that something happened must not sleep
    //                 longer than it takes to notice it.
    enum class KeyWait : std::uint8_t { no_wait, until_event };
    // Moves the keys that have arrived into `buffer`, waiting only as `wait` allows.
    virtual void collect_keys(KeyBuffer& buffer, KeyWait wait) = 0;

    // --- the end
    // Ends the process with `status`. The machine has put everything back before calling it.
    [[noreturn]] virtual void exit_program(int status) = 0;
};

}  // namespace quelfar::platform
