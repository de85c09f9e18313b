#include "host/streams/streams_host.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "host/posix/streams.hpp"
#include "host/posix/terminal_guard.hpp"

namespace quelfar::host {

bool StreamsHost::stdin_is_console() { return is_terminal(STDIN_FILENO); }
bool StreamsHost::stdout_is_console() { return is_terminal(STDOUT_FILENO); }
std::optional<std::uint8_t> StreamsHost::read_stdin_byte() { return read_stdin_byte_blocking(); }
void StreamsHost::write_stdout_byte(std::uint8_t byte) { write_stdout_byte_now(byte); }

void StreamsHost::install_hooks_and_break_checking_off() {
    // Without a terminal on standard input there are no modes to change; the guard still takes
    // the ending signals, and a closed pipe on standard output is the write's error, not an end.
    termios found{};
    const bool console = is_terminal(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &found) == 0;
    install_terminal_guard(console ? STDIN_FILENO : -1, found);
    if (!console) return;
    reader_.set_enter_arrives_as_line_feed((raw_modes(found).c_iflag & ICRNL) != 0);
    set_raw_modes(true);
}

void StreamsHost::restore_break_checking_and_remove_hooks() {
    put_terminal_back();
    remove_terminal_guard();
}

void StreamsHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    (void)take_terminal_events();  // a continue has put the modes in force again
    if (console_gone_) {
        if (wait == KeyWait::emptying) return;  // nothing left to empty
        // The console has gone: nobody is left to answer, so the waiting key is taken as given.
        buffer.push(platform::PcKey::from_character('\r'));
        return;
    }
    if (!buffer.empty()) return;
    platform::PcKey key{};
    switch (reader_.look(STDIN_FILENO, terminal_wake_fd(), wait == KeyWait::until_event, key)) {
        case TerminalKeyReader::Look::key: buffer.push(key); break;
        case TerminalKeyReader::Look::woken: (void)take_terminal_events(); break;
        case TerminalKeyReader::Look::nothing:
            // Emptying: a sequence still incomplete is decided now, to be emptied too.
            if (wait == KeyWait::emptying && reader_.decide_pending(key)) buffer.push(key);
            break;
        case TerminalKeyReader::Look::gone:
            console_gone_ = true;
            if (wait != KeyWait::emptying) buffer.push(platform::PcKey::from_character('\r'));
            break;
    }
}

void StreamsHost::exit_program(int status) {
    restore_break_checking_and_remove_hooks();
    std::exit(status);
}

}  // namespace quelfar::host
