// The seam between the machine and the real world. A host presents the framebuffer, fills the
// key buffer and reads or writes the real standard streams; it knows nothing of the lesson. The
// machine hands a host everything it shows (the framebuffer and its palette); a host calls back
// into the machine only through end_program (see the end of this file).
//
// The back-ends live in host/, one folder each: the terminal (terminal/), the window (window/),
// the web page (web/), the streams alone of a machine without a display (streams/), the headless
// host of the tests (headless/), and the Windows window and console (windows/). host/choose_host
// picks one at start.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/keyboard.hpp"
#include "platform/program.hpp"
#include "platform/screen.hpp"

namespace quelfar::platform {

// The text screen that a host finds at start-up.
struct TextScreen {
    int columns{80};       // text columns
    int rows{25};          // text rows
    int cursor_row{1};     // 1-based
    int cursor_column{1};  // 1-based
};

// A host overrides what its back-end does differently; the defaults are those of a machine with
// only its standard streams: no display that can show mode 12, no hooks to install, the process
// ended with std::exit. Every host has its own streams and its own keyboard, so those calls have
// no default; host/common/standard_streams_host.hpp gives the real standard streams of each
// system as a base class.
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

    // --- the console, taken for the run and given back
    // Takes the console for the run: installs the hooks that put the display back on every
    // signal that ends or stops the process, a crash included (on POSIX the one signal owner of
    // host/posix/signals.hpp), saves the break-checking setting and switches break checking off
    // (Ctrl-C becomes a key). By default there is nothing to take.
    virtual void take_console() {}
    // Gives back what take_console took: the break-checking setting restored, every hook it
    // installed removed. Safe to call twice.
    virtual void give_console_back() {}

    // --- the display
    // Whether this display can show 640 x 480 pixels in 16 colours. Asked before anything on the
    // screen changes. By default it cannot, and the calls below are never made but
    // show_text_screen, which then has nothing to do.
    virtual bool can_show_graphics() { return false; }
    // The text screen found at start.
    virtual TextScreen text_screen_found() { return {}; }
    // The display switches to the graphics screen; the framebuffer has just been cleared and
    // `palette` loaded, which stays in force until the display goes back to text.
    virtual void show_graphics_screen(const Framebuffer& framebuffer, const Palette& palette) {
        (void)framebuffer;
        (void)palette;
    }
    // The display goes back to the text screen found at start (text_screen_found()), which
    // clears it.
    virtual void show_text_screen() {}
    // Shows the framebuffer if it changed since it was last shown. Only called in graphics.
    virtual void present(const Framebuffer& framebuffer) { (void)framebuffer; }

    // --- the keyboard
    // How a look at the keyboard may treat the time until a key arrives.
    //   no_wait       the program is doing other work: take what has arrived and return at once
    //   until_event   the program does nothing but look at the keyboard: the host may sleep until
    //                 something happens (a key, a signal, a resize or an expose, the end of the
    //                 display, a close request) and then return, with or without a key. No
    //                 timeout tick: a host that cannot tell that something happened must not sleep
    //                 longer than it takes to notice it.
    //   emptying      the keyboard is being emptied before a prompt: as no_wait, and a key
    //                 sequence still incomplete is decided at once (to be emptied with the rest);
    //                 a console that has gone gives nothing, so the emptying ends
    enum class KeyWait : std::uint8_t { no_wait, until_event, emptying };
    // Moves the keys that have arrived into `buffer`, waiting only as `wait` allows.
    virtual void collect_keys(KeyBuffer& buffer, KeyWait wait) = 0;

    // --- the end
    // Ends the process with `status`. The machine has put the display back and given the
    // console back before calling it. By default std::exit.
    [[noreturn]] virtual void exit_process(int status) { std::exit(status); }
};

// --- what a host may ask of the machine
// A host whose window was closed, or whose display went away, calls end_program()
// (platform/program.hpp): the program ends as the orderly end ends it (the display put back,
// the console given back, exit status 0). Callable from any service call of the host's; does
// not return.

}  // namespace quelfar::platform
