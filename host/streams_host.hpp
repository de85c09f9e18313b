// The host of a machine without a display that can show mode 12: only the standard streams.
// Selecting mode 12 fails, and the error report goes to standard output.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host {

class StreamsHost final : public platform::Host {
public:
    StreamsHost();

    bool stdin_is_console() override;
    bool stdout_is_console() override;
    std::optional<std::uint8_t> read_stdin_byte() override;
    void write_stdout_byte(std::uint8_t byte) override;
    void break_checking_off() override {}
    void restore_break_checking() override {}
    bool can_show_graphics() override { return false; }
    platform::TextScreen text_screen() override { return {}; }
    void enter_graphics(const platform::Framebuffer&) override {}
    void enter_text(const platform::TextScreen&) override {}
    void present(const platform::Framebuffer&) override {}
    // A console here is a terminal in its own line mode: a key arrives with its line.
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_program(int status) override;
};

}  // namespace quelfar::host
