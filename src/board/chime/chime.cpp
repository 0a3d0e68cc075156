// zentravo-chime: plays the board's alert chime, compiled into it, once on the default sound
// device and exits. The board starts it for each alert, so that Qt Multimedia and the sound
// server's client library live in this short process and never in the board's.
#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

// Longer than the chime (2.3 s) with the time to load it and reach the sound server: past
// this the sound system has hung, and the board should not keep a process for it.
constexpr int kLongestPlayMs = 10'000;

// The one line a failure leaves on stderr; the board logs it.
int fail(const char* what) {
    std::fprintf(stderr, "zentravo-chime: %s\n", what);
    return 1;
}

// Qt Multimedia's own complaints (no server, a device gone) would be lines of their own: the
// one line of fail() says what happened.
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char* argv[]) {
    qInstallMessageHandler(&quietMessages);
    QCoreApplication app(argc, argv);
    if (argc > 1) return fail("takes no arguments: it plays the embedded chime once");
    if (QMediaDevices::defaultAudioOutput().isNull()) return fail("no sound device");

    QSoundEffect chime;
    int status = 0;
    bool started = false;
    QObject::connect(&chime, &QSoundEffect::statusChanged, &app, [&] {
        if (chime.status() == QSoundEffect::Error) {
            status = fail("the sound system cannot play the chime");
            app.quit();
        }
    });
    QObject::connect(&chime, &QSoundEffect::playingChanged, &app, [&] {
        if (chime.isPlaying())
            started = true;
        else if (started)
            app.quit(); // the whole chime has been played
    });
    QTimer::singleShot(kLongestPlayMs, &app, [&] {
        status = fail("the chime did not end in time");
        app.quit();
    });
    chime.setSource(QUrl(QStringLiteral("qrc:/zentravo/alert.wav")));
    chime.play(); // starts once the chime is loaded
    app.exec();
    return status;
}
