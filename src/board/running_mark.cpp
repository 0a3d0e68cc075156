#include "running_mark.h"

#include "board_config.h"

#include <windows.h>

namespace zentravo::board {

void markRunning() {
    // Held until the process ends, when Windows closes them; a name another program already
    // holds is opened instead, which marks just as well.
    CreateMutexW(nullptr, FALSE, L"Global\\" ZENTRAVO_RUNNING_MUTEX);
    CreateMutexW(nullptr, FALSE, L"" ZENTRAVO_RUNNING_MUTEX);
}

} // namespace zentravo::board
