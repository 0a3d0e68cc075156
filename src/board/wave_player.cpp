#include "wave_player.h"

#include <QFile>
#include <QLoggingCategory>

#include <utility>

#include <windows.h>
// windows.h first: the multimedia header needs its types.
#include <mmsystem.h>

namespace zentravo::board {

namespace {

Q_LOGGING_CATEGORY(lcAlert, "zentravo.alert")

} // namespace

std::shared_ptr<AlertPlayer> makeAlertPlayer() {
    return std::make_shared<WavePlayer>();
}

WavePlayer::WavePlayer(QString resource) : m_resource(std::move(resource)) {}

WavePlayer::~WavePlayer() {
    if (!m_wave.isEmpty()) PlaySoundW(nullptr, nullptr, 0);
}

void WavePlayer::play() {
    if (m_wave.isEmpty()) {
        QFile file(m_resource);
        if (!file.open(QIODevice::ReadOnly)) return failed("the program holds no chime");
        m_wave = file.readAll();
    }
    // SND_MEMORY: the argument is the whole WAVE image; SND_ASYNC: returns once the sound
    // has started, replacing any sound this process still plays; SND_NODEFAULT: a failure is
    // silent rather than the system's default sound.
    if (!PlaySoundW(reinterpret_cast<LPCWSTR>(m_wave.constData()), nullptr,
                    SND_MEMORY | SND_ASYNC | SND_NODEFAULT))
        return failed("the system cannot play it (no sound device?)");
    m_failureLogged = false;
}

void WavePlayer::failed(const char* why) {
    if (!std::exchange(m_failureLogged, true))
        qCWarning(lcAlert, "the alert chime could not be played (%s): %s", qPrintable(m_resource),
                  why);
}

} // namespace zentravo::board
