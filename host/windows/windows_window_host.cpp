// The screen is a 640 x 480 device-independent bitmap of 8-bit colour indices with the 16
// colours of the palette as its colour table, so the framebuffer goes to GDI as it is, and
// StretchDIBits scales it by a whole number (COLORONCOLOR: each pixel repeated, no blending).
//
// The window opens at the largest whole scale at which it fits, frame included, in the work
// area of the monitor it opens on, in physical pixels: the program is per-monitor DPI aware
// (its manifest), so no one scales the picture behind its back. Resized, the picture sits in the
// middle at the largest whole scale that fits, on black. Alt-Enter toggles a borderless window
// that covers the monitor.
//
// Moved to a monitor of another DPI (WM_DPICHANGED), the window takes the place that Windows
// suggests and the largest whole scale whose window, with the frame at the new DPI, fits in it
// and in that monitor's work area. When the displays change (WM_DISPLAYCHANGE: a new resolution,
// a monitor added or gone) or the work area does (WM_SETTINGCHANGE with SPI_SETWORKAREA: the
// taskbar moved, resized or hidden), the window is fitted again as it was at the start, on the
// monitor it is on; the covering window covers its monitor again.
//
// The program runs from Windows 8.1 on (its manifest says so): the DPI functions of Windows 10
// 1607 are looked up at run time, and without them the frame is measured at the system's DPI,
// which is the one Windows 8.1 draws it at.
//
// Keys come from WM_KEYDOWN and WM_SYSKEYDOWN by scan code, through the physical keyboard that
// the other windowed hosts share; characters from WM_CHAR. The wait sleeps in
// MsgWaitForMultipleObjectsEx until a message arrives: nothing else wakes the program.
#include "host/windows/windows_window_host.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/physical_keyboard.hpp"
#include "host/common/screen_layout.hpp"
#include "host/common/usb_keys.hpp"
#include "host/common/utf8.hpp"
#include "host/common/window_title.hpp"
#include "host/windows/windows_scan_codes.hpp"
#include "host/windows/windows_streams.hpp"
#include "platform/program.hpp"
#include "platform/screen.hpp"

