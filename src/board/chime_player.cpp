#include "chime_player.h"

#include "board_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#include <utility>

namespace zentravo::board {

namespace {

Q_LOGGING_CATEGORY(lcAlert, "zentravo.alert")

} // namespace

std::shared_ptr<AlertPlayer> makeAlertPlayer() {
    return std::make_shared<ChimeProcessPlayer>();
}

QString defaultChimeProgram() {
    // A build tree, or a board copied somewhere with its chime, has it beside the board.
    const QString beside = QDir(QCoreApplication::applicationDirPath())
                               .filePath(QString::fromLatin1(kChimeProgramName));
    return QFileInfo(beside).isExecutable() ? beside : QStringLiteral(ZENTRAVO_CHIME_INSTALLED);
}

ChimeProcessPlayer::ChimeProcessPlayer(QString program) : m_program(std::move(program)) {}

ChimeProcessPlayer::~ChimeProcessPlayer() {
    // A chime still playing stops with the board: QProcess kills it as it goes, and reaps it
    // at once (a killed process has nothing left to do).
    if (m_running) {
        m_running->disconnect();
        delete m_running;
    }
}

void ChimeProcessPlayer::play() {
    if (m_running) {
        // A new alert starts the chime from its beginning: the one playing is killed and
        // reaped in the background, so the window never waits for it.
        QProcess* old = std::exchange(m_running, nullptr);
        old->disconnect();
        QObject::connect(old, &QProcess::finished, old, &QObject::deleteLater);
        old->kill();
    }
    auto* process = new QProcess;
    m_running = process;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [this, process](int code, QProcess::ExitStatus status) {
                         const QString said =
                             QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
                         ended(process, status == QProcess::NormalExit && code == 0,
                               said.isEmpty() ? QStringLiteral("exit status %1").arg(code) : said);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [this, process](QProcess::ProcessError error) {
                         // Only a start that failed ends here; a crash also reports finished.
                         if (error == QProcess::FailedToStart)
                             ended(process, false, process->errorString());
                     });
    process->start(m_program, {});
}

void ChimeProcessPlayer::ended(QProcess* process, bool played, const QString& why) {
    if (process == m_running) m_running = nullptr;
    process->deleteLater();
    if (played) {
        m_failureLogged = false;
    } else if (!std::exchange(m_failureLogged, true)) {
        qCWarning(lcAlert, "the alert chime could not be played (%s): %s", qPrintable(m_program),
                  qPrintable(why));
    }
}

} // namespace zentravo::board
