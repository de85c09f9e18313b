// A test's stand-in for Windows telling the lesson's window that its displays changed, which wine
// cannot do on an Xvfb desktop: it finds the window (class "quelfar") and sends it
//   dpi WIDTH HEIGHT   WM_DPICHANGED at the window's own DPI, with the place that Windows would
//                      suggest: the window's top-left corner, WIDTH x HEIGHT
//   display            WM_DISPLAYCHANGE, as after a change of resolution
//   workarea           WM_SETTINGCHANGE with SPI_SETWORKAREA, as after the taskbar moved
//   wallpaper          WM_SETTINGCHANGE with SPI_SETDESKWALLPAPER, a setting that is no
//                      business of the window's
// and then writes the window's client size, "WIDTH HEIGHT", on standard output. The suggested
// place goes to the window in its own process's memory, as Windows passes it.
// Ends with 1 when there is no such window or the message cannot be sent, 2 on wrong arguments.
// The work area itself is left as it is: wine keeps one set with SPI_SETWORKAREA to the process
// that set it, and its monitors' work areas (GetMonitorInfo) never show it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool send_dpi_change(HWND window, int width_px, int height_px) {
    RECT place{};
    if (GetWindowRect(window, &place) == 0) return false;
    const RECT suggested{place.left, place.top, place.left + width_px, place.top + height_px};
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process_id);
    if (process == nullptr) return false;
    void* there = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    bool sent = false;
    if (there != nullptr && WriteProcessMemory(process, there, &suggested, sizeof suggested, nullptr) != 0) {
        const UINT dpi = GetDpiForWindow(window);
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(there));
        sent = true;
    }
    if (there != nullptr) VirtualFreeEx(process, there, 0, MEM_RELEASE);
    CloseHandle(process);
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    const bool dpi = argc == 4 && std::strcmp(argv[1], "dpi") == 0;
    const bool display = argc == 2 && std::strcmp(argv[1], "display") == 0;
    const bool work_area = argc == 2 && std::strcmp(argv[1], "workarea") == 0;
    const bool wallpaper = argc == 2 && std::strcmp(argv[1], "wallpaper") == 0;
    if (!dpi && !display && !work_area && !wallpaper) return 2;
    HWND window = FindWindowW(L"quelfar", nullptr);
    if (window == nullptr) return 1;
    if (dpi) {
        if (!send_dpi_change(window, std::atoi(argv[2]), std::atoi(argv[3]))) return 1;
    } else if (work_area || wallpaper) {
        SendMessageW(window, WM_SETTINGCHANGE, work_area ? SPI_SETWORKAREA : SPI_SETDESKWALLPAPER, 0);
    } else {
        SendMessageW(window, WM_DISPLAYCHANGE, 32,
                     MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    }
    RECT client{};
    if (GetClientRect(window, &client) == 0) return 1;
    std::printf("%ld %ld\n", client.right, client.bottom);
    return 0;
}
