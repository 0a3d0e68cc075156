// The smallest Qt Widgets program with a window: one label. The yardstick for the board's
// resident memory, measured the same way (bench/board_cost).
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Zentravo"));
    label.show();
    return app.exec();
}
