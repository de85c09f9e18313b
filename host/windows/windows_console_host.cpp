// The console's input and output are CONIN$ and CONOUT$, opened by name: the screen is drawn on
// the console itself, never on standard output, so redirecting standard output moves the error
// report and nothing else, as on the other systems' terminals.
//
// Entering the graphics screen saves the console's modes and code pages, and then: input with
// no processing (Ctrl-C is a key), no line editing and no echo, but with resize events; output
// with virtual-terminal processing, in UTF-8; the alternate screen, the cursor hidden. Every way
// out puts them back: a key, an error report, the console closed (the control handler), and the
// end of the console's input.
#include "host/windows/windows_console_host.hpp"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/physical_keyboard.hpp"
#include "host/common/terminal_render.hpp"
#include "host/common/utf8.hpp"
#include "host/windows/windows_scan_codes.hpp"
#include "host/windows/windows_streams.hpp"

namespace quelfar::host::windows {
namespace {

using platform::PcKey;

constexpr std::string_view enter_screen = "\x1b[?1049h\x1b[?25l\x1b[H";
constexpr std::string_view leave_screen = "\x1b[0m\x1b[?25h\x1b[?1049l";

// The PC modifiers of a console key event. AltGr comes as the right Alt with the left Ctrl.
KeyModifiers modifiers_of(DWORD state) {
    const bool alt_gr = (state & RIGHT_ALT_PRESSED) != 0 && (state & LEFT_CTRL_PRESSED) != 0;
    return KeyModifiers{
        (state & SHIFT_PRESSED) != 0,
        (state & RIGHT_CTRL_PRESSED) != 0 || ((state & LEFT_CTRL_PRESSED) != 0 && !alt_gr),
        (state & LEFT_ALT_PRESSED) != 0,
        (state & NUMLOCK_ON) != 0,
    };
}

class WindowsConsoleHost final : public platform::Host {
public:
    bool open();

    bool stdin_is_console() override { return stdin_is_console_handle(); }
    bool stdout_is_console() override { return stdout_is_console_handle(); }
    std::optional<std::uint8_t> read_stdin_byte() override { return read_stdin_byte_blocking(); }
    void write_stdout_byte(std::uint8_t byte) override { write_stdout_byte_now(byte); }
    void install_hooks_and_break_checking_off() override;
    void restore_break_checking_and_remove_hooks() override;
    bool can_show_graphics() override { return true; }
    platform::TextScreen text_screen() override { return {}; }
    void enter_graphics(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override;
    void enter_text() override;
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_program(int status) override;

    // Puts the console back as it was found; safe to call from the control handler's thread, and twice.
    void put_back();

private:
    void write(std::string_view bytes);
    TerminalSize console_size();
    void take_events(platform::KeyBuffer& buffer);

    HANDLE input_{INVALID_HANDLE_VALUE};
    HANDLE output_{INVALID_HANDLE_VALUE};
    DWORD found_input_mode_{0};
    DWORD found_output_mode_{0};
    UINT found_output_code_page_{0};
    UINT found_input_code_page_{0};
    volatile LONG changed_{0};  // the modes are changed and not yet put back
    bool in_graphics_{false};
    bool input_gone_{false};  // the console's input has ended
    const platform::Framebuffer* framebuffer_{nullptr};
    TerminalSize size_{};
    TerminalFrame shown_{};
    PhysicalKeyboard keyboard_{};
    std::vector<PcKey> typed_{};
    char16_t high_surrogate_{0};
};

WindowsConsoleHost* the_host = nullptr;

// Ctrl-C and Ctrl+Break are keys, not ends; the console closing, the user logging off and the
// system shutting down end the program, the console put back first.
BOOL WINAPI on_console_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: return TRUE;
        default:
            if (the_host != nullptr) the_host->put_back();
            ExitProcess(0);
    }
}

bool WindowsConsoleHost::open() {
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (input_ == INVALID_HANDLE_VALUE || output_ == INVALID_HANDLE_VALUE ||
        GetConsoleMode(input_, &found_input_mode_) == 0 || GetConsoleMode(output_, &found_output_mode_) == 0) {
        if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
        if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
        return false;
    }
    // A console without virtual-terminal processing cannot show the screen: nothing changes.
    if (SetConsoleMode(output_, found_output_mode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) ==
        0) {
        CloseHandle(input_);
        CloseHandle(output_);
        return false;
    }
    SetConsoleMode(output_, found_output_mode_);
    found_output_code_page_ = GetConsoleOutputCP();
    found_input_code_page_ = GetConsoleCP();
    the_host = this;
    return true;
}

void WindowsConsoleHost::install_hooks_and_break_checking_off() {
    SetConsoleCtrlHandler(on_console_control, TRUE);
    DWORD input_mode = found_input_mode_;
    input_mode &= ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                      ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT);
    input_mode |= ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
    InterlockedExchange(&changed_, 1);
    SetConsoleMode(input_, input_mode);
}

void WindowsConsoleHost::restore_break_checking_and_remove_hooks() {
    put_back();
    SetConsoleCtrlHandler(on_console_control, FALSE);
}

