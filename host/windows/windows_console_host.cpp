// The console's input and output are CONIN$ and CONOUT$, opened by name: the screen is drawn on
// the console itself, never on standard output, so redirecting standard output moves the error
// report and nothing else, as on the other systems' terminals.
//
// Entering the graphics screen saves the console's modes and code pages, and then: input with
// no processing (Ctrl-C is a key), no line editing and no echo, but with resize events; output
// with virtual-terminal processing, in UTF-8; the alternate screen, the cursor hidden. Every way
// out puts them back: a key, an error report, the console closed (the control handler), and the
// end of the console's input.
//
// A crash (an exception nobody handles: an access violation, an exhausted stack) puts the console
// back too, from the process's last exception filter, and then ends the process with the
// exception's code as its exit status, as the system ends a process that nobody debugs. The
// filter runs on what is left of the stack of the thread that crashed, which may be next to
// nothing: it only wakes a thread made for the purpose at the start, which puts the console back
// on a stack of its own, and waits for it. A main thread that ends without its filter (wine ends
// a thread whose stack has no room left for the exception at all) wakes that thread too: it puts
// the console back and ends the process with status 1.
//
// Ctrl-C typed with processed input off comes as a key event. A console that still turns it into
// a Ctrl-C event (wine's console on a Unix terminal, which keeps the terminal's interrupt
// character: the terminal sends an interrupt, and wine makes it the Ctrl-C event) gives it to
// the control handler instead: the handler hands it over as the Ctrl-C key, and wakes the wait.
#include "host/windows/windows_console_host.hpp"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/physical_keyboard.hpp"
#include "host/common/terminal_render.hpp"
#include "host/common/usb_keys.hpp"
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

class WindowsConsoleHost final : public StandardStreamsHost {
public:
    bool open();

    void take_console() override;
    void give_console_back() override;
    bool can_show_graphics() override { return true; }
    void show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override;
    void show_text_screen() override;
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;

    // Puts the console back as it was found; safe to call from the control handler's thread, and twice.
    void put_back();
    // The console's Ctrl-C event, from the control handler's thread: the Ctrl-C key at the next look.
    void take_ctrl_c_event();
    // The put-back thread's work: waits for a crash or for the main thread's end, then puts the
    // console back.
    void wait_for_crash_and_put_back();
    // The crash filter's part: the console put back by the put-back thread, or here if it has none.
    void put_back_after_crash();
    // The filter before the crash's: called, if there was one, after the console is put back.
    LPTOP_LEVEL_EXCEPTION_FILTER crash_filter_found{nullptr};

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
    volatile LONG changed_{0};        // the modes are changed and not yet put back
    volatile LONG ctrl_c_events_{0};  // Ctrl-C events not yet given as keys
    HANDLE wake_{nullptr};            // set with each Ctrl-C event: ends the wait for input
    HANDLE crashed_{nullptr};         // set by the crash filter: the put-back thread's signal
    HANDLE put_back_done_{nullptr};   //   and its answer
    HANDLE main_thread_{nullptr};     // the thread that runs the program
    bool in_graphics_{false};
    bool input_gone_{false};  // the console's input has ended
    const platform::Framebuffer* framebuffer_{nullptr};
    TerminalSize size_{};
    TerminalFrame shown_{};
    PhysicalKeyboard keyboard_{};
    std::vector<PcKey> typed_{};
    Utf16Joiner typed_units_{};  // the key events' UTF-16 units, joined into characters
};

WindowsConsoleHost* the_host = nullptr;

// Ctrl-C and Ctrl+Break are keys, not ends; the console closing, the user logging off and the
// system shutting down end the program, the console put back first.
BOOL WINAPI on_console_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            if (the_host != nullptr) the_host->take_ctrl_c_event();
            return TRUE;
        case CTRL_BREAK_EVENT: return TRUE;
        default:
            if (the_host != nullptr) the_host->put_back();
            ExitProcess(0);
    }
}

// How long a crash waits for the console to be put back before it goes on regardless.
constexpr DWORD put_back_wait_ms = 2000;

DWORD WINAPI put_back_thread(void* host) {
    auto* const console = static_cast<WindowsConsoleHost*>(host);
    console->wait_for_crash_and_put_back();
    return 0;
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* exception) {
    if (the_host == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    the_host->put_back_after_crash();
    // A filter found at the start (the C run-time's, for its signal handlers) may still handle it.
    if (the_host->crash_filter_found != nullptr) {
        const LONG found = the_host->crash_filter_found(exception);
        if (found != EXCEPTION_CONTINUE_SEARCH) return found;
    }
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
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
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    the_host = this;
    return true;
}

void WindowsConsoleHost::take_console() {
    SetConsoleCtrlHandler(on_console_control, TRUE);
    crashed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    put_back_done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread_,
                        SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0) == 0) {
        main_thread_ = nullptr;
    }
    // A small stack: the thread only waits, and puts the console back.
    HANDLE thread =
        crashed_ != nullptr && put_back_done_ != nullptr && main_thread_ != nullptr
            ? CreateThread(nullptr, 64 * 1024, put_back_thread, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
            : nullptr;
    if (thread != nullptr) {
        CloseHandle(thread);
    } else {
        crashed_ = nullptr;
    }
    crash_filter_found = SetUnhandledExceptionFilter(on_crash);
    DWORD input_mode = found_input_mode_;
    input_mode &= ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                      ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT);
    input_mode |= ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
    InterlockedExchange(&changed_, 1);
    SetConsoleMode(input_, input_mode);
}

