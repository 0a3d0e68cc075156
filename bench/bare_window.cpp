// The smallest Qt Widgets program with a window: one label. The yardstick for the board's
// resident memory and start-up, measured the same way (bench/board_cost). With WIDTHxHEIGHT
// the window has that size (the board's is 604x850), so both need the same backing store.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Zentravo"));
    if (argc > 1) {
        const QStringList size = QString::fromLocal8Bit(argv[1]).split(QLatin1Char('x'));
        bool wide = false;
        bool high = false;
        const int width = size.value(0).toInt(&wide);
        const int height = size.value(1).toInt(&high);
        if (size.size() != 2 || !wide || !high || width <= 0 || height <= 0) {
            qCritical("usage: bench_bare_window [WIDTHxHEIGHT]");
            return 2;
        }
        label.setFixedSize(width, height);
    }
    label.show();
    return app.exec();
}
