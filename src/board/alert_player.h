#pragma once
// What sounds the board's alert: the interface the window calls, and the program's own player.
// On Linux that player has the chime program (zentravo-chime, installed as the board's helper)
// play it, so that the board itself loads no sound library; on Windows the system plays it
// from the board's memory (wave_player.h).

#include <QString>

#include <memory>

class QProcess;

namespace zentravo::board {

// The chime program's file name; the board looks for it beside its own executable, then
// where it is installed (libexec/zentravo).
inline constexpr char kChimeProgramName[] = "zentravo-chime";

class AlertPlayer {
public:
    virtual ~AlertPlayer() = default;
    // Starts the sound and returns at once; a sound still playing starts over. With no sound
    // device, or no sound, nothing is heard and nothing is shown.
    virtual void play() = 0;
};

// The player the board uses on this system.
std::shared_ptr<AlertPlayer> makeAlertPlayer();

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