namespace quelfar::host::windows {
namespace {

using platform::PcKey;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr wchar_t window_class_name[] = L"quelfar";

constexpr DWORD framed_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD covering_style = WS_POPUP;

// A BITMAPINFO with room for the 16 colours.
struct ScreenBitmapInfo {
    BITMAPINFOHEADER header;
    std::array<RGBQUAD, platform::colour_count> colours;
};

bool key_held(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

// The PC modifiers as they stand for the message being handled. AltGr arrives as the right Alt
// with a left Ctrl that Windows makes up: that Ctrl is no Ctrl of the PC's.
KeyModifiers modifiers_now() {
    const bool alt_gr = key_held(VK_RMENU);
    return KeyModifiers{
        key_held(VK_SHIFT),
        key_held(VK_RCONTROL) || (key_held(VK_LCONTROL) && !alt_gr),
        key_held(VK_LMENU),
        (GetKeyState(VK_NUMLOCK) & 1) != 0,
    };
}

// The USB usage of the key a keyboard message names: by its scan code and extended bit, or,
// for a message that carries no scan code (one a program made up), by its virtual key.
int usage_of_key_message(WPARAM virtual_key, LPARAM flags) {
    unsigned scan = (static_cast<unsigned>(flags) >> 16) & 0xFFU;
    bool extended = ((static_cast<unsigned>(flags) >> 24) & 1U) != 0;
    if (scan == 0) {
        const UINT mapped = MapVirtualKeyW(static_cast<UINT>(virtual_key), MAPVK_VK_TO_VSC_EX);
        scan = mapped & 0xFFU;
        extended = (mapped & 0xFF00U) == 0xE000U;
    }
    return usb_usage_for_scan_code(scan, extended);
}

class WindowsWindowHost final : public StandardStreamsHost {
public:
    bool open();

    bool stdin_is_console() override { return window_is_console_ || stdin_is_console_handle(); }
    bool stdout_is_console() override { return window_is_console_ || stdout_is_console_handle(); }
    // No console to take: Ctrl-C and Ctrl+Break typed in the window are keys already; a console
    // the program was started from keeps its own handling, as a terminal keeps its signals for
    // the window on Linux.
    bool can_show_graphics() override { return true; }
    void show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override;
    void show_text_screen() override { close_window(); }
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    // The end needs nothing of its own: the window closed with the text screen, and a window
    // never shown goes with the process.

    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    void take_messages();
    void paint();
    void toggle_covering();
    void cover_monitor();
    void take_dpi(UINT dpi, const RECT& suggested);
    void fit_to_monitor();
    void fit_to_work_area();
    void close_window();
    void give(std::optional<PcKey> key) {
        if (key) pending_.push_back(*key);
    }

    HWND window_{nullptr};
    bool window_is_console_{false};   // no console: the window is the console
    bool shown_{false};               // the window is on screen
    bool close_asked_{false};         // WM_CLOSE arrived: the orderly end, at the next look
    bool covering_{false};            // Alt-Enter: the window covers its monitor
    WINDOWPLACEMENT framed_place_{};  //   and comes back to this place
    std::uint64_t shown_generation_{0};
    std::vector<std::uint8_t> picture_ =
        std::vector<std::uint8_t>(static_cast<std::size_t>(screen_width_px) * screen_height_px);
    ScreenBitmapInfo bitmap_info_{};
    PhysicalKeyboard keyboard_{};
    std::vector<PcKey> pending_{};  // the keys of the messages handled, for the next look
    Utf16Joiner typed_units_{};     // WM_CHAR's UTF-16 units, joined into characters
};

WindowsWindowHost* the_host = nullptr;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (the_host != nullptr) return the_host->handle(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

// Windows 10 1607's AdjustWindowRectExForDpi and GetDpiForWindow, or null where user32 has none.
struct DpiFunctions {
    BOOL(WINAPI* adjust_window_rect_ex_for_dpi)(LPRECT, DWORD, BOOL, DWORD, UINT){nullptr};
    UINT(WINAPI* get_dpi_for_window)(HWND){nullptr};
};

template <typename Function>
void look_up(HMODULE module, const char* name, Function& function) {
    // Through the generic function pointer type, which GCC lets stand for any other.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const DpiFunctions& dpi_functions() {
    static const DpiFunctions functions = [] {
        DpiFunctions found;
        if (HMODULE user32 = GetModuleHandleW(L"user32.dll"); user32 != nullptr) {
            look_up(user32, "AdjustWindowRectExForDpi", found.adjust_window_rect_ex_for_dpi);
            look_up(user32, "GetDpiForWindow", found.get_dpi_for_window);
        }
        return found;
    }();
    return functions;
}

// The window's size, frame included, for the picture at `scale` with `style`, with the frame
// at `dpi` (0, or a Windows without per-monitor frames: the system's).
SIZE framed_size(int scale, DWORD style, UINT dpi = 0) {
    RECT rect{0, 0, screen_width_px * scale, screen_height_px * scale};
    if (dpi == 0 || dpi_functions().adjust_window_rect_ex_for_dpi == nullptr) {
        AdjustWindowRectEx(&rect, style, FALSE, 0);
    } else {
        dpi_functions().adjust_window_rect_ex_for_dpi(&rect, style, FALSE, 0, dpi);
    }
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The largest whole scale whose window fits `width_px` x `height_px`, frame included.
int scale_fitting(int width_px, int height_px, DWORD style, UINT dpi) {
    const SIZE frame = framed_size(0, style, dpi);
    return framed_scale(width_px, height_px, frame.cx, frame.cy);
}

RECT work_area_of(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info) == 0) return RECT{0, 0, screen_width_px, screen_height_px};
    return info.rcWork;
}

bool WindowsWindowHost::open() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = window_class_name;
    if (RegisterClassExW(&window_class) == 0) return false;

    // The work area of the monitor the window opens on (the primary one), and the frame round
    // the picture: their difference is the room the picture has.
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info) == 0) return false;
    const SIZE frame = framed_size(0, framed_style);
    const int scale =
        framed_scale(info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top, frame.cx, frame.cy);
    const SIZE size = framed_size(scale, framed_style);
    const int x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - size.cx) / 2;
    const int y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - size.cy) / 2;
    the_host = this;
    const std::wstring title(window_title.begin(), window_title.end());
    window_ = CreateWindowExW(0, window_class_name, title.c_str(), framed_style,
                              x < info.rcWork.left ? info.rcWork.left : x, y < info.rcWork.top ? info.rcWork.top : y,
                              size.cx, size.cy, nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) {
        the_host = nullptr;
        UnregisterClassW(window_class_name, instance);
        return false;
    }
    bitmap_info_.header.biSize = sizeof(BITMAPINFOHEADER);
    bitmap_info_.header.biWidth = screen_width_px;
    bitmap_info_.header.biHeight = -screen_height_px;  // top row first, as the framebuffer
    bitmap_info_.header.biPlanes = 1;
    bitmap_info_.header.biBitCount = 8;
    bitmap_info_.header.biCompression = BI_RGB;
    bitmap_info_.header.biClrUsed = platform::colour_count;
    // Asked once the window is made: a console that wine starts for the console twin answers
    // only once it is up, and it comes up while the window is made.
    window_is_console_ = !has_console();
    return true;
}

