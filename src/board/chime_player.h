#pragma once
// The alert player of the Linux board: the chime program (zentravo-chime, built beside the
// board from chime/) plays the chime, so that the board itself loads no sound library. Not
// built for Windows, which has no Qt Multimedia for the chime program and plays the chime
// itself (wave_player.h).

#include "alert_player.h"

#include <QString>

class QProcess;

namespace zentravo::board {

// The chime program's file name; the board looks for it beside its own executable, then
// where it is installed (libexec/zentravo).
inline constexpr char kChimeProgramName[] = "zentravo-chime";

// zentravo-chime beside the board's executable.
QString defaultChimeProgram();

// Starts the chime program for each alert, with a fixed argument list and no shell; a chime
// still playing is killed first. A program that is missing or fails is logged, once until a
// chime plays again, and tried again at the next alert.
class ChimeProcessPlayer final : public AlertPlayer {
public:
    explicit ChimeProcessPlayer(QString program = defaultChimeProgram());
    ~ChimeProcessPlayer() override;

    void play() override;

private:
    void ended(QProcess* process, bool played, const QString& why);

    QString m_program;
    QProcess* m_running = nullptr;
    bool m_failureLogged = false;
};

} // namespace zentravo::board
