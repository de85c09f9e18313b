// The floor for the Windows program's start: the least a Win32 program does to show one
// 640 x 480 frame. It opens a framed window, draws an 8-bit DIB of 16 colours into it once with
// StretchDIBits, as quelfar.exe does, waits for the paint to reach the window, and ends.
// Run beside quelfar.exe by tools/figures/measure_windows_start.py.
#include <windows.h>

#include <array>
#include <vector>

namespace {

struct BitmapInfo16 {
    BITMAPINFOHEADER header;
    std::array<RGBQUAD, 16> colours;
};

BitmapInfo16 info{};
std::vector<unsigned char> pixels(640 * 480, 15);

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(window, &paint);
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 640, 480, pixels.data(), reinterpret_cast<const BITMAPINFO*>(&info),
                      DIB_RGB_COLORS, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = 640;
    info.header.biHeight = -480;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 16;
    for (int i = 0; i < 16; ++i) {
        const auto level = static_cast<BYTE>(i * 17);
        info.colours[static_cast<std::size_t>(i)] = RGBQUAD{level, level, level, 0};
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"floor";
    RegisterClassExW(&window_class);
    RECT rect{0, 0, 640, 480};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window = CreateWindowExW(0, L"floor", L"floor", WS_OVERLAPPEDWINDOW, 0, 0, rect.right - rect.left,
                                  rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    GdiFlush();
    return 0;
}
