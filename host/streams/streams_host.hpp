// The host of a machine without a display that can show mode 12: only the standard streams.
// Selecting mode 12 fails, and the error report goes to standard output.
//
// When standard input is a terminal (a console without a display that can show the screen:
// TERM=dumb, say), break checking off holds here too: from start-up on that terminal has no
// signal keys (Ctrl-C and Ctrl-Z are keys), no echo and no line editing, so the report's key
// prompt takes one key as it is typed, no further than that key. The process's signal
// owner (host/posix/signals.hpp) puts its modes back on every way out, signals included.
#pragma once

#include "host/posix/console_key.hpp"
#include "host/posix/terminal_reader.hpp"
#include "platform/host_interface.hpp"

namespace quelfar::host {

class StreamsHost final : public platform::Host {
public:
    StreamsHost() = default;

    bool stdin_is_console() override;
    bool stdout_is_console() override;
    std::optional<std::uint8_t> read_stdin_byte() override;
    void write_stdout_byte(std::uint8_t byte) override;
    void install_hooks_and_break_checking_off() override;
    void restore_break_checking_and_remove_hooks() override;
    bool can_show_graphics() override { return false; }
    platform::TextScreen text_screen() override { return {}; }
    void enter_graphics(const platform::Framebuffer&, const platform::Palette&) override {}
    void enter_text() override {}
    void present(const platform::Framebuffer&) override {}
    // The console's one key (console_key.hpp); a look that may sleep sleeps until a key, a signal
    // or the end of the console.
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_program(int status) override;

private:
    TerminalKeyReader reader_{};  // the console's keys, no further than a look takes
    ConsoleKey console_{};        // one key a look; Enter once the console has gone
};

}  // namespace quelfar::host
