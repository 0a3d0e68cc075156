#pragma once
// What sounds the board's alert: the interface the window calls, and the program's own player.
// On Linux that player has the chime program (zentravo-chime, installed as the board's helper)
// play it, so that the board itself loads no sound library (chime_player.h); on Windows the
// system plays it from the board's memory (wave_player.h). Each is built only for its system.

#include <memory>

namespace zentravo::board {

class AlertPlayer {
public:
    virtual ~AlertPlayer() = default;
    // Starts the sound and returns at once; a sound still playing starts over. With no sound
    // device, or no sound, nothing is heard and nothing is shown.
    virtual void play() = 0;
};

// The player the board uses on this system.
std::shared_ptr<AlertPlayer> makeAlertPlayer();

} // namespace zentravo::board
