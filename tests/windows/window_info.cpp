// Where Windows has put a window, as Windows itself tells it: the Windows tests run it under
// Wine beside the board. Prints, for the shown window with the caption given, its client area
// and its whole window (frame included) in screen pixels, and the work area of its monitor
// (the screen less the taskbar); exits 1 when no such window is shown.
#include <windows.h>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    // Real pixels, not those Windows makes up for a program unaware of the screen's scaling.
    SetProcessDPIAware();
    const HWND window = FindWindowA(nullptr, argv[1]);
    if (!window || !IsWindowVisible(window)) return 1;
    RECT client{};
    RECT whole{};
    POINT origin{0, 0};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin) ||
        !GetWindowRect(window, &whole) ||
        !GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
        return 1;
    const RECT& work = monitor.rcWork;
    std::printf("client %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
    std::printf("window %ld %ld %ld %ld\n", whole.left, whole.top, whole.right - whole.left,
                whole.bottom - whole.top);
    std::printf("work %ld %ld %ld %ld\n", work.left, work.top, work.right - work.left,
                work.bottom - work.top);
    return 0;
}
