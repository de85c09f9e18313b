/*
 * Answers console questions and moves single bytes through the Win32 standard handles, fetched
 * anew on each call so no handle is cached, and defines StandardStreamsHost's stream members as
 * forwards to these functions.
 */
#include "host/windows/windows_streams.hpp"

#include <windows.h>

namespace quelfar::host::windows {
namespace {

bool is_console_handle(HANDLE handle) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so files, pipes and NUL give false; the
    // mode itself is unused.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// A console may have no window, but its input code page is still non-zero; redirected streams
// don't affect either test.
bool has_console() { return GetConsoleWindow() != nullptr || GetConsoleCP() != 0; }

bool stdin_is_console_handle() { return is_console_handle(GetStdHandle(STD_INPUT_HANDLE)); }

bool stdout_is_console_handle() { return is_console_handle(GetStdHandle(STD_OUTPUT_HANDLE)); }

std::optional<std::uint8_t> read_stdin_byte_blocking() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
    std::uint8_t byte = 0;
    // A successful read of 0 bytes means end of file, so the count is checked too.
    DWORD read = 0;
    // A pipe whose writer has gone answers with ERROR_BROKEN_PIPE: its end, as for a file.
    if (ReadFile(input, &byte, 1, &read, nullptr) == 0 || read != 1) return std::nullopt;
    return byte;
}

void write_stdout_byte_now(std::uint8_t byte) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    // WriteFile needs this count pointer because no OVERLAPPED is passed.
    DWORD written = 0;
    (void)WriteFile(output, &byte, 1, &written, nullptr);
}

}  // namespace quelfar::host::windows

namespace quelfar::host {

bool StandardStreamsHost::stdin_is_console() { return windows::stdin_is_console_handle(); }
bool StandardStreamsHost::stdout_is_console() { return windows::stdout_is_console_handle(); }
std::optional<std::uint8_t> StandardStreamsHost::read_stdin_byte() { return windows::read_stdin_byte_blocking(); }
void StandardStreamsHost::write_stdout_byte(std::uint8_t byte) { windows::write_stdout_byte_now(byte); }

}  // namespace quelfar::host
