#include "alert_player.h"

#include <QSoundEffect>

namespace zentravo::board {

SoundEffectPlayer::SoundEffectPlayer(const QUrl& source)
    : m_effect(std::make_unique<QSoundEffect>()) {
    m_effect->setSource(source);
}

SoundEffectPlayer::~SoundEffectPlayer() = default;

void SoundEffectPlayer::play() {
    // A new alert starts the chime from its beginning, whatever the backend does with a play()
    // that arrives while the sound still runs.
    m_effect->stop();
    m_effect->play();
}

} // namespace zentravo::board