void WindowsWindowHost::show_graphics_screen(const platform::Framebuffer& framebuffer,
                                             const platform::Palette& palette) {
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const platform::Rgb shown = platform::shown_colour(palette[i]);
        bitmap_info_.colours[i] = RGBQUAD{shown.blue, shown.green, shown.red, 0};
    }
    shown_generation_ = framebuffer.generation() - 1;
}

void WindowsWindowHost::present(const platform::Framebuffer& framebuffer) {
    if (window_ == nullptr || framebuffer.generation() == shown_generation_) return;
    shown_generation_ = framebuffer.generation();
    const platform::Framebuffer::Pixels& pixels = framebuffer.pixels();
    picture_.assign(pixels.begin(), pixels.end());
    if (!shown_) {
        shown_ = true;
        ShowWindow(window_, SW_SHOWNORMAL);
        SetForegroundWindow(window_);
    }
    InvalidateRect(window_, nullptr, FALSE);
    UpdateWindow(window_);
    // A look at the queue, taking nothing: wine puts a window's paint on the screen only when its
    // program looks at its messages, and a run whose key is already waiting (redirected input)
    // would otherwise close the window before its picture was ever shown.
    MSG message{};
    (void)PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

void WindowsWindowHost::paint() {
    PAINTSTRUCT paint_info{};
    HDC dc = BeginPaint(window_, &paint_info);
    RECT client{};
    GetClientRect(window_, &client);
    const PixelRect place = letterbox(client.right, client.bottom);
    // The black round the picture: above, below, left and right of it.
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    const std::array<RECT, 4> border{{
        {0, 0, client.right, place.y},
        {0, place.y + place.h, client.right, client.bottom},
        {0, place.y, place.x, place.y + place.h},
        {place.x + place.w, place.y, client.right, place.y + place.h},
    }};
    for (const RECT& part : border) {
        if (part.right > part.left && part.bottom > part.top) FillRect(dc, &part, black);
    }
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, place.x, place.y, place.w, place.h, 0, 0, place.w < screen_width_px ? place.w : screen_width_px,
                  place.h < screen_height_px ? place.h : screen_height_px, picture_.data(),
                  reinterpret_cast<const BITMAPINFO*>(&bitmap_info_), DIB_RGB_COLORS, SRCCOPY);
    EndPaint(window_, &paint_info);
}

void WindowsWindowHost::cover_monitor() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info);
    SetWindowPos(window_, HWND_TOP, info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right - info.rcMonitor.left,
                 info.rcMonitor.bottom - info.rcMonitor.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
}

void WindowsWindowHost::take_dpi(UINT dpi, const RECT& suggested) {
    if (covering_) {
        cover_monitor();
        return;
    }
    const RECT work = work_area_of(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST));
    const int width = std::min(suggested.right - suggested.left, work.right - work.left);
    const int height = std::min(suggested.bottom - suggested.top, work.bottom - work.top);
    const SIZE size = framed_size(scale_fitting(width, height, framed_style, dpi), framed_style, dpi);
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    InvalidateRect(window_, nullptr, FALSE);
}

void WindowsWindowHost::fit_to_monitor() {
    if (covering_) {
        cover_monitor();
        return;
    }
    const RECT work = work_area_of(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST));
    const UINT dpi = dpi_functions().get_dpi_for_window != nullptr ? dpi_functions().get_dpi_for_window(window_) : 0;
    const int work_w = work.right - work.left;
    const int work_h = work.bottom - work.top;
    const SIZE size = framed_size(scale_fitting(work_w, work_h, framed_style, dpi), framed_style, dpi);
    SetWindowPos(window_, nullptr, work.left + std::max(0L, (work_w - size.cx) / 2),
                 work.top + std::max(0L, (work_h - size.cy) / 2), size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    InvalidateRect(window_, nullptr, FALSE);
}

