// The host of a Windows session without a display that can show mode 12 and without a console
// to draw on: only the standard streams. Selecting mode 12 fails, and the error report goes to
// standard output.
#pragma once

#include "platform/host_interface.hpp"

namespace quelfar::host::windows {

class WindowsStreamsHost final : public platform::Host {
public:
    bool stdin_is_console() override;
    bool stdout_is_console() override;
    std::optional<std::uint8_t> read_stdin_byte() override;
    void write_stdout_byte(std::uint8_t byte) override;
    void install_hooks_and_break_checking_off() override {}
    void restore_break_checking_and_remove_hooks() override {}
    bool can_show_graphics() override { return false; }
    platform::TextScreen text_screen() override { return {}; }
    void enter_graphics(const platform::Framebuffer&, const platform::Palette&) override {}
    void enter_text() override {}
    void present(const platform::Framebuffer&) override {}
    // With no console to read, the waiting key is taken as given.
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_program(int status) override;
};

}  // namespace quelfar::host::windows