void WindowsConsoleHost::give_console_back() {
    put_back();
    SetConsoleCtrlHandler(on_console_control, FALSE);
    (void)SetUnhandledExceptionFilter(crash_filter_found);
}

void WindowsConsoleHost::put_back() {
    if (InterlockedExchange(&changed_, 0) == 0) return;
    if (in_graphics_) {
        in_graphics_ = false;
        // Written as it is, with nothing to convert or allocate: this may run after a crash.
        static constexpr std::wstring_view leave_screen_wide = L"\x1b[0m\x1b[?25h\x1b[?1049l";
        static_assert(leave_screen_wide.size() == leave_screen.size());
        DWORD written = 0;
        (void)WriteConsoleW(output_, leave_screen_wide.data(), static_cast<DWORD>(leave_screen_wide.size()), &written,
                            nullptr);
    }
    SetConsoleMode(input_, found_input_mode_);
    SetConsoleMode(output_, found_output_mode_);
    SetConsoleOutputCP(found_output_code_page_);
    SetConsoleCP(found_input_code_page_);
}

void WindowsConsoleHost::wait_for_crash_and_put_back() {
    const std::array<HANDLE, 2> waited{crashed_, main_thread_};
    const DWORD woken = WaitForMultipleObjects(2, waited.data(), FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) {
        put_back();
        SetEvent(put_back_done_);
    } else if (woken == WAIT_OBJECT_0 + 1) {
        // The main thread is gone, and the process with it but for this thread. A thread ended
        // by wine for want of stack leaves no code of its own: 1, as wine ends a process whose
        // only thread that is.
        DWORD code = 0;
        if (GetExitCodeThread(main_thread_, &code) == 0 || code == 0) code = 1;
        put_back();
        ExitProcess(code);
    }
}

void WindowsConsoleHost::put_back_after_crash() {
    if (crashed_ == nullptr) {
        put_back();
        return;
    }
    SetEvent(crashed_);
    (void)WaitForSingleObject(put_back_done_, put_back_wait_ms);
}

void WindowsConsoleHost::take_ctrl_c_event() {
    InterlockedIncrement(&ctrl_c_events_);
    if (wake_ != nullptr) SetEvent(wake_);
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

void WindowsConsoleHost::show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette&) {
    InterlockedExchange(&changed_, 1);
    SetConsoleMode(output_, found_output_mode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    SetConsoleOutputCP(CP_UTF8);
    in_graphics_ = true;
    framebuffer_ = &framebuffer;
    size_ = console_size();
    shown_ = TerminalFrame{};
    write(enter_screen);
}

void WindowsConsoleHost::show_text_screen() {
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
    // Each Ctrl-C event: the key Ctrl-C, down and up, as a key event of the console would give it.
    while (InterlockedExchange(&ctrl_c_events_, 0) != 0) {
        const KeyModifiers ctrl{false, true, false, false};
        if (const std::optional<PcKey> key = keyboard_.key_down(usb::c, ctrl)) buffer.push(*key);
        if (const std::optional<PcKey> key = keyboard_.key_up(usb::c, ctrl)) buffer.push(*key);
    }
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
                const std::optional<char32_t> ch = typed_units_.take(unit);
                if (!ch) continue;
                std::string utf8;
                append_utf8(utf8, *ch);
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
        // The console's input handle is signalled while events wait in it; the wake event by a
        // Ctrl-C event.
        const std::array<HANDLE, 2> waited{input_, wake_};
        const DWORD count = wake_ != nullptr ? 2 : 1;
        const DWORD woken = WaitForMultipleObjects(count, waited.data(), FALSE, INFINITE);
        if (woken >= WAIT_OBJECT_0 + count) input_gone_ = true;
        take_events(buffer);
    }
    if (input_gone_ && buffer.empty() && wait != platform::Host::KeyWait::emptying) {
        buffer.push(PcKey::from_character('\r'));
    }
}

}  // namespace

platform::Host* open_console_host() {
    static WindowsConsoleHost host;
    if (!host.open()) return nullptr;
    return &host;
}

}  // namespace quelfar::host::windows
