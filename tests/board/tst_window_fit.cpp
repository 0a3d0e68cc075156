#include "window_fit.h"
#include "window_layout.h"

#include <QtTest>

using zentravo::board::fitWindow;
using zentravo::board::kMinWindowScale;
using zentravo::board::WindowFit;
namespace layout = zentravo::board::layout;

namespace {

const QSize kDesign(layout::kWindowWidth, layout::kWindowHeight);
// A frame as desktops draw it: a title bar and thin borders.
const QMargins kFrame(5, 24, 5, 5);

} // namespace

class TestWindowFit : public QObject {
    Q_OBJECT
private slots:
    void fit_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRect>("client");

        // 1920 x 1080 with a 40-pixel taskbar: room to spare, the frame centred.
        QTest::newRow("fits") << QRect(0, 0, 1920, 1040) << kFrame << 1.0
                              << QRect(658, 104, 604, 850);
        // Room for the client area and its frame to the pixel.
        QTest::newRow("fits-exactly")
            << QRect(0, 0, 614, 879) << kFrame << 1.0 << QRect(5, 24, 604, 850);
        // One pixel short: the whole board scaled down, not its bottom row cut.
        QTest::newRow("pixel-short")
            << QRect(0, 0, 614, 878) << kFrame << 849.0 / 850 << QRect(5, 24, 604, 849);
        // 1366 x 768 with a 30-pixel taskbar.
        QTest::newRow("1366x768") << QRect(0, 0, 1366, 738) << kFrame << 709.0 / 850
                                  << QRect(431, 24, 504, 709);
        // 1920 x 1080 at 125 % and 150 %, in the screen's logical pixels.
        QTest::newRow("1080p-125") << QRect(0, 0, 1536, 832) << QMargins(4, 19, 4, 4) << 809.0 / 850
                                   << QRect(480, 19, 575, 809);
        QTest::newRow("1080p-150") << QRect(0, 0, 1280, 693) << QMargins(3, 16, 3, 3) << 674.0 / 850
                                   << QRect(400, 16, 479, 674);
        // A taskbar at the top or left moves the work area's origin.
        QTest::newRow("taskbar-top")
            << QRect(0, 40, 1366, 728) << kFrame << 699.0 / 850 << QRect(434, 64, 497, 699);
        QTest::newRow("taskbar-left")
            << QRect(60, 0, 1306, 768) << kFrame << 739.0 / 850 << QRect(450, 24, 526, 739);
        // A tall, narrow screen: the width decides.
        QTest::newRow("narrow") << QRect(0, 0, 510, 1200) << kFrame << 500.0 / 604
                                << QRect(5, 257, 500, 704);
        // A frame the window system tells only once the window is shown.
        QTest::newRow("frame-unknown")
            << QRect(0, 0, 1366, 738) << QMargins() << 738.0 / 850 << QRect(420, 0, 525, 738);
        // Beyond legibility: the smallest scale, in the top left corner of the work area.
        QTest::newRow("tiny") << QRect(10, 20, 100, 100) << kFrame << kMinWindowScale
                              << QRect(15, 44, 151, 213);
    }

    void fit() {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(double, scale);
        QFETCH(QRect, client);

        const WindowFit fitted = fitWindow(kDesign, available, frame);
        QCOMPARE(fitted.client, client);
        QVERIFY2(qAbs(fitted.scale - scale) < 1e-9,
                 qPrintable(QStringLiteral("scale %1, expected %2").arg(fitted.scale).arg(scale)));
        // The scaled board lies inside its client area, which misses it by under a pixel.
        const QSizeF drawn = QSizeF(kDesign) * fitted.scale;
        QVERIFY(drawn.width() <= client.width() + 1e-9 && drawn.height() <= client.height() + 1e-9);
        QVERIFY(client.width() - drawn.width() < 1 && client.height() - drawn.height() < 1);
        if (fitted.scale > kMinWindowScale) QVERIFY(available.contains(client.marginsAdded(frame)));
    }
};

QTEST_APPLESS_MAIN(TestWindowFit)
#include "tst_window_fit.moc"
