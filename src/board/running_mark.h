#pragma once
// Tells the Windows installer and uninstaller that a board runs, so that they leave its files
// alone (Windows cannot replace or delete the files of a running program): a named mutex the
// board holds for as long as its process lives. The name is the build's ZENTRAVO_RUNNING_MUTEX,
// in the session's namespace and, where Windows allows it, the machine's (another user's
// board).

namespace zentravo::board {

void markRunning();

} // namespace zentravo::board
