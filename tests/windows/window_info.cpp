// Where Windows has put a window, as Windows itself tells it: the Windows tests run it under
// Wine beside the board. Prints, for the shown window with the caption given (on the named
// desktop, if one is named: Wine's desktop with its taskbar is one of its own), its client
// area and its whole window (frame included) in screen pixels, and the work area of its
// monitor (the screen less the taskbar); exits 1 when no such window is shown.
//   window_info CAPTION [DESKTOP]
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

struct Search {
    const char* caption;
    HWND found;
};

// A program may have hidden windows of the same caption (the board has one while it shows
// itself scaled): the shown one is wanted.
BOOL CALLBACK visit(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    char caption[256] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (!IsWindowVisible(window) || std::strcmp(caption, search->caption) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3) return 2;
    // Real pixels, not those Windows makes up for a program unaware of the screen's scaling.
    SetProcessDPIAware();
    // Windows, monitors and work areas are those of the desktop this thread is on.
    if (argc == 3) {
        const HDESK desktop = OpenDesktopA(argv[2], 0, FALSE, GENERIC_ALL);
        if (!desktop || !SetThreadDesktop(desktop)) return 1;
    }
    Search search{argv[1], nullptr};
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    const HWND window = search.found;
    if (!window) return 1;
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