void WindowsConsoleHost::put_back() {
    if (InterlockedExchange(&changed_, 0) == 0) return;
    if (in_graphics_) {
        in_graphics_ = false;
        write(leave_screen);
    }
    SetConsoleMode(input_, found_input_mode_);
    SetConsoleMode(output_, found_output_mode_);
    SetConsoleOutputCP(found_output_code_page_);
    SetConsoleCP(found_input_code_page_);
}

void WindowsConsoleHost::write(std::string_view bytes) {
    // As UTF-16 through WriteConsoleW: the console's own characters, whatever its code page, and
    // a count of what was written that is never mistaken for bytes.
    if (bytes.empty()) return;
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0) return;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    std::wstring_view left = wide;
    while (!left.empty()) {
        DWORD written = 0;
        if (WriteConsoleW(output_, left.data(), static_cast<DWORD>(left.size()), &written, nullptr) == 0 ||
            written == 0) {
            return;
        }
        left.remove_prefix(written);
    }
}

TerminalSize WindowsConsoleHost::console_size() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output_, &info) == 0) return TerminalSize{};
    return TerminalSize{info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

void WindowsConsoleHost::enter_graphics(const platform::Framebuffer& framebuffer, const platform::Palette&) {
    InterlockedExchange(&changed_, 1);
    SetConsoleMode(output_, found_output_mode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    SetConsoleOutputCP(CP_UTF8);
    in_graphics_ = true;
    framebuffer_ = &framebuffer;
    size_ = console_size();
    shown_ = TerminalFrame{};
    write(enter_screen);
}

void WindowsConsoleHost::enter_text() {
    if (!in_graphics_) return;
    in_graphics_ = false;
    framebuffer_ = nullptr;
    write(leave_screen);
}

void WindowsConsoleHost::present(const platform::Framebuffer& framebuffer) {
    if (!in_graphics_) return;
    framebuffer_ = &framebuffer;
    write(render_frame(framebuffer, size_, shown_));
}

void WindowsConsoleHost::take_events(platform::KeyBuffer& buffer) {
    for (;;) {
        DWORD waiting = 0;
        if (GetNumberOfConsoleInputEvents(input_, &waiting) == 0) {
            input_gone_ = true;
            return;
        }
        if (waiting == 0) return;
        INPUT_RECORD record{};
        DWORD read = 0;
        if (ReadConsoleInputW(input_, &record, 1, &read) == 0 || read == 0) {
            input_gone_ = true;
            return;
        }
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            // Drawn again whole at the new size.
            size_ = console_size();
            shown_ = TerminalFrame{};
            if (framebuffer_ != nullptr) present(*framebuffer_);
            continue;
        }
        if (record.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        const int usage = usb_usage_for_scan_code(key.wVirtualScanCode, (key.dwControlKeyState & ENHANCED_KEY) != 0);
        const KeyModifiers modifiers = modifiers_of(key.dwControlKeyState);
        std::optional<PcKey> given;
        if (key.bKeyDown) {
            if (usage != 0) given = keyboard_.key_down(usage, modifiers);
            const auto unit = static_cast<char16_t>(key.uChar.UnicodeChar);
            if (!given && unit != 0) {
                char32_t ch = unit;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    high_surrogate_ = unit;
                    continue;
                }
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    if (high_surrogate_ == 0) continue;
                    ch = 0x10000 + ((static_cast<char32_t>(high_surrogate_) - 0xD800) << 10) + (unit - 0xDC00);
                }
                high_surrogate_ = 0;
                std::string utf8;
                append_utf8(utf8, ch);
                typed_.clear();
                keyboard_.text_input(utf8, typed_);
                for (const PcKey typed : typed_) buffer.push(typed);
            }
        } else if (usage != 0) {
            given = keyboard_.key_up(usage, modifiers);
        }
        if (given) buffer.push(*given);
    }
}

void WindowsConsoleHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    if (input_gone_) {
        // The console's input has ended: nobody is left to answer, so the waiting key is taken as
        // given; emptying the keyboard finds nothing.
        if (wait != platform::Host::KeyWait::emptying) buffer.push(PcKey::from_character('\r'));
        return;
    }
    take_events(buffer);
    if (wait == platform::Host::KeyWait::until_event && buffer.empty() && !input_gone_) {
        // The console's input handle is signalled while events wait in it.
        if (WaitForSingleObject(input_, INFINITE) != WAIT_OBJECT_0) input_gone_ = true;
        take_events(buffer);
    }
    if (input_gone_ && buffer.empty() && wait != platform::Host::KeyWait::emptying) {
        buffer.push(PcKey::from_character('\r'));
    }
}

void WindowsConsoleHost::exit_program(int status) {
    restore_break_checking_and_remove_hooks();
    std::exit(status);
}

}  // namespace

platform::Host* open_console_host() {
    static WindowsConsoleHost host;
    if (!host.open()) return nullptr;
    return &host;
}

}  // namespace quelfar::host::windows
