#pragma once
// The alert player of the Windows board: plays the chime's WAVE image from the program's
// resources with the system's own sound call, from memory and without waiting, in the board's
// process (no helper program, no sound library of Qt's).

#include "alert_player.h"

#include <QByteArray>
#include <QString>

namespace zentravo::board {

// Where the board's resources hold the chime.
inline constexpr char kChimeResource[] = ":/zentravo/alert.wav";

class WavePlayer final : public AlertPlayer {
public:
    explicit WavePlayer(QString resource = QString::fromLatin1(kChimeResource));
    // Stops a chime still playing: the system reads the sound from this object's memory.
    ~WavePlayer() override;

    // A chime still playing starts over. A missing resource or a failed start is logged, once
    // until a chime plays again.
    void play() override;

private:
    void failed(const char* why);

    QString m_resource;
    QByteArray m_wave; // read at the first alert, kept while a chime may be playing from it
    bool m_failureLogged = false;
};

} // namespace zentravo::board