// A change of the work area moves or resizes the window only where it no longer fits: a window
// of the size that the work area gives, within it, stays where the user put it (the system also
// announces changes that leave the work area as it was). The covering window covers its monitor
// as long as it has its monitor's place.
void WindowsWindowHost::fit_to_work_area() {
    RECT place{};
    if (!GetWindowRect(window_, &place)) {
        fit_to_monitor();
        return;
    }
    const HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
    if (covering_) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(monitor, &info) && EqualRect(&place, &info.rcMonitor)) return;
        cover_monitor();
        return;
    }
    const RECT work = work_area_of(monitor);
    const UINT dpi = dpi_functions().get_dpi_for_window != nullptr ? dpi_functions().get_dpi_for_window(window_) : 0;
    const SIZE size = framed_size(scale_fitting(work.right - work.left, work.bottom - work.top, framed_style, dpi),
                                  framed_style, dpi);
    const bool fitted = place.right - place.left == size.cx && place.bottom - place.top == size.cy;
    const bool within =
        place.left >= work.left && place.top >= work.top && place.right <= work.right && place.bottom <= work.bottom;
    if (!fitted || !within) fit_to_monitor();
}

void WindowsWindowHost::toggle_covering() {
    if (!covering_) {
        framed_place_.length = sizeof framed_place_;
        GetWindowPlacement(window_, &framed_place_);
        // The state first: the calls below send messages (a change of the work area among them)
        // that fit the window as the state says.
        covering_ = true;
        SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(covering_style | WS_VISIBLE));
        cover_monitor();
    } else {
        covering_ = false;
        SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(framed_style | WS_VISIBLE));
        SetWindowPlacement(window_, &framed_place_);
        SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    InvalidateRect(window_, nullptr, FALSE);
}

LRESULT WindowsWindowHost::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT:
            if (window != window_) break;
            paint();
            return 0;
        case WM_ERASEBKGND: return 1;  // paint covers every pixel
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            const KeyModifiers modifiers = modifiers_now();
            // Alt-Enter is the window's own: it toggles the covering window and gives no key.
            if (wparam == VK_RETURN && (lparam & (1 << 29)) != 0) {
                if ((lparam & (1 << 30)) == 0) toggle_covering();
                return 0;
            }
            const int usage = usage_of_key_message(wparam, lparam);
            if (usage != 0) give(keyboard_.key_down(usage, modifiers));
            return 0;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            const int usage = usage_of_key_message(wparam, lparam);
            if (usage != 0) give(keyboard_.key_up(usage, modifiers_now()));
            return 0;
        }
        case WM_CHAR: {
            const std::optional<char32_t> ch = typed_units_.take(static_cast<char16_t>(wparam));
            if (!ch) return 0;
            std::string utf8;
            append_utf8(utf8, *ch);
            keyboard_.text_input(utf8, pending_);
            return 0;
        }
        // Alt combinations are keys of the lesson's, never the window menu's.
        case WM_SYSCHAR: return 0;
        case WM_SYSCOMMAND:
            if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;
            break;
        case WM_DPICHANGED:
            if (window != window_) break;
            take_dpi(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
            return 0;
        case WM_DISPLAYCHANGE:
            if (window != window_) break;
            fit_to_monitor();
            return 0;
        case WM_SETTINGCHANGE:
            // The work area changed: the taskbar moved, resized or hid itself.
            if (window == window_ && wparam == SPI_SETWORKAREA) fit_to_work_area();
            break;
        case WM_CLOSE: close_asked_ = true; return 0;
        case WM_ENDSESSION:
            // The session ends once this returns: the orderly end now.
            if (wparam != 0) platform::end_program();
            return 0;
        default: break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void WindowsWindowHost::take_messages() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void WindowsWindowHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    if (window_ == nullptr) {
        // Back on the text screen, the window gone: a console key, or the key taken as given.
        // Each look waits for its byte, so there is nothing to empty without waiting.
        if (buffer.empty() && wait != platform::Host::KeyWait::emptying) {
            const std::optional<std::uint8_t> byte =
                stdin_is_console_handle() ? read_stdin_byte_blocking() : std::nullopt;
            buffer.push(PcKey::from_character(byte.value_or('\r')));
        }
        return;
    }
    take_messages();
    if (wait == platform::Host::KeyWait::until_event && pending_.empty() && !close_asked_) {
        // Sleeps until a message is in the queue, one that was there before included.
        (void)MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        take_messages();
    }
    if (close_asked_) platform::end_program();
    for (const PcKey key : pending_) buffer.push(key);
    pending_.clear();
}

void WindowsWindowHost::close_window() {
    if (window_ == nullptr) return;
    HWND window = window_;
    window_ = nullptr;
    shown_ = false;
    DestroyWindow(window);
}

}  // namespace

bool desktop_shows_windows() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = GetProcessWindowStation();
    if (station == nullptr) return false;
    if (GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) == 0) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

platform::Host* open_window_host() {
    if (!desktop_shows_windows()) return nullptr;
    static WindowsWindowHost host;
    if (!host.open()) return nullptr;
    return &host;
}

}  // namespace quelfar::host::windows
