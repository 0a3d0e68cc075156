// The board program: takes nothing on its command line and keeps nothing between runs.
#include "bundled_fonts.h"
#include "decimal_separator.h"
#include "fitted_window.h"
#include "mainform.h"
#ifdef _WIN32
#include "running_mark.h"
#endif

#include <QApplication>

int main(int argc, char* argv[]) {
#ifdef _WIN32
    zentravo::board::markRunning();
#endif
    QApplication app(argc, argv);
    zentravo::board::useDotDecimalSeparator();
    zentravo::board::useBundledFonts();
    zentravo::board::TMainForm MainForm;
    // Whole on the screen, scaled down where the screen's work area cannot hold it.
    zentravo::board::FittedWindow window(MainForm);
    window.show();
    return app.exec();
}
