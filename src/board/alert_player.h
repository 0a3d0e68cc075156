#pragma once
// What sounds the board's alert: the interface the window calls, and the program's own player,
// which plays the chime compiled into the program through the desktop's sound server.

#include <QUrl>

#include <memory>

class QSoundEffect;

namespace zentravo::board {

// The chime, embedded with the program's other resources.
inline constexpr char kAlertSoundUrl[] = "qrc:/zentravo/alert.wav";

class AlertPlayer {
public:
    virtual ~AlertPlayer() = default;
    // Starts the sound and returns at once; a sound still playing starts over. With no sound
    // device, or no sound, nothing is heard and nothing is shown.
    virtual void play() = 0;
};

// QSoundEffect on the GUI thread. The clip is loaded when the player is made, so the first
// alert sounds at once; a play asked for while it still loads sounds once it has loaded.
class SoundEffectPlayer final : public AlertPlayer {
public:
    explicit SoundEffectPlayer(const QUrl& source = QUrl(QString::fromLatin1(kAlertSoundUrl)));
    ~SoundEffectPlayer() override;

    void play() override;

private:
    std::unique_ptr<QSoundEffect> m_effect;
};

} // namespace zentravo::board
