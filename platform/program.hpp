// Program control: start-up, the orderly end and the error report.
//
// The program ends only through `end_program` (exit status 0) or `fatal_error` (the error's
// number: 5, 6, 7, 14, 16), or by a signal from outside, which the host answers by ending the
// process by that signal. A host whose window was closed or whose display went away calls
// `end_program`: that is the orderly end. Every service that cannot do its work calls `fail`,
// which reports the error at the location of the service call that failed and ends the
// program; no service returns an error value.
#pragma once

#include <cstdint>
#include <string_view>

namespace quelfar::platform {

class Host;

// The error numbers that the services raise.
inline constexpr int error_illegal_function_call = 5;
inline constexpr int error_overflow = 6;
inline constexpr int error_out_of_memory = 7;
inline constexpr int error_out_of_string_space = 14;
inline constexpr int error_string_formula_too_complex = 16;

// The message of an error number; "Unprintable error" for a number without one.
std::string_view error_message(int error_number);

// The module name that the error report shows, in its field of exactly 8 characters.
inline constexpr std::string_view module_field = "QUELFAR ";
static_assert(module_field.size() == 8);

// Where a failing call stands in the lesson. The report shows it as "SSSS:OOOO": `segment` is
// the family of the service that was called (see ServiceFamily), `offset` the number of that
// call among all service calls since start, counted from 1. Both depend only on the calls made,
// so the same failing call shows the same location in every build and every run.
struct Location {
    std::uint16_t segment;
    std::uint16_t offset;
    friend constexpr bool operator==(Location, Location) = default;
};

// The service families; in the lesson each section calls the services of one family.
enum class ServiceFamily : std::uint16_t {
    screen_mode = 1,  // set_screen_mode
    graph = 2,        // world window, points, lines, fill
    text = 3,         // cursor, printing, char_string
    keyboard = 4,     // poll_key, strings_equal
};

// Counts one service call; every public service calls it first, once.
void enter_service(ServiceFamily family);
// The location of the service call being made (or made last).
Location current_location();

// Reports `error_number` at the current service call and ends the program.
[[noreturn]] void fail(int error_number);

// Writes the error report for `error_number` at `where` to standard output, shows the key
// prompt when standard input and standard output are both the console, puts the display back
// and ends the program with the error's number as its exit status (255 for a number outside 1 to
// 255): a failure is never reported as success.
[[noreturn]] void fatal_error(int error_number, Location where);

// The orderly end: puts the display back as start-up found it, restores break checking and
// removes the hooks (Host::give_console_back), and ends the program with exit status 0. Writes
// nothing. A host may call it from any service call of its own.
[[noreturn]] void end_program();

// Start-up up to (not including) the lesson: checks the platform, reserves the program's data,
// notes whether the standard streams are the console, switches break checking off and records
// `initial_display`. Resets the whole machine, so tests can start afresh.
void prepare_platform(Host& host);

// One byte of standard output as the console shows it: on the mode-12 screen, when standard
// output is the console, it is printed at the text cursor; otherwise it goes to the host's
// standard output.
void write_standard_output(std::uint8_t byte);

}  // namespace quelfar::platform
