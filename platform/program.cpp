#include "platform/program.hpp"

#include <array>
#include <cstdlib>

#include "platform/host_interface.hpp"
#include "platform/machine.hpp"
#include "platform/text.hpp"

namespace quelfar::platform {
namespace {

struct ErrorEntry {
    int number;
    std::string_view message;
};

// The messages of the error numbers that the services raise.
// clang-format off
//                                              number  message
constexpr std::array<ErrorEntry, 5> error_table{{
    {error_illegal_function_call,               "Illegal function call"},
    {error_overflow,                            "Overflow"},
    {error_out_of_memory,                       "Out of memory"},
    {error_out_of_string_space,                 "Out of string space"},
    {error_string_formula_too_complex,          "String formula too complex"},
}};
// clang-format on

// The fixed pause before the key prompt, in loop iterations (200 x 1000).
constexpr int prompt_pause_iterations = 200 * 1000;

// Counts through the fixed pause; the counter is volatile so that the loop is really run.
void busy_pause() {
    static volatile int pause_counter = 0;
    pause_counter = 0;
    while (pause_counter < prompt_pause_iterations) pause_counter = pause_counter + 1;
}

void write_text(std::string_view text) {
    for (char c : text) write_standard_output(static_cast<std::uint8_t>(c));
}

void write_line_end() { write_text("\r\n"); }

void write_hex4(std::uint16_t value) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) {
        write_standard_output(static_cast<std::uint8_t>(digits[(value >> shift) & 0xFU]));
    }
}

// Empties the key buffer, then waits for one key press and takes it. Emptying takes every key
// that has arrived, those that the host has not handed over yet included (a host may hand over
// one key a look), until a look finds none; a console that has gone gives none while emptying.
void wait_for_key() {
    Machine& m = machine();
    for (;;) {
        m.keys.clear();
        m.host->collect_keys(m.keys, Host::KeyWait::emptying);
        if (m.keys.empty()) break;
    }
    m.keys.clear();
    for (;;) {
        if (graphics_showing()) m.host->present(m.framebuffer);
        m.host->collect_keys(m.keys, Host::KeyWait::until_event);
        if (m.keys.pop()) return;
    }
}

// The exit status after the report of `error_number`: the error's number, so that a script or
// a launcher can tell the failure and which it was; a number that the status cannot carry (none
// that the services raise) is 255, never 0.
int exit_status_of_error(int error_number) { return error_number >= 1 && error_number <= 255 ? error_number : 255; }

// The end shared by the orderly end and the error report: the display put back as start-up
// found it, the console given back, the process ended with `status`.
[[noreturn]] void put_back_and_exit(int status) {
    Machine& m = machine();
    const InitialDisplay& initial = m.initial_display;
    if (m.screen_service_ran) {
        const DisplayMode& now = m.display;
        if (now.mode != initial.mode.mode || now.colour_switch != initial.mode.colour_switch ||
            now.text_columns != initial.mode.text_columns || now.text_rows != initial.mode.text_rows) {
            m.host->show_text_screen();
            m.text.row = 1;
            m.text.column = 1;
        }
        m.palette = standard_palette;
        m.display = initial.mode;
    }
    m.host->give_console_back();
    m.host->exit_process(status);
    std::abort();  // exit_process does not return
}

}  // namespace

std::string_view error_message(int error_number) {
    for (const ErrorEntry& e : error_table) {
        if (e.number == error_number) return e.message;
    }
    return "Unprintable error";
}

void enter_service(ServiceFamily family) {
    Machine& m = machine();
    ++m.calls_made;
    // Any service but the keyboard's own is work done between two looks.
    if (family != ServiceFamily::keyboard) m.only_looking = false;
    m.call = Location{static_cast<std::uint16_t>(family), static_cast<std::uint16_t>(m.calls_made)};
}

Location current_location() { return machine().call; }

void fail(int error_number) { fatal_error(error_number, current_location()); }

void write_standard_output(std::uint8_t byte) {
    Machine& m = machine();
    if (m.stdout_is_console && graphics_showing()) {
        print_console_byte(byte);
    } else {
        m.host->write_stdout_byte(byte);
    }
}

void fatal_error(int error_number, Location where) {
    Machine& m = machine();
    write_line_end();
    write_text(error_message(error_number));
    write_text(" in ");
    write_text("module ");
    write_text(module_field);
    write_text(" at address ");
    write_hex4(where.segment);
    write_text(":");
    write_hex4(where.offset);
    write_line_end();
    if (m.stdin_is_console && m.stdout_is_console) {
        write_line_end();
        write_text("Hit any key to return to system");
        // A fixed busy pause, so that keys typed just before the failure are not taken for the
        // answer to the prompt: they are emptied from the buffer after it.
        busy_pause();
        wait_for_key();
        write_line_end();
    }
    put_back_and_exit(exit_status_of_error(error_number));
}

void end_program() { put_back_and_exit(0); }

void prepare_platform(Host& host) {
    Machine& m = machine();
    m.reset();
    m.framebuffer.mark_changed();
    m.host = &host;

    // This machine has one platform version, which has every service the program needs, so
    // there is nothing to refuse; the machine and its string space are reserved with the
    // process, so the program's data always fits. What is left is to empty the string space.
    m.strings.reset();

    // Where poll_key reads and whether the error report shows its key prompt.
    m.stdin_is_console = host.stdin_is_console();
    m.stdout_is_console = host.stdout_is_console();

    // Break checking off for the whole run: Ctrl-C and Ctrl-Break become keys.
    host.take_console();

    // Which modes the display can show, and the display as it is now.
    m.graphics_available = host.can_show_graphics();
    const TextScreen text = host.text_screen_found();
    m.initial_display = InitialDisplay{
        DisplayMode{text_mode, 0, 0, 0, text.columns, text.rows},
        text,
    };
    m.display = m.initial_display.mode;
    m.text.row = text.cursor_row;
    m.text.column = text.cursor_column;
    m.text.window_bottom = text.rows - 1;
}

}  // namespace quelfar::platform
