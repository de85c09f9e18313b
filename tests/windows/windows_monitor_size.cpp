// A test's look at the desktop that wine gives its programs: writes the size of the primary
// monitor in physical pixels, "WIDTH HEIGHT", on standard output, as the lesson's window sees it
// (per-monitor DPI aware). Under wine on an X display it is the X screen's size, unless the
// prefix's wineserver keeps a desktop made for another display.
// Ends with 1 when the monitor cannot be asked.
#include <windows.h>

#include <cstdio>

int main() {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || GetMonitorInfoW(monitor, &info) == 0) return 1;
    std::printf("%ld %ld\n", info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top);
    return 0;
}
